// QKVWatchObject on a source folder of ffmpeg clips: what a scan takes as
// items, the "Analysis" job by the real `lumrix -a` (a good clip moves to
// the target with its companions, a cut one stays and is reported once),
// and a stop and a start with another job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#include "toolrun.h"
#include "watchtest.h"
#include "watch/qcheckinput.h"
#include "watch/qkvinputobject.h"
#include "watch/qkvwatchobject.h"
#include "watch/qwatchtoolwidget.h"
#include "shell/mainwindow.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"

namespace fs = std::filesystem;

namespace {

using watchtest::app;

std::string q(const std::string& s)
{
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the event loop until the condition holds, at most `seconds`.
bool until(const std::function<bool()>& done, int seconds = 60)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

class WatchObject : public ::testing::Test {
protected:
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg");
    app();
    ASSERT_TRUE(dir.isValid());
    d = dir.path().toStdString();
    for (const char* sub : {"/bin", "/in", "/xdg", "/cfg", "/log"}) fs::create_directories(d + sub);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/xdg");
    QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix"))
        .setValue(QStringLiteral("WatchFolders/programFolder"), dir.path() + "/bin");
    // The real program for the analysis job; its store and log kept here.
    fs::create_symlink(LUMRIX_PROGRAM, d + "/bin/lumrix");
    setenv("XDG_CONFIG_HOME", (d + "/xdg").c_str(), 1);
    setenv("LUMRIX_CONFIG_DIR", (d + "/cfg").c_str(), 1);
    setenv("LUMRIX_LOG_DIR", (d + "/log").c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    // The folders are whole before the watch starts: a second of standing
    // still tells that as well as the product's ten.
    QCheckInput::setFolderQuietMs(1000);
  }
  void TearDown() override { QCheckInput::setFolderQuietMs(0); }
  bool clip(const std::string& path, const std::string& extra = "")
  {
    return lumrixtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 25 -c:v mjpeg " +
                           extra + " " + q(path) + " && echo ok") == "ok";
  }
  QTemporaryDir dir;
  std::string d;
};

TEST_F(WatchObject, AScanTakesMediaByPatternAndARunOfStillsOnce)
{
  ASSERT_TRUE(clip(d + "/in/a.mov"));
  ASSERT_TRUE(clip(d + "/in/B.MOV"));
  std::ofstream(d + "/in/notes.txt") << "text\n";
  fs::create_directories(d + "/in/sub");
  ASSERT_TRUE(clip(d + "/in/sub/c.mov"));
  ASSERT_EQ(lumrixtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 100 " +
                            q(d + "/in/shot_%04d.dpx") + " && echo ok"),
            "ok");
  // A folder the host opens as one clip (a numbered run): one item, not walked.
  fs::create_directories(d + "/in/pkg/inner");
  ASSERT_EQ(lumrixtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 " +
                            q(d + "/in/pkg/take_%04d.dpx") + " && echo ok"),
            "ok");
  ASSERT_TRUE(clip(d + "/in/pkg/inner/hidden.mov"));
  QKVWatchObject w(QString(), nullptr);
  QSignalSpy items(&w, SIGNAL(reflectItems(QStringList)));
  w.startWatch(QString::fromStdString(d + "/in"), QString::fromStdString(d + "/out"), "none");
  ASSERT_TRUE(until([&] { return items.count() > 0; }));
  QStringList found = items.at(0).at(0).toStringList();
  found.sort();
  ASSERT_EQ(found.size(), 5) << found.join(", ").toStdString();
  EXPECT_EQ(found.at(0).toStdString(), d + "/in/B.MOV");
  EXPECT_EQ(found.at(1).toStdString(), d + "/in/a.mov");
  EXPECT_EQ(found.at(2).toStdString(), d + "/in/pkg");
  EXPECT_EQ(found.at(3).left(int(d.size()) + 9).toStdString(), d + "/in/shot_");
  EXPECT_EQ(found.at(4).toStdString(), d + "/in/sub/c.mov");
  EXPECT_TRUE(w.watchedFolders().contains(QString::fromStdString(d + "/in/sub")));
  EXPECT_FALSE(w.watchedFolders().contains(QString::fromStdString(d + "/in/pkg")));
  // Job "none": ready and left alone.
  ASSERT_TRUE(until([&] {
    for (QKVInputObject* in : w.inputs())
      if (in->state() != QKVInputObject::Ready) return false;
    return w.inputs().size() == 5;
  }, 60));
  EXPECT_FALSE(fs::exists(d + "/out"));
  w.stopWatch();
  EXPECT_TRUE(w.inputs().isEmpty());
  EXPECT_TRUE(w.watchedFolders().isEmpty());
}

