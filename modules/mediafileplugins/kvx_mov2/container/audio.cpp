// Audio face of the codecs: decoding into channel buffers, encoding from
// them, and the sample conversions.
#include "kvqt_private.h"

#include <algorithm>
#include <math.h>

#include <vector>

// A track's position moved on by a count: a position a damaged file set
// near the end of the range stays there rather than overflowing.
static void advancePosition(int64_t& position, int64_t count)
{
  if (count > 0 && position > INT64_MAX - count) position = INT64_MAX;
  else if (count < 0 && position < INT64_MIN - count) position = INT64_MIN;
  else position += count;
}

extern "C" int lkvqt_sample_format_bytes(int format)
{
  static const int bytes[7] = {0, 1, 1, 2, 4, 4, 8};
  return format >= 0 && format <= 6 ? bytes[format] : 0;
}

namespace {
int16_t clip16(double v) { return (int16_t)std::max(-32768.0, std::min(32767.0, trunc(v))); }
int32_t clip32(double v) { return (int32_t)std::max(-2147483648.0, std::min(2147483647.0, trunc(v))); }
}  // namespace

extern "C" void lkvqt_samples_to_outputs(kvquicktime_t* file, const void* samples, int16_t** out16, int32_t** out32,
                                         float** outf, int channels, int64_t n, int format)
{
  if (format < 1 || format > 6) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "audio", "Cannot decode samples: Stream format undefined");
    return;
  }
  for (int c = 0; c < channels; c++) {
    int16_t* o16 = out16 ? out16[c] : nullptr;
    int32_t* o32 = out32 ? out32[c] : nullptr;
    float* of = outf ? outf[c] : nullptr;
    if (!o16 && !o32 && !of) continue;
    for (int64_t i = 0; i < n; i++) {
      int64_t k = i * channels + c;
      int32_t v32 = 0;
      int16_t v16 = 0;
      float vf = 0;
      switch (format) {
        case LKVQT_SAMPLE_INT8: {
          int x = static_cast<const int8_t*>(samples)[k];
          v16 = (int16_t)std::max(-32768, x * 257);
          v32 = (int32_t)std::max<int64_t>(INT32_MIN, (int64_t)x * 16842752);
          vf = (float)x / 128.0f;
          break;
        }
        case LKVQT_SAMPLE_UINT8: {
          // 128 is silence in every output.
          int x = static_cast<const uint8_t*>(samples)[k] - 128;
          v16 = (int16_t)std::max(-32768, x * 257);
          v32 = (int32_t)std::max<int64_t>(INT32_MIN, (int64_t)x * 16842752);
          vf = (float)x / 128.0f;
          break;
        }
        case LKVQT_SAMPLE_INT16: {
          int x = static_cast<const int16_t*>(samples)[k];
          v16 = (int16_t)x;
          v32 = (int32_t)((uint32_t)x * 65537u);
          vf = (float)x / 32767.0f;
          break;
        }
        case LKVQT_SAMPLE_INT32: {
          int32_t x = static_cast<const int32_t*>(samples)[k];
          v16 = (int16_t)(x >> 16);
          v32 = x;
          vf = (float)((double)(float)x / 2147483647.0);
          break;
        }
        case LKVQT_SAMPLE_FLOAT: {
          float x = static_cast<const float*>(samples)[k];
          v16 = clip16((double)x * 32767.0);
          v32 = clip32((double)x * 2147483647.0);
          vf = x;
          break;
        }
        case LKVQT_SAMPLE_DOUBLE: {
          double x = static_cast<const double*>(samples)[k];
          v16 = clip16(x * 32767.0);
          v32 = clip32(x * 2147483647.0);
          vf = (float)x;
          break;
        }
      }
      if (o16) o16[i] = v16;
      if (o32) o32[i] = v32;
      if (of) of[i] = vf;
    }
  }
}

