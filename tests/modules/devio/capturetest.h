// What the capture boards' tests share: the skip of a test whose outside
// tool is missing (a failure on CI), MD5 of a picture as ffmpeg's framemd5
// prints it, and the MD5s of a framemd5 run.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "toolrun.h"
#include "wholeaccess.h"

#define CAPTURE_SKIP_WITHOUT(tool)                                            \
  do {                                                                        \
    if (!lumrixtest::haveTool(tool)) {                                        \
      if (lumrixtest::onCi()) FAIL() << tool << " is needed on CI";           \
      GTEST_SKIP() << tool << " missing";                                     \
    }                                                                         \
  } while (0)

namespace capturetest {

inline std::string md5Hex(const uint8_t* data, size_t n)
{
  uint8_t sum[16];
  av_md5_sum(sum, data, int(n));
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

// The last field of each packet line of an ffmpeg framemd5 command.
inline std::vector<std::string> framemd5(const std::string& cmd)
{
  std::vector<std::string> out;
  std::istringstream in(lumrixtest::runBytes(cmd));
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    const size_t at = l.rfind(',');
    if (at == std::string::npos) continue;
    size_t b = at + 1;
    while (b < l.size() && l[b] == ' ') ++b;
    out.push_back(l.substr(b));
  }
  return out;
}

// PSNR of two 8-bit pictures of n samples each (99 when equal).
inline double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
  const double se = double(lumrixtest::squaredError8(a, b, n));
  return se == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * double(n) / se);
}

} // namespace capturetest
