// The packed 10-bit to v210 repack against ffmpeg: its bitpacked encoding
// (the RFC 4175 payload layout) of a testsrc picture, repacked, must be
// byte for byte ffmpeg's own v210 encoding of the same picture, at widths
// with and without a partial 6-pixel group.
#include <gtest/gtest.h>

#include <string>

#include "netiorecv.h"
#include "toolrun.h"

using namespace lumrixtest;

TEST(V210Pack, EqualsFfmpegsV210)
{
  if (!haveTool("ffmpeg")) {
    if (onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  struct Size {
    uint32_t w, h;
  } sizes[] = {{1920, 1080}, {1280, 720}, {720, 576}, {3840, 2160}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const std::string src = "ffmpeg -v error -f lavfi -i testsrc=size=" + std::to_string(s.w) + "x" +
                            std::to_string(s.h) + " -frames:v 1 -pix_fmt yuv422p10le ";
    const std::string packed = runBytes(src + "-c:v bitpacked -f rawvideo -");
    const std::string ref = runBytes(src + "-c:v v210 -f rawvideo -");
    ASSERT_EQ(packed.size(), (size_t)s.w * s.h * 5 / 2);
    const uint32_t stride = (s.w + 47) / 48 * 128;
    ASSERT_EQ(ref.size(), (size_t)stride * s.h);
    std::string out(ref.size(), '\x55');
    NetIOPacked10ToV210(reinterpret_cast<uint8_t*>(&out[0]), stride, reinterpret_cast<const uint8_t*>(packed.data()),
                        s.w, s.h, false);
    size_t first = 0;
    while (first < out.size() && out[first] == ref[first]) first++;
    EXPECT_EQ(first, out.size()) << "first difference at byte " << first << " (line " << first / stride << ")";
  }
}
