// Compressed media passed through untouched: the compression info of a
// track, tracks made from it, and whole packets read from and written to
// tracks.
#include "kvqt_private.h"

#include <algorithm>

namespace {

// One row pairs a compression id with its short name. Both lookups below scan the same table from
// the top, so a new codec needs one row to work in both directions.
struct Name {
  int32_t id;
  const char* name;
};
constexpr Name kNames[] = {{LKVQT_CODEC_ID_ALAW, "alaw"},   {LKVQT_CODEC_ID_ULAW, "ulaw"},   {LKVQT_CODEC_ID_MP3, "mp3"},
                           {LKVQT_CODEC_ID_AC3, "ac3"},     {LKVQT_CODEC_ID_AAC, "aac"},     {LKVQT_CODEC_ID_JPEG, "jpeg"},
                           {LKVQT_CODEC_ID_PNG, "png"},     {LKVQT_CODEC_ID_TIFF, "tiff"},   {LKVQT_CODEC_ID_TGA, "tga"},
                           {LKVQT_CODEC_ID_MPEG4, "mpeg4"}, {LKVQT_CODEC_ID_H264, "h264"},   {LKVQT_CODEC_ID_DIRAC, "dirac"},
                           {LKVQT_CODEC_ID_D10, "d10"},     {LKVQT_CODEC_ID_DV, "dv"}};

kvquicktime_stbl_t* stbl_of(kvquicktime_trak_t* trak) { return &trak->mdia.minf.stbl; }

}  // namespace

// Matches the whole name, case included, so "h264" is found and "H264" is not. A null or unknown
// name gives 0, the same value the track info functions below take as no compression.
extern "C" int32_t lkvqt_compression_by_name(const char* name)
{
  if (!name) return 0;
  for (const Name& n : kNames)
    if (!strcmp(n.name, name)) return n.id;
  return 0;
}

// The result points to a string constant, so the caller must not free it. An unknown id gives
// null, which a caller has to check before printing.
extern "C" const char* lkvqt_compression_name(int32_t id)
{
  for (const Name& n : kNames)
    if (n.id == id) return n.name;
  return nullptr;
}

// Makes a deep copy, so that each struct owns its own header. The old contents of dst are
// overwritten without being read. Copying a struct onto itself returns early, since clearing the
// pointer would otherwise lose the header.
extern "C" void lkvqt_copy_compression_info(lkvqt_compression_info_t* dst, const lkvqt_compression_info_t* src)
{
  if (!dst || !src || dst == src) return;
  *dst = *src;
  // The assignment has just copied the source's pointer. Clearing it keeps two structs from owning
  // one block, which lkvqt_free_compression_info would then free twice.
  dst->global_header = nullptr;
  if (src->global_header && src->global_header_len > 0) {
    dst->global_header = static_cast<uint8_t*>(malloc((size_t)src->global_header_len));
    if (dst->global_header)
      memcpy(dst->global_header, src->global_header, (size_t)src->global_header_len);
    else
      dst->global_header_len = 0;
  }
}

// Frees only the header, not the struct itself, and leaves the id and other fields alone. With
// pointer and length reset, a second call does nothing harmful.
extern "C" void lkvqt_free_compression_info(lkvqt_compression_info_t* info)
{
  if (!info) return;
  free(info->global_header);
  info->global_header = nullptr;
  info->global_header_len = 0;
}

// Stores a private copy of the bytes. The old header is freed first, so bytes must not point into
// it. A null pointer or a size of 0 or less just clears the header.
extern "C" void lkvqt_set_compression_header(lkvqt_compression_info_t* info, const uint8_t* bytes, int32_t size)
{
  if (!info) return;
  free(info->global_header);
  info->global_header = nullptr;
  info->global_header_len = 0;
  if (!bytes || size <= 0) return;
  info->global_header = static_cast<uint8_t*>(malloc((size_t)size));
  if (!info->global_header) return;
  memcpy(info->global_header, bytes, (size_t)size);
  // The length is set last, so after a failed allocation the struct holds a null header with
  // length 0.
  info->global_header_len = size;
}

