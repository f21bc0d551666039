// Writing a 1080p25 ProRes 422 HQ movie with 8 channels of 24-bit PCM and a
// timecode track through the host: `mfcopy` (stored frames and sound pairs
// read here, the copy written by the QuickTime plug-in) against `ffmpeg -i
// src.mov -map 0 -c copy out.mov`, both whole processes, alternating.
// The clip lasts $LUMRIX_BENCH_MOV_SECONDS seconds (6 by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchscratch.h"

namespace {

int Seconds() { return benchscratch::envCount("LUMRIX_BENCH_MOV_SECONDS", 6); }

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_mov_write");
  return dir;
}

const std::string& Source()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/src.mov";
    const std::string pan = benchscratch::eightChannelPan();
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                            "sine=frequency=1000:sample_rate=48000 -t " + std::to_string(Seconds()) + " -af '" + pan +
                            "' -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le -c:a pcm_s24le -timecode 01:00:00:00 '" +
                            p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void Run(benchmark::State& state, const std::string& cmd, const std::string& out)
{
  if (Source().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  benchscratch::timeWrites(state, cmd, out);
}

void BM_MfcopyWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ours.mov";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -p '" + Source() + "' '" + out + "' 164", out);
}

void BM_FfmpegCopyWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg.mov";
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Source() + "' -map 0 -c copy '" + out + "'", out);
}

}  // namespace

BENCHMARK(BM_MfcopyWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegCopyWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
