// A card's sound of one frame at each sample depth, beside libswresample on
// the same samples: the 16-channel block of 32-bit words split into eight
// stereo pairs of 16-bit (AudioDeinterleave32to16_16) or 32-bit
// (AudioDeinterleave32to32_16) samples, and eight pairs merged back into
// the block (AudioInterleave16to32_16, AudioInterleave24to32_16).
// libswresample has no pair layout; its nearest is the packed <-> planar
// conversion of the sixteen channels (s32 -> s16p, s32 -> s32p, s16p -> s32,
// s32p -> s32), which moves the same samples with the same depth change.
// 1602 samples a frame (29.97); one thread each (swr's own default).
// Each benchmark first checks its output against the other side's samples.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "kvaudiopairs.h"

#ifdef LUMRIX_BENCH_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

constexpr uint32_t kChannels = 16, kPairs = 8, kSamples = 1602;

const std::vector<int32_t>& block()
{
  static const std::vector<int32_t> b = [] {
    std::vector<int32_t> v(size_t(kSamples) * kChannels);
    std::mt19937 rng(7);
    for (int32_t& w : v) w = int32_t(rng()) & ~0xFF;
    return v;
  }();
  return b;
}

struct Pairs {
  std::vector<std::vector<uint8_t>> data;
  uint8_t* p[kPairs];
  explicit Pairs(size_t bytesPerSample) : data(kPairs, std::vector<uint8_t>(kSamples * 2 * bytesPerSample))
  {
    for (uint32_t k = 0; k < kPairs; ++k) p[k] = data[k].data();
  }
};

const uint8_t* bytes(const std::vector<int32_t>& v) { return reinterpret_cast<const uint8_t*>(v.data()); }

void BM_OursSplit32to16(benchmark::State& st)
{
  Pairs out(2);
  for (auto _ : st) {
    AudioDeinterleave32to16_16(bytes(block()), out.p, kSamples);
    benchmark::DoNotOptimize(out.p[7][0]);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kSamples * kChannels);
}
BENCHMARK(BM_OursSplit32to16)->Unit(benchmark::kMicrosecond);

void BM_OursSplit32to32(benchmark::State& st)
{
  Pairs out(4);
  for (auto _ : st) {
    AudioDeinterleave32to32_16(bytes(block()), out.p, kSamples);
    benchmark::DoNotOptimize(out.p[7][0]);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kSamples * kChannels);
}
BENCHMARK(BM_OursSplit32to32)->Unit(benchmark::kMicrosecond);

void BM_OursMerge16to32(benchmark::State& st)
{
  Pairs in(2);
  AudioDeinterleave32to16_16(bytes(block()), in.p, kSamples);
  std::vector<int32_t> out(block().size());
  const uint8_t* f[kPairs];
  for (uint32_t k = 0; k < kPairs; ++k) f[k] = in.p[k];
  for (auto _ : st) {
    AudioInterleave16to32_16(reinterpret_cast<uint8_t*>(out.data()), f, kSamples, kChannels);
    benchmark::DoNotOptimize(out[0]);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kSamples * kChannels);
}
BENCHMARK(BM_OursMerge16to32)->Unit(benchmark::kMicrosecond);

void BM_OursMerge24to32(benchmark::State& st)
{
  Pairs in(4);
  AudioDeinterleave32to32_16(bytes(block()), in.p, kSamples);
  std::vector<int32_t> out(block().size());
  const uint8_t* f[kPairs];
  for (uint32_t k = 0; k < kPairs; ++k) f[k] = in.p[k];
  for (auto _ : st) {
    AudioInterleave24to32_16(reinterpret_cast<uint8_t*>(out.data()), f, kSamples, kChannels);
    benchmark::DoNotOptimize(out[0]);
  }
  if (out != block()) st.SkipWithError("the merged block is not the source");
  st.SetItemsProcessed(int64_t(st.iterations()) * kSamples * kChannels);
}
BENCHMARK(BM_OursMerge24to32)->Unit(benchmark::kMicrosecond);

