// The FFmpeg bridge through the host: a 1080p H.264 and a 1080p HEVC
// Matroska file (which only the bridge reads: an MP4 would go to the
// QuickTime plug-in, which ranks above it; each row's label names the file
// type that read it), made by ffmpeg at start, LUMRIX_BENCH_BRIDGE_SECONDS
// long at 25 frames a second (4 unless set), read as '2vuy' pictures in order and at 100
// random frames; and FFV1 writing of 1080p '2vuy' pictures into Matroska.
// In the same run, for the same files: ffmpeg decoding to uyvy422 into the
// null muxer (also with slice threads only), ffmpeg seeking to each of the
// random frames (-ss, one picture) and ffmpeg encoding the same pictures
// with the same FFV1 settings (process start included). The README gives
// the ratios.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "kvutil.h"

namespace {

std::string g_dir, g_h264, g_hevc, g_raw;
uint32_t g_seconds = 4;
constexpr int kW = 1920, kH = 1080, kFps = 25;
std::vector<uint32_t> g_random;  // the random frames, the same for every reader

bool run(const std::string& cmd) { return system(cmd.c_str()) == 0; }

bool makeFixtures()
{
  const char* n = getenv("LUMRIX_BENCH_BRIDGE_SECONDS");
  if (n && atoi(n) > 0) g_seconds = uint32_t(atoi(n));
  char tmpl[] = "/tmp/lumrix_bench_bridge_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  g_h264 = g_dir + "/h264.mkv";
  g_hevc = g_dir + "/hevc.mkv";
  g_raw = g_dir + "/pictures.uyvy";
  const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=" + std::to_string(g_seconds);
  if (!run(src + " -c:v libx264 -preset veryfast -bf 2 -g 25 -pix_fmt yuv420p '" + g_h264 + "'")) return false;
  if (!run(src + " -c:v libx265 -preset ultrafast -x265-params log-level=error -g 25 -pix_fmt yuv420p '" + g_hevc +
           "'"))
    return false;
  if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 50 -f rawvideo -pix_fmt uyvy422 '" +
           g_raw + "'"))
    return false;
  std::mt19937 rng(1);
  const uint32_t frames = g_seconds * kFps;
  for (int i = 0; i < 100; ++i) g_random.push_back(std::uniform_int_distribution<uint32_t>(0, frames - 1)(rng));
  return true;
}

void removeFixtures()
{
  if (!g_dir.empty()) run("rm -rf '" + g_dir + "'");
}

void readPictures(benchmark::State& state, const std::string& file, bool random)
{
  MFHANDLE h = mfOpen(file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
  char patterns[512] = {}, shortName[256] = {}, longName[512] = {};
  uint32_t flags = 0, reserved = 0;
  if (mfGetFileTypeInfo(sys.fileType, patterns, shortName, longName, &flags, &reserved) == 0)
    state.SetLabel(std::string("read by ") + shortName);
  std::vector<uint8_t> buf(vid.bmi.sizeImage);
  uint64_t pictures = 0;
  for (auto _ : state) {
    const uint32_t n = random ? uint32_t(g_random.size()) : vid.length;
    for (uint32_t i = 0; i < n; ++i) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      mfReadFrame(&h, random ? g_random[i] : i, 1, 1, MF_READ_VIDEO, &rec, nullptr);
      benchmark::DoNotOptimize(buf.data());
    }
    pictures += n;
  }
  state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
  mfClose(&h);
}

void BM_BridgeH264InOrder(benchmark::State& s) { readPictures(s, g_h264, false); }
void BM_BridgeH264Random100(benchmark::State& s) { readPictures(s, g_h264, true); }
void BM_BridgeHevcInOrder(benchmark::State& s) { readPictures(s, g_hevc, false); }
void BM_BridgeHevcRandom100(benchmark::State& s) { readPictures(s, g_hevc, true); }

void tool(benchmark::State& state, const std::string& cmd, double pictures)
{
  for (auto _ : state)
    if (!run(cmd)) state.SkipWithError(cmd.c_str());
  state.counters["pictures/s"] = benchmark::Counter(pictures * double(state.iterations()), benchmark::Counter::kIsRate);
}

