// Sample description table: the two reading stages, the writer and the
// initialisers of new tracks.
#include "kvqt_private.h"

#include <strings.h>

#include <algorithm>
#include <math.h>
#include <stdio.h>

// Loads, builds, changes and saves the table that describes a track's samples.
// kvquicktime_read_stsd first copies the bytes of the entries, headers included, into table_raw;
// kvquicktime_parse_stsd later points the file's preload window at each copy and decodes it.
// Decoding picks a body reader by format code or, failing that, by the audio and video flags in
// minf, so those have to be set before it runs. It also sets flags of its own, and
// kvquicktime_write_stsd uses the flags to pick the body writers. New tracks skip the reading: the
// init functions make sure an entry exists and fill entry 0.
void kvqt_read_video_child(kvquicktime_t* file, kvquicktime_stsd_table_t* table, kvquicktime_atom_t* child);
void kvqt_write_video_children(kvquicktime_t* file, kvquicktime_stsd_table_t* table, bool* any);
void kvqt_read_audio_child(kvquicktime_t* file, kvquicktime_stsd_table_t* table, kvquicktime_atom_t* child);
void kvqt_write_audio_children(kvquicktime_t* file, kvquicktime_stsd_table_t* table);
void kvqt_write_esds(kvquicktime_t* file, kvquicktime_esds_t* esds);
void kvqt_wave_delete(kvquicktime_wave_t* wave);
void kvqt_esds_delete(kvquicktime_esds_t* esds);
void kvqt_chan_delete(kvquicktime_chan_t* chan);
void kvqt_apply_compressor_name(kvquicktime_stsd_table_t* t);

// Frees nothing, so a table already held by the structure has to go through
// kvquicktime_stsd_delete first.
extern "C" void kvquicktime_stsd_init(kvquicktime_stsd_t* stsd)
{
  stsd->version = stsd->flags = 0;
  stsd->total_entries = 0;
  stsd->table = nullptr;
}

// Overwrites the whole entry, owned pointers included, without freeing them. A caller that wants
// to keep one, as kvquicktime_parse_stsd does with table_raw, has to save it before the call and
// put it back afterwards.
extern "C" void kvquicktime_stsd_table_init(kvquicktime_stsd_table_t* t)
{
  memset(t, 0, sizeof *t);
  memcpy(t->format, "yuv2", 4);
  t->data_reference = 1;
  memcpy(t->vendor, "appl", 4);
  t->spatial_quality = 1023;
  t->dpi_horizontal = t->dpi_vertical = 72.0f;
  t->frames_per_sample = 1;
  // This is a starting value that also applies to sound entries: one read with sample size 0 and a
  // format outside the width list of read_audio_body keeps 24.
  t->depth = 24;
  t->ctab_id = 0xFFFF;
  kvquicktime_pano_init(&t->pano);
  kvquicktime_qtvr_world_init(&t->qtvr);
}

// Releases what the entry owns but not the entry itself, which is an element of the array held by
// the stsd structure.
extern "C" void kvquicktime_stsd_table_delete(kvquicktime_stsd_table_t* t)
{
  kvquicktime_ctab_delete(&t->ctab);
  kvquicktime_user_atoms_delete(&t->user_atoms);
  kvqt_wave_delete(&t->wave);
  kvqt_esds_delete(&t->esds);
  kvqt_chan_delete(&t->chan);
  free(t->table_raw);
  t->table_raw = nullptr;
  free(t->tmcd_name);
  t->tmcd_name = nullptr;
}

// Relies on total_entries matching the allocated array. Count and pointer are cleared together, so
// that kvquicktime_stsd_ensure_table sees an empty table afterwards and can allocate a new one.
extern "C" void kvquicktime_stsd_delete(kvquicktime_stsd_t* stsd)
{
  for (int32_t i = 0; i < stsd->total_entries; i++) kvquicktime_stsd_table_delete(&stsd->table[i]);
  free(stsd->table);
  stsd->table = nullptr;
  stsd->total_entries = 0;
}

// Leaves an existing table as it is, whatever its contents. If the allocation fails total_entries
// stays 0, which is what the init functions test before they touch entry 0.
extern "C" void kvquicktime_stsd_ensure_table(kvquicktime_stsd_t* stsd)
{
  if (stsd->total_entries) return;
  stsd->table = static_cast<kvquicktime_stsd_table_t*>(calloc(1, sizeof(kvquicktime_stsd_table_t)));
  if (!stsd->table) return;
  stsd->total_entries = 1;
  kvquicktime_stsd_table_init(&stsd->table[0]);
}

