// What the display board's OpenGL window shows for clips played through the
// engine's interface, on a private X server: the engine opened for the
// caller's OpenGL road (open flags 0x40000700), the window sized through
// KVPreview_TargetRect, and the window's pixels read back from the screen
// against ffmpeg's decode of the same frame after an open, seeks, steps and
// a pause in play.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <signal.h>

#include "../engineenv.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "picturetest.h"
#include "xvfb.h"

namespace {

using namespace picturetest;

// One X server and GUI for the process (Qt binds to the first display it
// meets); kept to the end, as Qt's objects outlive the tests.
QGuiApplication* gui()
{
  static lumrixtest::Xvfb* x = new lumrixtest::Xvfb;
  static QGuiApplication* app = [] {
    if (!x->ok()) return static_cast<QGuiApplication*>(nullptr);
    x->use();
    static int argc = 1;
    static char name[] = "test_picture_window";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  return app;
}

#define WINDOW_NEED_XVFB()                                                   \
  do {                                                                       \
    if (!haveTool("Xvfb")) {                                                 \
      if (getenv("CI") && std::string(getenv("CI")) == "true")              \
        FAIL() << "Xvfb is needed";                                          \
      GTEST_SKIP() << "Xvfb not found";                                      \
    }                                                                        \
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";                       \
  } while (0)

struct Clip {
  const char* name;
  const char* make; // ffmpeg arguments between the source and the file
  const char* rate;
  int w, h;
  const char* matrix; // the board's Y'CbCr matrix for this size
  double minPsnr;
  const char* tc; // the file's start timecode (ffprobe's), null for none
  int tcRate;     // frames a second the timecode counts
};

const Clip kClips[] = {
    {"sd.y4m", "-pix_fmt yuv422p", "25", 320, 240, "bt601", 40.0, nullptr, 0},
    {"hd.y4m", "-pix_fmt yuv420p", "30000/1001", 1280, 720, "bt709", 40.0, nullptr, 0},
    {"m2i.mxf", "-c:v mpeg2video -g 12 -bf 2 -b:v 15M -flags +ildct+ilme -top 1 -pix_fmt yuv420p -timecode 10:00:00:00",
     "25", 720, 576, "bt601", 35.0, "10:00:00:00", 25},
    {"m2df.mxf", "-c:v mpeg2video -g 15 -bf 2 -b:v 15M -pix_fmt yuv420p -timecode '01:00:00;00'", "30000/1001", 720, 480,
     "bt601", 35.0, "01:00:00;00", 30},
    {"m2p.mxf", "-c:v mpeg2video -g 12 -bf 2 -b:v 30M -pix_fmt yuv422p", "50", 1280, 720, "bt709", 35.0, nullptr, 0},
    {"dnxhd.mxf", "-c:v dnxhd -b:v 90M -pix_fmt yuv422p", "50", 1280, 720, "bt709", 35.0, nullptr, 0},
    {"dnxhr.mxf", "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p", "60000/1001", 1280, 720, "bt709", 35.0, nullptr, 0},
};

// HH:MM:SS:FF (or ;FF) plus frames at a whole rate, within the first
// minute's frames (no dropped numbers there).
std::string addFrames(const std::string& tc, int frames, int rate)
{
  int h = 0, m = 0, s = 0, f = 0;
  sscanf(tc.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f);
  const int64_t n = (((int64_t)h * 60 + m) * 60 + s) * rate + f + frames;
  char t[32];
  snprintf(t, sizeof t, "%02d:%02d:%02d%c%02d", (int)(n / rate / 3600), (int)(n / rate / 60 % 60),
           (int)(n / rate % 60), tc.size() > 8 ? tc[8] : ':', (int)(n % rate));
  return t;
}

// A picture halved in both directions by averaging each 2 x 2 block, as
// the window's linear scaling to exactly half the size does.
std::vector<uint8_t> halved(const std::vector<uint8_t>& bgra, int w, int h)
{
  const int hw = w / 2, hh = h / 2;
  std::vector<uint8_t> out((size_t)hw * hh * 4);
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < hw; ++x)
      for (int k = 0; k < 4; ++k) {
        auto at = [&](int xx, int yy) { return (int)bgra[((size_t)yy * w + xx) * 4 + k]; };
        out[((size_t)y * hw + x) * 4 + k] =
            (uint8_t)((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
      }
  return out;
}

// ffmpeg's decode of frame n as the window shows it: 4:2:0 chroma made
// 4:2:2 between lines as the plug-ins do, then co-sited with the even
// pixels and interpolated between them, as the display's 4:2:2 conversion
// sites it; BGRA rows, top row first.
std::vector<uint8_t> windowReference(const std::string& path, int n, int w, int h, const std::string& matrix)
{
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -vf \"select=eq(n\\," + std::to_string(n) +
                          "),scale=flags=bilinear+accurate_rnd,format=yuv422p,scale=in_color_matrix=" + matrix +
                          ":in_range=tv:out_range=pc:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+"
                          "full_chroma_int\" -frames:v 1 -f rawvideo -pix_fmt bgra -";
  std::string out = run(cmd);
  if (out.size() != (size_t)w * h * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A hang ends the case (each runs in its own process) instead of CI.
    alarm(600);
    m_dir = pe_env::freshConfig("pe-window");
    ASSERT_FALSE(m_dir.empty());
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    pump(50);
    if (!pe_env::removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
    alarm(0);
  }

  // The window paints on the GUI thread, this one: its events are delivered
  // while a test waits.
  static void pump(int ms)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
  }
  static bool waitPumping(const std::function<bool()>& cond, int ms = 30000)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      pump(10);
    }
    return cond();
  }

  std::string make(const Clip& c, int frames)
  {
    const std::string path = m_dir + "/" + c.name;
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + std::to_string(c.w) + "x" +
                            std::to_string(c.h) + ":rate=" + c.rate + " -frames:v " + std::to_string(frames) + " " +
                            c.make + " '" + path + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return path;
  }

  // The display window: the one window of the process.
  static QWindow* window()
  {
    for (QWindow* w : QGuiApplication::allWindows())
      if (w->isVisible() && w->handle()) return w;
    return nullptr;
  }

  // The window's pixels as the screen shows them, BGRA top row first.
  static std::vector<uint8_t> grab(int* w, int* h)
  {
    *w = *h = 0;
    QWindow* win = window();
    if (!win || !win->screen()) return {};
    const QImage img = win->screen()->grabWindow(win->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    if (img.isNull()) return {};
    *w = img.width();
    *h = img.height();
    std::vector<uint8_t> out((size_t)*w * *h * 4);
    for (int y = 0; y < *h; ++y) memcpy(out.data() + (size_t)y * *w * 4, img.constScanLine(y), (size_t)*w * 4);
    return out;
  }

  void openClip(const Clip& c, const std::string& path)
  {
    ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, 0x40000700u, &m_engine), 0);
    ASSERT_NE(m_engine, nullptr);
    ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
    // Superimposed texts would cover the picture compared.
    MEDIACMD off;
    initMediaCmd(&off, MCMD_SET_ITEM);
    off.item = 306;
    off.value = 0;
    off.flags = 0x10040;
    KVPreview_SetMode(m_engine, &off);
    // The picture's own size.
    ASSERT_EQ(KVPreview_TargetRect(m_engine, -1, -1, c.w, c.h), 0);
    expectWindowSize(c.w, c.h);
  }

  void expectWindowSize(int w, int h)
  {
    waitPumping([&] {
      QWindow* win = window();
      return win && win->width() == w && win->height() == h && win->isExposed();
    });
    QWindow* win = window();
    ASSERT_NE(win, nullptr) << "no display window";
    EXPECT_EQ(win->width(), w);
    EXPECT_EQ(win->height(), h);
  }

  // Waits until the window (ww x wh) shows `want`; fails with the picture
  // seen last (kept with PICTURE_KEEP set). The PSNR seen.
  double expectPicture(const Clip& c, const std::vector<uint8_t>& want, int ww, int wh, const std::string& what)
  {
    std::vector<uint8_t> got;
    int w = 0, h = 0;
    double q = 0;
    waitPumping([&] {
      got = grab(&w, &h);
      q = w == ww && h == wh ? psnr(got, want) : 0.0;
      return q >= c.minPsnr;
    });
    EXPECT_EQ(w, ww);
    EXPECT_EQ(h, wh);
    EXPECT_GE(q, c.minPsnr);
    if (q < c.minPsnr && getenv("PICTURE_KEEP") && w == ww && h == wh) {
      const std::string base = std::string(getenv("PICTURE_KEEP")) + "/" + c.name + "-" + what;
      savePpm(base + "-window.ppm", got, w, h);
      savePpm(base + "-want.ppm", want, w, h);
    }
    m_last = got;
    return q;
  }

  // Waits until the window shows frame n as ffmpeg decodes it.
  void expectShown(const Clip& c, const std::string& path, int n, const std::string& what)
  {
    SCOPED_TRACE(what + ": frame " + std::to_string(n));
    const std::vector<uint8_t> want = windowReference(path, n, c.w, c.h, c.matrix);
    ASSERT_FALSE(want.empty()) << "ffmpeg gave no reference";
    if (expectPicture(c, want, c.w, c.h, what + "-" + std::to_string(n)) < c.minPsnr)
      for (int k = std::max(0, n - 2); k <= n + 2; ++k)
        printf("  psnr against frame %d: %.2f\n", k, psnr(m_last, windowReference(path, k, c.w, c.h, c.matrix)));
    // The engine's timecode of the frame is the file's.
    if (c.tc) {
      char text[64] = "";
      KVPreview_CurTC(m_engine, 0, text);
      EXPECT_EQ(std::string(text), addFrames(c.tc, n, c.tcRate)) << "timecode";
    }
  }

  std::string m_dir;
  KVPREVIEW m_engine = nullptr;
  std::vector<uint8_t> m_last;
};

class PictureWindow : public WindowTest, public ::testing::WithParamInterface<Clip> {};
class PictureWindowEnd : public WindowTest {};

TEST_P(PictureWindow, WindowMatchesFfmpegAfterOpenSeekStepAndPause)
{
  PICTURE_NEED_FFMPEG();
  WINDOW_NEED_XVFB();
  const Clip c = GetParam();
  const std::string path = make(c, 40);
  if (c.tc) {
    std::string probed = run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + path + "'");
    while (!probed.empty() && (probed.back() == '\n' || probed.back() == '\r')) probed.pop_back();
    ASSERT_EQ(probed, c.tc) << "ffprobe's start timecode";
  }
  openClip(c, path);
  if (HasFatalFailure()) return;
  expectShown(c, path, 0, "open");
  KVPreview_Seek(m_engine, 7);
  expectShown(c, path, 7, "seek");
  KVPreview_StepFrames(m_engine, 1, 0);
  expectShown(c, path, 8, "step forward");
  KVPreview_StepFrames(m_engine, -3, 0);
  expectShown(c, path, 5, "step back");
  // Play a while, pause: the window holds the frame the engine stands on.
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurPosition(m_engine, nullptr) >= 10; }))
      << "play never moved on from frame " << KVPreview_CurPosition(m_engine, nullptr);
  KVPreview_Pause(m_engine);
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
  pump(200);
  const int32_t at = KVPreview_CurPosition(m_engine, nullptr);
  ASSERT_GE(at, 10);
  expectShown(c, path, at, "pause in play");
  // Seeking on from the pause.
  KVPreview_Seek(m_engine, 3);
  expectShown(c, path, 3, "seek after play");
  // Half the picture's size asked: the window takes it and shows the
  // picture scaled to it.
  ASSERT_EQ(KVPreview_TargetRect(m_engine, -1, -1, c.w / 2, c.h / 2), 0);
  expectWindowSize(c.w / 2, c.h / 2);
  KVPreview_Seek(m_engine, 9);
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurPosition(m_engine, nullptr) == 9; }));
  expectPicture(c, halved(windowReference(path, 9, c.w, c.h, c.matrix), c.w, c.h), c.w / 2, c.h / 2, "half-9");
}

