// Adding tracks and writing frames, PCM chunks and packets.
#include "kvqt_avi.h"
#include "kvqt_private.h"

#include <algorithm>

static bool audio_ok(kvquicktime_t* file, int track) { return track >= 0 && track < file->total_atracks; }
static bool video_ok(kvquicktime_t* file, int track) { return track >= 0 && track < file->total_vtracks; }

// The sizes lie flat as width and height pairs, so size 1 is at elements 2 and 3. A codec without
// a description or with an empty list accepts every size.
static bool supports_size(const lkvqt_codec_info_t* info, int width, int height)
{
  if (!info || info->num_image_sizes == 0) return true;
  for (int i = 0; i < info->num_image_sizes; i++)
    if (info->image_sizes[2 * i] == width && info->image_sizes[2 * i + 1] == height) return true;
  return false;
}

// Keeps the movie's scale when it is a whole multiple of the track's, so that one track tick is a
// whole number of movie ticks. A movie scale of 600 stays for a track at 25, but becomes 30000 for
// a track at 30000 and 1001 for one at 1001.
extern "C" void kvquicktime_fit_movie_time_scale(kvquicktime_mvhd_t* mvhd, int time_scale)
{
  if (time_scale <= 0) return;
  if (mvhd->time_scale >= time_scale && mvhd->time_scale % time_scale == 0) return;
  mvhd->time_scale = time_scale;
}

// Builds the track's description first and attaches the codec last. Returns 0 on success and 1 on
// bad arguments, lack of memory or too many tracks.
extern "C" int lkvqt_add_audio_track(kvquicktime_t* file, int channels, int samplerate, int bits, lkvqt_codec_info_t* info)
{
  if (!file->wr || channels <= 0 || samplerate <= 0 || bits <= 0) return 1;
  char compressor[5] = {0};
  if (info && info->num_fourccs) {
    memcpy(compressor, info->fourccs[0], 4);
    // These two byte-reversed codes are stored under their forward names; lkvqt_set_audio_codec
    // records the byte order separately.
    if (!memcmp(compressor, "42ni", 4)) memcpy(compressor, "in24", 4);
    if (!memcmp(compressor, "23ni", 4)) memcpy(compressor, "in32", 4);
  }
  // The array may move here, so pointers to audio maps taken before this call are no longer valid.
  // If a later step fails, total_atracks is unchanged and the added room is simply unused.
  void* grown = realloc(file->atracks, sizeof(kvquicktime_audio_map_t) * (size_t)(file->total_atracks + 1));
  if (!grown) return 1;
  file->atracks = static_cast<kvquicktime_audio_map_t*>(grown);
  kvquicktime_trak_t* trak = kvquicktime_add_trak(file);
  if (!trak) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Adding audio track failed: more than %d tracks", KVQT_MAX_TRACKS);
    return 1;
  }
  kvquicktime_audio_map_t* atrack = &file->atracks[file->total_atracks];
  // Memory gained from realloc holds arbitrary bytes, so the new map is cleared before its fields
  // are set.
  memset(atrack, 0, sizeof *atrack);
  kvquicktime_set_mdhd_time_scale(file, &trak->mdia.mdhd, samplerate);
  kvquicktime_init_minf_audio(file, &trak->mdia.minf, channels, samplerate, bits, compressor[0] ? compressor : nullptr);
  kvquicktime_set_hdlr_sound(&trak->mdia.hdlr);
  kvquicktime_init_edts_default(&trak->edts);
  trak->has_edts = 1;
  atrack->track = trak;
  atrack->channels = channels;
  atrack->samplerate = samplerate;
  // The count must go up before the codec is set, because lkvqt_set_audio_codec rejects an index
  // that is not below total_atracks.
  file->total_atracks++;
  if (info) return lkvqt_set_audio_codec(file, file->total_atracks - 1, info);
  return 0;
}

