// The overlay widgets around the main video surface, on the offscreen
// platform: the fading level bars (painted pixels, the fade reaching nothing
// and its timer stopping), the timecode label over the real engine showing
// a clip made by ffmpeg with a start timecode (against ffprobe's timecode
// plus the frame), keys handed to the main window, and the black band of
// the video container.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/videooverlay/glvideooverlay.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "qtwait.h"
#include "shellengine.h"
#include "shelltestenv.h"
#include "toolrun.h"

using lumrixtest::addFrames;
using lumrixtest::run;
using lumrixtest::waitPumping;

namespace {

class Overlays : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_scratch.ok());
    shelltest::app();
    // The display board draws into memory: no screen needed.
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  }
  void TearDown() override { closeEngine(); }
  bool openEngine(const std::string& path) { return shelltest::openEngine(path); }
  void closeEngine() { shelltest::closeEngine(); }
  shelltest::Scratch m_scratch;
};

// Share of white pixels in the rows of the bar's inside, between x0 and x1.
double whiteShare(const QImage& img, int x0, int x1)
{
  int white = 0, all = 0;
  for (int y = img.height() / 2 - 3; y <= img.height() / 2 + 3; ++y)
    for (int x = x0; x < x1; ++x, ++all) {
      const QRgb p = img.pixel(x, y);
      white += qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
    }
  return all ? double(white) / all : 0;
}

// Fully transparent everywhere outside the bar and its text.
TEST_F(Overlays, VolumeBarFillsItsShareOfTheBarAndTheTestBarSaysItsWordsInRed)
{
  const struct {
    int level;
    double fill;
  } cases[] = {{0, 0.0}, {32767, 0.25}, {65535, 0.5}, {131070, 1.0}, {-5, 0.0}, {400000, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    QGLVolumeDisplay bar;
    bar.resize(600, 40);
    bar.showLevel(c.level);
    EXPECT_EQ(bar.level(), c.level);
    const QImage img = bar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(600, 40));
    // The bar spans x 200..400; its inside starts 2 pixels in (past the pen).
    const int left = 200 + 3, inside = 200 - 6;
    const int edge = left + int(inside * c.fill);
    if (c.fill > 0) {
      EXPECT_GT(whiteShare(img, left, edge - 2), 0.95);
    }
    if (c.fill < 1) {
      EXPECT_LT(whiteShare(img, edge + 2, 200 + inside), 0.05);
    }
    // The outline is there; left of it nothing is drawn.
    EXPECT_GT(qAlpha(img.pixel(200, 20)), 200);
    for (int x = 0; x < 195; ++x) EXPECT_EQ(qAlpha(img.pixel(x, 20)), 0) << x;
    // The percentage goes right of the bar.
    int text = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 408; x < 600; ++x) text += qAlpha(img.pixel(x, y)) > 100;
    EXPECT_GT(text, 20);
  }
  QGLOverlayFrame frame;
  frame.resize(600, 40);
  frame.showLevel(65535);
  const QImage img = frame.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  int red = 0, other = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 408; x < 600; ++x) {
      const QRgb p = img.pixel(x, y);
      if (qAlpha(p) < 100) continue;
      (qRed(p) > 150 && qGreen(p) < 60 && qBlue(p) < 60 ? red : other)++;
    }
  EXPECT_GT(red, 20);
  EXPECT_LT(other, red / 4);
  EXPECT_GT(whiteShare(img, 203, 290), 0.95);
}

// Shown at full opacity, held 750 ms, then faded by 0.05 per 30 ms tick to
// nothing, where the timer stops; a new level during the fade starts over.
TEST_F(Overlays, FadeReachesNothingAndItsTimerStops)
{
  QGLVolumeDisplay bar;
  bar.resize(400, 30);
  bar.show();
  EXPECT_FALSE(bar.isFading());
  bar.showLevel(65535);
  EXPECT_TRUE(bar.isFading());
  EXPECT_EQ(bar.fadeInterval(), 750);
  EXPECT_EQ(bar.opacity(), 1.0);
  ASSERT_TRUE(waitPumping([&] { return bar.opacity() < 0.9; })) << bar.opacity();
  EXPECT_EQ(bar.fadeInterval(), 30);
  bar.showLevel(100);
  EXPECT_EQ(bar.opacity(), 1.0);
  EXPECT_EQ(bar.fadeInterval(), 750);
  EXPECT_EQ(bar.level(), 100);
  ASSERT_TRUE(waitPumping([&] { return !bar.isFading(); })) << bar.opacity();
  EXPECT_EQ(bar.opacity(), 0.0);
  // Stopped for good: more events change nothing.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(bar.isFading());
  const QImage img = bar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ASSERT_EQ(qAlpha(img.pixel(x, y)), 0) << x << "," << y;

  // Driven tick by tick: 20 steps of the single-precision 0.05 reach 0.
  QGLOverlayFrame frame;
  frame.showLevel(1);
  int ticks = 0;
  while (frame.opacity() > 0 && ticks < 100) {
    frame.fadeout();
    ++ticks;
  }
  EXPECT_EQ(ticks, 20);
  EXPECT_EQ(frame.opacity(), 0.0);
  EXPECT_FALSE(frame.isFading());
}

