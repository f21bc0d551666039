// The program lumrix opening a clip in its main window on a private X
// server: from the process start to the first picture its video surface
// shows (its "First picture shown" log line), one whole process per
// iteration, against ffmpeg decoding the same clip's first frame
// (`ffmpeg -i clip -frames:v 1 -f null -`). Pair the sides in one run under
// load: --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
// With LUMRIX_BENCH_OTHER_PROGRAM naming another lumrix build (an earlier
// commit's), BM_OtherLumrixOpenToFirstPicture runs it in the same run, so
// a change is judged against the code before it under the same load;
// LUMRIX_BENCH_OTHER_PLUGIN_DIR, when set, is that build's plug-in folder.
// The *FirstStart* rows give each start new, empty settings and store
// folders (a user's very first start: every default is read missing); the
// others keep them, so all but their first iteration are warm starts.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "benchscratch.h"
#include "xvfb.h"

namespace {

struct Setup {
  std::string dir, clip;
  lumrixtest::Xvfb* x = nullptr;
  bool ok = false;
};

// A 2 s 1080p25 MPEG-2 4:2:2 OP1a file with sound, a scratch store,
// settings and log folder, and the X server; made once.
const Setup& setup()
{
  static const Setup s = [] {
    Setup s;
    s.dir = benchscratch::folder("bench_lumrix_first_picture");
    if (s.dir.empty()) return s;
    s.clip = s.dir + "/clip_1080p.mxf";
    if (!benchscratch::hdMxfWithSound(s.clip)) return s;
    for (const char* sub : {"/cfg", "/log", "/xdg"}) std::filesystem::create_directories(s.dir + sub);
    s.x = new lumrixtest::Xvfb("2560x1600x24");
    if (!s.x->ok()) return s;
    s.x->use();
    s.ok = true;
    return s;
  }();
  return s;
}

bool logHas(const std::string& path, const char* line)
{
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find(line) != std::string::npos;
}

// Starts `lumrix clip`, answers the seconds until its log holds the first
// picture line (-1 when it did not come within 60 s), then stops it as the
// desktop does and waits for it.
double openToFirstPicture(const Setup& s, const char* program = LUMRIX_PROGRAM,
                          const char* plugins = LUMRIX_PLUGIN_FOLDER, bool firstStart = false)
{
  const std::string log = s.dir + "/log/lumrix.log";
  std::remove(log.c_str());
  if (firstStart)
    for (const char* sub : {"/cfg", "/xdg"}) {
      std::error_code ec;
      std::filesystem::remove_all(s.dir + sub, ec);
      std::filesystem::create_directories(s.dir + sub, ec);
      if (ec) return -1;
    }
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LUMRIX_CONFIG_DIR", (s.dir + "/cfg").c_str(), 1);
    setenv("LUMRIX_LOG_DIR", (s.dir + "/log").c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    setenv("XDG_CONFIG_HOME", (s.dir + "/xdg").c_str(), 1);
    setenv("LUMRIX_PLUGIN_DIR", plugins, 1);
    unsetenv("QT_QPA_PLATFORM");
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execl(program, program, s.clip.c_str(), (char*)nullptr);
    _exit(127);
  }
  if (pid < 0) return -1;
  double took = -1;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
    if (logHas(log, "First picture shown")) {
      took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, nullptr, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return took;
}

void runOurs(benchmark::State& state, bool firstStart)
{
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("ffmpeg or Xvfb is missing");
    return;
  }
  for (auto _ : state) {
    const double took = openToFirstPicture(s, LUMRIX_PROGRAM, LUMRIX_PLUGIN_FOLDER, firstStart);
    if (took < 0) {
      state.SkipWithError("lumrix showed no picture");
      return;
    }
    state.SetIterationTime(took);
  }
}

void runOther(benchmark::State& state, bool firstStart)
{
  const char* other = getenv("LUMRIX_BENCH_OTHER_PROGRAM");
  const Setup& s = setup();
  if (!other || !*other) {
    state.SkipWithError("LUMRIX_BENCH_OTHER_PROGRAM is not set");
    return;
  }
  if (!s.ok) {
    state.SkipWithError("ffmpeg or Xvfb is missing");
    return;
  }
  for (auto _ : state) {
    const char* plugins = getenv("LUMRIX_BENCH_OTHER_PLUGIN_DIR");
    const double took =
        openToFirstPicture(s, other, plugins && *plugins ? plugins : LUMRIX_PLUGIN_FOLDER, firstStart);
    if (took < 0) {
      state.SkipWithError("the other lumrix showed no picture");
      return;
    }
    state.SetIterationTime(took);
  }
  state.SetLabel(other);
}

void BM_LumrixOpenToFirstPicture(benchmark::State& state) { runOurs(state, false); }
BENCHMARK(BM_LumrixOpenToFirstPicture)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_OtherLumrixOpenToFirstPicture(benchmark::State& state) { runOther(state, false); }
BENCHMARK(BM_OtherLumrixOpenToFirstPicture)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LumrixFirstStartToFirstPicture(benchmark::State& state) { runOurs(state, true); }
BENCHMARK(BM_LumrixFirstStartToFirstPicture)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_OtherLumrixFirstStartToFirstPicture(benchmark::State& state) { runOther(state, true); }
BENCHMARK(BM_OtherLumrixFirstStartToFirstPicture)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_FfmpegFirstFrame(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("ffmpeg or Xvfb is missing");
    return;
  }
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + s.clip + "' -frames:v 1 -f null - >/dev/null 2>&1";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int st = system(cmd.c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}
BENCHMARK(BM_FfmpegFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
