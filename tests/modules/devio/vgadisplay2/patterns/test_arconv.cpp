// Aspect converter: rectangles of the modes, border blanking, crop, copy and
// resize; the lock guard.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "arconv.h"

namespace {

// Format value for the two-byte 4:2:2 pixels. The tests always set it together with
// m_bytesPerPixel = 2; the four-byte pictures use format 0.
constexpr uint32_t kYuv2 = 0x32767579u;

// Input sizes with the rectangles, borders and resize flag that Update must derive from them.
// Rectangles are given as x, y, width, height.
struct UpdateCase {
  int32_t mode, sw, sh, dw, dh;
  ArRect src, dst;
  int32_t side, top, resize;
};

TEST(ArConvUpdate, RectanglesByMode)
{
  // Offsets are half the size difference, rounded down to an even number. For 486 lines in 1080
  // the half is 297, so the top border is 296. The same rule places the crop when the source is
  // larger: (3840 - 1920) / 2 = 960.
  const UpdateCase cases[] = {
      // Centred at 1:1 with borders.
      {0, 720, 486, 1920, 1080, {0, 0, 720, 486}, {600, 296, 720, 486}, 600, 296, 0},
      // Centred crop.
      {0, 3840, 2160, 1920, 1080, {960, 540, 1920, 1080}, {0, 0, 1920, 1080}, 0, 0, 0},
      // Differences of 6 and of 7 both give an offset of 2.
      {0, 100, 100, 106, 107, {0, 0, 100, 100}, {2, 2, 100, 100}, 2, 2, 0},
      {0, 107, 106, 100, 100, {2, 2, 100, 100}, {0, 0, 100, 100}, 0, 0, 0},
      // Modes outside 0..6 act like 0.
      {9, 720, 486, 1920, 1080, {0, 0, 720, 486}, {600, 296, 720, 486}, 600, 296, 0},
      {-1, 720, 486, 1920, 1080, {0, 0, 720, 486}, {600, 296, 720, 486}, 600, 296, 0},
      // Stretch.
      {1, 720, 486, 1920, 1080, {0, 0, 720, 486}, {0, 0, 1920, 1080}, 0, 0, 1},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    CArConv a;
    // The fields are plain inputs. Nothing is derived from them until Update runs, so all must be
    // set before that call.
    a.m_mode = c.mode;
    a.m_srcWidth = c.sw, a.m_srcHeight = c.sh, a.m_dstWidth = c.dw, a.m_dstHeight = c.dh;
    EXPECT_EQ(a.Update(), 0);
    EXPECT_EQ(memcmp(&a.m_srcRect, &c.src, sizeof c.src), 0);
    EXPECT_EQ(memcmp(&a.m_dstRect, &c.dst, sizeof c.dst), 0);
    EXPECT_EQ(a.m_sideBorder, c.side);
    EXPECT_EQ(a.m_topBorder, c.top);
    EXPECT_EQ(a.m_resize, c.resize);
    // The four bytes per pixel come from the constructor's default, as this test never sets them.
    EXPECT_EQ(a.m_srcStep, 4 * c.sw);
    EXPECT_EQ(a.m_dstStep, 4 * c.dw);
    EXPECT_EQ(a.m_dstRoiSize.width, c.dst.width);
    EXPECT_EQ(memcmp(&a.m_srcRoi, &c.src, sizeof c.src), 0);
  }
}

// Factors are destination over source, and steps are width times bytes per pixel: 720 * 2 = 1440
// and 1920 * 2 = 3840. The sizes used are the constructor's defaults, some of which are checked
// first.
TEST(ArConvUpdate, StretchFactorsAndSteps)
{
  CArConv a;
  EXPECT_EQ(a.m_srcWidth, 720);
  EXPECT_EQ(a.m_dstHeight, 1080);
  EXPECT_EQ(a.m_interpolation, 4);
  a.m_mode = 1;
  a.m_format = kYuv2;
  a.m_bytesPerPixel = 2;
  a.Update();
  EXPECT_NEAR(a.m_xFactor, 1920.0 / 720.0, 1e-12);
  EXPECT_NEAR(a.m_yFactor, 1080.0 / 486.0, 1e-12);
  EXPECT_EQ(a.m_srcStep, 1440);
  EXPECT_EQ(a.m_dstStep, 3840);
}

// In modes 2 to 6 the caller supplies rectangles and borders. Update keeps them and derives the
// rest: the resize flag is set and the x factor is 200 / 100 = 2.
TEST(ArConvUpdate, OwnerRectanglesKept)
{
  for (int32_t mode = 2; mode <= 6; ++mode) {
    CArConv a;
    a.m_mode = mode;
    a.m_srcRect = {10, 20, 100, 50};
    a.m_dstRect = {4, 6, 200, 100};
    a.m_sideBorder = 4;
    a.m_topBorder = 6;
    a.Update();
    EXPECT_EQ(a.m_srcRect.x, 10);
    EXPECT_EQ(a.m_dstRect.width, 200);
    EXPECT_EQ(a.m_topBorder, 6);
    EXPECT_EQ(a.m_resize, 1);
    EXPECT_DOUBLE_EQ(a.m_xFactor, 2.0);
  }
}

// A picture whose pixels tell their source position.
std::vector<uint8_t> positions(int32_t w, int32_t h, int32_t bpp)
{
  // Values are cut to a byte, so the pattern repeats every 256 pixels in both directions. It still
  // reveals a wrong offset, unless the error is a multiple of 256.
  std::vector<uint8_t> p(size_t(w) * h * bpp);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t b = 0; b < bpp; ++b) p[(size_t(y) * w + x) * bpp + b] = uint8_t(b == 0 ? x : b == 1 ? y : x ^ y);
  return p;
}

