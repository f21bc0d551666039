// Members of neighbouring classes built with this library: the scope
// dialog's settings, the option group and the progress of a remote
// task.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"
#include "remote/qtaskqc.h"
#include "uitestenv.h"

namespace {

// Checks a settings dialog and a remote task object through their public members. The dialog
// writes its place and visibility to QSettings, and the test reads the same keys back with its own
// QSettings object. The task reads its time through a replaceable clock, so the test sets g_now by
// hand and calls taskProgress() directly instead of waiting for timer ticks. When a task
// completes, the receiver deletes it, so nothing may touch the task after that call.
TEST(ScopeConfig, SavesAndRestoresItsGroup)
{
  // Must come before the dialog: it creates the application and points QSettings at a temporary
  // folder.
  uitest::Scratch s;
  ASSERT_TRUE(s.ok());
  QScopeConfig dialog("Scope Config");
  // The dialog keeps its fixed size; only its place moves.
  const QSize size = dialog.size();
  dialog.setGeometry(QRect(QPoint(120, 130), size));
  dialog.show();
  dialog.saveSettings();
  {
    QSettings st("Corvane", "lumrix");
    EXPECT_EQ(st.value("Scope Config/geometry").toRect(), QRect(QPoint(120, 130), size));
    EXPECT_TRUE(st.value("Scope Config/visible").toBool());
  }
  dialog.setGeometry(QRect(QPoint(10, 20), size));
  dialog.restoreSettings(false); // hidden, not moved
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.geometry(), QRect(QPoint(10, 20), size));
  dialog.restoreSettings(true);
  EXPECT_EQ(dialog.geometry(), QRect(QPoint(120, 130), size));
  // The stored visible flag is true, yet restoring only moves the dialog and does not show it.
  EXPECT_FALSE(dialog.isVisible());

  // With noSave set, saveSettings() leaves the stored group alone: the dialog is at (1, 2), the
  // settings still say (120, 130).
  dialog.noSave = true;
  dialog.setGeometry(QRect(QPoint(1, 2), size));
  dialog.saveSettings();
  QSettings st("Corvane", "lumrix");
  EXPECT_EQ(st.value("Scope Config/geometry").toRect(), QRect(QPoint(120, 130), size));
}

uint32_t g_now = 0;
uint32_t fakeClock() { return g_now; }

struct Completion {
  int count = 0;
  QString file, text;
  int result = 0;
};

TEST(TaskQC, DebugTestCountsByTheClockAndCompletesOnce)
{
  uitest::AppFirst first;
  const struct {
    QParamList params;
    const char* text;
  } cases[] = {
      {{QParam("file1", "a.mxf")}, "no result"},
      {{QParam("file1", "a.mxf"), QParam("b", "2"), QParam("c", "third")}, "third"},
  };
  for (const auto& c : cases) {
    g_now = 5000;
    // On the heap because the taskComplete receiver deletes it.
    QTaskQC* task = new QTaskQC(QTaskQC::DebugTest, c.params);
    ASSERT_NE(task->progressTimer, nullptr);
    EXPECT_EQ(task->progressTimer->interval(), 100);
    EXPECT_TRUE(task->progressTimer->isActive());
    EXPECT_EQ(task->kind(), int(QTaskQC::DebugTest));
    task->clock = fakeClock;
    task->startMs = 5000;
    QSignalSpy progress(task, SIGNAL(taskProgress(QTaskQC*, int)));
    Completion done;
    QObject::connect(task, &QTaskQC::taskComplete, [&](QTaskQC* t, QString file, int result, QString text) {
      ++done.count;
      done.file = file;
      done.result = result;
      done.text = text;
      delete t; // as the remote client does
    });
    // One step per 100 ms: 123400 / 100 gives 1234.
    g_now = 5000 + 123400;
    task->taskProgress();
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(1).toInt(), 1234);
    task->taskProgress(); // unchanged: nothing
    EXPECT_EQ(progress.count(), 1);
    // 1000000 ms would make 10000 steps, but 9999 is reported and the task is still open; one
    // millisecond more completes it.
    g_now = 5000 + 1000000;
    task->taskProgress();
    EXPECT_EQ(progress.at(1).at(1).toInt(), 9999);
    EXPECT_EQ(done.count, 0);
    g_now = 5000 + 1000001;
    task->taskProgress(); // completes and is deleted by the receiver
    EXPECT_EQ(done.count, 1);
    EXPECT_EQ(done.file, QString());
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.text, QString(c.text));
  }
}

TEST(TaskQC, AnalysisStartsNothing)
{
  uitest::AppFirst first;
  QTaskQC task(QTaskQC::Analyze, {QParam("sourcefile", "a.mxf"), QParam("qcfile", "a.qc.db")});
  EXPECT_EQ(task.progressTimer, nullptr);
  EXPECT_EQ(task.params().size(), 2);
  EXPECT_EQ(task.params().at(1).value.toString(), QString("a.qc.db"));
  EXPECT_EQ(task.progress, 0);
  EXPECT_TRUE(task.resultPath.isEmpty());
}


} // namespace
