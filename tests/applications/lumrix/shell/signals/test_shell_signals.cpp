// The captions the signal carries and the caption choice, as the window
// shows and sends them over the real engine playing an ffmpeg clip; the
// engine's output is the scripted display board, which answers the caption
// presence and records the caption blocks it is sent.
#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

#include "kvpreview.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "placeholders/calllog.h"
#include "placeholders/qcontrolselect.h"
#include "placeholders/qtransport.h"
#include "scriptboard.h"
#include "shell/mainwindow.h"
#include "shell/qccmonitorthread.h"
#include "vclock.h"

#include "../keys/windowclip.h"

namespace {

using namespace windowclip;

const char* const kChoiceNames[] = {"Disabled",       "CC1 (608)/Subtitle", "CC2 (608)",      "CC3 (608)",
                                    "CC4 (608)",      "Service1 (708)",     "Service2 (708)", "Service3 (708)",
                                    "Service4 (708)", "OP-47"};

struct Report {
  bool detected;
  unsigned long type;
  bool operator==(const Report& o) const { return detected == o.detected && type == o.type; }
};
std::ostream& operator<<(std::ostream& os, const Report& r) { return os << "(" << r.detected << ", 0x" << std::hex << r.type << std::dec << ")"; }

class ShellSignals : public WindowClip {
protected:
  void SetUp() override
  {
    WindowClip::SetUp();
    scriptboard::install();
  }
  void TearDown() override
  {
    WindowClip::TearDown();
    scriptboard::remove();
  }
  // The window, its monitor's reports recorded on the GUI thread as the
  // window's slot gets them, and then the clip.
  MainWindow& watched(bool open = true)
  {
    MainWindow& w = window();
    QObject::connect(w.m_ccMonitor, &QCCMonitorThread::ccDetected, &receiver,
                     [this](bool d, unsigned long t) { reports.push_back({d, t}); }, Qt::QueuedConnection);
    if (open) {
      clip = shelltest::makeClip(scratch.dir(), "cc.y4m", 100, 64, 48);
      EXPECT_FALSE(clip.empty());
      w.openMedia({QString::fromStdString(clip)});
      EXPECT_NE(g_previewEngine, nullptr);
    }
    return w;
  }
  void presence(int32_t state, int32_t mask, uint32_t ageMs)
  {
    scriptboard::Answer a;
    a.value = state;
    a.start = mask;
    a.end = (int32_t)(vsyncGetCurMs() - ageMs);
    scriptboard::script().answer(1046, a);
  }
  bool marked(int i) { return win->m_ccSelect->buttonState(kChoiceNames[i]); }
  bool iconShown(int i) { return win->m_captionMenuActions[i]->isIconVisibleInMenu(); }
  void expectMarks(std::vector<int> on)
  {
    for (int i = 1; i < 10; ++i) {
      SCOPED_TRACE(kChoiceNames[i]);
      const bool want = std::find(on.begin(), on.end(), i) != on.end();
      EXPECT_EQ(marked(i), want);
      EXPECT_EQ(iconShown(i), want);
    }
  }