extern "C" void lkvqt_dump_compression_info(const lkvqt_compression_info_t* info)
{
  const char* name = lkvqt_compression_name(info->id);
  // Ids below 0x10000 count as audio, and this decides which group of fields is printed.
  bool audio = info->id < 0x10000;
  kvquicktime_dump_print("%s compression: %s\n", audio ? "Audio" : "Video", name ? name : "Unknown");
  if (info->bitrate)
    kvquicktime_dump_print("  bitrate: %d\n", info->bitrate);
  else
    kvquicktime_dump_print("  bitrate: Variable\n");
  if (audio)
    kvquicktime_dump_print("  samplerate %d channels %d%s\n", info->samplerate, info->num_channels,
                           (info->flags & LKVQT_COMPRESSION_SBR) ? " SBR" : "");
  else
    kvquicktime_dump_print("  image %dx%d pixel %dx%d colour model %d%s%s\n", info->image_width, info->image_height,
                           info->pixel_width, info->pixel_height, info->colormodel,
                           (info->flags & LKVQT_COMPRESSION_HAS_P_FRAMES) ? " P" : "",
                           (info->flags & LKVQT_COMPRESSION_HAS_B_FRAMES) ? " B" : "");
}

// Returns a pointer into the track itself, so the caller must not free it, and changes made
// through it stay with the track. Null means there is no such track or its compression id is 0.
extern "C" lkvqt_compression_info_t* lkvqt_audio_compression_info(kvquicktime_t* file, int track)
{
  kvquicktime_audio_map_t* atrack = kvquicktime_audio_map(file, track);
  if (!atrack || !atrack->ci.id) return nullptr;
  // A sample rate of 0 marks an info not yet filled in. Tracks made by
  // lkvqt_add_audio_track_from_info already carry a positive rate, so their copied values are
  // kept.
  if (!atrack->ci.samplerate) {
    atrack->ci.samplerate = kvquicktime_sample_rate(file, track);
    atrack->ci.num_channels = kvquicktime_track_channels(file, track);
  }
  return &atrack->ci;
}

extern "C" lkvqt_compression_info_t* lkvqt_video_compression_info(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack || !vtrack->ci.id) return nullptr;
  lkvqt_compression_info_t* ci = &vtrack->ci;
  // As with the audio sample rate, a width of 0 marks an info not yet filled in, so the file is
  // consulted only until a width is known.
  if (!ci->image_width) {
    ci->image_width = kvquicktime_video_width(file, track);
    ci->image_height = kvquicktime_video_height(file, track);
    kvquicktime_pasp_t pasp = {1, 1};
    // Anything but 1 means no usable pixel aspect, and square pixels are put back in case the call
    // changed pasp.
    if (kvquicktime_get_pasp(file, track, &pasp) != 1) pasp = {1, 1};
    ci->pixel_width = pasp.hSpacing;
    ci->pixel_height = pasp.vSpacing;
    ci->colormodel = vtrack->stream_cmodel;
    ci->video_timescale = kvquicktime_video_time_scale(file, track);
    // A sync sample table is present when not every frame is a key frame, hence P frames.
    // Composition offsets mean that display order differs from decoding order, hence B frames.
    if (kvquicktime_has_stss(file, track)) ci->flags |= LKVQT_COMPRESSION_HAS_P_FRAMES;
    if (stbl_of(vtrack->track)->has_ctts) ci->flags |= LKVQT_COMPRESSION_HAS_B_FRAMES;
  }
  return ci;
}

