/*
 * Remaps PCM channels in place and measures peak and RMS of the result in the same pass. Each map
 * entry is a bit mask of the source channels summed into that output; a null map only meters. One
 * routine takes stereo pairs in separate buffers, while the 16-bit and 32-bit interleaved entry
 * points share a template. All return the frame count left after limiting it to the buffer size.
 */
#include "kvaudioremap.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

extern "C" {

// Null pairs are allowed: they mix as silence, and their peak and rms entries keep the caller's
// values.
uint32_t AudioRemap16BitPairs(uint8_t* const* pairs, uint32_t channels, uint32_t bytes, uint32_t frames,
                              const uint32_t* map, int32_t* peak, int32_t* rms)
{
  if (!pairs) return 0;
  if (channels > 2 * KVAUDIO_REMAP_PAIRS) channels = 2 * KVAUDIO_REMAP_PAIRS;
  channels &= ~1u;
  // A frame takes 4 bytes of each pair buffer (two 16-bit samples), so 4096 bytes allow at most
  // 1024 frames.
  if (frames > bytes / 4) frames = bytes / 4;
  const uint32_t npairs = channels / 2;

  bool identity = true;
  if (map)
    for (uint32_t o = 0; o < channels && identity; ++o)
      if (pairs[o / 2] && map[o] != (1u << o)) identity = false;

  uint32_t pk[2 * KVAUDIO_REMAP_PAIRS] = {};
  double sum[2 * KVAUDIO_REMAP_PAIRS] = {};
  int16_t in[2 * KVAUDIO_REMAP_PAIRS];
  for (uint32_t i = 0; i < frames; ++i) {
    // Every source sample of this frame is read before any is overwritten.
    for (uint32_t c = 0; c < channels; ++c) {
      in[c] = 0;
      if (pairs[c / 2]) memcpy(&in[c], pairs[c / 2] + (size_t)i * 4 + (c & 1) * 2, 2);
    }
    for (uint32_t o = 0; o < channels; ++o) {
      uint8_t* p = pairs[o / 2];
      if (!p) continue;
      int32_t v = in[o];
      // A null map leaves identity true, so this test also guards the read of map below.
      if (!identity) {
        const uint32_t mask = map[o];
        if (mask != (1u << o)) {
          v = 0;
          for (uint32_t s = 0; s < channels; ++s)
            if (mask & (1u << s)) v += in[s];
          v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
          const int16_t w = (int16_t)v;
          memcpy(p + (size_t)i * 4 + (o & 1) * 2, &w, 2);
        }
      }
      const uint32_t a = (uint32_t)(v < 0 ? -v : v);
      if (a > pk[o]) pk[o] = a;
      sum[o] += (double)v * v;
    }
  }
  for (uint32_t q = 0; q < npairs; ++q) {
    if (!pairs[q]) continue;
    uint32_t lv[2], rv[2];
    for (int k = 0; k < 2; ++k) {
      const uint32_t c = 2 * q + k;
      lv[k] = KvAudioLevelWord(pk[c]);
      rv[k] = KvAudioLevelWord(frames ? sqrt(sum[c] / frames) : 0.0);
    }
    // First channel in the low half, second in the high half: 0x1234 and 0x0010 give 0x00101234.
    if (peak) peak[q] = (int32_t)(lv[0] | (lv[1] << 16));
    if (rms) rms[q] = (int32_t)(rv[0] | (rv[1] << 16));
  }
  return frames;
}

} // extern "C"

namespace {

template <typename T>
uint32_t remapInterleaved(uint8_t* data, uint32_t channels, uint32_t bytes, uint32_t frames, const uint32_t* map,
                          int32_t* peak, int32_t* rms)
{
  if (!data) return 0;
  if (channels > 2 * KVAUDIO_REMAP_PAIRS) channels = 2 * KVAUDIO_REMAP_PAIRS;
  channels &= ~1u;
  // Keeps stride nonzero for the division below; a count of 1 has become 0 by now.
  if (channels == 0) return 0;
  const uint32_t stride = channels * (uint32_t)sizeof(T);
  if (frames > bytes / stride) frames = bytes / stride;
  // 32-bit samples are metered on their top 16 bits, so both widths report on one scale:
  // 0x40000000 counts as 16384.
  const int shift = sizeof(T) == 4 ? 16 : 0;
  const int64_t hi = sizeof(T) == 4 ? INT32_MAX : INT16_MAX, lo = -hi - 1;

  bool identity = true;
  if (map)
    for (uint32_t o = 0; o < channels && identity; ++o)
      if (map[o] != (1u << o)) identity = false;

  uint32_t pk[2 * KVAUDIO_REMAP_PAIRS] = {};
  double sum[2 * KVAUDIO_REMAP_PAIRS] = {};
  T in[2 * KVAUDIO_REMAP_PAIRS];
  for (uint32_t i = 0; i < frames; ++i) {
    uint8_t* row = data + (size_t)i * stride;
    // Outputs overwrite the row while later ones still need the original samples; with this copy,
    // masks {2, 1} swap two channels.
    memcpy(in, row, stride);
    for (uint32_t o = 0; o < channels; ++o) {
      int64_t v = in[o];
      if (!identity && map[o] != (1u << o)) {
        v = 0;
        for (uint32_t s = 0; s < channels; ++s)
          if (map[o] & (1u << s)) v += in[s];
        // Saturates instead of wrapping: two 32-bit samples of 2000000000 sum to 4000000000 in 64
        // bits and are stored as 2147483647.
        v = v > hi ? hi : v < lo ? lo : v;
        const T w = (T)v;
        memcpy(row + (size_t)o * sizeof(T), &w, sizeof(T));
      }
      const int32_t m = (int32_t)(v >> shift);
      const uint32_t a = (uint32_t)(m < 0 ? -(int64_t)m : m);
      if (a > pk[o]) pk[o] = a;
      sum[o] += (double)m * m;
    }
  }
  for (uint32_t q = 0; q < channels / 2; ++q) {
    uint32_t lv[2], rv[2];
    for (int k = 0; k < 2; ++k) {
      const uint32_t c = 2 * q + k;
      lv[k] = KvAudioLevelWord(pk[c]);
      rv[k] = KvAudioLevelWord(frames ? sqrt(sum[c] / frames) : 0.0);
    }
    if (peak) peak[q] = (int32_t)(lv[0] | (lv[1] << 16));
    if (rms) rms[q] = (int32_t)(rv[0] | (rv[1] << 16));
  }
  return frames;
}

} // namespace

extern "C" {

uint32_t AudioRemap16Bit(uint8_t* data, uint32_t channels, uint32_t bytes, uint32_t frames, const uint32_t* map,
                         int32_t* peak, int32_t* rms)
{
  return remapInterleaved<int16_t>(data, channels, bytes, frames, map, peak, rms);
}

uint32_t AudioRemap32Bit(uint8_t* data, uint32_t channels, uint32_t bytes, uint32_t frames, const uint32_t* map,
                         int32_t* peak, int32_t* rms)
{
  return remapInterleaved<int32_t>(data, channels, bytes, frames, map, peak, rms);
}

} // extern "C"
