// The scope tiles' graticule repaint: each graticule record the scope engine
// builds for a 960 x 540 tile (vector, waveform stacked and parade, RGB
// waveform, histogram, chromaticity, audio line set) painted into the
// tile's overlay, as a tile does after a resize or a change of its scope;
// beside the frame period of 59.94 fps it must fit in, and beside ffmpeg's
// `vectorscope` with its graticule drawn on every frame (its time a frame
// over a run of 60 frames, with and without the graticule).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "deviomode.h"
#include "kv_ctrl_base/scopeview/graticulepainter.h"
#include "mediacmd.h"
#include "scoperecords.h"
#include "wavevector.h"

namespace {

constexpr int kW = 960, kH = 540;

// The engine's record for a slot of `type` with `settings`, as a tile asks.
QByteArray engineRecord(uint32_t type, uint32_t settings)
{
  CWaveVector e(nullptr);
  XJQVIDEO v;
  memset(&v, 0, sizeof(v));
  v.bmi.size = 40;
  v.bmi.width = 1920;
  v.bmi.height = 1080;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = 0x32767579u;
  v.bytesPerLine = 2 * 1920;
  e.SetVideoInfo(&v);
  std::vector<uint8_t> block(offsetof(MEDIACMD, data) + sizeof(MeterLayout), 0);
  auto cmd = [&](int32_t command, int32_t item, uint32_t flags, int32_t value, int32_t start, int32_t end) {
    std::fill(block.begin(), block.end(), 0);
    MEDIACMD* c = reinterpret_cast<MEDIACMD*>(block.data());
    c->marker = MEDIACMD_MARKER;
    c->size = uint32_t(block.size());
    c->channel = -1;
    c->command = command;
    c->item = item;
    c->flags = flags;
    c->dataMask = 0;
    c->value = value;
    c->start = start;
    c->end = end;
    g_devioModeHooks.scopeSetMode(&e, nullptr, c);
    return c;
  };
  cmd(15, 64007, 0x40 | 0x100 | 0x400, int32_t(type), int32_t(settings), 100);
  MEDIACMD* c = cmd(14, 64019, 0, 0, kW, kH);
  const size_t n = graticule::recordSize(graticule::kindOfType(type));
  QByteArray r(reinterpret_cast<const char*>(c->data), int(n));
  e.StopThread();
  return r;
}

void BM_GraticuleRepaint(benchmark::State& state, uint32_t type, uint32_t flags)
{
  graticule::Request r;
  r.size = QSize(kW, kH);
  r.kind = graticule::kindOfType(type);
  r.scopeType = type;
  r.flags = flags;
  r.intensity = 80;
  r.record = engineRecord(type, flags);
  for (auto _ : state) {
    QImage img = graticule::paint(r);
    benchmark::DoNotOptimize(img.constBits());
  }
  state.counters["frame_period_ms"] = 1001.0 / 60.0;
}
BENCHMARK_CAPTURE(BM_GraticuleRepaint, vector, 2u, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GraticuleRepaint, waveform, 3u, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GraticuleRepaint, waveform_parade, 3u, 0x20000000u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GraticuleRepaint, rgb_waveform, 4u, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GraticuleRepaint, histogram, 6u, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GraticuleRepaint, chromaticity, 7u, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GraticuleRepaint, audio_vector, 130u, 0u)->Unit(benchmark::kMillisecond);

// ffmpeg's vectorscope over 60 frames of 960 x 540 bars, a frame, with
// and without its graticule (the whole process, start included).
double ffmpegRun(const char* graticule)
{
  const std::string cmd = std::string("ffmpeg -v error -nostdin -f lavfi -i smptehdbars=size=960x540:rate=60 -frames:v 60 "
                                      "-vf vectorscope=g=") + graticule + " -f null - 2>/dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FfmpegVectorscopeGraticule(benchmark::State& state)
{
  if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg not installed");
    return;
  }
  double with = 0, without = 0;
  for (auto _ : state) {
    with = ffmpegRun("green");
    without = ffmpegRun("none");
    if (with < 0 || without < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(with / 1000.0 / 60.0);
  }
  // On a loaded machine the difference is noise-bound; both are kept.
  state.counters["with_graticule_ms"] = with / 60.0;
  state.counters["without_graticule_ms"] = without / 60.0;
}
BENCHMARK(BM_FfmpegVectorscopeGraticule)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
