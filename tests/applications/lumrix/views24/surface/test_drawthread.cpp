// The main surface's frame clock on a private X server: a 29.97 clip whose
// luma carries each frame's number in binary, played by the real engine in
// a surface of the clip's own size; every frame the surface draws is read
// back and decoded, and the sequence compared with ffprobe's frame count;
// and the first picture of a clip the window opens while the clock waits
// for an engine; the times the clock's first ticks for a new source are due
// at; and the tick the display board asks for with a new source's first
// picture.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>

#include "kv_ctrl_base/videosurface/glvideodraw.h"
#include "kvos.h"
#include "shelltestenv.h"
#include "surfacetest.h"

namespace {

using namespace surfacetest;

constexpr int kBits = 9, kBand = 32, kW = 320, kH = 180;

std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// The number a picture carries: bit b is band b (32 columns) white; -1
// when any band is neither clearly white nor clearly black (a torn or
// blended picture).
int decode(const QImage& img)
{
  if (img.width() < kBits * kBand || img.height() < kH) return -1;
  int n = 0;
  for (int b = 0; b < kBits; ++b) {
    int sum = 0;
    for (int dy = -20; dy <= 20; dy += 10) sum += qGreen(img.pixel(b * kBand + kBand / 2, kH / 2 + dy));
    sum /= 5;
    if (sum > 180)
      n |= 1 << b;
    else if (sum > 60)
      return -1;
  }
  return n;
}

// A clip (1 s at 25 fps unless told) whose frame N carries the number N + 5.
std::string makeFirstClip(const std::string& path, const std::string& rate = "25", const std::string& seconds = "1")
{
  return "ffmpeg -v error -y -f lavfi -i color=c=black:s=" + std::to_string(kW) + "x" + std::to_string(kH) +
         ":r=" + rate + ":d=" + seconds + " -vf \"geq=lum='if(bitand(N+5\\,pow(2\\,floor(X/" + std::to_string(kBand) +
         ")))\\,235\\,16)':cb=128:cr=128\" -pix_fmt yuv420p '" + path + "'";
}

class DrawThreadXvfb : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!shelltest::haveTool("Xvfb") || !shelltest::haveTool("ffmpeg") || !shelltest::haveTool("ffprobe"))
      GTEST_SKIP() << "Xvfb, ffmpeg or ffprobe not found";
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(m_scratch.ok());
    alarm(600);
  }
  void TearDown() override
  {
    m_window.reset();
    alarm(0);
  }

  // The numbered 1 s clip of the first-picture tests made in the scratch
  // folder (m_path), and a window shown with no engine open, its surface
  // (m_surface) at the clip's size with its context and its clock.
  void firstClipWindow(const std::string& name, const std::string& rate = "25", const std::string& seconds = "1")
  {
    m_path = m_scratch.dir() + "/" + name;
    const std::string make = makeFirstClip(m_path, rate, seconds);
    ASSERT_EQ(system(make.c_str()), 0) << make;
    ASSERT_EQ(g_previewEngine, nullptr);
    m_window.reset(new MainWindow);
    m_window->show();
    m_window->m_container->setGeometry(QRect(0, 0, kW, kH));
    m_surface = m_window->m_container->surface();
    ASSERT_TRUE(waitPumping([&] { return m_surface->isValid(); }));
    ASSERT_NE(m_surface->drawThread(), nullptr);
  }
  // What the surface shows of the numbered clip once it shows its frame 0
  // (the number 5) at the clip's size, or the last picture read when it
  // does not.
  QImage firstClipPicture()
  {
    QImage picture;
    waitPumping([&] {
      if (m_window->m_container->geometry() != QRect(0, 0, kW, kH)) m_window->m_container->setGeometry(QRect(0, 0, kW, kH));
      if (m_window->m_container->isFramed()) m_window->m_container->setFramed(false);
      picture = m_surface->grabFramebuffer();
      return decode(picture) == 5;
    });
    return picture;
  }
  static void closeEngine()
  {
    PreviewEngineSwap swap;
    KVPREVIEW e = g_previewEngine;
    g_previewEngine = nullptr;
    if (e) KVPreview_Close(e);
  }
  shelltest::Scratch m_scratch;
  std::string m_path;
  std::unique_ptr<MainWindow> m_window;
  GLVideo* m_surface = nullptr;
};

