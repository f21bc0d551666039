// The waveforms the scope engine draws into the application's shared
// canvas, for each layout of the Y'CbCr and RGB waveforms: every level
// ffmpeg's waveform filter shows for a sample column is lit where the
// slot's graticule record puts that code (within the tolerance of the
// OpenGL waveform cases), and nothing else is.
#include <gtest/gtest.h>
#include <math.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "deviomode.h"
#include "deviomonitor.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

class ScopeCanvasWave : public FfmpegScopeTest {
protected:
  void SetUp() override
  {
    FfmpegScopeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(g_devioModeHooks.scopeSetMode, nullptr);
    ASSERT_NE(g_devioMonitorServices.scopeAddVideo, nullptr);
  }
  int32_t send(CWaveVector& e, Cmd& c) { return g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
};

TEST_F(ScopeCanvasWave, WaveformLayoutsOnTheCanvasEqualFfmpegWaveform)
{
  const int W = 1920, H = 1080, RW = 960, RH = 540, CW = 1000, CH = 600, RX = 20, RY = 30;
  enum Layout { Overlay, Parade, Stack };
  const std::string gbrp =
      "scale=in_color_matrix=bt709:in_range=tv:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int,"
      "format=gbrp,";
  const std::string yuv = "format=yuv422p,waveform=mode=column:components=";
  // Bit 30 with the parade bit: the three traces overlaid on the parade's
  // scale; ffmpeg's parade holds them in its three columns.
  const uint32_t overlay = 0x40000000u | WV_SET_PARADE;
  const struct {
    const char* name;
    uint32_t type, settings;
    std::string vf;
    Layout layout;
    int planes;
  } cases[] = {
      {"Y Cb Cr parade", 3, WV_SET_PARADE, yuv + "7:display=parade", Parade, 3},
      {"Y Cb Cr overlaid", 3, overlay, yuv + "7:display=parade", Overlay, 3},
      {"Y Cb Cr rows", 3, 0, yuv + "7:display=stack", Stack, 3},
      {"RGB parade", 4, WV_SET_PARADE, gbrp + "waveform=mode=column:display=parade:components=7", Parade, 3},
      {"RGB rows", 4, 0, gbrp + "waveform=mode=column:display=stack:components=7", Stack, 3},
  };
  const std::string src = path("bars.uyvy");
  ff("-f lavfi -i smptehdbars=size=1920x1080 -frames:v 1 -pix_fmt uyvy422 -f rawvideo " + src);
  const Bytes frame = readAll(src);
  ASSERT_EQ(frame.size(), size_t(W) * H * 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool rgb = c.type == 4;
    const std::string out = path("want.gray");
    ff("-f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i " + src + " -vf " + c.vf + " -pix_fmt gray -f rawvideo " + out);
    const Bytes want = readAll(out);
    const bool overlaid = c.layout == Overlay;
    const bool columns = c.layout == Parade || overlaid; // ffmpeg's picture
    const int FW = columns ? 3 * W : W, FH = c.layout == Stack ? 3 * 256 : 256;
    ASSERT_EQ(want.size(), size_t(FW) * FH);

    CWaveVector e(nullptr);
    XJQVIDEO v = videoFormat(W, H, 0x32767579u, 16, uint32_t(2 * W));
    e.SetVideoInfo(&v);
    // The application's canvas, and the slot's rectangle on it.
    std::vector<uint8_t> px(size_t(CW) * CH * 4, 0);
    KVDrawSurface* canvas = nullptr;
    ASSERT_EQ(GetDrawType(1, CW, CH, CW * 4, px.data(), &canvas), 0);
    const uint64_t p = uint64_t(uintptr_t(canvas));
    Cmd attach = item(15, 64006, 0, 0x40 | 0x10 | 0x100, int32_t(uint32_t(p)));
    attach->speed = int32_t(uint32_t(p >> 32));
    attach->start = 1;
    Cmd t = item(15, 64007, 0, 0x40 | 0x100 | 0x400, int32_t(c.type));
    t->start = int32_t(c.settings);
    t->end = 100;
    send(e, t);
    Cmd rect = item(15, 64007, 0, 0x20);
    rect->videoMask = uint32_t(RX) << 16 | uint32_t(RY);
    rect->audioMask = uint32_t(RW) << 16 | uint32_t(RH);
    send(e, rect);
    Cmd rq(sizeof(WaveGraticule));
    rq->command = 14;
    rq->item = 64019;
    rq->value = 0;
    rq->start = RW;
    rq->end = RH;
    send(e, rq);
    WaveGraticule g;
    memcpy(&g, rq->data, sizeof(g));
    ASSERT_EQ(g.built, 1);
    send(e, attach);
    const uint32_t seen = kvdrawWaitChange(canvas, 0xFFFFFFFFu, 0);
    DFRAME* f = frameOf(frame.data(), uint32_t(frame.size()));
    g_devioMonitorServices.scopeAddVideo(&e, f);
    freeFrame(f);
    // A trace lights a pixel by at least a twentieth of full scale.
    auto lit = [&](int x, int y) {
      const uint8_t* q = &px[(size_t(y + RY) * CW + size_t(x + RX)) * 4];
      return std::max(q[0], std::max(q[1], q[2])) > 12;
    };
    auto litCount = [&] {
      size_t n = 0;
      for (int y = 0; y < RH; ++y)
        for (int x = 0; x < RW; ++x) n += lit(x, y);
      return n;
    };
    ASSERT_TRUE(waitFor(e, [&] { return kvdrawWaitChange(canvas, seen, 0) != seen && litCount() > size_t(RW); }));
    e.StopThread();

    int tw[3];
    for (int k = 0; k < 3; ++k) tw[k] = (k && !rgb) ? W / 2 : W;
    auto yOf = [&](int k, int v8) -> double {
      const double v = 4.0 * v8, u = v8 / 255.0;
      if (rgb) {
        if (c.layout == Parade) return g.c[0].y1 + (1 - u) * (g.c[16].y1 - g.c[0].y1);
        return g.b[0].y1 + (1 - u) * (g.b[8].y1 - g.b[0].y1) + k * double(g.rowDistance);
      }
      if (c.layout == Parade || overlaid) {
        if (k == 0 || overlaid) return g.b[0].y1 - (v - 64) * (g.b[0].y1 - g.b[20].y1) / 876;
        return g.c[0].y1 - (v - 64) * (g.c[0].y1 - g.c[20].y1) / 896;
      }
      if (k == 0) return g.a[0].y1 + (940 - v) * (g.a[20].y1 - g.a[0].y1) / 876;
      return g.b[0].y1 + (960 - v) * (g.b[20].y1 - g.b[0].y1) / 896 + k * double(g.rowDistance);
    };
    auto xOf = [&](int k, int sample) -> double {
      const double along = (sample + 0.5) / tw[k];
      if (c.layout != Parade) return g.area.left + along * (g.area.right - g.area.left);
      const double sep = g.d[g.countD - 2].x1, third = sep - g.area.left;
      return g.area.left + k * third + along * third;
    };
    std::set<std::pair<int, int>> expect;
    for (int k = 0; k < c.planes; ++k)
      for (int x = 0; x < W; ++x)
        for (int y = 0; y < 256; ++y) {
          const int fx = columns ? k * W + x : x, fy = c.layout == Stack ? k * 256 + y : y;
          if (!want[size_t(fy) * FW + fx]) continue;
          const int sample = tw[k] == W ? x : x / 2;
          const int ex = int(floor(xOf(k, sample))), ey = int(floor(yOf(k, 255 - y)));
          if (ex >= 0 && ey >= 0 && ex < RW && ey < RH) expect.insert({ex, ey});
        }
    // A code of a full-range RGB plane is more than two rows of the scale;
    // our RGB planes and ffmpeg's gbrp may differ by one code.
    const int tolerance = rgb ? 3 : 1;
    auto near = [&](auto&& on, int x, int y) {
      for (int dy = -tolerance; dy <= tolerance; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (on(x + dx, y + dy)) return true;
      return false;
    };
    auto ours = [&](int x, int y) { return x >= 0 && y >= 0 && x < RW && y < RH && lit(x, y); };
    auto expected = [&](int x, int y) { return expect.count({x, y}) != 0; };
    size_t missing = 0, extra = 0, shown = 0;
    std::string firstMissing, firstExtra;
    for (const auto& pt : expect)
      if (!near(ours, pt.first, pt.second) && missing++ == 0)
        firstMissing = std::to_string(pt.first) + "," + std::to_string(pt.second);
    for (int y = 0; y < RH; ++y)
      for (int x = 0; x < RW; ++x)
        if (lit(x, y)) {
          ++shown;
          if (!near(expected, x, y) && extra++ == 0) firstExtra = std::to_string(x) + "," + std::to_string(y);
        }
    // Nothing outside the slot's rectangle.
    size_t outside = 0;
    for (int y = 0; y < CH; ++y)
      for (int x = 0; x < CW; ++x)
        if (x < RX || y < RY || x >= RX + RW || y >= RY + RH) {
          const uint8_t* q = &px[(size_t(y) * CW + size_t(x)) * 4];
          outside += (q[0] | q[1] | q[2]) != 0;
        }
    EXPECT_GT(shown, size_t(RW / 2));
    EXPECT_EQ(missing, 0u) << "of " << expect.size() << ", first " << firstMissing;
    EXPECT_EQ(extra, 0u) << "of " << shown << ", first " << firstExtra;
    EXPECT_EQ(outside, 0u);
    e.SetDraw(nullptr);
    ReleaseDraw(canvas);
  }
}

} // namespace
