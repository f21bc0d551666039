// Track header, matrix, media header, handler, media, track references and
// the media-data record.
#include "kvqt_private.h"

#include <algorithm>
#include <stdio.h>

// Initialises, reads and writes the atoms that describe one track, from its header down to its
// media container. An init call fills a struct with defaults, setters then fit it to a kind of
// track, and the write calls turn it into atoms. Reading goes the other way: kvquicktime_read_mdia
// walks the child atoms, hands the known ones to their readers and then skips to the child's end.
// Setters change a few fields and rely on an earlier init for the rest. Track references are
// growing heap arrays, released by kvquicktime_free_tref.
extern "C" void kvquicktime_init_matrix(kvquicktime_matrix_t* matrix)
{
  // The last value is 1.0 as well: the format stores the third column as 2.30 fixed point, but all
  // nine values here pass through the 16.16 routines. 1.0 in 2.30 is 0x40000000, which reads as
  // 16384 in 16.16.
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 16384};
  memcpy(matrix->values, identity, sizeof identity);
}

extern "C" void kvquicktime_read_matrix(kvquicktime_t* file, kvquicktime_matrix_t* matrix)
{
  // Reading and writing use the same 16.16 scale for all nine values, so a matrix survives the
  // round trip although its third column is 2.30 on disk.
  for (float& v : matrix->values) v = kvquicktime_read_fixed32(file);
}

extern "C" void kvquicktime_write_matrix(kvquicktime_t* file, const kvquicktime_matrix_t* matrix)
{
  for (float v : matrix->values) kvquicktime_write_fixed32(file, v);
}

extern "C" void kvquicktime_init_tkhd(kvquicktime_tkhd_t* tkhd, int file_type)
{
  memset(tkhd, 0, sizeof *tkhd);
  // The low bits are the standard ones: 1 enabled, 2 in movie, 4 in preview, 8 in poster. The file
  // types behind 0x70 get just "enabled", the others all four.
  tkhd->flags = (file_type & 0x70) ? 1 : 15;
  tkhd->creation_time = tkhd->modification_time = kvquicktime_current_time();
  tkhd->volume = 1.0f;
  kvquicktime_init_matrix(&tkhd->matrix);
}

// Sets the size at which the picture is shown, which differs from the coded size for anamorphic
// HD. 960x720 becomes 1280x720, and 1280x1080 or 1440x1080 becomes 1920x1080; any other size is
// taken as it is. The volume is cleared because a picture track has no sound.
extern "C" void kvquicktime_set_tkhd_video_size(kvquicktime_tkhd_t* tkhd, int width, int height)
{
  tkhd->volume = 0;
  if (width == 960 && height == 720) width = 1280;
  // The first rule cannot feed this one: it needs a height of 720, this one 1080.
  if ((width == 1280 || width == 1440) && height == 1080) width = 1920;
  tkhd->track_width = (float)width;
  tkhd->track_height = (float)height;
}

