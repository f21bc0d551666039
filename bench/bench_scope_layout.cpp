// The scope layout change: one updateCount of the wave/vector panel from
// four tiles to six (every tile's settings list read from the store, the
// slots rebuilt and laid out), with the store's tile keys missing (a fresh
// store, each read creates its key) and with all of them present, against
// the 20 ms of a 50 Hz frame period: median and 95th percentile of 100
// changes each; and the same with an engine open on a small clip (the slots
// then go to the scope engine), filled store, 20 changes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QSettings>

#include "benchscratch.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"
#include "kvpreview.h"

namespace {

QApplication* app()
{
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Settings and logs of this run stay in its folder.
    const std::string dir = benchscratch::folder("bench-scope-layout");
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir));
    static int argc = 1;
    static char name[] = "bench_scope_layout";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

double percentile(std::vector<double> v, double q)
{
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// Every tile's keys go, the layout and the tiles' types stay.
void emptyTiles()
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.beginGroup(QStringLiteral("quadrants"));
  for (const QString& tile : s.childGroups()) {
    const QVariant type = s.value(tile + QStringLiteral("/type"));
    s.remove(tile);
    s.setValue(tile + QStringLiteral("/type"), type);
  }
  s.sync();
}

void BM_ScopeUpdateCountSixTiles(benchmark::State& state)
{
  app();
  const bool fresh = state.range(0) != 0;
  QWaveVectorToolWidget panel(QStringLiteral("Wave/Vectorscope"), 1, nullptr);
  panel.resize(1200, 700);
  panel.show();
  panel.config()->chooseLayout(6);
  QCoreApplication::processEvents();
  std::vector<double> changes;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      // From four tiles to six: the panel acts only on a new count.
      panel.config()->setLayout(4);
      panel.updateCount();
      panel.config()->setLayout(6);
      if (fresh) emptyTiles();
      const auto t0 = std::chrono::steady_clock::now();
      panel.updateCount();
      changes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  const double median = percentile(changes, 0.5);
  state.counters["median_ms"] = median;
  state.counters["p95_ms"] = percentile(changes, 0.95);
  state.counters["period_ms"] = 20;
  state.counters["of_period"] = median / 20.0;
  state.counters["tiles"] = panel.appliedLayout();
}
BENCHMARK(BM_ScopeUpdateCountSixTiles)->Arg(0)->Arg(1)->ArgName("fresh")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScopeUpdateCountSixTilesEngineOpen(benchmark::State& state)
{
  app();
  const std::string clip = benchscratch::folder("bench-scope-layout") + "/bars.y4m";
  if (!benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i smptehdbars=size=320x240:rate=25 -frames:v 3 "
                        "-pix_fmt yuv420p '" + clip + "'")) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  {
    const std::wstring wide(clip.begin(), clip.end());
    PreviewEngineSwap swap;
    if (KVPreview_Open(wide.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, swap.handle()) != 0 ||
        !g_previewEngine) {
      state.SkipWithError("the engine did not open the clip");
      return;
    }
  }
  std::vector<double> changes;
  {
    QWaveVectorToolWidget panel(QStringLiteral("Wave/Vectorscope"), 1, nullptr);
    panel.resize(1200, 700);
    panel.show();
    panel.config()->chooseLayout(6);
    QCoreApplication::processEvents();
    for (auto _ : state) {
      for (int i = 0; i < 20; ++i) {
        panel.config()->setLayout(4);
        panel.updateCount();
        panel.config()->setLayout(6);
        const auto t0 = std::chrono::steady_clock::now();
        panel.updateCount();
        changes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    }
    state.counters["tiles"] = panel.appliedLayout();
  }
  const double median = percentile(changes, 0.5);
  state.counters["median_ms"] = median;
  state.counters["p95_ms"] = percentile(changes, 0.95);
  state.counters["period_ms"] = 20;
  state.counters["of_period"] = median / 20.0;
  {
    PreviewEngineSwap swap;
    KVPREVIEW e = g_previewEngine;
    g_previewEngine = nullptr;
    if (e) KVPreview_Close(e);
  }
}
BENCHMARK(BM_ScopeUpdateCountSixTilesEngineOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