extern "C" void lkvqt_inputs_to_samples(kvquicktime_t* file, int16_t** in16, float** inf, void* samples, int channels,
                                        int64_t n, int format)
{
  if (format < 1 || format > 6) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "audio", "Cannot encode samples: Stream format undefined");
    return;
  }
  for (int c = 0; c < channels; c++) {
    const int16_t* s16 = in16 ? in16[c] : nullptr;
    const float* sf = !s16 && inf ? inf[c] : nullptr;
    for (int64_t i = 0; i < n; i++) {
      int64_t k = i * channels + c;
      int v = s16 ? s16[i] : 0;
      double f = sf ? (double)sf[i] : 0.0;
      switch (format) {
        case LKVQT_SAMPLE_INT8:
          static_cast<int8_t*>(samples)[k] =
              s16 ? (int8_t)(v >> 8) : (int8_t)std::max(-128.0, std::min(127.0, trunc(f * 127.0)));
          break;
        case LKVQT_SAMPLE_UINT8:
          static_cast<uint8_t*>(samples)[k] =
              s16 ? (uint8_t)((v >> 8) + 128) : (uint8_t)std::max(0.0, std::min(255.0, trunc((f + 1.0) * 127.0)));
          break;
        case LKVQT_SAMPLE_INT16:
          static_cast<int16_t*>(samples)[k] = s16 ? (int16_t)v : clip16(f * 32767.0);
          break;
        case LKVQT_SAMPLE_INT32:
          static_cast<int32_t*>(samples)[k] = s16 ? (int32_t)((uint32_t)v * 65537u) : clip32(f * 2147483647.0);
          break;
        case LKVQT_SAMPLE_FLOAT:
          static_cast<float*>(samples)[k] = s16 ? (float)v / 32767.0f : (float)f;
          break;
        case LKVQT_SAMPLE_DOUBLE:
          static_cast<double*>(samples)[k] = s16 ? (double)v / 32767.0 : f;
          break;
      }
    }
  }
}

static bool grow_samples(kvquicktime_audio_map_t* atrack, int64_t n)
{
  if (atrack->sample_buffer && atrack->sample_buffer_alloc >= n) return true;
  int64_t frames = n + 1024;
  int64_t bytes = frames * lkvqt_sample_format_bytes(atrack->sample_format) * atrack->channels;
  if (bytes <= 0 || bytes > ((int64_t)1 << 31)) return false;
  void* grown = realloc(atrack->sample_buffer, (size_t)bytes);
  if (!grown) return false;
  atrack->sample_buffer = static_cast<uint8_t*>(grown);
  atrack->sample_buffer_alloc = frames;
  return true;
}

// Decodes n frames of one track into its channel buffers; frames past what
// the codec delivered come out as silence.
static int decode_track_samples(kvquicktime_t* file, int16_t** out16, int32_t** out32, float** outf, int64_t n,
                                int track)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  if (!atrack->codec || !atrack->codec->decode_audio || atrack->channels <= 0) return 0;
  if (atrack->sample_format == 0) atrack->codec->decode_audio(file, nullptr, 0, track);
  if (atrack->sample_format == 0 || !grow_samples(atrack, n)) return 0;
  int delivered = atrack->codec->decode_audio(file, atrack->sample_buffer, (long)n, track);
  int bytes = lkvqt_sample_format_bytes(atrack->sample_format);
  int64_t from = std::max(delivered, 0);
  if (from < n) {
    uint8_t* start = atrack->sample_buffer + from * atrack->channels * bytes;
    size_t length = (size_t)((n - from) * atrack->channels * bytes);
    memset(start, atrack->sample_format == LKVQT_SAMPLE_UINT8 ? 128 : 0, length);
  }
  lkvqt_samples_to_outputs(file, atrack->sample_buffer, out16, out32, outf, atrack->channels, n, atrack->sample_format);
  return delivered;
}

extern "C" int kvquicktime_decode_audio(kvquicktime_t* file, int16_t** out16, int32_t** out32, float** outf,
                                        long samples)
{
  int result = 0;
  for (int i = 0; i < file->total_atracks; i++) {
    kvquicktime_audio_map_t* atrack = &file->atracks[i];
    if (atrack->eof) return 1;
    if ((outf && outf[0]) || (out32 && out32[0]) || (out16 && out16[0])) {
      result = decode_track_samples(file, out16, out32, outf, samples, i);
      advancePosition(atrack->current_position, samples);
    }
    int c = atrack->channels;
    if (out16) out16 += c;
    if (out32) out32 += c;
    if (outf) outf += c;
  }
  return result;
}

