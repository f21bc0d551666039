// A program that drives the engine alone (pe_play --exit-unclosed: the
// display board's own GUI thread, a second thread of the program placing
// the picture while the first plays and seeks) and calls exit(0) without
// closing the engine, on a private X server: every run ends, cleanly and
// within its deadline. Its placing thread is joined by a static at exit,
// after the board's GUI thread has ended: a placing call that came just
// then must still be answered. One row widens that moment (the board's
// pause between its check of the GUI thread and its hand-over).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "madeonce.h"
#include "toolrun.h"
#include "picturetest.h"
#include "programrun.h"
#include "xvfb.h"

namespace {

using namespace picturetest;

struct Exit {
  const char* name;
  const char* pauseUs;  // LUMRIX_VGA_HANDOVER_PAUSE_US, null for none
  int runs;
};

const Exit kExits[] = {
    {"AsItComes", nullptr, 8},
    {"GuiEndsBetweenCheckAndHandOver", "20000", 8},
};

constexpr int kDeadlineMs = 30000;

#if defined(__SANITIZE_THREAD__)
// Under the thread checker a run passes on its status (exitcode=0) and on
// having no report but "thread leak": the board's play thread of an engine
// never closed ends at exit, and nobody is left to join it.
constexpr bool kThreadChecker = true;
#else
constexpr bool kThreadChecker = false;
#endif

// The thread checker's reports in a run's output, but thread leaks.
int checkerReports(const std::string& text)
{
  const std::string report = "WARNING: ThreadSanitizer: ";
  int n = 0;
  for (size_t at = text.find(report); at != std::string::npos; at = text.find(report, at + 1))
    if (text.compare(at + report.size(), 11, "thread leak") != 0) ++n;
  return n;
}

// LeakSanitizer's tracer now and then crashes at the exit of a process
// whose work is done (see tests/support/sanitizer-run): the leak check never
// ran, nothing else was reported, and the run counts as ended cleanly.
bool onlyTracerCrashed(const std::string& text)
{
  if (text.find("Tracer caught signal") == std::string::npos ||
      text.find("LeakSanitizer has encountered a fatal error") == std::string::npos)
    return false;
  for (const char* report : {"ERROR: LeakSanitizer: detected memory leaks", "ERROR: AddressSanitizer", "runtime error:",
                             "WARNING: ThreadSanitizer"})
    if (text.find(report) != std::string::npos) return false;
  return true;
}

// The last lines a failed run wrote.
std::string tail(const std::string& text)
{
  const size_t keep = 6000;
  return (text.size() > keep ? text.substr(text.size() - keep) : text) + "\n";
}

class EngineAloneExit : public ::testing::TestWithParam<Exit> {};

TEST_P(EngineAloneExit, ProgramThatExitsWithoutClosingTheEngineEnds)
{
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr) << "PE_PLAY names no pe_play";
  lumrixtest::Xvfb x("1920x1080x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const std::string recipe = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 60 "
                             "-pix_fmt yuv422p -fflags +bitexact";
  const std::string clip = lumrixtest::madeOnce(recipe, ".y4m", [&](const std::string& path) {
    return system((recipe + " '" + path + "'").c_str()) == 0;
  });
  ASSERT_FALSE(clip.empty());
  char dirTemplate[] = "/tmp/engine-alone-exit-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;

  int hung = 0, failed = 0;
  std::string failures;
  for (int r = 0; r < GetParam().runs; ++r) {
    const std::string out = dir + "/out" + std::to_string(r) + ".txt";
    // Different lengths of play meet the GUI thread's end at different steps.
    const std::string busy = "--exit-unclosed=" + std::to_string(300 + 37 * r);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o >= 0) {
        dup2(o, STDOUT_FILENO);
        dup2(o, STDERR_FILENO);
      }
      setenv("DISPLAY", x.display().c_str(), 1);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
      setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
      if (GetParam().pauseUs) setenv("LUMRIX_VGA_HANDOVER_PAUSE_US", GetParam().pauseUs, 1);
      if (kThreadChecker) {
        const char* given = getenv("TSAN_OPTIONS");
        setenv("TSAN_OPTIONS", ((given && *given ? std::string(given) + ":" : std::string()) + "exitcode=0").c_str(), 1);
      }
      execl(pePlay, pePlay, "--output=display", "--target=720x576", busy.c_str(), clip.c_str(), (char*)nullptr);
      _exit(127);
    }
    int st = 0;
    const bool ended = waitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, kDeadlineMs);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      ++hung;
      failures += "run " + std::to_string(r) + " (" + busy + ") did not end within " +
                  std::to_string(kDeadlineMs / 1000) + " s\n" + tail(lumrixtest::readFile(out));
      continue;
    }
    const std::string text = lumrixtest::readFile(out);
    if (const int n = checkerReports(text)) {
      ++failed;
      failures += "run " + std::to_string(r) + " (" + busy + "): " + std::to_string(n) + " thread checker reports\n" +
                  text + "\n";
    }
    const bool clean = (WIFEXITED(st) && WEXITSTATUS(st) == 0) || onlyTracerCrashed(text);
    if (!clean || text.find("exiting") == std::string::npos) {
      ++failed;
      failures += "run " + std::to_string(r) + " (" + busy + ") ended with status " + std::to_string(st) +
                  (WIFSIGNALED(st) ? " (signal " + std::to_string(WTERMSIG(st)) + ")" : std::string()) + "\n" +
                  tail(text);
    }
  }
  EXPECT_EQ(hung, 0) << failures;
  EXPECT_EQ(failed, 0) << failures;
  system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Exits, EngineAloneExit, ::testing::ValuesIn(kExits),
                         [](const ::testing::TestParamInfo<Exit>& i) { return std::string(i.param.name); });

} // namespace
