// An SDI card's sound per frame, beside ffmpeg's filters on the same samples:
// the card's one block of sixteen interleaved channels (24-bit samples in
// 32-bit words, left-justified) and the board's eight stereo pairs.
// - Record: the block split into the eight pairs (bluefish444::SplitPairs,
//   as the Bluefish record step hands its pairs on), beside libavfilter's
//   `channelsplit` of the block (ffmpeg has no pair split: sixteen mono
//   outputs, after the packed-to-planar conversion it inserts).
// - Play: the eight pairs merged into the block (bluefish444::MergePairs,
//   as the play step fills the card's block), beside `amerge=inputs=8`.
// A frame is 1602 samples (a 29.97 frame's); both sides run on one thread.
// Each benchmark first checks that its output is the other side's samples
// (else it stops with an error).
// And the record step of a simulated 4K Bluefish card (2160p60 v210 as four
// quadrants, 16 channels of 32-bit sound): one pass from its interval wait
// until the frame and its eight pairs are queued for the host, each pass's
// time kept for its p50 and p99 beside half a frame period. The pass holds
// the simulated card's interval too (its copy of the four quadrants into
// the capture buffer, about a third of the time), so the figures are an
// upper bound of the board's own work.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bluefish444.h"
#include "bluefish444audio.h"
#include "bluevelvet.h"
#include "boardsim.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "mediacmd.h"

#include "benchframes.h"

#ifdef LUMRIX_BENCH_AVFILTER
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}
#endif

