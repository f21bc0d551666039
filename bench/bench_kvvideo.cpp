// Frame-pair analysis of 1920 x 1080 8-bit 4:2:2 pictures: our PSNR + SSIM
// (square windows, the pair ffmpeg's filters compute) beside ffmpeg's psnr
// and ssim filters on the same frames, and our heavier measures (Gaussian
// SSIM, MS-SSIM of all planes) for scale.
//
// The clips are made with ffmpeg at start in a temporary folder: testsrc2
// and an MJPEG copy of it, both as raw UYVY. ffmpeg is timed as a whole run
// over every frame (reading the raw files and its conversion to planar
// included, as a user would run it) and its time divided by the frames;
// BM_FfmpegPsnrSsim runs first, and our benchmarks then report
// "ffmpeg_ratio", ffmpeg's time per frame over ours (above 1: we are faster).
//
// The bench target has to link kvvideo; without it the program only says
// so.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if __has_include("kvvideo.h")
#include "kvvideo.h"
#define HAVE_KVVIDEO 1
#endif

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 16;
constexpr size_t kFrameBytes = size_t(kW) * kH * 2;

struct Clips {
  std::string dir;
  bool ok = false;
  std::vector<uint8_t> ref, cmp;

  Clips()
  {
    char tmpl[] = "/tmp/bench_kvvideo_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    const std::string src = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(kFrames) + " ";
    ok = ff(src + "-pix_fmt uyvy422 -f rawvideo " + dir + "/ref.uyvy") &&
         ff(src + "-c:v mjpeg -q:v 10 -pix_fmt yuvj422p " + dir + "/cmp.avi") &&
         ff("-i " + dir + "/cmp.avi -pix_fmt uyvy422 -f rawvideo " + dir + "/cmp.uyvy");
    if (ok) {
      ref = read(dir + "/ref.uyvy");
      cmp = read(dir + "/cmp.uyvy");
      ok = ref.size() == kFrameBytes * kFrames && cmp.size() == ref.size();
    }
  }
  ~Clips()
  {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  static bool ff(const std::string& args)
  {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    return std::system(cmd.c_str()) == 0;
  }
  static std::vector<uint8_t> read(const std::string& path)
  {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
};

Clips& clips()
{
  static Clips c;
  return c;
}

double g_ffmpegSecondsPerFrame = 0;

void BM_FfmpegPsnrSsim(benchmark::State& state)
{
  Clips& c = clips();
  if (!c.ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const std::string in = "-f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i ";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error " + in + c.dir + "/ref.uyvy " + in + c.dir +
                          "/cmp.uyvy -lavfi \"[0][1]psnr;[0][1]ssim\" -f null -";
  double best = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const double perFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kFrames;
    state.SetIterationTime(perFrame);
    best = best == 0 ? perFrame : std::min(best, perFrame);
  }
  g_ffmpegSecondsPerFrame = best;
  state.counters["frames/s"] = benchmark::Counter(1.0 / best);
}
BENCHMARK(BM_FfmpegPsnrSsim)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

#if HAVE_KVVIDEO
// range(0): 1 = the calling thread only, 0 = one thread per core.
void ours(benchmark::State& state, uint32_t options)
{
  Clips& c = clips();
  if (!c.ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const uint32_t before = kvVideoSetThreads(uint32_t(state.range(0)));
  int n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint8_t* a = c.ref.data() + kFrameBytes * size_t(n);
    uint8_t* b = c.cmp.data() + kFrameBytes * size_t(n);
    const VIDEOANALYZEFRAME fa{a, a, kW, kH, kW * 2, 0, KVVA_FORMAT_YUV2};
    const VIDEOANALYZEFRAME fb{b, b, kW, kH, kW * 2, 0, KVVA_FORMAT_YUV2};
    VIDEOANALYZERESULT r;
    if (kvVideoAnalyze(&fa, &fb, options, &r) != 0) {
      state.SkipWithError("analysis refused");
      break;
    }
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kFrames;
  }
  const double perFrame =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(state.iterations());
  kvVideoSetThreads(before);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (g_ffmpegSecondsPerFrame > 0 && perFrame > 0) state.counters["ffmpeg_ratio"] = g_ffmpegSecondsPerFrame / perFrame;
}

void BM_KvVideoPsnrSsim(benchmark::State& state) { ours(state, KVVA_OPT_PSNR | KVVA_OPT_SSIM_SQUARE); }
void BM_KvVideoGaussianSsim(benchmark::State& state) { ours(state, KVVA_OPT_PSNR | KVVA_OPT_SSIM_GAUSS); }
void BM_KvVideoMsSsimAllPlanes(benchmark::State& state)
{
  ours(state, KVVA_OPT_MSSSIM | KVVA_OPT_MSSSIM_CHROMA);
}
void BM_KvVideoEverything(benchmark::State& state)
{
  ours(state, KVVA_OPT_PSNR | KVVA_OPT_SSIM_GAUSS | KVVA_OPT_MSSSIM | KVVA_OPT_MSSSIM_CHROMA);
}

BENCHMARK(BM_KvVideoPsnrSsim)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvVideoGaussianSsim)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvVideoMsSsimAllPlanes)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvVideoEverything)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
#else
void BM_KvVideoMissing(benchmark::State& state) { state.SkipWithError("built without kvvideo"); }
BENCHMARK(BM_KvVideoMissing);
#endif

} // namespace

BENCHMARK_MAIN();