// First reading stage: no field of an entry is interpreted here, only its bytes are kept. A
// failure part way leaves the remaining entries zeroed with a null table_raw, which
// kvquicktime_parse_stsd turns into default entries.
extern "C" void kvquicktime_read_stsd(kvquicktime_t* file, kvquicktime_stsd_t* stsd, kvquicktime_atom_t* parent)
{
  stsd->version = kvquicktime_read_char(file);
  stsd->flags = kvquicktime_read_int24(file);
  int64_t count = kvquicktime_read_uint32(file);
  // The count comes from the file and sizes an allocation, so it is checked against the parent
  // atom first, with 8 bytes, the size of a bare atom header, as the least an entry can take. A
  // rejected count leaves the previous table in place, because the delete comes after this test.
  if (!kvqt_bounded_count(file, parent, count, 8, "stsd")) return;
  kvquicktime_stsd_delete(stsd);
  if (!count) return;
  // Zeroed memory matters: the loop below can stop early, and kvquicktime_stsd_table_delete frees
  // the pointers of all counted entries.
  stsd->table = static_cast<kvquicktime_stsd_table_t*>(calloc((size_t)count, sizeof(kvquicktime_stsd_table_t)));
  if (!stsd->table) return;
  stsd->total_entries = (int32_t)count;
  for (int64_t i = 0; i < count; i++) {
    kvquicktime_atom_t entry;
    if (kvqt_read_child(file, parent, &entry)) return;
    kvquicktime_stsd_table_t* t = &stsd->table[i];
    int64_t size = entry.end - entry.start;
    // Empty entries and those of 64 MiB or more get no copy; they still count as entries.
    if (size > 0 && size < (1 << 26)) {
      t->table_raw = static_cast<uint8_t*>(malloc((size_t)size));
      if (t->table_raw) {
        // Back to the start of the header, since read_stsd_table expects to read the header again
        // from offset 0 of the copy.
        kvquicktime_set_position(file, entry.start);
        // The size is recorded only after a complete read. A short read drops the copy, so a
        // non-null table_raw goes with a valid table_raw_size.
        if (kvquicktime_read_data(file, t->table_raw, size) == size)
          t->table_raw_size = (int32_t)size;
        else {
          free(t->table_raw);
          t->table_raw = nullptr;
        }
      }
    }
    // Placed after the copy attempt so that the next entry is found even when this one was skipped
    // or could not be allocated.
    kvquicktime_set_position(file, entry.end);
  }
}

// Reads the fixed picture fields in file order, then a possible inline colour table, then child
// atoms up to the end of the entry. Each read advances the shared file position, so the order of
// the lines is the layout itself.
static void read_video_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t, kvquicktime_atom_t* entry)
{
  t->version = kvquicktime_read_int16(file);
  t->revision = kvquicktime_read_int16(file);
  kvquicktime_read_char32(file, t->vendor);
  t->temporal_quality = kvquicktime_read_int32(file);
  t->spatial_quality = kvquicktime_read_int32(file);
  t->width = kvquicktime_read_int16(file);
  t->height = kvquicktime_read_int16(file);
  t->dpi_horizontal = kvquicktime_read_fixed32(file);
  t->dpi_vertical = kvquicktime_read_fixed32(file);
  t->data_size = kvquicktime_read_int32(file);
  t->frames_per_sample = kvquicktime_read_int16(file);
  // The length byte of the compressor name is dropped. All 31 bytes after it are taken and closed
  // with a zero, so a shorter name ends at its own zero padding.
  kvquicktime_read_char(file);
  kvqt_read_bytes(file, t->compressor_name, 31);
  t->compressor_name[31] = 0;
  t->depth = kvquicktime_read_int16(file);
  t->ctab_id = kvquicktime_read_int16(file);
  // Depths above 32 are folded onto the plain ones, so 40 is treated as 8 and 33 as 1. A table is
  // looked for at these small depths only, and only with id 0; otherwise the bytes that follow
  // belong to child atoms.
  int depth = t->depth % 32;
  if (t->ctab_id == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) {
    // An inline colour table is not kept; its bytes are passed over.
    kvquicktime_read_int32(file);
    kvquicktime_read_int16(file);
    // The stored number is the last index, not the count: 255 means 256 colours of 8 bytes, so
    // 2048 bytes are passed over. The move is limited to the end of the entry in case the number
    // is too large.
    int64_t colours = (int64_t)kvquicktime_read_int16(file) + 1;
    kvquicktime_set_position(file, std::min<int64_t>(file->file_position + colours * 8, entry->end));
    t->has_ctab = 1;
  }
  // An entry without an inline table gets the default colours for its depth. This has to come
  // after the skip above, which sets has_ctab.
  if (!t->has_ctab) kvquicktime_ctab_default(&t->ctab, t->depth);
  kvquicktime_atom_t child;
  while (file->file_position + 8 < entry->end && !file->io_eof && !file->damaged) {
    if (kvqt_read_child(file, entry, &child)) break;
    kvqt_read_video_child(file, t, &child);
    // The child reader may stop anywhere inside its atom; moving to the atom's end keeps the loop
    // aligned on the next header.
    kvquicktime_set_position(file, child.end);
  }
}

