// Codec objects, the video codec face and the frame timing of video tracks.
#include "kvqt_private.h"

#include <vector>

#include <kvos.h>

#include <algorithm>

namespace {
int default_delete(lkvqt_codec_t*) { return 0; }
int default_video(kvquicktime_t*, uint8_t**, int) { return 1; }
int default_decode_audio(kvquicktime_t*, void*, long, int) { return 0; }
int default_encode_audio(kvquicktime_t*, void*, long, int) { return 1; }
int default_flush(kvquicktime_t*, int) { return 0; }
}  // namespace

// Returns a codec the caller owns, to be released with lkvqt_codec_delete(), or null if memory
// runs out.
extern "C" lkvqt_codec_t* lkvqt_codec_default(void)
{
  // Zeroed memory matters: set_parameter, video_extra, info, module and codec_name stay null, and
  // the functions here test for that before using them.
  auto* codec = static_cast<lkvqt_codec_t*>(calloc(1, sizeof(lkvqt_codec_t)));
  if (!codec) return nullptr;
  codec->delete_codec = default_delete;
  codec->decode_video = default_video;
  codec->encode_video = default_video;
  codec->decode_audio = default_decode_audio;
  codec->encode_audio = default_encode_audio;
  codec->flush = default_flush;
  return codec;
}

// Accepts null and returns 0 in every case; the result of delete_codec is ignored.
extern "C" int lkvqt_codec_delete(lkvqt_codec_t* codec)
{
  if (!codec) return 0;
  // Runs before the library is released, since the function may be code inside that library, and
  // before info and the name are freed, since it may still read them.
  if (codec->delete_codec) codec->delete_codec(codec);
  if (codec->module) kvOSFreeLibrary(codec->module);
  lkvqt_codec_info_free(codec->info);
  free(codec->codec_name);
  free(codec);
  return 0;
}

// Gives the track a codec, from info if passed, else by looking up the first sample description.
// Returns 0 even when allocation failed, so atrack->codec can be null afterwards.
extern "C" int lkvqt_audio_codec_setup(kvquicktime_audio_map_t* atrack, int encode, lkvqt_codec_info_t* info)
{
  lkvqt_codec_info_t** found = nullptr;
  if (!info) {
    kvquicktime_stsd_t* stsd = &atrack->track->mdia.minf.stbl.stsd;
    if (stsd->total_entries) {
      const char* format = stsd->table[0].format;
      // The wav id is tried only when all four format bytes are zero; a format that is set but
      // unknown does not fall back to it.
      if (format[0] || format[1] || format[2] || format[3]) found = lkvqt_find_audio_codec_by_fourcc(format, encode);
      else if (atrack->wav_id) found = lkvqt_find_audio_codec_by_wav_id(atrack->wav_id, encode);
    }
    // The first match is used. info now points into the found list and is valid only until that
    // list is freed at the end.
    info = found ? found[0] : nullptr;
  }
  atrack->codec = nullptr;
  // No description, one that names a module file, or one for video: the track gets the plain
  // default codec.
  if (!info || (info->module_filename && info->module_filename[0]) || info->type == LKVQT_CODEC_VIDEO) {
    atrack->codec = lkvqt_codec_default();
  } else {
    lkvqt_codec_t* codec = lkvqt_codec_default();
    lkvqt_init_codec_func_t init = lkvqt_builtin_codec_init(info->module_index);
    if (codec && init) {
      // Cleared before init runs, so unless init installs its own function, lkvqt_codec_delete()
      // skips the call.
      codec->delete_codec = nullptr;
      // A full copy, because the list that info may belong to is freed below while the codec lives
      // on.
      codec->info = lkvqt_codec_info_copy_full(info);
      // Set before init, so that init finds the codec already attached to the track it is given.
      atrack->codec = codec;
      init(codec, atrack);
    } else {
      // No init function: the track keeps the default codec, or null if that could not be
      // allocated.
      atrack->codec = codec;
    }
  }
  // Must come before the list is freed. The first wav id of the description replaces the one on
  // the track.
  if (info && info->num_wav_ids) atrack->wav_id = (int32_t)info->wav_ids[0];
  lkvqt_codec_info_list_free(found);
  return 0;
}

