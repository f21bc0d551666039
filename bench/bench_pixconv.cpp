// Pixel conversions of 3840 x 2160 frames: ours (on the calling thread and
// with the band pool) beside libswscale's for the same pair. libswscale has
// no v210 layout (v210 is a codec in FFmpeg): its nearest work, UYVY to and
// from planar 4:2:2 10-bit, stands beside our UYVY <-> v210.
//
// The bench target links pixconv (which brings its header) and, with
// LUMRIX_BENCH_SWSCALE defined, libswscale; without them the program only
// says what it lacks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#if __has_include("pixconv.h")
#include "pixconv.h"
#define HAVE_PIXCONV 1
#endif

#if defined(LUMRIX_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

constexpr int kW = 3840, kH = 2160;

[[maybe_unused]] std::vector<uint8_t> noise(size_t n)
{
  std::mt19937 rng(1);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(16 + rng() % 220);
  return b;
}

#if HAVE_PIXCONV
void ours(benchmark::State& state, uint32_t from, uint32_t to)
{
  const uint32_t flags = state.range(0) ? 0 : PC_FLAG_NO_THREADS;
  const PCFRAMEDESC s{from, kW, kH, 0, 0, flags}, d{to, kW, kH, 0, 0, flags};
  std::vector<uint8_t> src = noise(pcFrameBytes(&s)), dst(pcFrameBytes(&d));
  if (from == PC_FMT_V210) { // valid v210 words: convert a picture first
    const PCFRAMEDESC u{PC_FMT_UYVY, kW, kH, 0, 0, 0};
    const std::vector<uint8_t> uyvy = noise(pcFrameBytes(&u));
    pcConvertFrame(&u, uyvy.data(), &s, src.data());
  }
  for (auto _ : state) {
    if (pcConvertFrame(&s, src.data(), &d, dst.data()) != PC_OK) {
      state.SkipWithError("conversion refused");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PixconvUyvyToBgra(benchmark::State& state) { ours(state, PC_FMT_UYVY, PC_FMT_BGRA); }
void BM_PixconvUyvyToV210(benchmark::State& state) { ours(state, PC_FMT_UYVY, PC_FMT_V210); }
void BM_PixconvV210ToUyvy(benchmark::State& state) { ours(state, PC_FMT_V210, PC_FMT_UYVY); }
void BM_PixconvI420ToUyvy(benchmark::State& state) { ours(state, PC_FMT_I420, PC_FMT_UYVY); }
// Argument: 0 on the calling thread, 1 with the band pool.
BENCHMARK(BM_PixconvUyvyToBgra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixconvUyvyToV210)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixconvV210ToUyvy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixconvI420ToUyvy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#else
void BM_PixconvMissing(benchmark::State& state)
{
  for (auto _ : state) state.SkipWithError("built without pixconv: link the bench target with pixconv");
}
BENCHMARK(BM_PixconvMissing);
#endif

#if defined(LUMRIX_BENCH_SWSCALE)
// One libswscale conversion between packed or planar layouts of the frame.
void swscale(benchmark::State& state, AVPixelFormat from, AVPixelFormat to)
{
  SwsContext* c = sws_getContext(kW, kH, from, kW, kH, to, SWS_POINT, nullptr, nullptr, nullptr);
  if (!c) {
    state.SkipWithError("libswscale refused the pair");
    return;
  }
  // Plane layouts of the three formats used here.
  auto planes = [](AVPixelFormat f, std::vector<uint8_t>& buf, uint8_t* p[4], int stride[4]) {
    for (int i = 0; i < 4; ++i) {
      p[i] = nullptr;
      stride[i] = 0;
    }
    if (f == AV_PIX_FMT_YUV422P10LE) {
      buf = noise(size_t(kW) * kH * 4);
      for (size_t i = 1; i < buf.size(); i += 2) buf[i] &= 3;
      p[0] = buf.data();
      p[1] = p[0] + size_t(kW) * kH * 2;
      p[2] = p[1] + size_t(kW) * kH;
      stride[0] = kW * 2;
      stride[1] = stride[2] = kW;
      return;
    }
    const int bpp = f == AV_PIX_FMT_BGRA ? 4 : 2;
    buf = noise(size_t(kW) * kH * size_t(bpp));
    p[0] = buf.data();
    stride[0] = kW * bpp;
  };
  std::vector<uint8_t> sbuf, dbuf;
  uint8_t *sp[4], *dp[4];
  int ss[4], ds[4];
  planes(from, sbuf, sp, ss);
  planes(to, dbuf, dp, ds);
  for (auto _ : state) {
    sws_scale(c, sp, ss, 0, kH, dp, ds);
    benchmark::ClobberMemory();
  }
  sws_freeContext(c);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SwscaleUyvyToBgra(benchmark::State& state) { swscale(state, AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGRA); }
void BM_SwscaleUyvyToYuv422p10(benchmark::State& state)
{
  swscale(state, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV422P10LE);
}
void BM_SwscaleYuv422p10ToUyvy(benchmark::State& state)
{
  swscale(state, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_UYVY422);
}
BENCHMARK(BM_SwscaleUyvyToBgra)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscaleUyvyToYuv422p10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscaleYuv422p10ToUyvy)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
