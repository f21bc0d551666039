// Timecode conversions of the TCConv layer: frames to text and back.
#include "tcconv.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void BM_FramesToText(benchmark::State& state) {
  const uint32_t format = static_cast<uint32_t>(state.range(0)) | 0x32100;
  char buf[15];
  uint32_t n = 0;
  for (auto _ : state) {
    tcconvFramesToText(n, format, buf);
    benchmark::DoNotOptimize(buf);
    // The stride gives each call a new frame number (0, 997, 1994, ...); n is unsigned, so a long
    // run wraps round instead of overflowing.
    n += 997;
  }
}
BENCHMARK(BM_FramesToText)->Arg(4)->Arg(8)->Arg(32);

void BM_TextToFrames(benchmark::State& state) {
  const uint32_t format = static_cast<uint32_t>(state.range(0)) | 0x100;
  char texts[64][15];
  // The texts are made before timing starts, in the format that will parse them, so the loop below
  // times parsing alone.
  for (uint32_t i = 0; i < 64; ++i) tcconvFramesToText(i * 40009, format, texts[i]);
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t frames;
    // The mask cycles through the 64 texts: i = 64 comes back to text 0.
    benchmark::DoNotOptimize(tcconvTextToFrames(texts[i++ & 63], format, &frames));
  }
}
BENCHMARK(BM_TextToFrames)->Arg(4)->Arg(8)->Arg(32);

void BM_FramesToBcd(benchmark::State& state) {
  uint32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tcconvFramesToBcd(n, 4));
    n += 997;
  }
}
BENCHMARK(BM_FramesToBcd);

}  // namespace

BENCHMARK_MAIN();