// Returns -1 only if the default codec cannot be allocated.
extern "C" int lkvqt_video_codec_setup(kvquicktime_video_map_t* vtrack, int encode, lkvqt_codec_info_t* info)
{
  // A description without a module file leaves the track with no codec and still returns 0, so
  // users of vtrack->codec must test for null.
  if (info && !(info->module_filename && info->module_filename[0])) {
    vtrack->codec = nullptr;
    return 0;
  }
  lkvqt_codec_info_t** found = nullptr;
  if (!info) {
    kvquicktime_stsd_t* stsd = &vtrack->track->mdia.minf.stbl.stsd;
    if (stsd->total_entries) found = lkvqt_find_video_codec_by_fourcc(stsd->table[0].format, encode);
  }
  lkvqt_codec_info_list_free(found);
  vtrack->codec = lkvqt_codec_default();
  return vtrack->codec ? 0 : -1;
}

// Does nothing for a file that is not being written. Audio codecs are flushed once, video codecs
// until they report nothing more.
extern "C" int lkvqt_flush_codecs(kvquicktime_t* file)
{
  if (!file->wr) return 0;
  for (int i = 0; i < file->total_atracks; i++) {
    lkvqt_codec_t* codec = file->atracks[i].codec;
    if (codec && codec->flush) codec->flush(file, i);
  }
  for (int i = 0; i < file->total_vtracks; i++) {
    lkvqt_codec_t* codec = file->vtracks[i].codec;
    if (!codec || !codec->flush) continue;
    // A video codec may hold several delayed frames, so flush is repeated while it returns
    // nonzero. The limit of 1024 calls ends the loop for a codec that never returns 0.
    for (int guard = 0; guard < 1024 && codec->flush(file, i); guard++) {
    }
  }
  return 0;
}

extern "C" void kvquicktime_start_encoding(kvquicktime_t* file)
{
  if (file->encoding_started) return;
  file->encoding_started = 1;
}

// Looks for an encoder when the file is being written and for a decoder otherwise. The list is
// needed only for the yes or no and is freed at once.
extern "C" int lkvqt_audio_track_has_codec(kvquicktime_t* file, int track)
{
  kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(file, track);
  if (!t) return 0;
  lkvqt_codec_info_t** found = lkvqt_find_audio_codec_by_fourcc(t->format, file->wr);
  int result = found ? 1 : 0;
  lkvqt_codec_info_list_free(found);
  return result;
}

extern "C" int lkvqt_video_track_has_codec(kvquicktime_t* file, int track)
{
  kvquicktime_stsd_table_t* t = kvquicktime_video_stsd_table(file, track);
  if (!t) return 0;
  lkvqt_codec_info_t** found = lkvqt_find_video_codec_by_fourcc(t->format, file->wr);
  int result = found ? 1 : 0;
  lkvqt_codec_info_list_free(found);
  return result;
}

// Steps the track by one frame. The tables are run-length coded, so an index and a count within
// the entry are kept for each.
extern "C" void kvquicktime_advance_video_frame(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack) return;
  kvquicktime_stbl_t* stbl = &vtrack->track->mdia.minf.stbl;
  if (vtrack->stts_index < stbl->stts.total_entries) {
    // The duration is added before the index can move, as it belongs to the frame being left. Past
    // the end of the table the timestamp stands still while the position goes on.
    vtrack->timestamp += stbl->stts.table[vtrack->stts_index].sample_duration;
    // With a sample_count of 3, the third call resets the count and moves to the next entry.
    if (++vtrack->stts_count >= stbl->stts.table[vtrack->stts_index].sample_count) {
      vtrack->stts_count = 0;
      vtrack->stts_index++;
    }
  }
  if (stbl->has_ctts && vtrack->ctts_index < stbl->ctts.total_entries) {
    if (++vtrack->ctts_count >= stbl->ctts.table[vtrack->ctts_index].sample_count) {
      vtrack->ctts_count = 0;
      vtrack->ctts_index++;
    }
  }
  vtrack->current_position++;
}

// Stores the time of the frame at current_position, which lkvqt_encode_video_timed() advances only
// after a successful encode. If the array cannot grow, nothing is recorded.
extern "C" void kvquicktime_record_frame_time(kvquicktime_t* file, int track, int64_t time, int64_t duration)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack) return;
  // Asks for 1024 entries beyond the position, so the array need not grow for each frame.
  if (vtrack->current_position >= vtrack->timestamps_alloc &&
      !kvqt_grow((void**)&vtrack->timestamps, &vtrack->timestamps_alloc, (int64_t)vtrack->current_position + 1024,
                 sizeof(int64_t)))
    return;
  vtrack->timestamps[vtrack->current_position] = time;
  // Only the last frame needs this, as the others take their duration from the time of the next
  // frame.
  vtrack->last_end_time = time + duration;
}

