// What the window tests over the real engine share: one private X server
// and application, event pumping, ffmpeg clips and the window with a clip
// open, paused at frame 0.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <memory>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include "kvpreview.h"
#include "kvutil.h"
#include "kv_app_base/least/appengine.h"
#include "placeholders/calllog.h"
#include "shell/mainwindow.h"
#include "toolrun.h"
#include "wholeaccess.h"
#include "xvfbapp.h"

#include "../window/shelltestenv.h"
#include "../window/windowfixture.h"

namespace windowclip {

using shelltest::haveTool;

inline QApplication* gui() { return lumrixtest::xvfbApplication("1600x1200x24", "test_shell_keys"); }

// What a shell command prints on its standard output.
inline std::string run(const std::string& cmd) { return lumrixtest::runBytes(cmd); }

inline long fileSize(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// PSNR over the bytes of two pictures ffmpeg decodes the same way.
inline double psnr(const std::string& a, const std::string& b)
{
  if (a.empty() || a.size() != b.size()) return 0;
  const double se = double(lumrixtest::squaredError8(reinterpret_cast<const uint8_t*>(a.data()),
                                                     reinterpret_cast<const uint8_t*>(b.data()), a.size()));
  const double mse = se / a.size();
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline bool onCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

#define NEED_TOOLS()                                                           \
  do {                                                                         \
    for (const char* tool : {"Xvfb", "ffmpeg"})                                \
      if (!haveTool(tool)) {                                                   \
        if (onCi()) FAIL() << tool << " is needed";                            \
        GTEST_SKIP() << tool << " not found";                                  \
      }                                                                        \
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";                         \
  } while (0)

inline void pump(int ms)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < until);
}

inline bool waitPumping(const std::function<bool()>& cond, int ms = 30000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    pump(10);
  }
  return cond();
}

const Qt::KeyboardModifiers kCA = Qt::ControlModifier | Qt::AltModifier;
const Qt::KeyboardModifiers kCAS = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

// Paused at the frame, and the engine's status answer (what the keys read)
// says so too.
inline int32_t statusValue()
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_STATUS);
  c.flags = 0;
  KVPreview_SetMode(g_previewEngine, &c);
  return c.value;
}
inline bool settledAt(int32_t frame)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_STATUS);
  c.flags = 0;
  KVPreview_SetMode(g_previewEngine, &c);
  return KVPreview_CurPosition(g_previewEngine, nullptr) == frame &&
         KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PAUSE && c.value == frame;
}

inline int32_t position() { return KVPreview_CurPosition(g_previewEngine, nullptr); }
inline int32_t state() { return KVPreview_CurState(g_previewEngine); }
// The engine's speed in block units (65520 = 1.0), rounded.
inline int32_t speedUnits() { return (int32_t)std::lround(KVPreview_CurSpeed(g_previewEngine) * 65520.0); }

class WindowClip : public shelltest::WindowFixture {
protected:
  void SetUp() override
  {
    alarm(600);
    NEED_TOOLS();
    ASSERT_TRUE(scratch.ok());
    calllog::clear();
  }
  // The window with the 1001-frame clip open and paused at frame 0.
  MainWindow& withClip(int frames = 1001, int width = 64, int height = 48, const char* name = "clip.y4m")
  {
    clip = shelltest::makeClip(scratch.dir(), name, frames, width, height);
    EXPECT_FALSE(clip.empty());
    MainWindow& w = window();
    w.openMedia({QString::fromStdString(clip)});
    EXPECT_NE(g_previewEngine, nullptr);
    if (g_previewEngine) pauseAt(0);
    return w;
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(win.get(), (Qt::Key)k, mods); }
  void pauseAt(int frame)
  {
    KVPreview_Pause(g_previewEngine);
    // A seek given while the engine still leaves play may be dropped: given
    // again until it holds.
    bool settled = false;
    for (int i = 0; i < 30 && !settled; ++i) {
      KVPreview_Seek(g_previewEngine, frame);
      settled = waitPumping([&] { return settledAt(frame); }, 1000);
    }
    ASSERT_TRUE(settled) << position() << " state " << state() << " status " << statusValue();
  }
  void expectPausedAt(int frame)
  {
    EXPECT_TRUE(waitPumping([&] { return settledAt(frame); }))
        << "at " << position() << " state " << state() << " status " << statusValue() << ", wanted paused at " << frame;
  }
  void expectPlayingAt(int32_t units)
  {
    EXPECT_TRUE(waitPumping([&] { return state() == KVPREVIEW_STATE_PLAY && speedUnits() == units; }))
        << "state " << state() << " speed " << speedUnits() << ", wanted playing at " << units;
  }
};

} // namespace windowclip