extern "C" void kvquicktime_read_tkhd(kvquicktime_t* file, kvquicktime_tkhd_t* tkhd, kvquicktime_atom_t* parent)
{
  tkhd->version = kvquicktime_read_char(file);
  tkhd->flags = kvquicktime_read_int24(file);
  // Bytes that must follow version and flags. Version 0 has 20 bytes of times, id, reserved word
  // and duration, then 16 up to the matrix, 36 of matrix and 8 of size, 80 in all. Version 1
  // widens two times and the duration by 4 bytes each, which makes 92.
  int64_t need = tkhd->version == 1 ? 92 : 80;
  // Checked before any field is read, so a short atom marks the file damaged instead of taking
  // bytes of the next atom as track data.
  if (kvqt_left(file, parent) < need) {
    kvqt_mark_damaged(file, "tkhd of %lld bytes is too short", (long long)parent->size);
    return;
  }
  if (tkhd->version == 0) {
    tkhd->creation_time = kvquicktime_read_int32(file);
    tkhd->modification_time = kvquicktime_read_int32(file);
  } else if (tkhd->version == 1) {
    tkhd->creation_time = kvquicktime_read_int64(file);
    tkhd->modification_time = kvquicktime_read_int64(file);
  }
  tkhd->track_id = kvquicktime_read_int32(file);
  tkhd->reserved1 = kvquicktime_read_int32(file);
  if (tkhd->version == 0)
    tkhd->duration = kvquicktime_read_int32(file);
  else if (tkhd->version == 1)
    tkhd->duration = kvquicktime_read_int64(file);
  kvqt_read_bytes(file, tkhd->reserved2, 8);
  // The layer is signed: 0xFFFF has to come out as -1, not 65535, or the stacking order of tracks
  // would change.
  tkhd->layer = (int16_t)kvquicktime_read_int16(file);
  tkhd->alternate_group = kvquicktime_read_int16(file);
  tkhd->volume = kvquicktime_read_fixed16(file);
  tkhd->reserved3 = kvquicktime_read_int16(file);
  kvquicktime_read_matrix(file, &tkhd->matrix);
  tkhd->track_width = kvquicktime_read_fixed32(file);
  tkhd->track_height = kvquicktime_read_fixed32(file);
}

// Each track carries its own duration (not the first video track's edit),
// and the version follows what the duration needs.
extern "C" void kvquicktime_write_tkhd(kvquicktime_t* file, kvquicktime_tkhd_t* tkhd)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "tkhd");
  // A duration of 0xFFFFFFFF still fits version 0; one more, or a negative value, selects version
  // 1. The same flag must steer the times and the duration below, since a reader derives the whole
  // layout from the version byte.
  bool wide = tkhd->duration > 0xFFFFFFFFll || tkhd->duration < 0;
  tkhd->version = wide ? 1 : 0;
  // A local copy, so that the value forced for the brand below goes to the file without changing
  // the caller's header.
  int flags = tkhd->flags;
  if (file->has_ftyp && file->ftyp.major_brand == kvqt_be32((const uint8_t*)"XAVC")) flags = 7;
  kvquicktime_write_char(file, tkhd->version);
  kvquicktime_write_int24(file, flags);
  if (wide) {
    kvquicktime_write_int64(file, tkhd->creation_time);
    kvquicktime_write_int64(file, tkhd->modification_time);
  } else {
    kvquicktime_write_int32(file, tkhd->creation_time);
    kvquicktime_write_int32(file, tkhd->modification_time);
  }
  kvquicktime_write_int32(file, tkhd->track_id);
  kvquicktime_write_int32(file, tkhd->reserved1);
  if (wide)
    kvquicktime_write_int64(file, tkhd->duration);
  else
    kvquicktime_write_int32(file, tkhd->duration);
  kvquicktime_write_data(file, tkhd->reserved2, 8, 0);
  kvquicktime_write_int16(file, tkhd->layer);
  kvquicktime_write_int16(file, tkhd->alternate_group);
  kvquicktime_write_fixed16(file, tkhd->volume);
  kvquicktime_write_int16(file, tkhd->reserved3);
  kvquicktime_write_matrix(file, &tkhd->matrix);
  kvquicktime_write_fixed32(file, tkhd->track_width);
  kvquicktime_write_fixed32(file, tkhd->track_height);
  kvquicktime_atom_write_footer(file, &atom);
}

// Notes where the media data lies and steps over it. The samples are not loaded here; only the
// position, size and type of the atom are kept.
extern "C" void kvquicktime_read_mdat(kvquicktime_t* file, kvquicktime_atom_t* mdat, kvquicktime_atom_t* atom)
{
  mdat->start = atom->start;
  mdat->size = atom->size;
  mdat->end = atom->end;
  mdat->use_64 = atom->use_64;
  memcpy(mdat->type, atom->type, 4);
  kvquicktime_atom_skip(file, atom);
}

extern "C" void kvquicktime_init_mdhd(kvquicktime_mdhd_t* mdhd)
{
  memset(mdhd, 0, sizeof *mdhd);
  mdhd->creation_time = mdhd->modification_time = kvquicktime_current_time();
  // The default for QuickTime files; kvquicktime_set_mdhd_time_scale clears it again for the MP4
  // family.
  mdhd->quality = 100;
}