// Reads one of two layouts, chosen by version: the short one, with four more fields for version 1,
// or the longer one used from version 2 on. Depth is then derived from what was read, and child
// atoms come last, where a dac3 atom can still replace the channel count.
static void read_audio_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t, kvquicktime_atom_t* entry)
{
  t->version = kvquicktime_read_int16(file);
  t->revision = kvquicktime_read_int16(file);
  kvquicktime_read_char32(file, t->vendor);
  if (t->version < 2) {
    t->channels = kvquicktime_read_int16(file);
    t->sample_size = kvquicktime_read_int16(file);
    t->compression_id = (int16_t)kvquicktime_read_int16(file);
    t->packet_size = kvquicktime_read_int16(file);
    t->samplerate = kvquicktime_read_fixed32(file);
    // The rate is stored as 16.16 fixed point, whose whole part cannot hold 65536 or more. 96000
    // is therefore stored as 30464 and 88200 as 22664, and these two remainders are turned back
    // into the full rates. write_audio_body does the matching subtraction.
    if (t->samplerate + 65536 == 96000.0 || t->samplerate + 65536 == 88200.0) t->samplerate += 65536;
    if (t->version == 1) {
      t->samples_per_packet = kvquicktime_read_int32(file);
      t->bytes_per_packet = kvquicktime_read_int32(file);
      t->bytes_per_frame = kvquicktime_read_int32(file);
      t->bytes_per_samples = kvquicktime_read_int32(file);
    }
  } else {
    // These 16 bytes are the constants that write_audio_body puts here: four 16-bit values and two
    // 32-bit ones. The 4 bytes skipped after the channel count are its 0x7F000000.
    kvquicktime_set_position(file, file->file_position + 16);
    t->samplerate = kvquicktime_read_double64(file);
    t->channels = kvquicktime_read_int32(file);
    kvquicktime_set_position(file, file->file_position + 4);
    t->sample_size = kvquicktime_read_int32(file);
    t->formatSpecificFlags = kvquicktime_read_int32(file);
    t->constBytesPerAudioPacket = kvquicktime_read_int32(file);
    t->constLPCMFramesPerAudioPacket = kvquicktime_read_int32(file);
  }
  // The depth of a read description is its sample size: 16-bit PCM stays 16
  // bits wherever the depth is consulted.
  if (t->sample_size > 0 && t->sample_size <= 64) t->depth = t->sample_size;
  // For these formats the width follows from the code, whatever sample size was stored. An in24
  // entry made by kvquicktime_stsd_init_audio carries sample size 16, which would give depth 16
  // without this list. The last two codes are in24 and in32 spelled backwards.
  static const struct {
    const char* format;
    int depth;
  } widths[] = {{"in24", 24}, {"in32", 32}, {"fl32", 32}, {"fl64", 64}, {"42ni", 24}, {"23ni", 32}};
  for (const auto& w : widths)
    if (kvquicktime_match_char32(t->format, w.format)) t->depth = w.depth;
  kvquicktime_atom_t child;
  while (file->file_position + 8 <= entry->end && !file->io_eof && !file->damaged) {
    if (kvqt_read_child(file, entry, &child)) break;
    kvqt_read_audio_child(file, t, &child);
    kvquicktime_set_position(file, child.end);
  }
}

// Reads the fixed timecode fields and then looks for a name among the child atoms; other children
// are passed over. The position ends at the end of the entry whether or not a name was found.
static void read_timecode_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t, kvquicktime_atom_t* entry)
{
  t->tmcd_reserved2 = kvquicktime_read_int32(file);
  t->tmcd_flags = kvquicktime_read_int32(file);
  t->tmcd_timescale = kvquicktime_read_int32(file);
  t->tmcd_frameduration = kvquicktime_read_int32(file);
  t->tmcd_numframes = (uint8_t)kvquicktime_read_char(file);
  t->tmcd_reserved3 = (uint8_t)kvquicktime_read_char(file);
  // A name child is read whatever its size (a short one holds a short name).
  if (kvqt_left(file, entry) >= 8) {
    kvquicktime_atom_t child;
    while (file->file_position + 8 <= entry->end && !file->io_eof && !file->damaged) {
      if (kvqt_read_child(file, entry, &child)) break;
      if (kvquicktime_atom_is(&child, "name")) {
        int32_t length = 0;
        kvquicktime_read_user_data_text(file, &t->tmcd_name, &length, 0, child.end);
      }
      kvquicktime_set_position(file, child.end);
    }
  }
  kvquicktime_set_position(file, entry->end);
}

// Decodes the fixed fields in the order write_text_body stores them. With fewer than 43 bytes left
// nothing is read and the entry keeps its initial values, so a half-filled style cannot result.
static void read_text_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t, kvquicktime_atom_t* entry)
{
  if (kvqt_left(file, entry) < 43) return;
  t->displayFlags = kvquicktime_read_int32(file);
  t->textJustification = kvquicktime_read_int32(file);
  for (int16_t& c : t->bgColor) c = (int16_t)kvquicktime_read_int16(file);
  for (int16_t& c : t->defaultTextBox) c = (int16_t)kvquicktime_read_int16(file);
  t->scrpStartChar = kvquicktime_read_int32(file);
  t->scrpHeight = (int16_t)kvquicktime_read_int16(file);
  t->scrpAscent = (int16_t)kvquicktime_read_int16(file);
  t->scrpFont = (int16_t)kvquicktime_read_int16(file);
  t->scrpFace = (int16_t)kvquicktime_read_int16(file);
  t->scrpSize = (int16_t)kvquicktime_read_int16(file);
  for (int16_t& c : t->scrpColor) c = (int16_t)kvquicktime_read_int16(file);
  t->font_name[0] = 0;
  if (kvqt_left(file, entry) >= 1) {
    // The mask keeps lengths from 128 to 255 positive. The length is then cut to what the entry
    // still holds, so font_name has to have room for 255 characters and the closing zero.
    int n = kvquicktime_read_char(file) & 0xFF;
    n = (int)std::min<int64_t>(n, kvqt_left(file, entry));
    kvqt_read_bytes(file, t->font_name, n);
    t->font_name[n] = 0;
  }
}

