// Timecode tracks: a track of frame counts, each the timecode of the first
// frame of a run of consecutive timecodes, tied to its video track by a
// "tmcd" reference; created and filled while writing, read per frame, and
// the timecode media information atom ("tmcd"/"tcmi").
#include "kvqt_private.h"

#include <algorithm>
#include <stdio.h>

// Writing goes through the per-video-track map: a start value is parked there, the write call
// turns it into one timecode sample in its own chunk, and that sample's duration stays open until
// the next sample begins or a final call closes it. Reading works from the video track's current
// position, either straight from the chunk layout or through a table of values built on first use.
// Both directions share timecode_table and timecode_entries in the map: the writer keeps its one
// waiting value there, the reader its cached table. The timecode track must exist before samples
// can be written or its description changed.
static kvquicktime_video_map_t* vmap(kvquicktime_t* file, int track)
{
  return file && track >= 0 && track < file->total_vtracks ? &file->vtracks[track] : nullptr;
}

// Only the first sample description is consulted. Callers must handle null, which is what a track
// with an empty description table gives.
static kvquicktime_stsd_table_t* tc_description(kvquicktime_trak_t* tc)
{
  kvquicktime_stsd_t* stsd = &tc->mdia.minf.stbl.stsd;
  return stsd->total_entries > 0 && stsd->table ? &stsd->table[0] : nullptr;
}

// Media information -------------------------------------------------------------

extern "C" void kvquicktime_init_tcmi(kvquicktime_tcmi_t* tcmi, int flags)
{
  // Clearing everything first is what leaves the background colour black and the version, font and
  // face at zero. The flags are cut to 24 bits because that is the width they are written in.
  memset(tcmi, 0, sizeof *tcmi);
  tcmi->flags = flags & 0xFFFFFF;
  tcmi->size = 12;
  tcmi->txtcolor[0] = tcmi->txtcolor[1] = tcmi->txtcolor[2] = 65535;
  snprintf(tcmi->fontname, sizeof tcmi->fontname, "System");
}

// Walks the children of the "tmcd" atom and fills tcmi from "tcmi", leaving the structure as it
// was if none is found or it is too short.
extern "C" void kvquicktime_read_tmcd(kvquicktime_t* file, kvquicktime_tcmi_t* tcmi, kvquicktime_atom_t* atom)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, atom)) {
    if (kvqt_read_child(file, atom, &child)) break;
    // The fixed part is 4 bytes of version and flags, then 20 bytes: four 16-bit fields (font,
    // face, size, one skipped) and two colours of three 16-bit components each.
    if (kvquicktime_atom_is(&child, "tcmi") && kvqt_left(file, &child) >= 4 + 20) {
      tcmi->version = kvquicktime_read_char(file);
      tcmi->flags = kvquicktime_read_int24(file);
      tcmi->font = kvquicktime_read_int16(file);
      tcmi->face = kvquicktime_read_int16(file);
      tcmi->size = kvquicktime_read_int16(file);
      kvquicktime_read_int16(file);
      // The mask keeps components in 0 to 65535 even if the 16-bit read is sign-extended: full
      // white would otherwise come out as -1.
      for (int& c : tcmi->txtcolor) c = kvquicktime_read_int16(file) & 0xFFFF;
      for (int& c : tcmi->bgcolor) c = kvquicktime_read_int16(file) & 0xFFFF;
      tcmi->fontname[0] = 0;
      if (kvqt_left(file, &child) >= 1) {
        int n = kvquicktime_read_char(file) & 0xFF;
        // The length byte comes from the file, so it is cut to what the atom still holds; a count
        // of 40 with 6 bytes left reads 6.
        n = (int)std::min<int64_t>(n, kvqt_left(file, &child));
        kvqt_read_bytes(file, tcmi->fontname, n);
        tcmi->fontname[n] = 0;
      }
    }
    // Moving to the child's end, whatever was consumed, keeps the walk aligned after unknown
    // children, short ones and trailing bytes.
    kvquicktime_set_position(file, child.end);
  }
}