// Sets the unit of the media duration. The duration goes back to 0, because a count in the old
// unit would mean a different time in the new one; set it after this call, not before.
extern "C" void kvquicktime_set_mdhd_time_scale(kvquicktime_t* file, kvquicktime_mdhd_t* mdhd, int time_scale)
{
  mdhd->time_scale = time_scale;
  mdhd->duration = 0;
  if (KVQT_IS_MP4_FAMILY(file)) {
    // "eng" as a packed ISO code: e is 5, n is 14, g is 7, and 5<<10 | 14<<5 | 7 is 0x15C7. The 0
    // left by init would mean English only as a Macintosh code, which MP4 does not use.
    mdhd->language = 0x15C7;
    mdhd->quality = 0;
  }
}

// Version 1 carries 64-bit times and duration.
extern "C" void kvquicktime_read_mdhd(kvquicktime_t* file, kvquicktime_mdhd_t* mdhd, kvquicktime_atom_t* parent)
{
  mdhd->version = kvquicktime_read_char(file);
  mdhd->flags = kvquicktime_read_int24(file);
  // Bytes after version and flags: 4+4+4+4 for times, scale and duration plus 2+2 for language and
  // quality make 20. Version 1 widens three of the fields to 8 bytes, which makes 32.
  if (kvqt_left(file, parent) < (mdhd->version == 1 ? 32 : 20)) {
    kvqt_mark_damaged(file, "mdhd is too short");
    return;
  }
  if (mdhd->version == 1) {
    mdhd->creation_time = (uint64_t)kvquicktime_read_int64(file);
    mdhd->modification_time = (uint64_t)kvquicktime_read_int64(file);
    mdhd->time_scale = kvquicktime_read_int32(file);
    mdhd->duration = kvquicktime_read_int64(file);
  } else {
    // Read as unsigned: times count seconds from 1904, so present dates lie above 0x7FFFFFFF and
    // would turn negative in a signed 32-bit value.
    mdhd->creation_time = kvquicktime_read_uint32(file);
    mdhd->modification_time = kvquicktime_read_uint32(file);
    mdhd->time_scale = kvquicktime_read_int32(file);
    mdhd->duration = kvquicktime_read_uint32(file);
  }
  mdhd->language = kvquicktime_read_int16(file);
  mdhd->quality = kvquicktime_read_int16(file);
}

extern "C" void kvquicktime_write_mdhd(kvquicktime_t* file, kvquicktime_mdhd_t* mdhd)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "mdhd");
  // Decided apart from the track header, because the two durations use different units: this one
  // counts in the media's own time scale, the other in the movie's. One may need 64 bits while the
  // other fits in 32.
  bool wide = mdhd->duration > 0xFFFFFFFFll || mdhd->duration < 0;
  mdhd->version = wide ? 1 : 0;
  kvquicktime_write_char(file, mdhd->version);
  kvquicktime_write_int24(file, mdhd->flags);
  if (wide) {
    kvquicktime_write_int64(file, (int64_t)mdhd->creation_time);
    kvquicktime_write_int64(file, (int64_t)mdhd->modification_time);
    kvquicktime_write_int32(file, mdhd->time_scale);
    kvquicktime_write_int64(file, mdhd->duration);
  } else {
    kvquicktime_write_int32(file, (int64_t)mdhd->creation_time);
    kvquicktime_write_int32(file, (int64_t)mdhd->modification_time);
    kvquicktime_write_int32(file, mdhd->time_scale);
    kvquicktime_write_int32(file, mdhd->duration);
  }
  kvquicktime_write_int16(file, mdhd->language);
  kvquicktime_write_int16(file, mdhd->quality);
  kvquicktime_atom_write_footer(file, &atom);
}

