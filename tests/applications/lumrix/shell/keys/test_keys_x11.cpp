// The keypad commands with Ctrl+Alt as an X server hands them over: real
// key events sent with xdotool (XTEST, the road a keyboard takes) to the
// window on the private X server. The standard keymap turns Ctrl+Alt with
// keypad / and * into the server keysyms XF86Ungrab and XF86ClearGrab, and
// keeps the presses of Ctrl+Alt with keypad + and - to itself (its video
// mode keys): the marks, the step and the step back must still act.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "kvpreview.h"
#include "kv_app_base/least/appengine.h"
#include "shell/mainwindow.h"

#include "windowclip.h"

namespace {

using namespace windowclip;

class ShellKeysX11 : public WindowClip {
protected:
  void SetUp() override
  {
    WindowClip::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!haveTool("xdotool")) {
      if (onCi()) FAIL() << "xdotool is needed";
      GTEST_SKIP() << "xdotool not found";
    }
  }
  // The window takes the X keyboard focus, as a click on it would give.
  void focusWindow()
  {
    const std::string id = std::to_string((unsigned long)win->winId());
    ASSERT_EQ(system(("xdotool windowfocus " + id).c_str()), 0);
    ASSERT_TRUE(waitPumping([&] { return QApplication::activeWindow() == win.get(); }, 10000))
        << "the window did not get the keyboard focus";
  }
  // One chord through the X server, then the events it queued are taken.
  void xkey(const std::string& chord)
  {
    ASSERT_EQ(system(("xdotool key " + chord).c_str()), 0) << chord;
    pump(100);
  }
  int32_t item(int32_t which)
  {
    MEDIACMD c;
    initMediaCmd(&c, MCMD_GET_ITEM);
    c.item = which;
    c.value = 0;
    c.flags = 0x10040;
    KVPreview_SetMode(g_previewEngine, &c);
    return c.value;
  }
};

TEST_F(ShellKeysX11, KeypadMarksAndStepsWithCtrlAltReachTheWindow)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  focusWindow();
  const struct {
    const char* chord;
    int32_t at;
    int32_t item;  // engine item read back, or 0 for the position
    int32_t want;
  } cases[] = {
      {"ctrl+alt+KP_Divide", 120, 11, 120},   // mark in at the current frame
      {"ctrl+alt+KP_Multiply", 340, 13, 341}, // mark out after it
      {"ctrl+alt+KP_Add", 500, 0, 501},       // step 1
      {"ctrl+alt+KP_Subtract", 500, 0, 499},  // one frame back
      {"ctrl+alt+KP_Add", 0, 0, 1},
      {"ctrl+alt+KP_Subtract", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    pauseAt(c.at);
    xkey(c.chord);
    if (c.item) {
      EXPECT_TRUE(waitPumping([&] { return item(c.item) == c.want; }, 10000))
          << "item " << c.item << " is " << item(c.item) << ", wanted " << c.want;
      EXPECT_EQ(position(), c.at);
    } else {
      expectPausedAt(c.want);
    }
  }
}

TEST_F(ShellKeysX11, KeypadKeysWithoutTheChordDoNothing)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  focusWindow();
  pauseAt(300);
  // A chord used once does not make the lone keys act later.
  xkey("ctrl+alt+KP_Add");
  expectPausedAt(301);
  for (const char* chord : {"KP_Add", "KP_Subtract", "KP_Divide", "KP_Multiply", "ctrl+KP_Add", "alt+KP_Subtract"}) {
    SCOPED_TRACE(chord);
    xkey(chord);
    pump(200);
    EXPECT_EQ(position(), 301);
  }
  EXPECT_EQ(item(11), 0) << "no mark in was set";
}

TEST_F(ShellKeysX11, ShiftedKeypadChordsStillAct)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  focusWindow();
  pauseAt(200);
  // Ctrl+Alt+Shift with keypad +: play at normal speed; with keypad -: stop.
  xkey("ctrl+alt+shift+KP_Add");
  expectPlayingAt(65520);
  xkey("ctrl+alt+shift+KP_Subtract");
  EXPECT_TRUE(waitPumping([] { return state() == KVPREVIEW_STATE_STOP; })) << state();
}

} // namespace