TEST_F(WatchObject, AnalysisMovesGoodFilesAndKeepsACutOne)
{
  ASSERT_TRUE(clip(d + "/in/good.mov"));
  std::ofstream(d + "/in/good.xml") << "side\n";
  ASSERT_TRUE(clip(d + "/whole.mov", "-movflags +faststart"));
  const std::string bytes = lumrixtest::slurp(d + "/whole.mov");
  std::ofstream(d + "/in/cut.mov", std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);

  QKVWatchObject w(QString(), nullptr);
  QSignalSpy reports(&w, SIGNAL(report(QString, QString)));
  const std::string target = d + "/out/qc";
  w.startWatch(QString::fromStdString(d + "/in"), QString::fromStdString(target), "Analysis");
  const bool both = until([&] { return reports.count() >= 2; }, 120);
  if (!both)
    for (QKVInputObject* in : w.inputs())
      ADD_FAILURE() << in->name().toStdString() << " state " << in->state() << " check " << in->checkState();
  ASSERT_TRUE(both) << reports.count();
  // Some passes more: nothing is reported twice.
  const int seen = reports.count();
  until([] { return false; }, 3);
  EXPECT_EQ(reports.count(), seen);
  QStringList said;
  for (const auto& r : reports) said << r.at(0).toString() + " " + r.at(1).toString();
  said.sort();
  EXPECT_TRUE(said.contains(QString::fromStdString(d + "/in/cut.mov Process Error Detected"))) << said.join("; ").toStdString();
  EXPECT_TRUE(said.contains(QString::fromStdString(d + "/in/good.mov Process Completed"))) << said.join("; ").toStdString();
  EXPECT_TRUE(fs::exists(target + "/good.mov"));
  EXPECT_TRUE(fs::exists(target + "/good.xml"));
  EXPECT_TRUE(fs::exists(d + "/in/cut.mov"));
  EXPECT_FALSE(fs::exists(target + "/cut.mov"));
  w.stopWatch();
}

TEST_F(WatchObject, AStartAfterAStopRunsOnlyTheNewJob)
{
  ASSERT_TRUE(clip(d + "/in/clip.mov"));
  const std::string olvane = d + "/bin/olvane";
  std::ofstream(olvane) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << d << "/olvane.args'\n";
  chmod(olvane.c_str(), 0755);
  QKVWatchObject w(QString(), nullptr);
  QSignalSpy reports(&w, SIGNAL(report(QString, QString)));
  w.startWatch(QString::fromStdString(d + "/in"), QString::fromStdString(d + "/first"), "Make Reference Movie");
  w.stopWatch();
  w.startWatch(QString::fromStdString(d + "/in"), QString::fromStdString(d + "/second"), "Make RUZuvor");
  ASSERT_TRUE(until([&] { return reports.count() >= 1; }, 60));
  EXPECT_EQ(reports.at(0).at(1).toString(), QString("Process Completed"));
  EXPECT_EQ(lumrixtest::slurp(d + "/olvane.args"), "-i" + d + "/in/clip.mov\n");
  EXPECT_TRUE(fs::exists(d + "/second/clip.mov"));
  EXPECT_FALSE(fs::exists(d + "/first"));
  w.stopWatch();
}

} // namespace