// Play that reaches the end of the clip pauses on its last frame, and the
// window shows that frame.
TEST_F(PictureWindowEnd, PlayToTheEndShowsTheLastFrame)
{
  PICTURE_NEED_FFMPEG();
  WINDOW_NEED_XVFB();
  const Clip c = kClips[0];
  const std::string path = make(c, 20);
  openClip(c, path);
  if (HasFatalFailure()) return;
  KVPreview_Seek(m_engine, 12);
  expectShown(c, path, 12, "seek");
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }))
      << "play never ended";
  EXPECT_TRUE(waitPumping([&] { return KVPreview_CurPosition(m_engine, nullptr) == 19; }));
  expectShown(c, path, 19, "end");
}

const Clip kInterlaced[] = {
    {"tff.y4m", "-vf setfield=tff -flags +ildct+ilme -pix_fmt yuv422p", "25", 720, 576, "bt601", 40.0, nullptr, 0},
    {"tff.mxf", "-vf setfield=tff -c:v mpeg2video -g 12 -bf 2 -b:v 20M -flags +ildct+ilme -top 1 -pix_fmt yuv422p",
     "30000/1001", 720, 480, "bt601", 35.0, nullptr, 0},
};

class PictureWindowFields : public PictureWindow {};

// Stepping by fields from frame 10 of a top-field-first clip shows field 2
// of 10, field 1 of 11, and going back field 2 of 10 again.
TEST_P(PictureWindowFields, FieldStepsShowTheFieldsInTimeOrder)
{
  PICTURE_NEED_FFMPEG();
  WINDOW_NEED_XVFB();
  const Clip c = GetParam();
  const std::string path = make(c, 14);
  openClip(c, path);
  if (HasFatalFailure()) return;
  const std::vector<uint8_t> f10 = windowReference(path, 10, c.w, c.h, c.matrix);
  const std::vector<uint8_t> f11 = windowReference(path, 11, c.w, c.h, c.matrix);
  ASSERT_FALSE(f10.empty());
  ASSERT_FALSE(f11.empty());
  KVPreview_Seek(m_engine, 10);
  expectPicture(c, f10, c.w, c.h, "frame-10");
  KVPreview_StepFrames(m_engine, 1, 1);
  expectPicture(c, fieldOf(f10, c.w, c.h, 2), c.w, c.h, "field-2-of-10");
  KVPreview_StepFrames(m_engine, 1, 1);
  expectPicture(c, fieldOf(f11, c.w, c.h, 1), c.w, c.h, "field-1-of-11");
  KVPreview_StepFrames(m_engine, -1, 1);
  expectPicture(c, fieldOf(f10, c.w, c.h, 2), c.w, c.h, "field-2-of-10-again");
  // A whole-frame step leaves the fields.
  KVPreview_StepFrames(m_engine, 1, 0);
  expectPicture(c, f11, c.w, c.h, "frame-11");
}

INSTANTIATE_TEST_SUITE_P(Clips, PictureWindowFields, ::testing::ValuesIn(kInterlaced),
                         ClipName());

INSTANTIATE_TEST_SUITE_P(Clips, PictureWindow, ::testing::ValuesIn(kClips),
                         ClipName());

} // namespace
