// Edit lists.
#include "kvqt_private.h"

#include <math.h>

#include <algorithm>

extern "C" void kvquicktime_init_edts(kvquicktime_edts_t* edts) { memset(edts, 0, sizeof *edts); }

extern "C" void kvquicktime_init_edts_default(kvquicktime_edts_t* edts)
{
  if (edts->elst.total_entries) return;
  edts->elst.table = static_cast<kvquicktime_elst_table_t*>(calloc(1, sizeof(kvquicktime_elst_table_t)));
  if (edts->elst.table) edts->elst.total_entries = 1;
}

// Version 1 lists carry 64-bit durations and media times.
static void read_elst(kvquicktime_t* file, kvquicktime_elst_t* elst, kvquicktime_atom_t* atom)
{
  elst->version = kvquicktime_read_char(file);
  elst->flags = kvquicktime_read_int24(file);
  int64_t count = kvquicktime_read_uint32(file);
  bool wide = elst->version == 1;
  if (!kvqt_bounded_count(file, atom, count, wide ? 20 : 12, "elst")) return;
  free(elst->table);
  elst->table = nullptr;
  elst->total_entries = 0;
  if (!count) return;
  elst->table = static_cast<kvquicktime_elst_table_t*>(calloc((size_t)count, sizeof(kvquicktime_elst_table_t)));
  if (!elst->table) return;
  for (int64_t i = 0; i < count; i++) {
    if (wide) {
      elst->table[i].duration = (uint64_t)kvquicktime_read_int64(file);
      elst->table[i].time = kvquicktime_read_int64(file);
    } else {
      elst->table[i].duration = (uint64_t)(int64_t)kvquicktime_read_int32(file);
      elst->table[i].time = kvquicktime_read_int32(file);
    }
    elst->table[i].rate = kvquicktime_read_fixed32(file);
  }
  elst->total_entries = (int32_t)count;
}

extern "C" void kvquicktime_read_edts(kvquicktime_t* file, kvquicktime_edts_t* edts, kvquicktime_atom_t* atom)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, atom)) {
    if (kvqt_read_child(file, atom, &child)) break;
    if (kvquicktime_atom_is(&child, "elst")) read_elst(file, &edts->elst, &child);
    kvquicktime_atom_skip(file, &child);
  }
  kvquicktime_set_position(file, atom->end);
}

extern "C" void kvquicktime_write_edts(kvquicktime_t* file, kvquicktime_edts_t* edts)
{
  kvquicktime_elst_t* elst = &edts->elst;
  kvquicktime_atom_t atom, child;
  kvquicktime_atom_write_header(file, &atom, "edts");
  kvquicktime_atom_write_header(file, &child, "elst");
  bool wide = false;
  for (int32_t i = 0; i < elst->total_entries; i++)
    if (elst->table[i].duration > 0xFFFFFFFFull || elst->table[i].time > INT32_MAX || elst->table[i].time < INT32_MIN)
      wide = true;
  elst->version = wide ? 1 : 0;
  kvquicktime_write_char(file, elst->version);
  kvquicktime_write_int24(file, elst->flags);
  kvquicktime_write_int32(file, elst->total_entries);
  for (int32_t i = 0; i < elst->total_entries; i++) {
    if (wide) {
      kvquicktime_write_int64(file, (int64_t)elst->table[i].duration);
      kvquicktime_write_int64(file, elst->table[i].time);
    } else {
      kvquicktime_write_int32(file, (int64_t)elst->table[i].duration);
      kvquicktime_write_int32(file, elst->table[i].time);
    }
    kvquicktime_write_fixed32(file, elst->table[i].rate);
  }
  kvquicktime_atom_write_footer(file, &child);
  kvquicktime_atom_write_footer(file, &atom);
}

extern "C" void kvquicktime_free_edts(kvquicktime_edts_t* edts)
{
  free(edts->elst.table);
  edts->elst.table = nullptr;
  edts->elst.total_entries = 0;
}