extern "C" void kvquicktime_init_hdlr(kvquicktime_hdlr_t* hdlr)
{
  // Clearing first leaves manufacturer, flags and mask at zero; the specialised init functions
  // below build on that state.
  memset(hdlr, 0, sizeof *hdlr);
  memcpy(hdlr->component_type, "mhlr", 4);
  memcpy(hdlr->component_subtype, "vide", 4);
  snprintf(hdlr->component_name, sizeof hdlr->component_name, "Media Handler");
}

// Replaces subtype and name only. The component type stays as it was, so a caller that needs
// another one has to set it itself. The subtype must have at least four characters; a name too
// long for its field is cut and still terminated.
static void set_hdlr(kvquicktime_hdlr_t* hdlr, const char* subtype, const char* name)
{
  memcpy(hdlr->component_subtype, subtype, 4);
  snprintf(hdlr->component_name, sizeof hdlr->component_name, "%s", name);
}

extern "C" void kvquicktime_set_hdlr_video(kvquicktime_hdlr_t* hdlr) { set_hdlr(hdlr, "vide", "Video Media Handler"); }
extern "C" void kvquicktime_set_hdlr_sound(kvquicktime_hdlr_t* hdlr) { set_hdlr(hdlr, "soun", "Sound Media Handler"); }
extern "C" void kvquicktime_set_hdlr_alias(kvquicktime_hdlr_t* hdlr)
{
  // An alias handler describes where the data is found, not the kind of media, hence "dhlr" in
  // place of the "mhlr" set by init.
  memcpy(hdlr->component_type, "dhlr", 4);
  set_hdlr(hdlr, "alis", "Alias Data Handler");
}

extern "C" void kvquicktime_read_hdlr(kvquicktime_t* file, kvquicktime_hdlr_t* hdlr, kvquicktime_atom_t* atom)
{
  hdlr->version = kvquicktime_read_char(file);
  hdlr->flags = kvquicktime_read_int24(file);
  kvquicktime_read_char32(file, hdlr->component_type);
  kvquicktime_read_char32(file, hdlr->component_subtype);
  kvquicktime_read_char32(file, hdlr->component_manufacturer);
  hdlr->component_flags = kvquicktime_read_int32(file);
  hdlr->component_flag_mask = kvquicktime_read_int32(file);
  hdlr->component_name[0] = 0;
  int64_t left = kvqt_left(file, atom);
  // A zero component type marks the MP4 form, where the name runs as plain bytes to the end of the
  // atom. Otherwise it is the QuickTime form, with a length byte before the name.
  if (!hdlr->component_type[0] && !hdlr->component_type[1] && !hdlr->component_type[2] && !hdlr->component_type[3]) {
    // The name is cut at 255 bytes, which leaves index 255 for the terminator; component_name
    // therefore needs room for 256.
    int n = (int)std::min<int64_t>(left, 255);
    kvqt_read_bytes(file, hdlr->component_name, n);
    hdlr->component_name[n] = 0;
  } else if (left > 0) {
    int n = kvquicktime_read_char(file);
    // The length byte itself was counted in left, so one byte less remains for the name. With 20
    // bytes left and a stated length of 25, 19 are read.
    n = (int)std::min<int64_t>(n, left - 1);
    kvqt_read_bytes(file, hdlr->component_name, n);
    hdlr->component_name[n] = 0;
  }
  kvquicktime_atom_skip(file, atom);
}

extern "C" void kvquicktime_write_hdlr(kvquicktime_t* file, kvquicktime_hdlr_t* hdlr)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "hdlr");
  kvquicktime_write_char(file, hdlr->version);
  kvquicktime_write_int24(file, hdlr->flags);
  // This zero is what kvquicktime_read_hdlr uses to recognise the MP4 form of the name. It must go
  // with the name written below, or the first letter would be taken for a length or the other way
  // round.
  if (KVQT_IS_MP4_FAMILY(file))
    kvquicktime_write_int32(file, 0);
  else
    kvquicktime_write_char32(file, hdlr->component_type);
  kvquicktime_write_char32(file, hdlr->component_subtype);
  kvquicktime_write_char32(file, hdlr->component_manufacturer);
  kvquicktime_write_int32(file, hdlr->component_flags);
  kvquicktime_write_int32(file, hdlr->component_flag_mask);
  // The MP4 form includes the terminating zero, hence the + 1; the QuickTime form is a length byte
  // followed by the characters.
  if (KVQT_IS_MP4_FAMILY(file))
    kvquicktime_write_data(file, hdlr->component_name, (int32_t)strlen(hdlr->component_name) + 1, 0);
  else
    kvquicktime_write_pascal(file, hdlr->component_name);
  kvquicktime_atom_write_footer(file, &atom);
}