// Field order and widths must match kvquicktime_read_tmcd, including the zero 16-bit filler after
// the size. The inner atom is closed before the outer one, so that the outer one encloses it.
extern "C" void kvquicktime_write_tmcd(kvquicktime_t* file, const kvquicktime_tcmi_t* tcmi)
{
  kvquicktime_atom_t atom, child;
  kvquicktime_atom_write_header(file, &atom, "tmcd");
  kvquicktime_atom_write_header(file, &child, "tcmi");
  kvquicktime_write_char(file, tcmi->version);
  kvquicktime_write_int24(file, tcmi->flags);
  kvquicktime_write_int16(file, tcmi->font);
  kvquicktime_write_int16(file, tcmi->face);
  kvquicktime_write_int16(file, tcmi->size);
  kvquicktime_write_int16(file, 0);
  for (int c : tcmi->txtcolor) kvquicktime_write_int16(file, c);
  for (int c : tcmi->bgcolor) kvquicktime_write_int16(file, c);
  kvquicktime_write_pascal(file, tcmi->fontname);
  kvquicktime_atom_write_footer(file, &child);
  kvquicktime_atom_write_footer(file, &atom);
}

extern "C" void kvquicktime_dump_tmcd(const kvquicktime_tcmi_t* tcmi)
{
  kvquicktime_dump_print("     tmcd\n");
  kvquicktime_dump_print("      tcmi version %d flags %d font %d face %d size %d\n", tcmi->version, tcmi->flags,
                         tcmi->font, tcmi->face, tcmi->size);
  kvquicktime_dump_print("      font name %s\n", tcmi->fontname);
}

// Track creation ----------------------------------------------------------------

extern "C" void kvquicktime_stsd_init_timecode(kvquicktime_t*, kvquicktime_stsd_t* stsd, int timescale,
                                               int frameduration, int numframes, uint32_t flags)
{
  kvquicktime_stsd_ensure_table(stsd);
  if (!stsd->total_entries) return;
  kvquicktime_stsd_table_t* t = &stsd->table[0];
  memcpy(t->format, "tmcd", 4);
  t->data_reference = 1;
  t->tmcd_timescale = timescale;
  t->tmcd_frameduration = frameduration;
  // The frame count is kept in one byte, so only values up to 255 survive; 300 would be stored as
  // 44.
  t->tmcd_numframes = (uint8_t)numframes;
  t->tmcd_flags = (int32_t)flags;
  // The description owns its name as a heap string. It is released before being replaced here and
  // in kvquicktime_set_timecode_name, so a string literal must never be stored in it directly.
  free(t->tmcd_name);
  t->tmcd_name = strdup("Untitled");
}

extern "C" void kvquicktime_init_minf_timecode(kvquicktime_t* file, kvquicktime_minf_t* minf, int frame_duration,
                                               uint32_t flags)
{
  minf->is_timecode = 1;
  minf->has_gmhd = 1;
  minf->gmhd.gmin = {0, 0, 0x40, {0x8000, 0x8000, 0x8000}, 0, 0};
  minf->gmhd.has_tmcd = 1;
  kvquicktime_init_tcmi(&minf->gmhd.tcmi, (int)flags);
  // The data handler is set but not written (has_hdlr stays 0).
  kvquicktime_set_hdlr_alias(&minf->hdlr);
  kvquicktime_add_default_dref(&minf->dinf, file->file_type);
  kvquicktime_stbl_t* stbl = &minf->stbl;
  // A sample lasts one video frame until the writer sets its real length, and each is a 32-bit
  // count, matching the write_int32 calls in kvquicktime_write_timecode.
  stbl->stts.default_duration = frame_duration;
  stbl->stsz.sample_size = 4;
}

