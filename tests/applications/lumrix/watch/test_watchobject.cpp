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
#include <vector>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#include "madeonce.h"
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
  // A folder of a numbered run (the host's kind for it): walked as any
  // folder, the run one item by its run name.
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
  ASSERT_EQ(found.size(), 6) << found.join(", ").toStdString();
  EXPECT_EQ(found.at(0).toStdString(), d + "/in/B.MOV");
  EXPECT_EQ(found.at(1).toStdString(), d + "/in/a.mov");
  EXPECT_EQ(found.at(2).toStdString(), d + "/in/pkg/inner/hidden.mov");
  EXPECT_EQ(found.at(3).toStdString(), d + "/in/pkg/take_%04d.dpx");
  EXPECT_EQ(found.at(4).toStdString(), d + "/in/shot_%04d.dpx");
  EXPECT_EQ(found.at(5).toStdString(), d + "/in/sub/c.mov");
  EXPECT_TRUE(w.watchedFolders().contains(QString::fromStdString(d + "/in/sub")));
  EXPECT_TRUE(w.watchedFolders().contains(QString::fromStdString(d + "/in/pkg")));
  // Job "none": ready and left alone.
  ASSERT_TRUE(until([&] {
    for (QKVInputObject* in : w.inputs())
      if (in->state() != QKVInputObject::Ready) return false;
    return w.inputs().size() == 6;
  }, 60));
  EXPECT_FALSE(fs::exists(d + "/out"));
  w.stopWatch();
  EXPECT_TRUE(w.watchedFolders().isEmpty());
  EXPECT_TRUE(w.inputs().isEmpty());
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

