// The branalyze program beside ffmpeg's psnr and ssim filters on the same
// pairs, whole processes, alternating in one run: 1080p 4:2:2 y4m against a
// y4m copy of it through MJPEG, and against an MPEG-2 4:2:0 MXF encoding
// (ffmpeg upsamples the 4:2:0 chroma to 4:2:2 first, as branalyze's host
// does). PSNR and square-window SSIM of every frame on both sides.
//
// The clips (LUMRIX_BENCH_BRANALYZE_FRAMES frames, default 300) are made by
// ffmpeg at start in a temporary folder and removed at the end. Each
// iteration runs branalyze and then ffmpeg; the reported time is
// branalyze's, "ffmpeg_ratio" is ffmpeg's time over ours (above 1: we are
// faster), both summed over the iterations.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "benchrace.h"

namespace {

int frames() { return benchscratch::envCount("LUMRIX_BENCH_BRANALYZE_FRAMES", 300); }

using benchscratch::sh;

struct Clips {
  std::string dir;
  bool ok = false;

  Clips()
  {
    dir = benchscratch::programFolder("bench_branalyze");
    if (dir.empty()) return;
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string d = "'" + dir + "/";
    ok = sh(ff + "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(frames()) +
            " -pix_fmt yuv422p " + d + "ref.y4m'") &&
         sh(ff + "-i " + d + "ref.y4m' -c:v mjpeg -q:v 8 -f avi - | " + ff + "-f avi -i - -pix_fmt yuv422p " + d +
            "cmp.y4m'") &&
         sh(ff + "-i " + d + "ref.y4m' -c:v mpeg2video -q:v 4 -pix_fmt yuv420p -f mxf " + d + "cmp420.mxf'");
  }
};

Clips& clips()
{
  static Clips c;
  return c;
}

// ffmpeg's filters read the compared file as their first input, as its
// documentation shows them.
void pair(benchmark::State& state, const char* compared, const char* chroma)
{
#ifndef BRANALYZE_PROGRAM
  state.SkipWithError("built without the branalyze program");
  (void)compared;
  (void)chroma;
#else
  Clips& c = clips();
  if (!c.ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const std::string ref = "'" + c.dir + "/ref.y4m'", cmp = "'" + c.dir + "/" + compared + "'";
  const std::string ours = std::string("'") + BRANALYZE_PROGRAM + "' -q -a " + ref + " -b " + cmp +
                           " -p 0 -s 0 -o '" + c.dir + "/out.csv' > /dev/null 2>&1";
  const std::string theirs = "ffmpeg -nostdin -hide_banner -loglevel error -i " + cmp + " -i " + ref +
                             " -lavfi \"[0:v]" + chroma + "split[a0][a1];[1:v]split[b0][b1];[a0][b0]psnr;[a1][b1]ssim\"" +
                             " -f null -";
  if (!benchscratch::raceProcesses(state, ours, theirs, "branalyze")) return;
  state.counters["frames"] = frames();
#endif
}

void BM_BranalyzeY4mVsY4m(benchmark::State& state) { pair(state, "cmp.y4m", ""); }
void BM_BranalyzeY4mVsMpeg2_420Mxf(benchmark::State& state) { pair(state, "cmp420.mxf", "format=yuv422p,"); }

BENCHMARK(BM_BranalyzeY4mVsY4m)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_BranalyzeY4mVsMpeg2_420Mxf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

BENCHMARK_MAIN();