extern "C" int lkvqt_set_audio_codec(kvquicktime_t* file, int track, lkvqt_codec_info_t* info)
{
  if (!audio_ok(file, track) || !info) return 1;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  kvquicktime_stsd_t* stsd = &atrack->track->mdia.minf.stbl.stsd;
  bool little = false;
  if (info->num_fourccs) {
    char code[5] = {0};
    memcpy(code, info->fourccs[0], 4);
    // Once the code is rewritten it no longer tells the byte order, so the flag remembers it until
    // the description can be marked.
    if (!memcmp(code, "42ni", 4)) memcpy(code, "in24", 4), little = true;
    if (!memcmp(code, "23ni", 4)) memcpy(code, "in32", 4), little = true;
    kvquicktime_stsd_set_audio_fourcc(stsd, code);
  }
  kvqt_free_audio_map(atrack);
  atrack->sample_buffer = nullptr;
  atrack->channel_setup = nullptr;
  // The sample count is carried over the new initialisation, so changing the codec doesn't restart
  // it.
  int64_t counter = atrack->sample_counter;
  kvqt_init_audio_map(file, atrack, atrack->track, 1, info);
  atrack->sample_counter = counter;
  lkvqt_apply_audio_parameters(file, track);
  // The mark goes on the first description entry, so there must be one.
  if (little && stsd->total_entries) kvquicktime_set_enda(&stsd->table[0], 1);
  return 0;
}

extern "C" int lkvqt_add_video_track_ex(kvquicktime_t* file, int width, int height, int frame_duration, int time_scale,
                                        lkvqt_codec_info_t* info)
{
  if (!file->wr || width <= 0 || height <= 0 || frame_duration <= 0 || time_scale <= 0) return 1;
  // The size is tested before anything in the file changes, so a refusal leaves no half-made
  // track.
  if (!supports_size(info, width, height)) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Adding video track failed, unsupported image size");
    return 1;
  }
  // Just the first video track may change the movie's scale; later ones keep what it chose.
  if (file->total_vtracks == 0) kvquicktime_fit_movie_time_scale(&file->moov.mvhd, time_scale);
  void* grown = realloc(file->vtracks, sizeof(kvquicktime_video_map_t) * (size_t)(file->total_vtracks + 1));
  if (!grown) return 1;
  file->vtracks = static_cast<kvquicktime_video_map_t*>(grown);
  kvquicktime_trak_t* trak = kvquicktime_add_trak(file);
  if (!trak) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Adding video track failed: more than %d tracks", KVQT_MAX_TRACKS);
    return 1;
  }
  kvquicktime_video_map_t* vtrack = &file->vtracks[file->total_vtracks];
  memset(vtrack, 0, sizeof *vtrack);
  char compressor[5] = {0};
  if (info && info->num_fourccs) memcpy(compressor, info->fourccs[0], 4);
  kvquicktime_set_tkhd_video_size(&trak->tkhd, width, height);
  kvquicktime_set_mdhd_time_scale(file, &trak->mdia.mdhd, time_scale);
  kvquicktime_init_minf_video(file, &trak->mdia.minf, frame_duration, width, height, compressor[0] ? compressor : nullptr);
  kvquicktime_set_hdlr_video(&trak->mdia.hdlr);
  kvquicktime_init_edts_default(&trak->edts);
  trak->has_edts = 1;
  vtrack->track = trak;
  vtrack->write_mode = 1;
  // Raised first, so that the index passed to lkvqt_apply_video_parameters already names a counted
  // track.
  file->total_vtracks++;
  if (info) {
    // A description made by the caller (no module) leaves the track without
    // a codec object: its samples are written as given.
    kvqt_init_video_map(file, vtrack, trak, 1, info);
    lkvqt_apply_video_parameters(file, file->total_vtracks - 1);
  }
  return 0;
}

