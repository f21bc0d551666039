// The Data View tick: one refresh of the frame-data panel (the 32 x 32
// sample request to the engine and the grid, header and mosaic updates) on
// a paused 1080 clip in the memory renderer, against the panel's 100 ms
// period: median and 95th percentile of 200 forced refreshes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "benchscratch.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qlineselectedit.h"
#include "kv_ctrl_base/framedataview/qframedatawidget.h"
#include "kvpreview.h"
#include "kvutil.h"

namespace {

QApplication* app()
{
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_data_view";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

std::string clip()
{
  static std::string path = [] {
    const std::string dir = benchscratch::folder("bench-data-view");
    if (dir.empty()) return std::string();
    // Settings and logs of this run stay in its folder.
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    const std::string p = dir + "/bars.y4m";
    return benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 -frames:v 3 "
                            "-pix_fmt yuv422p '" + p + "'")
               ? p
               : std::string();
  }();
  return path;
}

double percentile(std::vector<double> v, double q)
{
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

void BM_DataViewTick(benchmark::State& state)
{
  app();
  const std::string file = clip();
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  {
    const std::wstring wide(file.begin(), file.end());
    PreviewEngineSwap swap;
    if (KVPreview_Open(wide.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, swap.handle()) != 0 ||
        !g_previewEngine) {
      state.SkipWithError("the engine did not open the clip");
      return;
    }
  }
  QFrameDataWidget w;
  w.resize(1800, 720);
  w.show();
  w.setFrameSize(1920, 1080);
  w.startPixelEdit()->setValue(1202);
  w.startLineEdit()->setValue(300);
  // The scope engine keeps frames once asked: wait for the first answer.
  for (int i = 0; i < 3000 && w.lastBytes() == 0; ++i) {
    w.refreshData(true);
    if (i % 50 == 0) KVPreview_Seek(g_previewEngine, (i / 50) % 2);
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<double> ticks;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      w.refreshData(true);
      QCoreApplication::processEvents();
      ticks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  state.counters["answered"] = w.lastBytes() > 0;
  state.counters["median_ms"] = percentile(ticks, 0.5);
  state.counters["p95_ms"] = percentile(ticks, 0.95);
  state.counters["period_ms"] = 100;
  {
    PreviewEngineSwap swap;
    KVPREVIEW e = g_previewEngine;
    g_previewEngine = nullptr;
    if (e) KVPreview_Close(e);
  }
}
BENCHMARK(BM_DataViewTick)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
