// The writer's small pure routines: sound pairs split to mono tracks, and
// the seconds of a known duration.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

// Each of the n stereo sample frames of `src` (two little-endian 32-bit
// containers, 24 bits in their upper three bytes) to 3 bytes of `left`
// and 3 of `right`.
inline void splitStereo24(uint8_t* left, uint8_t* right, const uint8_t* src, uint32_t n)
{
  for (uint32_t i = 0; i < n; ++i, src += 8, left += 3, right += 3) {
    memcpy(left, src + 1, 3);
    memcpy(right, src + 5, 3);
  }
}

// Whole seconds holding `frames` at rate/scale, rounded up (90000 frames
// at 30000/1001 are 3003 s); 0 for a rate that is not a clip rate
// (23.976, 24, 25, 29.97, 30, 50, 59.94, 60).
inline uint32_t amtDurationSeconds(uint64_t frames, uint32_t rate, uint32_t scale)
{
  static const uint32_t kRates[][2] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};
  if (!rate || !scale) return 0;
  bool listed = false;
  for (const auto& r : kRates) listed = listed || uint64_t(rate) * r[1] == uint64_t(scale) * r[0];
  if (!listed) return 0;
  const uint64_t num = frames * scale;
  return uint32_t(std::min<uint64_t>((num + rate - 1) / rate, 0xFFFFFFFEu));
}