// The 30 bytes asked for cover the fixed fields, from display_flags to text_color. A shorter entry
// keeps its initial values. A font table is then looked for among the child atoms.
static void read_tx3g_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t, kvquicktime_atom_t* entry)
{
  if (kvqt_left(file, entry) < 30) return;
  t->display_flags = kvquicktime_read_int32(file);
  t->horizontal_justification = (int8_t)kvquicktime_read_char(file);
  t->vertical_justification = (int8_t)kvquicktime_read_char(file);
  kvqt_read_bytes(file, t->back_color, 4);
  for (int16_t& c : t->defaultTextBox) c = (int16_t)kvquicktime_read_int16(file);
  t->start_char_offset = (uint16_t)kvquicktime_read_int16(file);
  t->end_char_offset = (uint16_t)kvquicktime_read_int16(file);
  t->font_id = (uint16_t)kvquicktime_read_int16(file);
  t->style_flags = (uint8_t)kvquicktime_read_char(file);
  t->font_size = (uint8_t)kvquicktime_read_char(file);
  kvqt_read_bytes(file, t->text_color, 4);
  kvquicktime_atom_t child;
  while (file->file_position + 8 <= entry->end && !file->io_eof && !file->damaged) {
    if (kvqt_read_child(file, entry, &child)) break;
    if (kvquicktime_atom_is(&child, "ftab") && kvqt_left(file, &child) >= 2) {
      int count = kvquicktime_read_int16(file) & 0xFFFF;
      // A second ftab replaces the first one instead of adding to it.
      t->ftab.num_fonts = 0;
      // A font takes at least 3 bytes, two for its id and one for the name length. The loop ends
      // when the atom runs out, even if the stored count promises more fonts.
      for (int k = 0; k < count && kvqt_left(file, &child) >= 3; k++) {
        uint16_t id = (uint16_t)kvquicktime_read_int16(file);
        int n = kvquicktime_read_char(file) & 0xFF;
        n = (int)std::min<int64_t>(n, kvqt_left(file, &child));
        char name[256];
        kvqt_read_bytes(file, name, n);
        name[n] = 0;
        // Fonts beyond the array's capacity are still read, which keeps the position right, but
        // are not stored. The copy takes n + 1 bytes to include the closing zero.
        if (t->ftab.num_fonts < KVQT_FTAB_FONTS) {
          t->ftab.font_id[t->ftab.num_fonts] = id;
          memcpy(t->ftab.font_name[t->ftab.num_fonts], name, (size_t)n + 1);
          t->ftab.num_fonts++;
        }
      }
      t->has_ftab = 1;
    }
    kvquicktime_set_position(file, child.end);
  }
}

// Second reading stage for one entry, run with the file redirected to the entry's copy. Besides
// filling the table entry it records in minf what kind of track this is. Those flags stay set for
// the entries that follow and for the writer.
static void read_stsd_table(kvquicktime_t* file, kvquicktime_minf_t* minf, kvquicktime_stsd_table_t* t)
{
  kvquicktime_atom_t entry;
  kvquicktime_atom_read_header(file, &entry);
  // An entry cannot end past its copy, nor before byte 16, where the 8-byte header, 6 reserved
  // bytes and 2-byte data reference end. If the stored size says otherwise, the whole copy is
  // taken as the entry.
  if (entry.end > file->total_length || entry.end < 16) entry.end = file->total_length;
  memcpy(t->format, entry.type, 4);
  if (kvquicktime_match_char32(t->format, "CRAW")) {
    // The whole description is kept for the raw decoder; its picture
    // fields are read as any video description's.
    const int64_t start = file->file_position;
    int64_t body = entry.end - start;
    if (body >= 0) {
      // One byte more than needed is requested, so an empty body still asks for a nonzero size.
      uint8_t* data = static_cast<uint8_t*>(malloc((size_t)body + 1));
      if (data) {
        kvqt_read_bytes(file, data, (int)body);
        kvquicktime_user_atoms_add(&t->user_atoms, "CRAW", data, (uint32_t)body);
        free(data);
      }
    }
    // The bytes were consumed by the copy above; going back lets the common fields and the picture
    // body be read from the same place.
    kvquicktime_set_position(file, start);
  }
  kvqt_read_bytes(file, t->reserved, 6);
  t->data_reference = kvquicktime_read_int16(file);
  const char zero[4] = {0, 0, 0, 0};
  if (kvquicktime_match_char32(t->format, "pano")) {
    minf->is_panorama = 1;
    kvquicktime_read_pano(file, &t->pano);
  } else if (kvquicktime_match_char32(t->format, "qtvr")) {
    minf->qtvr_type = 1;
    kvquicktime_read_qtvr_world(file, &t->qtvr, entry.end);
  } else if (kvquicktime_match_char32(t->format, zero) && minf->qtvr_type) {
    minf->is_qtvr_object = 1;
  } else if (kvquicktime_match_char32(t->format, "text")) {
    read_text_body(file, t, &entry);
    minf->is_text = 1;
  } else if (kvquicktime_match_char32(t->format, "tx3g")) {
    read_tx3g_body(file, t, &entry);
    minf->is_text = 1;
  } else if (kvquicktime_match_char32(t->format, "tmcd")) {
    read_timecode_body(file, t, &entry);
    minf->is_timecode = 1;
  } else if (kvquicktime_match_char32(t->format, "CTMD")) {
    minf->is_ctmd = 1;
  } else if (kvquicktime_match_char32(t->format, "c708") || kvquicktime_match_char32(t->format, "c608")) {
    // Captions are flagged as text too, yet write_text_body knows neither code, so only the common
    // fields of such an entry are written back by it.
    minf->is_caption = 1;
    minf->is_text = 1;
  } else {
    // Formats without a branch of their own are told apart by the media type alone. Both flags are
    // read here and not set, so they have to be in place before the table is parsed.
    if (minf->is_audio) read_audio_body(file, t, &entry);
    if (minf->is_video) read_video_body(file, t, &entry);
  }
}