extern "C" int lkvqt_add_audio_track_from_info(kvquicktime_t* file, const lkvqt_compression_info_t* info,
                                               lkvqt_codec_info_t* codec)
{
  if (!file || !info || info->num_channels <= 0 || info->samplerate <= 0) return 1;
  // With SBR the info holds the full output rate while the track runs at half of it: 48000 in the
  // info gives a track of 24000. The copied info keeps 48000, and packet durations are converted
  // on reading and writing.
  int rate = (info->flags & LKVQT_COMPRESSION_SBR) ? info->samplerate / 2 : info->samplerate;
  if (lkvqt_add_audio_track(file, info->num_channels, rate, 16, codec)) return 1;
  // The track just added is the last one. Its info is copied before start_compressed runs, so the
  // codec finds it in place.
  int track = file->total_atracks - 1;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  lkvqt_copy_compression_info(&atrack->ci, info);
  if (atrack->codec && atrack->codec->start_compressed) atrack->codec->start_compressed(file, track);
  return 0;
}

extern "C" int lkvqt_add_video_track_from_info(kvquicktime_t* file, const lkvqt_compression_info_t* info,
                                               lkvqt_codec_info_t* codec)
{
  if (!file || !info || info->image_width <= 0 || info->image_height <= 0 || info->video_timescale <= 0) return 1;
  // The frame duration of packets comes with each packet; the table starts
  // from one unit.
  if (lkvqt_add_video_track_ex(file, info->image_width, info->image_height, 1, info->video_timescale, codec)) return 1;
  int track = file->total_vtracks - 1;
  kvquicktime_video_map_t* vtrack = &file->vtracks[track];
  lkvqt_copy_compression_info(&vtrack->ci, info);
  vtrack->stream_cmodel = info->colormodel;
  kvquicktime_stbl_t* stbl = stbl_of(vtrack->track);
  // Durations are those of the packets written.
  stbl->stts.total_entries = 0;
  // Marks the track as having composition offsets from the start; lkvqt_write_video_compressed
  // adds one for each packet.
  if (info->flags & LKVQT_COMPRESSION_HAS_B_FRAMES) stbl->has_ctts = 1;
  if (vtrack->codec && vtrack->codec->start_compressed) vtrack->codec->start_compressed(file, track);
  return 0;
}

extern "C" int lkvqt_codec_accepts_compression(int32_t id, const lkvqt_compression_info_t* info,
                                               const lkvqt_codec_info_t* codec)
{
  if (!codec || !info || codec->compression_id != info->id) return 0;
  (void)id;
  return 1;
}

// Grows the buffer but returns nothing, so callers compare data_alloc with the size they need. The
// spare 1024 bytes save reallocations: a request for 5000 allocates 6024, and a later one for 6000
// fits. If realloc fails, the old buffer and its size stay valid.
extern "C" void lkvqt_packet_reserve(lkvqt_packet_t* packet, int32_t size)
{
  if (!packet || size < 0 || packet->data_alloc >= size) return;
  // Keeps size + 1024 within int32_t.
  if (size > INT32_MAX - 1024) return;
  uint8_t* grown = static_cast<uint8_t*>(realloc(packet->data, (size_t)size + 1024));
  if (!grown) return;
  packet->data = grown;
  packet->data_alloc = size + 1024;
}

// The struct stays with the caller and can be used again, since realloc on a null pointer
// allocates afresh.
extern "C" void lkvqt_packet_release(lkvqt_packet_t* packet)
{
  if (!packet) return;
  free(packet->data);
  packet->data = nullptr;
  packet->data_alloc = packet->data_len = 0;
}

extern "C" void lkvqt_packet_dump(const lkvqt_packet_t* packet)
{
  kvquicktime_dump_print("Packet: size %d time %lld duration %d key %d\n", packet->data_len,
                         (long long)packet->timestamp, packet->duration, packet->flags & LKVQT_PACKET_KEYFRAME);
  if (packet->data) kvquicktime_hexdump_stdout(packet->data, std::min(packet->data_len, 16), 16);
}

