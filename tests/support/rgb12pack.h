// 12-bit RGB card rows ('R12L', 'R12B': 8 pixels in nine 32-bit words,
// components R G B from bit 0 upward) packed from ffmpeg's gbrp12le planes.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumrixtest {

// gbrp12le picture (planes G, B, R of width x height 16-bit samples) as
// card rows of rowBytes each (at least (36 x width + 7) / 8), words
// big-endian when bigEndian.
inline std::vector<uint8_t> packRgb12(const std::string& gbrp, uint32_t width, uint32_t height, uint32_t rowBytes,
                                      bool bigEndian)
{
  const size_t plane = (size_t)width * height;
  std::vector<uint8_t> out((size_t)rowBytes * height, 0);
  if (gbrp.size() < plane * 6) return {};
  auto sample = [&](int p, size_t i) {
    uint16_t v;
    memcpy(&v, gbrp.data() + (p * plane + i) * 2, 2);
    return (uint32_t)v & 0xFFFu;
  };
  const size_t used = ((size_t)width * 36 + 7) / 8;
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> run((used + 3) & ~(size_t)3, 0);
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = (size_t)y * width + x;
      const uint32_t c[3] = {sample(2, i), sample(0, i), sample(1, i)};   // R G B
      for (int k = 0; k < 3; ++k) {
        const size_t bit = ((size_t)x * 3 + k) * 12;
        for (int b = 0; b < 12; ++b)
          if (c[k] >> b & 1u) run[(bit + b) / 8] |= (uint8_t)(1u << ((bit + b) % 8));
      }
    }
    if (bigEndian) {
      // Whole words turned round; a last part word of n bytes keeps its n
      // low bytes, the most significant first.
      const size_t whole = used & ~(size_t)3, part = used - whole;
      for (size_t w = 0; w < whole; w += 4) {
        std::swap(run[w], run[w + 3]);
        std::swap(run[w + 1], run[w + 2]);
      }
      for (size_t j = 0; j < part / 2; ++j) std::swap(run[whole + j], run[whole + part - 1 - j]);
    }
    memcpy(out.data() + (size_t)y * rowBytes, run.data(), used);
  }
  return out;
}

} // namespace lumrixtest
