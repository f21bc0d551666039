// Writing a 1080i25 uncompressed 4:2:2 ('2vuy') OP1a MXF with 8 channels of
// 24-bit PCM and timecode through the host: `mfcopy -i` (each stored
// picture, then its sound pair by pair, written by the OP1a plug-in)
// against ffmpeg's stream copy of the same source. ffmpeg's MXF muxer takes
// no uncompressed pictures, so its side writes the same bytes as a
// QuickTime movie (`ffmpeg -i src.mov -map 0 -c copy -f mov out.mov`). Both
// whole processes, alternating. The clip lasts $LUMRIX_BENCH_MXF_SECONDS
// seconds (4 by default: 415 MB of pictures).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchscratch.h"

namespace {

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_mxf_write");
  return dir;
}

const std::string& Source()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/src.mov";
    const std::string pan = benchscratch::eightChannelPan();
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25,setfield=tff -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t " +
        std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_SECONDS", 4)) + " -af '" + pan +
        "' -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -field_order tt -c:a pcm_s24le -timecode 10:00:00:00 '" + p +
        "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void Run(benchmark::State& state, const std::string& cmd, const std::string& out)
{
  if (Source().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  benchscratch::timeWrites(state, cmd, out);
}

void BM_MfcopyMxfWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ours.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + Source() + "' '" + out + "' 172 2>/dev/null", out);
}

void BM_FfmpegCopyWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg.mov";
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Source() + "' -map 0 -c copy -f mov '" + out + "'", out);
}

}  // namespace

BENCHMARK(BM_MfcopyMxfWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegCopyWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