extern "C" void kvquicktime_init_mdia(kvquicktime_mdia_t* mdia)
{
  kvquicktime_init_mdhd(&mdia->mdhd);
  kvquicktime_init_hdlr(&mdia->hdlr);
  kvquicktime_init_minf(&mdia->minf);
}

// Only minf needs releasing: the header and handler records keep their fields, the name included,
// inside the struct.
extern "C" void kvquicktime_free_mdia(kvquicktime_mdia_t* mdia) { kvquicktime_free_minf(&mdia->minf); }

// Children may come in any order, and unknown ones are skipped. The track header should already
// have been read, because the timecode step at the end compares its duration.
extern "C" void kvquicktime_read_mdia(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_atom_t* parent)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, parent)) {
    if (kvqt_read_child(file, parent, &child)) break;
    if (kvquicktime_atom_is(&child, "mdhd")) {
      kvquicktime_read_mdhd(file, &trak->mdia.mdhd, &child);
    } else if (kvquicktime_atom_is(&child, "hdlr")) {
      kvquicktime_read_hdlr(file, &trak->mdia.hdlr, &child);
    } else if (kvquicktime_atom_is(&child, "minf")) {
      kvquicktime_read_minf(file, trak, &trak->mdia.minf, &child);
      // The sample sizes are known once minf is read, so the byte count of an existing track
      // starts at their sum instead of 0.
      trak->bytes_written = (uint64_t)trak->mdia.minf.stbl.stsz.total_bytes;
    }
    kvquicktime_atom_skip(file, &child);
  }
  kvquicktime_minf_t* minf = &trak->mdia.minf;
  kvquicktime_stsd_t* stsd = &minf->stbl.stsd;
  // Done after the loop, since it needs both mdhd and minf, whichever came first.
  if (minf->is_timecode && stsd->total_entries > 0) {
    kvquicktime_stsd_table_t* t = &stsd->table[0];
    // Applies when the entry's time scale disagrees with the media header, its frame count differs
    // from the track duration, and media and track durations are equal. With scale and both
    // durations at 30 and an entry of scale 600 and 24 frames, the entry becomes scale 30, frame
    // duration 1, 30 frames.
    if (t->tmcd_timescale != trak->mdia.mdhd.time_scale && t->tmcd_numframes != trak->tkhd.duration &&
        (int32_t)trak->mdia.mdhd.duration == trak->tkhd.duration) {
      t->tmcd_timescale = trak->mdia.mdhd.time_scale;
      t->tmcd_frameduration = 1;
      t->tmcd_numframes = (uint8_t)trak->tkhd.duration;
    }
  }
}

extern "C" void kvquicktime_write_mdia(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "mdia");
  // Time scale and handler go out before the sample tables, so a reader walking in order already
  // knows both when it meets minf.
  kvquicktime_write_mdhd(file, &trak->mdia.mdhd);
  kvquicktime_write_hdlr(file, &trak->mdia.hdlr);
  kvquicktime_write_minf(file, trak, &trak->mdia.minf);
  kvquicktime_atom_write_footer(file, &atom);
}

// Appends a zeroed reference and returns a pointer into the array. The next call may move the
// array, so finish with the pointer before adding another. On failure it returns null and the
// existing entries stay valid.
extern "C" kvquicktime_tref_ref_t* kvquicktime_add_tref(kvquicktime_tref_t* tref)
{
  void* grown = realloc(tref->references, sizeof(kvquicktime_tref_ref_t) * (size_t)(tref->num_references + 1));
  if (!grown) return nullptr;
  tref->references = static_cast<kvquicktime_tref_ref_t*>(grown);
  kvquicktime_tref_ref_t* ref = &tref->references[tref->num_references++];
  memset(ref, 0, sizeof *ref);
  return ref;
}

