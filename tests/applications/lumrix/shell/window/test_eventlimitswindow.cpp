// The event sensitivity dialog as the window opens it: the File menu's
// command runs it over the window, OK writes the limits to the store, and
// the open source's scope engine takes them at once.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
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

// The dialog's file questions answered with fixed paths.
struct PresetFiles {
  QString open, save;
  PresetFiles()
  {
    QEventSensitivity::setFileAskers([this](QWidget*, const QString&, const QString&, const QString&) { return open; },
                                     [this](QWidget*, const QString&, const QString&, const QString&) { return save; });
  }
  ~PresetFiles() { QEventSensitivity::setFileAskers({}, {}); }
};

// Presets through the window's dialog: a preset written before events with
// "/" in their text were kept flat (those events as nested groups) still
// loads; what Save writes keeps each event in one section of its own, and
// loads back.
TEST_F(EventLimitsWindow, PresetsKeepEachEventInOneSectionAndReadOldOnes)
{
  LUMRIX_NEED_TOOLS("python3");
  win.reset(new MainWindow);
  QList<EventLimits> events = buildEventLimits();
  const EventLimits* scte = nullptr;
  for (const EventLimits& e : events)
    if (e.key == "ANC4107") scte = &e;
  ASSERT_NE(scte, nullptr);
  ASSERT_TRUE(scte->text.contains('/')) << scte->text.toStdString();
  const QString text = scte->text;
  const QString dir = QString::fromStdString(scratch.dir());
  PresetFiles files;
  files.open = dir + "/old.evt";
  files.save = dir + "/mine.evt";
  {
    // As such a preset was written: the text as it is, "/" and all.
    QSettings old(files.open, QSettings::IniFormat);
    old.setValue(text + "/enabled", 1);
    old.setValue(text + "/Time", 4321);
  }
  // Load, Save, OK; then Load of the saved file over other stored values.
  auto runDialog = [&](bool save) {
    QTimer::singleShot(0, [&, save] {
      auto* d = qobject_cast<QEventSensitivity*>(QApplication::activeModalWidget());
      if (!d) return;
      QTest::mouseClick(d->loadButton(), Qt::LeftButton);
      if (save) QTest::mouseClick(d->saveButton(), Qt::LeftButton);
      QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTimer::singleShot(5000, [] {
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    });
    win->m_eventSensitivityAction->trigger();
  };
  runDialog(true);
  EXPECT_EQ(readLimit("ANC4107", "Time (1000)", 0, 0).toInt(), 4321) << "the old preset's value";
  EXPECT_EQ(readLimit("ANC4107", "Enabled", false, 4).toInt(), 1);
  ASSERT_TRUE(QFileInfo::exists(files.save));
  // Each section of the saved file is one event, with no key nested in it.
  const QString script = dir + "/sections.py";
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("import configparser, sys\n"
            "c = configparser.RawConfigParser()\n"
            "c.optionxform = str\n"
            "c.read(sys.argv[1])\n"
            "print(len(c.sections()))\n"
            "print(sum(1 for s in c.sections() for k in c[s] if '\\\\' in k))\n");
  }
  const std::string out = lumrixtest::runBytes("python3 '" + script.toStdString() + "' '" + files.save.toStdString() + "'");
  EXPECT_EQ(out, std::to_string(events.size()) + "\n0\n") << "sections, then keys nested under a section";

  // The saved file loads back over other stored values.
  for (EventLimits& e : events)
    if (e.key == "ANC4107") {
      e.enabled = false;
      e.params[1].value = 5;
    }
  ASSERT_TRUE(saveEventLimits(events));
  ASSERT_EQ(readLimit("ANC4107", "Time (1000)", 0, 0).toInt(), 5);
  files.open = files.save;
  runDialog(false);
  EXPECT_EQ(readLimit("ANC4107", "Time (1000)", 0, 0).toInt(), 4321);
  EXPECT_EQ(readLimit("ANC4107", "Enabled", false, 4).toInt(), 1);
}

}  // namespace