// Reads the frame at the current position and moves on by one. It returns 1 with a packet, or 0 at
// the end, on an error or when the file is open for writing. The packet's buffer is reused from
// call to call.
extern "C" int lkvqt_read_video_compressed(kvquicktime_t* file, lkvqt_packet_t* packet, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack || !packet || file->wr) return 0;
  kvquicktime_trak_t* trak = vtrack->track;
  int64_t f = vtrack->current_position;
  if (f >= kvquicktime_track_samples(file, trak)) return 0;
  packet->flags = kvquicktime_is_keyframe(file, f, track) ? LKVQT_PACKET_KEYFRAME : 0;
  // A codec hook supplies only the data part here; timestamp and duration are filled in below for
  // both branches, from the frame number taken before the hook ran.
  if (vtrack->codec && vtrack->codec->read_packet) {
    if (!vtrack->codec->read_packet(file, packet, track)) return 0;
  } else {
    int64_t size = kvquicktime_frame_size(file, f, track);
    if (size <= 0 || size > INT32_MAX - 1024) return 0;
    lkvqt_packet_reserve(packet, (int32_t)size);
    if (packet->data_alloc < size) return 0;
    kvquicktime_set_position(file, kvquicktime_sample_to_offset(file, trak, f));
    if (kvquicktime_read_data(file, packet->data, size) != size) {
      // Clears the end-of-file flag so that this short read does not leave it set for later calls.
      file->io_eof = 0;
      return 0;
    }
    packet->data_len = (int32_t)size;
  }
  kvquicktime_stbl_t* stbl = stbl_of(trak);
  int64_t entry = 0;
  int64_t time = kvquicktime_stts_sample_to_time(&stbl->stts, f, &entry, nullptr);
  if (stbl->has_ctts && stbl->ctts.total_entries) {
    // The offset of the frame's run, less that of the first run (pts from 0).
    int64_t passed = 0;
    // Starts with the last run's offset, which serves frames beyond the runs. Example with frames
    // of 1001 and runs of 1 frame at 1001, 1 at 3003 and 2 at 0: frame 1 falls in the second run,
    // so its time is 1001 + 3003 - 1001 = 3003, while frame 2 gets 2002 + 0 - 1001 = 1001.
    int32_t offset = stbl->ctts.table[stbl->ctts.total_entries - 1].sample_offset;
    for (int32_t e = 0; e < stbl->ctts.total_entries; e++) {
      if (f < passed + stbl->ctts.table[e].sample_count) {
        offset = stbl->ctts.table[e].sample_offset;
        break;
      }
      passed += stbl->ctts.table[e].sample_count;
    }
    time += offset - stbl->ctts.table[0].sample_offset;
  }
  packet->timestamp = time;
  packet->duration = entry < stbl->stts.total_entries ? stbl->stts.table[entry].sample_duration : 0;
  kvquicktime_set_video_position(file, f + 1, track);
  // After the last frame the position is put one past it: with 10 frames, reading frame 9 leaves
  // 10, and the next call returns 0 at the length test.
  if (f + 1 >= kvquicktime_track_samples(file, trak)) vtrack->current_position = (int32_t)(f + 1);
  return 1;
}

