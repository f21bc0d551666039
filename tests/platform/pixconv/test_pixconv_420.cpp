// 2vuy to I420 and YV12 against ffmpeg's yuv420p of the same uyvy422
// picture (nearest-neighbour scaling on one filter thread): the luma plane
// byte for byte, each chroma sample within 2; the planes in each code's
// order. And back: I420 and YV12 to 2vuy equal ffmpeg's uyvy422 of ffmpeg's
// planes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixconv_420.h"
#include "toolrun.h"

namespace {

struct Case {
  const char* name;
  uint32_t w, h;
  bool yv12;
  uint32_t padding;   // bytes after each 2vuy row
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string tempPath()
{
  char path[] = "/tmp/pixconv420-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

class To420 : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) {
      if (lumrixtest::onCi()) FAIL() << "ffmpeg is needed on CI";
      GTEST_SKIP() << "ffmpeg missing";
    }
  }
};

TEST_P(To420, MatchesFfmpeg)
{
  const Case& c = GetParam();
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  const std::string path = tempPath();
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size +
                    " -frames:v 1 -pix_fmt uyvy422 -f rawvideo -y " + path).c_str()),
            0);
  const std::string uyvy = lumrixtest::runBytes("cat " + path);
  const std::string want = lumrixtest::runBytes("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s " + size + " -i " +
                                                path + " -filter_threads 1 -sws_flags neighbor -pix_fmt yuv420p -f rawvideo -");
  unlink(path.c_str());
  const size_t luma = size_t(c.w) * c.h, chroma = size_t(c.w / 2) * ((c.h + 1) / 2);
  ASSERT_EQ(uyvy.size(), luma * 2);
  ASSERT_EQ(want.size(), luma + 2 * chroma);
  ASSERT_EQ(ccnvt_420_bytes(c.w, c.h), want.size());

  const uint32_t pitch = c.w * 2 + c.padding;
  std::vector<uint8_t> src(size_t(pitch) * c.h, 0x55);
  for (uint32_t y = 0; y < c.h; ++y) memcpy(&src[size_t(y) * pitch], uyvy.data() + size_t(y) * c.w * 2, c.w * 2);
  std::vector<uint8_t> out(want.size() + 8, 0xEE);
  const uint32_t n = c.yv12 ? ccnvt_2vuy_yv12(out.data(), src.data(), c.w, c.h, pitch)
                            : ccnvt_2vuy_i420(out.data(), src.data(), c.w, c.h, pitch);
  ASSERT_EQ(n, want.size());
  EXPECT_EQ(out[want.size()], 0xEE) << "written past the picture";
  EXPECT_EQ(memcmp(out.data(), want.data(), luma), 0) << "luma";
  // ffmpeg's planes are U then V; YV12 has V first.
  const size_t uAt = luma + (c.yv12 ? chroma : 0), vAt = luma + (c.yv12 ? 0 : chroma);
  int worst = 0;
  for (size_t i = 0; i < chroma; ++i) {
    worst = std::max(worst, std::abs(int(out[uAt + i]) - int(uint8_t(want[luma + i]))));
    worst = std::max(worst, std::abs(int(out[vAt + i]) - int(uint8_t(want[luma + chroma + i]))));
  }
  EXPECT_LE(worst, 2);
}

const Case kTo420[] = {
    {"i420_2160", 3840, 2160, false, 0}, {"yv12_2160", 3840, 2160, true, 0}, {"i420_1080", 1920, 1080, false, 0},
    {"yv12_1080_padded", 1920, 1080, true, 64}, {"i420_720x486", 720, 486, false, 0}, {"yv12_46x32", 46, 32, true, 6},
};
INSTANTIATE_TEST_SUITE_P(Pixconv, To420, ::testing::ValuesIn(kTo420),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

class From420 : public To420 {};

TEST_P(From420, MatchesFfmpeg)
{
  const Case& c = GetParam();
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  const std::string path = tempPath();
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size +
                    " -frames:v 1 -pix_fmt yuv420p -f rawvideo -y " + path).c_str()),
            0);
  const std::string i420 = lumrixtest::runBytes("cat " + path);
  const std::string want = lumrixtest::runBytes("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -i " +
                                                path + " -filter_threads 1 -sws_flags neighbor -pix_fmt uyvy422 -f rawvideo -");
  unlink(path.c_str());
  const size_t luma = size_t(c.w) * c.h, chroma = size_t(c.w / 2) * ((c.h + 1) / 2);
  ASSERT_EQ(i420.size(), luma + 2 * chroma);
  ASSERT_EQ(want.size(), luma * 2);
  std::string src = i420;
  if (c.yv12) src = i420.substr(0, luma) + i420.substr(luma + chroma, chroma) + i420.substr(luma, chroma);
  const uint32_t pitch = c.w * 2 + c.padding;
  std::vector<uint8_t> out(size_t(pitch) * c.h + 8, 0xEE);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src.data());
  const uint32_t n = c.yv12 ? ccnvt_yv12_2vuy(out.data(), s, c.w, c.h, pitch, 0) : ccnvt_i420_2vuy(out.data(), s, c.w, c.h, pitch);
  ASSERT_EQ(n, pitch * c.h);
  for (uint32_t y = 0; y < c.h; ++y)
    ASSERT_EQ(memcmp(&out[size_t(y) * pitch], want.data() + size_t(y) * c.w * 2, c.w * 2), 0) << "row " << y;
  EXPECT_EQ(out[size_t(pitch) * c.h], 0xEE) << "written past the picture";
}

