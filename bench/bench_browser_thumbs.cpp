// The media browser filling a folder of 50 short 1080p clips (25 MXF,
// 25 MOV) that have no picons yet: the real folder view with its opener
// and scanner, wired as the browser window wires them (offscreen), from
// showing the folder until every tile has its picture. Beside it, in the
// same run and alternating with it, `ffmpegthumbnailer -s 480 -i f -o
// out.png` over the same files, one process at a time and two at a time.
// The picons are removed before every pass, so each one decodes and
// writes them all again. The clips are made once into a cache folder in
// the build folder.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>

#include "benchscratch.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "viewrig.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClips = 50;
constexpr int kPasses = 5;

QApplication* app()
{
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LUMRIX_PLUGIN_DIR", LUMRIX_PLUGIN_FOLDER, 0);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    static int argc = 1;
    static char name[] = "bench_browser_thumbs";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

double loadavg()
{
  double l = -1;
  if (FILE* f = fopen("/proc/loadavg", "r")) {
    if (fscanf(f, "%lf", &l) != 1) l = -1;
    fclose(f);
  }
  return l;
}

// The scratch folder of this run: logs, ffmpegthumbnailer's pictures.
const std::string& scratch()
{
  static const std::string dir = [] {
    const std::string d = benchscratch::folder("bench-browser-thumbs");
    if (!d.empty()) {
      setenv("LUMRIX_LOG_DIR", d.c_str(), 1);
      setenv("LUMRIX_CONFIG_DIR", d.c_str(), 1);
    }
    return d;
  }();
  return dir;
}

// The clips' folder, made once (kept between runs); "" when ffmpeg failed.
const std::string& clips()
{
  static const std::string dir = []() -> std::string {
    const std::string d = std::string(BROWSER_THUMBS_CACHE) + "/clips";
    std::error_code ec;
    fs::create_directories(d, ec);
    // Two 2 s sources, each encoded once; the 50 clips are copies under
    // their own names, so the picons (named by base name) stay apart.
    const std::string mxf = std::string(BROWSER_THUMBS_CACHE) + "/source.mxf";
    const std::string mov = std::string(BROWSER_THUMBS_CACHE) + "/source.mov";
    if (!fs::exists(mxf, ec) &&
        !benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 2 "
                          "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M -g 12 -f mxf '" + mxf + ".part' && mv '" + mxf +
                          ".part' '" + mxf + "'"))
      return std::string();
    if (!fs::exists(mov, ec) &&
        !benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 2 "
                          "-c:v mjpeg -q:v 5 -f mov '" + mov + ".part' && mv '" + mov +
                          ".part' '" + mov + "'"))
      return std::string();
    for (int i = 1; i <= kClips; ++i) {
      char name[32];
      snprintf(name, sizeof name, i <= kClips / 2 ? "clip%02d.mxf" : "clip%02d.mov", i);
      const std::string to = d + "/" + name;
      if (fs::exists(to, ec)) continue;
      fs::copy_file(i <= kClips / 2 ? mxf : mov, to, ec);
      if (ec) return std::string();
    }
    return d;
  }();
  return dir;
}

std::vector<std::string> clipFiles()
{
  std::vector<std::string> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(clips(), ec))
    if (e.path().filename().string().rfind("clip", 0) == 0 && e.path().string().find(".picon.") == std::string::npos)
      files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

