// A long fragmented MP4 (one fragment a second, $LUMRIX_BENCH_FMP4_SECONDS
// seconds, 7200 by default: two hours of 25 fps H.264 and AAC) read through
// the host: the open (the whole fragment index) and 200 stored frames at
// random positions, beside `ffprobe -show_packets` over the same file (what
// ffmpeg's reader reads to know every packet) and `ffmpeg -ss T -frames:v 1`
// at 20 random positions (a seek and one frame each, process start
// included). Then writing: `mfcopy -i` of a 60 s 1080p25 H.264/AAC MP4 to
// a fragmented MP4 (type 147, with its playlist and manifest) beside
// `ffmpeg -c copy -movflags frag_keyframe+empty_moov` of the same file
// (both processes started each time). The copy stores the pictures and the
// source's AAC units as they are, as ffmpeg's does; beside them stand
// ffmpeg encoding the sound anew (pictures copied, `-c:a aac`), and both
// copying the pictures alone of a source without sound. The writing rows
// count the programs' own processor time (user and system, `child_cpu_ms`
// a run): the CPU column is the bench's, which only waits for them.
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "benchscratch.h"

namespace {

int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_FMP4_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 7200;
}

const std::string& Clip()
{
  static const std::string path = [] {
    const std::string dir = benchscratch::folder("bench_fmp4");
    if (dir.empty()) return std::string();
    const std::string p = dir + "/long.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000 -t " + std::to_string(Seconds()) +
                            " -c:v libx264 -preset ultrafast -g 25 -bf 2 -c:a aac -b:a 32k -movflags "
                            "frag_keyframe+empty_moov+default_base_moof '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void BM_Fmp4OpenAnd200RandomFrames(benchmark::State& state)
{
  const std::string& p = Clip();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  std::mt19937 rng(5);
  std::vector<uint8_t> buf(1 << 20);
  DFRAME rec{};
  for (auto _ : state) {
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return state.SkipWithError("open failed");
    XJQSYSTEM sys{};
    mfGetFileInfo(&h, 1, &sys, nullptr, nullptr, nullptr);
    for (int i = 0; i < 200 && sys.length; ++i) {
      rec = DFRAME{};
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      if (mfReadFrame(&h, rng() % sys.length, 1, 1, 1, &rec, nullptr) != 0) {
        mfClose(&h);
        return state.SkipWithError("read failed");
      }
    }
    mfClose(&h);
  }
}
BENCHMARK(BM_Fmp4OpenAnd200RandomFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfprobeShowPackets(benchmark::State& state)
{
  const std::string& p = Clip();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const std::string cmd = "ffprobe -v error -show_packets -of compact '" + p + "' > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffprobe failed");
}
BENCHMARK(BM_FfprobeShowPackets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ffmpeg20Seeks(benchmark::State& state)
{
  const std::string& p = Clip();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  std::mt19937 rng(5);
  for (auto _ : state)
    for (int i = 0; i < 20; ++i) {
      const std::string cmd = "ffmpeg -nostdin -v error -ss " + std::to_string(rng() % Seconds()) + " -i '" + p +
                              "' -map 0:v -c copy -frames:v 1 -f null - > /dev/null";
      if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_Ffmpeg20Seeks)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& CopySource()
{
  static const std::string path = [] {
    const std::string dir = benchscratch::folder("bench_fmp4_copy");
    if (dir.empty()) return std::string();
    const std::string p = dir + "/src.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast -g 25 -bf 2 "
                            "-c:a aac -ac 2 '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

// The copy source's pictures alone, as ffmpeg copies them.
const std::string& PictureSource()
{
  static const std::string path = [] {
    const std::string& p = CopySource();
    if (p.empty()) return std::string();
    const std::string v = p.substr(0, p.rfind('/')) + "/pictures.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + p + "' -an -c copy '" + v + "'";
    return std::system(cmd.c_str()) == 0 ? v : std::string();
  }();
  return path;
}

// Processor time of the finished programs this one has waited for.
double ChildrenCpuMs()
{
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return (double(r.ru_utime.tv_sec) + double(r.ru_stime.tv_sec)) * 1e3 +
         (double(r.ru_utime.tv_usec) + double(r.ru_stime.tv_usec)) * 1e-3;
}

// Runs `cmd` once an iteration; the row's counter is the programs' time.
void RunTimed(benchmark::State& state, const std::string& cmd, const char* failed)
{
  const double before = ChildrenCpuMs();
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError(failed);
  state.counters["child_cpu_ms"] = benchmark::Counter(ChildrenCpuMs() - before, benchmark::Counter::kAvgIterations);
}

std::string Beside(const char* tool)
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return tool;
  self[n] = 0;
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/tests/" + tool;
}

void BM_Fmp4WriteThroughMfcopy(benchmark::State& state)
{
  const std::string& p = CopySource();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const std::string out = p.substr(0, p.rfind('/')) + "/ours.mp4";
  const std::string cmd = Beside("mfcopy") + " -i '" + p + "' '" + out + "' 147 > /dev/null 2>&1";
  RunTimed(state, cmd, "mfcopy failed");
}
BENCHMARK(BM_Fmp4WriteThroughMfcopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCopyToFragmented(benchmark::State& state)
{
  const std::string& p = CopySource();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const std::string out = p.substr(0, p.rfind('/')) + "/ffmpeg.mp4";
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + p + "' -c copy -movflags frag_keyframe+empty_moov '" +
                          out + "'";
  RunTimed(state, cmd, "ffmpeg failed");
}
BENCHMARK(BM_FfmpegCopyToFragmented)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCopyPicturesEncodeSoundToFragmented(benchmark::State& state)
{
  const std::string& p = CopySource();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const std::string out = p.substr(0, p.rfind('/')) + "/ffmpeg_aac.mp4";
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + p + "' -c:v copy -c:a aac -b:a 128k -movflags "
                          "frag_keyframe+empty_moov '" + out + "'";
  RunTimed(state, cmd, "ffmpeg failed");
}
BENCHMARK(BM_FfmpegCopyPicturesEncodeSoundToFragmented)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fmp4WritePicturesThroughMfcopy(benchmark::State& state)
{
  const std::string& p = PictureSource();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const std::string out = p.substr(0, p.rfind('/')) + "/ours_pictures.mp4";
  const std::string cmd = Beside("mfcopy") + " -i '" + p + "' '" + out + "' 147 > /dev/null 2>&1";
  RunTimed(state, cmd, "mfcopy failed");
}
BENCHMARK(BM_Fmp4WritePicturesThroughMfcopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCopyPicturesToFragmented(benchmark::State& state)
{
  const std::string& p = PictureSource();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const std::string out = p.substr(0, p.rfind('/')) + "/ffmpeg_pictures.mp4";
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + p + "' -c copy -movflags frag_keyframe+empty_moov '" +
                          out + "'";
  RunTimed(state, cmd, "ffmpeg failed");
}
BENCHMARK(BM_FfmpegCopyPicturesToFragmented)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
