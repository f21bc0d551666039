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
#ifdef LUMRIX_BENCH_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "benchscratch.h"
#include "boardsim.h"
#include "konaslave.h"
#include "kvcfg.h"
#include "ntv2simowner.h"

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

// The shared-board round of a 2160-line frame: the watcher's copy of the
// owner's RGBA frame buffer and its change to the record's order (ABGR),
// beside libswscale's change of the same layout (items = pixels).
namespace sharedboard {

const int kW = 3840, kH = 2160;

struct Rig {
  std::unique_ptr<NTV2SimOwner> owner;
  std::unique_ptr<CAjaSlave> slave;
  bool ok = false;
};

Rig& rig()
{
  static Rig r = [] {
    Rig x;
    const std::string dir = benchscratch::folder("bench_aja_shared");
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    char list[] = "bench_aja_timecode";
    kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", kAjaSharedProgramsSetting, list, nullptr, 1);
    // The round alone: no scope engine takes the frames.
    uint32_t noScope = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "DisableVectorScope", &noScope, 1);
    boardsim::DeviceDesc d;
    d.modelId = DEVICE_ID_KONA4;
    d.driver[0] = 17;
    d.sdiInputs = d.sdiOutputs = 4;
    boardsim::BoardSimAdd(d);
    x.owner.reset(new NTV2SimOwner(0));
    NTV2SimOwner::Setup s;
    s.videoFormat = 92;   // 3840 x 2160p 29.97
    s.geometry = NTV2_FG_4x1920x1080;
    s.standard = NTV2_STANDARD_3840x2160p;
    s.frameBufferFormat = NTV2_FBF_RGBA;
    s.pid = int32_t(getppid());
    if (!x.owner->Start(s)) return x;
    std::vector<uint8_t> pic(size_t(kW) * kH * 4);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t(i * 7);
    x.owner->Show(pic);
    x.owner->Show(pic);
    x.slave.reset(new CAjaSlave(0));
    if (x.slave->Open(1, 0, 0, nullptr) != 0) return x;
    x.slave->SetupFormat(NTV2_FG_4x1920x1080, NTV2_FBF_RGBA, 4, true);
    x.slave->m_geometry = NTV2_FG_4x1920x1080, x.slave->m_fbf = NTV2_FBF_RGBA, x.slave->m_rateCode = 4;
    x.slave->m_videoFormat = 92;
    x.slave->Card()->ArmVerticalInterrupt();
    x.ok = true;
    return x;
  }();
  return r;
}

void BM_SharedBoardRound2160(benchmark::State& state)
{
  Rig& r = rig();
  if (!r.ok) {
    state.SkipWithError("no simulated owner");
    return;
  }
  ULWord frame = 0;
  for (auto _ : state) {
    // The owner moves on to its other buffer each interval.
    frame ^= 1;
    r.owner->Card().SetInputFrame(0, frame);
    boardsim::BoardSimTick();
    benchmark::DoNotOptimize(r.slave->CaptureRound());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_SharedBoardRound2160)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef LUMRIX_BENCH_SWSCALE
void BM_SwsRgbaToAbgr2160(benchmark::State& state)
{
  std::vector<uint8_t> in(size_t(kW) * kH * 4), out(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7);
  SwsContext* c = sws_getContext(kW, kH, AV_PIX_FMT_RGBA, kW, kH, AV_PIX_FMT_ABGR, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!c) {
    state.SkipWithError("no swscale context");
    return;
  }
  const uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {kW * 4, 0, 0, 0}, dstStride[4] = {kW * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(c, src, srcStride, 0, kH, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(c);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_SwsRgbaToAbgr2160)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace sharedboard

BENCHMARK_MAIN();
