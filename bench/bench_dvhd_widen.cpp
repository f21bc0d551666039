// The monitors' widening of a DVCPRO HD picture (1080i, 1280 and 1440
// coded samples a line) to the card's 1920, one thread: into a pool frame
// with the frame's description as the monitor hand-off takes it, and into
// a reused work picture, beside libswscale's bicubic scale of the same
// picture to 1920 (ffmpeg's scale filter, one thread) in the same run.
// What the first costs over the second is the pool frame.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "capturecommon.h"
#include "framemem.h"

#include "benchframes.h"

#if defined(LUMRIX_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

constexpr uint32_t kWide = 1920, kLines = 1080;

uint32_t narrowOf(benchmark::State& s) { return uint32_t(s.range(0)); }

// A recorded frame holding a narrow picture.
DFRAME* narrowFrame(uint32_t narrow)
{
  const std::vector<uint8_t> pic = benchframes::noise(size_t(narrow) * kLines * 2, 11);
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, uint32_t(pic.size()), DFRAME_EXT_RECORD_SIZE, &f) != 0 || !f) return nullptr;
  memcpy(f->data, pic.data(), pic.size());
  f->length = uint32_t(pic.size());
  f->frameNumber = 7;
  return f;
}

void BM_DvHdWidenIntoPoolFrame(benchmark::State& s)
{
  DFRAME* f = narrowFrame(narrowOf(s));
  CaptureDvHdLines lines;
  if (!f) {
    s.SkipWithError("no frame");
    return;
  }
  for (auto _ : s) {
    DFRAME* shown = lines.Resampled(f, narrowOf(s), kWide, kLines);
    if (!shown) {
      s.SkipWithError("not widened");
      break;
    }
    benchmark::DoNotOptimize(shown->data);
    DFrameMem(DFM_FREE, 0, 0, &shown);
  }
  DFrameMem(DFM_FREE, 0, 0, &f);
  benchframes::rate(s);
}

void BM_DvHdWidenIntoWorkPicture(benchmark::State& s)
{
  DFRAME* f = narrowFrame(narrowOf(s));
  CaptureDvHdLines lines;
  std::vector<uint8_t> work(size_t(kWide) * kLines * 2);
  if (!f) {
    s.SkipWithError("no frame");
    return;
  }
  for (auto _ : s) {
    if (!lines.Resample(f->data, narrowOf(s), work.data(), kWide, kLines)) {
      s.SkipWithError("not widened");
      break;
    }
    benchmark::ClobberMemory();
  }
  DFrameMem(DFM_FREE, 0, 0, &f);
  benchframes::rate(s);
}

BENCHMARK(BM_DvHdWidenIntoPoolFrame)->Arg(1280)->Arg(1440)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DvHdWidenIntoWorkPicture)->Arg(1280)->Arg(1440)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(LUMRIX_BENCH_SWSCALE)
void BM_SwsScaleTo1920(benchmark::State& s)
{
  const int from = int(narrowOf(s)), w = int(kWide), h = int(kLines);
  SwsContext* c = sws_getContext(from, h, AV_PIX_FMT_UYVY422, w, h, AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr,
                                 nullptr, nullptr);
  if (!c) {
    s.SkipWithError("no swscale context");
    return;
  }
  const std::vector<uint8_t> src = benchframes::noise(size_t(from) * h * 2, 11);
  std::vector<uint8_t> dst(size_t(w) * h * 2);
  const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
  const int inStride[4] = {2 * from, 0, 0, 0};
  uint8_t* out[4] = {dst.data(), nullptr, nullptr, nullptr};
  const int outStride[4] = {2 * w, 0, 0, 0};
  for (auto _ : s) {
    sws_scale(c, in, inStride, 0, h, out, outStride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(c);
  benchframes::rate(s);
}

BENCHMARK(BM_SwsScaleTo1920)->Arg(1280)->Arg(1440)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
