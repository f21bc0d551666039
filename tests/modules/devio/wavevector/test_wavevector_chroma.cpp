// Chromaticity diagram: the BT.709 primaries and white of a picture land on
// their xy points of the 1024 x 1024 scope picture.
#include <gtest/gtest.h>
#include <math.h>

#include "deviomode.h"
#include "deviomonitor.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

class ScopeChroma : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
  }
};

// The 1024 x 1024 chromaticity picture of a 32-bit RGB frame at BT.709
// under the slot settings given.
std::vector<uint8_t> chromaPicture(const std::vector<uint8_t>& px, int W, int H, uint32_t settings)
{
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(W, H, 0, 32, uint32_t(4 * W));
  e.SetVideoInfo(&v);
  Cmd view = item(15, 64016, 0, 0x40, 8); // BT.709
  g_devioModeHooks.scopeSetMode(&e, nullptr, view.c());
  e.SetScopeType(7, 0);
  if (settings) e.SetScopeFlags(settings, 0);
  Cmd rec(sizeof(ChromaAxes));
  rec->command = 14;
  rec->item = 64019;
  rec->value = 0;
  rec->start = 1024;
  rec->end = 1024;
  e.SetMode(rec.c());
  e.Enable(true);
  DFRAME* f = frameOf(const_cast<uint8_t*>(px.data()), uint32_t(px.size()));
  g_devioMonitorServices.scopeAddVideo(&e, f);
  freeFrame(f);
  std::vector<uint8_t> pic;
  if (!waitFor(e, [&] { return e.PublishedCount(0) > 0; })) return pic;
  pic.resize(1024 * 1024 * 4);
  uint32_t w = 0, h = 0;
  if (e.CopyNewestPicture(0, pic.data(), pic.size(), &w, &h) != 0 || w != 1024) pic.clear();
  e.StopThread();
  return pic;
}

// Four quadrants of 32-bit RGB (BGRA bytes) at BT.709: the primaries and
// white, then the secondaries and white; each lands on the xy of its
// linear light (magenta and blue near the line of purples included).
TEST_F(ScopeChroma, PrimariesAndWhiteLandOnTheirPoints)
{
  const struct {
    const char* name;
    uint8_t colours[4][4];
    double points[4][2];
  } cases[] = {
      {"primaries",
       {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}},
       {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}}},
      {"secondaries",
       {{0, 255, 255, 255}, {255, 255, 0, 255}, {255, 0, 255, 255}, {255, 255, 255, 255}},
       {{0.4193, 0.5053}, {0.2246, 0.3287}, {0.3209, 0.1542}, {0.3127, 0.329}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int W = 64, H = 64;
    std::vector<uint8_t> px(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) memcpy(&px[(size_t(y) * W + x) * 4], c.colours[(y >= H / 2) * 2 + (x >= W / 2)], 4);
    const std::vector<uint8_t> pic = chromaPicture(px, W, H, 0);
    ASSERT_FALSE(pic.empty());
    for (const auto& p : c.points) {
      const int cx = int(floor(1024 * p[0])), cy = int(floor(1024 - 1024 * p[1]));
      bool found = false;
      for (int dy = -2; dy <= 2 && !found; ++dy)
        for (int dx = -2; dx <= 2 && !found; ++dx) {
          const uint8_t* q = &pic[(size_t(cy + dy) * 1024 + size_t(cx + dx)) * 4];
          // A plotted density is grey (a quarter of the picture's pixels gives
          // about half of full level); the filled background there is not.
          found = q[0] == q[1] && q[1] == q[2] && q[0] > 60 && q[0] < 200;
        }
      EXPECT_TRUE(found) << "x " << p[0] << " y " << p[1];
    }
  }
}

// The gamut triangles the settings choose are drawn with a pen wide enough
// to outlive the tile's scaling (a 1024 picture shown in 200-400 pixels):
// around the middle of each edge the picture is dark three pixels across.
TEST_F(ScopeChroma, ChosenTrianglesAreDrawnWideEnoughToShowInATile)
{
  const struct {
    const char* name;
    uint32_t settings;
    double corners[3][2];  // red, green, blue xy of the triangle looked for
    bool drawn;
  } cases[] = {
      {"BT.709", 0x2000000, {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}, true},
      {"BT.2020", 0x4000000, {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}, true},
      {"none", 0, {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int W = 64, H = 64;
    std::vector<uint8_t> px(size_t(W) * H * 4, 0);  // black: plotted at the white point only
    const std::vector<uint8_t> pic = chromaPicture(px, W, H, c.settings);
    ASSERT_FALSE(pic.empty());
    for (int k = 0; k < 3; ++k) {
      const double* a = c.corners[k];
      const double* b = c.corners[(k + 1) % 3];
      const int cx = int(floor(1024 * (a[0] + b[0]) / 2)), cy = int(1024 - floor(1024 * (a[1] + b[1]) / 2));
      // Dark pixels on the column (or row, for a steep edge) through the
      // edge's middle.
      const bool steep = fabs(b[1] - a[1]) > fabs(b[0] - a[0]);
      int dark = 0;
      for (int d = -8; d <= 8; ++d) {
        const int x = steep ? cx + d : cx, y = steep ? cy : cy + d;
        const uint8_t* q = &pic[(size_t(y) * 1024 + size_t(x)) * 4];
        if (q[0] < 40 && q[1] < 40 && q[2] < 40) ++dark;
      }
      if (c.drawn)
        EXPECT_GE(dark, 3) << "edge " << k;
      else
        EXPECT_EQ(dark, 0) << "edge " << k;
    }
  }
}

} // namespace
