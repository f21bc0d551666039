// The main window's OpenGL video surface on a private X server: a clip made
// by ffmpeg, opened in the real engine for the window's surface as the open
// path opens it, shows frame 0 as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <math.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <QApplication>
#include <QImage>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "placeholders/glvideo.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "shelltestenv.h"
#include "xvfb.h"

namespace {

// The server and the application are made on the first call and kept for the whole process through
// static pointers that are not deleted. The answer is null when the X server did not come up, so a
// caller has to check it before making a widget. use() comes before the QApplication constructor,
// because Qt connects to its display there.
QApplication* gui()
{
  static lumrixtest::Xvfb* x = new lumrixtest::Xvfb;
  static QApplication* app = [] {
    if (!x->ok()) return static_cast<QApplication*>(nullptr);
    x->use();
    // QApplication keeps a reference to argc and the argv pointer, so both have to live as long as
    // it does.
    static int argc = 1;
    static char name[] = "test_lumrix_shell_xvfb";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

// Each byte becomes one wide character, which keeps a path intact only while it is plain ASCII.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs the event loop in short rounds until cond holds, since the window can only lay out and
// paint while its events are handled. After the deadline cond is asked once more, so a change made
// by the last round still counts.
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

// ffmpeg's frame 0 as RGB bytes as the display converts it: 4:2:0 chroma made
// 4:2:2 between lines, co-sited with the even pixels, the display's matrix.
std::vector<uint8_t> reference(const std::string& path, int w, int h, const char* matrix)
{
  const std::string cmd = "ffmpeg -v error -i '" + path +
                          "' -vf \"select=eq(n\\,0),scale=flags=bilinear+accurate_rnd,format=yuv422p,scale=in_color_matrix=" +
                          matrix +
                          ":in_range=tv:out_range=pc:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int\" "
                          "-frames:v 1 -f rawvideo -pix_fmt rgb24 -";
  std::vector<uint8_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  // A failed or cut-off decode gives an empty vector, never a partial picture: 320x240 must give
  // exactly 230400 bytes.
  if (out.size() != (size_t)w * h * 3) out.clear();
  return out;
}

// Both pictures are compared as packed R, G, B bytes, so rgb must hold width * height * 3 of them
// for the size of shown; the caller checks that size first. Equal pictures give 99, and a mean
// squared error of about 65 gives 30 dB, the limit of the test.
double psnr(const QImage& shown, const std::vector<uint8_t>& rgb)
{
  const QImage img = shown.convertToFormat(QImage::Format_RGB888);
  double se = 0;
  size_t count = 0;
  for (int y = 0; y < img.height(); ++y) {
    // Rows are taken by scan line because QImage may pad them to four bytes, while ffmpeg's rows
    // follow each other without a gap.
    const uint8_t* row = img.constScanLine(y);
    for (int x = 0; x < img.width() * 3; ++x) {
      const double d = (double)row[x] - rgb[(size_t)y * img.width() * 3 + x];
      se += d * d;
      ++count;
    }
  }
  if (!count) return 0;
  const double mse = se / count;
  return mse <= 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
}

// The name serves as file name and as test name, so it may hold only letters, digits and
// underscores. The matrix has to be the one the surface uses for this picture, or the PSNR drops.
struct Clip {
  const char* name;
  int w, h;
  const char* pixFmt;
  const char* matrix;
};

class SurfaceXvfb : public ::testing::TestWithParam<Clip> {};

TEST_P(SurfaceXvfb, ShowsFrameZeroOfTheOpenedClip)
{
  if (!shelltest::haveTool("Xvfb") || !shelltest::haveTool("ffmpeg")) GTEST_SKIP() << "Xvfb or ffmpeg not found";
  ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
  // A hang in the engine or in OpenGL would block the waits below as well; SIGALRM then ends the
  // process after ten minutes.
  alarm(600);
  const Clip& c = GetParam();
  shelltest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string path = shelltest::makeClip(scratch.dir(), std::string(c.name) + ".y4m", 5, c.w, c.h, c.pixFmt);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> want = reference(path, c.w, c.h, c.matrix);
  ASSERT_FALSE(want.empty()) << "ffmpeg gave no reference";
  {
    MainWindow w;
    w.show();
    // The picture's own size, so that the surface shows it pixel for pixel.
    w.m_container->setGeometry(0, 0, c.w, c.h);
    // createTextures() needs the surface's context, which comes up only while events are handled
    // after show().
    ASSERT_TRUE(waitPumping([&] { return w.m_container->surface()->isValid(); })) << "surface never made its context";
    const int texture = w.m_container->createTextures();
    ASSERT_GT(texture, 0);
    {
      PreviewEngineSwap swap;
      // The texture's number itself travels in the pointer argument; it is not an address.
      KVPreview_Open(widen(path).c_str(), reinterpret_cast<void*>((intptr_t)texture), KVPREVIEW_MODE_NORMAL, 0x700,
                     swap.handle());
    }
    ASSERT_NE(g_previewEngine, nullptr) << "the engine did not open " << path;
    // Superimposed texts would cover the picture compared; the still is
    // shown again without them.
    MEDIACMD off;
    initMediaCmd(&off, MCMD_SET_ITEM);
    off.item = 306;
    off.value = 0;
    off.flags = 0x10040;
    KVPreview_SetMode(g_previewEngine, &off);
    KVPreview_Seek(g_previewEngine, 0);
    GLVideo* surface = w.m_container->surface();
    double q = 0;
    QImage shown;
    // The result is not checked here: after a timeout q and shown keep the last attempt, and the
    // expectations below report it.
    waitPumping([&] {
      // The window lays its parts out again as they settle (slowly under a
      // thread checker): the surface is kept at the picture's own size.
      if (w.m_container->geometry() != QRect(0, 0, c.w, c.h)) w.m_container->setGeometry(0, 0, c.w, c.h);
      if (surface->picturesShown() == 0) return false;
      shown = surface->grabFramebuffer();
      // A picture of another size counts as 0 dB, which also keeps psnr() from reading past the
      // end of the reference.
      q = shown.size() == QSize(c.w, c.h) ? psnr(shown, want) : 0.0;
      return q >= 30.0;
    });
    EXPECT_GT(surface->picturesShown(), 0) << "no picture came through item 64010";
    EXPECT_EQ(shown.size(), QSize(c.w, c.h)) << "container " << w.m_container->width() << "x" << w.m_container->height();
    printf("%s: PSNR %.2f dB against ffmpeg's frame 0\n", c.name, q);
    if (q < 30.0 && getenv("PICTURE_KEEP")) {
      shown.save(QString("%1/%2-shown.png").arg(getenv("PICTURE_KEEP"), c.name));
      QImage(want.data(), c.w, c.h, c.w * 3, QImage::Format_RGB888).save(QString("%1/%2-want.png").arg(getenv("PICTURE_KEEP"), c.name));
    }
    EXPECT_GE(q, 30.0);
    {
      PreviewEngineSwap swap;
      // The global is cleared before the engine closes, so code that looks at it meanwhile finds
      // none. This happens while w still exists, as the engine was opened on its surface's
      // texture.
      KVPREVIEW e = g_previewEngine;
      g_previewEngine = nullptr;
      KVPreview_Close(e);
    }
  }
  alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Clips, SurfaceXvfb,
                         ::testing::Values(Clip{"sd422", 320, 240, "yuv422p", "bt601"},
                                           Clip{"hd420", 1280, 720, "yuv420p", "bt709"}),
                         [](const ::testing::TestParamInfo<Clip>& i) { return std::string(i.param.name); });

} // namespace