// Does nothing when the file is not being written or the video track already has a timecode track,
// so a repeated call cannot replace the first one. The new track takes the video's time scale and
// frame duration, which lets video times be used unconverted as timecode durations.
extern "C" void kvquicktime_add_timecode_track(kvquicktime_t* file, int track, uint32_t flags, int fps)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  if (!vm || !file->wr || vm->timecode_track) return;
  int scale = kvquicktime_video_time_scale(file, track);
  int width = kvquicktime_video_width(file, track), height = kvquicktime_video_height(file, track);
  int duration = kvquicktime_frame_duration(file, track, nullptr);
  kvquicktime_trak_t* tc = kvquicktime_add_trak(file);
  if (!tc) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "timecode", "Adding timecode track failed: more than %d tracks",
                            KVQT_MAX_TRACKS);
    return;
  }
  vm->timecode_track = tc;
  kvquicktime_set_tkhd_timecode_size(&tc->tkhd, width, height);
  kvquicktime_set_mdhd_time_scale(file, &tc->mdia.mdhd, scale);
  kvquicktime_set_hdlr_timecode(&tc->mdia.hdlr);
  kvquicktime_init_minf_timecode(file, &tc->mdia.minf, duration, flags);
  kvquicktime_stsd_init_timecode(file, &tc->mdia.minf.stbl.stsd, scale, duration, fps, flags);
  kvquicktime_trak_t* video = vm->track;
  // The link is stored in the video track and names the timecode track by its id, so the id must
  // already be assigned when this runs.
  kvquicktime_tref_add_timecode(&video->tref, (uint32_t)tc->tkhd.track_id);
  video->has_tref = 1;
  vm->timecode_flush = 1;
  free(vm->timecode_table);
  // One slot is enough because the flush threshold set above is 1. If the allocation fails,
  // kvquicktime_write_timecode tries again before storing a value.
  vm->timecode_table = static_cast<int32_t*>(calloc(1, sizeof(int32_t)));
  vm->timecode_entries = 0;
  vm->timecode_chunks = 0;
  vm->timecode_samples = 0;
  vm->timecode_prev_time = 0;
}

// Only records the value; the next non-final kvquicktime_write_timecode call turns it into a
// sample. Calling again before that simply overwrites the start. With no timecode track yet, the
// pending mark stays set until one exists.
extern "C" void kvquicktime_set_timecode_start(kvquicktime_t* file, int track, int32_t start)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  if (!vm) return;
  vm->timecode_start = start;
  vm->timecode_pending = 1;
}

extern "C" void kvquicktime_set_timecode_name(kvquicktime_t* file, int track, const char* name)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  kvquicktime_stsd_table_t* t = vm && vm->timecode_track ? tc_description(vm->timecode_track) : nullptr;
  if (!t) return;
  free(t->tmcd_name);
  // The name is copied, so the caller keeps its own string. Passing null removes the name.
  t->tmcd_name = name ? strdup(name) : nullptr;
}

// Switches bit 0 of the track header flags, the QuickTime "track enabled" bit, and leaves the
// other bits alone.
extern "C" void kvquicktime_set_timecode_enabled(kvquicktime_t* file, int track, int on)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  if (!vm || !vm->timecode_track) return;
  if (on)
    vm->timecode_track->tkhd.flags |= 1;
  else
    vm->timecode_track->tkhd.flags &= ~1;
}

extern "C" int kvquicktime_get_timecode_enabled(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  return vm && vm->timecode_track ? (vm->timecode_track->tkhd.flags & 1) : 0;
}

// The returned string still belongs to the track description and becomes invalid once
// kvquicktime_set_timecode_name replaces it. Null means no timecode track, no description or no
// name.
extern "C" const char* kvquicktime_get_timecode_name(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  kvquicktime_stsd_table_t* t = vm && vm->timecode_track ? tc_description(vm->timecode_track) : nullptr;
  return t ? t->tmcd_name : nullptr;
}

// Each output pointer may be null. On a 0 return none of the outputs has been touched.
extern "C" int kvquicktime_get_timecode_info(kvquicktime_t* file, int track, uint32_t* flags, int* frames,
                                             const char** name)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  kvquicktime_stsd_table_t* t = vm && vm->timecode_track ? tc_description(vm->timecode_track) : nullptr;
  if (!t) return 0;
  if (flags) *flags = (uint32_t)t->tmcd_flags;
  if (frames) *frames = t->tmcd_numframes;
  if (name) *name = t->tmcd_name;
  return 1;
}

// Writing -----------------------------------------------------------------------

