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

#include "toolrun.h"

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

namespace {

// `bits` zero bits put before a bit stream (most significant bit first).
std::vector<uint8_t> after(const std::string& in, uint32_t bits)
{
  std::vector<uint8_t> out(bits / 8, 0);
  const uint32_t s = bits % 8;
  uint8_t carry = 0;
  for (unsigned char c : in) {
    out.push_back(uint8_t(carry | (s ? c >> s : c)));
    carry = s ? uint8_t(c << (8 - s)) : 0;
  }
  out.push_back(carry);
  return out;
}

} // namespace

// The low 8 bits of packed 10-bit words from any bit: ffmpeg's bitpacked
// stream of a picture read from bit 0 and from each place a packet's user
// words can start (bits 1 to 7 into a byte, bit 62 as in an RFC 8331
// packet) gives the low bytes of ffmpeg's own 10-bit samples of it, in the
// stream's Cb Y Cr Y order; only the bytes the words fall in are read.
TEST(PixconvPacked, LowEightBitsOfPackedWordsAreFfmpegsSamples)
{
  if (!haveFfmpeg()) {
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "ffmpeg not installed";
    GTEST_SKIP() << "ffmpeg not installed";
  }
  const uint32_t w = 54, h = 2;
  const std::string in = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                         std::to_string(h) + " -frames:v 1 -pix_fmt yuv422p10le ";
  const std::string packed = lumrixtest::runBytes(in + "-c:v bitpacked -f rawvideo -");
  const std::string planes = lumrixtest::runBytes(in + "-f rawvideo -");
  const uint32_t count = 2 * w * h;
  ASSERT_EQ(packed.size(), size_t(count) * 10 / 8);
  ASSERT_EQ(planes.size(), size_t(count) * 2);
  const auto sample = [&](size_t plane, size_t i) {
    const size_t at = 2 * (plane == 0 ? 0 : plane == 1 ? w * h : w * h + w * h / 2) + 2 * i;
    return uint8_t(planes[at]);   // the low byte of the little-endian word
  };
  std::vector<uint8_t> want;
  for (size_t p = 0; p < size_t(w) * h / 2; ++p)
    for (uint8_t s : {sample(1, p), sample(0, 2 * p), sample(2, p), sample(0, 2 * p + 1)}) want.push_back(s);
  for (uint32_t first : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 62u}) {
    SCOPED_TRACE(first);
    // The stream ends where its last word does: a read past it would be
    // one past the buffer.
    std::vector<uint8_t> src = after(packed, first);
    src.resize((first + 10 * size_t(count) + 7) / 8);
    std::vector<uint8_t> got(count + 1, 0xEE);
    ccnvt_YCbCr10Packed_to_low8_from10(got.data(), src.data(), first, count);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end() - 1), want);
    EXPECT_EQ(got.back(), 0xEE);
  }
}