// Returns 0 when the id was added and 1 when memory ran out; in that case the list keeps its old
// content and count.
extern "C" int kvquicktime_add_tref_track(kvquicktime_tref_ref_t* ref, uint32_t track_id)
{
  void* grown = realloc(ref->tracks, sizeof(uint32_t) * (size_t)(ref->num_tracks + 1));
  if (!grown) return 1;
  ref->tracks = static_cast<uint32_t*>(grown);
  ref->tracks[ref->num_tracks++] = track_id;
  return 0;
}

// Each child is one reference: its type says what the link is for, its payload is a list of 32-bit
// track ids. A payload of 8 bytes gives two ids. Entries are added to those already in tref.
extern "C" void kvquicktime_read_tref(kvquicktime_t* file, kvquicktime_tref_t* tref, kvquicktime_atom_t* atom)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, atom)) {
    if (kvqt_read_child(file, atom, &child)) break;
    kvquicktime_tref_ref_t* ref = kvquicktime_add_tref(tref);
    if (!ref) break;
    memcpy(ref->type, child.type, 4);
    int64_t ids = kvqt_left(file, &child) / 4;
    // Bounds the memory and time a huge child can cost. Ids after the first 1024 are dropped, and
    // the skip below still moves to the end of the child.
    if (ids > 1024) ids = 1024;
    for (int64_t i = 0; i < ids; i++)
      if (kvquicktime_add_tref_track(ref, kvquicktime_read_uint32(file))) break;
    kvquicktime_atom_skip(file, &child);
  }
}

// Writes the outer atom even for an empty list, so a caller that wants no tref must check
// num_references first.
extern "C" void kvquicktime_write_tref(kvquicktime_t* file, kvquicktime_tref_t* tref)
{
  kvquicktime_atom_t atom, child;
  kvquicktime_atom_write_header(file, &atom, "tref");
  for (int i = 0; i < tref->num_references; i++) {
    kvquicktime_tref_ref_t* ref = &tref->references[i];
    kvquicktime_atom_write_header(file, &child, ref->type);
    for (int j = 0; j < ref->num_tracks; j++) kvquicktime_write_int32(file, ref->tracks[j]);
    kvquicktime_atom_write_footer(file, &child);
  }
  kvquicktime_atom_write_footer(file, &atom);
}

extern "C" void kvquicktime_free_tref(kvquicktime_tref_t* tref)
{
  for (int i = 0; i < tref->num_references; i++) free(tref->references[i].tracks);
  free(tref->references);
  // Resetting pointer and count makes a second call harmless and lets the struct take new
  // references.
  tref->references = nullptr;
  tref->num_references = 0;
}

// Adjusts a header that kvquicktime_init_tkhd has filled: times, id and duration are left alone.
// The size is zero because such a track shows nothing.
extern "C" void kvquicktime_init_tkhd_metadata(kvquicktime_tkhd_t* tkhd)
{
  tkhd->flags = 7;
  tkhd->volume = 0;
  tkhd->layer = 0;
  kvquicktime_init_matrix(&tkhd->matrix);
  tkhd->track_width = tkhd->track_height = 0;
}

extern "C" void kvquicktime_set_tkhd_timecode_size(kvquicktime_tkhd_t* tkhd, int width, int offset)
{
  tkhd->volume = 0;
  tkhd->track_width = (float)width;
  tkhd->track_height = 40;
  // Value 7 is the vertical shift of the matrix. With an offset of 1080 the 40-pixel strip starts
  // right below a picture 1080 high.
  tkhd->matrix.values[7] = (float)offset;
}

