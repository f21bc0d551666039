// The sample-by-sample audio codecs: raw, twos, sowt, in24, in32, fl32, fl64,
// 42ni, lpcm, ulaw and alaw.
#include "kvqt_private.h"

#include <strings.h>

#include <algorithm>
#include <math.h>

int64_t kvqt_read_chunk(kvquicktime_t* file, kvquicktime_audio_map_t* atrack, int64_t chunk, uint8_t** buffer,
                        int32_t* capacity, int32_t offset, int64_t limit);

namespace {

using Reader = void (*)(const uint8_t* in, void* out, int64_t samples);
using Writer = void (*)(const void* in, uint8_t* out, int64_t samples);

struct Pcm {
  uint8_t* buffer = nullptr;
  int32_t capacity = 0;
  int64_t cursor = 0;
  int64_t valid = 0;
  Reader reader = nullptr;
  Writer writer = nullptr;
  void (*encode_setup)(kvquicktime_t*, int, Pcm*) = nullptr;
  void (*decode_setup)(kvquicktime_t*, int, Pcm*) = nullptr;
  int initialised = 0;
  int format = 0;
  int little_endian = 0;
  int compression = 0;
  int index = 0;
};

// Byte layouts ------------------------------------------------------------------

void read_copy(const uint8_t* in, void* out, int64_t n) { memcpy(out, in, (size_t)n); }
void write_copy(const void* in, uint8_t* out, int64_t n) { memcpy(out, in, (size_t)n); }
void read_16be(const uint8_t* in, void* out, int64_t n)
{
  int16_t* o = static_cast<int16_t*>(out);
  for (int64_t i = 0; i < n; i++) o[i] = (int16_t)((in[2 * i] << 8) | in[2 * i + 1]);
}
void read_16le(const uint8_t* in, void* out, int64_t n)
{
  int16_t* o = static_cast<int16_t*>(out);
  for (int64_t i = 0; i < n; i++) o[i] = (int16_t)((in[2 * i + 1] << 8) | in[2 * i]);
}
void write_16be(const void* in, uint8_t* out, int64_t n)
{
  const int16_t* s = static_cast<const int16_t*>(in);
  for (int64_t i = 0; i < n; i++) out[2 * i] = (uint8_t)(s[i] >> 8), out[2 * i + 1] = (uint8_t)s[i];
}
void write_16le(const void* in, uint8_t* out, int64_t n)
{
  const int16_t* s = static_cast<const int16_t*>(in);
  for (int64_t i = 0; i < n; i++) out[2 * i + 1] = (uint8_t)(s[i] >> 8), out[2 * i] = (uint8_t)s[i];
}
void read_24be(const uint8_t* in, void* out, int64_t n)
{
  int32_t* o = static_cast<int32_t*>(out);
  for (int64_t i = 0; i < n; i++)
    o[i] = (int32_t)(((uint32_t)in[3 * i] << 24) | ((uint32_t)in[3 * i + 1] << 16) | ((uint32_t)in[3 * i + 2] << 8));
}
void read_24le(const uint8_t* in, void* out, int64_t n)
{
  int32_t* o = static_cast<int32_t*>(out);
  for (int64_t i = 0; i < n; i++)
    o[i] = (int32_t)(((uint32_t)in[3 * i + 2] << 24) | ((uint32_t)in[3 * i + 1] << 16) | ((uint32_t)in[3 * i] << 8));
}
void write_24be(const void* in, uint8_t* out, int64_t n)
{
  const int32_t* s = static_cast<const int32_t*>(in);
  for (int64_t i = 0; i < n; i++) {
    uint32_t v = (uint32_t)s[i];
    out[3 * i] = (uint8_t)(v >> 24), out[3 * i + 1] = (uint8_t)(v >> 16), out[3 * i + 2] = (uint8_t)(v >> 8);
  }
}
void write_24le(const void* in, uint8_t* out, int64_t n)
{
  const int32_t* s = static_cast<const int32_t*>(in);
  for (int64_t i = 0; i < n; i++) {
    uint32_t v = (uint32_t)s[i];
    out[3 * i + 2] = (uint8_t)(v >> 24), out[3 * i + 1] = (uint8_t)(v >> 16), out[3 * i] = (uint8_t)(v >> 8);
  }
}
template <int Bytes, bool Little>
void read_word(const uint8_t* in, void* out, int64_t n)
{
  uint8_t* o = static_cast<uint8_t*>(out);
  for (int64_t i = 0; i < n; i++)
    for (int b = 0; b < Bytes; b++) o[Bytes * i + b] = Little ? in[Bytes * i + b] : in[Bytes * i + Bytes - 1 - b];
}
template <int Bytes, bool Little>
void write_word(const void* in, uint8_t* out, int64_t n)
{
  const uint8_t* s = static_cast<const uint8_t*>(in);
  for (int64_t i = 0; i < n; i++)
    for (int b = 0; b < Bytes; b++) out[Bytes * i + b] = Little ? s[Bytes * i + b] : s[Bytes * i + Bytes - 1 - b];
}
// Floats: a zero of either sign is stored as all-zero bytes.
template <bool Little>
void write_f32(const void* in, uint8_t* out, int64_t n)
{
  const float* s = static_cast<const float*>(in);
  for (int64_t i = 0; i < n; i++) {
    float v = s[i] == 0.0f ? 0.0f : s[i];
    write_word<4, Little>(&v, out + 4 * i, 1);
  }
}
template <bool Little>
void write_f64(const void* in, uint8_t* out, int64_t n)
{
  const double* s = static_cast<const double*>(in);
  for (int64_t i = 0; i < n; i++) {
    double v = s[i] == 0.0 ? 0.0 : s[i];
    write_word<8, Little>(&v, out + 8 * i, 1);
  }
}

int16_t ulaw_to_linear(uint8_t u)
{
  u = (uint8_t)~u;
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return (int16_t)((u & 0x80) ? (0x84 - t) : (t - 0x84));
}
int16_t alaw_to_linear(uint8_t a)
{
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  switch (seg) {
    case 0: t += 8; break;
    case 1: t += 0x108; break;
    default: t += 0x108; t <<= seg - 1;
  }
  return (int16_t)((a & 0x80) ? t : -t);
}
int segment(int value, const int* ends)
{
  for (int i = 0; i < 8; i++)
    if (value <= ends[i]) return i;
  return 8;
}
uint8_t linear_to_ulaw(int16_t v)
{
  // G.711 on the 14-bit magnitude, the sign taken from v.
  static const int ends[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int mask = v < 0 ? 0x7F : 0xFF;
  int mag = std::min((v < 0 ? -(int)v : (int)v) / 4, 8159) + 33;
  int seg = segment(mag, ends);
  if (seg >= 8) return (uint8_t)(0x7F ^ mask);
  return (uint8_t)(((seg << 4) | ((mag >> (seg + 1)) & 0x0F)) ^ mask);
}
uint8_t linear_to_alaw(int16_t v)
{
  // G.711 on the 13-bit magnitude, the sign taken from v.
  static const int ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int mask = v >= 0 ? 0xD5 : 0x55;
  int mag = 2 * ((v < 0 ? -(int)v : (int)v) / 16);
  int seg = segment(mag, ends);
  if (seg >= 8) return (uint8_t)(0x7F ^ mask);
  int aval = seg << 4;
  aval |= seg < 2 ? (mag >> 1) & 0x0F : (mag >> seg) & 0x0F;
  return (uint8_t)(aval ^ mask);
}
void read_ulaw(const uint8_t* in, void* out, int64_t n)
{
  int16_t* o = static_cast<int16_t*>(out);
  for (int64_t i = 0; i < n; i++) o[i] = ulaw_to_linear(in[i]);
}
void read_alaw(const uint8_t* in, void* out, int64_t n)
{
  int16_t* o = static_cast<int16_t*>(out);
  for (int64_t i = 0; i < n; i++) o[i] = alaw_to_linear(in[i]);
}
void write_ulaw(const void* in, uint8_t* out, int64_t n)
{
  const int16_t* s = static_cast<const int16_t*>(in);
  for (int64_t i = 0; i < n; i++) out[i] = linear_to_ulaw(s[i]);
}
void write_alaw(const void* in, uint8_t* out, int64_t n)
{
  const int16_t* s = static_cast<const int16_t*>(in);
  for (int64_t i = 0; i < n; i++) out[i] = linear_to_alaw(s[i]);
}

kvquicktime_stsd_table_t* table_of(kvquicktime_audio_map_t* atrack)
{
  kvquicktime_stsd_t* stsd = &atrack->track->mdia.minf.stbl.stsd;
  return stsd->total_entries ? &stsd->table[0] : nullptr;
}

// Width-dependent codecs (raw, twos, sowt) by the description's sample size.
void setup_by_size(kvquicktime_audio_map_t* atrack, Pcm* pcm, int codec)
{
  kvquicktime_stsd_table_t* t = table_of(atrack);
  int bits = t ? t->sample_size : 16;
  int ch = atrack->channels;
  pcm->reader = nullptr;
  pcm->writer = nullptr;
  if (bits == 8) {
    atrack->sample_format = codec == 1 ? LKVQT_SAMPLE_UINT8 : LKVQT_SAMPLE_INT8;
    atrack->block_align = ch;
    pcm->reader = read_copy;
    pcm->writer = write_copy;
  } else if (bits == 16) {
    atrack->sample_format = LKVQT_SAMPLE_INT16;
    atrack->block_align = 2 * ch;
    bool little = codec == 4;
    pcm->reader = little ? read_16le : read_16be;
    pcm->writer = little ? write_16le : write_16be;
  } else if (bits == 24) {
    atrack->sample_format = LKVQT_SAMPLE_INT32;
    atrack->block_align = 3 * ch;
    bool little = codec != 2;
    pcm->reader = little ? read_24le : read_24be;
    pcm->writer = little ? write_24le : write_24be;
  }
}

void setup_wide(kvquicktime_audio_map_t* atrack, Pcm* pcm, int codec, bool little)
{
  int ch = atrack->channels;
  switch (codec) {
    case 6:
    case 11:
      atrack->sample_format = LKVQT_SAMPLE_INT32;
      atrack->block_align = 3 * ch;
      pcm->reader = little ? read_24le : read_24be;
      pcm->writer = little ? write_24le : write_24be;
      break;
    case 7:
      atrack->sample_format = LKVQT_SAMPLE_INT32;
      atrack->block_align = 4 * ch;
      pcm->reader = little ? read_word<4, true> : read_word<4, false>;
      pcm->writer = little ? write_word<4, true> : write_word<4, false>;
      break;
    case 8:
      atrack->sample_format = LKVQT_SAMPLE_FLOAT;
      atrack->block_align = 4 * ch;
      pcm->reader = little ? read_word<4, true> : read_word<4, false>;
      pcm->writer = little ? write_f32<true> : write_f32<false>;
      break;
    case 9:
      atrack->sample_format = LKVQT_SAMPLE_DOUBLE;
      atrack->block_align = 8 * ch;
      pcm->reader = little ? read_word<8, true> : read_word<8, false>;
      pcm->writer = little ? write_f64<true> : write_f64<false>;
      break;
  }
}

void wide_encode_setup(kvquicktime_t* file, int track, Pcm* pcm)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  kvquicktime_stsd_table_t* t = table_of(atrack);
  static const char* codes[12] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  "in24",  "in32",  "fl32",  "fl64",  nullptr, "in24"};
  bool little = pcm->index == 11 || pcm->little_endian;
  setup_wide(atrack, pcm, pcm->index, little);
  if (!t) return;
  int bytes = atrack->block_align / std::max(atrack->channels, 1);
  kvquicktime_set_sound_v1(t, 1, bytes, atrack->block_align, 2);
  if (codes[pcm->index]) kvquicktime_set_audio_format(atrack->track, codes[pcm->index]);
  if (little) kvquicktime_set_enda(t, 1);
  atrack->track->mdia.minf.stbl.stsz.sample_size = atrack->block_align;
}