// Tells whether a pixel holds the blanking value. Four-byte pixels must be zero in all bytes, the
// last one included. In 4:2:2 both chroma bytes are 0x80, so odd and even pixels look the same.
bool isBorder(const uint8_t* px, bool is422, int32_t x)
{
  if (!is422) return px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0;
  // 0x04800480 in memory: 80 04 80 04 (U Y V Y).
  return px[0] == (x % 2 ? 0x80 : 0x80) && px[1] == 0x04;
}

TEST(ArConvConvert, CentredCopyBlanksEveryBorderLine)
{
  // 486 lines in 1080 leave 296 above and 298 below; 717 pixels in 1920
  // leave 600 left and 603 right. All of them are blanked.
  for (bool is422 : {false, true}) {
    SCOPED_TRACE(is422);
    const int32_t bpp = is422 ? 2 : 4;
    // The 4:2:2 width is even because two neighbouring pixels share one U and V pair. The even
    // left offset of 600 also keeps U and V in their places after the copy.
    const int32_t sw = is422 ? 718 : 717, sh = 486, dw = 1920, dh = 1080;
    CArConv a;
    a.m_format = is422 ? kYuv2 : 0;
    a.m_bytesPerPixel = bpp;
    a.m_srcWidth = sw, a.m_srcHeight = sh;
    a.Update();
    ASSERT_EQ(a.m_topBorder, 296);
    const std::vector<uint8_t> src = positions(sw, sh, bpp);
    // The filler 0xAA differs from both border values, so a border pixel that Convert skipped is
    // found.
    std::vector<uint8_t> dst(size_t(dw) * dh * bpp, 0xAA);
    ASSERT_EQ(a.Convert(src.data(), sw * bpp, dst.data(), dw * bpp), 0);
    const ArRect r = a.m_dstRect;
    for (int32_t y = 0; y < dh; ++y) {
      for (int32_t x = 0; x < dw; ++x) {
        const uint8_t* px = &dst[(size_t(y) * dw + x) * bpp];
        const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        if (inside) {
          const uint8_t* sp = &src[(size_t(y - r.y) * sw + (x - r.x)) * bpp];
          ASSERT_EQ(memcmp(px, sp, bpp), 0) << x << "," << y;
        } else {
          ASSERT_TRUE(isBorder(px, is422, x)) << x << "," << y;
        }
      }
    }
  }
}

// A destination pixel x, y must equal source pixel x + 960, y + 540. The samples cover the corners
// and the middle: the last one, 1919,1079, comes from 2879,1619.
TEST(ArConvConvert, CropCopiesTheCentre)
{
  CArConv a;
  a.m_srcWidth = 3840, a.m_srcHeight = 2160;
  a.Update();
  std::vector<uint8_t> src = positions(3840, 2160, 4);
  std::vector<uint8_t> dst(size_t(1920) * 1080 * 4, 0xAA);
  ASSERT_EQ(a.Convert(src.data(), 3840 * 4, dst.data(), 1920 * 4), 0);
  for (int32_t y : {0, 539, 1079})
    for (int32_t x : {0, 777, 1919})
      EXPECT_EQ(memcmp(&dst[(size_t(y) * 1920 + x) * 4], &src[(size_t(y + 540) * 3840 + x + 960) * 4], 4), 0);
}