// Notes which frame the sample about to be written shows, then opens its chunk.
// kvquicktime_finish_frame_write() is the counterpart that closes it.
extern "C" void kvquicktime_record_frame_order(kvquicktime_t* file, int track, int32_t frame, int64_t time, int sync_kind)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack) return;
  if (frame == -1) {
    // A frame of -1 means the codec knows only the time. The search runs backwards, so the newest
    // frame with that time wins; if none matches, -1 is stored and
    // kvquicktime_build_frame_durations() will not accept it as a frame.
    for (int32_t i = std::min(vtrack->current_position, vtrack->timestamps_alloc - 1); i >= 0; i--)
      if (vtrack->timestamps[i] == time) {
        frame = i;
        break;
      }
  }
  if (vtrack->current_position >= vtrack->picture_numbers_alloc &&
      !kvqt_grow((void**)&vtrack->picture_numbers, &vtrack->picture_numbers_alloc,
                 (int64_t)vtrack->current_position + 1024, sizeof(int32_t)))
    return;
  vtrack->picture_numbers[vtrack->current_position] = frame;
  // Kept until the chunk is closed, where it decides which sync table gets an entry.
  vtrack->sync_kind = sync_kind;
  kvquicktime_write_chunk_header(file, vtrack->track);
}

// Turns the recorded times into the duration table and, if frames were stored out of order, into
// composition offsets as well. Needs all frames written, since each duration depends on the next
// time.
extern "C" void kvquicktime_build_frame_durations(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack) return;
  kvquicktime_stbl_t* stbl = &vtrack->track->mdia.minf.stbl;
  // If every frame is a sync sample the table is emptied; in the QuickTime format a missing sync
  // table means just that.
  if (vtrack->current_chunk == stbl->stss.total_entries) stbl->stss.total_entries = 0;
  if (!vtrack->picture_numbers || !vtrack->timestamps) return;
  int32_t n = vtrack->current_position;
  if (n <= 0) return;
  kvquicktime_stts_t* stts = &stbl->stts;
  stts->total_entries = 0;
  for (int32_t i = 0; i < n; i++) {
    // Times 0, 40, 80 with an end at 120 give three durations of 40.
    int64_t d = i + 1 < n ? vtrack->timestamps[i + 1] - vtrack->timestamps[i] : vtrack->last_end_time - vtrack->timestamps[i];
    // A last frame recorded without a real duration yields zero or less and gets the default
    // instead.
    if (i + 1 == n && d <= 0) d = stts->default_duration;
    kvquicktime_update_stts(stts, i, (int32_t)d);
  }
  // Frames written out of presentation order (a codec that reorders) get
  // composition offsets: sample j shows frame O[j].
  const int32_t* order = vtrack->picture_numbers;
  // Counts the samples that have a recorded frame number, within both the frame count and the
  // array.
  int32_t c = std::min(vtrack->current_chunk, std::min(n, vtrack->picture_numbers_alloc));
  bool reordered = false;
  for (int32_t j = 1; j < c && !reordered; j++) reordered = order[j] != order[j - 1] + 1;
  // Frames in plain order need no offsets. The durations are read below as one entry per frame, so
  // any other number of entries also ends here.
  if (!reordered || stts->total_entries != n) return;
  // Every sample must name a frame, each once; otherwise times stay as written.
  std::vector<char> seen((size_t)n, 0);
  for (int32_t j = 0; j < n; j++) {
    // The first test also catches samples beyond the recorded order. Returning here leaves the
    // durations built above in place.
    if (j >= c || order[j] < 0 || order[j] >= n || seen[(size_t)order[j]]) {
      kvquicktime_log_message(file, LKVQT_LOG_WARNING, "codec",
                              "Frame order of video track %d names frames twice or not at all; "
                              "composition offsets not written", track);
      return;
    }
    seen[(size_t)order[j]] = 1;
  }
  // Copied first, because the loop below rewrites the same table in stored order while still
  // reading durations by frame.
  std::vector<int32_t> durations((size_t)n);
  for (int32_t i = 0; i < n; i++) durations[(size_t)i] = (int32_t)stts->table[i].sample_duration;
  kvquicktime_ctts_t* ctts = &stbl->ctts;
  ctts->total_entries = 0;
  int64_t decode_time = 0;
  for (int32_t j = 0; j < n; j++) {
    int32_t d = durations[(size_t)order[j]];
    kvquicktime_update_stts(stts, j, d);
    // Offset is display time minus decode time. For times 0, 40, 80, 120 stored in order 0, 3, 1,
    // 2 the offsets are 0, 80, -40, -40.
    kvquicktime_update_ctts(ctts, j, (int32_t)(vtrack->timestamps[order[j]] - decode_time));
    decode_time += d;
  }
  // Offsets stay at 0 or above (a version-0 table holds no negative ones);
  // the edit list then starts where the first frame is shown.
  int32_t lowest = 0;
  for (int32_t j = 0; j < ctts->total_entries; j++) lowest = std::min(lowest, ctts->table[j].sample_offset);
  // Continuing that example, lowest is -40 and the offsets become 40, 120, 0, 0.
  for (int32_t j = 0; j < ctts->total_entries; j++) ctts->table[j].sample_offset -= lowest;
  // The edit then starts at 40, which cancels the shift. A start offset already set above 0 is
  // kept.
  if (lowest < 0 && vtrack->track->edit_start_offset <= 0) vtrack->track->edit_start_offset = -(int64_t)lowest;
  stbl->has_ctts = 1;
}