// 608 and 708 captions share the subtype "clcp"; of what is set here, only the name tells them
// apart.
extern "C" void kvquicktime_set_hdlr_caption608(kvquicktime_hdlr_t* hdlr)
{
  set_hdlr(hdlr, "clcp", "608 Closed Captions Media Handler");
}
extern "C" void kvquicktime_set_hdlr_caption708(kvquicktime_hdlr_t* hdlr)
{
  set_hdlr(hdlr, "clcp", "708 Closed Captions Media Handler");
}
extern "C" void kvquicktime_set_hdlr_text(kvquicktime_hdlr_t* hdlr) { set_hdlr(hdlr, "text", "Text Media Handler"); }
extern "C" void kvquicktime_set_hdlr_stream_text(kvquicktime_hdlr_t* hdlr)
{
  set_hdlr(hdlr, "text", "Streaming Text Handler");
}
extern "C" void kvquicktime_set_hdlr_timecode(kvquicktime_hdlr_t* hdlr)
{
  set_hdlr(hdlr, "tmcd", "Time Code Media Handler");
}
extern "C" void kvquicktime_set_hdlr_panorama(kvquicktime_hdlr_t* hdlr)
{
  set_hdlr(hdlr, "STpn", "Panorama Media Handler");
}

// Returns 0 once the handler is set. An unknown type returns -1 and leaves the handler as it was.
extern "C" int kvquicktime_set_hdlr_qtvr(kvquicktime_hdlr_t* hdlr, int type)
{
  switch (type) {
    case 1:
    case 2: set_hdlr(hdlr, "qtvr", "QTVR Handler"); return 0;
    case 3: set_hdlr(hdlr, "obje", "QTVR Object Handler"); return 0;
    case 4: set_hdlr(hdlr, "pano", "QTVR Panorama Handler"); return 0;
    default: return -1;
  }
}

extern "C" void kvquicktime_init_hdlr_nrtm(kvquicktime_hdlr_t* hdlr)
{
  // Must come first: it clears the whole record and sets "mhlr", so it would undo the lines below.
  kvquicktime_init_hdlr(hdlr);
  memcpy(hdlr->component_type, "dhlr", 4);
  memset(hdlr->component_manufacturer, 0, 4);
  set_hdlr(hdlr, "nrtm", "Non-Real Time Metadata");
}

extern "C" void kvquicktime_init_hdlr_mdir(kvquicktime_hdlr_t* hdlr)
{
  kvquicktime_init_hdlr(hdlr);
  // The zero type makes the handler read back in the MP4 form. This is the handler record that
  // goes with an "ilst" list, and kvquicktime_init_user_data installs it as the default.
  memset(hdlr->component_type, 0, 4);
  memcpy(hdlr->component_manufacturer, "appl", 4);
  set_hdlr(hdlr, "mdir", "");
}

static void tref_add(kvquicktime_tref_t* tref, const char* type, uint32_t id)
{
  kvquicktime_tref_ref_t* ref = kvquicktime_add_tref(tref);
  // Without memory for the entry the link is left out without a report, as the callers return
  // nothing.
  if (!ref) return;
  memcpy(ref->type, type, 4);
  kvquicktime_add_tref_track(ref, id);
}

extern "C" void kvquicktime_tref_add_timecode(kvquicktime_tref_t* tref, uint32_t id) { tref_add(tref, "tmcd", id); }
extern "C" void kvquicktime_tref_add_chapter(kvquicktime_tref_t* tref, uint32_t id) { tref_add(tref, "chap", id); }
extern "C" void kvquicktime_tref_add_description(kvquicktime_tref_t* tref, uint32_t id) { tref_add(tref, "cdsc", id); }

extern "C" int kvquicktime_tref_add_qtvr(kvquicktime_tref_t* tref, int type)
{
  // Indexed by type; slot 0 is a filler because types start at 1. Types 3 and 4 both link to an
  // image track.
  static const char* types[5] = {nullptr, "obje", "pano", "imgt", "imgt"};
  if (type < 1 || type > 4) {
    kvquicktime_add_tref(tref);
    return -1;
  }
  // The reference points at track id 1, whatever the type.
  tref_add(tref, types[type], 1);
  return 0;
}