TEST_F(DrawThreadXvfb, EveryFrameOfAPlayedClipIsDrawnOnceAndInOrder)
{
  const std::string path = m_scratch.dir() + "/numbers.y4m";
  const std::string make = "ffmpeg -v error -y -f lavfi -i color=c=black:s=" + std::to_string(kW) + "x" +
                           std::to_string(kH) + ":r=30000/1001:d=10 -vf \"geq=lum='if(bitand(N\\,pow(2\\,floor(X/" +
                           std::to_string(kBand) + ")))\\,235\\,16)':cb=128:cr=128\" -pix_fmt yuv420p '" + path + "'";
  ASSERT_EQ(system(make.c_str()), 0) << make;
  const int frames = atoi(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                              "-of csv=p=0 '" + path + "'").c_str());
  ASSERT_GE(frames, 299);
  ASSERT_LE(frames, 300);

  Shown s(path, QSize(kW, kH));
  ASSERT_TRUE(s.open());
  GLVideo* v = s.surface();
  // The first picture, paused: its number is 0.
  QImage first = s.grab([](const QImage& img) { return decode(img) == 0; });
  ASSERT_EQ(decode(first), 0);
  ASSERT_NE(v->drawThread(), nullptr);
  EXPECT_TRUE(v->drawThread()->isRunning());
  // 29.97: the thread ticks twice a frame of 33 366 666 ns.
  EXPECT_TRUE(waitPumping([&] { return v->drawThread()->period() == 33366666u; }));

  std::vector<int> shown;
  QMetaObject::Connection c = QObject::connect(v, &GLVideo::pulse, [&] { shown.push_back(decode(v->grabFramebuffer())); });
  const int before = v->framesDrawn();
  const int takenBefore = v->picturesShown();
  KVPreview_Play(g_previewEngine);
  const bool ended = waitPumping(
      [&] { return !shown.empty() && shown.back() == frames - 1; }, 240000);
  QObject::disconnect(c);
  const int taken = v->picturesShown() - takenBefore;
  ASSERT_TRUE(ended) << "last frame shown " << (shown.empty() ? -2 : shown.back()) << " after "
                     << (v->framesDrawn() - before) << " draws";

  // Paused on frame 0 the surface drew it again; the play starts there.
  size_t i = 0;
  while (i + 1 < shown.size() && shown[i] == 0 && shown[i + 1] == 0) ++i;
  int torn = 0, backwards = 0, repeats = 0, distinct = 0, last = -1;
  for (; i < shown.size(); ++i) {
    const int n = shown[i];
    if (n < 0) {
      ++torn;
      continue;
    }
    if (n < last) ++backwards;
    if (n == last) ++repeats;
    if (n > last) ++distinct;
    if (n > last) last = n;
  }
  printf("%d frames (ffprobe), %d distinct drawn in order, %d repeats, %d torn, %d backwards, %zu draws\n", frames, distinct,
         repeats, torn, backwards, shown.size());
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_LE(repeats, frames / 100);
  // Every picture the surface took from the engine was drawn, once. On a
  // machine that keeps up that is every frame (299 or 300); one too busy
  // to run the player and the GUI thread in time drops frames before the
  // surface sees them, and the rest are still drawn in order. (Frame 0,
  // shown paused before the play, may be taken again when it starts.)
  EXPECT_LE(abs(distinct - taken), 1) << taken << " pictures taken";
  EXPECT_LE(distinct, frames);

  // Frame by frame: each frame the engine shows while paused is drawn, all
  // of them in order, however busy the machine.
  shown.clear();
  c = QObject::connect(v, &GLVideo::pulse, [&] { shown.push_back(decode(v->grabFramebuffer())); });
  KVPreview_Pause(g_previewEngine);
  int steps = 0, strays = 0;
  for (int n = 0; n < frames; ++n) {
    KVPreview_Seek(g_previewEngine, n);
    if (!waitPumping([&] { return !shown.empty() && shown.back() == n; }, 30000)) break;
    // Between two steps only the frame before (drawn again while paused)
    // and the new one show.
    if (n > 0)
      for (int k : shown) strays += k != n && k != n - 1;
    shown.clear();
    ++steps;
  }
  QObject::disconnect(c);
  EXPECT_EQ(steps, frames) << "frame " << steps << " was not drawn; last drawn " << (shown.empty() ? -2 : shown.back());
  EXPECT_EQ(strays, 0);
}

// The clock waits between looks while no engine is open; the window's open
// ends that wait, so the first picture does not wait for the clock's next
// look (made an hour long here: only the open can bring the picture).
TEST_F(DrawThreadXvfb, AnOpenWhileTheClockWaitsForAnEngineShowsTheFirstPicture)
{
  ASSERT_NO_FATAL_FAILURE(firstClipWindow("first.y4m"));
  MainWindow& w = *m_window;
  GLVideo* v = m_surface;
  GLVideoDraw* clock = v->drawThread();
  clock->setIdleWaitMs(3600u * 1000u);
  // A look taken after the change: the clock now waits the hour.
  const uint64_t looks = clock->idleLooks();
  ASSERT_TRUE(waitPumping([&] { return clock->idleLooks() > looks; }));
  ASSERT_EQ(v->picturesShown(), 0);

  w.openMedia(QStringList{QString::fromStdString(m_path)});
  ASSERT_NE(g_previewEngine, nullptr);
  const bool shown = waitPumping([&] { return v->picturesShown() > 0; });
  const QImage picture = shown ? firstClipPicture() : QImage();
  closeEngine();
  ASSERT_TRUE(shown) << "no picture while the clock waited for its next look";
  // The clip's frame 0 carries the number 5.
  EXPECT_EQ(decode(picture), 5);
}