// Reuses the ordinary file readers on memory by swapping the preload window, length and position
// of the file for those of the copy, then puts the saved values back. An early return from the
// loop would leave the file pointing into an entry, so the loop uses continue instead.
extern "C" void kvquicktime_parse_stsd(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_stsd_t* stsd)
{
  // Each entry is parsed from its own copy: reads past it are end of file.
  const int64_t position = file->file_position, total = file->total_length;
  uint8_t* const data = file->preload_data;
  const int64_t size = file->preload_size, start = file->preload_start, end = file->preload_end;
  const int32_t eof = file->io_eof, error = file->io_error;
  for (int32_t i = 0; i < stsd->total_entries; i++) {
    kvquicktime_stsd_table_t* t = &stsd->table[i];
    // The copy is set aside because the init call clears the entry, its pointers included.
    uint8_t* raw = t->table_raw;
    int32_t raw_size = t->table_raw_size;
    kvquicktime_stsd_table_init(t);
    t->table_raw = raw;
    t->table_raw_size = raw_size;
    // An entry without a usable copy stays at its default values. Sixteen bytes are the header and
    // the common fields.
    if (!raw || raw_size < 16) continue;
    file->preload_data = raw;
    file->preload_size = raw_size;
    file->preload_start = 0;
    file->preload_end = raw_size;
    file->total_length = raw_size;
    file->file_position = 0;
    // Cleared for each entry, so that an end-of-file mark from one short description does not stop
    // the child loops of the next.
    file->io_eof = file->io_error = 0;
    int damaged = file->damaged;
    read_stsd_table(file, &trak->mdia.minf, t);
    // A fault inside one description leaves that description as far as read.
    file->damaged = damaged;
    // A picture entry without dimensions takes those of the track header. One nonzero dimension is
    // enough to keep the entry's own values.
    if (trak->mdia.minf.is_video && t->width == 0 && t->height == 0) {
      t->width = (int32_t)trak->tkhd.track_width;
      t->height = (int32_t)trak->tkhd.track_height;
    }
  }
  file->preload_data = data;
  file->preload_size = size;
  file->preload_start = start;
  file->preload_end = end;
  file->total_length = total;
  file->file_position = position;
  file->io_eof = eof;
  file->io_error = error;
}

