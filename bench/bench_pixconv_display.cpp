// Display conversions of 3840 x 2160 frames to BGRA: ours (calling thread
// alone and with the worker pool) beside libswscale's. libswscale reads no
// v210 (a codec in FFmpeg), so its figure for 10-bit 4:2:2 is from planar
// yuv422p10le, the layout a v210 decoder hands it, without the unpacking.
// libswscale runs twice: its default path (chroma of a pair shared, as
// ours does on even pixels) and with full chroma interpolation (ours
// interpolates odd pixels). Both sides run on one thread and on as many as
// our pool uses (the "threads" counter). Under load, pair the sides in one
// run: --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kvpool.h"
#include "pixconv.h"
#include "pixconv_display.h"

#if defined(LUMRIX_BENCH_SWSCALE)
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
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

// Threads of a pooled display conversion: the pool's participants, at most
// 16 bands.
int oursThreads() { return std::min(kvPoolParticipants(), 16); }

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
  state.counters["threads"] = state.range(0) ? oursThreads() : 1;
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OursUyvyToBgra(benchmark::State& state) { ours(state, PC_FMT_UYVY); }
void BM_OursV210ToBgra(benchmark::State& state) { ours(state, PC_FMT_V210); }
// Argument: 0 on the calling thread, 1 with the worker pool.
BENCHMARK(BM_OursUyvyToBgra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursV210ToBgra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(LUMRIX_BENCH_SWSCALE)
// libswscale slices a frame across its own threads only through
// sws_scale_frame with the context's "threads" option; it gets as many as
// our conversion uses.
void swscale(benchmark::State& state, AVPixelFormat from)
{
  const int flags = SWS_BILINEAR | SWS_ACCURATE_RND | (state.range(1) ? SWS_FULL_CHR_H_INT : 0);
  const int threads = state.range(0) ? oursThreads() : 1;
  SwsContext* c = sws_alloc_context();
  av_opt_set_int(c, "srcw", kW, 0);
  av_opt_set_int(c, "srch", kH, 0);
  av_opt_set_int(c, "src_format", from, 0);
  av_opt_set_int(c, "dstw", kW, 0);
  av_opt_set_int(c, "dsth", kH, 0);
  av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(c, "sws_flags", flags, 0);
  av_opt_set_int(c, "threads", threads, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    state.SkipWithError("libswscale refused the pair");
    return;
  }
  // BT.709, legal range in, full range out.
  const int* coefs = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, coefs, 0, coefs, 1, 0, 1 << 16, 1 << 16);
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  in->format = from, in->width = kW, in->height = kH;
  out->format = AV_PIX_FMT_BGRA, out->width = kW, out->height = kH;
  av_frame_get_buffer(in, 64);
  av_frame_get_buffer(out, 64);
  std::mt19937 rng(5);
  const bool tenBit = from == AV_PIX_FMT_YUV422P10LE;
  for (int p = 0; p < (tenBit ? 3 : 1); ++p) {
    const int rowBytes = tenBit ? (p ? kW : 2 * kW) : 2 * kW;
    for (int y = 0; y < kH; ++y) {
      uint8_t* r = in->data[p] + size_t(y) * in->linesize[p];
      if (tenBit)
        for (int x = 0; x < rowBytes / 2; ++x) reinterpret_cast<uint16_t*>(r)[x] = uint16_t(64 + rng() % 880);
      else
        for (int x = 0; x < rowBytes; ++x) r[x] = uint8_t(16 + rng() % 220);
    }
  }
  for (auto _ : state) {
    if (sws_scale_frame(c, out, in) < 0) {
      state.SkipWithError("libswscale failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  av_frame_free(&in);
  av_frame_free(&out);
  sws_freeContext(c);
  state.counters["threads"] = threads;
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SwscaleUyvyToBgra(benchmark::State& state) { swscale(state, AV_PIX_FMT_UYVY422); }
void BM_SwscaleYuv422p10ToBgra(benchmark::State& state) { swscale(state, AV_PIX_FMT_YUV422P10LE); }
// Arguments: threads (0 one, 1 as many as ours), then 0 default chroma path,
// 1 full chroma interpolation.
BENCHMARK(BM_SwscaleUyvyToBgra)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscaleYuv422p10ToBgra)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
