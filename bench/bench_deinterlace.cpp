// The held-picture de-interlace of a 1080-line 2vuy picture
// (ccnvt_deinterlace_rgb with the Bluefish board's thresholds 25, 22, 20,
// keeping the first field), beside libavfilter's yadif (one frame per frame,
// every frame de-interlaced) on the same picture as yuv422p. Our filter
// looks at the one picture; yadif also at its neighbours (here the same
// picture again), so its figure includes its temporal check. The picture
// moves between its fields in a band and a block (about a fifth of it),
// the rest is still. Both sides run on one thread.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "pixconv.h"
#include "pixconv_fields.h"

#ifdef LUMRIX_BENCH_AVFILTER
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kLine = kWidth * 2;

// Sample of pixel x, row y, component c (0 Y, 1 Cb, 2 Cr): a gradient, with
// the second field shifted right in rows 300-499 and columns 800-1199 (a
// moving object).
uint8_t sampleAt(int x, int y, int c)
{
  const bool moved = (y & 1) && ((y >= 300 && y < 500) || (x >= 800 && x < 1200));
  const int xs = moved ? x + 64 : x;
  if (c == 0) return uint8_t(16 + (xs * 3 + y) % 220);
  return uint8_t(c == 1 ? 128 + ((xs / 8) % 64) - 32 : 128 - ((xs / 8) % 64) + 32);
}

const std::vector<uint8_t>& picture2vuy()
{
  static const std::vector<uint8_t> pic = [] {
    std::vector<uint8_t> p((size_t)kLine * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; x += 2) {
        uint8_t* o = &p[(size_t)y * kLine + (size_t)x * 2];
        o[0] = sampleAt(x, y, 1);
        o[1] = sampleAt(x, y, 0);
        o[2] = sampleAt(x, y, 2);
        o[3] = sampleAt(x + 1, y, 0);
      }
    return p;
  }();
  return pic;
}

void BM_OursDeinterlace2vuy1080(benchmark::State& state)
{
  const std::vector<uint8_t>& src = picture2vuy();
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    if (ccnvt_deinterlace_rgb(dst.data(), src.data(), kWidth, kHeight, kLine, 25, 22, 20, 1) != PC_OK) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_OursDeinterlace2vuy1080)->Unit(benchmark::kMicrosecond);

#ifdef LUMRIX_BENCH_AVFILTER
void BM_FfmpegYadif422p1080(benchmark::State& state)
{
  av_log_set_level(AV_LOG_ERROR);
  AVFilterGraph* g = avfilter_graph_alloc();
  AVFilterContext *in = nullptr, *yadif = nullptr, *out = nullptr;
  bool ok = g != nullptr;
  if (ok) {
    g->nb_threads = 1;
    ok = avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in",
                                      "video_size=1920x1080:pix_fmt=yuv422p:time_base=1/25:pixel_aspect=1/1", nullptr,
                                      g) >= 0 &&
         avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "yadif", "mode=0:parity=tff:deint=all",
                                      nullptr, g) >= 0 &&
         avfilter_graph_create_filter(&out, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, g) >= 0 &&
         avfilter_link(in, 0, yadif, 0) >= 0 && avfilter_link(yadif, 0, out, 0) >= 0 &&
         avfilter_graph_config(g, nullptr) >= 0;
  }
  AVFrame* src = av_frame_alloc();
  AVFrame* got = av_frame_alloc();
  if (ok) {
    src->format = AV_PIX_FMT_YUV422P;
    src->width = kWidth;
    src->height = kHeight;
    src->interlaced_frame = 1;
    src->top_field_first = 1;
    ok = av_frame_get_buffer(src, 0) >= 0;
  }
  if (ok) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) src->data[0][(size_t)y * src->linesize[0] + x] = sampleAt(x, y, 0);
      for (int x = 0; x < kWidth / 2; ++x) {
        src->data[1][(size_t)y * src->linesize[1] + x] = sampleAt(2 * x, y, 1);
        src->data[2][(size_t)y * src->linesize[2] + x] = sampleAt(2 * x, y, 2);
      }
    }
  }
  if (!ok) {
    state.SkipWithError("no yadif graph");
  } else {
    int64_t pts = 0;
    // Prime: yadif answers from its second frame on.
    src->pts = pts++;
    if (av_buffersrc_add_frame_flags(in, src, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) state.SkipWithError("yadif took no frame");
    for (auto _ : state) {
      src->pts = pts++;
      if (av_buffersrc_add_frame_flags(in, src, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
          av_buffersink_get_frame(out, got) < 0) {
        state.SkipWithError("yadif gave no frame");
        break;
      }
      av_frame_unref(got);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLine * kHeight);
  }
  av_frame_free(&src);
  av_frame_free(&got);
  avfilter_graph_free(&g);
}
BENCHMARK(BM_FfmpegYadif422p1080)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
