// Partial restore: points typed as frame numbers or as timecodes at the
// source's rate (ffprobe's reading of an ffmpeg-made clip), and the exact
// argument vector a stub wexlcopy beside the program receives; an empty out
// point and a second Accept while the copy runs are refused.
#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "mainwindow.h"
#include "partialrestore.h"
#include "kvsfctest.h"
#include "programrun.h"
#include "toolrun.h"

using namespace lumrixtest;

namespace {


TEST(RestorePoints, FramesFromTimecodesAtTheRate)
{
  struct Case {
    const char* text;
    bool timecode;
    double rate;
    qint64 frames;
  } cases[] = {
    {"120", false, 25, 120},
    {"00:00:10:00", true, 25, 250},
    {"01:00:00:00", true, 25, 90000},
    {"00:00:01:12", true, 50, 62},
    {"00:01:00;02", true, 30000.0 / 1001, 1800},
    {"00:10:00;00", true, 30000.0 / 1001, 17982},
    {"00:01:00:02", true, 30000.0 / 1001, 1802},
    {"00:01:00;00", true, 30000.0 / 1001, -1},
    {"00:00:00:25", true, 25, -1},
    {"00:00:10:00", false, 25, -1},
    {"00:00:10:00", true, 0, -1},
    {"", true, 25, -1},
    {"", false, 25, -1},
    {"ten", false, 25, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PartialRestoreDialog::parsePoint(c.text, c.timecode, c.rate), c.frames)
      << c.text << " at " << c.rate << (c.timecode ? " as timecode" : " as frames");
}

TEST(RestoreJob, StubReceivesTheExactArguments)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  ProgramTempDir dir("kvsfc_restore", "KEEP_KVSFC_TEST");
  const std::string home = dir / "home", media = home + "/media", tools = dir / "tools", out = dir / "out";
  kvsfctest::useFolders(home, dir / "settings", dir / "cfg");
  for (const std::string& d : {media, tools, out}) mkdir(d.c_str(), 0755);
  const std::string clip = media + "/clip.mov";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=50 -frames:v 10 -c:v mpeg4 " +
                    shellQuote(clip)).c_str()),
            0);
  ASSERT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 " +
                shellQuote(clip)),
            "50/1");
  // The stub writes its arguments one a line, then waits on a pipe the test
  // opens when it lets it end.
  const std::string fifo = dir / "release", args = dir / "args";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFile(tools + "/wexlcopy", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + shellQuote(args) +
                                   "\nread x < " + shellQuote(fifo) + "\nexit 0\n");
  chmod((tools + "/wexlcopy").c_str(), 0755);

  MainWindow w;
  EXPECT_FALSE(w.button_PartialFile->isVisibleTo(&w)) << "no wexlcopy beside the test program";
  w.toolDir = QString::fromStdString(tools);
  w.updatePartialButton();
  EXPECT_TRUE(w.button_PartialFile->isVisibleTo(&w));
  w.show();
  w.on_treeView_clicked(w.fsModel->index(QString::fromStdString(media)));
  QSignalSpy loaded(w.fileListModel, &QFileSystemModel::directoryLoaded);
  if (w.fileListModel->rowCount(w.fileView->rootIndex()) < 1) {
    ASSERT_TRUE(loaded.wait(20000));
  }
  const QModelIndex at = w.fileListModel->index(QString::fromStdString(clip));
  QTest::mouseClick(w.fileView->viewport(), Qt::LeftButton, {}, w.fileView->visualRect(at).center());
  ASSERT_EQ(w.currentPath.toStdString(), clip);
  w.combo_TargetDir->setCurrentText(QString::fromStdString(out));
  QTest::mouseClick(w.button_PartialFile, Qt::LeftButton);
  PartialRestoreDialog* d = w.restoreDialog;
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());

  QString text;
  auto answer = [&] {
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        text = box->text();
        box->accept();
      }
    });
  };
  d->typeCombo->setCurrentIndex(1);
  d->inEdit->setText("00:00:01:00");
  d->nameEdit->setText("part.mov");
  answer();
  QTest::mouseClick(d->acceptButton, Qt::LeftButton);
  EXPECT_EQ(text, "Give the points as HH:MM:SS:FF.") << "an empty out point";
  EXPECT_FALSE(d->job->isRunning());

  d->outEdit->setText("00:00:02:12");
  QSignalSpy complete(d->job, &QWexlCopyProcess::exportProcessComplete);
  QSignalSpy failed(d->job, &QWexlCopyProcess::exportProcessFailed);
  QTest::mouseClick(d->acceptButton, Qt::LeftButton);
  EXPECT_FALSE(d->isVisible());
  ASSERT_TRUE(d->job->isRunning());
  d->show();
  text.clear();
  answer();
  QTest::mouseClick(d->acceptButton, Qt::LeftButton);
  EXPECT_EQ(text, "A restore is still running.");

  int release = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(release, 0);
  close(release);
  // The job's thread ends after it signalled (the spy records in that
  // thread): waiting on the thread cannot miss a signal sent before the wait
  // began, as the spy's own wait does.
  ASSERT_TRUE(d->job->wait(30000)) << "wexlcopy did not end";
  EXPECT_EQ(complete.count(), 1);
  EXPECT_EQ(failed.count(), 0);
  EXPECT_EQ(readFile(args), "-s\n" + clip + "\n-t\n" + out + "/part.mov\n-p\ncopy\n-absin\n50\n-absout\n112\n-fg\n");
}

}  // namespace