TEST(ArConvConvert, StretchResizesBothFormats)
{
  // A horizontal luma ramp stretched 720 x 486 -> 1920 x 1080 stays a ramp
  // of the same span; a flat colour stays flat.
  for (bool is422 : {false, true}) {
    SCOPED_TRACE(is422);
    const int32_t bpp = is422 ? 2 : 4, sw = 720, sh = 486, dw = 1920, dh = 1080;
    std::vector<uint8_t> src(size_t(sw) * sh * bpp);
    for (int32_t y = 0; y < sh; ++y)
      for (int32_t x = 0; x < sw; ++x) {
        uint8_t* p = &src[(size_t(y) * sw + x) * bpp];
        // Runs from 16 at the left edge to 235 at the right: x = 360 gives 16 + 109 = 125. All
        // lines are alike, so the sampled output lines can share one expected ramp.
        const uint8_t ramp = uint8_t(16 + x * 219 / (sw - 1));
        if (is422) {
          // Every pixel gets 128, so U and V are both flat and any shift between them stays out of
          // this test.
          p[0] = 128; // U or V
          p[1] = ramp;
        } else {
          p[0] = ramp, p[1] = 50, p[2] = 200, p[3] = 255;
        }
      }
    CArConv a;
    a.m_format = is422 ? kYuv2 : 0;
    a.m_bytesPerPixel = bpp;
    a.m_mode = 1;
    a.Update();
    std::vector<uint8_t> dst(size_t(dw) * dh * bpp, 0xAA);
    ASSERT_EQ(a.Convert(src.data(), sw * bpp, dst.data(), dw * bpp), 0);
    for (int32_t y : {0, 500, 1079}) {
      int prev = -1;
      for (int32_t x = 0; x < dw; ++x) {
        const uint8_t* p = &dst[(size_t(y) * dw + x) * bpp];
        const int v = is422 ? p[1] : p[0];
        // The same ramp over the wider line, rounded to nearest: x = 960 gives 126. The tolerance
        // of 3 leaves room for interpolation and for the source ramp being rounded down.
        const int want = 16 + int(double(x) * 219 / (dw - 1) + 0.5);
        ASSERT_NEAR(v, want, 3) << x << "," << y;
        // The ramp must not fall by more than one step between neighbours, which allows for
        // rounding but catches ripples from the resize.
        ASSERT_GE(v, prev - 1);
        prev = v;
        if (is422) ASSERT_NEAR(p[0], 128, 1);
        else {
          ASSERT_NEAR(p[1], 50, 1);
          ASSERT_NEAR(p[2], 200, 1);
        }
      }
    }
  }
}

// Convert must return -1 for a null buffer, for a step shorter than one line, and for a rectangle
// that leaves its picture. It has to check all this before writing.
TEST(ArConvConvert, RefusesUnusableBuffersAndRectangles)
{
  std::vector<uint8_t> src(size_t(720) * 486 * 4), dst(size_t(1920) * 1080 * 4, 0xAA);
  CArConv a;
  EXPECT_EQ(a.Convert(nullptr, 720 * 4, dst.data(), 1920 * 4), -1);
  EXPECT_EQ(a.Convert(src.data(), 720 * 4, nullptr, 1920 * 4), -1);
  EXPECT_EQ(a.Convert(src.data(), 719 * 4, dst.data(), 1920 * 4), -1);
  EXPECT_EQ(a.Convert(src.data(), 720 * 4, dst.data(), 1919 * 4), -1);
  a.m_mode = 2;
  // 1800 + 200 = 2000, beyond the width of 1920.
  a.m_dstRect = {1800, 0, 200, 100}; // reaches past the right edge
  a.Update();
  EXPECT_EQ(a.Convert(src.data(), 720 * 4, dst.data(), 1920 * 4), -1);
  // The destination is made valid again, so the refusal below comes from the source rectangle: 400
  // + 100 = 500 lines, but there are 486.
  a.m_dstRect = {0, 0, 200, 100};
  a.m_srcRect = {0, 400, 100, 100}; // past the source's bottom
  a.Update();
  EXPECT_EQ(a.Convert(src.data(), 720 * 4, dst.data(), 1920 * 4), -1);
  // Still all filler after every refused call, so no borders were blanked and no lines copied
  // before the refusal.
  for (uint8_t b : dst) ASSERT_EQ(b, 0xAA);
}

TEST(ScopedCsLockTest, LeavesOnceHoweverOften)
{
  KV_CRITICAL_SECTION cs;
  ASSERT_TRUE(kvOSInitializeCriticalSection(&cs));
  // The probe needs a second thread, because a critical section lets its owning thread enter again
  // and a try from here would succeed even while it is held. A successful try is undone at once,
  // and the join makes the result final before it is read.
  auto othersCanEnter = [&cs] {
    std::atomic<int> got{0};
    std::thread t([&] {
      if (kvOSTryEnterCriticalSection(&cs)) {
        got = 1;
        kvOSLeaveCriticalSection(&cs);
      }
    });
    t.join();
    return got.load() == 1;
  };
  // This outer hold makes an extra leave visible. The guard raises the count to 2 and the first
  // Unlock brings it back to 1. If the second Unlock or the destructor left again, the count would
  // reach 0 and the other thread could enter.
  kvOSEnterCriticalSection(&cs); // held once by this thread outside the guard
  {
    ScopedCsLock g(&cs);
    EXPECT_FALSE(othersCanEnter());
    g.Unlock();
    g.Unlock(); // already left: nothing
    EXPECT_FALSE(othersCanEnter());
  } // the guard's end leaves nothing more
  EXPECT_FALSE(othersCanEnter());
  kvOSLeaveCriticalSection(&cs);
  EXPECT_TRUE(othersCanEnter());
  {
    // Here Unlock is not called, so the destructor has to leave the section.
    ScopedCsLock g(&cs);
    EXPECT_FALSE(othersCanEnter());
  }
  EXPECT_TRUE(othersCanEnter());
  // A guard on a null pointer is allowed: construction, Unlock and destruction must all pass
  // without touching a section.
  ScopedCsLock none(nullptr);
  none.Unlock();
  kvOSDeleteCriticalSection(&cs);
}

} // namespace
