// Network capture to a transport-stream file: a 1080p50 H.264 transport
// stream of 20 Mb/s repeated to $LUMRIX_BENCH_CAPTURE_MB (256 by default;
// 2048 for the 2 GB row) fed from memory in 1316-byte blocks into the
// capture sink, which writes the .ts with its .rtin index and .m3u8
// playlist on its writer thread (Gb/s, CPU seconds, the longest chunk
// write); beside `ffmpeg -threads 1 -i big.ts -map 0 -c copy -f mpegts
// out.ts` on the same bytes from a file. Files go under /tmp and are
// removed.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wexlcapture.h"

namespace {

size_t TargetBytes()
{
  const char* s = getenv("LUMRIX_BENCH_CAPTURE_MB");
  const long v = s ? atol(s) : 0;
  return size_t(v > 0 ? v : 256) << 20;
}

struct Scratch {
  std::string dir, clip, big;
  std::vector<uint8_t> bytes;
  Scratch()
  {
    char d[] = "/tmp/bench_net_capture.XXXXXX";
    if (!mkdtemp(d)) return;
    dir = d;
    clip = dir + "/clip.ts";
    big = dir + "/big.ts";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -t 10"
                            " -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 10M -g 50 -bf 2"
                            " -pix_fmt yuv420p -f mpegts '" + clip + "'";
    if (std::system(cmd.c_str()) != 0) return;
    std::ifstream f(clip, std::ios::binary);
    const std::vector<uint8_t> one((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (one.empty()) return;
    while (bytes.size() < TargetBytes()) bytes.insert(bytes.end(), one.begin(), one.end());
    std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~Scratch()
  {
    for (const char* n : {"clip.ts", "big.ts", "out.ts", "out.rtin", "out.m3u8", "out.ackr", "out.discontinuities", "ref.ts"})
      std::remove((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }
};

Scratch& S()
{
  static Scratch s;
  return s;
}

double CpuSeconds(int who)
{
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void BM_CaptureToTsFromMemory(benchmark::State& state)
{
  Scratch& s = S();
  if (s.bytes.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    const std::string out = s.dir + "/out.ts";
    std::remove(out.c_str());
    std::remove((s.dir + "/out.ackr").c_str());
    wexl::CaptureSink sink(out);
    for (size_t at = 0; at < s.bytes.size(); at += 1316)
      sink.AddData(s.bytes.data() + at, std::min<size_t>(1316, s.bytes.size() - at));
    sink.CloseCapture();
    bytes += sink.BytesWritten();
  }
  state.counters["Gb/s"] = benchmark::Counter(double(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu0;
}
BENCHMARK(BM_CaptureToTsFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FfmpegCopyToTs(benchmark::State& state)
{
  Scratch& s = S();
  if (s.bytes.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0;
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -i '" + s.big + "' -map 0 -c copy -f mpegts '" +
                            s.dir + "/ref.ts'";
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    bytes += s.bytes.size();
  }
  state.counters["Gb/s"] = benchmark::Counter(double(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
}
BENCHMARK(BM_FfmpegCopyToTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
