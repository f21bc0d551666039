// Movie-level texts and extras of the property interface, and the packet
// arithmetic of sound tracks.
#include "kvqt_private.h"

#include <algorithm>
#include <stdio.h>
#include <string>

void kvqt_free_texts(kvquicktime_t* file) { kvquicktime_free_user_data(&file->moov.udta); }

#define KVQT_TEXT(name, which)                                                          \
  extern "C" const char* kvquicktime_get_##name(kvquicktime_t* file)                    \
  {                                                                                     \
    return file->moov.udta.length[which] ? file->moov.udta.text[which] : nullptr;       \
  }                                                                                     \
  extern "C" void kvquicktime_set_##name(kvquicktime_t* file, const char* text)         \
  {                                                                                     \
    kvquicktime_set_user_data_text(&file->moov.udta.text[which], &file->moov.udta.length[which], text); \
  }
KVQT_TEXT(copyright, KVQT_UDTA_COPYRIGHT)
KVQT_TEXT(name, KVQT_UDTA_NAME)
KVQT_TEXT(info, KVQT_UDTA_INFO)
KVQT_TEXT(album, KVQT_UDTA_ALBUM)
KVQT_TEXT(artist, KVQT_UDTA_ARTIST)
KVQT_TEXT(author, KVQT_UDTA_AUTHOR)
KVQT_TEXT(comment, KVQT_UDTA_COMMENT)
KVQT_TEXT(genre, KVQT_UDTA_GENRE)
KVQT_TEXT(track, KVQT_UDTA_TRACK)
KVQT_TEXT(timecode_text, KVQT_UDTA_TIMECODE)
KVQT_TEXT(timecode2_text, KVQT_UDTA_TIMECODE2)
KVQT_TEXT(timecode_rate_text, KVQT_UDTA_TIMECODE_RATE)
KVQT_TEXT(timecode_scale_text, KVQT_UDTA_TIMECODE_SCALE)
KVQT_TEXT(userbits_text, KVQT_UDTA_USERBITS)
#undef KVQT_TEXT

extern "C" const uint8_t* kvquicktime_get_moov_uuid(kvquicktime_t* file, int32_t* size)
{
  if (size) *size = file->moov.uuid_size;
  return file->moov.uuid_data;
}

extern "C" uint32_t kvquicktime_get_creation_time(kvquicktime_t* file) { return (uint32_t)file->moov.mvhd.creation_time; }
extern "C" void kvquicktime_set_creation_time(kvquicktime_t* file, uint32_t time) { file->moov.mvhd.creation_time = time; }

extern "C" int kvquicktime_codec_supports_size(const lkvqt_codec_info_t* info, int width, int height)
{
  if (!info || info->num_image_sizes == 0) return 1;
  for (int i = 0; i < info->num_image_sizes; i++)
    if (info->image_sizes[2 * i] == width && info->image_sizes[2 * i + 1] == height) return 1;
  return 0;
}

extern "C" void kvquicktime_set_jpeg(kvquicktime_t* file, int quality, int use_float)
{
  lkvqt_set_parameter(file, "jpeg_quality", &quality);
  lkvqt_set_parameter(file, "jpeg_usefloat", &use_float);
}

extern "C" void lkvqt_video_set_parameter(kvquicktime_t* file, int track, const char* key, const void* value)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (v && v->codec && v->codec->set_parameter) v->codec->set_parameter(file, track, key, value);
}

// Sound packets -----------------------------------------------------------------

static kvquicktime_stbl_t* stbl_of(kvquicktime_trak_t* trak) { return &trak->mdia.minf.stbl; }

extern "C" int64_t kvquicktime_audio_packet_size(kvquicktime_t* file, int64_t packet, int track)
{
  kvquicktime_audio_map_t* atrack = kvquicktime_audio_map(file, track);
  if (!atrack) return 0;
  kvquicktime_stsz_t* stsz = &stbl_of(atrack->track)->stsz;
  if (stsz->sample_size) {
    atrack->current_position = packet;
    int64_t first = 0, chunk = 0;
    kvquicktime_chunk_of_sample(&first, &chunk, atrack->track, packet);
    int64_t in_chunk = kvquicktime_chunk_samples_stsc(atrack->track, chunk);
    if (packet < first || packet >= first + in_chunk) {
      kvquicktime_chunk_of_sample(&first, &chunk, atrack->track, packet + 1);
      in_chunk = kvquicktime_chunk_samples_stsc(atrack->track, chunk);
    }
    return std::max<int64_t>(first + in_chunk - packet, 0) * std::max(atrack->block_align, 1);
  }
  if (!stsz->table || !stsz->total_entries) return 0;
  return stsz->table[std::min<int64_t>(std::max<int64_t>(packet, 0), stsz->total_entries - 1)];
}

