// Pictures compared as their 10-bit samples: a v210 picture's samples in
// line order (Cb Y Cr Y ...), and the PSNR of two such lists.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace lumrixtest {

inline std::vector<uint16_t> v210Samples(const uint8_t* v210, uint32_t width, uint32_t height)
{
  const uint32_t stride = (width + 47) / 48 * 128;
  std::vector<uint16_t> s;
  s.reserve(size_t(width) * 2 * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t i = 0; i < width * 2 / 3; ++i) {
      uint32_t w;
      memcpy(&w, v210 + size_t(y) * stride + 4 * i, 4);
      for (int k = 0; k < 3; ++k) s.push_back(uint16_t((w >> (10 * k)) & 0x3FF));
    }
  return s;
}

// 99 for equal lists.
inline double psnr10(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  if (sum == 0) return 99.0;
  return 10.0 * log10(1023.0 * 1023.0 / (sum / double(a.size())));
}

}  // namespace lumrixtest