const Case kFrom420[] = {
    {"i420_1080", 1920, 1080, false, 0}, {"yv12_1080", 1920, 1080, true, 0}, {"yv12_2160_padded", 3840, 2160, true, 128},
    {"i420_46x32", 46, 32, false, 2},
};
INSTANTIATE_TEST_SUITE_P(Pixconv, From420, ::testing::ValuesIn(kFrom420),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Sizes the conversions refuse, writing nothing.
TEST(Pixconv420, RefusesOddWidthsAndShortPitches)
{
  std::vector<uint8_t> src(64 * 4, 0x10), dst(64 * 4, 0xEE);
  struct Row {
    uint32_t w, h, pitch;
  };
  for (const Row& r : {Row{5, 4, 10}, Row{0, 4, 0}, Row{8, 0, 16}, Row{8, 4, 14}}) {
    EXPECT_EQ(ccnvt_2vuy_i420(dst.data(), src.data(), r.w, r.h, r.pitch), 0u) << r.w << "x" << r.h;
    EXPECT_EQ(ccnvt_2vuy_yv12(dst.data(), src.data(), r.w, r.h, r.pitch), 0u);
    EXPECT_EQ(ccnvt_i420_2vuy(dst.data(), src.data(), r.w, r.h, r.pitch), 0u);
    EXPECT_EQ(ccnvt_yv12_2vuy(dst.data(), src.data(), r.w, r.h, r.pitch, 0), 0u);
  }
  EXPECT_EQ(dst, std::vector<uint8_t>(64 * 4, 0xEE));
}

} // namespace

namespace {

// An odd height: the last line's chroma stands alone, the others are the
// rounded means of their pairs (ffmpeg makes no odd-height testsrc2).
TEST(Pixconv420, OddHeightLastLineIsItsOwnPair)
{
  // 2 x 3: rows of Cb Y0 Cr Y1.
  const uint8_t src[] = {10, 1, 20, 2, 13, 3, 25, 4, 100, 5, 200, 6};
  uint8_t out[12];
  memset(out, 0xEE, sizeof out);
  ASSERT_EQ(ccnvt_2vuy_i420(out, src, 2, 3, 4), 10u);
  const uint8_t want[] = {1, 2, 3, 4, 5, 6, 12, 100, 23, 200};
  EXPECT_EQ(memcmp(out, want, sizeof want), 0);
  EXPECT_EQ(out[10], 0xEE);
  ASSERT_EQ(ccnvt_2vuy_yv12(out, src, 2, 3, 4), 10u);
  const uint8_t wantV[] = {1, 2, 3, 4, 5, 6, 23, 200, 12, 100};
  EXPECT_EQ(memcmp(out, wantV, sizeof wantV), 0);
}

} // namespace

// Every chroma sample is exactly its line pair's rounded mean and every
// luma sample its own, on noise (where a near miss would show), for both
// plane orders: across the 32- and 16-pixel blocks and the pixels after
// them, and on pictures big enough for the planes to be streamed, aligned
// or not (then written in place), with an odd last line.
TEST(Pixconv420, ChromaIsTheExactRoundedMeanOfEachLinePair)
{
  struct Size {
    uint32_t w, h, padding, dstOffset;
  };
  for (const Size& z : {Size{58, 7, 10, 0}, Size{3840, 2160, 0, 0}, Size{3840, 2161, 64, 0}, Size{4096, 1800, 0, 1}}) {
    const uint32_t w = z.w, h = z.h, pitch = w * 2 + z.padding, cw = w / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> src(size_t(pitch) * h);
    uint32_t r = 12345;
    for (uint8_t& b : src) b = uint8_t((r = r * 1103515245u + 12345u) >> 16);
    for (const bool yv12 : {false, true}) {
      const size_t bytes = ccnvt_420_bytes(w, h);
      std::vector<uint8_t> buf(bytes + 64, 0xEE);
      // 16-byte aligned at dstOffset 0 (where the planes may be streamed).
      uint8_t* out = buf.data() + ((16 - reinterpret_cast<uintptr_t>(buf.data()) % 16) % 16) + z.dstOffset;
      ASSERT_EQ(yv12 ? ccnvt_2vuy_yv12(out, src.data(), w, h, pitch) : ccnvt_2vuy_i420(out, src.data(), w, h, pitch), bytes);
      EXPECT_EQ(out[bytes], 0xEE) << "written past the picture";
      const uint8_t* u = out + size_t(w) * h + (yv12 ? size_t(cw) * ch : 0);
      const uint8_t* v = out + size_t(w) * h + (yv12 ? 0 : size_t(cw) * ch);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          ASSERT_EQ(out[size_t(y) * w + x], src[size_t(y) * pitch + 2 * x + 1]) << w << "x" << h << " " << x << "," << y;
      for (uint32_t y = 0; y < ch; ++y) {
        const uint8_t* a = &src[size_t(2 * y) * pitch];
        const uint8_t* b = 2 * y + 1 < h ? a + pitch : a;
        for (uint32_t x = 0; x < cw; ++x) {
          ASSERT_EQ(u[size_t(y) * cw + x], (a[4 * x] + b[4 * x] + 1) >> 1)
              << w << "x" << h << " " << x << "," << y << (yv12 ? " yv12" : " i420");
          ASSERT_EQ(v[size_t(y) * cw + x], (a[4 * x + 2] + b[4 * x + 2] + 1) >> 1)
              << w << "x" << h << " " << x << "," << y << (yv12 ? " yv12" : " i420");
        }
      }
    }
  }
}
