// Writing 1080i25 DNxHD (ID 1242) with 8 mono channels of 24-bit PCM
// through the host into the Avid media toolkit writer: `mfcopy` into type
// 217 (an OP-Atom file per track and the AAF) beside `ffmpeg -c copy` to
// `mxf_opatom` (an output per track, one run), and into 219 (one OP1a
// file) beside `ffmpeg -c copy -f mxf`; whole processes, one thread each.
// The clip lasts $LUMRIX_BENCH_AMT_SECONDS seconds (20 by default).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchscratch.h"

namespace {

int Seconds() { return benchscratch::envCount("LUMRIX_BENCH_AMT_SECONDS", 20); }

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_amt_write");
  return dir;
}

const std::string& Source()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/src.mov";
    std::string inputs, maps = " -map 0";
    for (int i = 0; i < 8; ++i) {
      inputs += " -f lavfi -i sine=frequency=" + std::to_string(400 + 100 * i) + ":sample_rate=48000";
      maps += " -map " + std::to_string(i + 1);
    }
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25" + inputs + " -t " +
                            std::to_string(Seconds()) + maps +
                            " -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct+ilme -top 1 -c:a pcm_s24le"
                            " -timecode 01:00:00:00 -video_track_timescale 25 '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

// A clean folder for each run's files, made inside the timed command.
std::string Fresh(const std::string& name) { return "rm -rf '" + Folder() + "/" + name + "' && mkdir '" + Folder() + "/" + name + "' && "; }

void Run(benchmark::State& state, const std::string& cmd, const std::string& out)
{
  if (Source().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  benchscratch::timeWrites(state, cmd, out);
}

void BM_MfcopyOpAtom217(benchmark::State& state)
{
  Run(state, Fresh("ours217") + "'" + MFCOPY_PROGRAM + "' -p '" + Source() + "' '" + Folder() + "/ours217/take.mxf' 217",
      Folder() + "/ours217/take.aaf");
}

void BM_FfmpegCopyOpAtom(benchmark::State& state)
{
  std::string outs = " -map 0:v -c copy -f mxf_opatom '" + Folder() + "/ffopatom/v.mxf'";
  for (int i = 0; i < 8; ++i)
    outs += " -map 0:a:" + std::to_string(i) + " -c copy -f mxf_opatom '" + Folder() + "/ffopatom/a" + std::to_string(i) + ".mxf'";
  Run(state, Fresh("ffopatom") + "ffmpeg -nostdin -v error -y -threads 1 -i '" + Source() + "'" + outs,
      Folder() + "/ffopatom/v.mxf");
}

void BM_MfcopyOp1a219(benchmark::State& state)
{
  const std::string out = Folder() + "/ours219.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -p '" + Source() + "' '" + out + "' 219", out);
}

void BM_FfmpegCopyOp1a(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg.mxf";
  Run(state, "ffmpeg -nostdin -v error -y -threads 1 -i '" + Source() + "' -map 0:v -map 0:a -c copy -f mxf '" + out + "'", out);
}

}  // namespace

BENCHMARK(BM_MfcopyOpAtom217)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegCopyOpAtom)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MfcopyOp1a219)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegCopyOp1a)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
