// The draw-library scope view on the offscreen platform over the real
// engine: clips made by ffmpeg, a vector slot sent through the view, the
// picture the scope engine draws into the view's canvas read back from the
// view and compared with ffmpeg's vectorscope of the same bars and with the
// 75 % boxes of the engine's graticule record; the render thread started,
// stopped and restarted many times while the clip plays; hostile sizes,
// slots and records.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QImage>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/kvdrawview/qkvdrawview.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "scoperecords.h"
#include "shellengine.h"
#include "shelltestenv.h"

namespace {

bool waitPumping(const std::function<bool()>& cond, int ms = 60000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

bool haveTools()
{
  return shelltest::haveTool("ffmpeg");
}

std::vector<uint8_t> readAll(const std::string& path)
{
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// A vector slot of the view's first tile.
ScopeSlot vectorSlot()
{
  ScopeSlot s;
  s.type = 2;
  s.flags = 0;
  s.intensity = 100;
  s.quality = 100;
  s.gratBrightness = 100;
  s.mag = 1.0;
  s.panX = s.panY = 0.5;
  s.quadX = 0;
  s.quadY = 0;
  return s;
}

class DrawView : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!haveTools()) {
      if (getenv("CI")) FAIL() << "ffmpeg not found";
      GTEST_SKIP() << "ffmpeg not found";
    }
    ASSERT_TRUE(m_scratch.ok());
    shelltest::app();
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  }
  void TearDown() override { closeEngine(); }
  std::string bars(const char* name, int w, int h, int frames)
  {
    const std::string path = m_scratch.dir() + "/" + name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i smptehdbars=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) +
                            " -pix_fmt yuv422p '" + path + "'";
    return system(cmd.c_str()) == 0 ? path : std::string();
  }
  bool openEngine(const std::string& path) { return shelltest::openEngine(path); }
  void closeEngine() { shelltest::closeEngine(); }
  shelltest::Scratch m_scratch;
};

// The engine's graticule record of a vector slot for a w x h picture.
bool vectorRecord(int slot, int w, int h, VectorGraticule* out)
{
  std::vector<uint8_t> block(offsetof(MEDIACMD, data) + sizeof(VectorGraticule) + 64, 0);
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(block.data());
  initMediaCmd(c, MCMD_GET_ITEM);
  c->size = uint32_t(block.size());
  c->item = 64019;
  c->flags |= 0x12550;
  c->value = slot;
  c->start = w;
  c->end = h;
  mcmdSetMode(nullptr, c);
  if (c->value != 2 || !(c->flags & 0x2000)) return false;
  memcpy(out, c->data, sizeof *out);
  return true;
}

int green(QRgb p) { return qGreen(p); }

