// The AJA channel's owner-format frame path on one thread: 2vuy to and from
// I420 and YV12 at 1080 and 2160 lines, beside libswscale's same pair (one
// thread, the converter `ffmpeg -f rawvideo -pix_fmt uyvy422 -i in.raw
// -pix_fmt yuv420p` runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pixconv_420.h"

#if defined(LUMRIX_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

std::vector<uint8_t> noise(size_t n)
{
  std::mt19937 rng(11);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(16 + rng() % 220);
  return b;
}

int heightOf(benchmark::State& s) { return int(s.range(0)); }
int widthOf(benchmark::State& s) { return s.range(0) == 2160 ? 3840 : 1920; }

void rate(benchmark::State& s)
{
  s.counters["frames/s"] = benchmark::Counter(double(s.iterations()), benchmark::Counter::kIsRate);
}

enum class Dir { ToI420, ToYv12, FromI420, FromYv12 };

void ours(benchmark::State& s, Dir d)
{
  const uint32_t w = uint32_t(widthOf(s)), h = uint32_t(heightOf(s));
  std::vector<uint8_t> packed = noise(size_t(w) * h * 2), planar = noise(ccnvt_420_bytes(w, h));
  for (auto _ : s) {
    uint32_t n = 0;
    switch (d) {
    case Dir::ToI420: n = ccnvt_2vuy_i420(planar.data(), packed.data(), w, h, 0); break;
    case Dir::ToYv12: n = ccnvt_2vuy_yv12(planar.data(), packed.data(), w, h, 0); break;
    case Dir::FromI420: n = ccnvt_i420_2vuy(packed.data(), planar.data(), w, h, 0); break;
    case Dir::FromYv12: n = ccnvt_yv12_2vuy(packed.data(), planar.data(), w, h, 0, 0); break;
    }
    if (n == 0) {
      s.SkipWithError("conversion refused");
      break;
    }
    benchmark::ClobberMemory();
  }
  rate(s);
}
void BM_Ours2vuyToI420(benchmark::State& s) { ours(s, Dir::ToI420); }
void BM_Ours2vuyToYv12(benchmark::State& s) { ours(s, Dir::ToYv12); }
void BM_OursI420To2vuy(benchmark::State& s) { ours(s, Dir::FromI420); }
void BM_OursYv12To2vuy(benchmark::State& s) { ours(s, Dir::FromYv12); }
BENCHMARK(BM_Ours2vuyToI420)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours2vuyToYv12)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursI420To2vuy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursYv12To2vuy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(LUMRIX_BENCH_SWSCALE)
// YV12 is I420 with its chroma planes swapped: the same work for libswscale.
void sws(benchmark::State& s, bool toPlanar)
{
  const int w = widthOf(s), h = heightOf(s);
  const AVPixelFormat from = toPlanar ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUV420P;
  const AVPixelFormat to = toPlanar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_UYVY422;
  // ffmpeg's own default scaler flags; at equal sizes libswscale takes its
  // unscaled converter either way.
  SwsContext* c = sws_getContext(w, h, from, w, h, to, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!c) {
    s.SkipWithError("no swscale context");
    return;
  }
  std::vector<uint8_t> packed = noise(size_t(w) * h * 2), planar = noise(size_t(w) * h * 3 / 2);
  uint8_t* p[4] = {planar.data(), planar.data() + size_t(w) * h, planar.data() + size_t(w) * h * 5 / 4, nullptr};
  int pStride[4] = {w, w / 2, w / 2, 0};
  uint8_t* k[4] = {packed.data(), nullptr, nullptr, nullptr};
  int kStride[4] = {2 * w, 0, 0, 0};
  for (auto _ : s) {
    if (toPlanar) sws_scale(c, k, kStride, 0, h, p, pStride);
    else sws_scale(c, p, pStride, 0, h, k, kStride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(c);
  rate(s);
}
void BM_Sws2vuyToI420(benchmark::State& s) { sws(s, true); }
void BM_SwsI420To2vuy(benchmark::State& s) { sws(s, false); }
BENCHMARK(BM_Sws2vuyToI420)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwsI420To2vuy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
