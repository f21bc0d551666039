// The display board's picture copy for its renderers: DPX 10-bit unpacking
// and planar 4:2:0 into BGRA.
#include <vector>

#include "vgaboardtest.h"

namespace {

using namespace vgatest;

uint32_t dpxWord(uint32_t a, uint32_t b, uint32_t c) { return (a << 22) | (b << 12) | (c << 2); }

TEST(VgaUnpackDpx10, ReordersSamplesIntoV210WordsWithinTheRow)
{
  const int32_t w = 48, rows = 2;
  const uint32_t row = 128;
  std::vector<uint8_t> src(row * rows + 16, 0xEE), dst(row * rows + 16, 0xCC);
  for (uint32_t i = 0; i < row * rows / 4; ++i) {
    uint32_t v = dpxWord(64 + i % 7, 512 + i % 5, 940 - i % 3);
    src[4 * i] = (uint8_t)(v >> 24);
    src[4 * i + 1] = (uint8_t)(v >> 16);
    src[4 * i + 2] = (uint8_t)(v >> 8);
    src[4 * i + 3] = (uint8_t)v;
  }
  VgaUnpackDpx10(dst.data(), src.data(), w, rows);
  for (uint32_t i = 0; i < row * rows / 4; ++i) {
    uint32_t v;
    memcpy(&v, &dst[4 * i], 4);
    EXPECT_EQ(v & 0x3FFu, 64 + i % 7) << i;
    EXPECT_EQ((v >> 10) & 0x3FFu, 512 + i % 5) << i;
    EXPECT_EQ((v >> 20) & 0x3FFu, 940 - i % 3) << i;
  }
  // Nothing past the last row is written.
  EXPECT_EQ(dst[row * rows], 0xCC);
}

TEST_F(VgaBoardTest, PlanarPicturesAreCopiedAsBgra)
{
  open();
  const int32_t w = 64, h = 32;
  board->m_vid.bmi.width = w;
  board->m_vid.bmi.height = h;
  board->m_vid.bmi.compression = VGA_FCC_I420;
  std::vector<uint8_t> yuv(w * h * 3 / 2, 128);
  memset(yuv.data(), 180, (size_t)w * h); // a light grey
  std::vector<uint8_t> bgra((size_t)w * h * 4, 0);
  DFRAME s{}, d{};
  s.data = yuv.data();
  s.capacity = s.length = (uint32_t)yuv.size();
  d.data = bgra.data();
  d.capacity = (uint32_t)bgra.size();
  ASSERT_EQ(board->DrawCopyImage(&d, w * 4, d.capacity, &s), 0);
  const int want = (int)((180 - 16) * 255.0 / 219.0 + 0.5);
  EXPECT_NEAR(bgra[1], want, 2);
  EXPECT_NEAR(bgra[(h * w - 1) * 4 + 2], want, 2);
  // A source shorter than its picture is refused.
  s.length = 100;
  EXPECT_EQ(board->DrawCopyImage(&d, w * 4, d.capacity, &s), -1);
  // A destination too small for the rows is refused.
  s.length = (uint32_t)yuv.size();
  EXPECT_EQ(board->DrawCopyImage(&d, w * 4, 1000, &s), -1);
}

} // namespace
