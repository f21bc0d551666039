// The AJA channel's owner-format frame path on one thread: 2vuy to and from
// I420 and YV12 at 1080 and 2160 lines, beside libswscale's same pair (one
// thread, the converter `ffmpeg -f rawvideo -pix_fmt uyvy422 -i in.raw
// -pix_fmt yuv420p` runs). And the record and play paths of a simulated
// KONA 4 channel at 1080p60 and 2160p60 v210 (the 2160 picture whole on one
// input) with 16 channels of 32-bit sound: from the card's interrupt (a
// clock tick) until the frame and its pairs are in avGetRecFrame's hands,
// or until the task thread has given the card the next queued frame; each
// frame's time kept for its p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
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

// A simulated KONA 4 at 1080p60 or 2160p60, v210 with 16 channels of
// 32-bit sound, opened through av*; null when it does not open.
AvHandle* openP60V210(benchmark::State& s, bool uhd)
{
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
  }
  return h;
}

size_t v210Bytes(bool uhd) { return uhd ? size_t(3840) / 6 * 16 * 2160 : size_t(1920) / 6 * 16 * 1080; }

void percentiles(benchmark::State& s, std::vector<double>& us)
{
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  s.counters["p50_ms"] = us[us.size() / 2] / 1000;
  s.counters["p99_ms"] = us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000;
  s.counters["half_period_ms"] = 1000.0 / 60 / 2;
}

// The record path: one frame a tick on the card's input, recorded through
// av*; the time from the tick to the frame (picture and all eight pairs)
// taken by the host.
void BM_RecordStepP60V210(benchmark::State& s)
{
  const bool uhd = s.range(0) == 2160;
  AvHandle* h = openP60V210(s, uhd);
  if (!h) return;
  MEDIACMD c;
  initMediaCmd(&c, 3);
  avSetMode(&h, &c);
  const std::shared_ptr<boardsim::Device> dev = boardsim::BoardSimDevice(boardsim::Kit::Aja, 0);
  boardsim::SimFrame f;
  f.video = noise(v210Bytes(uhd));
  f.audio.assign(800 * 16, 0x123400);   // 48 kHz at 60 frames a second
  // A record without a time starts a few frames after its command on the
  // host's clock: ticks go by, each with a frame, until the first is
  // recorded, so the timed ticks measure the frame path, not the start.
  // They come once a frame period, as the card's interrupt does: the frame
  // after the start time must arrive within a period of it, or a record in
  // production mode (the default) gives up its missed start.
  bool started = false;
  const auto period = std::chrono::microseconds(1000000 / 60);
  auto next = std::chrono::steady_clock::now();
  for (const auto give = next + std::chrono::seconds(5); !started && std::chrono::steady_clock::now() < give;) {
    dev->FeedInput(1, {f});
    boardsim::BoardSimTick();
    next += period;
    DFRAME* v = nullptr;
    while (!started && std::chrono::steady_clock::now() < next) {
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
  if (!started) s.SkipWithError("no frame recorded within 5 s");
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
      s.SkipWithError("no frame recorded within 2 s");
      break;
    }
    avFreeFrame(&h, 1, 1, v);
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  initMediaCmd(&c, 0);
  avSetMode(&h, &c);
  avClose(&h);
  boardsim::BoardSimReset();
  percentiles(s, us);
}
BENCHMARK(BM_RecordStepP60V210)->Arg(1080)->Arg(2160)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// The play path: the host keeps frames (picture and eight pairs) queued
// through av*; the time from the tick that sends one of the card's frames
// until the task thread's play step has given the card the next one.
void BM_PlayStepP60V210(benchmark::State& s)
{
  const bool uhd = s.range(0) == 2160;
  AvHandle* h = openP60V210(s, uhd);
  if (!h) return;
  const std::shared_ptr<boardsim::Device> dev = boardsim::BoardSimDevice(boardsim::Kit::Aja, 0);
  const std::vector<uint8_t> picture = noise(v210Bytes(uhd));
  auto queue = [&] {
    DFRAME* v = nullptr;
    if (avGetPlayFrame(&h, 1, 1, &v, uint32_t(picture.size())) != 0 || !v) return false;
    memcpy(v->data, picture.data(), picture.size());
    v->length = uint32_t(picture.size());
    if (avPutPlayFrame(&h, 1, 1, &v, 0) != 0) return false;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      const uint32_t mask = 3u << (2 * p), bytes = 800 * 2 * 4;
      if (avGetPlayFrame(&h, mask, 0, &a, bytes) != 0 || !a) return false;
      memset(a->data, 0x12, bytes);
      a->length = bytes;
      if (avPutPlayFrame(&h, mask, 0, &a, 0) != 0) return false;
    }
    return true;
  };
  auto level = [&] {
    boardsim::CircStatus st;
    return dev->CircStatusOf(0, &st) && !st.capture && st.state == boardsim::kCircRunning ? int(st.bufferLevel) : -1;
  };
  bool ok = true;
  for (int i = 0; i < 6 && ok; ++i) ok = queue();
  MEDIACMD c;
  initMediaCmd(&c, MCMD_PLAY);
  c.speed = MEDIACMD_SPEED_UNIT;
  avSetMode(&h, &c);
  // The play starts a few frames after its command: ticks go by until the
  // card's ring stands full (the task thread keeps it some frames ahead).
  int full = -1;
  for (const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       ok && std::chrono::steady_clock::now() < give;) {
    boardsim::BoardSimTick();
    dev->ClearOutputDumps();
    while (ok && avBufsInPlayQ(&h, 1, 1) < 4) ok = queue();
    const auto wait = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < wait && level() < 3) std::this_thread::yield();
    if (level() >= 3) {
      full = level();
      break;
    }
  }
  if (!ok || full < 0) s.SkipWithError("the simulated channel does not play");
  std::vector<double> us;
  for (auto _ : s) {
    if (!ok || full < 0) break;
    s.PauseTiming();
    // The output's record is the simulator's, not the card's: each tick's
    // is dropped so the played buffers serve again.
    dev->ClearOutputDumps();
    while (ok && avBufsInPlayQ(&h, 1, 1) < 4) ok = queue();
    s.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    boardsim::BoardSimTick();
    const auto until = t0 + std::chrono::seconds(2);
    // Polled, yielding, as the record row.
    while (level() < full && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok || level() < full) {
      s.SkipWithError("the card's ring was not refilled within 2 s");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  initMediaCmd(&c, 0);
  avSetMode(&h, &c);
  avClose(&h);
  boardsim::BoardSimReset();
  percentiles(s, us);
}
BENCHMARK(BM_PlayStepP60V210)->Arg(1080)->Arg(2160)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