// File types 1, 2 and 16 get the stored fields, with version, revision, vendor and qualities set
// to zero for 16. Other types get fixed values apart from the size and the compressor name. User
// atoms and the stream descriptor follow in both cases.
static void write_video_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t)
{
  bool any = false;
  if (file->file_type == 1 || file->file_type == 2 || file->file_type == 16) {
    bool mp4 = file->file_type == 16;
    kvquicktime_write_int16(file, mp4 ? 0 : t->version);
    kvquicktime_write_int16(file, mp4 ? 0 : t->revision);
    if (mp4) {
      kvquicktime_write_int32(file, 0);
      kvquicktime_write_int32(file, 0);
      kvquicktime_write_int32(file, 0);
    } else {
      kvquicktime_write_char32(file, t->vendor);
      kvquicktime_write_int32(file, t->temporal_quality);
      kvquicktime_write_int32(file, t->spatial_quality);
    }
    kvquicktime_write_int16(file, t->width);
    kvquicktime_write_int16(file, t->height);
    kvquicktime_write_fixed32(file, t->dpi_horizontal);
    kvquicktime_write_fixed32(file, t->dpi_vertical);
    kvquicktime_write_int32(file, t->data_size);
    kvquicktime_write_int16(file, t->frames_per_sample);
    uint8_t name[32] = {0};
    // The name becomes a fixed 32-byte field: one length byte, at most 31 characters, and zero
    // padding. "abc" is stored as 3, the three letters and 28 zeros.
    size_t length = strnlen(t->compressor_name, 31);
    name[0] = (uint8_t)length;
    memcpy(name + 1, t->compressor_name, length);
    kvquicktime_write_data(file, name, 32, 0);
    kvquicktime_write_int16(file, t->depth);
    kvquicktime_write_int16(file, t->ctab_id);
    kvqt_write_video_children(file, t, &any);
  } else {
    kvquicktime_write_int16(file, 0);
    kvquicktime_write_int16(file, 0);
    for (int i = 0; i < 3; i++) kvquicktime_write_int32(file, 0);
    kvquicktime_write_int16(file, t->width);
    kvquicktime_write_int16(file, t->height);
    // This is 72 in 16.16 fixed point, 0x48 being 72; it stands for both resolutions.
    kvquicktime_write_int32(file, 0x00480000);
    kvquicktime_write_int32(file, 0x00480000);
    kvquicktime_write_int32(file, 0);
    kvquicktime_write_int16(file, 1);
    uint8_t name[32] = {0};
    size_t length = strnlen(t->compressor_name, 31);
    name[0] = (uint8_t)length;
    memcpy(name + 1, t->compressor_name, length);
    kvquicktime_write_data(file, name, 32, 0);
    kvquicktime_write_int16(file, 24);
    kvquicktime_write_int16(file, 0xFFFF);
  }
  // User atoms (codec configurations) and the elementary stream descriptor.
  for (int32_t i = 0; i < t->user_atoms.count; i++) {
    uint8_t* a = t->user_atoms.atoms[i];
    // A stored user atom starts with its own big-endian size, which counts the header, so it can
    // be written out unchanged. An ARES atom is followed by four zero bytes that its size does not
    // include.
    uint32_t size = kvqt_be32(a);
    kvquicktime_write_data(file, a, (int32_t)size, 0);
    if (memcmp(a + 4, "ARES", 4) == 0) kvquicktime_write_int32(file, 0);
  }
  if (t->has_esds) kvqt_write_esds(file, &t->esds);
  // The closing zero word depends on the flag that kvqt_write_video_children reports through its
  // last argument.
  if (any && (file->file_type == 1 || file->file_type == 2)) kvquicktime_write_int32(file, 0);
}

// Counterpart of read_audio_body; a change to the order or width of a field has to be made in
// both. Version 1 and 2 layouts are written for file types 1 and 2 only, as v is forced to 0 for
// the others.
static void write_audio_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t)
{
  bool qt = file->file_type == 1 || file->file_type == 2;
  int v = qt ? t->version : 0;
  // One 32-bit zero fills the same four bytes as version and revision do in the other branch.
  if (KVQT_IS_MP4_FAMILY(file)) {
    kvquicktime_write_int32(file, 0);
  } else {
    kvquicktime_write_int16(file, v);
    kvquicktime_write_int16(file, t->revision);
  }
  kvquicktime_write_int32(file, 0);
  if (v >= 2) {
    kvquicktime_write_int16(file, 3);
    kvquicktime_write_int16(file, 16);
    kvquicktime_write_int16(file, 0xFFFE);
    kvquicktime_write_int16(file, 0);
    kvquicktime_write_int32(file, 0x00010000);
    kvquicktime_write_int32(file, 72);
    kvquicktime_write_double64(file, t->samplerate);
    kvquicktime_write_int32(file, t->channels);
    kvquicktime_write_int32(file, 0x7F000000);
    kvquicktime_write_int32(file, t->sample_size);
    kvquicktime_write_int32(file, t->formatSpecificFlags);
    kvquicktime_write_int32(file, t->constBytesPerAudioPacket);
    kvquicktime_write_int32(file, t->constLPCMFramesPerAudioPacket);
  } else {
    kvquicktime_write_int16(file, t->channels);
    kvquicktime_write_int16(file, qt ? t->sample_size : 16);
    kvquicktime_write_int16(file, qt ? t->compression_id : 0);
    kvquicktime_write_int16(file, t->packet_size);
    float rate = (float)t->samplerate;
    // A rate of 65536 or more does not fit the fixed-point field: 96000 is written as 30464, which
    // the reader recognises, while 48000 passes unchanged.
    if (rate >= 65536.0f) rate -= 65536.0f;
    kvquicktime_write_fixed32(file, rate);
    if (v == 1) {
      kvquicktime_write_int32(file, t->samples_per_packet);
      kvquicktime_write_int32(file, t->bytes_per_packet);
      kvquicktime_write_int32(file, t->bytes_per_frame);
      kvquicktime_write_int32(file, t->bytes_per_samples);
    }
  }
  kvqt_write_audio_children(file, t);
  for (int32_t i = 0; i < t->user_atoms.count; i++) {
    uint8_t* a = t->user_atoms.atoms[i];
    kvquicktime_write_data(file, a, (int32_t)kvqt_be32(a), 0);
  }
}

