// Reading a 2160p25 ProRes 4444 movie with 16 channels of 24-bit PCM
// through the host: every stored frame in order with its sound as eight
// pairs of 32-bit samples, against one `ffmpeg -i f -map 0 -c copy -f null
// -` run over the same file (ffmpeg's process start included); then the
// decoded pictures of a 1080p H.264 movie with B-pictures, in order, against
// `ffmpeg -threads N -i f -f null -` at the same number of decoder threads.
// The clips last $LUMRIX_BENCH_MOV_SECONDS seconds (4 by default).
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "benchhost.h"
#include "benchscratch.h"

namespace {

// Times in-process reads through the host against whole ffmpeg processes, on two clips that ffmpeg
// itself generates. Each clip path is a function-local static, so the first benchmark to need a
// clip encodes it before its timing loop starts, and later ones reuse it. An empty path is the
// failure signal: it passes from the scratch folder through the clip builder to the benchmarks,
// which then skip with an error. An unset, non-numeric, zero or negative length setting falls back
// to 4 seconds.
int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_MOV_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 4;
}

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_mov_read");
  return dir;
}

// Returns the path only when ffmpeg exits with 0, otherwise an empty string. The arguments go to
// the shell as they stand, so callers must quote parts such as a filter containing '|' themselves.
std::string Make(const std::string& name, const std::string& args)
{
  if (Folder().empty()) return std::string();
  const std::string path = Folder() + "/" + name;
  const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

const std::string& ProresClip()
{
  static const std::string path = [] {
    std::string pan = "pan=16c";
    // Every output channel is the mono tone at its own gain digit. Integer division gives
    // neighbours the same gain: channels 0 and 1 get 0.9, channels 14 and 15 get 0.2.
    for (int i = 0; i < 16; ++i) pan += "|c" + std::to_string(i) + "=0." + std::to_string(9 - i / 2) + "*c0";
    return Make("prores4444_16ch.mov", "-f lavfi -i testsrc2=size=3840x2160:rate=25 -f lavfi -i "
                                       "sine=frequency=1000:sample_rate=48000 -t " + std::to_string(Seconds()) +
                                           " -af '" + pan + "' -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le"
                                           " -c:a pcm_s24le");
  }();
  return path;
}

const std::string& H264Clip()
{
  // Twice the configured length: the default 4 seconds gives 8 seconds, or 200 frames at 25 a
  // second.
  static const std::string path =
      Make("h264_1080p.mov", "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t " + std::to_string(Seconds() * 2) +
                                 " -c:v libx264 -preset veryfast -bf 3 -g 25 -pix_fmt yuv420p");
  return path;
}

void BM_MovReadFramesAndPairs(benchmark::State& state)
{
  const std::string& p = ProresClip();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    benchhost::Clip clip(p);
    if (!clip.open()) return state.SkipWithError("open failed");
    if (const char* failed = clip.readAll(8, &frames, &bytes)) return state.SkipWithError(failed);
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_FfmpegCopyAll(benchmark::State& state)
{
  const std::string& p = ProresClip();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  for (auto _ : state) state.SetIterationTime(benchscratch::wallSeconds("ffmpeg -nostdin -v error -i '" + p + "' -map 0 -c copy -f null -"));
}

unsigned Threads()
{
  // The standard lets hardware_concurrency return 0 when the count is unknown, hence the fallback
  // to 4.
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 4u;
}

void BM_MovDecodeInOrder(benchmark::State& state)
{
  const std::string& p = H264Clip();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  // Counted across all iterations, because a rate counter divides the total by the time of the
  // whole run.
  uint64_t frames = 0;
  for (auto _ : state) {
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return state.SkipWithError("open failed");
    XJQVIDEO vid{};
    mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    // With no record the call's result serves as the buffer size. It is asked for frame 0 only,
    // and the one buffer then takes every picture in the loop.
    std::vector<uint8_t> buf(mfReadFrameUnc(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0));
    DFRAME rec{};
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    for (uint32_t i = 0; i < vid.length; ++i) {
      // With a record, the same call returns a status instead, where 0 means success.
      if (mfReadFrameUnc(&h, i, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0) != 0) return state.SkipWithError("decode failed");
      ++frames;
    }
    mfClose(&h);
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["threads"] = Threads();
}

void BM_FfmpegDecode(benchmark::State& state)
{
  const std::string& p = H264Clip();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  for (auto _ : state)
    state.SetIterationTime(benchscratch::wallSeconds("ffmpeg -nostdin -v error -threads " + std::to_string(Threads()) + " -i '" + p +
                                       "' -map 0:v -pix_fmt uyvy422 -f null -"));
}

}  // namespace

BENCHMARK(BM_MovReadFramesAndPairs)->Unit(benchmark::kMillisecond)->Iterations(3);
// Manual time makes the reported figure the wall time passed to SetIterationTime; this process's
// own CPU time would leave out the work done in the ffmpeg child.
BENCHMARK(BM_FfmpegCopyAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MovDecodeInOrder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
