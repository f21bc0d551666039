// Timecode on the AJA board: LTC read out of ten minutes of 48 kHz audio by
// the board's reader, beside libltc's decoder on the same samples
// (items = samples, so the rates read as samples/s).
#include "konaltc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#ifdef LUMRIX_BENCH_LIBLTC
#include <ltc.h>
#endif

namespace {

const uint32_t kRate = 48000;
const int kFrames = 10 * 60 * 25;   // ten minutes at 25 frames a second
const int kChunk = 1920;            // a frame's samples per call, as on the board

const std::vector<int16_t>& tenMinutes()
{
  static const std::vector<int16_t> s = [] {
    std::vector<int16_t> out;
    out.reserve(size_t(kFrames) * kChunk);
    LtcAudioGenerator g;
    for (int k = 0; k < kFrames; ++k) {
      const uint32_t n = g.SetFrame(900000 + k, k, 8);
      const size_t at = out.size();
      out.resize(at + n);
      out.resize(at + g.Render16(out.data() + at, n));
    }
    return out;
  }();
  return s;
}

void BM_LtcReader(benchmark::State& state)
{
  const std::vector<int16_t>& s = tenMinutes();
  int64_t frames = 0;
  for (auto _ : state) {
    LtcAudioReader r;
    r.SelectSampleType(3);
    frames = 0;
    for (size_t at = 0; at < s.size(); at += kChunk) {
      r.Feed(s.data() + at, int(std::min<size_t>(kChunk, s.size() - at)));
      int32_t f = 0, ub = 0, t = 8;
      while (r.Decode(f, ub, t) == 0) ++frames;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.size()));
  state.counters["frames"] = double(frames);
}
BENCHMARK(BM_LtcReader)->Unit(benchmark::kMillisecond);

#ifdef LUMRIX_BENCH_LIBLTC
void BM_LibltcDecoder(benchmark::State& state)
{
  std::vector<int16_t> s = tenMinutes();
  int64_t frames = 0;
  for (auto _ : state) {
    LTCDecoder* d = ltc_decoder_create(kChunk, 32);
    frames = 0;
    for (size_t at = 0; at < s.size(); at += kChunk) {
      ltc_decoder_write_s16(d, s.data() + at, std::min<size_t>(kChunk, s.size() - at), ltc_off_t(at));
      LTCFrameExt fx;
      while (ltc_decoder_read(d, &fx)) ++frames;
    }
    ltc_decoder_free(d);
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.size()));
  state.counters["frames"] = double(frames);
}
BENCHMARK(BM_LibltcDecoder)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
