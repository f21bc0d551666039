// QKVProcess with stub job programs in a folder the setting names: the
// arguments each program gets (one argument for a path with blanks, quotes
// and "$"), the results by exit status, a missing program, an abort, and
// a second start while one runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "watchtest.h"
#include "watch/qkvprocess.h"

namespace {

using watchtest::app;

std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class KVProcess : public ::testing::Test {
protected:
  void SetUp() override
  {
    app();
    ASSERT_TRUE(dir.isValid());
    d = dir.path().toStdString();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/xdg");
    QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix"))
        .setValue(QStringLiteral("WatchFolders/programFolder"), dir.path() + "/bin");
    std::filesystem::create_directories(d + "/bin");
    // Each stub writes its arguments one a line, then exits with its code.
    stub("olvane", 0);
    stub("lumrix", 0);
    stub("tevrin", 1);
  }
  void stub(const std::string& name, int code, const std::string& before = "")
  {
    const std::string path = d + "/bin/" + name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << before << "printf '%s\\n' \"$@\" > '" << d << "/" << name << ".args'\n"
                        << "exit " << code << "\n";
    chmod(path.c_str(), 0755);
  }
  // Runs one job to its result (at most 30 s); -1 when none came.
  int runJob(const QString& file, const QString& job)
  {
    QKVProcess p;
    QSignalSpy spy(&p, SIGNAL(processState(int)));
    p.start(file, job);
    if (!spy.wait(30000)) return -1;
    p.wait(5000);
    return spy.at(0).at(0).toInt();
  }
  QTemporaryDir dir;
  std::string d;
};

TEST_F(KVProcess, EachJobRunsItsProgramWithThePathAsOneArgument)
{
  const QString file = QString::fromStdString(d + "/in/my \"clip\" $HOME 'x'.mxf");
  const struct {
    const char* job;
    const char* program;
    std::string args;
    int result;
  } cases[] = {
      {"Make RUZuvor", "olvane", "-i" + file.toStdString() + "\n", QKVProcess::Completed},
      {"make ruzuvor", "olvane", "-i" + file.toStdString() + "\n", QKVProcess::Completed},
      {"analysis", "lumrix", "-a\n" + file.toStdString() + "\n", QKVProcess::Completed},
      {"Make Reference Movie", "tevrin", "-i" + file.toStdString() + "\n", QKVProcess::Error}, // exit 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    std::filesystem::remove(d + "/" + c.program + ".args");
    EXPECT_EQ(runJob(file, c.job), c.result);
    EXPECT_EQ(readFile(d + "/" + c.program + ".args"), c.args);
  }
}

TEST_F(KVProcess, AMissingProgramIsAborted)
{
  std::filesystem::remove(d + "/bin/olvane");
  EXPECT_EQ(runJob("/in/clip.mxf", "Make RUZuvor"), int(QKVProcess::Aborted));
}

TEST_F(KVProcess, AbortEndsTheChildAndReportsAborted)
{
  // The child writes its process id, then waits for its end.
  stub("olvane", 0, "echo $$ > '" + d + "/pid'\nexec sleep 120\n");
  QKVProcess p;
  QSignalSpy spy(&p, SIGNAL(processState(int)));
  p.start("/in/clip.mxf", "Make RUZuvor");
  p.start("/in/other.mxf", "Analysis"); // running: ignored
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readFile(d + "/pid").empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const pid_t pid = pid_t(atoi(readFile(d + "/pid").c_str()));
  ASSERT_GT(pid, 0);
  p.abort();
  EXPECT_FALSE(p.isRunning());
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), int(QKVProcess::Aborted));
  EXPECT_NE(kill(pid, 0), 0); // ended and reaped
  EXPECT_FALSE(std::filesystem::exists(d + "/lumrix.args"));
}

TEST_F(KVProcess, AJobOfNoProgramRunsNothingUntilAborted)
{
  QKVProcess p;
  QSignalSpy spy(&p, SIGNAL(processState(int)));
  p.start("/in/clip.mxf", "Transcode");
  EXPECT_TRUE(p.isRunning());
  p.abort();
  EXPECT_FALSE(p.isRunning());
  EXPECT_EQ(spy.count(), 0);
}

} // namespace