extern "C" void kvquicktime_write_timecode(kvquicktime_t* file, int track, int64_t time, int final)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  if (!vm || !vm->timecode_track || KVQT_IS_AVI(file)) return;
  kvquicktime_trak_t* tc = vm->timecode_track;
  kvquicktime_stbl_t* stbl = &tc->mdia.minf.stbl;
  if (!final) {
    if (!vm->timecode_pending) return;
    if (!vm->timecode_table) vm->timecode_table = static_cast<int32_t*>(calloc(1, sizeof(int32_t)));
    // Returning before the pending mark is cleared keeps the start value for the next call.
    if (!vm->timecode_table) return;
    // One pending entry at a time (flush threshold 1); a second start set
    // before the first is written replaces it.
    if (vm->timecode_entries >= 1) vm->timecode_entries = 0;
    vm->timecode_table[vm->timecode_entries++] = vm->timecode_start;
    vm->timecode_pending = 0;
    // A sample's length is known only when its successor arrives, so the previous one is closed
    // here. With samples at times 0 and 100 and a final call at 250, the durations become 100 and
    // 150.
    if (vm->timecode_samples > 0) {
      kvquicktime_update_stts(&stbl->stts, vm->timecode_samples - 1, (int32_t)(time - vm->timecode_prev_time));
      vm->timecode_prev_time = time;
    }
    vm->timecode_samples++;
    // Each sample starts as one of the default duration; its true length is
    // set when the next one begins or at close.
    kvquicktime_update_stts(&stbl->stts, vm->timecode_samples - 1, 0);
    stbl->stsz.total_entries = vm->timecode_samples;
  } else if (vm->timecode_samples > 0) {
    kvquicktime_update_stts(&stbl->stts, vm->timecode_samples - 1, (int32_t)(time - vm->timecode_prev_time));
    vm->timecode_prev_time = time;
  }
  if (vm->timecode_entries == 0) return;
  if (!final && vm->timecode_entries < vm->timecode_flush) return;
  // Frames gathered into one chunk stay together: the sample waits.
  if (!final && file->frames_per_chunk > 1 && file->frames_gathered) return;
  // The waiting values become one chunk of big-endian-style 32-bit samples, after which the table
  // is marked empty for the next start.
  kvquicktime_write_chunk_header(file, tc);
  for (int32_t k = 0; k < vm->timecode_entries; k++) kvquicktime_write_int32(file, vm->timecode_table[k]);
  tc->chunk_samples = vm->timecode_entries;
  kvquicktime_write_chunk_footer(file, tc);
  vm->timecode_chunks++;
  vm->timecode_entries = 0;
}

// Reading -----------------------------------------------------------------------

extern "C" int kvquicktime_count_timecode_tracks(kvquicktime_t* file)
{
  int n = 0;
  for (int i = 0; i < file->moov.total_tracks; i++) n += file->moov.trak[i]->mdia.minf.is_timecode ? 1 : 0;
  return n;
}

// Gives a video track without any track references the first timecode track in the file. A video
// that has references is left alone, since those take precedence over a guess. Returns 1 only if a
// map was updated.
extern "C" int kvquicktime_attach_default_timecode(kvquicktime_t* file, int trak_index)
{
  if (trak_index < 0 || trak_index >= file->moov.total_tracks) return 0;
  kvquicktime_trak_t* video = file->moov.trak[trak_index];
  if (video->has_tref && video->tref.num_references > 0) return 0;
  kvquicktime_trak_t* tc = nullptr;
  for (int i = 0; i < file->moov.total_tracks && !tc; i++)
    if (file->moov.trak[i]->mdia.minf.is_timecode) tc = file->moov.trak[i];
  if (!tc) return 0;
  // The timecode goes to the video track that asked (the map holding it).
  for (int i = 0; i < file->total_vtracks; i++)
    if (file->vtracks[i].track == video) {
      file->vtracks[i].timecode_track = tc;
      return 1;
    }
  return 0;
}