namespace {

// The Watch Folder panel of the real main window, job "Analysis" by the
// real `lumrix -a`: an MXF that ffmpeg still writes (at its own pace, -re)
// gets no job until it is whole, then moves with its report; a cut MXF is
// reported once and stays.
TEST_F(WatchObject, ThroughTheWindowsPanelAGrowingMxfWaitsAndACutOneStays)
{
  const std::string whole = d + "/whole.mxf";
  ASSERT_EQ(lumrixtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 -c:v "
                            "mpeg2video " + q(whole) + " && echo ok"),
            "ok");
  const std::string bytes = lumrixtest::slurp(whole);
  std::ofstream(d + "/in/cut.mxf", std::ios::binary) << bytes.substr(0, bytes.size() * 5 / 10);

  MainWindow win;
  win.show();
  win.ensureToolPanels(); // a started program makes them after its first picture
  ASSERT_NE(win.m_watchPanel, nullptr);
  ASSERT_NE(win.m_watchObject, nullptr);
  QSignalSpy reports(win.m_watchObject, SIGNAL(report(QString, QString)));
  QWatchToolWidget* panel = win.m_watchPanel;
  const std::string target = d + "/out";
  // The live file appears before the watch starts and grows for about 3 s.
  QProcess live;
  live.start("ffmpeg", {"-v", "error", "-y", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                        "-frames:v", "75", "-c:v", "mpeg2video", QString::fromStdString(d + "/in/live.mxf")});
  ASSERT_TRUE(live.waitForStarted());
  ASSERT_TRUE(until([&] { return fs::exists(d + "/in/live.mxf"); }, 20));
  std::ofstream(d + "/in/live.xml") << "<notes/>\n";
  std::ofstream(d + "/in/live.rtin") << "index\n";
  panel->sourceField()->setText(QString::fromStdString(d + "/in"));
  panel->targetField()->setText(QString::fromStdString(target));
  panel->jobBox()->setCurrentIndex(panel->jobBox()->findText("Analysis"));
  ASSERT_EQ(panel->jobBox()->currentText(), "Analysis");
  QTest::mouseClick(panel->watchButton(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return !win.m_watchObject->inputs().isEmpty(); }, 20));

  // While ffmpeg writes, the live file is never handed to the job.
  const QString livePath = QString::fromStdString(d + "/in/live.mxf");
  bool handed = false;
  while (live.state() != QProcess::NotRunning) {
    for (QKVInputObject* in : win.m_watchObject->inputs())
      if (in->name() == livePath && in->state() != QKVInputObject::Waiting) handed = true;
    for (const auto& r : reports)
      if (r.at(0).toString() == livePath) handed = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(live.exitCode(), 0);
  EXPECT_FALSE(handed) << "a file still being written was handed to the job";

  ASSERT_TRUE(until([&] { return reports.count() >= 2; }, 120)) << reports.count();
  until([] { return false; }, 2);
  QStringList said;
  for (const auto& r : reports) said << r.at(0).toString() + " " + r.at(1).toString();
  said.sort();
  EXPECT_EQ(said, QStringList({QString::fromStdString(d + "/in/cut.mxf Process Error Detected"),
                               QString::fromStdString(d + "/in/live.mxf Process Completed")}));
  EXPECT_TRUE(fs::exists(target + "/live.mxf"));
  EXPECT_TRUE(fs::exists(target + "/live.xml")) << "its companions go with it";
  EXPECT_TRUE(fs::exists(target + "/live.rtin"));
  EXPECT_EQ(lumrixtest::run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                            "-of default=nw=1:nk=1 " + q(target + "/live.mxf")),
            "75");
  EXPECT_TRUE(fs::exists(d + "/in/cut.mxf"));
  QTest::mouseClick(panel->watchButton(), Qt::LeftButton);
  EXPECT_TRUE(win.m_watchObject->inputs().isEmpty());
}

} // namespace
