// Display conversions of 3840 x 2160 frames to BGRA: ours (calling thread
// alone and with the worker pool) beside libswscale's. libswscale reads no
// v210 (a codec in FFmpeg), so its figure for 10-bit 4:2:2 is from planar
// yuv422p10le, the layout a v210 decoder hands it, without the unpacking.
// libswscale runs twice: its default path (chroma of a pair shared, as
// ours does on even pixels) and with full chroma interpolation (ours
// interpolates odd pixels).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pixconv.h"
#include "pixconv_display.h"

#if defined(LUMRIX_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

constexpr int kW = 3840, kH = 2160;

std::vector<uint8_t> legalNoise(size_t n)
{
  std::mt19937 rng(5);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(16 + rng() % 220);
  return b;
}

void ours(benchmark::State& state, uint32_t fourcc)
{
  const uint32_t options = PC_DISP_BT709 | (state.range(0) ? 0u : PC_DISP_NO_THREADS);
  const uint32_t row = pcDisplayRowBytes(fourcc, kW);
  std::vector<uint8_t> src(size_t(row) * kH), dst(size_t(kW) * kH * 4);
  if (fourcc == PC_FMT_V210) {
    const PCFRAMEDESC u{PC_FMT_UYVY, kW, kH, 0, 0, 0}, v{PC_FMT_V210, kW, kH, 0, 0, 0};
    const std::vector<uint8_t> uyvy = legalNoise(pcFrameBytes(&u));
    pcConvertFrame(&u, uyvy.data(), &v, src.data());
  } else {
    src = legalNoise(src.size());
  }
  for (auto _ : state) {
    if (pcDisplayToRgb(fourcc, src.data(), row, src.size(), dst.data(), kW * 4, dst.size(), kW, kH, options) !=
        PC_OK) {
      state.SkipWithError("conversion refused");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OursUyvyToBgra(benchmark::State& state) { ours(state, PC_FMT_UYVY); }
void BM_OursV210ToBgra(benchmark::State& state) { ours(state, PC_FMT_V210); }
// Argument: 0 on the calling thread, 1 with the worker pool.
BENCHMARK(BM_OursUyvyToBgra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursV210ToBgra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(LUMRIX_BENCH_SWSCALE)
void swscale(benchmark::State& state, AVPixelFormat from)
{
  const int flags = SWS_BILINEAR | SWS_ACCURATE_RND | (state.range(0) ? SWS_FULL_CHR_H_INT : 0);
  SwsContext* c = sws_getContext(kW, kH, from, kW, kH, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  if (!c) {
    state.SkipWithError("libswscale refused the pair");
    return;
  }
  // BT.709, legal range in, full range out.
  const int* coefs = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, coefs, 0, coefs, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> src, dst(size_t(kW) * kH * 4);
  const uint8_t* sp[4] = {nullptr, nullptr, nullptr, nullptr};
  int ss[4] = {0, 0, 0, 0};
  if (from == AV_PIX_FMT_YUV422P10LE) {
    src = legalNoise(size_t(kW) * kH * 4);
    for (size_t i = 1; i < src.size(); i += 2) src[i] &= 3;
    sp[0] = src.data();
    sp[1] = sp[0] + size_t(kW) * kH * 2;
    sp[2] = sp[1] + size_t(kW) * kH;
    ss[0] = kW * 2;
    ss[1] = ss[2] = kW;
  } else {
    src = legalNoise(size_t(kW) * kH * 2);
    sp[0] = src.data();
    ss[0] = kW * 2;
  }
  uint8_t* dp[4] = {dst.data(), nullptr, nullptr, nullptr};
  int ds[4] = {kW * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(c, sp, ss, 0, kH, dp, ds);
    benchmark::ClobberMemory();
  }
  sws_freeContext(c);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SwscaleUyvyToBgra(benchmark::State& state) { swscale(state, AV_PIX_FMT_UYVY422); }
void BM_SwscaleYuv422p10ToBgra(benchmark::State& state) { swscale(state, AV_PIX_FMT_YUV422P10LE); }
// Argument: 0 default chroma path, 1 full chroma interpolation.
BENCHMARK(BM_SwscaleUyvyToBgra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscaleYuv422p10ToBgra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
