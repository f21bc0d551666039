// A snapshot of a paused 1080p frame from the keyboard: Ctrl+0 sent to the
// main window over the real engine on a private X server, until the JPEG
// beside the clip is complete on disk; against ffmpeg writing the same frame
// as JPEG (`ffmpeg -ss T -i clip -frames:v 1 out.jpg`, process start
// included). Pair the sides in one run: --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QApplication>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "shell/mainwindow.h"
#include "benchwindow.h"

namespace {

const int kFrame = 5;

struct Setup {
  std::string dir, clip, jpg, ffmpegJpg;
  MainWindow* win = nullptr;
  bool ok = false;
};

void pump(int ms)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
}

using benchwindow::waitFor;

// A whole JPEG: it ends with the end-of-image marker.
bool completeJpeg(const std::string& path)
{
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff n = in.tellg();
  if (n < 1000) return false;
  in.seekg(n - 2);
  char end[2] = {0, 0};
  in.read(end, 2);
  return (uint8_t)end[0] == 0xFF && (uint8_t)end[1] == 0xD9;
}

bool pausedAt(int32_t frame)
{
  return KVPreview_CurPosition(g_previewEngine, nullptr) == frame && KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PAUSE;
}

// The clip (8 frames of 1080p 4:2:2), the settings and store folders, the X
// server, the application and the window paused on frame 5; made once.
Setup& setup()
{
  static Setup s = [] {
    Setup s;
    char dir[] = "/tmp/bench_lumrix_snapshot.XXXXXX";
    if (!mkdtemp(dir)) return s;
    s.dir = dir;
    s.clip = s.dir + "/take.y4m";
    s.jpg = s.dir + "/take-" + std::to_string(kFrame) + ".jpg";
    s.ffmpegJpg = s.dir + "/ffmpeg.jpg";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 8 "
                            "-pix_fmt yuv422p '" + s.clip + "'";
    if (system(cmd.c_str()) != 0) return s;
    if (!benchwindow::startApp(s.dir, "bench_lumrix_snapshot", false)) return s;
    s.win = new MainWindow;
    s.win->show();
    pump(100);
    s.win->openMedia({QString::fromStdString(s.clip)});
    if (!g_previewEngine) return s;
    // The superimposed texts off: the picture alone, as ffmpeg writes it.
    QTest::keyClick(s.win, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    KVPreview_Pause(g_previewEngine);
    // Shown on another frame first, so that frame 5 is displayed afresh.
    for (int32_t frame : {kFrame + 1, kFrame}) {
      for (int i = 0; i < 30 && !pausedAt(frame); ++i) {
        KVPreview_Seek(g_previewEngine, frame);
        waitFor([frame] { return pausedAt(frame); }, 1000);
      }
      if (!pausedAt(frame)) return s;
    }
    pump(200);
    static std::string made;
    made = s.dir;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    s.ok = true;
    return s;
  }();
  return s;
}

void BM_SnapshotKeyToJpeg(benchmark::State& state)
{
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no clip, X server or engine");
    return;
  }
  for (auto _ : state) {
    std::remove(s.jpg.c_str());
    QTest::keyClick(s.win, Qt::Key_0, Qt::ControlModifier);
    if (!waitFor([&] { return completeJpeg(s.jpg); }, 30000)) {
      state.SkipWithError("no snapshot written");
      break;
    }
  }
  std::error_code ec;
  state.counters["bytes"] = (double)std::filesystem::file_size(s.jpg, ec);
}

void BM_FfmpegFrameToJpeg(benchmark::State& state)
{
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no clip, X server or engine");
    return;
  }
  const std::string cmd = "ffmpeg -nostdin -v error -y -ss 0.2 -i '" + s.clip + "' -frames:v 1 '" + s.ffmpegJpg + "'";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0 || !completeJpeg(s.ffmpegJpg)) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  std::error_code ec;
  state.counters["bytes"] = (double)std::filesystem::file_size(s.ffmpegJpg, ec);
}

BENCHMARK(BM_SnapshotKeyToJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegFrameToJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