namespace {

constexpr uint32_t kChannels = 16, kPairs = 8, kSamples = 1602;

// Sixteen tones (100 Hz apart), 24-bit, in the top bits of 32-bit words.
const std::vector<int32_t>& block()
{
  static const std::vector<int32_t> b = [] {
    std::vector<int32_t> v((size_t)kSamples * kChannels);
    for (uint32_t i = 0; i < kSamples; ++i)
      for (uint32_t c = 0; c < kChannels; ++c)
        v[(size_t)i * kChannels + c] =
            (int32_t)lrint(sin(2 * M_PI * (100.0 * (c + 1) + 17) * i / 48000) * 0x3FFFFF) * 256;
    return v;
  }();
  return b;
}

// Sample i of channel c of the block.
int32_t at(uint32_t i, uint32_t c) { return block()[(size_t)i * kChannels + c]; }

std::vector<std::vector<int32_t>> pairsOfBlock()
{
  std::vector<std::vector<int32_t>> p(kPairs, std::vector<int32_t>((size_t)kSamples * 2));
  for (uint32_t k = 0; k < kPairs; ++k)
    for (uint32_t i = 0; i < kSamples; ++i) p[k][2 * i] = at(i, 2 * k), p[k][2 * i + 1] = at(i, 2 * k + 1);
  return p;
}

void BM_OursSplitPairs(benchmark::State& state)
{
  std::vector<std::vector<int32_t>> pairs(kPairs, std::vector<int32_t>((size_t)kSamples * 2));
  uint8_t* to[kPairs];
  for (uint32_t k = 0; k < kPairs; ++k) to[k] = reinterpret_cast<uint8_t*>(pairs[k].data());
  const uint8_t* from = reinterpret_cast<const uint8_t*>(block().data());
  bluefish444::SplitPairs(from, kChannels, 4, kSamples, to, kPairs);
  if (pairs != pairsOfBlock()) {
    state.SkipWithError("the pairs are not the block's channels");
    return;
  }
  for (auto _ : state) {
    bluefish444::SplitPairs(from, kChannels, 4, kSamples, to, kPairs);
    benchmark::DoNotOptimize(to[7][0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * kChannels * 4);
}
BENCHMARK(BM_OursSplitPairs)->Unit(benchmark::kMicrosecond);

void BM_OursMergePairs(benchmark::State& state)
{
  const std::vector<std::vector<int32_t>> pairs = pairsOfBlock();
  const uint8_t* from[kPairs];
  uint32_t have[kPairs];
  for (uint32_t k = 0; k < kPairs; ++k) from[k] = reinterpret_cast<const uint8_t*>(pairs[k].data()), have[k] = kSamples;
  std::vector<int32_t> out((size_t)kSamples * kChannels);
  uint8_t* to = reinterpret_cast<uint8_t*>(out.data());
  bluefish444::MergePairs(to, kChannels, 4, kSamples, from, have, kPairs);
  if (out != block()) {
    state.SkipWithError("the block is not the pairs' samples");
    return;
  }
  for (auto _ : state) {
    bluefish444::MergePairs(to, kChannels, 4, kSamples, from, have, kPairs);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * kChannels * 4);
}
BENCHMARK(BM_OursMergePairs)->Unit(benchmark::kMicrosecond);

#ifdef LUMRIX_BENCH_AVFILTER
// A filter graph of sources, one filter and sinks, on one thread.
struct Graph {
  AVFilterGraph* g = avfilter_graph_alloc();
  std::vector<AVFilterContext*> in, out;
  ~Graph() { avfilter_graph_free(&g); }

  bool make(const char* filter, const char* args, int inputs, const char* inLayout, int outputs)
  {
    if (!g) return false;
    av_log_set_level(AV_LOG_ERROR);   // amerge warns that eight stereo layouts overlap
    g->nb_threads = 1;
    AVFilterContext* f = nullptr;
    if (avfilter_graph_create_filter(&f, avfilter_get_by_name(filter), filter, args, nullptr, g) < 0) return false;
    for (int i = 0; i < inputs; ++i) {
      char a[128], name[16];
      snprintf(a, sizeof a, "sample_rate=48000:sample_fmt=s32:channel_layout=%s:time_base=1/48000", inLayout);
      snprintf(name, sizeof name, "in%d", i);
      AVFilterContext* s = nullptr;
      if (avfilter_graph_create_filter(&s, avfilter_get_by_name("abuffer"), name, a, nullptr, g) < 0 ||
          avfilter_link(s, 0, f, (unsigned)i) < 0)
        return false;
      in.push_back(s);
    }
    for (int o = 0; o < outputs; ++o) {
      char name[16];
      snprintf(name, sizeof name, "out%d", o);
      AVFilterContext* s = nullptr;
      if (avfilter_graph_create_filter(&s, avfilter_get_by_name("abuffersink"), name, nullptr, nullptr, g) < 0 ||
          avfilter_link(f, (unsigned)o, s, 0) < 0)
        return false;
      out.push_back(s);
    }
    return avfilter_graph_config(g, nullptr) >= 0;
  }
};

// A packed s32 frame of `channels` channels holding `samples` interleaved.
AVFrame* packedFrame(const int32_t* samples, int channels)
{
  AVFrame* f = av_frame_alloc();
  f->format = AV_SAMPLE_FMT_S32;
  f->sample_rate = 48000;
  f->nb_samples = (int)kSamples;
  av_channel_layout_default(&f->ch_layout, channels);
  if (av_frame_get_buffer(f, 0) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  memcpy(f->data[0], samples, (size_t)kSamples * channels * 4);
  return f;
}

void BM_FfmpegChannelsplit(benchmark::State& state)
{
  Graph graph;
  AVFrame* src = packedFrame(block().data(), kChannels);
  AVFrame* got = av_frame_alloc();
  if (!src || !graph.make("channelsplit", "channel_layout=hexadecagonal", 1, "hexadecagonal", kChannels)) {
    state.SkipWithError("no channelsplit graph");
    av_frame_free(&src);
    av_frame_free(&got);
    return;
  }
  int64_t pts = 0;
  // One frame through the graph: false when an output did not come.
  auto pass = [&](bool check) {
    src->pts = pts, pts += kSamples;
    if (av_buffersrc_add_frame_flags(graph.in[0], src, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
    for (uint32_t c = 0; c < kChannels; ++c) {
      if (av_buffersink_get_frame(graph.out[c], got) < 0) return false;
      if (check) {
        const int32_t* s = reinterpret_cast<const int32_t*>(got->extended_data[0]);
        bool same = got->nb_samples == (int)kSamples;
        for (uint32_t i = 0; same && i < kSamples; ++i) same = s[i] == at(i, c);
        if (!same) return false;
      }
      av_frame_unref(got);
    }
    return true;
  };
  if (!pass(true)) state.SkipWithError("channelsplit's outputs are not the block's channels");
  else
    for (auto _ : state)
      if (!pass(false)) {
        state.SkipWithError("channelsplit gave no frame");
        break;
      }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * kChannels * 4);
  av_frame_free(&src);
  av_frame_free(&got);
}
BENCHMARK(BM_FfmpegChannelsplit)->Unit(benchmark::kMicrosecond);

void BM_FfmpegAmerge(benchmark::State& state)
{
  Graph graph;
  const std::vector<std::vector<int32_t>> pairs = pairsOfBlock();
  std::vector<AVFrame*> src;
  for (uint32_t k = 0; k < kPairs; ++k) src.push_back(packedFrame(pairs[k].data(), 2));
  AVFrame* got = av_frame_alloc();
  auto release = [&] {
    for (AVFrame*& f : src) av_frame_free(&f);
    av_frame_free(&got);
  };
  for (AVFrame* f : src)
    if (!f) {
      state.SkipWithError("no frame");
      release();
      return;
    }
  if (!graph.make("amerge", "inputs=8", kPairs, "stereo", 1)) {
    state.SkipWithError("no amerge graph");
    release();
    return;
  }
  int64_t pts = 0;
  auto pass = [&](bool check) {
    for (uint32_t k = 0; k < kPairs; ++k) {
      src[k]->pts = pts;
      if (av_buffersrc_add_frame_flags(graph.in[k], src[k], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
    }
    pts += kSamples;
    if (av_buffersink_get_frame(graph.out[0], got) < 0) return false;
    bool same = true;
    if (check)
      same = got->nb_samples == (int)kSamples && got->ch_layout.nb_channels == (int)kChannels &&
             memcmp(got->data[0], block().data(), (size_t)kSamples * kChannels * 4) == 0;
    av_frame_unref(got);
    return same;
  };
  if (!pass(true)) state.SkipWithError("amerge's block is not the pairs' samples");
  else
    for (auto _ : state)
      if (!pass(false)) {
        state.SkipWithError("amerge gave no frame");
        break;
      }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * kChannels * 4);
  release();
}
BENCHMARK(BM_FfmpegAmerge)->Unit(benchmark::kMicrosecond);
#endif

// The record step at 2160p60: the board's worker held, its passes run here
// one at a time on a card stepped by its interval waits (each pass's wait is
// the card's next interval, which also moves the fed quadrants into the
// capture buffers). Timed: TransferRecordFrame from its interval wait until
// the frame and its eight pairs are queued for the host.
void BM_RecordStep2160p60V210(benchmark::State& s)
{
  constexpr uint32_t kFormat = 0x2640F03Cu, kQuadrantMode = 28;   // 3840x2160p60 as four 1080p60 quadrants
  constexpr uint32_t kQuadrantBytes = 1920 / 6 * 16 * 1080, kRate = 60;
  boardsim::BoardSimReset();
  boardsim::DeviceDesc d;
  d.kit = boardsim::Kit::Bluefish;
  d.modelId = 26;
  d.serial = 1;
  d.driver[0] = 6;
  d.sdiInputs = 4;
  d.features = {{"sync.step", 1}, {"sync.timeout.ms", 0}};
  boardsim::BoardSimAdd(d);
  kvCFGDisableSave(1);
  uint32_t format = kFormat, compression = 0x1000000, bits = 10, audioBits = 32, channels = 16;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SignalFormat", &format, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &compression, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Bits", &bits, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioBits", &audioBits, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "MaxIntChannels", &channels, 1);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = h && h->videoBoards[0] ? dynamic_cast<CBlueFish444*>(h->videoBoards[0]) : nullptr;
  XJQVIDEO v{};
  if (!b || avGetInfo(&h, 1, 1, &v) != 0 || v.bmi.width != 3840) {
    s.SkipWithError("no simulated 4K Bluefish board");
    if (h) avClose(&h);
    boardsim::BoardSimReset();
    return;
  }
  b->StopThreads();
  b->m_threadRun = 1;
  const std::shared_ptr<boardsim::Device> dev = boardsim::BoardSimDevice(boardsim::Kit::Bluefish, 0);
  boardsim::SimFrame f;
  f.video = benchframes::noise(kQuadrantBytes, 11);
  f.audio.assign(48000 / kRate * 16, 0x123400);
  f.hasVpid = true;
  f.vpid[0] = kBlueSimModeTag | kQuadrantMode;
  const auto feed = [&] {
    for (int in = 1; in <= 4; ++in) dev->FeedInput(in, {f});
  };
  feed();
  if (b->HwStartRecord() != 0) {
    s.SkipWithError("the record does not start");
    b->m_threadRun = 0;
    avClose(&h);
    boardsim::BoardSimReset();
    return;
  }
  b->m_transportMode = 3;
  std::vector<double> us;
  // One pass; true when it queued a whole picture and its eight pairs.
  const auto pass = [&](bool timed) {
    feed();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t r = b->TransferRecordFrame();
    const auto t1 = std::chrono::steady_clock::now();
    DFRAME* pic = nullptr;
    if (r != 2 || avGetRecFrame(&h, 1, 1, &pic) != 0 || !pic) return false;
    const bool whole = pic->length == 4 * kQuadrantBytes;
    avFreeFrame(&h, 1, 1, pic);
    bool pairs = true;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      if (avGetRecFrame(&h, 3u << (2 * p), 0, &a) != 0 || !a) pairs = false;
      else avFreeFrame(&h, 3u << (2 * p), 0, a);
    }
    if (timed) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    return whole && pairs;
  };
  // The first passes fill the capture ring (a pass reads the buffer asked
  // for two intervals before).
  bool recording = false;
  for (int n = 0; n < 8 && !recording; ++n) recording = pass(false);
  for (auto _ : s)
    if (!recording || !pass(true)) {
      s.SkipWithError("a pass recorded no whole frame with its eight pairs");
      break;
    }
  b->m_transportMode = 0;
  b->m_threadRun = 0;
  avClose(&h);
  boardsim::BoardSimReset();
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  s.counters["p50_ms"] = us[us.size() / 2] / 1000;
  s.counters["p99_ms"] = us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000;
  s.counters["half_period_ms"] = 1000.0 / kRate / 2;
}
BENCHMARK(BM_RecordStep2160p60V210)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