// The label shows the engine's timecode of the picture shown, from the
// source asked for: the file's timecode track (ffprobe's start plus the
// frame) or the frame counter; nothing changes without an engine or while
// the overlay is hidden.
TEST_F(Overlays, TimecodeLabelShowsTheEnginesTimecodeOfTheFrame)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = m_scratch.dir() + "/tc.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -c:v mpeg2video "
                    "-timecode 10:00:00:00 '" + path + "'").c_str()),
            0);
  const std::string start = run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + path + "'");
  ASSERT_EQ(start, "10:00:00:00");

  QGLOverlay overlay;
  overlay.resize(500, 120);
  EXPECT_EQ(overlay.text(), "88:88:88:88");
  overlay.show();
  overlay.setTimecodeFrame(3); // no engine
  EXPECT_EQ(overlay.text(), "88:88:88:88");
  EXPECT_EQ(overlay.label()->geometry(), overlay.rect());

  ASSERT_TRUE(openEngine(path));
  overlay.setTimecodeSource(7);
  EXPECT_EQ(overlay.timecodeSource(), 4);
  for (int frame : {17, 5}) {
    SCOPED_TRACE(frame);
    KVPreview_Seek(g_previewEngine, frame);
    ASSERT_TRUE(waitPumping([&] { return KVPreview_CurTC(g_previewEngine, 4, nullptr) == frame; }));
    ASSERT_TRUE(waitPumping([&] {
      char t[64] = "";
      KVPreview_CurTC(g_previewEngine, 1, t);
      return std::string(t) == addFrames(start, frame, 25);
    }));
    for (int source : {1, 2, 4}) {
      SCOPED_TRACE(source);
      overlay.setTimecodeSource(source);
      overlay.setTimecodeFrame(frame);
      char want[64] = "";
      KVPreview_CurTC(g_previewEngine, source, want);
      EXPECT_EQ(overlay.text().toStdString(), std::string(want));
      EXPECT_EQ(overlay.timecodeFrame(), frame);
      char counter[16];
      snprintf(counter, sizeof counter, "00:00:00:%02d", frame);
      EXPECT_EQ(overlay.text().toStdString(), source == 4 ? std::string(counter) : addFrames(start, frame, 25));
    }
  }
  // Hidden: the label keeps what it showed.
  const QString shown = overlay.text();
  overlay.hide();
  KVPreview_Seek(g_previewEngine, 9);
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurTC(g_previewEngine, 4, nullptr) == 9; }));
  overlay.setTimecodeFrame(9);
  EXPECT_EQ(overlay.text(), shown);
  overlay.show();
  overlay.setTimecodeFrame(9);
  EXPECT_EQ(overlay.text().toStdString(), "00:00:00:09");
}

// A key on a shown overlay reaches the main window's key handler (F10
// shows and hides its menu bar); hidden, or without a target, it is dropped.
TEST_F(Overlays, KeysOnAnOverlayReachTheMainWindow)
{
  MainWindow w;
  w.show();
  QGLOverlay overlay;
  QGLVolumeDisplay bar;
  QGLOverlayFrame frame;
  QGLOverlayWindow* all[] = {&overlay, &bar, &frame};
  for (QGLOverlayWindow* o : all) {
    o->resize(300, 60);
    o->show();
    ASSERT_TRUE(o->windowFlags() & Qt::FramelessWindowHint);
    ASSERT_TRUE(o->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(o->focusPolicy(), Qt::NoFocus);
    auto press = [&] {
      QKeyEvent k(QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);
      QCoreApplication::sendEvent(o, &k);
    };
    const bool before = w.menuBar()->isVisible();
    press(); // no target yet
    EXPECT_EQ(w.menuBar()->isVisible(), before);
    o->setKeyTarget(&w);
    press();
    EXPECT_NE(w.menuBar()->isVisible(), before);
    press();
    EXPECT_EQ(w.menuBar()->isVisible(), before);
    o->hide();
    press();
    EXPECT_EQ(w.menuBar()->isVisible(), before);
  }
}

// The video container keeps a hidden black band 180 pixels high across
// the video area, centred vertically.
TEST_F(Overlays, ContainerKeepsAHiddenBlackBandAcrossTheVideo)
{
  QWidget top;
  GLVideoContainer c(&top);
  c.setGeometry(0, 0, 640, 400);
  top.show();
  ASSERT_NE(c.recent(), nullptr);
  EXPECT_FALSE(c.recent()->isVisible());
  EXPECT_EQ(c.recent()->geometry(), QRect(0, (400 - 180) / 2, 640, 180));
  c.setFramed(true);
  EXPECT_EQ(c.recent()->geometry(), QRect(c.border(), (400 - 2 * c.border() - 180) / 2, 640 - 2 * c.border(), 180));
  QRecentWidget band(nullptr);
  band.resize(50, 20);
  const QImage img = band.grab().toImage();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(img.pixel(x, y), qRgba(0, 0, 0, 255));
}

} // namespace