// Stops at the first failure and returns 1; tracks added before it stay in the file. A count of
// zero or less adds nothing and returns 0.
extern "C" int lkvqt_add_video_tracks(kvquicktime_t* file, int tracks, int width, int height, int frame_duration,
                                      int time_scale, lkvqt_codec_info_t* info)
{
  for (int i = 0; i < tracks; i++)
    if (lkvqt_add_video_track_ex(file, width, height, frame_duration, time_scale, info)) return 1;
  return 0;
}

// Switches the track to variable packet sizes. A sample_size of 0 makes stsz list a size for each
// packet, and is_audio_vbr tells kvquicktime_write_chunk_footer to leave stts alone and to count
// one sample per chunk. It has to be set before packets are written, or their chunks are entered
// as constant-size audio.
extern "C" void kvquicktime_set_audio_vbr(kvquicktime_t* file, int track)
{
  if (!audio_ok(file, track)) return;
  kvquicktime_trak_t* trak = file->atracks[track].track;
  kvquicktime_stsd_t* stsd = &trak->mdia.minf.stbl.stsd;
  if (stsd->total_entries) stsd->table[0].compression_id = -2;
  trak->mdia.minf.stbl.stsz.sample_size = 0;
  trak->mdia.minf.is_audio_vbr = 1;
  if (KVQT_IS_AVI(file)) kvqt_avi_set_audio_vbr(file, trak);
}

extern "C" int kvquicktime_write_chunk_header(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  // One chunk can be open at a time: a chunk still open, on this or another track, is finished
  // first, so that its size doesn't take in the bytes of the new one.
  if (file->write_trak) kvquicktime_write_chunk_footer(file, file->write_trak);
  if (KVQT_IS_AVI(file)) {
    // The RIFF structure first; then the chunk named by its stream.
    int failed = kvqt_avi_before_chunk(file);
    if (trak->strl) {
      kvquicktime_atom_write_header(file, &trak->chunk_atom, trak->strl->chunk_id);
      file->write_trak = trak;
      return failed;
    }
  }
  // Outside AVI a chunk has no header bytes of its own; its start is just remembered, and the
  // footer works out the size from it.
  trak->chunk_atom.start = file->file_position;
  file->write_trak = trak;
  return 0;
}

// Closes the chunk and enters it in the track's tables. The size is the distance from the chunk's
// start to the current file position, so nothing foreign may be written in between.
extern "C" int kvquicktime_write_chunk_footer(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  kvquicktime_minf_t* minf = &trak->mdia.minf;
  int64_t start = trak->chunk_atom.start;
  // Measured before the AVI footer is written, so that whatever the footer adds isn't counted.
  int64_t size = file->file_position - start;
  if (KVQT_IS_AVI(file) && trak->strl) {
    kvquicktime_atom_write_footer(file, &trak->chunk_atom);
    kvqt_avi_after_chunk(file, trak, start, size);
  }
  // The media data size can grow but not shrink, so a chunk that ends before the known end changes
  // nothing. With mdat starting at 40, a chunk of 200 bytes at 1000 needs a size of 1160.
  if (file->mdat.size < start + size - file->mdat.start) file->mdat.size = start + size - file->mdat.start;
  // A video or text chunk is one sample and gets one stsz entry. Constant-size audio adds its
  // samples to the single running stts entry instead, while variable packets were already entered
  // by kvquicktime_write_audio_packet.
  if (minf->is_video || minf->is_text) {
    kvquicktime_update_stsz(&stbl->stsz, stbl->stsz.total_entries, size);
  } else if (minf->is_audio && !minf->is_audio_vbr && stbl->stts.total_entries) {
    stbl->stts.table[0].sample_count += (uint32_t)trak->chunk_samples;
  }
  if (minf->is_video && file->frames_per_chunk > 1) {
    // With frames grouped, a frames_gathered of 0 enters one chunk for the full group, at the
    // offset where the group began. Other frames get no chunk entry of their own, and a group left
    // incomplete is entered by kvquicktime_flush_video_chunk.
    if (file->frames_gathered == 0) {
      kvquicktime_update_stco(&stbl->stco, trak->chunks_written, file->presave_chunk_start);
      kvquicktime_update_stsc(&stbl->stsc, trak->chunks_written, file->frames_per_chunk);
      trak->chunks_written++;
    } else {
      trak->chunk_samples++;
    }
    file->write_trak = nullptr;
    return 0;
  }
  kvquicktime_update_stco(&stbl->stco, trak->chunks_written, start);
  // A PCM chunk of 1024 samples is entered as 1024, a video frame or variable packet as 1.
  int32_t samples = (minf->is_video || minf->is_audio_vbr) ? 1 : trak->chunk_samples;
  kvquicktime_update_stsc(&stbl->stsc, trak->chunks_written, samples);
  trak->chunks_written++;
  trak->chunk_samples = 0;
  file->write_trak = nullptr;
  return 0;
}

