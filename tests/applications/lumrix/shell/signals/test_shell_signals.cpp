// The captions the signal carries and the caption choice, a live source's
// status and format change, and lumrix: URLs, as the window shows, sends and
// opens them over the real engine playing ffmpeg clips. The engine's output
// is the scripted display board, which answers the caption presence and
// records the caption blocks it is sent; the live source is the scripted
// source plug-in.
#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

#include "kvpreview.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "placeholders/calllog.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transport/qtransport.h"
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

// Nothing here is looked at as a picture: the window runs on the offscreen
// platform, where no GL composition can hold up a modal dialog.
QApplication* offscreenGui()
{
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_shell_signals";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

class ShellSignals : public ::testing::Test {
protected:
  void SetUp() override
  {
    alarm(600);
    if (!shelltest::haveTool("ffmpeg")) {
      if (onCi()) FAIL() << "ffmpeg is needed";
      GTEST_SKIP() << "ffmpeg not found";
    }
    ASSERT_NE(offscreenGui(), nullptr);
    ASSERT_TRUE(scratch.ok());
    calllog::clear();
    scriptboard::install();
  }
  void TearDown() override
  {
    if (win && g_previewEngine) win->onCloseMedia();
    win.reset();
    scriptboard::remove();
    alarm(0);
  }
  MainWindow& window()
  {
    win.reset(new MainWindow);
    win->show();
    pump(50);
    return *win;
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
    a.endAgeMs = (int32_t)ageMs; // as old at every poll, however slow the open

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

  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
  std::string clip;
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

// Answers the side-file dialog each time it is up, with a file or
// cancelled, until the run given to it has returned.
void withDialogAnswered(const QString& file, const std::function<void()>& run)
{
  QTimer answer;
  answer.setInterval(50);
  QObject::connect(&answer, &QTimer::timeout, [file] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      QFileDialog* d = qobject_cast<QFileDialog*>(top);
      if (!d || !d->isVisible()) continue;
      if (file.isEmpty()) {
        d->reject();
        continue;
      }
      // As the user does: the name typed into the dialog's name field and
      // Return pressed.
      QLineEdit* name = d->findChild<QLineEdit*>("fileNameEdit");
      if (!name) continue;
      name->setText(file);
      QTest::keyClick(name, Qt::Key_Return);
    }
  });
  answer.start();
  run();
  answer.stop();
}

TEST_F(ShellSignals, SideFileIsSentByPathAndACancelledDialogSendsNothing)
{
  MainWindow& w = watched();
  ASSERT_NE(g_previewEngine, nullptr);
  w.m_captionMenuActions[4]->trigger(); // CC4 first
  scriptboard::script().clearBlocks();

  withDialogAnswered(QString(), [&] { w.ccOnBrowse(); });
  EXPECT_TRUE(scriptboard::script().blocks(31).empty());
  EXPECT_EQ(w.m_ccType, 8);

  const std::string scc = scratch.dir() + "/side.scc";
  FILE* f = fopen(scc.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae\n", f);
  fclose(f);
  withDialogAnswered(QString::fromStdString(scc), [&] { w.m_captionMenuActions[10]->trigger(); }); // "Select File ..."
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
  int resetsBefore = w.transport()->displayResets();
  // A file answers nothing to the format poll: the overlay stays off.
  ASSERT_TRUE(waitPumping([] { return calllog::count("GLVideo::setNoSignal(false)") > 0; }, 5000));
  EXPECT_EQ(calllog::count("GLVideo::setNoSignal(true)"), 0);
  EXPECT_EQ((w.transport()->displayResets() - resetsBefore), 0);
  w.onCloseMedia();
  ASSERT_TRUE(waitPumping([&] { return w.m_signalTimer->interval() == 1000; }, 5000));
}

TEST_F(ShellSignals, LumrixUrlsOpenTheNameTheyCarry)
{
  MainWindow& w = watched(false);
  clip = shelltest::makeClip(scratch.dir(), "urlclip.y4m", 10, 64, 48);
  ASSERT_FALSE(clip.empty());
  // A URL of another scheme is opened with its full text form, which names
  // no file.
  const QString fileUrl = "file://" + QString::fromStdString(clip);
  w.onLoadUrl(QUrl(fileUrl));
  EXPECT_TRUE(w.windowTitle().contains("<" + fileUrl + ">")) << w.windowTitle().toStdString();
  EXPECT_EQ(g_previewEngine, nullptr);

  // lumrix:// before a plain path opens that file; through the registered
  // handler of the scheme, as the desktop hands it over.
  QDesktopServices::openUrl(QUrl("lumrix://" + QString::fromStdString(clip)));
  ASSERT_NE(g_previewEngine, nullptr) << w.windowTitle().toStdString();
  EXPECT_EQ(w.currentFile(), QString::fromStdString(clip));
  EXPECT_EQ(KVPreview_Duration(g_previewEngine), 10);
  w.onCloseMedia();

  // A stream address whose colon was lost gets it back, once; one that has
  // it is only stripped of the scheme. A closed loopback port refuses at
  // once, and the title names what was opened.
  const struct {
    const char* url;
    const char* opened;
  } cases[] = {
      {"lumrix://rtmp//127.0.0.1:1/live", "rtmp://127.0.0.1:1/live"},
      {"lumrix://rtmp://127.0.0.1:1/again", "rtmp://127.0.0.1:1/again"},
  };
  // The refused open is not waited on for the ffmpeg bridge's usual 10 s.
  uint32_t waitMs = 500;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_ffmpeg", "NetworkTimeout", &waitMs, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    QDesktopServices::openUrl(QUrl(c.url));
    EXPECT_TRUE(w.windowTitle().contains(QString("<") + c.opened + ">")) << w.windowTitle().toStdString();
    EXPECT_EQ(g_previewEngine, nullptr);
  }
}

TEST_F(ShellSignals, AStopEndsTheMonitorsSleepSoItHasEndedBeforeItIsFreed)
{
  // Its own thread, no engine open: it only sleeps its second, and a stop
  // must wake it rather than wait the sleep out.
  std::unique_ptr<QCCMonitorThread> monitor(new QCCMonitorThread(nullptr));
  ASSERT_TRUE(waitPumping([&] { return monitor->isRunning(); }, 10000));
  pump(50);
  monitor->closing();
  EXPECT_TRUE(monitor->isFinished()) << "closing() gave up while the thread still slept";
  EXPECT_EQ(QCCMonitorThread::kindMask(0), 0x1);
  EXPECT_EQ(QCCMonitorThread::kindMask(3), 0x2000);
  EXPECT_EQ(QCCMonitorThread::kindMask(4), -1);
}

// The scripted live source's next answer to the format poll.
void scriptSource(const std::string& path, const char* answer)
{
  const std::string next = path + ".next";
  FILE* f = fopen(next.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%s\n", answer);
  fclose(f);
  ASSERT_EQ(rename(next.c_str(), path.c_str()), 0); // whole, never half written
}

TEST_F(ShellSignals, LiveSourceStatusAndFormatChangeReachTheVideoSurface)
{
  MainWindow& w = watched(false);
  const std::string live = scratch.dir() + "/camera.scriptlive";
  scriptSource(live, "0 0 ");
  w.openMedia({QString::fromStdString(live)});
  ASSERT_NE(g_previewEngine, nullptr) << "the scripted live source did not open";
  ASSERT_TRUE(waitPumping([&] { return w.m_signalTimer->interval() == 300; }, 5000));

  // A status text: the overlay shows it while the source asks for it.
  calllog::clear();
  int resetsBefore = w.transport()->displayResets();
  scriptSource(live, "0 1 Stream Buffering");
  ASSERT_TRUE(waitPumping([] { return calllog::count("GLVideo::setNoSignal(true)") > 0; }, 10000));
  EXPECT_GT(calllog::count("GLVideo::setSignalText(\"Stream Buffering\")"), 0);
  EXPECT_EQ(calllog::count("GLVideo::setNoSignal(false)"), 0);
  EXPECT_EQ((w.transport()->displayResets() - resetsBefore), 0);
  // end 0: the overlay goes.
  calllog::clear();
  scriptSource(live, "0 0 ");
  ASSERT_TRUE(waitPumping([] { return calllog::count("GLVideo::setNoSignal(false)") > 0; }, 10000));
  EXPECT_EQ(calllog::count("GLVideo::setNoSignal(true)"), 0);

  // A format change resets the transport's views and clears the overlay,
  // even while the source also has a status text.
  calllog::clear();
  resetsBefore = w.transport()->displayResets();
  scriptSource(live, "1 1 Streaming V 1920x1080");
  ASSERT_TRUE(waitPumping([&] { return (w.transport()->displayResets() - resetsBefore) > 0; }, 10000));
  EXPECT_GT(calllog::count("GLVideo::setNoSignal(false)"), 0);
  EXPECT_GT(calllog::count("GLVideo::setSignalText(\"\")"), 0);
  EXPECT_EQ(calllog::count("GLVideo::setNoSignal(true)"), 0);
  EXPECT_EQ(calllog::count("GLVideo::setSignalText(\"Streaming"), 0);

  // Nothing answered (-1) counts as no change: end decides.
  calllog::clear();
  resetsBefore = w.transport()->displayResets();
  scriptSource(live, "-1 1 Opening Connection");
  ASSERT_TRUE(waitPumping([] { return calllog::count("GLVideo::setNoSignal(true)") > 0; }, 10000));
  EXPECT_GT(calllog::count("GLVideo::setSignalText(\"Opening Connection\")"), 0);
  EXPECT_EQ((w.transport()->displayResets() - resetsBefore), 0);
}

} // namespace
