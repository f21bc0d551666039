// The main surface's display refresh record (refresh_gl, reached through
// the meta-object system as nothing connects it) against the engine's own
// answer for the display's refresh time; and the application's dim level
// over a scope tile, against the same tile undimmed, while the main
// surface stays undimmed and matches ffmpeg's scale of the same frame.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include <QApplication>
#include <QImage>
#include <QMetaObject>
#include <QWidget>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/scopeview/glscopeview.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "scopeitem.h"
#include "scoperest.h"
#include "shelltestenv.h"
#include "surfacetest.h"

namespace {

using namespace surfacetest;

class RefreshDimXvfb : public XvfbTest {
protected:
  std::string clip()
  {
    if (m_clip.empty()) m_clip = shelltest::makeClip(m_scratch.dir(), "hd.y4m", 3, 1920, 1080, "yuv420p");
    return m_clip;
  }
  std::string m_clip;
};

// The display's latest refresh time as the engine answers it (item 65546).
int32_t engineRefreshMs()
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = MCMDF_ITEM;
  c.item = 65546;
  c.value = c.start = c.end = 0;
  KVPreview_SetMode(g_previewEngine, &c);
  return c.value;
}

bool invokeRefresh(GLVideo* v) { return QMetaObject::invokeMethod(v, "refresh_gl", Qt::DirectConnection); }

// Between two answers of the engine, on its clock (which wraps).
bool within(int32_t v, int32_t before, int32_t after)
{
  return int32_t(uint32_t(v) - uint32_t(before)) >= 0 && int32_t(uint32_t(after) - uint32_t(v)) >= 0;
}

TEST_F(RefreshDimXvfb, RefreshGlRecordsTheDisplaysRefreshTimeInTheFrameRateCounter)
{
  {
    // Nothing open: nothing recorded.
    GLVideo lone(nullptr);
    lone.resize(320, 180);
    lone.show();
    ASSERT_TRUE(invokeRefresh(&lone));
    EXPECT_EQ(lone.lastVsyncMs(), -1);
    EXPECT_EQ(lone.frameRateCounter().count(), 0u);
  }
  const std::string path = clip();
  ASSERT_FALSE(path.empty());
  Shown s(path, QSize(960, 540));
  ASSERT_TRUE(s.open());
  ASSERT_FALSE(s.grab([](const QImage&) { return true; }).isNull());
  GLVideo* v = s.surface();
  ASSERT_NE(engineRefreshMs(), 0) << "the display keeps no refresh time";

  // A skipped call records nothing and clears the switch.
  v->setSkipNextRefresh(true);
  const uint32_t endBefore = v->frameRateCounter().lastEnd();
  ASSERT_TRUE(invokeRefresh(v));
  EXPECT_FALSE(v->skipNextRefresh());
  EXPECT_EQ(v->lastVsyncMs(), -1);
  EXPECT_EQ(v->frameRateCounter().lastEnd(), endBefore);

  // The next one takes the engine's refresh time and counts one frame,
  // marked on the counter's clock at the call.
  const int32_t before = engineRefreshMs();
  const uint32_t t0 = kvOSGetMs();
  const uint32_t counted = v->frameRateCounter().count();
  ASSERT_TRUE(invokeRefresh(v));
  const uint32_t t1 = kvOSGetMs();
  const int32_t after = engineRefreshMs();
  const int32_t first = v->lastVsyncMs();
  printf("refresh %d (engine %d..%d), counter %u -> %u\n", first, before, after, counted, v->frameRateCounter().count());
  EXPECT_TRUE(within(first, before, after)) << first << " not in " << before << ".." << after;
  EXPECT_EQ(v->frameRateCounter().count(), std::min(counted + 1, cFpsCalc::kHistory));
  const uint32_t end = v->frameRateCounter().lastEnd();
  EXPECT_TRUE(end - t0 <= t1 - t0) << end << " not in " << t0 << ".." << t1;

  // Asked again: a new refresh time, or the same one taken as one frame
  // period later.
  ASSERT_TRUE(invokeRefresh(v));
  const int32_t later = engineRefreshMs();
  const int32_t second = v->lastVsyncMs();
  EXPECT_TRUE(second == first + v->framePeriodMs() || within(second, after, later))
      << second << " after " << first << ", engine " << after << ".." << later;
}

