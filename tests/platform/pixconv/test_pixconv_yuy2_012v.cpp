// 8-bit 4:2:2 to '012v', read back by ffmpeg's own v210 decoder: every
// sample is the source's (as ffmpeg reads the UYVY bytes) times four.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixconv.h"
#include "pixconv_planar.h"
#include "programrun.h"
#include "toolrun.h"

using namespace lumrixtest;

// Sizes: the NDI board's 720 (15 whole blocks), a width ending inside a
// six-pixel group and a block, source lines longer than the picture, and
// a picture large enough to be converted in bands on several threads.
TEST(Yuy2To012v, EqualsFfmpegsReadingOfTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  struct Case {
    int32_t w, h, srcPad;   // srcPad: bytes past each source line
  } cases[] = {{720, 16, 0}, {1000, 12, 0}, {724, 8, 40}, {1280, 720, 64}};
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size);
    // A picture over the whole 8-bit range (the timing codes 0 and 255 too).
    const std::string uyvy = runBytes("ffmpeg -v error -f lavfi -i testsrc2=s=" + size +
                                      ",lutyuv=y='val*1.3-40':u='val*1.4-50' -frames:v 1 -f rawvideo -pix_fmt uyvy422 -");
    const size_t line = size_t(c.w) * 2;
    ASSERT_EQ(uyvy.size(), line * c.h);
    std::vector<uint8_t> src((line + c.srcPad) * c.h, 0xEE);
    for (int32_t y = 0; y < c.h; ++y) memcpy(src.data() + (line + c.srcPad) * y, uyvy.data() + line * y, line);
    const uint32_t pitch = pc012vPitch(uint32_t(c.w));
    std::vector<uint8_t> out(size_t(pitch) * c.h, 0x77);
    ASSERT_EQ(cycbcr_yuy2_to_012v(out.data(), src.data(), c.w, c.h, 0, c.srcPad ? int32_t(line + c.srcPad) : 0), PC_OK);
    // The padding of each row is zero.
    const uint32_t used = uint32_t(c.w + 5) / 6 * 16;
    for (int32_t y = 0; y < c.h; ++y)
      for (uint32_t i = used; i < pitch; ++i) ASSERT_EQ(out[size_t(pitch) * y + i], 0) << y << " " << i;
    const std::string dir = testing::TempDir();
    const std::string srcPath = dir + "yuy2_012v_src.raw", outPath = dir + "yuy2_012v_out.v210";
    writeFile(srcPath, uyvy);
    writeFile(outPath, std::string(out.begin(), out.end()));
    const std::string want =
        runBytes("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s " + size + " -i " + srcPath + " -f rawvideo -pix_fmt yuv422p -");
    const std::string got =
        runBytes("ffmpeg -v error -f v210 -s " + size + " -i " + outPath + " -f rawvideo -pix_fmt yuv422p10le -");
    remove(srcPath.c_str());
    remove(outPath.c_str());
    const size_t samples = size_t(c.w) * c.h * 2;
    ASSERT_EQ(want.size(), samples);
    ASSERT_EQ(got.size(), samples * 2);
    size_t wrong = 0, clipped = 0;
    for (size_t i = 0; i < samples; ++i) {
      const uint32_t s = uint8_t(want[i]);
      clipped += s == 0 || s == 255;
      const uint32_t expect = (s < 1 ? 1 : s > 254 ? 254 : s) * 4;
      const uint32_t v = uint8_t(got[2 * i]) | uint32_t(uint8_t(got[2 * i + 1])) << 8;
      if (v != expect && wrong++ < 5) ADD_FAILURE() << "sample " << i << ": " << v << ", want " << expect;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(clipped, 0u) << "the picture should reach the timing codes";
  }
}

TEST(Yuy2To012v, RefusesWhatItCannotWrite)
{
  std::vector<uint8_t> src(2 * 720 * 2), dst(pc012vPitch(720) * 2, 0x55);
  struct Case {
    const char* name;
    uint8_t* dst;
    const uint8_t* src;
    int32_t w, h, dstPitch, srcPitch;
    uint32_t result;
  } cases[] = {
      {"null target", nullptr, src.data(), 720, 2, 0, 0, PC_ERR_ARG},
      {"null source", dst.data(), nullptr, 720, 2, 0, 0, PC_ERR_ARG},
      {"odd width", dst.data(), src.data(), 719, 2, 0, 0, PC_ERR_SIZE},
      {"no lines", dst.data(), src.data(), 720, 0, 0, 0, PC_ERR_SIZE},
      {"short target pitch", dst.data(), src.data(), 720, 2, 1919, 0, PC_ERR_SIZE},
      {"short source pitch", dst.data(), src.data(), 720, 2, 0, 1439, PC_ERR_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cycbcr_yuy2_to_012v(c.dst, c.src, c.w, c.h, c.dstPitch, c.srcPitch), c.result);
  }
  for (uint8_t b : dst) ASSERT_EQ(b, 0x55) << "written on a refusal";
}

