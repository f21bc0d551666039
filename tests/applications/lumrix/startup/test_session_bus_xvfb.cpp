// The real lumrix started under Xvfb with and without a session bus: it
// shows its first picture either way, and never has the bus library
// autolaunch one (a fork and exec of dbus-launch from a threaded process,
// which can deadlock the child). The program runs under strace, which sees
// every exec of the program and of its children.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "startuptest.h"
#include "toolrun.h"
#include "xvfb.h"

namespace {

using starttest::quoted;
using starttest::Scratch;
using starttest::Started;

// The process id strace gives its first traced process, the program.
pid_t tracedProgram(const std::string& trace)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const std::string text = starttest::readFile(trace);
    const size_t space = text.find(' ');
    if (space != std::string::npos && space > 0) return pid_t(atol(text.substr(0, space).c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// A bus daemon of the test's, stopped when it goes.
struct BusDaemon {
  pid_t pid = -1;
  ~BusDaemon()
  {
    if (pid > 0) kill(pid, SIGTERM);
  }
};

TEST(SessionBusXvfb, AStartWithOrWithoutABusShowsItsPictureAndLaunchesNoBus)
{
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg", "strace", "dbus-daemon");
  lumrixtest::Xvfb x("1024x768x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const std::string strace = starttest::capture("command -v strace");
  // The leak checker stops the world with ptrace, which strace holds.
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  asan += std::string(asan.empty() ? "" : ":") + "detect_leaks=0";
  for (const bool bus : {false, true}) {
    SCOPED_TRACE(bus ? "a user bus in the runtime folder" : "no bus");
    Scratch m;
    ASSERT_TRUE(m.ok());
    const std::string clip = m.dir() + "/clip.y4m";
    ASSERT_EQ(starttest::makeSmallClip(clip), 0);
    BusDaemon daemon;
    if (bus) {
      daemon.pid = pid_t(atol(starttest::capture("dbus-daemon --session --nopidfile --fork --print-pid --address=" +
                                                 quoted("unix:path=" + m.runtimeDir() + "/bus"))
                                  .c_str()));
      ASSERT_GT(daemon.pid, 0) << "dbus-daemon did not start";
    }
    const std::string trace = m.dir() + "/exec.trace", errors = m.dir() + "/errors.txt";
    {
      Started run(m, {clip},
                  {{"DISPLAY", x.display()},
                   {"QT_QPA_PLATFORM", "xcb"},
                   {"LIBGL_ALWAYS_SOFTWARE", "1"},
                   {"DBUS_SESSION_BUS_ADDRESS", ""},
                   {"ASAN_OPTIONS", asan}},
                  errors, {strace, "-f", "-qq", "-e", "trace=execve", "-o", trace});
      ASSERT_TRUE(run.ok());
      const bool shown = starttest::waitForLog(m, "First picture shown (352x288)", &run);
      ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &run)) << m.logText();
      const pid_t program = tracedProgram(trace);
      ASSERT_GT(program, 0) << starttest::readFile(trace);
      kill(program, SIGTERM);
      EXPECT_EQ(run.wait(120), 0) << starttest::readFile(errors);
      EXPECT_TRUE(shown) << m.logText();
    }
    const std::string execs = starttest::readFile(trace);
    EXPECT_NE(execs.find(LUMRIX_PROGRAM), std::string::npos) << execs;
    EXPECT_EQ(execs.find("dbus-launch"), std::string::npos) << execs;
    EXPECT_EQ(m.logText().find("No session bus") == std::string::npos, bus) << m.logText();
  }
}

} // namespace
