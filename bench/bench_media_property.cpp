// The media property view opening a file as the dialog's Open does: the
// time from openFile to the side document's first group on screen, and to
// the host's full tree (the background load done), against
// `mediainfo --Output=OLDXML f` for the same 1080 MXF with sound in the
// same run. Also the longest the GUI thread went without turning its event
// loop while the tree loaded (the load runs in the loader thread).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "benchscratch.h"
#include "kvcapture/qtpropertybrowser/kvmediapropertywidget.h"

namespace {

QApplication* app()
{
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_media_property";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

std::string clip()
{
  static std::string path = [] {
    const std::string dir = benchscratch::folder("bench-media-property");
    if (dir.empty()) return std::string();
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    const std::string p = dir + "/hd.mxf";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                            "sine=sample_rate=48000 -t 10 -map 0:v -map 1:a -map 1:a -c:v mpeg2video -b:v 50M "
                            "-pix_fmt yuv422p -c:a pcm_s24le '" + p + "'";
    if (!benchscratch::sh(cmd)) return std::string();
    if (!benchscratch::sh("mediainfo --Output=OLDXML '" + p + "' > '" + dir + "/hd.xml'")) return std::string();
    return p;
  }();
  return path;
}

double ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_MediaPropertyOpenFile(benchmark::State& state)
{
  app();
  const std::string file = clip();
  if (file.empty()) {
    state.SkipWithError("ffmpeg or mediainfo could not make the files");
    return;
  }
  std::vector<double> first, full, stall, theirs;
  for (auto _ : state) {
    kvMediaPropertyWidget v(QString(), nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    v.openFile(QString::fromStdString(file));
    const auto t1 = std::chrono::steady_clock::now();
    if (v.groups().isEmpty()) {
      state.SkipWithError("no side document group");
      break;
    }
    // The event loop's longest gap until the host's tree is there.
    double longest = 0;
    auto last = std::chrono::steady_clock::now();
    while (!v.groups().contains("Meta Data") && ms(t0, std::chrono::steady_clock::now()) < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, ms(last, now));
      last = now;
    }
    const auto t2 = std::chrono::steady_clock::now();
    first.push_back(ms(t0, t1));
    full.push_back(ms(t0, t2));
    stall.push_back(longest);
    state.PauseTiming();
    bool ok = false;
    theirs.push_back(benchscratch::timed("mediainfo --Output=OLDXML '" + file + "' > /dev/null", &ok) * 1000.0);
    state.ResumeTiming();
  }
  auto median = [](std::vector<double> x) {
    if (x.empty()) return 0.0;
    std::sort(x.begin(), x.end());
    return x[x.size() / 2];
  };
  state.counters["first_group_ms"] = median(first);
  state.counters["full_tree_ms"] = median(full);
  state.counters["longest_gui_gap_ms"] = median(stall);
  state.counters["mediainfo_ms"] = median(theirs);
}
BENCHMARK(BM_MediaPropertyOpenFile)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