// Y210 rows (ffmpeg's yuv422p10le samples, ten bits up six) packed to
// '012v' equal ffmpeg's v210 encoder of the same samples, byte for byte, on
// the vector and the plain loop: widths ending in a whole block, in two and
// in four pixels of one (the missing samples and the padding zero), source
// lines longer than the picture, and a picture holding samples outside
// 4..1019 (held there, as SDI words are).
TEST(Y210To012v, IsFfmpegsV210OfTheSameSamples)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  struct Case {
    int32_t w, h, srcPad;
    bool outOfRange;
  } cases[] = {{1920, 36, 0, false}, {1280, 36, 24, false}, {724, 36, 0, false}, {722, 8, 8, false}, {720, 576, 0, true}};
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size);
    const std::string planar =
        runBytes("ffmpeg -v error -f lavfi -i testsrc2=s=" + size + " -frames:v 1 -pix_fmt yuv422p10le -f rawvideo -");
    const size_t luma = size_t(c.w) * c.h, chroma = luma / 2;
    ASSERT_EQ(planar.size(), luma * 4);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(planar.data());
    if (c.outOfRange) {
      ASSERT_TRUE(std::any_of(p, p + luma * 2, [](uint16_t v) { return v < 4 || v > 1019; }));
    }
    // Y210 of the same samples.
    const size_t line = size_t(c.w) * 4 + size_t(c.srcPad);
    std::vector<uint8_t> y210(line * c.h, 0xEE);
    for (int32_t y = 0; y < c.h; ++y) {
      const uint16_t *ly = p + size_t(y) * c.w, *lu = p + luma + size_t(y) * c.w / 2, *lv = lu + chroma;
      for (int32_t x = 0; x < c.w; x += 2) {
        const uint16_t words[4] = {uint16_t(ly[x] << 6), uint16_t(lu[x / 2] << 6), uint16_t(ly[x + 1] << 6),
                                   uint16_t(lv[x / 2] << 6)};
        memcpy(y210.data() + line * y + size_t(x) * 4, words, sizeof words);
      }
    }
    const std::string dir = testing::TempDir();
    const std::string srcPath = dir + "y210_012v_src.raw";
    writeFile(srcPath, planar);
    const std::string want =
        runBytes("ffmpeg -v error -f rawvideo -pix_fmt yuv422p10le -s " + size + " -i " + srcPath + " -c:v v210 -f rawvideo -");
    remove(srcPath.c_str());
    const uint32_t pitch = pc012vPitch(uint32_t(c.w));
    ASSERT_EQ(want.size(), size_t(pitch) * c.h);
    for (uint32_t options : {0u, PC_Y210_PLAIN}) {
      std::vector<uint8_t> got(want.size(), 0xAB);
      ASSERT_EQ(cycbcr_y210_to_012v(got.data(), y210.data(), c.w, c.h, 0, c.srcPad ? int32_t(line) : 0, options), PC_OK);
      EXPECT_TRUE(memcmp(got.data(), want.data(), want.size()) == 0) << (options ? "plain" : "vector");
    }
  }
  // Unusable calls write nothing.
  std::vector<uint8_t> src(48 * 4 * 2, 0x40), out(128 * 2, 0x55);
  EXPECT_EQ(cycbcr_y210_to_012v(nullptr, src.data(), 48, 2, 0, 0, 0), PC_ERR_ARG);
  EXPECT_EQ(cycbcr_y210_to_012v(out.data(), nullptr, 48, 2, 0, 0, 0), PC_ERR_ARG);
  EXPECT_EQ(cycbcr_y210_to_012v(out.data(), src.data(), 0, 2, 0, 0, 0), PC_ERR_SIZE);
  EXPECT_EQ(cycbcr_y210_to_012v(out.data(), src.data(), 48, -2, 0, 0, 0), PC_ERR_SIZE);
  EXPECT_EQ(cycbcr_y210_to_012v(out.data(), src.data(), 48, 2, 112, 0, 0), PC_ERR_SIZE) << "row under 128 bytes";
  EXPECT_EQ(cycbcr_y210_to_012v(out.data(), src.data(), 48, 2, 0, 100, 0), PC_ERR_SIZE) << "source line under 4 x width";
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; }));
}
