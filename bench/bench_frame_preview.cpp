// The frame preview moved to 100 random frames of a 1080i MPEG-2 GOP-12
// MXF (what the export view does when the in or out point jumps): the time
// of each setFrame, median and 95th percentile, beside
// `ffmpeg -ss T -i f.mxf -frames:v 1 -f null -` for the same frames in the
// same run. Frames of the last GOP are left out of the draw.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <QApplication>

#include "benchscratch.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/mediapreview/qframepreview.h"

namespace {

constexpr int kFrames = 250; // 10 s at 25 frames a second
constexpr int kJumps = 100;

QApplication* app()
{
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_frame_preview";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

std::string clip()
{
  static std::string path = [] {
    const std::string dir = benchscratch::folder("bench-frame-preview");
    if (dir.empty()) return std::string();
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    const std::string p = dir + "/gop12_1080i.mxf";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                            std::to_string(kFrames) +
                            " -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M "
                            "-flags +ildct+ilme -top 1 -g 12 -bf 2 -f mxf '" + p + "'";
    return benchscratch::sh(cmd) ? p : std::string();
  }();
  return path;
}

std::vector<uint32_t> jumps()
{
  std::mt19937 rng(1234);
  std::uniform_int_distribution<uint32_t> pick(0, kFrames - 13);
  std::vector<uint32_t> out;
  while ((int)out.size() < kJumps) {
    const uint32_t f = pick(rng);
    if (out.empty() || out.back() != f) out.push_back(f);
  }
  return out;
}

double percentile(std::vector<double> v, double q)
{
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5));
  return v[i];
}

void BM_FramePreviewRandomFrames(benchmark::State& state)
{
  app();
  const std::string file = clip();
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  static char engineToken = 0; // the preview only asks whether the player has an engine
  g_previewEngine = reinterpret_cast<KVPREVIEW>(&engineToken);
  const std::vector<uint32_t> frames = jumps();
  std::vector<double> ours, theirs;
  int failed = 0;
  for (auto _ : state) {
    QFramePreview preview;
    preview.resize(480, 270);
    preview.setFile(QString::fromStdString(file));
    if (!preview.isOpen()) {
      state.SkipWithError("the preview did not open the clip");
      break;
    }
    for (uint32_t f : frames) {
      const auto t0 = std::chrono::steady_clock::now();
      preview.setFrame(f);
      ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (preview.currentFrame() != (int32_t)f) ++failed;
    }
    state.PauseTiming();
    for (uint32_t f : frames) {
      bool ok = false;
      const std::string cmd = "ffmpeg -nostdin -v error -ss " + std::to_string(f / 25.0) + " -i '" + file +
                              "' -frames:v 1 -f null - >/dev/null 2>&1";
      theirs.push_back(benchscratch::timed(cmd, &ok) * 1000.0);
    }
    state.ResumeTiming();
  }
  g_previewEngine = nullptr;
  state.counters["frames"] = (double)ours.size();
  state.counters["not_shown"] = failed;
  state.counters["median_ms"] = percentile(ours, 0.5);
  state.counters["p95_ms"] = percentile(ours, 0.95);
  state.counters["ffmpeg_median_ms"] = percentile(theirs, 0.5);
  state.counters["ffmpeg_p95_ms"] = percentile(theirs, 0.95);
}
BENCHMARK(BM_FramePreviewRandomFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
