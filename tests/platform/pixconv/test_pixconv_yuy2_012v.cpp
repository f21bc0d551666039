// 8-bit 4:2:2 to '012v', read back by ffmpeg's own v210 decoder: every
// sample is the source's (as ffmpeg reads the UYVY bytes) times four.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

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