// The vector slot of smptehdbars shown by the view: the brightest points
// are the six 75 % bars, each inside its 75 % box of the engine's
// graticule record and where ffmpeg's vectorscope puts that bar.
TEST_F(DrawView, VectorPictureOfBarsHasItsBrightestPointsInThe75PercentBoxes)
{
  const std::string clip = bars("hd.y4m", 1280, 720, 10);
  ASSERT_FALSE(clip.empty());
  const std::string vs = m_scratch.dir() + "/bars.vs";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=1280x720 -frames:v 1 -vf "
                    "crop=iw*3/4:ih*7/12:iw/8:0,scale=7:1:flags=neighbor,format=yuv444p,vectorscope=mode=gray:i=1 "
                    "-pix_fmt gray -f rawvideo '" + vs + "'").c_str()),
            0);
  const std::vector<uint8_t> scope = readAll(vs);
  ASSERT_EQ(scope.size(), 256u * 256u);
  ASSERT_TRUE(openEngine(clip));
  KVPreview_Seek(g_previewEngine, 0);

  QKVDrawView view(nullptr);
  view.resize(512, 512);
  view.show();
  view.setQuadCount(1);
  ScopeSlot slot = vectorSlot();
  view.setScopeSlot(0, &slot, true);
  EXPECT_EQ(QRect(slot.left, slot.top, slot.width, slot.height), QRect(0, 0, 512, 512));
  EXPECT_EQ(view.renderThread()->scopeSlot(0).flags & 0x10000000u, 0x10000000u);
  view.startRendering();
  ASSERT_NE(view.renderThread()->drawHandle(), nullptr);
  // Play, so new frames reach the scope engine.
  KVPreview_Play(g_previewEngine);
  QImage shown;
  auto lit = [](const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) n += green(img.pixel(x, y)) > 100;
    return n;
  };
  ASSERT_TRUE(waitPumping([&] {
    shown = view.currentImage();
    return !shown.isNull() && lit(shown) >= 4;
  })) << "no vector picture (" << view.picturesShown() << " pictures)";
  ASSERT_EQ(shown.size(), QSize(512, 512));
  VectorGraticule g;
  ASSERT_TRUE(vectorRecord(0, 512, 512, &g));
  ASSERT_EQ(g.matrix, 8) << "an HD picture is measured as BT.709";
  ASSERT_GT(g.radius, 100);

  // The neutral centre (grey and white bars, black) holds the most points;
  // the brightest coloured points are measured apart from it.
  auto central = [&](double x, double y) { return hypot(x - g.cx, y - g.cy) < 0.2 * g.radius; };
  int top = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x)
      if (!central(x, y)) top = std::max(top, green(shown.pixel(x, y)));
  ASSERT_GT(top, 150);
  // Every brightest point away from the centre (the grey bars) lies in one
  // of the six 75 % boxes.
  auto inBox = [&](int x, int y) {
    for (const VectorTarget& t : g.target75) {
      int l = INT_MAX, r = INT_MIN, u = INT_MAX, d = INT_MIN;
      for (const ScopeSegment& s : t.seg) {
        l = std::min({l, s.x1, s.x2});
        r = std::max({r, s.x1, s.x2});
        u = std::min({u, s.y1, s.y2});
        d = std::max({d, s.y1, s.y2});
      }
      if (x >= l - 1 && x <= r + 1 && y >= u - 1 && y <= d + 1) return true;
    }
    return false;
  };
  int brightest = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      if (green(shown.pixel(x, y)) < top * 95 / 100 || central(x, y)) continue;
      ++brightest;
      EXPECT_TRUE(inBox(x, y)) << "bright point " << x << "," << y;
    }
  EXPECT_GE(brightest, 6);
  // Each colour bar of ffmpeg's vectorscope has a brightest point beside it.
  const double gain = g.radius / 0.559;
  int bars = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      if (scope[size_t(y) * 256 + x] == 0) continue;
      const int cb = x, cr = 255 - y;
      const double px = g.cx + (cb - 128) / 224.0 * gain, py = g.cy - (cr - 128) / 224.0 * gain;
      if (central(px, py)) continue;
      ++bars;
      int best = 0;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const int xx = int(floor(px)) + dx, yy = int(floor(py)) + dy;
          if (xx >= 0 && yy >= 0 && xx < 512 && yy < 512) best = std::max(best, green(shown.pixel(xx, yy)));
        }
      EXPECT_GE(best, top * 90 / 100) << "ffmpeg's point (" << cb << "," << cr << ") at " << px << "," << py;
    }
  EXPECT_GE(bars, 6);
  view.shutdown();
  EXPECT_EQ(view.renderThread(), nullptr);
}

// Start, stop and restart while the clip plays, many times over, with
// stops right after a start, restarts that wait for a picture of the new
// run, resizes and a shutdown while running: nothing hangs, every stop
// leaves no thread running and no canvas, and a picture of an earlier run
// is never taken.
TEST_F(DrawView, StartStopAndRestartWhilePlayingNeverHang)
{
  const std::string clip = bars("sd.y4m", 320, 180, 250);
  ASSERT_FALSE(clip.empty());
  ASSERT_TRUE(openEngine(clip));
  KVPreview_Play(g_previewEngine);
  QKVDrawView view(nullptr);
  view.resize(200, 150);
  view.show();
  view.setQuadCount(1);
  ScopeSlot slot = vectorSlot();
  view.setScopeSlot(0, &slot, true);
  RenderThread* t = view.renderThread();
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    view.startRendering();
    EXPECT_TRUE(t->isRunning() || t->isFinished() || !t->isStopping());
    ASSERT_NE(t->drawHandle(), nullptr);
    const quint64 run = t->currentRun();
    if (i % 8 == 3) {
      const quint64 before = view.picturesShown();
      EXPECT_TRUE(waitPumping([&] { return view.picturesShown() > before; })) << "no picture of run " << run;
      // A picture of the run before, or of another size, is dropped.
      const QImage now = view.currentImage();
      const quint64 shown = view.picturesShown();
      view.updateScope(QImage(200, 150, QImage::Format_RGB32), run - 1);
      view.updateScope(QImage(20, 15, QImage::Format_RGB32), run);
      EXPECT_EQ(view.picturesShown(), shown);
      EXPECT_EQ(view.currentImage().cacheKey(), now.cacheKey());
    } else if (i % 8 == 5) {
      view.resize(220 + i, 140 + i); // a stop and a start of its own
      EXPECT_EQ(t->canvasSize(), QSize(220 + i, 140 + i));
    } else if (i % 2) {
      QCoreApplication::processEvents();
    }
    view.stopRendering();
    EXPECT_FALSE(t->isRunning());
    EXPECT_EQ(t->drawHandle(), nullptr);
    EXPECT_TRUE(view.currentImage().isNull());
    if (i % 10 == 7) view.stopRendering(); // a second stop does nothing
  }
  // A stop before any start, then a shutdown while running.
  QKVDrawView idle(nullptr);
  idle.stopRendering();
  idle.shutdown();
  EXPECT_EQ(idle.renderThread(), nullptr);
  idle.startRendering(); // nothing after a shutdown
  view.startRendering();
  view.shutdown();
  EXPECT_EQ(view.renderThread(), nullptr);
  // A view destroyed while its thread runs stops it first.
  {
    QKVDrawView running(nullptr);
    running.resize(64, 64);
    running.show();
    running.startRendering();
    ASSERT_NE(running.renderThread()->drawHandle(), nullptr);
  }
  // A never-started thread shuts down at once.
  RenderThread never;
  never.requestStop();
  EXPECT_FALSE(never.isRunning());
}

