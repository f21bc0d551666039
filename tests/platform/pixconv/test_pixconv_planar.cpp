// 4:2:0 to UYVY against ffmpeg's uyvy422 of the same planes, byte for byte:
// chroma lines repeated, as -sws_flags neighbor does on one filter thread
// (its slices would otherwise each start a chroma line of their own). Sizes
// take the vector rows, their scalar tails and the cache-bypassing stores
// of large pictures.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixconv_planar.h"
#include "toolrun.h"

namespace {

struct PlanarCase {
  const char* name;
  int32_t w, h;
  bool yv12;
};

void PrintTo(const PlanarCase& c, std::ostream* os) { *os << c.name; }

class Planar420 : public ::testing::TestWithParam<PlanarCase> {};

TEST_P(Planar420, EqualsFfmpegUyvy)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is needed on CI";
    GTEST_SKIP() << "ffmpeg missing";
  }
  const PlanarCase& c = GetParam();
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  char path[] = "/tmp/planar420-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size +
                    " -frames:v 1 -pix_fmt yuv420p -f rawvideo -y " + path).c_str()),
            0);
  const std::string i420 = lumrixtest::runBytes(std::string("cat ") + path);
  const std::string want = lumrixtest::runBytes("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + size +
                                                " -i " + path + " -filter_threads 1 -sws_flags neighbor -pix_fmt uyvy422 -f rawvideo -");
  unlink(path);
  const size_t luma = size_t(c.w) * c.h, chroma = size_t((c.w + 1) / 2) * ((c.h + 1) / 2);
  ASSERT_EQ(i420.size(), luma + 2 * chroma);
  ASSERT_EQ(want.size(), size_t((c.w + 1) / 2) * 4 * c.h);
  // YV12 holds V before U; the planes are swapped to make it.
  std::string src = i420;
  if (c.yv12) src = i420.substr(0, luma) + i420.substr(luma + chroma, chroma) + i420.substr(luma, chroma);
  // Odd offsets: the output is not 16-byte aligned in the unaligned cases.
  std::vector<uint8_t> out(want.size() + 16, 0xEE);
  uint8_t* dst = out.data() + (c.w % 2 ? 1 : 0);
  const int32_t pitch = (c.w + 1) / 2 * 4;
  if (c.yv12) cycbcr_yv12_to_uyvy(dst, reinterpret_cast<const uint8_t*>(src.data()), c.w, c.h, pitch, c.w);
  else cycbcr_i420_to_uyvy(dst, reinterpret_cast<const uint8_t*>(src.data()), c.w, c.h, pitch, c.w);
  EXPECT_EQ(memcmp(dst, want.data(), want.size()), 0);
  // Nothing past the picture is written.
  EXPECT_EQ(dst[want.size()], 0xEE);
}

const PlanarCase kPlanar[] = {
    {"i420_2160", 3840, 2160, false}, {"yv12_2160", 3840, 2160, true}, {"i420_1080", 1920, 1080, false},
    {"i420_720x576", 720, 576, false}, {"i420_46x32", 46, 32, false},
};

INSTANTIATE_TEST_SUITE_P(Pixconv, Planar420, ::testing::ValuesIn(kPlanar),
                         [](const ::testing::TestParamInfo<PlanarCase>& i) { return std::string(i.param.name); });

} // namespace
