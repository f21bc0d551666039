// Pictures compared as their 10-bit samples: a v210 picture's samples in
// line order (Cb Y Cr Y ...), of every lineStep-th line (large pictures
// under the sanitizers), and the PSNR of two such lists.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "wholeaccess.h"

namespace lumrixtest {

LUMRIX_WHOLE_ACCESS inline std::vector<uint16_t> v210Samples(const uint8_t* v210, uint32_t width, uint32_t height,
                                                          uint32_t lineStep = 1)
{
  const uint32_t stride = (width + 47) / 48 * 128, words = width * 2 / 3;
  if (!lineStep) lineStep = 1;
  std::vector<uint16_t> s(size_t(words) * 3 * ((height + lineStep - 1) / lineStep));
  uint16_t* out = s.data();
  wholeWrite(out, s.size() * 2);
  size_t n = 0;
  for (uint32_t y = 0; y < height; y += lineStep) {
    wholeRead(v210 + size_t(y) * stride, size_t(words) * 4);
    for (uint32_t i = 0; i < words; ++i) {
      uint32_t w;
      memcpy(&w, v210 + size_t(y) * stride + 4 * i, 4);
      out[n++] = uint16_t(w & 0x3FF);
      out[n++] = uint16_t((w >> 10) & 0x3FF);
      out[n++] = uint16_t((w >> 20) & 0x3FF);
    }
  }
  return s;
}

// 99 for equal lists.
inline double psnr10(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
  if (a.size() != b.size() || a.empty()) return 0.0;
  const double sum = double(squaredError16(a.data(), b.data(), a.size()));
  if (sum == 0) return 99.0;
  return 10.0 * log10(1023.0 * 1023.0 / (sum / double(a.size())));
}

}  // namespace lumrixtest
