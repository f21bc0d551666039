// Canvas services: surfaces by pixel type, reference counts, the canvas
// lock, clipped drawing and pixel reads under the colour matrix.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kvdraw.h"

namespace {

TEST(KvdrawCanvas, DrawingClipsToThePicture)
{
  std::vector<uint8_t> buf(16 * 8 * 4 + 64, 0x11);
  KVDrawSurface* s = nullptr;
  ASSERT_EQ(GetDrawType(1, 16, 8, 64, buf.data(), &s), 0);
  kvdrawSetColor(s, 1, 0, 0, 1, 1);
  const int32_t lines[][4] = {{-1000000, -5, 1000000, 3}, {-3, -3, 20, 20}, {5, -100, 5, 100}, {-50, 4, -1, 4},
                              {100, 100, 200, 200}};
  for (const auto& l : lines) kvdrawDrawLine(s, l[0], l[1], l[2], l[3]);
  kvdrawFrameRect(s, -2, -2, 30, 30);
  const int32_t poly[] = {-10, -10, 40, 2, 3, 90};
  kvdrawDrawPolygon(s, poly, 3);
  kvdrawPlotPoint(s, -1, 0);
  kvdrawPutPixel(s, 16, 0, 1, 1, 1, 1);
  for (size_t i = 16 * 8 * 4; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x11) << "written past the picture at " << i;
  // The vertical line at x = 5 is red from top to bottom.
  for (int y = 0; y < 8; ++y) {
    float r, g, b, a;
    ASSERT_EQ(kvdrawGetPixelRGB(s, 5, y, &r, &g, &b, &a), 0);
    EXPECT_FLOAT_EQ(r, 1.f);
    EXPECT_FLOAT_EQ(g, 0.f);
  }
  ReleaseDraw(s);
}

TEST(KvdrawCanvas, YcbcrReadsAtOddPixels)
{
  // One UYVY pair and one v210 group: chroma is the pair's, luma the pixel's.
  uint8_t uyvy[8] = {64, 100, 192, 200, 128, 16, 128, 235};
  KVDrawSurface* s = nullptr;
  ASSERT_EQ(GetDrawType(11, 4, 1, 8, uyvy, &s), 0);
  float y, u, v, a;
  ASSERT_EQ(kvdrawGetPixelYUV(s, 1, 0, &y, &u, &v, &a), 0);
  EXPECT_FLOAT_EQ(y, 200 / 256.f);
  EXPECT_FLOAT_EQ(u, 64 / 256.f);
  EXPECT_FLOAT_EQ(v, 192 / 256.f);
  ASSERT_EQ(kvdrawGetPixelYUV(s, 3, 0, &y, &u, &v, &a), 0);
  EXPECT_FLOAT_EQ(u, 0.5f) << "128 is neutral";
  // Narrow-range white and black under 601, 709 and 2020 read 1 and 0.
  for (uint32_t m : {1u, 1003u, 1005u}) {
    kvdrawSetMatrix(s, m);
    float r, g, b;
    ASSERT_EQ(kvdrawGetPixelRGB(s, 3, 0, &r, &g, &b, &a), 0);
    EXPECT_NEAR(r, 1.f, 1e-6);
    EXPECT_NEAR(g, 1.f, 1e-6);
    ASSERT_EQ(kvdrawGetPixelRGB(s, 2, 0, &r, &g, &b, &a), 0);
    EXPECT_NEAR(b, 0.f, 1e-6);
  }
  // Full range: code 16 is not black.
  kvdrawSetMatrix(s, 1004);
  float r;
  kvdrawGetPixelRGB(s, 2, 0, &r, nullptr, nullptr, nullptr);
  EXPECT_NEAR(r, 16 / 255.f, 1e-5);
  EXPECT_EQ(kvdrawGetPixelRGB(s, 4, 0, &r, nullptr, nullptr, nullptr), -1);
  ReleaseDraw(s);
  uint32_t g[32] = {};
  // U0 Y0 V0 | Y1 U1 Y2 | V1 Y3 U2 | Y4 V2 Y5: pixel 3 is Y3 with U1, V1.
  g[1] = 700u | (300u << 10) | (701u << 20);
  g[2] = 400u | (702u << 10);
  ASSERT_EQ(GetDrawType(14, 6, 1, 128, g, &s), 0);
  ASSERT_EQ(kvdrawGetPixelYUV(s, 3, 0, &y, &u, &v, &a), 0);
  EXPECT_FLOAT_EQ(y, 702 / 1024.f);
  EXPECT_FLOAT_EQ(u, 300 / 1024.f);
  EXPECT_FLOAT_EQ(v, 400 / 1024.f);
  ReleaseDraw(s);
}

TEST(KvdrawCanvas, ReferencesLockAndChanges)
{
  std::vector<uint8_t> buf(8 * 8 * 4);
  KVDrawSurface* s = nullptr;
  ASSERT_EQ(GetDrawType(1, 8, 8, 32, buf.data(), &s), 0);
  AddRefDraw(s);
  ReleaseDraw(s); // one reference left
  ASSERT_EQ(kvdrawLock(s, -1), 0);
  ASSERT_EQ(kvdrawLock(s, -1), 0) << "re-entrant";
  std::atomic<int> other{0};
  std::thread t([&] { other = kvdrawLock(s, 0) == 0 ? 1 : 2; });
  t.join();
  EXPECT_EQ(other.load(), 2) << "another thread waits while the canvas is held";
  kvdrawUnlock(s);
  kvdrawUnlock(s);
  const uint32_t seen = kvdrawWaitChange(s, 12345, 0);
  std::thread drawer([&] {
    kvdrawLock(s, -1);
    kvdrawClear(s);
    kvdrawUnlock(s);
    kvdrawSignalChange(s);
  });
  EXPECT_NE(kvdrawWaitChange(s, seen, 60000), seen);
  drawer.join();
  ReleaseDraw(s);
  KVDrawSurface* none = nullptr;
  EXPECT_EQ(GetDrawType(99, 8, 8, 32, buf.data(), &none), -1);
  EXPECT_EQ(none, nullptr);
}

} // namespace
