// Demuxing a 1080i MPEG-2 OP1a MXF with four channels of 24-bit PCM (30 s)
// through the host: open, every stored picture and both sound pairs of each
// frame, close, against one `ffmpeg -i f -map 0 -c copy -f null -` run (its
// process start included); and the open alone against `ffprobe
// -show_streams`. reads/frame is the read calls of the whole pass (from
// /proc/self/io) over its frames. Under load, pair the sides in one run:
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
// LUMRIX_BENCH_MXF_DEMUX_FILE names a file made before (the same command).
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "benchhost.h"
#include "benchscratch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& BenchFile()
{
  static const std::string path = [] {
    if (const char* given = std::getenv("LUMRIX_BENCH_MXF_DEMUX_FILE")) return std::string(given);
    char dir[] = "/tmp/bench_mxf_demux.XXXXXX";
    if (!mkdtemp(dir)) return std::string();
    static std::string made;
    made = std::string(dir) + "/mpeg2_1080i_pcm.mxf";
    std::atexit([] {
      std::remove(made.c_str());
      rmdir(made.substr(0, made.rfind('/')).c_str());
    });
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 30 -map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -c:v mpeg2video "
        "-pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M -g 12 -bf 2 -flags +ilme+ildct -top 1 "
        "-c:a pcm_s24le -ac 1 -f mxf '" + made + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return made;
  }();
  return path;
}

// Read calls this process has made (pread and read alike).
uint64_t ReadCalls()
{
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  char line[128];
  uint64_t n = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "syscr:", 6) == 0) n = std::strtoull(line + 6, nullptr, 10);
  std::fclose(f);
  return n;
}

void BM_HostDemux(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the file");
  uint64_t frames = 0, bytes = 0, reads = 0;
  for (auto _ : state) {
    benchhost::Clip clip(p);
    if (!clip.open()) return state.SkipWithError("open failed");
    const uint64_t r0 = ReadCalls();
    if (const char* failed = clip.readAll(2, &frames, &bytes)) return state.SkipWithError(failed);
    reads += ReadCalls() - r0;
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["reads/frame"] = frames ? double(reads) / double(frames) : 0;
}
BENCHMARK(BM_HostDemux)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FfmpegDemux(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the file");
  for (auto _ : state)
    state.SetIterationTime(benchscratch::wallSeconds("ffmpeg -nostdin -v error -i '" + p + "' -map 0 -c copy -f null -"));
}
BENCHMARK(BM_FfmpegDemux)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_HostOpen(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the file");
  uint64_t reads = 0;
  for (auto _ : state) {
    const uint64_t r0 = ReadCalls();
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return state.SkipWithError("open failed");
    reads += ReadCalls() - r0;
    mfClose(&h);
  }
  state.counters["reads"] = double(reads) / double(state.iterations());
}
BENCHMARK(BM_HostOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FfprobeStreams(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the file");
  for (auto _ : state) state.SetIterationTime(benchscratch::wallSeconds("ffprobe -v error -show_streams '" + p + "' >/dev/null"));
}
BENCHMARK(BM_FfprobeStreams)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
