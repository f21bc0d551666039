// The windowed start of lumrix, run in this process from a command line
// as the program's main runs it (parser, start options, window, names,
// start position, event loop), with the window on a private X server: a
// clip started at a frame or a timecode shows that frame (the video
// surface against ffmpeg's decode), timecode overlay off acts at start, a
// remote-client run starts its client before the window and closes it
// after the loop, and the poll tick at the end of a clip opens the next
// name of the play list.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "placeholders/calllog.h"
#include "placeholders/glvideo.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "startup/cmdline.h"
#include "startup/kvqapplication.h"
#include "startup/windowedrun.h"
#include "xvfb.h"

#include "shelltestenv.h"

namespace {

using shelltest::haveTool;

std::mutex g_logLock;
QStringList g_log;
int g_transportClosedAt = -1;

void keepLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
  std::lock_guard<std::mutex> l(g_logLock);
  g_log << text;
  // Where the window's shutdown reached its transport, among the calls.
  if (text == "Closing Transport") g_transportClosedAt = calllog::entries().size();
}

// One X server and application object for the process.
KVQApplication* gui()
{
  static lumrixtest::Xvfb* x = new lumrixtest::Xvfb("3000x1600x24");
  static KVQApplication* app = [] {
    if (!x->ok()) return static_cast<KVQApplication*>(nullptr);
    x->use();
    unsetenv("QT_QPA_PLATFORM");
    qInstallMessageHandler(keepLine);
    static int argc = 1;
    static char name[] = "lumrix";
    static char* argv[] = {name, nullptr};
    return new KVQApplication(argc, argv);
  }();
  return app;
}

bool onCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

