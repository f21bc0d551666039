// Text cells, printing into the three picture formats, surfaces and bounds.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kvdraw.h"

namespace {

struct Pic {
  std::vector<uint8_t> buf;
  KVDRAW_PICTURE pic;
  Pic(uint32_t fourcc, uint32_t w, uint32_t h, uint8_t fill = 0x55)
  {
    uint32_t pitch = kvdrawMinPitch(fourcc, w);
    buf.assign(static_cast<size_t>(pitch) * h + 64, fill);
    pic = KVDRAW_PICTURE{buf.data(), static_cast<size_t>(pitch) * h, fourcc, w, h, pitch};
  }
  // luma (0..1) of a pixel
  float luma(uint32_t x, uint32_t y)
  {
    KVDrawSurface* s = nullptr;
    XJQBITMAPHEADER h{};
    h.width = static_cast<int32_t>(pic.width);
    h.height = static_cast<int32_t>(pic.height);
    h.bitCount = 32;
    h.compression = pic.fourcc;
    EXPECT_EQ(GetDraw(&h, nullptr, &s), 0);
    EXPECT_EQ(kvdrawBind(s, pic.data, pic.bytes, pic.width, pic.height, pic.bytesPerLine), 0);
    KVDRAW_COLOR c{};
    EXPECT_EQ(kvdrawGetPixel(s, static_cast<int32_t>(x), static_cast<int32_t>(y), &c), 0);
    ReleaseDraw(s);
    return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  }
};

TEST(KvdrawText, CellSizeScalesWithFont)
{
  EXPECT_EQ(vidPrintGetWidth(0), 8u);
  EXPECT_EQ(vidPrintGetHeight(1), 16u);
  EXPECT_EQ(vidPrintGetWidth(2), 16u);
  EXPECT_EQ(vidPrintGetHeight(2), 32u);
}

class KvdrawFormats : public ::testing::TestWithParam<uint32_t> {};

// 'I' has a full-height centre column (glyph column 2) and an empty first
// column: in the base cell picture column 3 is lit in rows 2..15, column 0
// never, and the cell is black.
TEST_P(KvdrawFormats, PrintsGlyphWhiteOnBlack)
{
  Pic p(GetParam(), 48, 40);
  ASSERT_EQ(vidPrint(&p.pic, 12, 8, "I", 1), 1);
  EXPECT_GT(p.luma(12 + 3, 8 + 2), 0.95f);
  EXPECT_GT(p.luma(12 + 3, 8 + 13), 0.95f);
  EXPECT_LT(p.luma(12 + 0, 8 + 4), 0.05f);
  EXPECT_LT(p.luma(12 + 7, 8 + 15), 0.05f);
  // outside the cell the picture is untouched
  Pic ref(GetParam(), 48, 40);
  EXPECT_NEAR(p.luma(30, 30), ref.luma(30, 30), 1e-6);
  EXPECT_NEAR(p.luma(12, 7), ref.luma(12, 7), 1e-6);
}

TEST_P(KvdrawFormats, SurfaceRoundTripsColours)
{
  Pic p(GetParam(), 24, 4);
  XJQBITMAPHEADER h{};
  h.width = 24;
  h.height = 4;
  h.bitCount = 32;
  h.compression = GetParam();
  KVDrawSurface* s = nullptr;
  ASSERT_EQ(GetDraw(&h, nullptr, &s), 0);
  ASSERT_EQ(kvdrawBind(s, p.pic.data, p.pic.bytes, 24, 4, p.pic.bytesPerLine), 0);
  KVDRAW_COLOR red{1.f, 0.f, 0.f, 1.f}, got{};
  XJQRECT r{0, 0, 24, 4};
  ASSERT_EQ(kvdrawFillRect(s, &r, &red), 0);
  ASSERT_EQ(kvdrawGetPixel(s, 7, 2, &got), 0);
  EXPECT_NEAR(got.r, 1.f, 0.03f);
  EXPECT_NEAR(got.g, 0.f, 0.03f);
  EXPECT_NEAR(got.b, 0.f, 0.03f);
  EXPECT_EQ(kvdrawGetPixel(s, 24, 0, &got), -1);
  ReleaseDraw(s);
}

INSTANTIATE_TEST_SUITE_P(Formats, KvdrawFormats,
                         ::testing::Values(KVDRAW_FMT_YUV2, KVDRAW_FMT_V210, KVDRAW_FMT_BGRA));

TEST(KvdrawText, PrintIsClippedToTheBuffer)
{
  Pic p(KVDRAW_FMT_YUV2, 16, 8, 0x33);
  // the guard bytes after the picture stay as they were
  std::vector<uint8_t> guard(p.buf.begin() + static_cast<long>(p.pic.bytes), p.buf.end());
  EXPECT_EQ(vidPrint(&p.pic, 10, 4, "WWWW", 2), 4);
  EXPECT_EQ(vidPrint(&p.pic, -40, -40, "W", 1), 1);
  EXPECT_TRUE(std::equal(guard.begin(), guard.end(), p.buf.begin() + static_cast<long>(p.pic.bytes)));
}

TEST(KvdrawText, RefusesPicturesItCannotDraw)
{
  Pic p(KVDRAW_FMT_YUV2, 16, 8);
  KVDRAW_PICTURE bad = p.pic;
  bad.bytes -= 1; // last row does not fit
  EXPECT_EQ(vidPrint(&bad, 0, 0, "A", 1), -1);
  bad = p.pic;
  bad.fourcc = 0x34363248; // unknown
  EXPECT_EQ(vidPrint(&bad, 0, 0, "A", 1), -1);
  bad = p.pic;
  bad.bytesPerLine = 8; // shorter than 16 pixels
  EXPECT_EQ(vidPrint(&bad, 0, 0, "A", 1), -1);
  EXPECT_EQ(vidPrint(nullptr, 0, 0, "A", 1), -1);
  XJQBITMAPHEADER h{};
  h.width = 16;
  h.height = 8;
  h.bitCount = 24;
  h.compression = 0;
  KVDrawSurface* s = reinterpret_cast<KVDrawSurface*>(1);
  EXPECT_EQ(GetDraw(&h, nullptr, &s), -1);
  EXPECT_EQ(s, nullptr);
}

TEST(KvdrawSurface, RightAlignedBoxEndsAtRightEdge)
{
  Pic p(KVDRAW_FMT_BGRA, 64, 16, 0x80);
  XJQBITMAPHEADER h{};
  h.width = 64;
  h.height = 16;
  h.bitCount = 32;
  KVDrawSurface* s = nullptr;
  ASSERT_EQ(GetDraw(&h, nullptr, &s), 0);
  ASSERT_EQ(kvdrawBind(s, p.pic.data, p.pic.bytes, 64, 16, p.pic.bytesPerLine), 0);
  XJQRECT r{0, 0, 48, 16};
  ASSERT_EQ(kvdrawDrawText(s, "II", 2, &r, KVDRAW_DT_RIGHT | KVDRAW_DT_FILL), 2);
  // cells at 32..47: the 'I' columns at 35 and 43 are white; beyond 48 untouched
  EXPECT_GT(p.luma(35, 5), 0.95f);
  EXPECT_GT(p.luma(43, 5), 0.95f);
  EXPECT_LT(p.luma(20, 5), 0.05f); // filled box
  EXPECT_NEAR(p.luma(50, 5), 0x80 / 255.f, 0.01f);
  ReleaseDraw(s);
}

} // namespace