// Writes the same fields in the same order as read_text_body and read_tx3g_body. Other formats add
// nothing here.
static void write_text_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t)
{
  if (kvquicktime_match_char32(t->format, "text")) {
    kvquicktime_write_int32(file, t->displayFlags);
    kvquicktime_write_int32(file, t->textJustification);
    for (int16_t c : t->bgColor) kvquicktime_write_int16(file, c);
    for (int16_t c : t->defaultTextBox) kvquicktime_write_int16(file, c);
    kvquicktime_write_int32(file, t->scrpStartChar);
    kvquicktime_write_int16(file, t->scrpHeight);
    kvquicktime_write_int16(file, t->scrpAscent);
    kvquicktime_write_int16(file, t->scrpFont);
    kvquicktime_write_int16(file, t->scrpFace);
    kvquicktime_write_int16(file, t->scrpSize);
    for (int16_t c : t->scrpColor) kvquicktime_write_int16(file, c);
    kvquicktime_write_pascal(file, t->font_name);
  } else if (kvquicktime_match_char32(t->format, "tx3g")) {
    kvquicktime_write_int32(file, t->display_flags);
    kvquicktime_write_char(file, t->horizontal_justification);
    kvquicktime_write_char(file, t->vertical_justification);
    kvquicktime_write_data(file, t->back_color, 4, 0);
    for (int16_t c : t->defaultTextBox) kvquicktime_write_int16(file, c);
    kvquicktime_write_int16(file, t->start_char_offset);
    kvquicktime_write_int16(file, t->end_char_offset);
    kvquicktime_write_int16(file, t->font_id);
    kvquicktime_write_char(file, t->style_flags);
    kvquicktime_write_char(file, t->font_size);
    kvquicktime_write_data(file, t->text_color, 4, 0);
    if (t->has_ftab) {
      kvquicktime_atom_t ftab;
      kvquicktime_atom_write_header(file, &ftab, "ftab");
      kvquicktime_write_int16(file, t->ftab.num_fonts);
      for (int k = 0; k < t->ftab.num_fonts && k < KVQT_FTAB_FONTS; k++) {
        kvquicktime_write_int16(file, t->ftab.font_id[k]);
        kvquicktime_write_pascal(file, t->ftab.font_name[k]);
      }
      kvquicktime_atom_write_footer(file, &ftab);
    }
  }
}

// Sets up entry 0 for a new text track, creating it if needed. Fields not assigned here keep the
// values they have, which matters when the table already existed.
extern "C" void kvquicktime_stsd_init_text(kvquicktime_t*, kvquicktime_stsd_t* stsd)
{
  kvquicktime_stsd_ensure_table(stsd);
  if (!stsd->total_entries) return;
  kvquicktime_stsd_table_t* t = &stsd->table[0];
  memcpy(t->format, "text", 4);
  t->displayFlags = 0;
  t->textJustification = 1;
  t->scrpHeight = 16;
  t->scrpSize = 12;
  t->scrpColor[0] = t->scrpColor[1] = t->scrpColor[2] = (int16_t)0xFFFF;
  snprintf(t->font_name, sizeof t->font_name, "Sans-Serif");
}

extern "C" void kvquicktime_stsd_init_tx3g(kvquicktime_t*, kvquicktime_stsd_t* stsd)
{
  kvquicktime_stsd_ensure_table(stsd);
  if (!stsd->total_entries) return;
  kvquicktime_stsd_table_t* t = &stsd->table[0];
  memcpy(t->format, "tx3g", 4);
  t->horizontal_justification = 1;
  t->vertical_justification = -1;
  // The id has to match the one given to the single font in the table below, since the default
  // style names its font by that number.
  t->font_id = 1;
  t->font_size = 12;
  memset(t->text_color, 0xFF, 4);
  t->has_ftab = 1;
  t->ftab.num_fonts = 1;
  t->ftab.font_id[0] = 1;
  snprintf(t->ftab.font_name[0], sizeof t->ftab.font_name[0], "Sans-Serif");
}

// A name atom is written even when no name is stored: null and empty names are replaced by "reel".
// The converter is handed out by the text writer and closed here.
static void write_timecode_body(kvquicktime_t* file, kvquicktime_stsd_table_t* t)
{
  kvquicktime_write_int32(file, t->tmcd_reserved2);
  kvquicktime_write_int32(file, t->tmcd_flags);
  kvquicktime_write_int32(file, t->tmcd_timescale);
  kvquicktime_write_int32(file, t->tmcd_frameduration);
  kvquicktime_write_char(file, t->tmcd_numframes);
  kvquicktime_write_char(file, t->tmcd_reserved3);
  kvquicktime_atom_t name;
  kvquicktime_atom_write_header(file, &name, "name");
  lkvqt_text_converter_t* converter = nullptr;
  kvquicktime_write_user_data_text(file, t->tmcd_name && t->tmcd_name[0] ? t->tmcd_name : "reel", 0, &converter);
  lkvqt_close_text_converter(converter);
  kvquicktime_atom_write_footer(file, &name);
}