namespace {

// The md5 column of ffmpeg's framemd5 or mfreadall -c lines, a line each.
std::vector<std::string> sums(const std::string& out)
{
  std::vector<std::string> s;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line[0] != '#') {
      const size_t md5 = line.find(" md5 ");
      if (md5 != std::string::npos) s.push_back(line.substr(md5 + 5));
      else if (line.find(',') != line.rfind(','))
        s.push_back(line.substr(line.find_first_not_of(' ', line.rfind(',') + 1)));
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return s;
}

constexpr int kRunFrames = 100;

// A run of 100 DPX stills named `prefix`, `digits`-wide numbers from
// `start` and ".dpx", as ffmpeg writes it (made once a test run, kept as a
// tar), unpacked into `folder`.
bool stillRun(const std::string& folder, const std::string& prefix, int digits, int start = 1)
{
  const std::string name = prefix + "%0" + std::to_string(digits) + "d.dpx";
  const std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v " +
                           std::to_string(kRunFrames) + " -threads 1 -c:v dpx -fflags +bitexact -flags +bitexact " +
                           "-start_number " + std::to_string(start) + " ";
  const std::string tar = lumrixtest::madeOnce(make + name, ".tar", [&](const std::string& path) {
    const std::string tmp = path + ".d";
    return lumrixtest::run("mkdir -p " + q(tmp) + " && " + make + q(tmp + "/" + name) + " && tar -C " + q(tmp) +
                           " -cf " + q(path) + " . && rm -rf " + q(tmp) + " && echo ok") == "ok";
  });
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !tar.empty() && lumrixtest::run("tar -C " + q(folder) + " -xf " + q(tar) + " && echo ok") == "ok";
}

std::string frameName(const std::string& prefix, int digits, int n)
{
  std::string number = std::to_string(n);
  return prefix + std::string(size_t(std::max(0, digits - int(number.size()))), '0') + number + ".dpx";
}

struct RunCase {
  const char* name;
  const char* folder; // under the watched folder
  const char* prefix;
  int digits;
  int start; // the first frame's number
};

const RunCase kRunCases[] = {
    {"flat", "", "shot_", 4, 1},
    {"subfolder", "seq/", "f_", 6, 1},
    {"timecodeNumbered", "reel/", "A001_", 7, 86400},
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class WatchStillRun : public WatchObject, public ::testing::WithParamInterface<RunCase> {};

// A numbered DPX run dropped in (flat or in a folder of its own), beside
// an ordinary clip, job "Analysis" by the real `lumrix -a`: one job on the
// run name, which opens as ffmpeg's pictures of the run; the whole run
// moves at its end, nothing left; the clip is a job of its own.
TEST_P(WatchStillRun, IsOneAnalysisJobOnItsRunNameAndMovesWhole)
{
  const RunCase& c = GetParam();
  const std::string folder = d + "/in/" + c.folder;
  ASSERT_TRUE(stillRun(folder, c.prefix, c.digits, c.start));
  ASSERT_TRUE(clip(d + "/in/clip.mov"));
  const std::string field = "%0" + std::to_string(c.digits) + "d.dpx";
  const std::string runName = folder + c.prefix + field;
  const std::vector<std::string> want =
      sums(lumrixtest::run("ffmpeg -v error -nostdin -start_number " + std::to_string(c.start) + " -i " + q(runName) +
                           " -pix_fmt bgra -f framemd5 -"));
  ASSERT_EQ(want.size(), size_t(kRunFrames));

  QKVWatchObject w(QString(), nullptr);
  QSignalSpy items(&w, SIGNAL(reflectItems(QStringList)));
  QSignalSpy reports(&w, SIGNAL(report(QString, QString)));
  const std::string target = d + "/done";
  w.startWatch(QString::fromStdString(d + "/in"), QString::fromStdString(target), "Analysis");
  ASSERT_TRUE(until([&] { return items.count() > 0; }));
  QStringList found = items.at(0).at(0).toStringList();
  found.sort();
  EXPECT_EQ(found, QStringList({QString::fromStdString(d + "/in/clip.mov"), QString::fromStdString(runName)}))
      << found.join(", ").toStdString();
  // The name the job is given opens as the run, every picture ffmpeg's.
  const std::string read = lumrixtest::run(std::string(LUMRIX_MFREADALL) + " -c " + q(runName) + " 2>/dev/null");
  EXPECT_NE(read.find("frames: " + std::to_string(kRunFrames) + "\n"), std::string::npos) << read;
  EXPECT_EQ(sums(read), want);

  ASSERT_TRUE(until([&] { return reports.count() >= 2; }, 120)) << reports.count();
  until([] { return false; }, 3); // a job a frame would report again meanwhile
  QStringList said;
  for (const auto& r : reports) said << r.at(0).toString() + " " + r.at(1).toString();
  said.sort();
  EXPECT_EQ(said, QStringList({QString::fromStdString(d + "/in/clip.mov Process Completed"),
                               QString::fromStdString(runName + " Process Completed")}));
  int moved = 0, left = 0;
  for (int n = c.start; n < c.start + kRunFrames; ++n) {
    moved += fs::exists(target + "/" + frameName(c.prefix, c.digits, n));
    left += fs::exists(folder + frameName(c.prefix, c.digits, n));
  }
  EXPECT_EQ(moved, kRunFrames);
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(fs::exists(target + "/clip.mov"));
  EXPECT_FALSE(fs::exists(d + "/in/clip.mov"));
  // Moved whole and unchanged: the same pictures where they went.
  EXPECT_EQ(sums(lumrixtest::run(std::string(LUMRIX_MFREADALL) + " -c " + q(target + "/" + c.prefix + field) +
                                 " 2>/dev/null")),
            want);
  w.stopWatch();
}

INSTANTIATE_TEST_SUITE_P(Runs, WatchStillRun, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// A run an outside copier still brings in, a frame at a time, its last
// frame held open half written for longer than the quiet time: no job
// until it is whole and stands still, then one, on all of it.
TEST_F(WatchObject, AStillRunBeingCopiedInIsTakenOnceItStandsStill)
{
  constexpr int kCopied = 30;
  const std::string made = d + "/made/";
  ASSERT_TRUE(stillRun(made, "f_", 6));
  const std::string last = frameName("f_", 6, kCopied);
  std::string script = "cd " + q(made) + " && for n in $(seq 1 " + std::to_string(kCopied - 1) +
                       "); do cp $(printf 'f_%06d.dpx' $n) " + q(d + "/in/") + " || exit 1; sleep 0.2; done; " +
                       "exec 3>" + q(d + "/in/" + last) + " && head -c 1000 " + last + " >&3 && sleep 3.5 && " +
                       "tail -c +1001 " + last + " >&3 && exec 3>&-";
  // Gaps between the copier's frames stay far below the quiet time, also
  // on a loaded machine; its held frame outlasts it.
  QCheckInput::setFolderQuietMs(2500);
  QKVWatchObject w(QString(), nullptr);
  QProcess copier;
  copier.start("sh", {"-c", QString::fromStdString(script)});
  ASSERT_TRUE(copier.waitForStarted());
  w.startWatch(QString::fromStdString(d + "/in"), QString::fromStdString(d + "/out"), "none");
  bool handed = false;
  while (copier.state() != QProcess::NotRunning) {
    for (QKVInputObject* in : w.inputs())
      if (in->state() != QKVInputObject::Waiting) handed = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(copier.exitCode(), 0) << copier.readAllStandardError().toStdString();
  EXPECT_FALSE(handed) << "a run still being copied in was handed on";
  const QString runName = QString::fromStdString(d + "/in/f_%06d.dpx");
  ASSERT_TRUE(until([&] {
    return w.inputs().size() == 1 && w.inputs().at(0)->name() == runName &&
           w.inputs().at(0)->state() == QKVInputObject::Ready;
  }, 30)) << (w.inputs().isEmpty() ? std::string("no input") : w.inputs().at(0)->name().toStdString());
  // Its length is the whole run's.
  EXPECT_EQ(w.inputs().at(0)->duration(), kCopied);
  w.stopWatch();
}

} // namespace
