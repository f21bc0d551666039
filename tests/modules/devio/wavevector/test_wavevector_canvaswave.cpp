// The waveforms the scope engine draws into the application's shared
// canvas, for each layout of the Y'CbCr and RGB waveforms: every level
// ffmpeg's waveform filter shows for a sample column is lit where the
// slot's graticule record puts that code (within the tolerance of the
// OpenGL waveform cases), and nothing else is.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "deviomode.h"
#include "deviomonitor.h"
#include "scopetest.h"
#include "wavescale.h"

using namespace scopetest;
using lumrixtest::WaveLayout;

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
    WaveLayout layout;
  } cases[] = {
      {"Y Cb Cr parade", 3, WV_SET_PARADE, yuv + "7:display=parade", WaveLayout::Parade},
      {"Y Cb Cr overlaid", 3, overlay, yuv + "7:display=parade", WaveLayout::Overlay},
      {"Y Cb Cr rows", 3, 0, yuv + "7:display=stack", WaveLayout::Stack},
      // The luma-peak waveform traces the Y'CbCr planes on its own record's
      // video-level scales.
      {"luma-peak parade", 5, WV_SET_PARADE, yuv + "7:display=parade", WaveLayout::Parade},
      {"luma-peak rows", 5, 0, yuv + "7:display=stack", WaveLayout::Stack},
      {"RGB parade", 4, WV_SET_PARADE, gbrp + "waveform=mode=column:display=parade:components=7", WaveLayout::Parade},
      {"RGB rows", 4, 0, gbrp + "waveform=mode=column:display=stack:components=7", WaveLayout::Stack},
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
    const bool columns = c.layout != WaveLayout::Stack; // ffmpeg's picture
    const int FW = columns ? 3 * W : W, FH = columns ? 256 : 3 * 256;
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

    const auto expect = lumrixtest::ffmpegWavePoints(want, W, g, c.layout, rgb, RW, RH);
    // A code of a full-range RGB plane is more than two rows of the scale;
    // our RGB planes and ffmpeg's gbrp may differ by one code.
    const lumrixtest::WaveMatch m = lumrixtest::matchWavePoints(expect, lit, RW, RH, 1, rgb ? 3 : 1);
    // Nothing outside the slot's rectangle.
    size_t outside = 0;
    for (int y = 0; y < CH; ++y)
      for (int x = 0; x < CW; ++x)
        if (x < RX || y < RY || x >= RX + RW || y >= RY + RH) {
          const uint8_t* q = &px[(size_t(y) * CW + size_t(x)) * 4];
          outside += (q[0] | q[1] | q[2]) != 0;
        }
    EXPECT_GT(m.lit, size_t(RW / 2));
    EXPECT_EQ(m.missing, 0u) << "of " << expect.size();
    EXPECT_EQ(m.extra, 0u) << "of " << m.lit;
    EXPECT_EQ(outside, 0u);
    e.SetDraw(nullptr);
    ReleaseDraw(canvas);
  }
}

} // namespace