// One timecode sample at a file offset: 64-bit in tracks of 8-byte samples.
static bool read_sample(kvquicktime_t* file, kvquicktime_trak_t* tc, int64_t offset, int64_t* value)
{
  bool wide = tc->mdia.minf.stbl.stsz.sample_size == 8;
  int n = wide ? 8 : 4;
  // Subtracting n from the length, instead of adding it to the offset, avoids overflow with huge
  // offsets. A file shorter than one sample makes the limit negative, so every offset is refused.
  if (offset < 0 || offset > file->total_length - n) return false;
  uint8_t b[8];
  // The read is a side trip: the position is put back and the end-of-file mark cleared, so that a
  // failed timecode read does not disturb the caller's own reading.
  int64_t here = file->file_position;
  kvquicktime_set_position(file, offset);
  bool ok = kvquicktime_read_data(file, b, n) == n;
  file->io_eof = 0;
  kvquicktime_set_position(file, here);
  if (!ok) return false;
  *value = wide ? (int64_t)(((uint64_t)kvqt_be32(b) << 32) | kvqt_be32(b + 4)) : (int64_t)(int32_t)kvqt_be32(b);
  return true;
}

// The index is not compared with the chunk's sample count, so callers must keep it in range. For a
// chunk at offset 1000, index 3 reads at 1012 with 4-byte samples and at 1024 with 8-byte ones.
static bool chunk_sample(kvquicktime_t* file, kvquicktime_trak_t* tc, int64_t chunk, int64_t index, int64_t* value)
{
  const kvquicktime_stco_t* stco = &tc->mdia.minf.stbl.stco;
  if (chunk < 0 || chunk >= stco->total_entries) return false;
  int64_t size = tc->mdia.minf.stbl.stsz.sample_size == 8 ? 8 : 4;
  return read_sample(file, tc, stco->table[chunk] + index * size, value);
}

// Returns a heap array the caller must free, or null with a count of 0 when no value could be
// read. It has one slot more than the count, because the run-based branch also stores the value
// that would follow the last sample.
extern "C" int32_t* kvquicktime_build_timecode_table(kvquicktime_t* file, kvquicktime_trak_t* tc, int32_t* count)
{
  kvquicktime_stbl_t* stbl = &tc->mdia.minf.stbl;
  int64_t n = kvquicktime_track_samples(file, tc);
  int64_t v = file->total_vtracks ? kvquicktime_track_samples(file, file->vtracks[0].track) : 0;
  // The sample count comes from the file; a negative one or one above 67,108,864 is treated as
  // zero so it cannot drive a huge allocation.
  if (n < 0 || n > (1 << 26)) n = 0;
  auto* table = static_cast<int32_t*>(calloc((size_t)n + 1, sizeof(int32_t)));
  if (!table) {
    *count = 0;
    return nullptr;
  }
  *count = (int32_t)n;
  const kvquicktime_stsc_t* stsc = &stbl->stsc;
  const int64_t chunks = stbl->stco.total_entries;
  // Finds the last row starting at or before the chunk. Rows number chunks from 1, hence the + 1:
  // with rows (1, 4 samples) and (5, 2 samples), index 3 gives 4 and index 4 gives 2.
  auto samples_in = [&](int64_t chunk) -> int64_t {
    int64_t spc = 1;
    for (int32_t k = 0; k < stsc->total_entries; k++)
      if (stsc->table[k].chunk <= chunk + 1) spc = stsc->table[k].samples;
    return std::max<int64_t>(spc, 1);
  };
  bool any = false;   // a table without one value read is no table
  // Equal counts mean one timecode sample per frame of the first video track. Only the first
  // sample of each chunk is read and the rest are counted on: a chunk of four starting at 100
  // yields 100 to 103.
  if (n == v) {
    int64_t e = 0, same = 0;
    int32_t previous = 0;
    for (int64_t c = 0; c < chunks && e < v; c++) {
      int64_t first = 0;
      if (!chunk_sample(file, tc, c, 0, &first)) break;
      if (c > 0 && (int32_t)first == previous)
        same++;
      else
        same = 0;
      previous = (int32_t)first;
      any = true;
      table[e++] = (int32_t)first;
      for (int64_t k = 1; k < samples_in(c) && e < v; k++, e++) table[e] = table[e - 1] + 1;
      // The counter passes 9 once eleven chunks in a row start with the same value.
      if (same > 9) {
        // A frozen track reads as counting on from its first value.
        for (int64_t k = 1; k < v; k++) table[k] = table[k - 1] + 1;
        break;
      }
    }
  } else {
    const kvquicktime_stts_t* stts = &stbl->stts;
    kvquicktime_stsd_table_t* t = tc_description(tc);
    uint32_t fd = t && t->tmcd_frameduration > 0 ? (uint32_t)t->tmcd_frameduration : 1;
    int64_t e = 0;
    for (int64_t c = 0; c < chunks && c < stts->total_entries && e < n; c++) {
      int64_t first = 0;
      if (!chunk_sample(file, tc, c, 0, &first)) break;
      any = true;
      table[e] = (int32_t)first;
      for (int64_t k = 0; k < samples_in(c) && e < n; k++) {
        uint32_t d = e < stts->total_entries ? (uint32_t)stts->table[e].sample_duration : fd;
        // Predicts the next sample's value from this one's length in frames: value 100 with
        // duration 10010 and frame duration 1001 gives 110. If another chunk follows, its own
        // first value overwrites the prediction.
        table[e + 1] = table[e] + (int32_t)(d / fd);
        e++;
      }
    }
    // Samples that no chunk supplied are filled by counting on one at a time, up to and including
    // the extra slot.
    for (int64_t k = e + 1; k <= n && k > 0; k++) table[k] = table[k - 1] + 1;
  }
  if (!any) {
    free(table);
    *count = 0;
    return nullptr;
  }
  return table;
}

