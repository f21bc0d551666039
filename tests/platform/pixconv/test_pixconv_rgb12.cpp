// 12-bit RGB card rows ('R12L', 'R12B') to 48-bit RGB against ffmpeg's
// rgb48le of the same gbrp12le picture, at widths that fill the eight-pixel
// groups and widths that end inside one, with padded rows.
#include "pixconv_rgb12.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rgb12pack.h"
#include "toolrun.h"

using namespace lumrixtest;

TEST(PixConvRgb12, CardRowsAreFfmpegsRgb48)
{
  if (!haveTool("ffmpeg")) {
    if (onCi()) FAIL() << "ffmpeg missing";
    GTEST_SKIP() << "ffmpeg missing";
  }
  struct Case {
    uint32_t width, height, pad;   // pad: bytes after each row's pixels
  } cases[] = {{1920, 8, 0}, {1276, 6, 0}, {14, 6, 9}, {2, 4, 0}};
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size);
    const std::string gbrp = runBytes("ffmpeg -v error -f lavfi -i testsrc2=s=" + size +
                                      " -frames:v 1 -pix_fmt gbrp12le -f rawvideo -");
    ASSERT_EQ(gbrp.size(), (size_t)c.width * c.height * 6);
    const std::string want = runBytes("ffmpeg -v error -f lavfi -i testsrc2=s=" + size +
                                      " -frames:v 1 -pix_fmt gbrp12le -f rawvideo - | ffmpeg -v error -f rawvideo "
                                      "-pix_fmt gbrp12le -s " + size + " -i - -pix_fmt rgb48le -f rawvideo -");
    ASSERT_EQ(want.size(), gbrp.size());
    const uint32_t row = (uint32_t)((c.width * 36 + 7) / 8) + c.pad;
    for (const bool big : {false, true}) {
      SCOPED_TRACE(big ? "R12B" : "R12L");
      const std::vector<uint8_t> card = packRgb12(gbrp, c.width, c.height, row, big);
      ASSERT_FALSE(card.empty());
      std::vector<uint8_t> got(want.size() + 16, 0xEE);
      const auto conv = big ? ccnvt_rgb12BE_rgb48 : ccnvt_rgb12LE_rgb48;
      ASSERT_EQ(conv(got.data(), card.data(), (int32_t)c.width, (int32_t)c.height, (int32_t)row), 0);
      size_t bad = 0;
      for (size_t i = 0; i < want.size(); ++i) bad += (uint8_t)want[i] != got[i];
      EXPECT_EQ(bad, 0u);
      for (size_t i = want.size(); i < got.size(); ++i) EXPECT_EQ(got[i], 0xEE) << "written past the picture";
    }
  }
}

TEST(PixConvRgb12, BadArgumentsWriteNothing)
{
  uint8_t src[64] = {}, dst[64];
  struct Case {
    void* dst;
    const void* src;
    int32_t width, height, row;
  } cases[] = {{nullptr, src, 1, 1, 5}, {dst, nullptr, 1, 1, 5}, {dst, src, 0, 1, 5},
               {dst, src, 1, 0, 5},     {dst, src, 2, 1, 8},      {dst, src, 1, 1, -1}};
  for (const Case& c : cases) {
    memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(ccnvt_rgb12LE_rgb48(c.dst, c.src, c.width, c.height, c.row), -1);
    EXPECT_EQ(ccnvt_rgb12BE_rgb48(c.dst, c.src, c.width, c.height, c.row), -1);
    for (uint8_t b : dst) EXPECT_EQ(b, 0xEE);
  }
}
