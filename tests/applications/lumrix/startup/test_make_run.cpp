// `make run` (scripts/run-main) on a fresh build folder, as its user runs
// it: without a display it validates a copy of the clip it made, moves it
// to the pass folder and prints the verdict and exit status; with one it
// shows the clip in lumrix until the window is closed, then prints the
// exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "startuptest.h"
#include "xvfb.h"

namespace {

bool onCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

// A fresh build folder holding only the program (bin/lumrix).
class MakeRun : public ::testing::Test {
protected:
  void SetUp() override
  {
    for (const char* tool : {"ffmpeg", "ffprobe", "bash"})
      if (!starttest::haveTool(tool)) {
        if (onCi()) FAIL() << tool << " is needed";
        GTEST_SKIP() << tool << " not found";
      }
    ASSERT_TRUE(m.ok());
    build = m.dir() + "/build";
    std::filesystem::create_directories(build + "/bin");
    std::filesystem::create_symlink(LUMRIX_PROGRAM, build + "/bin/lumrix");
  }

  // Starts the script with the environment given (names mapped to "" are
  // removed); its output goes to out.txt.
  pid_t start(const std::map<std::string, std::string>& change)
  {
    std::map<std::string, std::string> e;
    for (char** v = environ; v && *v; ++v) {
      const std::string item(*v);
      const size_t eq = item.find('=');
      if (eq != std::string::npos) e[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (auto& kv : change)
      if (kv.second.empty())
        e.erase(kv.first);
      else
        e[kv.first] = kv.second;
    std::vector<std::string> envText;
    for (auto& kv : e) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (std::string& t : envText) envp.push_back(&t[0]);
    envp.push_back(nullptr);
    const std::string script = LUMRIX_RUN_MAIN, out = m.dir() + "/out.txt";
    std::vector<char*> argv{const_cast<char*>("bash"), const_cast<char*>(script.c_str()),
                            const_cast<char*>(build.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      const int devnull = open("/dev/null", O_RDONLY);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (devnull >= 0) dup2(devnull, 0);
      if (o >= 0) dup2(o, 1), dup2(o, 2);
      execve("/bin/bash", argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  }
  // The exit status, -1 when it did not end within the time.
  static int waitFor(pid_t pid, int seconds)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  std::string output() const { return starttest::readFile(m.dir() + "/out.txt"); }
  std::string runLog() const { return starttest::readFile(build + "/samples/settings/log/lumrix.log"); }

  starttest::Scratch m;
  std::string build;
};

TEST_F(MakeRun, WithoutADisplayValidatesACopyAndPrintsTheVerdict)
{
  const pid_t pid = start({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(waitFor(pid, 300), 0) << output();
  const std::string out = output();
  EXPECT_NE(out.find("Verdict:       Passed"), std::string::npos) << out;
  EXPECT_NE(out.find("Exit status:   0"), std::string::npos) << out;
  const std::string moved = build + "/samples/pass/sample_720p25.mxf";
  EXPECT_TRUE(std::filesystem::exists(moved)) << out;
  EXPECT_NE(out.find("Moved to:      " + moved), std::string::npos) << out;
  // The clip it made is what it says: ffprobe's picture size and sound.
  const std::string probe = starttest::capture("ffprobe -v error -show_entries stream=codec_type,width,height -of csv=p=0 '" +
                                               build + "/samples/sample_720p25.mxf'");
  EXPECT_NE(probe.find("video,1280,720"), std::string::npos) << probe;
  EXPECT_NE(probe.find("audio"), std::string::npos) << probe;
}

TEST_F(MakeRun, WithADisplayShowsTheClipUntilTheWindowCloses)
{
  if (!starttest::haveTool("Xvfb")) {
    if (onCi()) FAIL() << "Xvfb is needed";
    GTEST_SKIP() << "Xvfb not found";
  }
  lumrixtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  const pid_t pid = start({{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  ASSERT_GT(pid, 0);
  // The window is up with the clip open in it (the pictures it shows are
  // compared with ffmpeg's by the shell's window tests).
  bool shown = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!shown && std::chrono::steady_clock::now() < until && waitpid(pid, nullptr, WNOHANG) == 0) {
    const std::string log = runLog();
    shown = log.find("Main window shown") != std::string::npos &&
            log.find("kvx_mxf(" + build + "/samples/sample_720p25.mxf)") != std::string::npos &&
            log.find("dpO-Open Finished") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(shown) << output() << runLog();
  // The desktop's close request goes to lumrix, the script's child.
  std::string children;
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::getline(in, children);
  }
  std::istringstream ids(children);
  pid_t child = 0;
  ids >> child;
  ASSERT_GT(child, 0) << "the script has no child";
  kill(child, SIGTERM);
  ASSERT_EQ(waitFor(pid, 120), 0) << output();
  const std::string out = output();
  EXPECT_NE(out.find("Showing the clip in lumrix"), std::string::npos) << out;
  EXPECT_NE(out.find("Exit status:   0"), std::string::npos) << out;
  EXPECT_NE(runLog().find("END SHUTDOWN PROCEDURE"), std::string::npos);
}

} // namespace