// Takes one of four paths: the codec's hook, packets in AVI chunks, packets listed by sample size,
// or whole chunks of constant-size frames. Note that current_position counts samples in the AVI
// and constant-size paths, but packets in the sample-size path.
extern "C" int lkvqt_read_audio_compressed(kvquicktime_t* file, lkvqt_packet_t* packet, int track)
{
  kvquicktime_audio_map_t* atrack = kvquicktime_audio_map(file, track);
  if (!atrack || !packet || file->wr) return 0;
  // Unlike in the video reader, the hook is responsible for the whole packet, times and position
  // included.
  if (atrack->codec && atrack->codec->read_packet) return atrack->codec->read_packet(file, packet, track) ? 1 : 0;
  kvquicktime_trak_t* trak = atrack->track;
  kvquicktime_stbl_t* stbl = stbl_of(trak);
  if (trak->mdia.minf.is_audio_vbr && KVQT_IS_AVI(file)) {
    // An AVI stream of packets holds one packet a chunk.
    int64_t chunk = atrack->current_chunk;
    if (chunk < 0 || chunk >= stbl->stco.total_entries || !trak->chunk_sizes || chunk >= trak->chunk_sizes_alloc)
      return 0;
    int64_t size = trak->chunk_sizes[chunk];
    if (size <= 0 || size > INT32_MAX - 1024) return 0;
    lkvqt_packet_reserve(packet, (int32_t)size);
    if (packet->data_alloc < size) return 0;
    kvquicktime_set_position(file, stbl->stco.table[chunk]);
    if (kvquicktime_read_data(file, packet->data, size) != size) {
      file->io_eof = 0;
      return 0;
    }
    int32_t duration = 0;
    packet->duration = (int32_t)kvquicktime_audio_chunk_samples(file, track, chunk, &duration);
    packet->timestamp = kvquicktime_samples_before_chunk(trak, chunk);
    packet->data_len = (int32_t)size;
    packet->flags = LKVQT_PACKET_KEYFRAME;
    atrack->current_position = packet->timestamp + packet->duration;
    // The chunk number selects the next packet and the position only follows it, so both have to
    // move together.
    atrack->current_chunk = chunk + 1;
    return 1;
  }
  if (trak->mdia.minf.is_audio_vbr) {
    // One packet a sample-size entry.
    int64_t s = atrack->current_position;
    if (s < 0 || s >= stbl->stsz.total_entries || !stbl->stsz.table) return 0;
    int64_t size = stbl->stsz.table[s];
    if (size <= 0 || size > INT32_MAX - 1024) return 0;
    lkvqt_packet_reserve(packet, (int32_t)size);
    if (packet->data_alloc < size) return 0;
    kvquicktime_set_position(file, kvquicktime_sample_to_offset(file, trak, s));
    if (kvquicktime_read_data(file, packet->data, size) != size) {
      file->io_eof = 0;
      return 0;
    }
    int64_t entry = 0;
    packet->timestamp = kvquicktime_stts_sample_to_time(&stbl->stts, s, &entry, nullptr);
    packet->duration = entry < stbl->stts.total_entries ? stbl->stts.table[entry].sample_duration : 0;
    // The time table counts at the halved track rate, so a duration of 1024 is reported as 2048 at
    // the rate given in the info.
    if (atrack->ci.flags & LKVQT_COMPRESSION_SBR) packet->duration *= 2;
    packet->data_len = (int32_t)size;
    packet->flags = LKVQT_PACKET_KEYFRAME;
    atrack->current_position = s + 1;
    return 1;
  }
  if (stbl->stsz.sample_size <= 0) return 0;
  // Constant bytes per frame: a chunk at a time.
  int64_t chunk = atrack->current_chunk;
  int32_t duration = 0;
  int64_t samples = kvquicktime_audio_chunk_samples(file, track, chunk, &duration);
  if (samples <= 0) return 0;
  uint8_t* buffer = packet->data;
  int32_t capacity = packet->data_alloc;
  int64_t got = kvquicktime_read_audio_chunk(file, track, chunk, &buffer, &capacity, 0);
  // The chunk reader may have moved or enlarged the buffer, so pointer and capacity go back into
  // the packet before the result is checked. Otherwise a failure could leave the packet with a
  // stale pointer.
  packet->data = buffer;
  packet->data_alloc = capacity;
  if (got <= 0) return 0;
  // Cuts off anything beyond the chunk's samples: 1000 samples of 4 bytes give at most 4000 bytes.
  packet->data_len = (int32_t)std::min<int64_t>(got, samples * stbl->stsz.sample_size);
  packet->duration = (int32_t)samples;
  packet->timestamp = kvquicktime_samples_before_chunk(trak, chunk);
  packet->flags = LKVQT_PACKET_KEYFRAME;
  atrack->current_position = packet->timestamp + samples;
  atrack->current_chunk = chunk + 1;
  return 1;
}

