// The window's keyboard commands as the user gives them: key presses sent
// to the window over the real engine playing a 1001-frame clip made by
// ffmpeg, read back through the engine's position, speed, state and play
// mode; the marks and go-to keys, follow-the-head, and what the handler
// does with no source.
#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kvpreview.h"
#include "kvutil.h"
#include "kv_app_base/least/appengine.h"
#include "shell/mainwindow.h"

#include "windowclip.h"

namespace {

using namespace windowclip;
using ShellKeys = WindowClip;

TEST_F(ShellKeys, DigitsPauseAtTenthsOfTheRange)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  const struct {
    int key;
    int frame;
  } cases[] = {{Qt::Key_3, 300}, {Qt::Key_0, 1000}, {Qt::Key_7, 700}, {Qt::Key_1, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    key(c.key, kCA);
    expectPausedAt(c.frame);
  }
  // Home and End with Ctrl+Alt: the first frame and the range's end.
  key(Qt::Key_Home, kCA);
  expectPausedAt(0);
  key(Qt::Key_End, kCA);
  expectPausedAt(1000);
  // Backquote: frame 0.
  key(Qt::Key_QuoteLeft, kCA);
  expectPausedAt(0);
}

TEST_F(ShellKeys, ShuttleAndSpeedSteps)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  // Forward shuttle from pause: 1.0, 2.0, 3.0.
  for (int32_t want : {65520, 131040, 196560}) {
    key(Qt::Key_L, kCA);
    expectPlayingAt(want);
  }
  key(Qt::Key_K, kCA);
  EXPECT_TRUE(waitPumping([] { return state() == KVPREVIEW_STATE_PAUSE; }));
  pauseAt(500);
  // Speed step +0.1 from pause plays at 0.1; from 1.0 at 1.1.
  key(Qt::Key_H, kCA);
  expectPlayingAt(6552);
  key(Qt::Key_C, kCA); // play 1.0
  expectPlayingAt(65520);
  key(Qt::Key_H, kCA);
  expectPlayingAt(72072);
  // Reverse shuttle from forward play: -1.0, then -2.0.
  pauseAt(800);
  key(Qt::Key_J, kCA);
  expectPlayingAt(-65520);
  key(Qt::Key_J, kCA);
  expectPlayingAt(-131040);
  key(Qt::Key_V, kCA); // pause when not stopped
  EXPECT_TRUE(waitPumping([] { return state() == KVPREVIEW_STATE_PAUSE; })) << state();
}

TEST_F(ShellKeys, ShiftedSymbolActsAsItsKeyButNotOnTheKeypad)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  // "!" with Alt+Shift is Alt+Shift+1: play at 0.1.
  key(Qt::Key_Exclam, Qt::AltModifier | Qt::ShiftModifier);
  expectPlayingAt(6552);
  pauseAt(400);
  // On the keypad the code stays "!": Ctrl+Alt does not pause at 100.
  EXPECT_TRUE(win->handleKey(Qt::Key_Exclam, kCA | Qt::KeypadModifier, win.get()));
  pump(200);
  EXPECT_EQ(position(), 400);
  // The keypad digit with Ctrl+Alt does not seek either; without it, it does.
  key(Qt::Key_2, kCA | Qt::KeypadModifier);
  pump(200);
  EXPECT_EQ(position(), 400);
  key(Qt::Key_2, kCA);
  expectPausedAt(200);
}

TEST_F(ShellKeys, KeypadMinusStepsBackMainMinusDoesNothing)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  pauseAt(500);
  key(Qt::Key_Minus, kCA);
  pump(200);
  EXPECT_EQ(position(), 500);
  key(Qt::Key_Minus, kCA | Qt::KeypadModifier);
  expectPausedAt(499);
  // Frame steps and seeks.
  key(Qt::Key_Right);
  expectPausedAt(500);
  key(Qt::Key_Right, Qt::AltModifier);
  expectPausedAt(530);
  key(Qt::Key_Left, Qt::AltModifier);
  expectPausedAt(500);
  key(Qt::Key_BracketRight, Qt::ControlModifier);
  expectPausedAt(505);
  key(Qt::Key_BracketLeft, Qt::ControlModifier);
  expectPausedAt(500);
  // A tenth of the range's length on from the position, and back.
  key(Qt::Key_BracketRight, kCAS);
  expectPausedAt(600);
  key(Qt::Key_BracketLeft, Qt::AltModifier | Qt::ShiftModifier);
  expectPausedAt(550);
}