// A scope tile of the vector slot over the paused clip: what it shows with
// the dim level set is what it shows undimmed under black of that alpha.
TEST_F(RefreshDimXvfb, DimLevelDarkensAScopeTileByItsAlphaAndLeavesThePictureAlone)
{
  // Pictures are compared, no rate: the tile rests only as long as it drew.
  lumrixtest::ShortScopeRests rests;
  const std::string path = clip();
  ASSERT_FALSE(path.empty());
  const QImage want = ffmpegFrame(path, "scale=960:540:in_color_matrix=bt709:in_range=tv:out_range=pc", 960, 540);
  ASSERT_FALSE(want.isNull());
  Shown s(path, QSize(960, 540));
  ASSERT_TRUE(s.open());
  ASSERT_FALSE(s.grab([&](const QImage& img) { return psnr(img, want) >= 30; }).isNull());
  lumrixtest::scopeItem(g_previewEngine, 117544, 15, 64007, 0, 0x40 | 0x100 | 0x400, 2, 0, 100);
  lumrixtest::scopeItem(g_previewEngine, 117544, 15, 64011, 0, 0x40 | 0x100, 100, 30);
  lumrixtest::scopeItem(g_previewEngine, 117544, 15, 64006, 0, 0x100, 0, 1);
  QWidget top;
  top.resize(512, 512);
  GLScopeView* view = new GLScopeView(&top);
  view->setGeometry(0, 0, 512, 512);
  view->setQuadCount(1);
  top.show();
  GLVideo* tile = view->surface(0);
  ASSERT_NE(tile, nullptr);
  // A new picture for the scopes once the tile runs the vector, then the
  // clip's first again.
  KVPreview_Seek(g_previewEngine, 1);
  ASSERT_TRUE(waitPumping([&] {
    return tile->layoutMode() == 2 && tile->scopeIntensity() == 30 && tile->traceDrawCalls(0) >= 1 &&
           !tile->overlay().isNull();
  }));
  KVPreview_Seek(g_previewEngine, 0);
  // The tile as drawn at a pulse, a few frames after the dim level changed.
  auto shown = [&] {
    const int drawn = tile->framesDrawn();
    waitPumping([&] { return tile->framesDrawn() >= drawn + 3; });
    QImage got;
    QMetaObject::Connection c = QObject::connect(tile, &GLVideo::pulse, [&] { got = tile->grabFramebuffer(); });
    waitPumping([&] { return !got.isNull(); });
    QObject::disconnect(c);
    return got.convertToFormat(QImage::Format_RGB32);
  };
  const int level = 115;
  const QImage plain = shown();
  setDim(level);
  const QImage dimmed = shown();
  double picture = 0;
  const QImage main = s.grab([&](const QImage& img) { return (picture = psnr(img, want)) >= 30; });
  setDim(0);
  const QImage again = shown();
  view->stopDrawing();
  ASSERT_EQ(plain.size(), QSize(512, 512));
  ASSERT_EQ(dimmed.size(), plain.size());
  ASSERT_EQ(again.size(), plain.size());
  // Pixels the tile showed alike before and after (the trace of a paused
  // picture): each dimmed one is the undimmed one under black at the level.
  int compared = 0, bright = 0, off = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const QRgb a = plain.pixel(x, y), b = again.pixel(x, y), d = dimmed.pixel(x, y);
      if (a != b) continue;
      ++compared;
      for (int k = 0; k < 3; ++k) {
        const int src = k == 0 ? qRed(a) : k == 1 ? qGreen(a) : qBlue(a);
        const int got = k == 0 ? qRed(d) : k == 1 ? qGreen(d) : qBlue(d);
        const double expect = src * (255 - level) / 255.0;
        if (src >= 60) ++bright;
        if (got < expect - 1.5 || got > expect + 1.5) {
          if (off++ < 10) printf("pixel %d,%d channel %d: %d dimmed to %d, not %.1f\n", x, y, k, src, got, expect);
        }
      }
    }
  printf("%d pixels compared, %d bright channels, %d off; picture %.2f dB under the dim level\n", compared, bright, off,
         picture);
  EXPECT_GT(compared, 512 * 512 * 9 / 10);
  EXPECT_GT(bright, 500);
  EXPECT_EQ(off, 0);
  EXPECT_GE(picture, 30.0) << "the main surface is not dimmed";
  EXPECT_FALSE(main.isNull());
}

}  // namespace
