// QKVInputObject and its readiness check on ffmpeg clips: a file held open
// for writing waits, then is ready with ffprobe's frame count; jobs through
// stub programs; the move with its companion files; a failed job or move
// keeps the file; a grown file waits again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "toolrun.h"
#include "watchtest.h"
#include "watch/qkvinputobject.h"

namespace fs = std::filesystem;

namespace {

using watchtest::app;

// Quotes a path as one shell word. A quote inside closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string q(const std::string& s)
{
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Each test gets a temporary tree: "in" for the clips, "bin" for the stub programs that jobs run,
// and "xdg" for the settings.
class InputObject : public ::testing::Test {
protected:
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
    app();
    ASSERT_TRUE(dir.isValid());
    d = dir.path().toStdString();
    // Has to come before the first QSettings is made, since the path applies only to objects
    // created later. It keeps the user's own settings out of the test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/xdg");
    // The temporary QSettings is destroyed at the end of this statement, which writes the value
    // out for later readers.
    QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix"))
        .setValue(QStringLiteral("WatchFolders/programFolder"), dir.path() + "/bin");
    fs::create_directories(d + "/bin");
    fs::create_directories(d + "/in");
  }
  // The clip is written under another name and then renamed, so the final name never shows a
  // half-written file; an existing clip of that name is replaced. "ok" is printed only if both
  // commands succeed, otherwise the path comes back empty.
  std::string clip(const std::string& name, int frames)
  {
    const std::string path = d + "/in/" + name;
    const std::string tmp = d + "/make.mov";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v " +
                            std::to_string(frames) + " -c:v mjpeg -f mov " + q(tmp) + " && mv " + q(tmp) + " " + q(path);
    return lumrixtest::run(cmd + " && echo ok") == "ok" ? path : std::string();
  }
  void stub(const std::string& name, int code)
  {
    const std::string path = d + "/bin/" + name;
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable and run.
    std::ofstream(path) << "#!/bin/sh\nexit " << code << "\n";
    chmod(path.c_str(), 0755);
  }
  // Waiting passes until the input is ready, at most `passes`.
  static bool becomesReady(QKVInputObject& in, int passes)
  {
    // Each failed pass sleeps at least 5 ms, so 200 passes last a second or more and 2000 at least
    // ten.
    for (int i = 0; i < passes; ++i) {
      if (in.pollReady()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Until the running job has reported (queued to this thread), at most 30 s.
  static void waitJob(QKVInputObject& in)
  {
    // Running out of time is not reported here; the state check that callers make next fails
    // instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (in.state() == QKVInputObject::Busy && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QTemporaryDir dir;
  std::string d;
};

TEST_F(InputObject, AFileHeldForWritingWaitsThenIsReadyWithItsLength)
{
  const std::string path = clip("clip.mov", 30);
  ASSERT_FALSE(path.empty());
  // The expected length comes from decoding and counting the frames, independently of the object
  // under test.
  const int frames = std::stoi(lumrixtest::run(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + q(path)));
  QKVInputObject in(QString::fromStdString(path));
  EXPECT_EQ(in.state(), int(QKVInputObject::Waiting));
  {
    // Nothing is written through this descriptor, so size and times stay as they were: only its
    // being open can hold the file back.
    const int writer = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(becomesReady(in, 200));
    EXPECT_NE(in.checkState(), int(QCheckInput::Readable));
    close(writer);
  }
  EXPECT_TRUE(becomesReady(in, 2000));
  EXPECT_EQ(in.duration(), frames);
  EXPECT_EQ(frames, 30);
}

TEST_F(InputObject, CompletedJobsMoveTheFileWithItsCompanions)
{
  const std::string path = clip("clip.mov", 10);
  ASSERT_FALSE(path.empty());
  // The two ways a companion is named: the full file name plus a suffix, and the base name with
  // another suffix. clip2.mov only shares the beginning of the name and has to stay behind.
  for (const char* side : {"clip.mov.rtin", "clip.xml"}) std::ofstream(d + "/in/" + side) << "side\n";
  ASSERT_FALSE(clip("clip2.mov", 5).empty());
  stub("olvane", 0);
  stub("tevrin", 0);
  QKVInputObject in(QString::fromStdString(path));
  ASSERT_TRUE(becomesReady(in, 2000));
  in.addJobs({"Make RUZuvor", "Make Reference Movie"});
  // None of these directories exist yet, so the move has to create the whole path.
  const std::string target = d + "/out/new/deeper";
  in.addPostAction("move", QString::fromStdString(target));
  in.startNextJob();
  waitJob(in);
  EXPECT_EQ(in.state(), int(QKVInputObject::Ready)); // one job left
  // A finished job does not start the next one. The state returns to Ready while jobs remain and
  // becomes Processed after the last; the move then needs its own call.
  in.startNextJob();
  waitJob(in);
  EXPECT_EQ(in.state(), int(QKVInputObject::Processed));
  in.runNextPostAction();
  EXPECT_EQ(in.state(), int(QKVInputObject::Finished));
  // One message per job; the successful move adds none.
  EXPECT_EQ(in.takeMessage(), QString("Process Completed"));
  EXPECT_EQ(in.takeMessage(), QString("Process Completed"));
  EXPECT_EQ(in.messageCount(), 0);
  for (const char* f : {"clip.mov", "clip.mov.rtin", "clip.xml"}) {
    EXPECT_TRUE(fs::exists(target + "/" + f)) << f;
    EXPECT_FALSE(fs::exists(d + "/in/" + f)) << f;
  }
  EXPECT_TRUE(fs::exists(d + "/in/clip2.mov"));
  EXPECT_FALSE(fs::exists(target + "/clip2.mov"));
}

TEST_F(InputObject, AFailedJobOrMoveKeepsTheFile)
{
  const std::string path = clip("clip.mov", 10);
  ASSERT_FALSE(path.empty());
  stub("olvane", 1);
  {
    QKVInputObject in(QString::fromStdString(path));
    ASSERT_TRUE(becomesReady(in, 2000));
    in.addJob("Make RUZuvor");
    in.addPostAction("move", QString::fromStdString(d + "/out"));
    in.startNextJob();
    waitJob(in);
    // A failed job goes straight to Finished, without passing through Processed.
    EXPECT_EQ(in.state(), int(QKVInputObject::Finished));
    EXPECT_EQ(in.takeMessage(), QString("Process Error Detected"));
    EXPECT_EQ(in.postActionCount(), 1); // never run
    EXPECT_TRUE(fs::exists(path));
  }
  // A target that is a file: the move fails and says so; the input stays.
  const std::string blocker = d + "/blocker";
  std::ofstream(blocker) << "x";
  QKVInputObject in(QString::fromStdString(path));
  // No polling and no jobs here: a post action can run on an input that was never found ready.
  in.addPostAction("move", QString::fromStdString(blocker));
  in.runNextPostAction();
  EXPECT_EQ(in.state(), int(QKVInputObject::Finished));
  EXPECT_EQ(in.takeMessage(), QString("Move Failed"));
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(InputObject, ANameWithoutSuffixMovesUnderItsOwnName)
{
  const std::string path = clip("take7", 5);
  ASSERT_FALSE(path.empty());
  std::ofstream(d + "/in/take7.xml") << "side\n";
  QKVInputObject in(QString::fromStdString(path));
  // Upper case on purpose: the action's name is matched without regard to case.
  in.addPostAction("MOVE", QString::fromStdString(d + "/out"));
  in.runNextPostAction();
  EXPECT_EQ(in.messageCount(), 0) << in.takeMessage().toStdString();
  EXPECT_TRUE(fs::exists(d + "/out/take7"));
  EXPECT_TRUE(fs::exists(d + "/out/take7.xml"));
  // Joining base name, dot and an empty suffix would produce this name.
  EXPECT_FALSE(fs::exists(d + "/out/take7."));
}

TEST_F(InputObject, AGrownFileWaitsAgain)
{
  const std::string path = clip("clip.mov", 10);
  ASSERT_FALSE(path.empty());
  QKVInputObject in(QString::fromStdString(path));
  ASSERT_TRUE(becomesReady(in, 2000));
  EXPECT_EQ(in.duration(), 10);
  // Set by hand so that both outcomes show: an unchanged length leaves the state alone, a new one
  // puts it back to Waiting.
  in.setState(QKVInputObject::Processed);
  EXPECT_FALSE(in.durationChanged()); // unchanged
  EXPECT_EQ(in.state(), int(QKVInputObject::Processed));
  // Puts a longer clip in place under the same name, so the same object has to read the length
  // again from its path.
  ASSERT_FALSE(clip("clip.mov", 20).empty());
  EXPECT_TRUE(in.durationChanged());
  EXPECT_EQ(in.duration(), 20);
  EXPECT_EQ(in.state(), int(QKVInputObject::Waiting));
}

} // namespace