// Without a timecode track, a non-zero start frame count stands in: a start of 1000 with the first
// video track at frame 25 gives 1025. A start of zero counts as absent.
static bool nrt_fallback(kvquicktime_t* file, int64_t* value)
{
  if (!file->nrt_start_frames) return false;
  *value = (int64_t)file->nrt_start_frames + (file->total_vtracks ? file->vtracks[0].current_position : 0);
  return true;
}

// The table look-up; false when it found nothing (the output untouched).
static bool lookup(kvquicktime_t* file, int track, uint32_t* out, int* result)
{
  *result = 0;
  kvquicktime_video_map_t* vm = vmap(file, track);
  if (!vm || !out) return false;
  kvquicktime_trak_t* tc = vm->timecode_track;
  if (!tc) {
    int64_t v;
    if (!nrt_fallback(file, &v)) return false;
    *out = (uint32_t)v;
    return true;
  }
  // The table is built once and kept in the map, so later look-ups need no file reads. An empty
  // one is freed and built again.
  if (!vm->timecode_table || vm->timecode_entries == 0) {
    free(vm->timecode_table);
    vm->timecode_table = kvquicktime_build_timecode_table(file, tc, &vm->timecode_entries);
  }
  if (!vm->timecode_table) return false;
  int64_t f = vm->current_position;
  // The frame's time in the timecode track's units.
  int64_t now = kvquicktime_frame_time(file, track, f);
  int vs = vm->track->mdia.mdhd.time_scale, ts = tc->mdia.mdhd.time_scale;
  // Sample durations are in the timecode track's scale, so the time must be converted first: 2000
  // at 24000 units per second becomes 200 at 2400.
  if (vs > 0 && ts > 0 && vs != ts) now = (int64_t)((double)now * ts / vs);
  int64_t start = now;
  // The call takes the time in start and leaves there the time at which the found sample begins,
  // which the code below compares with now.
  int64_t s = kvquicktime_stts_time_to_sample(&tc->mdia.minf.stbl.stts, &start, nullptr, nullptr);
  if (s < 0 || s >= vm->timecode_entries) {
    *result = 1;
    return false;
  }
  if (start == now) {
    *out = (uint32_t)vm->timecode_table[s];
    *result = 1;
    return true;
  }
  // Inside sample s: its value counted on by the frames since it began (a
  // track of several samples counts from its own sample, not the first).
  (void)f;
  kvquicktime_stsd_table_t* t = tc_description(tc);
  // Whole frames since the sample began are added to its value: value 100, 3003 units into the
  // sample at 1001 per frame, gives 103.
  int64_t fd = t && t->tmcd_frameduration > 0 ? t->tmcd_frameduration : 1;
  *out = (uint32_t)(vm->timecode_table[s] + (now - start) / fd);
  return true;
}

// The return value is not a success flag: a value counted on inside a sample fills *out yet
// returns 0, while a frame exactly at a sample's start returns 1.
extern "C" int kvquicktime_lookup_timecode(kvquicktime_t* file, int track, uint32_t* out)
{
  int result = 0;
  lookup(file, track, out, &result);
  return result;
}