extern "C" int kvquicktime_decode_audio_track(kvquicktime_t* file, void* output, long samples, int track)
{
  if (track < 0 || track >= file->total_atracks) return 0;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  if (!atrack->codec || !atrack->codec->decode_audio) return 0;
  int result = atrack->codec->decode_audio(file, output, samples, track);
  advancePosition(atrack->current_position, samples);
  return result;
}

extern "C" int kvquicktime_decode_audio_track_converted(kvquicktime_t* file, int16_t** out16, int32_t** out32,
                                                        float** outf, long samples, int track)
{
  if (track < 0 || track >= file->total_atracks) return 1;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  if (atrack->eof) return 1;
  int delivered = decode_track_samples(file, out16, out32, outf, samples, track);
  advancePosition(atrack->current_position, samples);
  return delivered <= 0 ? 1 : 0;
}

extern "C" int kvquicktime_encode_audio_track(kvquicktime_t* file, int16_t** in16, void*, float** inf, long samples,
                                              int track)
{
  if (track < 0 || track >= file->total_atracks) return 1;
  kvquicktime_start_encoding(file);
  if (samples <= 0) return 0;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  if (!atrack->codec || !atrack->codec->encode_audio) return 1;
  if (atrack->sample_format == 0) atrack->codec->encode_audio(file, nullptr, 0, track);
  if (!grow_samples(atrack, samples)) return 1;
  lkvqt_inputs_to_samples(file, in16, inf, atrack->sample_buffer, atrack->channels, samples, atrack->sample_format);
  advancePosition(atrack->current_position, samples);
  return atrack->codec->encode_audio(file, atrack->sample_buffer, samples, track);
}

extern "C" int kvquicktime_encode_audio(kvquicktime_t* file, int16_t** in16, void* ignored, float** inf, long samples)
{
  return kvquicktime_encode_audio_track(file, in16, ignored, inf, samples, 0);
}

extern "C" int kvquicktime_encode_audio_raw(kvquicktime_t* file, void* input, long samples, int track)
{
  if (samples == 0 || track < 0 || track >= file->total_atracks) return 0;
  kvquicktime_start_encoding(file);
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  advancePosition(atrack->current_position, samples);
  if (!atrack->codec || !atrack->codec->encode_audio) return 0;
  atrack->codec->encode_audio(file, input, samples, track);
  return file->io_error || file->write_failed ? 0 : (int)samples;
}

extern "C" int kvquicktime_total_audio_channels(kvquicktime_t* file)
{
  int total = 0;
  for (int i = 0; i < file->total_atracks; i++) total += file->atracks[i].channels;
  return total;
}

extern "C" int kvquicktime_decode_audio_channel(kvquicktime_t* file, int16_t* out16, int32_t* out32, float* outf,
                                                long samples, int channel)
{
  int track_channel = 0;
  int track = kvquicktime_audio_track_of_channel(file, channel, &track_channel);
  if (track < 0 || track >= file->total_atracks) return 1;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  if (atrack->eof) return 1;
  int c = atrack->channels;
  if (c <= 0 || track_channel >= c) return 1;
  std::vector<int16_t*> a16((size_t)c, nullptr);
  std::vector<int32_t*> a32((size_t)c, nullptr);
  std::vector<float*> af((size_t)c, nullptr);
  a16[(size_t)track_channel] = out16;
  a32[(size_t)track_channel] = out32;
  af[(size_t)track_channel] = outf;
  int delivered = decode_track_samples(file, out16 ? a16.data() : nullptr, out32 ? a32.data() : nullptr,
                                       outf ? af.data() : nullptr, samples, track);
  advancePosition(atrack->current_position, delivered);
  return delivered < 0 ? 1 : 0;
}