void wide_decode_setup(kvquicktime_t* file, int track, Pcm* pcm)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  setup_wide(atrack, pcm, pcm->index, pcm->index == 11 || kvquicktime_get_enda(table_of(atrack)));
}

void lpcm_decode_setup(kvquicktime_t* file, int track, Pcm* pcm)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  kvquicktime_stsd_table_t* t = table_of(atrack);
  if (!t) return;
  bool fp = t->formatSpecificFlags & 1, big = t->formatSpecificFlags & 2;
  int bits = t->sample_size;
  pcm->reader = nullptr;
  if (fp && bits == 32) {
    atrack->sample_format = LKVQT_SAMPLE_FLOAT;
    pcm->reader = big ? read_word<4, false> : read_word<4, true>;
  } else if (fp && bits == 64) {
    atrack->sample_format = LKVQT_SAMPLE_DOUBLE;
    pcm->reader = big ? read_word<8, false> : read_word<8, true>;
  } else if (!fp && bits == 16) {
    atrack->sample_format = LKVQT_SAMPLE_INT16;
    pcm->reader = big ? read_16be : read_16le;
  } else if (!fp && bits == 24) {
    atrack->sample_format = LKVQT_SAMPLE_INT32;
    pcm->reader = big ? read_24be : read_24le;
  } else if (!fp && bits == 32) {
    atrack->sample_format = LKVQT_SAMPLE_INT32;
    pcm->reader = big ? read_word<4, false> : read_word<4, true>;
  }
  atrack->block_align = bits / 8 * atrack->channels;
}

