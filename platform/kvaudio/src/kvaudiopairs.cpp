// Pair interleaves, per-channel peaks and gain (kvaudiopairs.h).
#include "kvaudiopairs.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>

namespace {

template <class T>
void interleave(uint8_t* buf, const uint8_t* const* f, uint32_t pairs, uint32_t n, uint32_t channels)
{
  T* out = reinterpret_cast<T*>(buf);
  const uint32_t used = std::min(pairs, (channels + 1) / 2);
  for (uint32_t p = 0; p < used; ++p) {
    const uint32_t c0 = 2 * p;
    for (uint32_t i = 0; i < n; ++i) {
      T l = 0, r = 0;
      if (f[p]) {
        memcpy(&l, f[p] + size_t(i) * 2 * sizeof(T), sizeof(T));
        memcpy(&r, f[p] + size_t(i) * 2 * sizeof(T) + sizeof(T), sizeof(T));
      }
      out[size_t(i) * channels + c0] = l;
      if (c0 + 1 < channels) out[size_t(i) * channels + c0 + 1] = r;
    }
  }
}

template <class T>
uint32_t peaks(const uint8_t* buf, uint32_t channels, uint32_t bytes, uint32_t n, const uint32_t* bits,
               uint16_t* levels)
{
  if (!buf || !levels || channels == 0 || channels > 16) return 0;
  n = std::min<uint32_t>(n, bytes / (channels * sizeof(T)));
  uint32_t peak[16] = {};
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      T s;
      memcpy(&s, buf + (size_t(i) * channels + c) * sizeof(T), sizeof(T));
      const int64_t v = s < 0 ? -int64_t(s) : int64_t(s);
      const uint32_t lv = uint32_t(std::min<int64_t>(65535, sizeof(T) == 2 ? v * 2 : v >> 15));
      peak[c] = std::max(peak[c], lv);
    }
  for (uint32_t c = 0; c < 16; ++c) levels[c] = (c < channels && (!bits || bits[c])) ? uint16_t(peak[c]) : 0;
  return n;
}

} // namespace

extern "C" {

uint32_t AudioDeinterleave32to16(const uint8_t* src, uint8_t* dst, uint8_t*, uint32_t, uint32_t count)
{
  if (!src || !dst) return 0;
  for (uint32_t i = 0; i < count * 2; ++i) {
    int32_t s;
    memcpy(&s, src + 4 * size_t(i), 4);
    const int16_t o = int16_t(s >> 16);
    memcpy(dst + 2 * size_t(i), &o, 2);
  }
  return count;
}

uint32_t AudioInterleave16to16(uint8_t* buf, const uint8_t* f0, const uint8_t* f1, const uint8_t* f2,
                               const uint8_t* f3, uint32_t n, uint32_t channels)
{
  if (!buf || channels == 0 || channels > 8) return 0;
  const uint8_t* f[4] = {f0, f1, f2, f3};
  interleave<int16_t>(buf, f, 4, n, channels);
  return n;
}

uint32_t AudioInterleave16to16_16(uint8_t* buf, const uint8_t* const* f, uint32_t n, uint32_t channels)
{
  if (!buf || !f || channels == 0 || channels > 16) return 0;
  interleave<int16_t>(buf, f, 8, n, channels);
  return n;
}

uint32_t AudioInterleave24to32(uint8_t* buf, const uint8_t* f0, const uint8_t* f1, const uint8_t* f2,
                               const uint8_t* f3, uint32_t n)
{
  if (!buf) return 0;
  const uint8_t* f[4] = {f0, f1, f2, f3};
  interleave<int32_t>(buf, f, 4, n, 8);
  return n;
}

uint32_t AudioInterleave32to32(uint8_t* buf, const uint8_t* f0, const uint8_t* f1, const uint8_t* f2,
                               const uint8_t* f3, uint32_t n, uint32_t channels)
{
  if (!buf || channels == 0 || channels > 8) return 0;
  const uint8_t* f[4] = {f0, f1, f2, f3};
  interleave<int32_t>(buf, f, 4, n, channels);
  return n;
}

uint32_t AudioInterleave32to32_16(uint8_t* buf, const uint8_t* const* f, uint32_t n, uint32_t channels)
{
  if (!buf || !f || channels == 0 || channels > 16) return 0;
  interleave<int32_t>(buf, f, 8, n, channels);
  return n;
}

uint32_t AudioChannelPeaks16(const uint8_t* buf, uint32_t channels, uint32_t bytes, uint32_t n,
                             const uint32_t* channelBits, uint16_t* levels)
{
  return peaks<int16_t>(buf, channels, bytes, n, channelBits, levels);
}

uint32_t AudioChannelPeaks32(const uint8_t* buf, uint32_t channels, uint32_t bytes, uint32_t n,
                             const uint32_t* channelBits, uint16_t* levels)
{
  return peaks<int32_t>(buf, channels, bytes, n, channelBits, levels);
}

void AudioGain16(int16_t* s, uint32_t count, float gain)
{
  for (uint32_t i = 0; i < count; ++i) {
    const double v = std::trunc(double(s[i]) * gain);
    s[i] = int16_t(std::min(32767.0, std::max(-32768.0, v)));
  }
}

void AudioGain32(int32_t* s, uint32_t count, float gain)
{
  for (uint32_t i = 0; i < count; ++i) {
    const double v = std::trunc(double(s[i]) * gain);
    s[i] = int32_t(std::min(2147483647.0, std::max(-2147483648.0, v)));
  }
}

} // extern "C"

extern "C" uint32_t KVAudioConvertFloatToStereoPcm(const float* left, const float* right, uint8_t* dst, uint32_t bits,
                                                   uint32_t count, uint32_t step)
{
  if (!left || !dst) return 0;
  if (!step) step = 1;
  const auto s16 = [](float f) {
    const long v = lrintf(f * 32768.0f);
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  };
  const auto s32 = [](float f) {
    const long long v = llrintf(f * 2147483648.0f);
    return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (bits == 16) {
      const int16_t pair[2] = {s16(left[i]), right ? s16(right[i]) : int16_t(0)};
      memcpy(dst + size_t(i) * step * 4, pair, 4);
    } else {
      const int32_t pair[2] = {s32(left[i]), right ? s32(right[i]) : 0};
      memcpy(dst + size_t(i) * step * 8, pair, 8);
    }
  }
  return count;
}
