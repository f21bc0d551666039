// Reading a 1080p50 H.264 transport stream of 20 Mb/s through the host:
// stored frames in order (frames/s and MB/s, against one `ffmpeg -i in.ts
// -map 0:v -c copy -f null -` run), 200 frames at random positions (against
// one `ffmpeg -ss T -i in.ts -frames:v 1 -c copy -f null -` each), and the
// open (against `ffprobe -show_streams`). The clip lasts
// $LUMRIX_BENCH_TS_SECONDS seconds (600 by default; ffmpeg makes it once
// per run, which takes a while). LUMRIX_BENCH_TS_FILE names one made before
// (the same command, kept), so two builds can be compared without remaking it.
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "benchscratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A missing, non-numeric, zero or negative value gives 600, since atoi yields 0 for text it cannot
// read. BM_FfmpegSeekOneFrame also draws its positions from this number.
int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_TS_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 600;
}

const std::string& BenchFile()
{
  // The static initialiser runs the lambda once per process, so the benchmarks share one clip, and
  // a failure is remembered as an empty path that makes each of them skip.
  static const std::string path = [] {
    // Returning here comes before the exit handler is registered, so a clip supplied by the user
    // is never deleted.
    if (const char* given = getenv("LUMRIX_BENCH_TS_FILE")) return std::string(given);
    char dir[] = "/tmp/bench_ts_read.XXXXXX";
    if (!mkdtemp(dir)) return std::string();
    // Static because the exit handler captures nothing and runs long after this lambda has
    // returned. It is built before the handler is registered, so it is destroyed only after the
    // handler has run.
    static std::string made = std::string(dir) + "/clip_1080p50.ts";
    std::atexit([] {
      std::remove(made.c_str());
      // rmdir removes only an empty folder, so the clip has to go first. The folder is the path up
      // to its last slash.
      rmdir(made.substr(0, made.rfind('/')).c_str());
    });
    // At 20 Mb/s the default 600 seconds come to about 1.5 GB under /tmp. A key frame at least
    // every 50 pictures means one a second, and the B-frames make stored order differ from display
    // order.
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -t " +
                            std::to_string(Seconds()) +
                            " -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 10M -g 50 -bf 2"
                            " -pix_fmt yuv420p -f mpegts '" + made + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return made;
  }();
  return path;
}

// Owns one open handle and the buffer its reads go to. rec.data points into buf, so buf must not
// be resized after construction, and the object must not be copied, or two destructors would close
// the same handle.
struct Opened {
  MFHANDLE h = nullptr;
  XJQVIDEO vid{};
  std::vector<uint8_t> buf;
  DFRAME rec{};
  explicit Opened(const std::string& p)
  {
    h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return;
    mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    // With no record passed, the result for frame 0 is used as a byte count to size the buffer.
    // The later calls pass rec and treat 0 as success.
    buf.resize(mfReadFrame(&h, 0, 1, 1, 1, nullptr, nullptr));
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
  }
  ~Opened()
  {
    if (h) mfClose(&h);
  }
};

void BM_TsReadInOrder(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    // Opening and closing fall inside the timed loop, as they do in the ffmpeg run this is
    // compared with.
    Opened f(p);
    for (uint32_t i = 0; i < f.vid.length; ++i) {
      if (mfReadFrame(&f.h, i, 1, 1, 1, &f.rec, nullptr) != 0) return state.SkipWithError("read failed");
      bytes += f.rec.length;
      ++frames;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_FfmpegCopyInOrder(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  for (auto _ : state) {
    const double s = benchscratch::wallSeconds("ffmpeg -nostdin -v error -i '" + p + "' -map 0:v -c copy -f null - ");
    // The work happens in a child process, so the wall time is handed over by hand. This needs
    // UseManualTime at the registration.
    state.SetIterationTime(s);
  }
}

// Median and 95th percentile of a set of times, in milliseconds.
void Percentiles(benchmark::State& state, std::vector<double> t)
{
  if (t.empty()) return;
  std::sort(t.begin(), t.end());
  // For 200 times this is index 100, the 101st smallest; the 95th percentile below is index 190.
  state.counters["median_ms"] = t[t.size() / 2] * 1e3;
  state.counters["p95_ms"] = t[std::min(t.size() - 1, t.size() * 95 / 100)] * 1e3;
}

void BM_TsReadRandom(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  // Opened once outside the loop, so the times hold only the reads, while each ffmpeg run also
  // pays for its start and open.
  Opened f(p);
  // The fixed seed repeats the same positions on every run over a clip of the same length, so two
  // builds read the same frames.
  std::mt19937 rng(3);
  // Both bounds are inclusive, hence length - 1. The test for 0 keeps the subtraction from
  // wrapping to 4294967295.
  std::uniform_int_distribution<uint32_t> pick(0, f.vid.length ? f.vid.length - 1 : 0);
  std::vector<double> times;
  for (auto _ : state) {
    for (int k = 0; k < 200; ++k) {
      const uint32_t i = pick(rng);
      const auto t0 = std::chrono::steady_clock::now();
      if (mfReadFrame(&f.h, i, 1, 1, 1, &f.rec, nullptr) != 0) return state.SkipWithError("read failed");
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  Percentiles(state, times);
}

void BM_FfmpegSeekOneFrame(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  std::mt19937 rng(3);
  // Stops a second before the end so that a picture still follows the seek point; 600 seconds give
  // 0 to 599. The seed matches BM_TsReadRandom, but the positions are times, not the same frames.
  std::uniform_real_distribution<double> pick(0, Seconds() - 1);
  std::vector<double> times;
  for (auto _ : state) {
    for (int k = 0; k < 200; ++k) {
      char t[32];
      snprintf(t, sizeof t, "%.2f", pick(rng));
      times.push_back(benchscratch::wallSeconds(std::string("ffmpeg -nostdin -v error -ss ") + t + " -i '" + p +
                                  "' -frames:v 1 -c copy -f null - "));
    }
  }
  Percentiles(state, times);
}

void BM_TsOpen(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  for (auto _ : state) {
    // Each pass covers the open, the file info, the size query for frame 0 and, at the end of the
    // scope, the close.
    Opened f(p);
    if (!f.h) return state.SkipWithError("open failed");
  }
}

void BM_FfprobeStreams(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  for (auto _ : state) state.SetIterationTime(benchscratch::wallSeconds("ffprobe -v error -show_streams '" + p + "' >/dev/null"));
}

}  // namespace

BENCHMARK(BM_TsReadInOrder)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FfmpegCopyInOrder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
// One iteration already holds 200 reads, so the row's time is their total and the counters give
// the time of a single read.
BENCHMARK(BM_TsReadRandom)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FfmpegSeekOneFrame)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TsOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FfprobeStreams)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_MAIN();