void lpcm_encode_setup(kvquicktime_t* file, int track, Pcm* pcm)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  kvquicktime_stsd_table_t* t = table_of(atrack);
  static const int bits[5] = {16, 24, 32, 32, 64};
  int f = std::max(0, std::min(pcm->format, 4));
  bool little = pcm->little_endian;
  switch (f) {
    case 0:
      atrack->sample_format = LKVQT_SAMPLE_INT16;
      pcm->writer = little ? write_16le : write_16be;
      break;
    case 1:
      atrack->sample_format = LKVQT_SAMPLE_INT32;
      pcm->writer = little ? write_24le : write_24be;
      break;
    case 2:
      atrack->sample_format = LKVQT_SAMPLE_INT32;
      pcm->writer = little ? write_word<4, true> : write_word<4, false>;
      break;
    case 3:
      atrack->sample_format = LKVQT_SAMPLE_FLOAT;
      pcm->writer = little ? write_f32<true> : write_f32<false>;
      break;
    case 4:
      atrack->sample_format = LKVQT_SAMPLE_DOUBLE;
      pcm->writer = little ? write_f64<true> : write_f64<false>;
      break;
  }
  atrack->block_align = bits[f] / 8 * atrack->channels;
  if (!t) return;
  t->sample_size = bits[f];
  int flags = f >= 3 ? (little ? 9 : 11) : (little ? 12 : 14);
  kvquicktime_set_sound_v2(t, flags, atrack->block_align, 1);
  atrack->track->mdia.minf.stbl.stsz.sample_size = atrack->block_align;
}