// A new source's first tick is due when it is sent, so the next one follows
// a step later: the first picture, which reaches the display just after the
// open's first tick, is fetched then. (A first tick that carried a time a
// period ahead put the second a period and a half after it.) The time a
// tick carries is compared with the time it was sent at, so a loaded
// machine, which only sends ticks later, cannot make this fail.
TEST_F(DrawThreadXvfb, ANewSourcesFirstTickIsDueWhenItIsSent)
{
  ASSERT_NO_FATAL_FAILURE(firstClipWindow("ticks.y4m"));
  MainWindow& w = *m_window;
  GLVideo* v = m_surface;
  GLVideoDraw* clock = v->drawThread();

  struct Tick {
    int64_t due, sent;
  };
  std::mutex lock;
  std::vector<Tick> ticks;
  QMetaObject::Connection c = QObject::connect(
      clock, &GLVideoDraw::send_draw, clock,
      [&](int due) {
        const int64_t sent = int64_t(kvOSGetNano() / 1000000u);
        std::lock_guard<std::mutex> g(lock);
        ticks.push_back({due, sent});
      },
      Qt::DirectConnection);
  w.openMedia(QStringList{QString::fromStdString(m_path)});
  ASSERT_NE(g_previewEngine, nullptr);
  const bool shown = waitPumping([&] {
    std::lock_guard<std::mutex> g(lock);
    return v->picturesShown() > 0 && ticks.size() >= 2 && clock->period() == 40000000u;
  });
  QObject::disconnect(c);
  closeEngine();
  ASSERT_TRUE(shown) << "no picture or fewer than two ticks after the open";
  std::lock_guard<std::mutex> g(lock);
  // The tick's time is a truncated millisecond of the same clock.
  EXPECT_LE(ticks[0].due, ticks[0].sent) << "the first tick names a time " << ticks[0].due - ticks[0].sent
                                         << " ms after it was sent";
  EXPECT_GT(ticks[1].due, ticks[0].due);
}

// The display board tells the main surface's clock when a new source's
// first picture is ready, and the clock ticks for it at once instead of at
// its next tick. The clip runs at a frame in ten seconds, so the clock's own
// ticks after the open's first one are seconds apart: the picture must be
// drawn after the board's word and before any tick of the clock's own that
// came after it, whatever the machine's load. The picture drawn is the
// clip's frame 0.
TEST_F(DrawThreadXvfb, AFirstPictureIsFetchedWhenTheDisplayHasItNotAtTheNextTick)
{
  ASSERT_NO_FATAL_FAILURE(firstClipWindow("slow.y4m", "1/10", "20"));
  MainWindow& w = *m_window;
  GLVideo* v = m_surface;
  GLVideoDraw* clock = v->drawThread();

  struct Tick {
    int64_t due;
    bool told; // the first tick after the board's word
  };
  std::mutex lock;
  std::vector<Tick> ticks, atFirstPicture;
  const uint64_t wakesBefore = clock->pictureWakes();
  uint64_t wakes = wakesBefore, wakesAtFirstPicture = 0;
  QMetaObject::Connection sent = QObject::connect(
      clock, &GLVideoDraw::send_draw, clock,
      [&](int due) {
        std::lock_guard<std::mutex> g(lock);
        const uint64_t n = clock->pictureWakes();
        ticks.push_back({due, n != wakes});
        wakes = n;
      },
      Qt::DirectConnection);
  bool drawn = false;
  QMetaObject::Connection pulse = QObject::connect(v, &GLVideo::pulse, [&] {
    std::lock_guard<std::mutex> g(lock);
    if (drawn || v->picturesShown() == 0) return;
    drawn = true;
    atFirstPicture = ticks;
    wakesAtFirstPicture = clock->pictureWakes();
  });
  w.openMedia(QStringList{QString::fromStdString(m_path)});
  ASSERT_NE(g_previewEngine, nullptr);
  const bool shown = waitPumping([&] {
    std::lock_guard<std::mutex> g(lock);
    return drawn;
  }, 60000);
  QObject::disconnect(sent);
  QObject::disconnect(pulse);
  const QImage picture = shown ? firstClipPicture() : QImage();
  const uint64_t period = clock->period();
  closeEngine();
  ASSERT_TRUE(shown) << "no picture drawn";
  EXPECT_EQ(period, 10000000000u);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_GT(wakesAtFirstPicture, wakesBefore) << "the picture was drawn without the board's word";
  // A tick of the clock's own after the board's word (the picture tick
  // itself may still wait behind one sent before it).
  int toldAt = -1, ownAfter = 0;
  for (size_t i = 0; i < atFirstPicture.size(); ++i) {
    if (atFirstPicture[i].told && toldAt < 0) toldAt = int(i);
    else if (toldAt >= 0 && !atFirstPicture[i].told) ++ownAfter;
  }
  EXPECT_EQ(ownAfter, 0) << "the first picture waited for " << ownAfter << " ticks of the clock's own";
  EXPECT_EQ(decode(picture), 5);
}

}  // namespace