// Sends the default value of each parameter in the codec's description to the codec: the encoding
// set when writing, the decoding set when reading. Codecs without a description or a setter are
// skipped.
static void apply_parameters(kvquicktime_t* file, int track, lkvqt_codec_t* codec)
{
  if (!codec || !codec->info || !codec->set_parameter) return;
  lkvqt_codec_info_t* info = codec->info;
  int n = file->wr ? info->num_encoding_parameters : info->num_decoding_parameters;
  lkvqt_parameter_info_t* p = file->wr ? info->encoding_parameters : info->decoding_parameters;
  for (int i = 0; i < n; i++) {
    switch (p[i].type) {
      case LKVQT_PARAMETER_INT:
        kvquicktime_log_message(file, LKVQT_LOG_DEBUG, "core", "Setting parameter %s to %d", p[i].name,
                                p[i].val_default.val_int);
        // Numbers are passed by address, strings below as the pointer itself, so set_parameter
        // must know the type from the name.
        codec->set_parameter(file, track, p[i].name, &p[i].val_default.val_int);
        break;
      case LKVQT_PARAMETER_FLOAT:
        kvquicktime_log_message(file, LKVQT_LOG_DEBUG, "core", "Setting parameter %s to %f", p[i].name,
                                p[i].val_default.val_float);
        codec->set_parameter(file, track, p[i].name, &p[i].val_default.val_float);
        break;
      case LKVQT_PARAMETER_STRING:
      case LKVQT_PARAMETER_STRINGLIST:
        kvquicktime_log_message(file, LKVQT_LOG_DEBUG, "core", "Setting parameter %s to %s", p[i].name,
                                p[i].val_default.val_string ? p[i].val_default.val_string : "");
        // The string may be null; only the log message replaces it with an empty one.
        codec->set_parameter(file, track, p[i].name, p[i].val_default.val_string);
        break;
      default:
        break;
    }
  }
}

extern "C" void lkvqt_apply_audio_parameters(kvquicktime_t* file, int track)
{
  if (kvquicktime_audio_map_t* a = kvquicktime_audio_map(file, track)) apply_parameters(file, track, a->codec);
}

extern "C" void lkvqt_apply_video_parameters(kvquicktime_t* file, int track)
{
  if (kvquicktime_video_map_t* v = kvquicktime_video_map(file, track)) apply_parameters(file, track, v->codec);
}

// Offers the key to all codecs, video first and then audio. The index passed counts within its own
// kind of track.
extern "C" void lkvqt_set_parameter(kvquicktime_t* file, const char* key, const void* value)
{
  for (int i = 0; i < file->total_vtracks; i++)
    if (file->vtracks[i].codec && file->vtracks[i].codec->set_parameter)
      file->vtracks[i].codec->set_parameter(file, i, key, value);
  for (int i = 0; i < file->total_atracks; i++)
    if (file->atracks[i].codec && file->atracks[i].codec->set_parameter)
      file->atracks[i].codec->set_parameter(file, i, key, value);
}