// Writes one frame and updates timing, statistics and sync tables. A size of 0 enters no chunk and
// doesn't advance the position, so the next frame takes the same number. Returns 1 when the
// arguments are refused or the write fails; in the latter case the tables have still been updated.
extern "C" int kvquicktime_write_frame(kvquicktime_t* file, const uint8_t* data, int64_t size, int track,
                                       uint8_t dependency)
{
  if (!video_ok(file, track) || size < 0 || size > INT32_MAX) return 1;
  kvquicktime_video_map_t* vtrack = &file->vtracks[track];
  kvquicktime_trak_t* trak = vtrack->track;
  // A timecode start set before this frame begins a timecode sample here.
  if (size && vtrack->timecode_track)
    kvquicktime_write_timecode(file, track, vtrack->current_position * trak->mdia.minf.stbl.stts.default_duration, 0);
  if (size) {
    int64_t duration = trak->mdia.minf.stbl.stts.default_duration;
    kvquicktime_record_frame_time(file, track, vtrack->timestamp, duration);
    vtrack->timestamp += duration;
    // The timestamp has already moved on, so the duration is taken off again. With a duration of
    // 1001, the second frame starts at 1001, the field becomes 2002, and 1001 is recorded.
    kvquicktime_record_frame_order(file, track, vtrack->current_position, vtrack->timestamp - duration,
                                   (dependency & 32) ? 1 : 0);
    trak->last_chunk_offset = (uint64_t)file->file_position;
    trak->last_chunk_length = (uint32_t)size;
    trak->bytes_written += (uint64_t)size;
    // A largest_sample of 0 means no frame has been counted. Both limits start from the first
    // size, since a smallest_sample left at 0 could never rise.
    if (trak->largest_sample == 0) trak->smallest_sample = trak->largest_sample = (uint64_t)size;
    trak->smallest_sample = std::min<uint64_t>(trak->smallest_sample, (uint64_t)size);
    trak->largest_sample = std::max<uint64_t>(trak->largest_sample, (uint64_t)size);
    trak->chunk_samples = file->frames_per_chunk > 1 ? file->frames_gathered + 1 : 1;
  } else {
    // The length is left alone, so kvquicktime_last_video_chunk then gives this offset with the
    // length of the last frame that had data.
    trak->last_chunk_offset = (uint64_t)file->file_position;
  }
  int ok = kvquicktime_write_data(file, data, (int32_t)size, 1);
  if (dependency) kvquicktime_set_sdtp(file, vtrack->current_position, track, dependency);
  if (trak->chunk_samples && size) {
    kvquicktime_write_chunk_footer(file, trak);
    // The sync entry needs this frame's own number, so it is made before current_chunk goes up.
    if (vtrack->sync_kind == 1) kvquicktime_add_stss_entry(file, vtrack->current_chunk, track);
    if (vtrack->sync_kind == 2) kvquicktime_add_stps_entry(file, vtrack->current_chunk, track);
    vtrack->current_chunk++;
  }
  if (size) vtrack->current_position++;
  return ok ? 0 : 1;
}

