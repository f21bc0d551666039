// The MPEG stream plug-in through the host: a 576i25 MPEG-2 program stream
// with MPEG audio layer 2 sound, made by ffmpeg at start,
// LUMRIX_BENCH_ISTREAM_SECONDS long (60 unless set), read as packed 4:2:2
// pictures in order and at 100 random frames. In the same run, for the same
// file and at the same thread count (the processors the run may use, which
// the plug-in's decoder takes as libavcodec counts them): ffmpeg decoding to
// uyvy422 into the null muxer and ffmpeg seeking to each random frame (-ss,
// one picture). The same for a 576p25 program stream with groups of 15
// (Vob15) and the elementary MPEG-2 (M2v) and H.264 (H264) streams of the
// same pictures, which carry no times. docs/performance.md gives the ratios.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "kvutil.h"

namespace {

std::string g_dir, g_vob, g_vob15, g_m2v, g_h264;
uint32_t g_seconds = 60;
constexpr int kFps = 25;
std::vector<uint32_t> g_random;
// A run pinned to some processors (taskset) gives ffmpeg as many threads.
unsigned runProcessors()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}
const unsigned g_threads = runProcessors();

bool run(const std::string& cmd) { return system(cmd.c_str()) == 0; }

bool makeFixture()
{
  const char* n = getenv("LUMRIX_BENCH_ISTREAM_SECONDS");
  if (n && atoi(n) > 0) g_seconds = uint32_t(atoi(n));
  char tmpl[] = "/tmp/lumrix_bench_istream_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  g_vob = g_dir + "/f.vob";
  const std::string d = std::to_string(g_seconds);
  g_vob15 = g_dir + "/g15.vob";
  g_m2v = g_dir + "/f.m2v";
  g_h264 = g_dir + "/f.264";
  const std::string pictures = "ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25:d=" + d;
  if (!run(pictures + " -f lavfi -i sine=r=48000:d=" + d +
           " -map 0:v -map 1:a -c:v mpeg2video -flags +ildct+ilme -top 1 -g 12 -bf 2 -b:v 6M -c:a mp2 -ac 2 "
           "-b:a 256k -f vob '" + g_vob + "'") ||
      !run(pictures + " -f lavfi -i sine=r=48000:d=" + d + " -map 0:v -map 1:a -c:v mpeg2video -g 15 -bf 2 -b:v 6M "
           "-c:a mp2 -f vob '" + g_vob15 + "'") ||
      !run(pictures + " -c:v mpeg2video -g 15 -bf 2 -b:v 6M -f mpeg2video '" + g_m2v + "'") ||
      !run(pictures + " -c:v libx264 -g 25 -bf 3 -pix_fmt yuv420p -f h264 '" + g_h264 + "'"))
    return false;
  std::mt19937 rng(1);
  for (int i = 0; i < 100; ++i) g_random.push_back(std::uniform_int_distribution<uint32_t>(0, g_seconds * kFps - 1)(rng));
  return true;
}

void removeFixture()
{
  if (!g_dir.empty()) run("rm -rf '" + g_dir + "'");
}

void readPictures(benchmark::State& state, const std::string& path, uint32_t type, bool random)
{
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, type);
  if (!h) {
    state.SkipWithError("the plug-in cannot open the fixture");
    return;
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  std::vector<uint8_t> buf(vid.bmi.sizeImage + 4096);
  uint64_t pictures = 0;
  for (auto _ : state) {
    const uint32_t n = random ? uint32_t(g_random.size()) : vid.length;
    for (uint32_t i = 0; i < n; ++i) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      if (mfReadFrame(&h, random ? g_random[i] : i, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0)
        state.SkipWithError("a picture could not be read");
      benchmark::DoNotOptimize(buf.data());
    }
    pictures += n;
  }
  state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
  mfClose(&h);
}

void ffmpegDecode(benchmark::State& state, const std::string& path)
{
  const std::string cmd = "ffmpeg -v error -threads " + std::to_string(g_threads) + " -i '" + path +
                          "' -map 0:v -pix_fmt uyvy422 -f null -";
  for (auto _ : state)
    if (!run(cmd)) state.SkipWithError(cmd.c_str());
  state.counters["pictures/s"] =
      benchmark::Counter(double(g_seconds) * kFps * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One process per random frame: what a tool without frame access pays.
void ffmpegSeeks(benchmark::State& state, const std::string& path)
{
  for (auto _ : state)
    for (uint32_t f : g_random) {
      char at[32];
      snprintf(at, sizeof at, "%.3f", double(f) / kFps);
      if (!run("ffmpeg -v error -threads " + std::to_string(g_threads) + " -ss " + at + " -i '" + path +
               "' -map 0:v -frames:v 1 -pix_fmt uyvy422 -f null -"))
        state.SkipWithError("ffmpeg -ss failed");
    }
  state.counters["pictures/s"] =
      benchmark::Counter(double(g_random.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void registerAll()
{
  const struct {
    const char* name;
    const std::string* path;
    uint32_t type;
  } files[] = {{"Vob", &g_vob, 154}, {"Vob15", &g_vob15, 154}, {"M2v", &g_m2v, 152}, {"H264", &g_h264, 123}};
  for (const auto& f : files) {
    const std::string path = *f.path;
    const uint32_t type = f.type;
    const std::string n = f.name;
    benchmark::RegisterBenchmark(("BM_IStream" + n + "InOrder").c_str(),
                                 [=](benchmark::State& s) { readPictures(s, path, type, false); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("BM_Ffmpeg" + n + "Uyvy").c_str(), [=](benchmark::State& s) { ffmpegDecode(s, path); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("BM_IStream" + n + "Random100").c_str(),
                                 [=](benchmark::State& s) { readPictures(s, path, type, true); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("BM_Ffmpeg" + n + "Seek100").c_str(), [=](benchmark::State& s) { ffmpegSeeks(s, path); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
}

} // namespace

int main(int argc, char** argv)
{
  if (!makeFixture()) {
    fprintf(stderr, "bench_istream: ffmpeg could not make the fixture\n");
    removeFixture();
    return 1;
  }
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeFixture();
  return 0;
}
#else
int main()
{
  fprintf(stderr, "bench_istream: built without the media-file host\n");
  return 0;
}
#endif
