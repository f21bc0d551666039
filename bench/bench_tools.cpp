// brmetadata and brcmd beside ffmpeg, whole processes alternating in one
// run: `brmetadata -T` reading every frame (decoded pictures and sound)
// against `ffmpeg -i f -f null -`, and brcmd's y4m to ProRes 422 and to
// H.264 against ffmpeg's same encodes (prores_ks profile 2, libx264
// veryfast). The 1080p clip (LUMRIX_BENCH_TOOLS_FRAMES frames, default 100)
// is made by ffmpeg at start in a temporary folder and removed at the end.
// The reported time is ours; "ffmpeg_ratio" is ffmpeg's time over ours
// (above 1: we are faster), summed over the iterations.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "benchrace.h"

namespace {

int frames() { return benchscratch::envCount("LUMRIX_BENCH_TOOLS_FRAMES", 100); }

using benchscratch::sh;

struct Clips {
  std::string dir;
  bool ok = false;
  Clips()
  {
    dir = benchscratch::programFolder("bench_tools");
    if (dir.empty()) return;
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    ok = sh(ff + "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(frames()) +
            " -pix_fmt yuv422p '" + dir + "/clip.y4m'") &&
         sh(ff + "-i '" + dir + "/clip.y4m' -f lavfi -i sine=r=48000 -ac 2 -shortest -c:v mpeg2video -q:v 4 "
                 "-c:a pcm_s16le -f mxf '" + dir + "/clip.mxf'");
  }
};

Clips& clips()
{
  static Clips c;
  return c;
}

void race(benchmark::State& state, const std::string& ours, const std::string& theirs)
{
  Clips& c = clips();
  if (!c.ok) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  double usT = 0;
  if (!benchscratch::raceProcesses(state, ours, theirs, "our program", &usT)) return;
  state.counters["frames"] = frames();
  state.counters["per_frame_ms"] = usT * 1000.0 / (double(frames()) * double(state.iterations()));
}

const std::string kFf = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

void BM_BrmetadataTimingMxf(benchmark::State& state)
{
#ifndef BRMETADATA_PROGRAM
  state.SkipWithError("built without brmetadata");
#else
  const std::string f = "'" + clips().dir + "/clip.mxf'";
  race(state, std::string("'") + BRMETADATA_PROGRAM + "' -q -T 0 -i " + f + " > /dev/null 2>&1",
       kFf + "-i " + f + " -f null -");
#endif
}

void encode(benchmark::State& state, const char* ours, const char* theirs, const char* ext)
{
#ifndef BRCMD_PROGRAM
  state.SkipWithError("built without brcmd");
  (void)ours, (void)theirs, (void)ext;
#else
  const std::string d = clips().dir;
  race(state, std::string("'") + BRCMD_PROGRAM + "' -Q -I '" + d + "/clip.y4m' -O '" + d + "/ours." + ext + "' " + ours +
                " > /dev/null 2>&1",
       kFf + "-i '" + d + "/clip.y4m' " + theirs + " '" + d + "/theirs." + ext + "'");
#endif
}

void BM_BrcmdY4mToProRes(benchmark::State& state)
{
  encode(state, "-vapcn", "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le", "mov");
}
void BM_BrcmdY4mToH264(benchmark::State& state)
{
  encode(state, "-vavc1", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", "mov");
}

BENCHMARK(BM_BrmetadataTimingMxf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrcmdY4mToProRes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrcmdY4mToH264)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
