// What every window test over the real engine keeps per case: a scratch
// folder, the main window made and shown on demand, its source closed and
// the window gone when the case ends, and the alarm that ends a hung case
// (set by the case's SetUp) cleared.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kv_app_base/least/appengine.h"
#include "qtwait.h"
#include "shell/mainwindow.h"

#include "shelltestenv.h"

namespace shelltest {

class WindowFixture : public ::testing::Test {
protected:
  void TearDown() override
  {
    if (win && g_previewEngine) win->onCloseMedia();
    win.reset();
    alarm(0);
  }
  // A new main window, shown, its first events handled, its tool panels
  // made (a started program makes them after the first picture).
  MainWindow& window()
  {
    startedWindow();
    win->ensureToolPanels();
    return *win;
  }
  // As the program starts it: the tool panels not made yet.
  MainWindow& startedWindow()
  {
    win.reset(new MainWindow);
    win->show();
    lumrixtest::pump(50);
    return *win;
  }

  Scratch scratch;
  std::unique_ptr<MainWindow> win;
  std::string clip;
};

} // namespace shelltest
