// Frames the KONA run tests feed a simulated input: frame n's picture is
// its number's bytes and channel c's samples count from (c << 24) + n * 1000,
// so every picture and every sample says where it came from.
#pragma once

#include <stdint.h>
#include <string.h>

#include "boardsim.h"

namespace konaframes {

constexpr size_t kSamples = 1920;   // 48 kHz at 25 frames a second: the same every frame
constexpr size_t kPicture = 64;

inline boardsim::SimFrame frameOf(int n)
{
  boardsim::SimFrame f;
  f.video.resize(kPicture);
  for (size_t i = 0; i < kPicture; i += 4) memcpy(f.video.writable() + i, &n, 4);
  f.audio.resize(kSamples * 16);
  for (size_t s = 0; s < kSamples; ++s)
    for (int c = 0; c < 16; ++c) f.audio[s * 16 + size_t(c)] = int32_t((c << 24) + n * 1000 + int(s));
  f.rp188[0] = uint32_t(n);
  return f;
}

inline int numberOf(const uint8_t* p)
{
  int n = 0;
  memcpy(&n, p, 4);
  return n;
}

} // namespace konaframes