void removePicons()
{
  std::error_code ec;
  std::vector<fs::path> gone;
  for (const fs::directory_entry& e : fs::directory_iterator(clips(), ec))
    if (e.path().filename().string().find(".picon.") != std::string::npos) gone.push_back(e.path());
  for (const fs::path& p : gone) fs::remove(p, ec);
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One pass of ours: a new view on the folder until all 50 tiles show a
// picture. Returns seconds, or -1 when a tile got none in 120 s; *missing
// is how many had none then.
double oursOnce(int* missing)
{
  removePicons();
  const auto t0 = Clock::now();
  double took = -1;
  {
    browsertest::ViewRig rig;
    rig.show();
    rig.showFolder(QString::fromStdString(clips()));
    const auto deadline = t0 + std::chrono::seconds(benchscratch::envCount("BROWSER_THUMBS_TIMEOUT_S", 120));
    while (Clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      int pictured = 0;
      for (int r = 0; r < rig.view->rowCount(); ++r)
        for (int c = 0; c < rig.view->columnCount(); ++c) {
          QMediaFileItem* t = rig.view->tileAt(r, c);
          // A tile shows its icon until the clip's own picture (72 high)
          // replaces it.
          if (t && t->isValid() && t->isMediaFile() && t->metaData() && t->metaData()->hasHandle() &&
              t->metaData()->thumbnail() && t->metaData()->thumbnail()->height() == 72)
            ++pictured;
        }
      *missing = kClips - pictured;
      if (pictured == kClips) {
        took = seconds(t0, Clock::now());
        break;
      }
    }
    rig.stop();
  }
  QCoreApplication::processEvents();
  return took;
}

// ffmpegthumbnailer over the same files, `parallel` processes at a time.
double theirsOnce(int parallel)
{
  const std::string list = scratch() + "/thumbnailer.cmds";
  {
    std::ofstream cmds(list);
    int n = 0;
    for (const std::string& f : clipFiles())
      cmds << "ffmpegthumbnailer -s 480 -i '" << f << "' -o '" << scratch() << "/thumb" << n++ << ".png'\n";
  }
  bool ok = false;
  const double s = benchscratch::timed(
      "xargs -d '\\n' -P " + std::to_string(parallel) + " -I CMD sh -c 'CMD >/dev/null 2>&1' < '" + list + "'", &ok);
  return ok ? s : -1;
}

double median(std::vector<double> x)
{
  if (x.empty()) return 0;
  std::sort(x.begin(), x.end());
  return x[x.size() / 2];
}

std::vector<double> gOurs, gOne, gTwo;

// Ours, with the thumbnailer's two ways run between its passes (the order
// turns each pass); their times are the rows below.
void BM_BrowserFolderPictures(benchmark::State& state)
{
  app();
  if (scratch().empty() || clips().empty() || clipFiles().size() != size_t(kClips)) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const double loadBefore = loadavg();
  int pass = 0;
  for (auto _ : state) {
    double ours = -1, one = -1, two = -1;
    int missing = 0;
    switch (pass++ % 3) {
    case 0: ours = oursOnce(&missing); one = theirsOnce(1); two = theirsOnce(2); break;
    case 1: one = theirsOnce(1); two = theirsOnce(2); ours = oursOnce(&missing); break;
    default: two = theirsOnce(2); ours = oursOnce(&missing); one = theirsOnce(1); break;
    }
    if (ours < 0 || one < 0 || two < 0) {
      state.counters["tiles_without_picture"] = missing;
      state.SkipWithError(ours < 0 ? "a tile got no picture in time" : "ffmpegthumbnailer failed");
      break;
    }
    gOurs.push_back(ours);
    gOne.push_back(one);
    gTwo.push_back(two);
    state.SetIterationTime(ours);
  }
  removePicons();
  state.counters["ours_median_s"] = median(gOurs);
  state.counters["thumbnailer_1_median_s"] = median(gOne);
  state.counters["thumbnailer_2_median_s"] = median(gTwo);
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = loadavg();
  state.counters["clips"] = kClips;
}
BENCHMARK(BM_BrowserFolderPictures)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMillisecond);

// The thumbnailer's passes measured between ours above (measured here when
// that row did not run).
void thumbnailerRow(benchmark::State& state, std::vector<double>& measured, int parallel)
{
  if (scratch().empty() || clips().empty()) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  // The latest passes (a repeated run appends its own).
  const size_t from = measured.size() >= size_t(kPasses) ? measured.size() - kPasses : measured.size();
  size_t i = from;
  for (auto _ : state) {
    const double s = i < measured.size() ? measured[i] : theirsOnce(parallel);
    ++i;
    if (s < 0) {
      state.SkipWithError("ffmpegthumbnailer failed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["load"] = loadavg();
}

void BM_FfmpegthumbnailerOneAtATime(benchmark::State& state) { thumbnailerRow(state, gOne, 1); }
void BM_FfmpegthumbnailerTwoAtATime(benchmark::State& state) { thumbnailerRow(state, gTwo, 2); }
BENCHMARK(BM_FfmpegthumbnailerOneAtATime)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegthumbnailerTwoAtATime)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
