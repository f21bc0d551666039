// The container library's fast start and AVI open beside ffmpeg on the same
// disk: the fast-start rewrite of a 2 GB MOV (KVQT_BENCH_FASTSTART_MB sets
// another size) in MB/s beside `ffmpeg -i in.mov -c copy -movflags +faststart
// out.mov`, and the open of a 2-hour 50p OpenDML AVI (360,000 frames)
// beside `ffprobe -v error -show_streams`. The ffmpeg sides are the wall
// time of one run of the tool, process start included.
#include "benchkvqt.h"
#include "kvqt.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int kAviFrames = 360000;

std::string Folder()
{
  static const std::string dir = [] {
    char pattern[] = "/tmp/bench_mov_faststart.XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return dir;
}

int64_t Megabytes()
{
  const char* v = getenv("KVQT_BENCH_FASTSTART_MB");
  int64_t mb = v ? atoll(v) : 2048;
  return mb > 0 ? mb : 2048;
}

// 1 MiB uncompressed pictures until the size is reached, moov at the end.
const std::string& BigMov()
{
  static const std::string path = [] {
    std::string p = Folder() + "/big.mov";
    kvquicktime_t* file = kvquicktime_open_write(p.c_str(), 1, 0);
    if (!file) return std::string();
    lkvqt_codec_info_t* info = benchkvqt::OwnDescription("2vuy");
    lkvqt_add_video_tracks(file, 1, 1024, 512, 1, 25, info);
    lkvqt_codec_info_free(info);
    std::vector<uint8_t> frame(1024 * 512 * 2, 0x80);
    for (int64_t n = 0; n < Megabytes(); n++) {
      frame[0] = (uint8_t)n;
      kvquicktime_write_frame(file, frame.data(), (int64_t)frame.size(), 0, 32);
    }
    return kvquicktime_close(file) == 0 ? p : std::string();
  }();
  return path;
}

const std::string& LongAvi()
{
  static const std::string path =
    benchkvqt::TinyPictureFile(Folder() + "/long_50p.avi", KVQT_FILETYPE_AVI, true, kAviFrames);
  return path;
}

void BM_FastStart(benchmark::State& state)
{
  if (BigMov().empty()) return state.SkipWithError("no file");
  std::string out = Folder() + "/ours.mov";
  for (auto _ : state) {
    if (kvquicktime_make_streamable(BigMov().c_str(), out.c_str())) return state.SkipWithError("fast start failed");
    unlink(out.c_str());
  }
  state.SetBytesProcessed(state.iterations() * Megabytes() * (1 << 20));
}
BENCHMARK(BM_FastStart)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FfmpegFastStart(benchmark::State& state)
{
  if (BigMov().empty()) return state.SkipWithError("no file");
  std::string out = Folder() + "/ffmpeg.mov";
  benchkvqt::Tool(state, "ffmpeg -nostdin -v error -y -i '" + BigMov() + "' -c copy -movflags +faststart '" + out + "' && rm -f '" +
                  out + "'");
  state.SetBytesProcessed(state.iterations() * Megabytes() * (1 << 20));
}
BENCHMARK(BM_FfmpegFastStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OpenLongAvi(benchmark::State& state) { benchkvqt::OpenLength(state, LongAvi()); }
BENCHMARK(BM_OpenLongAvi)->Unit(benchmark::kMillisecond);

void BM_FfprobeLongAvi(benchmark::State& state) { benchkvqt::OpenWithFfprobe(state, LongAvi()); }
BENCHMARK(BM_FfprobeLongAvi)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The big files go with the run.
  std::system(("rm -rf '" + Folder() + "'").c_str());
  return 0;
}