// Mode 1 uses the table look-up; other modes work from the chunk layout where they can. Every path
// returns 0 and a failed read leaves *value unchanged, so a caller can detect a missing timecode
// only by presetting *value.
extern "C" int kvquicktime_read_timecode(kvquicktime_t* file, int track, int64_t* value, int mode)
{
  kvquicktime_video_map_t* vm = vmap(file, track);
  if (!vm || !value) return 0;
  kvquicktime_trak_t* tc = vm->timecode_track;
  if (!tc) {
    nrt_fallback(file, value);
    return 0;
  }
  int result;
  uint32_t u = 0;
  if (mode == 1) {
    if (lookup(file, track, &u, &result)) *value = u;
    return 0;
  }
  const kvquicktime_stbl_t* stbl = &tc->mdia.minf.stbl;
  const int64_t f = vm->current_position, n = stbl->stco.total_entries;
  if (n <= 0) return 0;
  int64_t v = 0;
  if (stbl->stts.total_entries == 1) {
    if (stbl->stsc.total_entries == 1) {
      int64_t spc = std::max<int32_t>(stbl->stsc.table[0].samples, 1);
      if (spc == 1 && n == 1) {
        // A single sample covers the whole track, so it is read once and cached in the track, with
        // -1 meaning not read yet. Start 100 at frame 25 gives 125.
        if (tc->timecode_start == -1) {
          if (!chunk_sample(file, tc, 0, 0, &v)) return 0;
          tc->timecode_start = v;
        }
        *value = tc->timecode_start + f;
      } else if (spc == 1) {
        // Here chunk number equals frame number. Beyond the end the last value is counted on: with
        // 10 chunks ending in 109, frame 12 gives 112.
        if (f < n) {
          if (chunk_sample(file, tc, f, 0, &v)) *value = v;
        } else if (chunk_sample(file, tc, n - 1, 0, &v)) {
          *value = v + (f - (n - 1));
        }
      } else {
        // Frames past the last chunk count on from its last sample.
        int64_t c = f / spc, r = f % spc;
        if (c < n) {
          if (chunk_sample(file, tc, c, r, &v)) *value = v;
        } else if (chunk_sample(file, tc, n - 1, spc - 1, &v)) {
          *value = v + (f - (n * spc - 1));
        }
      }
    } else if (stbl->stsc.total_entries > 1) {
      // Walks the rows, taking off the frames each one covers. With rows (1, 4 samples) and (3, 2
      // samples), frame 11 passes the first row's 8 frames; the remaining 3 land in chunk index 3,
      // sample 1.
      int64_t frame = f, chunk = 0;
      const kvquicktime_stsc_t* stsc = &stbl->stsc;
      for (int32_t k = 0; k < stsc->total_entries; k++) {
        int64_t spc = std::max<int32_t>(stsc->table[k].samples, 1);
        // Chunk numbers come from the file: a row out of order spans nothing.
        int64_t first = std::max<int64_t>(int64_t(stsc->table[k].chunk) - 1, 0);
        int64_t next = k + 1 < stsc->total_entries ? int64_t(stsc->table[k + 1].chunk) - 1 : INT64_MAX;
        int64_t span = next == INT64_MAX ? INT64_MAX : std::max<int64_t>(next - first, 0);
        if (k + 1 == stsc->total_entries || frame < kvqt_sat_mul(span, spc)) {
          chunk = first + frame / spc;
          if (chunk < n) {
            if (chunk_sample(file, tc, chunk, frame % spc, &v)) *value = v;
          } else if (chunk_sample(file, tc, n - 1, 0, &v)) {
            *value = v + (frame - (n - 1 - first) * spc);
          }
          break;
        }
        frame -= kvqt_sat_mul(span, spc);
      }
    }
  } else if (n == 1) {
    // With a single chunk the frames count on from its first sample, without consulting the
    // durations; several chunks need the table look-up instead.
    if (chunk_sample(file, tc, 0, 0, &v)) *value = v + f;
  } else if (lookup(file, track, &u, &result)) {
    *value = u;
  }
  return 0;
}