extern "C" void lkvqt_audio_set_parameter(kvquicktime_t* file, int track, const char* key, const void* value)
{
  kvquicktime_audio_map_t* a = kvquicktime_audio_map(file, track);
  if (a && a->codec && a->codec->set_parameter) a->codec->set_parameter(file, track, key, value);
}

// The colour model set here stays on the track after the call and so also applies to later decodes
// until it is changed.
extern "C" int lkvqt_decode_video_rgb(kvquicktime_t* file, uint8_t** rows, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (vtrack) vtrack->io_cmodel = 6;
  return lkvqt_decode_video(file, rows, track);
}

extern "C" void kvquicktime_finish_frame_write(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  // With no samples in the chunk nothing was written, so there is no chunk to close and the count
  // stays.
  if (!vtrack || !vtrack->track->chunk_samples) return;
  kvquicktime_write_chunk_footer(file, vtrack->track);
  // Uses current_chunk before it is advanced, so the entry names the frame just written. Kinds
  // other than 1 and 2 add no entry.
  if (vtrack->sync_kind == 1) kvquicktime_add_stss_entry(file, vtrack->current_chunk, track);
  if (vtrack->sync_kind == 2) kvquicktime_add_stps_entry(file, vtrack->current_chunk, track);
  vtrack->current_chunk++;
}

// Returns 0 on success and nonzero if the track is missing, the codec fails or the file has a
// write error.
extern "C" int lkvqt_encode_video_timed(kvquicktime_t* file, uint8_t** rows, int track, int64_t time, int64_t duration)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack) return 1;
  vtrack->timestamp = time;
  // Must come before the encode, so that kvquicktime_record_frame_order() can find this frame by
  // its time if called during it.
  kvquicktime_record_frame_time(file, track, time, duration);
  int result = lkvqt_encode_video(file, rows, track);
  if (result) return result;
  if (file->io_error || file->write_failed) return 1;
  // Reached only on success, so after a failure the next frame reuses the same slot.
  vtrack->current_position++;
  if (vtrack->current_position >= vtrack->timestamps_alloc &&
      !kvqt_grow((void**)&vtrack->timestamps, &vtrack->timestamps_alloc, (int64_t)vtrack->timestamps_alloc + 1024,
                 sizeof(int64_t)))
    return 0;
  // Marks the next slot as having no time yet, so that a backward search during a flush does not
  // match leftover memory. The frame is already written, hence 0 is returned even if the array
  // could not grow.
  vtrack->timestamps[vtrack->current_position] = -1;
  return 0;
}

extern "C" int lkvqt_encode_video_at(kvquicktime_t* file, uint8_t** rows, int track, int64_t time)
{
  // The duration of -1 puts the end before the start, so a last frame written this way gets the
  // default duration when the table is built.
  return lkvqt_encode_video_timed(file, rows, track, time, -1);
}

extern "C" int lkvqt_encode_video_next(kvquicktime_t* file, uint8_t** rows, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack) return 1;
  int64_t duration = vtrack->track->mdia.minf.stbl.stts.default_duration;
  int result = lkvqt_encode_video_timed(file, rows, track, vtrack->timestamp, duration);
  // Moves on even if the encode failed, so later frames keep their place in time.
  vtrack->timestamp += duration;
  return result;
}

// Returns 0 when the track, the codec or its video_extra is missing, which a caller cannot tell
// from a 0 returned by the codec.
extern "C" int lkvqt_video_codec_extra(kvquicktime_t* file, int32_t a, int32_t b, void* data, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack || !vtrack->codec || !vtrack->codec->video_extra) return 0;
  return vtrack->codec->video_extra(file, track, a, b, data);
}

// The registry's description of a track's codec, by the codec's own name
// (no codec of the suite names itself: null).
static lkvqt_codec_info_t** codec_info_by_name(lkvqt_codec_t* codec, bool audio)
{
  if (!codec || !codec->codec_name) return nullptr;
  return audio ? lkvqt_find_audio_codec(codec->codec_name) : lkvqt_find_video_codec(codec->codec_name);
}

extern "C" lkvqt_codec_info_t** lkvqt_audio_track_codec_info(kvquicktime_t* file, int track)
{
  kvquicktime_audio_map_t* a = kvquicktime_audio_map(file, track);
  return a ? codec_info_by_name(a->codec, true) : nullptr;
}

extern "C" lkvqt_codec_info_t** lkvqt_video_track_codec_info(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  return v ? codec_info_by_name(v->codec, false) : nullptr;
}