extern "C" int64_t kvquicktime_audio_bytes_in_chunk(kvquicktime_t* file, int64_t sample, int track)
{
  kvquicktime_audio_map_t* atrack = kvquicktime_audio_map(file, track);
  if (!atrack) return 0;
  kvquicktime_trak_t* trak = atrack->track;
  int64_t samples = kvquicktime_track_samples(file, trak);
  sample = std::max<int64_t>(0, std::min<int64_t>(sample, samples - 1));
  int64_t first = 0, chunk = 0;
  kvquicktime_chunk_of_sample(&first, &chunk, trak, sample);
  int64_t in_chunk = kvquicktime_chunk_sample_count(trak, chunk);
  int64_t frame = stbl_of(trak)->stsz.sample_size ? stbl_of(trak)->stsz.sample_size : atrack->block_align;
  return std::max<int64_t>(first + in_chunk - sample, 0) * frame;
}

extern "C" int64_t kvquicktime_audio_packet_offset(kvquicktime_t* file, int64_t sample, int track, int32_t* size)
{
  kvquicktime_audio_map_t* atrack = kvquicktime_audio_map(file, track);
  if (!atrack) return -1;
  atrack->current_position = sample;
  kvquicktime_trak_t* trak = atrack->track;
  if (stbl_of(trak)->stsz.sample_size) {
    if (size) *size = (int32_t)stbl_of(trak)->stsz.sample_size;
    return kvquicktime_sample_to_offset(file, trak, sample);
  }
  int64_t first = 0, chunk = 0;
  kvquicktime_chunk_of_sample(&first, &chunk, trak, sample);
  int64_t packets_before = kvquicktime_samples_before_chunk(trak, chunk);
  kvquicktime_stts_t* stts = &stbl_of(trak)->stts;
  int64_t e = stts->total_entries ? std::max<int32_t>(stts->table[0].sample_duration, 1) : 1;
  int64_t offset = kvquicktime_chunk_offset(file, trak, chunk);
  for (int64_t k = packets_before; k < packets_before + (sample - first) / e; k++)
    offset += kvquicktime_audio_packet_size(file, k, track);
  if (size) *size = (int32_t)kvquicktime_audio_packet_size(file, sample / e, track);
  atrack->current_position = sample;
  return offset;
}

// Avid atoms of the first picture description ---------------------------------

static kvquicktime_stsd_table_t* first_video(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (!v || !v->track->mdia.minf.stbl.stsd.total_entries) return nullptr;
  return &v->track->mdia.minf.stbl.stsd.table[0];
}

#define KVQT_AVID(name, field, words)                                                      \
  extern "C" int kvquicktime_get_##name(kvquicktime_t* file, int track, uint32_t* body)      \
  {                                                                                          \
    kvquicktime_stsd_table_t* t = first_video(file, track);                                  \
    if (!t || !t->has_##name) return 0;                                                      \
    memcpy(body, t->field, sizeof(uint32_t) * words);                                        \
    return 1;                                                                                \
  }                                                                                          \
  extern "C" int kvquicktime_set_##name(kvquicktime_t* file, int track, const uint32_t* body) \
  {                                                                                          \
    kvquicktime_stsd_table_t* t = first_video(file, track);                                  \
    if (!t) return 0;                                                                        \
    memcpy(t->field, body, sizeof(uint32_t) * words);                                        \
    t->has_##name = 1;                                                                       \
    return 1;                                                                                \
  }
KVQT_AVID(aclr, aclr, 4)
KVQT_AVID(aprg, aprg, 4)
KVQT_AVID(ares, ares, 8)
#undef KVQT_AVID

extern "C" int kvquicktime_write_audio_bytes(kvquicktime_t* file, const uint8_t* data, int32_t bytes, int64_t samples,
                                             int track)
{
  kvquicktime_audio_map_t* atrack = kvquicktime_audio_map(file, track);
  if (!atrack || bytes < 0) return 1;
  kvquicktime_trak_t* trak = atrack->track;
  kvquicktime_write_chunk_header(file, trak);
  trak->last_chunk_offset = (uint64_t)file->file_position;
  trak->last_chunk_length = (uint32_t)bytes;
  int ok = kvquicktime_write_data(file, data, bytes, 0);
  trak->chunk_samples = (int32_t)samples;
  kvquicktime_write_chunk_footer(file, trak);
  atrack->current_chunk++;
  return ok ? 0 : 1;
}

static void hexdump_to(FILE* out, const uint8_t* data, int length, int row)
{
  if (row <= 0) row = 16;
  for (int i = 0; i < length; i += row) {
    for (int k = 0; k < row; k++) {
      if (i + k < length)
        fprintf(out, "%02x ", data[i + k]);
      else
        fprintf(out, "   ");
    }
    for (int k = 0; k < row && i + k < length; k++) {
      uint8_t c = data[i + k];
      fputc(c < 32 || c > 127 ? '.' : c, out);
    }
    fputc('\n', out);
  }
}

extern "C" void kvquicktime_hexdump_stdout(const uint8_t* data, int length, int row) { hexdump_to(stdout, data, length, row); }
extern "C" void kvquicktime_hexdump_stderr(const uint8_t* data, int length, int row) { hexdump_to(stderr, data, length, row); }