// Atoms are nested: the entry's footer has to be written before that of the table, and after all
// of the entry's bodies. The media flags are tested one by one, not as alternatives, so each flag
// that is set adds its body to each entry.
extern "C" void kvquicktime_write_stsd(kvquicktime_t* file, kvquicktime_minf_t* minf, kvquicktime_stsd_t* stsd)
{
  kvquicktime_atom_t atom, entry;
  kvquicktime_atom_write_header(file, &atom, "stsd");
  kvquicktime_write_char(file, stsd->version);
  kvquicktime_write_int24(file, stsd->flags);
  kvquicktime_write_int32(file, stsd->total_entries);
  for (int32_t i = 0; i < stsd->total_entries; i++) {
    kvquicktime_stsd_table_t* t = &stsd->table[i];
    kvquicktime_atom_write_header(file, &entry, t->format);
    kvquicktime_write_data(file, t->reserved, 6, 0);
    kvquicktime_write_int16(file, t->data_reference);
    if (minf->is_audio) write_audio_body(file, t);
    if (minf->is_video) write_video_body(file, t);
    if (minf->qtvr_type == 1 || minf->qtvr_type == 2) kvquicktime_write_qtvr_world(file, &t->qtvr);
    if (minf->is_timecode) write_timecode_body(file, t);
    if (minf->is_text) write_text_body(file, t);
    kvquicktime_atom_write_footer(file, &entry);
  }
  kvquicktime_atom_write_footer(file, &atom);
}

// Above 16 bits the sample size is held at 16 and the true width is kept in depth, with version 1
// giving room for the packet fields. So 24 bits give version 1, sample size 16 and depth 24, while
// 16 bits leave the version alone.
extern "C" void kvquicktime_stsd_init_audio(kvquicktime_t*, kvquicktime_stsd_t* stsd, int channels, int rate, int bits,
                                            const char* format)
{
  kvquicktime_stsd_ensure_table(stsd);
  if (!stsd->total_entries) return;
  kvquicktime_stsd_table_t* t = &stsd->table[0];
  // A null format keeps the current code. Otherwise four bytes are read from it, and the copy
  // inside wave is kept equal to the entry's own code.
  if (format) {
    memcpy(t->format, format, 4);
    memcpy(t->wave.data_format, format, 4);
  }
  t->channels = channels;
  if (bits > 16) {
    t->version = 1;
    t->sample_size = 16;
  } else {
    t->sample_size = bits;
  }
  t->depth = bits;
  t->samplerate = rate;
}

extern "C" void kvquicktime_stsd_init_video(kvquicktime_t*, kvquicktime_stsd_t* stsd, int width, int height,
                                            const char* format)
{
  kvquicktime_stsd_ensure_table(stsd);
  if (!stsd->total_entries) return;
  kvquicktime_stsd_table_t* t = &stsd->table[0];
  if (format) memcpy(t->format, format, 4);
  t->width = width;
  t->height = height;
  t->frames_per_sample = 1;
  t->depth = 24;
  t->ctab_id = 0xFFFF;
  // Called last, when the format and the other picture fields already have their new values.
  kvqt_apply_compressor_name(t);
}

// Changes the code in both places where it is held. kvquicktime_set_audio_format, by contrast,
// changes the wave copy alone and also switches the wave atom on.
extern "C" void kvquicktime_stsd_set_audio_fourcc(kvquicktime_stsd_t* stsd, const char* format)
{
  if (!stsd->total_entries) return;
  memcpy(stsd->table[0].format, format, 4);
  memcpy(stsd->table[0].wave.data_format, format, 4);
}

extern "C" void kvquicktime_stsd_set_video_fourcc(kvquicktime_stsd_t* stsd, const char* format)
{
  if (stsd->total_entries) memcpy(stsd->table[0].format, format, 4);
}

extern "C" void kvquicktime_set_video_vendor(kvquicktime_t* file, kvquicktime_stsd_t* stsd, const char* vendor)
{
  if (!stsd || !stsd->table) return;
  // The copy is limited by the string's own length, so a shorter vendor does not cause a read past
  // its end. For xavc, in any letter case, file type 16 also turns on has_prof.
  memcpy(stsd->table[0].vendor, vendor, std::min<size_t>(4, strlen(vendor)));
  if (strcasecmp(vendor, "xavc") == 0 && file->file_type == 16) file->has_prof = 1;
}

// Raising the version is what makes write_audio_body add the four packet fields, and it does so
// for file types 1 and 2.
extern "C" void kvquicktime_set_sound_v1(kvquicktime_stsd_table_t* t, int samples_per_packet, int bytes_per_packet,
                                         int bytes_per_frame, int bytes_per_sample)
{
  t->version = 1;
  t->compression_id = -1;
  t->samples_per_packet = samples_per_packet;
  t->bytes_per_packet = bytes_per_packet;
  t->bytes_per_frame = bytes_per_frame;
  t->bytes_per_samples = bytes_per_sample;
}

// Selects the long sound layout of write_audio_body. Rate, channels and sample size are not
// touched and have to be set separately, as that layout writes them too.
extern "C" void kvquicktime_set_sound_v2(kvquicktime_stsd_table_t* t, int flags, int bytes_per_packet,
                                         int frames_per_packet)
{
  t->version = 2;
  t->formatSpecificFlags = flags;
  t->constBytesPerAudioPacket = bytes_per_packet;
  t->constLPCMFramesPerAudioPacket = frames_per_packet;
}