#define NEED_TOOLS()                                                           \
  do {                                                                         \
    for (const char* tool : {"Xvfb", "ffmpeg"})                                \
      if (!haveTool(tool)) {                                                   \
        if (onCi()) FAIL() << tool << " is needed";                            \
        GTEST_SKIP() << tool << " not found";                                  \
      }                                                                        \
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";                         \
  } while (0)

std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// ffmpeg's frame n as the display shows it (chroma made 4:2:2 and sited as
// the display's conversion sites it), BGRA rows, top row first.
std::vector<uint8_t> shownReference(const std::string& path, int n, int w, int h)
{
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -vf \"select=eq(n\\," + std::to_string(n) +
                          "),scale=flags=bilinear+accurate_rnd,format=yuv422p,scale=in_color_matrix=bt709"
                          ":in_range=tv:out_range=pc:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+"
                          "full_chroma_int\" -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string out = run(cmd);
  if (out.size() != (size_t)w * h * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

double psnr(const QImage& shown, const std::vector<uint8_t>& ref)
{
  const QImage img = shown.convertToFormat(QImage::Format_RGB32);
  if ((size_t)img.width() * img.height() * 4 != ref.size()) return 0;
  double se = 0;
  size_t n = 0;
  for (int y = 0; y < img.height(); ++y) {
    const uint8_t* row = img.constScanLine(y);
    const uint8_t* r = ref.data() + (size_t)y * img.width() * 4;
    for (int x = 0; x < img.width() * 4; x += 4)
      for (int k = 0; k < 3; ++k) {
        const double d = (double)row[x + k] - r[x + k];
        se += d * d;
        ++n;
      }
  }
  if (!n) return 0;
  const double mse = se / n;
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

const QSize kPicture(1280, 720);

// A 1280x720 clip made by ffmpeg; pattern and options given.
std::string makeClip(const std::string& dir, const std::string& name, const std::string& source,
                     const std::string& options)
{
  const std::string path = dir + "/" + name;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + "=size=1280x720:rate=25 " + options + " '" +
                          path + "'";
  return system(cmd.c_str()) == 0 ? path : std::string();
}

// The windowed start of `lumrix args...`; `probe` is asked on the GUI
// thread every 20 ms while the event loop runs, with the window the start
// built, until it answers true or 120 s have gone; then the window is
// closed as the desktop closes it. Answers whether the probe was satisfied.
bool startAndProbe(const std::vector<std::string>& args, const std::function<bool(MainWindow&)>& probe,
                   int* exitCode = nullptr)
{
  std::vector<const char*> argv{"lumrix"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const CommandLine cl = parseCommandLine((int)argv.size() - 1, argv.data());
  startOptions() = cl.options;
  bool satisfied = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  QTimer tick;
  tick.setInterval(20);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // Only once the start is done and its event loop runs (the start may
    // pump events itself while it waits for the first picture).
    MainWindow* w = g_mainWindow;
    if (!w || !w->isVisible() || QThread::currentThread()->loopLevel() == 0) return;
    satisfied = probe(*w);
    if (satisfied || std::chrono::steady_clock::now() > until) {
      tick.stop();
      w->close();
    }
  });
  tick.start();
  const int r = runWindowed(*gui(), cl);
  if (exitCode) *exitCode = r;
  return satisfied;
}

// Sizes the window so that its video surface has the picture's size (the
// picture is then shown unscaled); true once it has.
bool surfaceAtPictureSize(MainWindow& w)
{
  GLVideo* s = w.container() ? w.container()->surface() : nullptr;
  if (!s) return false;
  if (s->size() != kPicture) w.resize(w.size() + (kPicture - s->size()));
  return s->size() == kPicture;
}

// What the surface shows now, when it shows a picture at the picture's size.
QImage shownPicture(MainWindow& w)
{
  GLVideo* s = w.container()->surface();
  s->update();
  if (s->picturesShown() == 0) return QImage();
  const QImage img = s->grabFramebuffer();
  return img.size() == kPicture ? img : QImage();
}

// Superimposed texts of the engine would cover the picture compared.
void textsOff()
{
  MEDIACMD off;
  initMediaCmd(&off, MCMD_SET_ITEM);
  off.item = 306;
  off.value = 0;
  off.flags = 0x10040;
  PreviewEngineUse use;
  if (use && g_previewEngine) KVPreview_SetMode(g_previewEngine, &off);
}

class StartRun : public ::testing::Test {
protected:
  void SetUp() override
  {
    alarm(600);
    NEED_TOOLS();
    ASSERT_TRUE(scratch.ok());
    calllog::clear();
  }
  void TearDown() override { alarm(0); }
  std::string dir() const { return scratch.dir(); }

  // Starts `lumrix args... clip` and waits for the surface to show a
  // picture that is at least 30 dB from ffmpeg's frame `expected` and
  // nearer to it than to frame `other`; the best PSNR seen is reported.
  void expectStartShows(const std::vector<std::string>& args, const std::string& clip, int expected, int other)
  {
    const auto want = shownReference(clip, expected, kPicture.width(), kPicture.height());
    const auto not_ = shownReference(clip, other, kPicture.width(), kPicture.height());
    ASSERT_FALSE(want.empty() || not_.empty());
    double best = 0, against = 0;
    int32_t position = -2;
    int32_t startedAt = -2;
    QString title;
    enum { Started, StepAway, StepBack, Back } redraw = Started;
    int pictures = -1; // pictures the surface had drawn when last looked at
    const bool shown = startAndProbe(args, [&](MainWindow& w) {
      if (!g_previewEngine) return false;
      position = KVPreview_CurPosition(g_previewEngine, nullptr);
      if (startedAt == -2) startedAt = position, title = w.windowTitle(); // where the start put it
      if (!surfaceAtPictureSize(w)) return false;
      // The frame the start showed is drawn again without the engine's
      // texts over it: one frame on, and back.
      PreviewEngineUse use;
      switch (redraw) {
      case Started:
        textsOff();
        KVPreview_Seek(g_previewEngine, startedAt + 1);
        redraw = StepAway;
        return false;
      case StepAway:
        if (position != startedAt + 1) return false;
        KVPreview_Seek(g_previewEngine, startedAt);
        redraw = StepBack;
        return false;
      case StepBack:
        if (position != startedAt) return false;
        redraw = Back;
        break;
      case Back: break;
      }
      pictures = w.container()->surface()->picturesShown();
      const QImage img = shownPicture(w);
      if (img.isNull() || position != expected) return false;
      const double q = psnr(img, want), o = psnr(img, not_);
      if (q > best) best = q, against = o;

      return q >= 30.0 && q > o + 3.0;
    });
    EXPECT_EQ(startedAt, expected) << "the position the start left";
    EXPECT_EQ(title, QString("lumrix (x64 %1) - %2").arg(appVersionString(), QFileInfo(QString::fromStdString(clip)).fileName()));
    static const char* const kSteps[] = {"the start", "the step away", "the step back", "the picture"};
    EXPECT_TRUE(shown) << "at frame " << position << ", waiting for " << kSteps[redraw] << " (pictures drawn "
                       << pictures << "); best PSNR against ffmpeg's frame " << expected << ": " << best
                       << " dB (against frame " << other << ": " << against << " dB)";
  }

  shelltest::Scratch scratch;
};

TEST_F(StartRun, ClipNamedAloneIsTitledAndShowsFrameZero)
{
  const std::string clip = makeClip(dir(), "clip.mxf", "testsrc2", "-frames:v 20 -c:v mpeg2video -b:v 30M -pix_fmt yuv422p");
  ASSERT_FALSE(clip.empty());
  expectStartShows({clip}, clip, 0, 13);
}

// The program opens the clip ahead of its window, beside QApplication's
// start: the start shows the same frame from that source.
TEST_F(StartRun, ClipOpenedAheadOfTheWindowShowsFrameZero)
{
  const std::string clip = makeClip(dir(), "clip.mxf", "testsrc2", "-frames:v 20 -c:v mpeg2video -b:v 30M -pix_fmt yuv422p");
  ASSERT_FALSE(clip.empty());
  StartFileAhead ahead(QStringList{QString::fromStdString(clip)});
  expectStartShows({clip}, clip, 0, 13);
}

TEST_F(StartRun, StartFrameShowsThatFrame)
{
  const std::string clip = makeClip(dir(), "clip.mxf", "testsrc2", "-frames:v 20 -c:v mpeg2video -b:v 30M -pix_fmt yuv422p");
  ASSERT_FALSE(clip.empty());
  expectStartShows({"-c", "13", clip}, clip, 13, 0);
}

TEST_F(StartRun, StartTimecodeShowsItsFrame)
{
  // The clip's own timecode begins at 01:00:00:00: the start timecode is
  // taken in the clip's timecode, so 01:00:00:09 is frame 9.
  const std::string clip = makeClip(dir(), "clip.mxf", "testsrc2",
                                    "-frames:v 20 -c:v mpeg2video -b:v 30M -pix_fmt yuv422p -timecode 01:00:00:00");
  ASSERT_FALSE(clip.empty());
  expectStartShows({"-t", "01:00:00:09", clip}, clip, 9, 0);
}

TEST_F(StartRun, TimecodeOverlayOffActsAtStart)
{
  const std::string clip = makeClip(dir(), "clip.y4m", "testsrc2", "-frames:v 5 -pix_fmt yuv422p");
  ASSERT_FALSE(clip.empty());
  struct Case {
    std::vector<std::string> args;
    bool overlayOff;
  } cases[] = {
      {{clip}, false},
      {{"-o", clip}, true},
      {{"-c", "2", "-o", clip}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    calllog::clear();
    bool surfaceSetting = true;
    EXPECT_TRUE(startAndProbe(c.args, [&](MainWindow& w) {
      surfaceSetting = w.container()->surface()->fullScreenFlag();
      return g_previewEngine != nullptr;
    }));
    // The surface's setting that its timecode text needs is off, and
    // nothing else turns it on.
    EXPECT_FALSE(surfaceSetting);
    EXPECT_EQ(calllog::count("GLVideo::setFullScreen(false)"), c.overlayOff ? 1 : 0);
    EXPECT_EQ(calllog::count("GLVideo::setFullScreen(true)"), 0);
  }
}

TEST_F(StartRun, RemoteClientStartsBeforeTheWindowAndClosesAfterTheLoop)
{
  const std::string clip = makeClip(dir(), "clip.y4m", "testsrc2", "-frames:v 5 -pix_fmt yuv422p");
  ASSERT_FALSE(clip.empty());
  struct Case {
    std::vector<std::string> args;
    const char* iface; // nullptr: no client
  } cases[] = {
      {{"-x", "5", "-n", "eth9", clip}, "eth9"},
      {{"wexl", clip}, ""},
      {{clip}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    calllog::clear();
    {
      std::lock_guard<std::mutex> l(g_logLock);
      g_transportClosedAt = -1;
    }
    QStringList duringLoop;
    EXPECT_TRUE(startAndProbe(c.args, [&](MainWindow&) {
      duringLoop = calllog::matching("QWexlClient::");
      return g_previewEngine != nullptr;
    }));
    const QStringList all = calllog::entries();
    if (!c.iface) {
      EXPECT_EQ(calllog::count("QWexlClient::"), 0);
      continue;
    }
    const QString made = QString("QWexlClient::QWexlClient(\"%1\", null)").arg(c.iface);
    EXPECT_EQ(duringLoop, QStringList({made, "QWexlClient::connectToServer()"}));
    EXPECT_EQ(calllog::matching("QWexlClient::"), QStringList({made, "QWexlClient::connectToServer()", "QWexlClient::close()"}));
    // Made and connected before the window's first part, closed after the
    // window's shutdown procedure.
    const int connected = all.indexOf("QWexlClient::connectToServer()");
    const int firstPart = all.indexOf(QRegularExpression("GLVideo::GLVideo.*"));
    EXPECT_LT(connected, firstPart);
    const int transportClosedAt = [] {
      std::lock_guard<std::mutex> l(g_logLock);
      return g_transportClosedAt;
    }();
    ASSERT_GE(transportClosedAt, 0) << "the window's shutdown never reached its transport";
    EXPECT_GE(all.indexOf("QWexlClient::close()"), transportClosedAt);
  }
}

TEST_F(StartRun, PollTickAtTheEndOfAClipOpensTheNextOfThePlayList)
{
  // Two clips told apart by their pictures: the second one's first frame
  // is what the surface shows once the first one stands at its last frame.
  const std::string a = makeClip(dir(), "a.y4m", "testsrc2", "-frames:v 8 -pix_fmt yuv422p");
  const std::string b = makeClip(dir(), "b.y4m", "smptehdbars", "-frames:v 8 -pix_fmt yuv422p");
  ASSERT_FALSE(a.empty() || b.empty());
  const auto bFirst = shownReference(b, 0, kPicture.width(), kPicture.height());
  const auto aFirst = shownReference(a, 0, kPicture.width(), kPicture.height());
  ASSERT_FALSE(bFirst.empty() || aFirst.empty());
  const QString qa = QString::fromStdString(a), qb = QString::fromStdString(b);
  enum { Opened, AtTheEnd, Advanced } stage = Opened;
  QStringList titles;
  double best = 0;
  KVPREVIEW first = nullptr;
  int32_t tc = -2, last = -2, mode = -2;
  const bool ok = startAndProbe({a, b}, [&](MainWindow& w) {
    if (!g_previewEngine || !surfaceAtPictureSize(w)) return false;
    if (!titles.contains(w.windowTitle())) titles << w.windowTitle();
    if (stage == Opened) {
      if (w.currentFile() != qa) return false;
      EXPECT_EQ(w.transport()->playList(), QStringList({qa, qb}));
      first = g_previewEngine;
      // To its last frame (a play to the end can end on an earlier frame
      // when the display drops the last ones under load).
      PreviewEngineUse use;
      KVPreview_Seek(g_previewEngine, KVPreview_LastFrame(g_previewEngine));
      stage = AtTheEnd;
      return false;
    }
    if (stage == AtTheEnd) {
      tc = KVPreview_CurTC(g_previewEngine, 4, nullptr);
      last = KVPreview_LastFrame(g_previewEngine);
      mode = KVPreview_PlayMode(g_previewEngine);
      if (w.currentFile() != qb) return false;
      stage = Advanced;
      textsOff();
      PreviewEngineUse use;
      KVPreview_Seek(g_previewEngine, 0);
      return false;
    }
    if (KVPreview_CurPosition(g_previewEngine, nullptr) != 0) return false;
    const QImage img = shownPicture(w);
    if (img.isNull()) return false;
    const double q = psnr(img, bFirst);
    best = std::max(best, q);
    return q >= 30.0 && q > psnr(img, aFirst) + 3.0;
  });
  EXPECT_TRUE(ok) << "stage " << stage << " (frame " << tc << " of " << last << ", play mode " << mode
                  << "), best PSNR against b's frame 0: " << best << " dB";
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(titles.contains(QString("lumrix (x64 %1) - b.y4m").arg(appVersionString())))
      << titles.join("\n").toStdString();
}

TEST_F(StartRun, PollTickAtTheEndOfTheLastEntryOpensNothing)
{
  const std::string a = makeClip(dir(), "a.y4m", "testsrc2", "-frames:v 4 -pix_fmt yuv422p");
  const std::string b = makeClip(dir(), "b.y4m", "smptehdbars", "-frames:v 4 -pix_fmt yuv422p");
  ASSERT_FALSE(a.empty() || b.empty());
  const QString qb = QString::fromStdString(b);
  int loads = 0, ticksAtEnd = 0;
  int32_t tc = -2, last = -2, state = -2;
  bool sought = false;
  const bool ok = startAndProbe({a, b}, [&](MainWindow& w) {
    if (!g_previewEngine) return false;
    if (!sought) {
      // Straight to the last entry, and to its last frame.
      if (!w.loadMediaIfNew(qb)) return false;
      QObject::connect(&w, &MainWindow::fileLoad, [&] { ++loads; });
      PreviewEngineUse use;
      KVPreview_Seek(g_previewEngine, KVPreview_LastFrame(g_previewEngine));
      sought = true;
      return false;
    }
    tc = KVPreview_CurTC(g_previewEngine, 4, nullptr);
    last = KVPreview_LastFrame(g_previewEngine);
    state = KVPreview_CurState(g_previewEngine);
    if (tc < last) return false;
    // Some poll ticks at the end of the last entry.
    return ++ticksAtEnd >= 25 && w.currentFile() == qb;
  });
  EXPECT_TRUE(ok) << "at the end " << sought << ", at frame " << tc << " of " << last << ", state " << state << ", "
                  << ticksAtEnd << " ticks at the end";
  EXPECT_EQ(loads, 0) << "nothing after the last entry";
}

} // namespace
