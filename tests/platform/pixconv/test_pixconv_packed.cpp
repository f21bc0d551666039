// Packed 10-bit 4:2:2 (RFC 4175 groups, ffmpeg's bitpacked) to v210 against
// ffmpeg's v210 encoder fed the same 10-bit planes, at widths that take the
// six-pixel blocks and widths that do not.
#include "pixconv_planar.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

std::vector<uint8_t> readAll(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(PixconvPacked, Packed10ToV210MatchesFfmpeg)
{
  if (!haveFfmpeg()) {
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "ffmpeg not installed";
    GTEST_SKIP() << "ffmpeg not installed";
  }
  char tmpl[] = "/tmp/lumrix_packed_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Size {
    uint32_t w, h;
  } sizes[] = {{1920, 4}, {720, 6}, {1280, 4}, {6, 2}, {54, 2}, {50, 2}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const std::string in = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(s.w) + "x" +
                           std::to_string(s.h) + " -frames:v 1 -pix_fmt yuv422p10le ";
    ASSERT_EQ(std::system((in + "-c:v bitpacked -f rawvideo " + dir + "/p.packed").c_str()), 0);
    ASSERT_EQ(std::system((in + "-c:v v210 -f rawvideo " + dir + "/p.v210").c_str()), 0);
    const std::vector<uint8_t> packed = readAll(dir + "/p.packed"), want = readAll(dir + "/p.v210");
    const uint32_t pitch = pc012vPitch(s.w);
    ASSERT_EQ(packed.size(), size_t(s.w) / 2 * 5 * s.h);
    ASSERT_EQ(want.size(), size_t(pitch) * s.h);
    // Our rows may be wider than the picture's; the bytes past it are zero.
    const uint32_t wide = pitch + 128;
    std::vector<uint8_t> got(size_t(wide) * s.h, 0xEE);
    ASSERT_EQ(ccnvt_4175_to_v210(got.data(), wide, packed.data(), packed.size(), s.w, s.h), wide * s.h);
    for (uint32_t r = 0; r < s.h; ++r) {
      EXPECT_EQ(memcmp(got.data() + size_t(r) * wide, want.data() + size_t(r) * pitch, pitch), 0) << "row " << r;
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + long(size_t(r) * wide + pitch), got.begin() + long(size_t(r + 1) * wide)),
                std::vector<uint8_t>(128, 0))
          << "row " << r;
    }
    // A source short of the picture and an odd width are refused.
    EXPECT_EQ(ccnvt_4175_to_v210(got.data(), wide, packed.data(), packed.size() - 1, s.w, s.h), 0u);
  }
  std::vector<uint8_t> any(1024);
  EXPECT_EQ(ccnvt_4175_to_v210(any.data(), 0, any.data(), any.size(), 5, 1), 0u);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