extern "C" void kvquicktime_finish_elst(kvquicktime_elst_t* elst, int movie_scale, kvquicktime_trak_t* trak, int frame_duration,
                                        int h264)
{
  if (elst->total_entries < 1) return;
  kvquicktime_elst_table_t* e = &elst->table[0];
  e->duration = (uint64_t)trak->tkhd.duration;
  e->rate = 1.0f;
  const kvquicktime_minf_t* minf = &trak->mdia.minf;
  e->time = (h264 && (minf->is_video || minf->is_timecode)) ? frame_duration : 0;
  if (trak->edit_start_offset > 0) e->time = trak->edit_start_offset;
  // A presented length of its own, within the media after the edit start.
  const int64_t scale = trak->mdia.mdhd.time_scale;
  const int64_t left = (int64_t)trak->mdia.mdhd.duration - (e->time > 0 ? e->time : 0);
  if (trak->edit_duration > 0 && scale > 0 && movie_scale > 0 && left > 0) {
    const int64_t presented = std::min<int64_t>(trak->edit_duration, left);
    e->duration = (uint64_t)llround((double)presented / (double)scale * movie_scale);
    trak->tkhd.duration = (int64_t)e->duration;
  }
}

extern "C" int64_t kvquicktime_elst_start_offset(const kvquicktime_elst_t* elst, int movie_time_scale,
                                                 int media_time_scale)
{
  if (elst->total_entries == 1) return elst->table[0].time == INT64_MIN ? INT64_MAX : llabs(elst->table[0].time);
  if (elst->total_entries == 2 && elst->table[0].time == -1 && movie_time_scale > 0)
    return kvqt_to_i64((double)elst->table[0].duration / movie_time_scale * media_time_scale + 0.5);
  return 0;
}

static kvquicktime_elst_t* edit_list(kvquicktime_t* file, bool audio, int track, int entry)
{
  int count = audio ? file->total_atracks : file->total_vtracks;
  if (track < 0 || track >= count) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "illegal track index");
    return nullptr;
  }
  kvquicktime_trak_t* trak = audio ? file->atracks[track].track : file->vtracks[track].track;
  if (entry >= 0 && entry >= trak->edts.elst.total_entries) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "illegal edit list entry");
    return nullptr;
  }
  if (entry < -1) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "illegal edit list entry");
    return nullptr;
  }
  return &trak->edts.elst;
}

static int64_t edit_duration(kvquicktime_t* file, bool audio, int track, int entry)
{
  kvquicktime_elst_t* elst = edit_list(file, audio, track, entry);
  if (!elst || file->moov.mvhd.time_scale <= 0) return 0;
  kvquicktime_trak_t* trak = audio ? file->atracks[track].track : file->vtracks[track].track;
  return kvqt_to_i64((double)elst->table[entry].duration / file->moov.mvhd.time_scale * trak->mdia.mdhd.time_scale + 0.5);
}

extern "C" int kvquicktime_audio_edit_count(kvquicktime_t* file, int track)
{
  kvquicktime_elst_t* elst = edit_list(file, true, track, -1);
  return elst ? elst->total_entries : 0;
}
extern "C" int kvquicktime_video_edit_count(kvquicktime_t* file, int track)
{
  kvquicktime_elst_t* elst = edit_list(file, false, track, -1);
  return elst ? elst->total_entries : 0;
}
extern "C" int64_t kvquicktime_audio_edit_duration(kvquicktime_t* file, int track, int entry)
{
  return entry < 0 ? (edit_list(file, true, track, -2), 0) : edit_duration(file, true, track, entry);
}
extern "C" int64_t kvquicktime_video_edit_duration(kvquicktime_t* file, int track, int entry)
{
  return entry < 0 ? (edit_list(file, false, track, -2), 0) : edit_duration(file, false, track, entry);
}
extern "C" int64_t kvquicktime_audio_edit_time(kvquicktime_t* file, int track, int entry)
{
  kvquicktime_elst_t* elst = edit_list(file, true, track, entry < 0 ? -2 : entry);
  return elst ? elst->table[entry].time : 0;
}
extern "C" int64_t kvquicktime_video_edit_time(kvquicktime_t* file, int track, int entry)
{
  kvquicktime_elst_t* elst = edit_list(file, false, track, entry < 0 ? -2 : entry);
  return elst ? elst->table[entry].time : 0;
}
extern "C" float kvquicktime_audio_edit_rate(kvquicktime_t* file, int track, int entry)
{
  kvquicktime_elst_t* elst = edit_list(file, true, track, entry < 0 ? -2 : entry);
  return elst ? elst->table[entry].rate : 0.0f;
}
extern "C" float kvquicktime_video_edit_rate(kvquicktime_t* file, int track, int entry)
{
  kvquicktime_elst_t* elst = edit_list(file, false, track, entry < 0 ? -2 : entry);
  return elst ? elst->table[entry].rate : 0.0f;
}
