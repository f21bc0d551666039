// The event sensitivity dialog as the window opens it: the File menu's
// command runs it over the window, OK writes the limits to the store, and
// the open source's scope engine takes them at once.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include "kv_app_base/least/qshaderrange.h"
#include "kv_ctrl_base/conformqc/eventlimits.h"
#include "kv_ctrl_base/eventsensitivity/qeventsensitivity.h"
#include "kvutil.h"
#include "shell/mainwindow.h"
#include "shellengine.h"
#include "shelltestenv.h"
#include "startup/qpluginloadthread.h"
#include "toolrun.h"
#include "wavevector/wavevector.h"

namespace {

class EventLimitsWindow : public ::testing::Test {
protected:
  void SetUp() override
  {
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
  }
  void TearDown() override
  {
    shelltest::closeEngine();
    win.reset();
    QPluginLoadThread::finishPreload();
  }

  // Triggers the menu command; the dialog that comes up gets the Loudness
  // limit typed in and then OK or Cancel. Returns what the dialog showed.
  struct Seen {
    bool dialog = false;
    QWidget* parent = nullptr;
    QString title;
  };
  Seen runCommand(const QString& loudness, bool ok)
  {
    Seen seen;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QEventSensitivity*>(QApplication::activeModalWidget());
      if (!d) return;
      seen.dialog = true;
      seen.parent = d->parentWidget();
      seen.title = d->windowTitle();
      d->tree()->setCurrentItem(d->eventItem("Loudness"));
      d->enableBox()->setChecked(true);
      QLineEdit* e = d->range(0)->edit();
      e->selectAll();
      e->clear();
      QTest::keyClicks(e, loudness);
      QTest::mouseClick(ok ? d->okButton() : d->cancelButton(), Qt::LeftButton);
    });
    // A safety net: a dialog that never came up must not block the case.
    QTimer::singleShot(5000, [] {
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    });
    win->m_eventSensitivityAction->trigger();
    return seen;
  }

  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
};

TEST_F(EventLimitsWindow, FileMenuCommandOpensTheDialogAndOkWritesTheStore)
{
  win.reset(new MainWindow);
  ASSERT_NE(win->m_eventSensitivityAction, nullptr);
  EXPECT_TRUE(win->m_fileMenu->actions().contains(win->m_eventSensitivityAction));
  EXPECT_EQ(win->m_eventSensitivityAction->text(), "Event Sensitivity");

  const Seen seen = runCommand("31.5", true);
  ASSERT_TRUE(seen.dialog);
  EXPECT_EQ(seen.parent, win.get());
  EXPECT_EQ(seen.title, "Event Sensitivity");
  EXPECT_DOUBLE_EQ(readLimit("Loudness", "LKFS (24.0)", 0.0, 1).toDouble(), 31.5);

  // Cancel keeps what the store had.
  ASSERT_TRUE(runCommand("12", false).dialog);
  EXPECT_DOUBLE_EQ(readLimit("Loudness", "LKFS (24.0)", 0.0, 1).toDouble(), 31.5);
}

TEST_F(EventLimitsWindow, AcceptedLimitsReachTheOpenSourcesScopeEngine)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string clip = shelltest::makeClip(scratch.dir(), "a.y4m", 5, 160, 120);
  ASSERT_FALSE(clip.empty());
  win.reset(new MainWindow);
  ASSERT_TRUE(shelltest::openEngine(clip));
  ASSERT_NE(g_wvLimits[WV_LIMIT_LOUDNESS].limit.load(), 27.25);
  ASSERT_TRUE(runCommand("27.25", true).dialog);
  EXPECT_DOUBLE_EQ(g_wvLimits[WV_LIMIT_LOUDNESS].limit.load(), 27.25);
}

}  // namespace