void g711_encode_setup(kvquicktime_t* file, int track, Pcm*)
{
  kvquicktime_stsd_table_t* t = table_of(&file->atracks[track]);
  if (t) t->sample_size = 16;
}

Pcm* state(kvquicktime_t* file, int track) { return static_cast<Pcm*>(file->atracks[track].codec->priv); }

int64_t read_chunk(kvquicktime_t* file, int track, Pcm* pcm, int64_t chunk)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  int64_t samples = kvquicktime_chunk_sample_count(atrack->track, chunk);
  int64_t need = samples * atrack->block_align;
  int64_t got = kvqt_read_chunk(file, atrack, chunk, &pcm->buffer, &pcm->capacity, 0, need);
  pcm->valid = std::min(got, need);
  pcm->cursor = 0;
  return pcm->valid;
}

int pcm_decode(kvquicktime_t* file, void* output, long samples, int track)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  Pcm* pcm = state(file, track);
  if (!pcm->initialised) {
    if (pcm->decode_setup) pcm->decode_setup(file, track, pcm);
    if (read_chunk(file, track, pcm, atrack->current_chunk) <= 0) {
      kvquicktime_log_message(file, LKVQT_LOG_ERROR, "pcm", "EOF at the beginning of track");
      return 0;
    }
    pcm->initialised = 1;
    atrack->last_decode_end = 0;
  }
  if (!output || !pcm->reader || atrack->block_align <= 0) return 0;
  const int64_t align = atrack->block_align;
  if (atrack->current_position != atrack->last_decode_end) {
    int64_t first = 0, chunk = 0;
    kvquicktime_chunk_of_sample(&first, &chunk, atrack->track, atrack->current_position);
    if (chunk != atrack->current_chunk || pcm->valid == 0) {
      atrack->current_chunk = chunk;
      if (read_chunk(file, track, pcm, chunk) <= 0) return 0;
    }
    int64_t skip = atrack->current_position - first;
    if (skip < 0) {
      kvquicktime_log_message(file, LKVQT_LOG_ERROR, "pcm", "Cannot skip backwards");
      skip = 0;
    }
    pcm->cursor = std::min(skip * align, pcm->valid);
  }
  int bytes_per_sample = lkvqt_sample_format_bytes(atrack->sample_format);
  uint8_t* out = static_cast<uint8_t*>(output);
  int64_t delivered = 0;
  while (delivered < samples) {
    if (pcm->cursor >= pcm->valid) {
      atrack->current_chunk++;
      if (read_chunk(file, track, pcm, atrack->current_chunk) <= 0) break;
    }
    int64_t n = std::min<int64_t>(samples - delivered, (pcm->valid - pcm->cursor) / align);
    if (n <= 0) break;
    pcm->reader(pcm->buffer + pcm->cursor, out + delivered * atrack->channels * bytes_per_sample, n * atrack->channels);
    pcm->cursor += n * align;
    delivered += n;
  }
  atrack->last_decode_end = atrack->current_position + delivered;
  return (int)delivered;
}

