// The program lumrix without a window: `lumrix -v -p P` validating a 1080p
// MXF file against a QC profile of its picture size (one whole process run
// per iteration: start-up, plug-in load, probe, metadata, verdict), against
// `mediainfo` reading the same file's facts. Pair the sides in one run
// under load: --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5.
//
// Where the time goes, same run: `lumrix --help` is the program's start alone
// (its libraries loaded and relocated and its log opened; it leaves before the
// application object is made), the validation with a plug-in folder holding
// only the MXF plug-in is the run without the other plug-ins' loading, and
// `ffmpeg -version` is what loading FFmpeg's libraries costs any program.
//
// With LUMRIX_BENCH_OTHER_PROGRAM naming another lumrix build (an earlier
// one), its start and validation are rows of the same run, to judge a change
// against the code before it; LUMRIX_BENCH_OTHER_PLUGIN_DIR, when set, is
// that build's plug-in folder.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "benchscratch.h"

namespace {

struct Setup {
  std::string dir, clip, env, envMxfOnly;
  bool ok = false;
};

// A 1080p25 MPEG-2 4:2:2 OP1a file of 2 s with sound, and a scratch store
// and settings folder whose profile "hd" wants 1920x1080; made once.
const Setup& setup()
{
  static const Setup s = [] {
    Setup s;
    s.dir = benchscratch::folder("bench_lumrix_headless");
    if (s.dir.empty()) return s;
    s.clip = s.dir + "/clip_1080p.mxf";
    if (!benchscratch::hdMxfWithSound(s.clip)) return s;
    std::filesystem::create_directories(s.dir + "/xdg/Corvane");
    std::ofstream ini(s.dir + "/xdg/Corvane/lumrix.conf");
    ini << "[profiles]\n"
           "hd\\video-width=1920\nhd\\video-height=1080\n"
           "hd\\rules\\video-width\\rule=1\nhd\\rules\\video-width\\value=1920\n"
           "hd\\rules\\video-height\\rule=1\nhd\\rules\\video-height\\value=1080\n";
    ini.close();
    s.env = "env LUMRIX_CONFIG_DIR='" + s.dir + "/cfg' LUMRIX_LOG_DIR='" + s.dir + "/log' XDG_CONFIG_HOME='" + s.dir +
            "/xdg' LUMRIX_LOG_STDERR=0 QT_QPA_PLATFORM=offscreen LUMRIX_PLUGIN_DIR='" LUMRIX_PLUGIN_FOLDER "' ";
    // The MXF plug-in alone, by a link in a folder of its own.
    const std::string only = s.dir + "/mxf-only";
    std::error_code ec;
    std::filesystem::create_directories(only, ec);
    std::filesystem::create_symlink(LUMRIX_PLUGIN_FOLDER "/kvx_MXF.k3q", only + "/kvx_MXF.k3q", ec);
    s.envMxfOnly = s.env + "LUMRIX_PLUGIN_DIR='" + only + "' ";
    s.ok = true;
    return s;
  }();
  return s;
}

int run(const std::string& cmd)
{
  const int st = system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void BM_LumrixValidate(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const std::string cmd = s.env + "'" LUMRIX_PROGRAM "' -v -p hd '" + s.clip + "' >/dev/null 2>&1";
  if (run(cmd) != 0) {
    state.SkipWithError("lumrix -v does not pass the clip");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(cmd));
}
BENCHMARK(BM_LumrixValidate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LumrixValidateMxfPluginOnly(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const std::string cmd = s.envMxfOnly + "'" LUMRIX_PROGRAM "' -v -p hd '" + s.clip + "' >/dev/null 2>&1";
  if (run(cmd) != 0) {
    state.SkipWithError("lumrix -v does not pass the clip with the MXF plug-in alone");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(cmd));
}
BENCHMARK(BM_LumrixValidateMxfPluginOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LumrixStartOnly(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const std::string cmd = s.env + "'" LUMRIX_PROGRAM "' --help >/dev/null 2>&1";
  if (run(cmd) != 0) {
    state.SkipWithError("lumrix --help fails");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(cmd));
}
BENCHMARK(BM_LumrixStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The other build's rows (same settings and plug-in folder); skipped when
// LUMRIX_BENCH_OTHER_PROGRAM is not set.
void otherRow(benchmark::State& state, const char* args)
{
  const Setup& s = setup();
  const char* other = getenv("LUMRIX_BENCH_OTHER_PROGRAM");
  if (!other || !*other) {
    state.SkipWithError("LUMRIX_BENCH_OTHER_PROGRAM is not set");
    return;
  }
  if (!s.ok) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const char* plugins = getenv("LUMRIX_BENCH_OTHER_PLUGIN_DIR");
  const std::string pluginEnv = plugins && *plugins ? "LUMRIX_PLUGIN_DIR='" + std::string(plugins) + "' " : "";
  const std::string cmd = s.env + pluginEnv + "'" + other + "' " + args + " >/dev/null 2>&1";
  if (run(cmd) != 0) {
    state.SkipWithError("the other lumrix fails");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(cmd));
}

void BM_OtherLumrixValidate(benchmark::State& state)
{
  otherRow(state, ("-v -p hd '" + setup().clip + "'").c_str());
}
BENCHMARK(BM_OtherLumrixValidate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OtherLumrixStartOnly(benchmark::State& state) { otherRow(state, "--help"); }
BENCHMARK(BM_OtherLumrixStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mediainfo(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok || run("command -v mediainfo >/dev/null 2>&1") != 0) {
    state.SkipWithError("mediainfo or the clip is missing");
    return;
  }
  const std::string cmd = "mediainfo '" + s.clip + "' >/dev/null 2>&1";
  for (auto _ : state) benchmark::DoNotOptimize(run(cmd));
}
BENCHMARK(BM_Mediainfo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegStartOnly(benchmark::State& state)
{
  if (run("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is missing");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run("ffmpeg -version >/dev/null 2>&1"));
}
BENCHMARK(BM_FfmpegStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