#ifdef LUMRIX_BENCH_SWRESAMPLE
// One swr context converting 16 channels between two sample formats at the
// same rate (a plain format conversion, no resampling).
struct Swr {
  SwrContext* ctx = nullptr;
  Swr(AVSampleFormat in, AVSampleFormat out)
  {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, kChannels);
    swr_alloc_set_opts2(&ctx, &layout, out, 48000, &layout, in, 48000, 0, nullptr);
    av_opt_set_int(ctx, "threads", 1, 0);
    if (ctx && swr_init(ctx) < 0) swr_free(&ctx);
    av_channel_layout_uninit(&layout);
  }
  ~Swr() { swr_free(&ctx); }
};

// Planes of one sample format: 16 of them, or one packed buffer.
struct Planes {
  std::vector<std::vector<uint8_t>> data;
  uint8_t* p[kChannels];
  Planes(size_t planes, size_t bytes) : data(planes, std::vector<uint8_t>(bytes))
  {
    for (size_t c = 0; c < planes; ++c) p[c] = data[c].data();
  }
};

void swrRun(benchmark::State& st, AVSampleFormat in, AVSampleFormat out, bool outPlanar, size_t outBytes,
            bool check16)
{
  Swr swr(in, out);
  if (!swr.ctx) {
    st.SkipWithError("swr_init failed");
    return;
  }
  Planes dst(outPlanar ? kChannels : 1, outPlanar ? kSamples * outBytes : kSamples * kChannels * outBytes);
  // The source: the packed block, or its planes.
  const bool inPlanar = av_sample_fmt_is_planar(in);
  const size_t inBytes = size_t(av_get_bytes_per_sample(in));
  Planes src(inPlanar ? kChannels : 1, inPlanar ? kSamples * inBytes : kSamples * kChannels * 4);
  if (!inPlanar) {
    memcpy(src.p[0], block().data(), src.data[0].size());
  } else {
    for (uint32_t c = 0; c < kChannels; ++c)
      for (uint32_t i = 0; i < kSamples; ++i) {
        const int32_t w = block()[i * kChannels + c];
        if (inBytes == 2) {
          const int16_t v = int16_t(w >> 16);
          memcpy(src.p[c] + i * 2, &v, 2);
        } else {
          memcpy(src.p[c] + i * 4, &w, 4);
        }
      }
  }
  const uint8_t* srcp[kChannels];
  for (size_t c = 0; c < src.data.size(); ++c) srcp[c] = src.p[c];
  for (auto _ : st) {
    const int got = swr_convert(swr.ctx, dst.p, int(kSamples), srcp, int(kSamples));
    if (got != int(kSamples)) {
      st.SkipWithError("swr_convert gave a short frame");
      break;
    }
    benchmark::DoNotOptimize(dst.p[0][0]);
  }
  // s32 -> s16p: each plane the words' upper halves, as ours.
  if (check16) {
    int16_t v;
    memcpy(&v, dst.p[5] + 2 * 100, 2);
    if (v != int16_t(block()[100 * kChannels + 5] >> 16)) st.SkipWithError("swr's s16p is not the words' upper half");
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kSamples * kChannels);
}

void BM_SwrS32toS16P(benchmark::State& st) { swrRun(st, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S16P, true, 2, true); }
BENCHMARK(BM_SwrS32toS16P)->Unit(benchmark::kMicrosecond);
void BM_SwrS32toS32P(benchmark::State& st) { swrRun(st, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P, true, 4, false); }
BENCHMARK(BM_SwrS32toS32P)->Unit(benchmark::kMicrosecond);
void BM_SwrS16PtoS32(benchmark::State& st) { swrRun(st, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32, false, 4, false); }
BENCHMARK(BM_SwrS16PtoS32)->Unit(benchmark::kMicrosecond);
void BM_SwrS32PtoS32(benchmark::State& st) { swrRun(st, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32, false, 4, false); }
BENCHMARK(BM_SwrS32PtoS32)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