void decodeAll(benchmark::State& s, const std::string& file, const char* extra)
{
  tool(s, "ffmpeg -v error " + std::string(extra) + " -i '" + file + "' -pix_fmt uyvy422 -f null -",
       double(g_seconds) * kFps);
}

// One process per random frame: what a tool without frame access pays.
void seekEach(benchmark::State& state, const std::string& file)
{
  for (auto _ : state)
    for (uint32_t f : g_random) {
      char at[32];
      snprintf(at, sizeof at, "%.3f", double(f) / kFps);
      if (!run("ffmpeg -v error -ss " + std::string(at) + " -i '" + file + "' -frames:v 1 -pix_fmt uyvy422 -f null -"))
        state.SkipWithError("ffmpeg -ss failed");
    }
  state.counters["pictures/s"] =
      benchmark::Counter(double(g_random.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegH264Uyvy(benchmark::State& s) { decodeAll(s, g_h264, ""); }
void BM_FfmpegH264UyvySlice(benchmark::State& s) { decodeAll(s, g_h264, "-thread_type slice"); }
void BM_FfmpegH264Seek100(benchmark::State& s) { seekEach(s, g_h264); }
void BM_FfmpegHevcUyvy(benchmark::State& s) { decodeAll(s, g_hevc, ""); }
void BM_FfmpegHevcUyvySlice(benchmark::State& s) { decodeAll(s, g_hevc, "-thread_type slice"); }
void BM_FfmpegHevcSeek100(benchmark::State& s) { seekEach(s, g_hevc); }

// 50 pictures written as FFV1 10-bit 4:2:2 into Matroska (one slice,
// version 1, range coder with its own states) through the host.
void BM_BridgeFfv1Write(benchmark::State& state)
{
  FILE* f = fopen(g_raw.c_str(), "rb");
  if (!f) {
    state.SkipWithError("no pictures");
    return;
  }
  const size_t bytes = size_t(kW) * kH * 2;
  std::vector<uint8_t> pictures(bytes * 50);
  const size_t got = fread(pictures.data(), 1, pictures.size(), f);
  fclose(f);
  if (got != pictures.size()) {
    state.SkipWithError("short pictures");
    return;
  }
  const std::string out = g_dir + "/written.mkv";
  for (auto _ : state) {
    MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 187);
    if (!h) {
      state.SkipWithError("cannot create");
      return;
    }
    XJQVIDEO vid{};
    vid.bmi.size = 40;
    vid.bmi.width = kW;
    vid.bmi.height = kH;
    vid.bmi.bitCount = 16;
    vid.bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
    vid.bmi.sizeImage = uint32_t(bytes);
    vid.fccHandler = XJQ_FCC('F', 'F', 'V', '1');
    vid.rate = kFps;
    vid.scale = 1;
    mfSetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    for (int i = 0; i < 50; ++i) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = &pictures[size_t(i) * bytes];
      rec.capacity = rec.length = uint32_t(bytes);
      mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
    }
    mfClose(&h);
  }
  state.counters["pictures/s"] = benchmark::Counter(50.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegFfv1Write(benchmark::State& s)
{
  tool(s,
       "ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -r 25 -i '" + g_raw +
           "' -c:v ffv1 -level 1 -slices 1 -coder 2 -g 1 -pix_fmt yuv422p10le '" + g_dir + "/ffmpeg.mkv'",
       50.0);
}

BENCHMARK(BM_BridgeH264InOrder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegH264Uyvy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegH264UyvySlice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeH264Random100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegH264Seek100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BridgeHevcInOrder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegHevcUyvy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegHevcUyvySlice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeHevcRandom100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegHevcSeek100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BridgeFfv1Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegFfv1Write)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  if (!makeFixtures()) {
    fprintf(stderr, "bench_ffmpeg_bridge: ffmpeg could not make the fixtures\n");
    removeFixtures();
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeFixtures();
  return 0;
}
#else
int main()
{
  fprintf(stderr, "bench_ffmpeg_bridge: built without the media-file host\n");
  return 0;
}
#endif