// Writes each packet as a chunk of its own, then enters it in the sample tables. Returns 0 on
// success and 1 on failure. Packets must come in decoding order, because durations are summed in
// the order of the calls.
extern "C" int lkvqt_write_video_compressed(kvquicktime_t* file, const lkvqt_packet_t* packet, int track)
{
  kvquicktime_video_map_t* vtrack = kvquicktime_video_map(file, track);
  if (!vtrack || !packet || !file->wr || packet->data_len < 0) return 1;
  kvquicktime_start_encoding(file);
  kvquicktime_trak_t* trak = vtrack->track;
  kvquicktime_stbl_t* stbl = stbl_of(trak);
  kvquicktime_write_chunk_header(file, trak);
  int result;
  if (vtrack->codec && vtrack->codec->write_packet) {
    result = vtrack->codec->write_packet(file, const_cast<lkvqt_packet_t*>(packet), track);
  } else {
    // Taken before the write, while file_position still points at the start of the data.
    trak->last_chunk_offset = (uint64_t)file->file_position;
    trak->last_chunk_length = (uint32_t)packet->data_len;
    result = kvquicktime_write_data(file, packet->data, packet->data_len, 1) ? 0 : 1;
  }
  trak->chunk_samples = 1;
  kvquicktime_write_chunk_footer(file, trak);
  int64_t frame = vtrack->current_position;
  if (packet->flags & LKVQT_PACKET_KEYFRAME) kvquicktime_add_stss_entry(file, frame, track);
  // A duration of 0 or less counts as 1, here and in the running timestamp below, so that table
  // and timestamp agree.
  kvquicktime_update_stts(&stbl->stts, frame, packet->duration > 0 ? packet->duration : 1);
  if (vtrack->ci.flags & LKVQT_COMPRESSION_HAS_B_FRAMES) {
    // The running timestamp is the sum of the durations written so far, that is, the decoding
    // time. With durations of 1001, a second packet stamped 3003 gets 3003 - 1001 = 2002, and a
    // third stamped 1001 gets 1001 - 2002 = -1001. The value is clamped to the 32 bits of the
    // table.
    int64_t offset = packet->timestamp - vtrack->timestamp;
    kvquicktime_ctts_add_sample(&stbl->ctts, frame, (int32_t)std::max<int64_t>(std::min<int64_t>(offset, INT32_MAX), INT32_MIN));
    stbl->has_ctts = 1;
  }
  vtrack->timestamp += packet->duration > 0 ? packet->duration : 1;
  vtrack->current_position++;
  vtrack->current_chunk++;
  return result || file->write_failed ? 1 : 0;
}

// 0 when written, 1 when not, for every kind of track.
extern "C" int lkvqt_write_audio_compressed(kvquicktime_t* file, const lkvqt_packet_t* packet, int track)
{
  kvquicktime_audio_map_t* atrack = kvquicktime_audio_map(file, track);
  if (!atrack || !packet || !file->wr || packet->data_len < 0) return 1;
  kvquicktime_start_encoding(file);
  // The hook takes over completely: chunk header, footer and counters are not touched here.
  if (atrack->codec && atrack->codec->write_packet)
    return atrack->codec->write_packet(file, const_cast<lkvqt_packet_t*>(packet), track) ? 0 : 1;
  int duration = packet->duration;
  // The reverse of the doubling on reading: 2048 at the info's rate becomes 1024 at the track's
  // rate.
  if (atrack->ci.flags & LKVQT_COMPRESSION_SBR) duration /= 2;
  if (atrack->track->mdia.minf.is_audio_vbr)
    return kvquicktime_write_audio_packet(file, packet->data, duration, packet->data_len, track);
  kvquicktime_trak_t* trak = atrack->track;
  kvquicktime_write_chunk_header(file, trak);
  trak->last_chunk_offset = (uint64_t)file->file_position;
  trak->last_chunk_length = (uint32_t)packet->data_len;
  int ok = kvquicktime_write_data(file, packet->data, packet->data_len, 0);
  // The whole packet becomes one chunk, and its sample count has to be set before the footer is
  // written.
  trak->chunk_samples = duration;
  kvquicktime_write_chunk_footer(file, trak);
  atrack->current_chunk++;
  return ok && !file->write_failed ? 0 : 1;
}
