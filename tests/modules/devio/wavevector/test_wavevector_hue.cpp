// The hue/saturation scope (histogram type with the hsv and luma-only
// bits): the saturation edge of a colour, the hue colouring inside it, the
// capture of the edge into the calibration curve (item 64020) and the
// reference curve drawn over the picture.
#include <gtest/gtest.h>
#include <math.h>

#include "deviomode.h"
#include "deviomonitor.h"
#include "scopecurve.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

class ScopeHue : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
  }
  void TearDown() override
  {
    // The curve tables are process-wide: back to the defaults.
    curveItem(0xFFFFu);
    curveItem(0x4000FFFFu);
    DevioStoreTest::TearDown();
  }
  static int32_t send(CWaveVector& e, Cmd& c) { return g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
  static void curveItem(uint32_t sub)
  {
    CWaveVector e(nullptr);
    Cmd c = item(15, 64020, 0, 0x40, int32_t(sub));
    send(e, c);
  }
};

// The Part's hue bin and saturation row of an 8-bit chroma pair at 256 bins.
void hueRow(int U, int V, uint32_t* bin, int32_t* row)
{
  const double f = 256, e = 256, k = 1.87;
  const double u = U / 256.0 - 0.5, v = V / 256.0 - 0.5;
  const double r = v / u;
  double t;
  if (fabs(r) >= 1) {
    t = M_PI / 2 - r / (r * r + 0.28);
    if (v < 0) t -= M_PI;
  } else {
    t = r / (1 + 0.28 * r * r);
    if (u < 0 && v >= 0) t += M_PI;
    if (u < 0 && v < 0) t -= M_PI;
  }
  *bin = uint32_t(uint64_t(floor((t + M_PI) * f / (2 * M_PI) + floor(0.225 * f))) % 256);
  *row = int32_t(f - floor(sqrt(u * u + v * v) * e * k));
}

TEST_F(ScopeHue, EdgeColouringCaptureAndReference)
{
  // Left half grey, right half one colour (U 64, V 192).
  const int W = 256, H = 64, U = 64, V = 192;
  std::vector<uint8_t> px(size_t(W) * H * 2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 2) {
      uint8_t* p = &px[(size_t(y) * W + x) * 2];
      const bool colour = x >= W / 2;
      p[0] = colour ? U : 128;
      p[1] = 120;
      p[2] = colour ? V : 128;
      p[3] = 120;
    }
  uint32_t bin;
  int32_t row;
  hueRow(U, V, &bin, &row);
  const int32_t R = int32_t(0.729 * 256);
  const uint32_t d = uint32_t(bin / 256.0 * 360);

  curveItem(1); // capture into the applied curve
  auto run = [&](uint32_t settings, std::vector<uint8_t>& pic) {
    CWaveVector e(nullptr);
    XJQVIDEO v = videoFormat(W, H, 0x32767579u, 16, uint32_t(2 * W));
    e.SetVideoInfo(&v);
    Cmd t = item(15, 64007, 0, 0x40 | 0x100, 6);
    t->start = int32_t(settings);
    send(e, t);
    Cmd q = item(15, 64011, 0, 0x40, 100);
    send(e, q);
    Cmd rec(sizeof(HistogramLegend));
    rec->command = 14;
    rec->item = 64019;
    rec->value = 0;
    rec->start = 256;
    rec->end = 256;
    send(e, rec);
    e.Enable(true);
    DFRAME* f = frameOf(px.data(), uint32_t(px.size()));
    g_devioMonitorServices.scopeAddVideo(&e, f);
    freeFrame(f);
    ASSERT_TRUE(waitFor(e, [&] { return e.PublishedCount(0) > 0; }));
    uint32_t w = 0, h = 0;
    pic.assign(256 * 256 * 4, 0);
    ASSERT_EQ(e.CopyNewestPicture(0, pic.data(), pic.size(), &w, &h), 0);
    e.StopThread();
    ASSERT_EQ(w, 256u);
    ASSERT_EQ(h, 256u);
  };
  auto at = [](const std::vector<uint8_t>& pic, uint32_t x, uint32_t y) {
    uint32_t c;
    memcpy(&c, &pic[(size_t(y) * 256 + x) * 4], 4);
    return c;
  };
  std::vector<uint8_t> pic;
  run(WV_SET_HSV | WV_SET_ONLYLUMA, pic);
  // Above the edge black, the edge grey, inside it the hue's colour.
  EXPECT_EQ(at(pic, bin, uint32_t(row) - 1), 0xFF000000u);
  const uint32_t edge = at(pic, bin, uint32_t(row));
  EXPECT_EQ(edge & 0xFF, (edge >> 8) & 0xFF) << "grey";
  EXPECT_NE(edge, 0xFF000000u);
  const double phi = d / 60.0 - floor(d / 60.0);
  const uint32_t expect = 0xFF000000u + uint32_t(255 * 0.5) * 65536u + uint32_t(255 * (0.5 - (1 - phi) * 0.45)) * 256u +
                          uint32_t(255 * 0.05);
  ASSERT_LT(d, 60u) << "the colour's hue lies in the first sixth";
  EXPECT_EQ(at(pic, bin, uint32_t(row) + 5), expect);
  // The capture stored the edge (scaled from 256 rows to the 1024 scale)
  // and ended.
  int32_t main[WV_CURVE_VALUES];
  WvCurveMain(main);
  EXPECT_EQ(main[d], (R - row) * 4);
  bool pending = true;
  WvCurveRead(nullptr, nullptr, nullptr, &pending, nullptr, nullptr);
  EXPECT_FALSE(pending);

  // With bit 0x10 the (empty) reference curve is a white line at row R.
  run(WV_SET_HSV | WV_SET_ONLYLUMA | 0x10, pic);
  for (uint32_t col : {0u, 10u, 100u, 255u}) EXPECT_EQ(at(pic, col, uint32_t(R)), 0xFFFFFFFFu) << col;
}

} // namespace