  QObject receiver;
  std::vector<Report> reports;
};

TEST_F(ShellSignals, CaptionsFoundInTheSignalAreMarkedOnceAndClearedWhenOld)
{
  MainWindow& w = watched(false);
  // No engine: nothing is ever reported.
  pump(2300);
  EXPECT_TRUE(reports.empty());

  // 608 field 1 and OP-47 data, 200 ms old.
  presence(1, 0x2001, 200);
  clip = shelltest::makeClip(scratch.dir(), "cc.y4m", 100, 64, 48);
  w.openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  ASSERT_GE(scriptboard::script().opens(), 1) << "the engine did not open the scripted board";
  ASSERT_TRUE(waitPumping([&] { return reports.size() >= 4; }, 10000));
  const std::vector<Report> found = {{true, 0x1}, {false, 0x2}, {false, 0x1000}, {true, 0x2000}};
  EXPECT_EQ(reports, found);
  expectMarks({1, 3, 9});
  // The same answer again: nothing more, however long.
  pump(2500);
  EXPECT_EQ(reports.size(), 4u);

  // A change whose last data is older than 5000 ms: all four cleared.
  reports.clear();
  presence(1, 0x2003, 6000);
  ASSERT_TRUE(waitPumping([&] { return reports.size() >= 4; }, 10000));
  const std::vector<Report> cleared = {{false, 0x1}, {false, 0x2}, {false, 0x1000}, {false, 0x2000}};
  EXPECT_EQ(reports, cleared);
  expectMarks({});

  // 708 services only, fresh.
  reports.clear();
  presence(1, 0x1000, 100);
  ASSERT_TRUE(waitPumping([&] { return reports.size() >= 4; }, 10000));
  expectMarks({5, 6, 7, 8});

  // State not 1: cleared.
  reports.clear();
  presence(0, 0x1000, 100);
  ASSERT_TRUE(waitPumping([&] { return reports.size() >= 4; }, 10000));
  EXPECT_EQ(reports, cleared);
  expectMarks({});
}

TEST_F(ShellSignals, MonitorReportsAreShownOnlyWithAnEngineAndForKnownTypes)
{
  MainWindow& w = watched(false);
  // With no engine a report changes nothing.
  w.ccControlMonitor(true, 0x1);
  EXPECT_FALSE(w.m_ccSelect->buttonState("CC1 (608)/Subtitle"));
  EXPECT_FALSE(w.m_captionMenuActions[1]->isIconVisibleInMenu());

  clip = shelltest::makeClip(scratch.dir(), "cc.y4m", 20, 64, 48);
  w.openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  w.ccControlMonitor(true, 0x1);
  expectMarks({1, 3});
  w.ccControlMonitor(true, 3); // no such type
  expectMarks({1, 3});
  w.ccControlMonitor(true, 0x2);
  expectMarks({1, 2, 3, 4});
  w.ccControlMonitor(false, 0x1);
  expectMarks({2, 4});
}

TEST_F(ShellSignals, EachCaptionChoiceSendsItsBlockAndKeepsTheControlsInStep)
{
  MainWindow& w = watched();
  ASSERT_NE(g_previewEngine, nullptr);
  const struct {
    int32_t type, value;
    const char* shortName;
  } want[] = {{1, 0, "Disabled"}, {1, 1, "CC1/Subtitle"}, {2, 1, "CC2"},          {4, 1, "CC3"},
              {8, 1, "CC4"},      {0x1001, 1, "Service1"}, {0x1004, 1, "Service2"}, {0x1008, 1, "Service3"},
              {0x1010, 1, "Service4"}, {0x2000, 1, "OP-47"}};
  // Each choice from the Captions menu, then again from the select bar in
  // reverse order.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 10; ++k) {
      const int i = round == 0 ? k : 9 - k;
      SCOPED_TRACE(std::string(kChoiceNames[i]) + (round ? " from the select bar" : " from the menu"));
      scriptboard::script().clearBlocks();
      if (round == 0)
        w.m_captionMenuActions[i]->trigger();
      else
        w.m_ccSelect->findButton(kChoiceNames[i])->click();
      const auto blocks = scriptboard::script().blocks(31);
      ASSERT_EQ(blocks.size(), 1u);
      EXPECT_EQ(blocks[0].command, MCMD_SET_ITEM);
      EXPECT_EQ(blocks[0].flags & 0x440u, 0x440u);
      EXPECT_EQ(blocks[0].value, want[i].type);
      EXPECT_EQ(blocks[0].end, want[i].value);
      EXPECT_EQ(w.m_ccType, want[i].type);
      EXPECT_EQ(w.m_ccValue, want[i].value);
      EXPECT_EQ(w.transport()->timecodeText(), want[i].shortName);
      for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(w.m_captionMenuActions[j]->isChecked(), j == i) << kChoiceNames[j];
        EXPECT_EQ(w.m_ccActions[j]->isChecked(), j == i) << kChoiceNames[j];
        EXPECT_EQ(w.m_ccSelect->findButton(kChoiceNames[j])->isSelected(), j == i) << kChoiceNames[j];
      }
    }
  }
  // The display board took the last choice (OP-47 from the menu... then
  // Disabled from the bar): its own answer to a get says so.
  scriptboard::script().clearBlocks();
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = 31;
  KVPreview_SetMode(g_previewEngine, &c);
  EXPECT_EQ(c.value, 1);
  EXPECT_EQ(c.end, 0);
}

