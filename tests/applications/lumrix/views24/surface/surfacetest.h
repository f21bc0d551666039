// Helpers of the surface tests on a private X server: the application,
// bounded waits that pump events, ffmpeg's frames, and the main window
// with a clip open in its surface.
#pragma once

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "shelltestenv.h"
#include "xvfb.h"

#ifndef SURFACETEST_SHARE_CONTEXTS
#define SURFACETEST_SHARE_CONTEXTS 1
#endif

namespace surfacetest {

inline QApplication* gui()
{
  static lumrixtest::Xvfb* x = new lumrixtest::Xvfb;
  static QApplication* app = [] {
    if (!x->ok()) return static_cast<QApplication*>(nullptr);
    x->use();
    // As the application: every surface's context shares one group, so the
    // scope tiles use the programs the display built (unless the program
    // asks for groups of their own).
    if (SURFACETEST_SHARE_CONTEXTS) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "test_views_surface_xvfb";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

inline std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline bool waitPumping(const std::function<bool()>& cond, int ms = 60000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// ffmpeg's frame 0 of a clip through a filter chain, as RGB.
inline QImage ffmpegFrame(const std::string& path, const std::string& vf, int w, int h)
{
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -vf \"select=eq(n\\,0)," + vf +
                          "\" -frames:v 1 -f rawvideo -pix_fmt rgb24 -";
  std::vector<uint8_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return QImage();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  if (out.size() != size_t(w) * h * 3) return QImage();
  return QImage(out.data(), w, h, w * 3, QImage::Format_RGB888).copy();
}

inline double psnr(const QImage& a, const QImage& b)
{
  const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
  if (x.size() != y.size() || x.isNull()) return 0;
  double se = 0;
  size_t count = 0;
  for (int r = 0; r < x.height(); ++r) {
    const uint8_t* p = x.constScanLine(r);
    const uint8_t* q = y.constScanLine(r);
    for (int i = 0; i < x.width() * 3; ++i, ++count) se += double(p[i] - q[i]) * (p[i] - q[i]);
  }
  const double mse = se / double(count);
  return mse <= 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
}

inline int brightness(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); }

inline bool rowBlack(const QImage& img, int y, int limit = 0)
{
  for (int x = 0; x < img.width(); ++x)
    if (brightness(img.pixel(x, y)) > limit) return false;
  return true;
}

// The fixture of the surface tests: skipped without Xvfb or ffmpeg, the
// application on its X server, a scratch folder; a test stuck past ten
// minutes ends the program (alarm) rather than hang the run.
class XvfbTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!shelltest::haveTool("Xvfb") || !shelltest::haveTool("ffmpeg")) GTEST_SKIP() << "Xvfb or ffmpeg not found";
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(m_scratch.ok());
    alarm(600);
  }
  void TearDown() override { alarm(0); }
  shelltest::Scratch m_scratch;
};

// The main window with a clip open in its surface, the container at a size.
class Shown {
public:
  Shown(const std::string& path, QSize size) : m_size(size)
  {
    // The tool panels first: the program makes them at the first picture,
    // and they would then start their scopes over the tiles these tests
    // set up on the engine they open themselves.
    m_window.ensureToolPanels();
    m_window.show();
    m_window.m_container->setGeometry(QRect(QPoint(0, 0), size));
    if (!waitPumping([&] { return m_window.m_container->surface()->isValid(); })) return;
    const int texture = m_window.m_container->createTextures();
    {
      PreviewEngineSwap swap;
      KVPreview_Open(widen(path).c_str(), reinterpret_cast<void*>((intptr_t)texture), KVPREVIEW_MODE_NORMAL, 0x700,
                     swap.handle());
    }
    if (!g_previewEngine) return;
    // Superimposed texts would cover the picture compared.
    MEDIACMD off;
    initMediaCmd(&off, MCMD_SET_ITEM);
    off.item = 306;
    off.value = 0;
    off.flags = 0x10040;
    KVPreview_SetMode(g_previewEngine, &off);
    KVPreview_Seek(g_previewEngine, 0);
    m_open = true;
  }
  ~Shown()
  {
    PreviewEngineSwap swap;
    KVPREVIEW e = g_previewEngine;
    g_previewEngine = nullptr;
    if (e) KVPreview_Close(e);
  }
  bool open() const { return m_open; }
  MainWindow& window() { return m_window; }
  GLVideo* surface() { return m_window.m_container->surface(); }
  // The surface's picture once it has one from the engine, at the
  // container's size, and `good` accepts it (bounded wait).
  QImage grab(const std::function<bool(const QImage&)>& good)
  {
    QImage shown;
    waitPumping([&] {
      if (m_window.m_container->geometry() != QRect(QPoint(0, 0), m_size))
        m_window.m_container->setGeometry(QRect(QPoint(0, 0), m_size));
      if (m_window.m_container->isFramed()) m_window.m_container->setFramed(false);
      if (surface()->picturesShown() == 0) return false;
      // The grab paints the surface anew.
      shown = surface()->grabFramebuffer();
      return shown.size() == m_size && good(shown);
    });
    return shown;
  }

private:
  MainWindow m_window;
  QSize m_size;
  bool m_open = false;
};

}  // namespace surfacetest