// Writes constant-size samples as one complete chunk, opened and closed here.
extern "C" int kvquicktime_write_audio_chunk(kvquicktime_t* file, const uint8_t* data, int64_t samples, int track)
{
  if (!audio_ok(file, track) || samples < 0) return 1;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  kvquicktime_trak_t* trak = atrack->track;
  int bits = kvquicktime_audio_bits(file, track);
  // Bytes for one channel are rounded down first, then multiplied by the channels. Stereo at 16
  // bits with 1024 samples gives 1024 * 16 / 8 = 2048, times 2 = 4096.
  int64_t bytes = atrack->channels * (samples * bits / 8);
  if (bytes > INT32_MAX) return 1;
  kvquicktime_write_chunk_header(file, trak);
  // Read after the header call, which may write bytes in AVI, so the offset points at the samples
  // themselves.
  trak->last_chunk_offset = (uint64_t)file->file_position;
  trak->last_chunk_length = (uint32_t)bytes;
  int ok = kvquicktime_write_data(file, data, (int32_t)bytes, 0);
  // Must be set before the footer, which adds it to stts and stsc and then resets it.
  trak->chunk_samples = (int32_t)samples;
  kvquicktime_write_chunk_footer(file, trak);
  atrack->current_chunk++;
  return ok ? 0 : 1;
}

// Each packet becomes a chunk of its own, with its byte size in stsz and its duration in stts.
extern "C" int kvquicktime_write_audio_packet(kvquicktime_t* file, const uint8_t* data, int samples, int bytes, int track)
{
  if (!audio_ok(file, track) || bytes < 0) return 1;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  kvquicktime_trak_t* trak = atrack->track;
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  atrack->chunk_samples = 0;
  kvquicktime_write_chunk_header(file, trak);
  atrack->chunk_start = file->file_position;
  trak->last_chunk_offset = (uint64_t)file->file_position;
  trak->last_chunk_length = (uint32_t)bytes;
  int ok = kvquicktime_write_data(file, data, bytes, 0);
  kvquicktime_update_stsz(&stbl->stsz, stbl->stsz.total_entries, (int32_t)(file->file_position - atrack->chunk_start));
  int64_t index = stbl->stts.total_entries;
  // A lone stts entry with a count of 0 holds no packet yet, so the first packet takes its place
  // instead of following it.
  if (index == 1 && stbl->stts.table[0].sample_count == 0) index = 0;
  kvquicktime_update_stts(&stbl->stts, index, samples);
  trak->chunk_samples = samples;
  kvquicktime_write_chunk_footer(file, trak);
  if (KVQT_IS_AVI(file)) kvqt_avi_add_audio_packet(trak, samples, bytes);
  atrack->current_chunk++;
  atrack->sample_counter += samples;
  return ok ? 0 : 1;
}

// Sets how many frames share a chunk, held between 1 and 255 because the field is one byte: 0
// becomes 1 and 300 becomes 255. An existing write buffer grows when buffer_size exceeds it and is
// not made smaller.
extern "C" void kvquicktime_set_chunk_frames(kvquicktime_t* file, int frames, int64_t buffer_size)
{
  file->frames_per_chunk = (uint8_t)std::max(1, std::min(frames, 255));
  const int64_t unit = file->alignment > 0 ? file->alignment : 4096;
  if (buffer_size > file->presave_capacity && file->presave_buffer) {
    void* grown = realloc(file->presave_buffer, (size_t)buffer_size);
    if (grown) {
      file->presave_buffer = static_cast<uint8_t*>(grown);
      file->presave_capacity = buffer_size;
      if (file->aligned_buffer) {
        void* aligned = realloc(file->aligned_buffer, (size_t)(buffer_size + 2 * unit));
        if (aligned) file->aligned_buffer = static_cast<uint8_t*>(aligned);
      }
    }
  }
}