TEST_F(ShellSignals, AChoiceWithNoSourceChangesOnlyTheControls)
{
  MainWindow& w = watched(false);
  w.m_captionMenuActions[3]->trigger();
  EXPECT_EQ(w.m_ccType, 1);
  EXPECT_EQ(w.m_ccValue, 0);
  EXPECT_EQ(w.transport()->timecodeText(), "CC3");
  EXPECT_TRUE(w.m_captionMenuActions[3]->isChecked());
  EXPECT_TRUE(w.m_ccSelect->findButton("CC3 (608)")->isSelected());
  EXPECT_TRUE(scriptboard::script().blocks(31).empty());
}

// Answers the side-file dialog once it is up: with a file, or cancelled.
void answerDialog(const QString& file)
{
  QTimer::singleShot(50, [file] {
    QFileDialog* d = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && qobject_cast<QFileDialog*>(top)) d = qobject_cast<QFileDialog*>(top);
    if (!d) {
      answerDialog(file); // not up yet
      return;
    }
    if (file.isEmpty()) {
      d->reject();
    } else {
      d->selectFile(file);
      QMetaObject::invokeMethod(d, "accept"); // the Open button's own slot
    }
  });
}

TEST_F(ShellSignals, SideFileIsSentByPathAndACancelledDialogSendsNothing)
{
  MainWindow& w = watched();
  ASSERT_NE(g_previewEngine, nullptr);
  w.m_captionMenuActions[4]->trigger(); // CC4 first
  scriptboard::script().clearBlocks();

  answerDialog(QString());
  w.ccOnBrowse();
  EXPECT_TRUE(scriptboard::script().blocks(31).empty());
  EXPECT_EQ(w.m_ccType, 8);

  const std::string scc = scratch.dir() + "/side.scc";
  FILE* f = fopen(scc.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae\n", f);
  fclose(f);
  answerDialog(QString::fromStdString(scc));
  w.m_captionMenuActions[10]->trigger(); // "Select File ..."
  const auto blocks = scriptboard::script().blocks(31);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].command, MCMD_SET_ITEM);
  EXPECT_EQ(blocks[0].flags, 0x12000u);
  EXPECT_EQ(blocks[0].text, scc);
  EXPECT_EQ(w.m_ccType, 0x1111);
  EXPECT_EQ(w.m_ccValue, 1);
  for (int j = 0; j < 10; ++j) {
    EXPECT_EQ(w.m_captionMenuActions[j]->isChecked(), j == 1) << kChoiceNames[j];
    EXPECT_FALSE(w.m_ccSelect->findButton(kChoiceNames[j])->isSelected()) << kChoiceNames[j];
  }
  // The pop-up menu and the status text stay as the last choice left them.
  EXPECT_TRUE(w.m_ccActions[4]->isChecked());
  EXPECT_EQ(w.transport()->timecodeText(), "CC4");
}

TEST_F(ShellSignals, SignalTimerFollowsTheSourceAndAPlainFileShowsNoStatus)
{
  MainWindow& w = watched(false);
  ASSERT_TRUE(waitPumping([&] { return w.m_signalTimer->interval() == 1000; }, 5000));
  calllog::clear();
  clip = shelltest::makeClip(scratch.dir(), "sig.y4m", 20, 64, 48);
  w.openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  ASSERT_TRUE(waitPumping([&] { return w.m_signalTimer->interval() == 300; }, 5000));
  calllog::clear();
  // A file answers nothing to the format poll: the overlay stays off.
  ASSERT_TRUE(waitPumping([] { return calllog::count("GLVideo::setNoSignal(false)") > 0; }, 5000));
  EXPECT_EQ(calllog::count("GLVideo::setNoSignal(true)"), 0);
  EXPECT_EQ(calllog::count("QTransport::resetDisplay"), 0);
  w.onCloseMedia();
  ASSERT_TRUE(waitPumping([&] { return w.m_signalTimer->interval() == 1000; }, 5000));
}

} // namespace
