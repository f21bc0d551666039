// The AJA channel's owner-format frame path on one thread: 2vuy to and from
// I420 and YV12 at 1080 and 2160 lines, beside libswscale's same pair (one
// thread, the converter `ffmpeg -f rawvideo -pix_fmt uyvy422 -i in.raw
// -pix_fmt yuv420p` runs). And the record path of a simulated KONA 4
// channel at 1080p60 and 2160p60 v210 (2160 needs the 4K routing, which
// this channel does not set up yet: that row reports so) with 16 channels
// of 32-bit sound: from the
// card's interrupt (a clock tick) until the frame and its pairs are in
// avGetRecFrame's hands, each frame's time kept for its p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "boardsim.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "pixconv_420.h"

#include "benchframes.h"

#if defined(LUMRIX_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

std::vector<uint8_t> noise(size_t n) { return benchframes::noise(n, 11); }
using benchframes::heightOf;
using benchframes::rate;
using benchframes::widthOf;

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

// The record path: one frame a tick on the card's input, recorded through
// av*; the time from the tick to the frame (picture and all eight pairs)
// taken by the host.
void BM_RecordStepP60V210(benchmark::State& s)
{
  const bool uhd = s.range(0) == 2160;
  const uint32_t kFormat = uhd ? 0x2640F03Cu : 0x2380B23Cu;   // 3840x2160p60, 1920x1080p60
  boardsim::BoardSimReset();
  boardsim::DeviceDesc d;
  d.modelId = 0x10518400u;   // KONA 4
  d.serial = 1;
  d.driver[0] = 17;
  d.sdiInputs = d.sdiOutputs = 4;
  d.inputSignals = {kFormat};
  boardsim::BoardSimAdd(d);
  kvCFGDisableSave(1);
  uint32_t format = kFormat, bits = 10, audioBits = 32, channels = 16;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SignalFormat", &format, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Bits", &bits, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioBits", &audioBits, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "MaxIntChannels", &channels, 1);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  if (!h) {
    s.SkipWithError("the simulated channel does not open");
    boardsim::BoardSimReset();
    return;
  }
  MEDIACMD c;
  initMediaCmd(&c, 3);
  avSetMode(&h, &c);
  const std::shared_ptr<boardsim::Device> dev = boardsim::BoardSimDevice(boardsim::Kit::Aja, 0);
  boardsim::SimFrame f;
  f.video = noise(uhd ? size_t(3840) / 6 * 16 * 2160 : size_t(1920) / 6 * 16 * 1080);
  f.audio.assign(800 * 16, 0x123400);   // 48 kHz at 60 frames a second
  // A record without a time starts a few frames after its command on the
  // host's clock: ticks go by, each with a frame, until the first is
  // recorded, so the timed ticks measure the frame path, not the start.
  bool started = false;
  for (const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !started && std::chrono::steady_clock::now() < give;) {
    dev->FeedInput(1, {f});
    boardsim::BoardSimTick();
    const auto wait = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    DFRAME* v = nullptr;
    while (!started && std::chrono::steady_clock::now() < wait) {
      if (avGetRecFrame(&h, 1, 1, &v) == 0 && v) started = true;
      else std::this_thread::yield();
    }
    if (v) avFreeFrame(&h, 1, 1, v);
  }
  // The pairs of the frames before: the timed frames bring their own.
  for (uint32_t p = 0; p < 8; ++p)
    for (DFRAME* a = nullptr; avGetRecFrame(&h, 3u << (2 * p), 0, &a) == 0 && a; a = nullptr) avFreeFrame(&h, 3u << (2 * p), 0, a);
  for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr) avFreeFrame(&h, 1, 1, v);
  std::vector<double> us;
  bool failed = false;
  if (!started) s.SkipWithError(uhd ? "no frame recorded within 5 s (4K routing is not set up)" : "no frame recorded within 5 s");
  for (auto _ : s) {
    s.PauseTiming();
    dev->FeedInput(1, {f});
    s.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    boardsim::BoardSimTick();
    DFRAME* v = nullptr;
    const auto until = t0 + std::chrono::seconds(2);
    // Polled, yielding: a spinning reader would hold the queue's lock
    // against the record step it is timing.
    while ((avGetRecFrame(&h, 1, 1, &v) != 0 || !v) && std::chrono::steady_clock::now() < until) {
      v = nullptr;
      std::this_thread::yield();
    }
    for (uint32_t p = 0; v && p < 8; ++p) {
      DFRAME* a = nullptr;
      while ((avGetRecFrame(&h, 3u << (2 * p), 0, &a) != 0 || !a) && std::chrono::steady_clock::now() < until) a = nullptr;
      if (a) avFreeFrame(&h, 3u << (2 * p), 0, a);
      else failed = true;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!v || failed) {
      s.SkipWithError(uhd ? "no frame recorded within 2 s (4K routing is not set up)" : "no frame recorded within 2 s");
      break;
    }
    avFreeFrame(&h, 1, 1, v);
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  initMediaCmd(&c, 0);
  avSetMode(&h, &c);
  avClose(&h);
  boardsim::BoardSimReset();
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  s.counters["p50_ms"] = us[us.size() / 2] / 1000;
  s.counters["p99_ms"] = us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000;
  s.counters["half_period_ms"] = 1000.0 / 60 / 2;
}
BENCHMARK(BM_RecordStepP60V210)->Arg(1080)->Arg(2160)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
