// 12-bit RGB card rows ('R12L', 'R12B') of a 1920 x 1080 frame to 48-bit
// RGB, one thread, beside libswscale's gbrp12le to rgb48le of the same
// frame (FFmpeg has no packed 12-bit RGB layout: its planar one is the
// nearest work with the same output).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pixconv_rgb12.h"

#if defined(LUMRIX_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

// Times whole-frame conversions from 12-bit RGB to 48-bit RGB, with source and destination
// allocated before the loop so that only the conversion is measured. Both packed byte orders go
// through ours(), which differs only in the function it picks, and the libswscale run feeds planar
// noise of the same picture size. All of them report frames/s.
constexpr int kW = 1920, kH = 1080;
// Three 12-bit components make 36 bits a pixel, so a row has 1920 * 36 / 8 = 8640 bytes. Adding 7
// rounds up to a whole byte for widths that do not divide evenly.
constexpr int kRow = (kW * 36 + 7) / 8;

// The fixed seed gives the same bytes in each run. Any byte value will do, as packed 12-bit
// samples leave no spare bits.
std::vector<uint8_t> noise(size_t n)
{
  std::mt19937 rng(1);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

void ours(benchmark::State& state, bool bigEndian)
{
  const std::vector<uint8_t> src = noise(size_t(kRow) * kH);
  std::vector<uint8_t> dst(size_t(kW) * kH * 6);
  const auto conv = bigEndian ? ccnvt_rgb12BE_rgb48 : ccnvt_rgb12LE_rgb48;
  for (auto _ : state) {
    conv(dst.data(), src.data(), kW, kH, kRow);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Rgb12LeToRgb48(benchmark::State& state) { ours(state, false); }
void BM_Rgb12BeToRgb48(benchmark::State& state) { ours(state, true); }
BENCHMARK(BM_Rgb12LeToRgb48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rgb12BeToRgb48)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(LUMRIX_BENCH_SWSCALE)
void BM_SwscaleGbrp12ToRgb48(benchmark::State& state)
{
  SwsContext* c = sws_getContext(kW, kH, AV_PIX_FMT_GBRP12LE, kW, kH, AV_PIX_FMT_RGB48LE, SWS_POINT, nullptr, nullptr,
                                 nullptr);
  if (!c) {
    state.SkipWithError("libswscale refused the pair");
    return;
  }
  std::vector<uint8_t> planes = noise(size_t(kW) * kH * 6);
  // Samples are little-endian 16-bit words, so the odd bytes are the high ones; the mask holds
  // each sample to 4095 at most.
  for (size_t i = 1; i < planes.size(); i += 2) planes[i] &= 0x0F;   // 12 significant bits
  std::vector<uint8_t> dst(size_t(kW) * kH * 6);
  const size_t plane = size_t(kW) * kH * 2;
  // The three planes lie one after another in a single buffer, 1920 * 1080 * 2 = 4,147,200 bytes
  // each.
  const uint8_t* sp[4] = {planes.data(), planes.data() + plane, planes.data() + 2 * plane, nullptr};
  const int ss[4] = {kW * 2, kW * 2, kW * 2, 0};
  uint8_t* dp[4] = {dst.data(), nullptr, nullptr, nullptr};
  const int ds[4] = {kW * 6, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(c, sp, ss, 0, kH, dp, ds);
    benchmark::ClobberMemory();
  }
  sws_freeContext(c);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwscaleGbrp12ToRgb48)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