// Writes out a last group that isn't full and enters it with the frames it really has. With 4
// frames per chunk and 10 frames, 2 remain for this call. For a valid track the result is 0; a
// failed write shows in write_failed.
extern "C" int kvquicktime_flush_video_chunk(kvquicktime_t* file, int track)
{
  if (!video_ok(file, track)) return 1;
  kvquicktime_trak_t* trak = file->vtracks[track].track;
  if (file->presave_size >= file->presave_capacity || file->frames_gathered) {
    if (kvquicktime_presave_flush(file) <= 0 && file->presave_size) file->write_failed = 1;
    if (file->frames_per_chunk > 1) {
      kvquicktime_update_stco(&trak->mdia.minf.stbl.stco, trak->chunks_written, file->presave_chunk_start);
      kvquicktime_update_stsc(&trak->mdia.minf.stbl.stsc, trak->chunks_written, file->frames_gathered);
      trak->chunks_written++;
    }
    file->presave_size = 0;
    file->frames_gathered = 0;
  }
  return 0;
}

extern "C" void kvquicktime_reset_audio_chunk_samples(kvquicktime_t* file, int track)
{
  if (audio_ok(file, track)) file->atracks[track].chunk_samples = 0;
}

// Frame numbers come in from 0 and are stored from 1, so frame 0 becomes entry 1. The table grows
// by 1024 entries at a time; without memory the entry is dropped and the list stays as it was.
static void add_to_list(kvquicktime_stss_t* list, int64_t frame)
{
  if (list->total_entries >= list->entries_allocated &&
      !kvqt_grow((void**)&list->table, &list->entries_allocated, (int64_t)list->entries_allocated + 1024, sizeof(int32_t)))
    return;
  list->table[list->total_entries++] = (int32_t)(frame + 1);
}

extern "C" void kvquicktime_add_stss_entry(kvquicktime_t* file, int64_t frame, int track)
{
  if (!video_ok(file, track)) return;
  if (KVQT_IS_AVI(file)) kvqt_avi_mark_key_frame(file, file->vtracks[track].track, frame);
  add_to_list(&file->vtracks[track].track->mdia.minf.stbl.stss, frame);
}

extern "C" void kvquicktime_add_stps_entry(kvquicktime_t* file, int64_t frame, int track)
{
  if (video_ok(file, track) && !KVQT_IS_AVI(file)) add_to_list(&file->vtracks[track].track->mdia.minf.stbl.stps, frame);
}

extern "C" void kvquicktime_set_sdtp(kvquicktime_t* file, int64_t frame, int track, uint8_t value)
{
  if (!video_ok(file, track) || KVQT_IS_AVI(file) || frame < 0) return;
  kvquicktime_sdtp_t* sdtp = &file->vtracks[track].track->mdia.minf.stbl.sdtp;
  if (frame >= sdtp->entries_allocated) {
    int64_t length = sdtp->entries_allocated;
    // Takes the larger of doubling and reaching the frame, plus 512 spare. With 512 allocated,
    // frame 512 grows the table to 1536, while frame 5000 grows it to 5512.
    int64_t grown = (frame + 512 < 2 * length + 512 ? 2 * length : frame) + 512;
    if (!kvqt_grow((void**)&sdtp->table, &sdtp->entries_allocated, grown, 1)) return;
  }
  sdtp->table[frame] = value;
  // Rewriting an earlier frame leaves the count alone; a frame beyond the end extends it to
  // include that frame.
  if (frame >= sdtp->total_entries) sdtp->total_entries = (int32_t)(frame + 1);
}

// The index is used as given, so the caller must pass an existing audio track. A null length is
// allowed when just the offset is wanted.
extern "C" uint64_t kvquicktime_last_audio_chunk(kvquicktime_t* file, int track, uint32_t* length)
{
  kvquicktime_trak_t* trak = file->atracks[track].track;
  if (length) *length = trak->last_chunk_length;
  return trak->last_chunk_offset;
}

extern "C" uint64_t kvquicktime_last_video_chunk(kvquicktime_t* file, int track, uint32_t* length)
{
  kvquicktime_trak_t* trak = file->vtracks[track].track;
  if (length) *length = trak->last_chunk_length;
  return trak->last_chunk_offset;
}