// Sizes 0, -1 and 100000, bad slot indexes and records, and scope-data
// spans that do not fit are refused without a canvas or a crash.
TEST_F(DrawView, HostileSizesSlotsAndSpansAreRefused)
{
  const std::string clip = bars("small.y4m", 160, 90, 5);
  ASSERT_FALSE(clip.empty());
  ASSERT_TRUE(openEngine(clip));
  QKVDrawView view(nullptr);
  view.show();
  RenderThread* t = view.renderThread();
  const QSize sizes[] = {{0, 0}, {-1, -1}, {100000, 100000}, {100000, 10}, {10, 100000}, {0, 10}, {-1, 5}};
  for (const QSize& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width()) + "x" + std::to_string(s.height()));
    view.startAtSize(s.width(), s.height());
    EXPECT_EQ(t->drawHandle(), nullptr);
    EXPECT_EQ(t->resizeCanvas(s), 0);
    EXPECT_EQ(t->attachCanvas(s), 0);
    view.resize(s.width() > 0 && s.width() < 5000 ? s.width() : 10, s.height() > 0 && s.height() < 5000 ? s.height() : 10);
    view.stopRendering();
  }
  // Slot indexes outside 0..5 and records of absurd values.
  ScopeSlot bad = vectorSlot();
  bad.mag = NAN;
  bad.panX = 1e300;
  bad.panY = -INFINITY;
  bad.left = -100000;
  bad.width = 100000;
  bad.height = -1;
  bad.quadX = 100000;
  bad.quadY = -100000;
  bad.type = 0xFFFFFFFFu;
  for (int index : {-1, 6, 100000, INT_MIN}) {
    view.setScopeSlot(index, &bad, true);
    t->setScopeSlot(index, bad);
    t->setScopeRect(index, QRect(0, 0, 10, 10));
  }
  view.setScopeSlot(0, nullptr, false);
  for (int count : {0, -1, 3, 5, 100000}) {
    view.setQuadCount(count);
    ScopeSlot b = bad;
    view.setScopeSlot(1, &b, true);
    view.layoutScopes();
  }
  view.resize(120, 80);
  view.startRendering();
  EXPECT_NE(t->drawHandle(), nullptr);
  // Scope data: empty, backward, oversized spans and too small buffers.
  std::vector<uint8_t> out(8192 * 2);
  int a = 0, b = 0;
  const struct {
    int first, last;
    size_t bytes;
  } spans[] = {{0, 0, 8192}, {5, 1, 8192}, {0, 100000, out.size()}, {INT_MIN, INT_MAX, out.size()},
               {0, 2, 8192}, {-1, 100000, out.size()}};
  for (const auto& s : spans)
    EXPECT_EQ(t->readScopeData(0, s.first, s.last, out.data(), s.bytes, &a, &b), -1) << s.first << ".." << s.last;
  EXPECT_EQ(t->readScopeData(0, 0, 1, nullptr, 8192, &a, &b), -1);
  t->readScopeData(0, 0, 2, out.data(), out.size(), &a, &b); // a fitting span is sent
  view.stopRendering();
  view.shutdown();
}

// Tiles of each quad count as the view lays them out; the scope area fits
// a fixed size into a rectangle.
TEST(DrawViewLayout, TilesAndFittedArea)
{
  shelltest::app();
  QKVDrawView view(nullptr);
  view.resize(600, 300);
  const struct {
    int count, qx, qy;
    QRect want;
  } cases[] = {{2, 1, 0, {300, 0, 300, 300}},  {4, 1, 1, {300, 150, 300, 150}}, {6, 2, 1, {400, 150, 200, 150}},
               {3, 2, 0, {0, 200, 200, 100}},  {3, 0, 1, {200, 0, 400, 300}},   {-1, 1, 1, {0, 0, 600, 300}},
               {1, 0, 0, {0, 0, 600, 300}},    {5, 3, 3, {0, 0, 600, 300}}};
  for (const auto& c : cases) {
    view.setQuadCount(c.count);
    EXPECT_EQ(view.tileRect(c.qx, c.qy), c.want) << c.count << " " << c.qx << "," << c.qy;
  }
  QRect r(10, 10, 1000, 800);
  view.fitScopeArea(r);
  EXPECT_EQ(r.width(), 1540);
  EXPECT_EQ(r.height(), 670);
  EXPECT_EQ(r.left(), (1000 - 1540) / 2);
  EXPECT_EQ(r.top(), (800 - 670) / 2);
  // No engine: nothing starts.
  view.startRendering();
  EXPECT_EQ(view.renderThread()->drawHandle(), nullptr);
  EXPECT_FALSE(view.renderThread()->isRunning());
}

} // namespace