int pcm_encode(kvquicktime_t* file, void* input, long samples, int track)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  Pcm* pcm = state(file, track);
  if (!pcm->initialised) {
    if (pcm->encode_setup) pcm->encode_setup(file, track, pcm);
    pcm->initialised = 1;
  }
  if (!input || samples <= 0 || !pcm->writer) return 0;
  int64_t bytes = (int64_t)samples * atrack->block_align;
  if (bytes > INT32_MAX - 1024) return 1;
  if (pcm->capacity < bytes) {
    void* grown = realloc(pcm->buffer, (size_t)bytes + 1024);
    if (!grown) return 1;
    pcm->buffer = static_cast<uint8_t*>(grown);
    pcm->capacity = (int32_t)bytes + 1024;
  }
  pcm->writer(input, pcm->buffer, (int64_t)samples * atrack->channels);
  kvquicktime_trak_t* trak = atrack->track;
  kvquicktime_write_chunk_header(file, trak);
  trak->last_chunk_offset = (uint64_t)file->file_position;
  trak->last_chunk_length = (uint32_t)bytes;
  int ok = kvquicktime_write_data(file, pcm->buffer, (int32_t)bytes, 0);
  trak->chunk_samples = (int32_t)samples;
  kvquicktime_write_chunk_footer(file, trak);
  atrack->current_chunk++;
  return ok ? 0 : 1;
}

int pcm_set_parameter(kvquicktime_t* file, int track, const char* key, const void* value)
{
  Pcm* pcm = state(file, track);
  if (!strcasecmp(key, "pcm_little_endian")) {
    pcm->little_endian = *static_cast<const int32_t*>(value);
  } else if (!strcasecmp(key, "pcm_format")) {
    static const char* names[5] = {"Integer (16 bit)", "Integer (24 bit)", "Integer (32 bit)", "Float (32 bit)",
                                   "Float (64 bit)"};
    for (int i = 0; i < 5; i++)
      if (!strcasecmp(static_cast<const char*>(value), names[i])) pcm->format = i;
  }
  return 0;
}

int pcm_delete(lkvqt_codec_t* codec)
{
  Pcm* pcm = static_cast<Pcm*>(codec->priv);
  if (pcm) free(pcm->buffer);
  delete pcm;
  codec->priv = nullptr;
  return 0;
}

int g711_check(int32_t, void*) { return 1; }

}  // namespace

extern "C" void lkvqt_init_pcm_codec(int index, lkvqt_codec_t* codec, kvquicktime_audio_map_t* atrack)
{
  Pcm* pcm = new (std::nothrow) Pcm;
  if (!pcm) return;
  pcm->index = index;
  codec->priv = pcm;
  codec->delete_codec = pcm_delete;
  codec->decode_audio = pcm_decode;
  codec->encode_audio = pcm_encode;
  codec->set_parameter = pcm_set_parameter;
  int ch = atrack->channels;
  switch (index) {
    case 1:
    case 2:
    case 4:
      setup_by_size(atrack, pcm, index);
      break;
    case 3:
    case 5:
      atrack->sample_format = LKVQT_SAMPLE_INT16;
      atrack->block_align = ch;
      pcm->reader = index == 3 ? read_ulaw : read_alaw;
      pcm->writer = index == 3 ? write_ulaw : write_alaw;
      pcm->encode_setup = g711_encode_setup;
      pcm->compression = index == 5 ? 1 : 2;
      codec->compression_check = g711_check;
      break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
      setup_wide(atrack, pcm, index, index == 11 || kvquicktime_get_enda(table_of(atrack)));
      pcm->encode_setup = wide_encode_setup;
      pcm->decode_setup = wide_decode_setup;
      break;
    case 10:
      pcm->encode_setup = lpcm_encode_setup;
      pcm->decode_setup = lpcm_decode_setup;
      break;
  }
}