TEST_F(ShellKeys, MarksAndGoToInAndOut)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  // The window's in and out points: Home and End with Ctrl+Alt+Shift.
  pauseAt(120);
  key(Qt::Key_M, kCA); // mark in here
  pauseAt(340);
  key(Qt::Key_Comma, kCA); // mark out here
  pauseAt(10);
  key(Qt::Key_Home, kCAS);
  expectPausedAt(120);
  key(Qt::Key_End, kCAS);
  expectPausedAt(340);
  // Out after the current frame (keypad *), in at the keypad /.
  pauseAt(600);
  key(Qt::Key_Asterisk, kCA | Qt::KeypadModifier);
  pauseAt(50);
  key(Qt::Key_Slash, kCA | Qt::KeypadModifier);
  pauseAt(0);
  key(Qt::Key_End, kCAS);
  expectPausedAt(601);
  key(Qt::Key_Home, kCAS);
  expectPausedAt(50);
  // Go to in and out take the engine's answers for items 11 and 13: the
  // marks set last (in 50, out 601).
  pauseAt(500);
  key(Qt::Key_N, kCA);
  expectPausedAt(50);
  key(Qt::Key_N, kCAS);
  expectPausedAt(601);
}

TEST_F(ShellKeys, FollowTheHeadPlaysFromSecondsBeforeTheEnd)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  const int32_t length = KVPreview_Duration(g_previewEngine);
  ASSERT_EQ(KVPreview_CurTcType(g_previewEngine, 0), 8) << "a 25-frame clip";
  uint32_t seconds = 0;
  ASSERT_NE(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "follow_head_seconds", &seconds, 0), 0);
  key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(waitPumping([&] { return state() == KVPREVIEW_STATE_PLAY; })) << state();
  // From five seconds (125 frames) before the end, not from the start.
  EXPECT_TRUE(waitPumping([&] { return position() >= length - 125; })) << position();
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "follow_head_seconds", &seconds, 0), 0);
  EXPECT_EQ(seconds, 5u) << "the default is written to the store";
}

// A recording still being written: follow-the-head starts five seconds
// before the end it has and goes on into the frames written meanwhile.
TEST_F(ShellKeys, FollowTheHeadGoesOnIntoAGrowingClip)
{
  const std::string full = shelltest::makeClip(scratch.dir(), "full.y4m", 300, 64, 48);
  ASSERT_FALSE(full.empty());
  std::ifstream in(full, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t header = bytes.find("FRAME"), frame = 6 + 64 * 48 * 2;
  ASSERT_EQ(bytes.size(), header + 300 * frame);
  const std::string path = scratch.dir() + "/growing.y4m";
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(header + 150 * frame));
  MainWindow& w = window();
  w.openMedia({QString::fromStdString(path)});
  ASSERT_NE(g_previewEngine, nullptr);
  pauseAt(0);
  ASSERT_EQ(KVPreview_Duration(g_previewEngine), 150);
  key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(waitPumping([&] { return state() == KVPREVIEW_STATE_PLAY; })) << state();
  EXPECT_TRUE(waitPumping([&] { return position() >= 25; })) << position();
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(bytes.data() + header + 150 * frame, std::streamsize(150 * frame));
  // Past the end the clip had when play began.
  EXPECT_TRUE(waitPumping([&] { return position() > 160; }, 60000)) << position() << " state " << state();
  EXPECT_EQ(KVPreview_Duration(g_previewEngine), 300);
}

TEST_F(ShellKeys, WithNoSourceOnlyTheWindowKeysAct)
{
  const std::string clip = shelltest::makeClip(scratch.dir(), "late.y4m", 5, 64, 48);
  ASSERT_FALSE(clip.empty());
  MainWindow& w = window();
  ASSERT_EQ(g_previewEngine, nullptr);
  const bool shown = w.menuBar()->isVisible();
  EXPECT_FALSE(w.handleKey(Qt::Key_F10, Qt::NoModifier, &w));
  EXPECT_NE(w.menuBar()->isVisible(), shown);
  key(Qt::Key_F10);
  EXPECT_EQ(w.menuBar()->isVisible(), shown);
  // Table keys are passed on.
  for (int k : {Qt::Key_K, Qt::Key_L, Qt::Key_3, Qt::Key_Space, Qt::Key_Escape})
    EXPECT_FALSE(w.handleKey(k, kCA, &w)) << k;
  EXPECT_FALSE(w.handleKey(Qt::Key_Left, Qt::NoModifier, &w));
  // Ctrl+V with a file name opens that file.
  QApplication::clipboard()->setText(QString::fromStdString(clip));
  EXPECT_TRUE(w.handleKey(Qt::Key_V, Qt::ControlModifier, &w));
  EXPECT_TRUE(waitPumping([] { return g_previewEngine != nullptr; }));
  EXPECT_EQ(w.currentFile(), QString::fromStdString(clip));
}

TEST_F(ShellKeys, PastedTimecodeSeeks)
{
  withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  // 00:00:10:05 at 25 frames a second is frame 255.
  QApplication::clipboard()->setText("00:00:10:05");
  key(Qt::Key_V, Qt::ControlModifier);
  expectPausedAt(255);
  // Ctrl+C puts a timecode text on the clipboard.
  QApplication::clipboard()->clear();
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().size(), 11) << QApplication::clipboard()->text().toStdString();
}

} // namespace
