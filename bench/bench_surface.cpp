// The video surfaces' draw road. The scope traces' point grid built for
// three 1920 x 1080 planes (once per plane size), beside the 59.94 frame
// period; and a 1080p59.94 clip played in the main window's surface with
// four scope tiles open on a private X server, the pictures drawn per
// second, against ffplay -framedrop playing the same clip on the same
// display in a window of the picture's size in the surface (its shown
// frames per second, from -stats). The surface's side counts the pictures
// it swapped onto the screen a second of play (shown_fps), those taken from
// the engine (taken_fps) and the frames each tile drew (tile_fps). Pair the
// sides in one run:
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=3.
// BENCH_SURFACE_PAINTS=1 lists the other widgets' repaints, and
// BENCH_SURFACE_TIMES=1 where the GUI thread's time went.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QMap>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeview/glscopeview.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kv_ctrl_base/videosurface/linemesh.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "benchwindow.h"

namespace {

constexpr double kPeriodMs = 1000.0 * 1001.0 / 60000.0;
constexpr int kFrames = 120;

void BM_BuildLineMesh_1920x1080x3(benchmark::State& state)
{
  LineMesh planes[3];
  for (auto _ : state) {
    for (LineMesh& m : planes) buildLineMeshFor(1920, 1080, &m);
    benchmark::DoNotOptimize(planes[2].vertices.data());
  }
  state.counters["frame_period_ms"] = kPeriodMs;
  state.counters["vertices"] = double(planes[0].cols) * planes[0].rows * 3;
}
BENCHMARK(BM_BuildLineMesh_1920x1080x3)->Unit(benchmark::kMillisecond);

struct Setup {
  std::string dir, clip;
  MainWindow* win = nullptr;
  QWidget* scopes = nullptr;
  GLScopeView* view = nullptr;
  int pictureW = 960, pictureH = 540; // the picture's size in the main surface
  bool ok = false;
};

using benchwindow::waitFor;

// Paint events the main window's other widgets take while the clip plays:
// each one makes the window's composition redo that widget's part. With
// BENCH_SURFACE_PAINTS set, their count per widget class and painted
// rectangle goes to stderr.
struct PaintCounter : QObject {
  QObject* surface = nullptr;
  int others = 0;
  QMap<QString, int> byClass;
  bool eventFilter(QObject* o, QEvent* e) override
  {
    if (e->type() == QEvent::Paint && o != surface && o->isWidgetType()) {
      ++others;
      if (getenv("BENCH_SURFACE_PAINTS")) {
        const QRect r = static_cast<QPaintEvent*>(e)->rect();
        ++byClass[QString::fromLatin1(o->metaObject()->className()) + "/" + o->objectName() +
                  QString(" %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())];
      }
    }
    return false;
  }
};

// With BENCH_SURFACE_TIMES set: the GUI thread's wall time per kind of
// event while the clip plays (a surface's tick, a window's repaint and
// flush, everything else), to stderr.
struct TimeProbe : QObject {
  QObject* mainWindow = nullptr;
  QObject* surface = nullptr;
  bool inside = false, painting = false;
  QMap<QString, double> ms;
  QMap<QString, int> count;
  bool eventFilter(QObject* o, QEvent* e) override
  {
    if (inside) {
      // Widget paints inside a repaint, timed apart from the flush.
      if (e->type() != QEvent::Paint || painting || o == surface) return false;
      painting = true;
      const auto t0 = std::chrono::steady_clock::now();
      QCoreApplication::sendEvent(o, e);
      ms["  of which widget paints"] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      ++count["  of which widget paints"];
      painting = false;
      return true;
    }
    QString kind;
    if (e->type() == QEvent::MetaCall && o == surface) kind = "main surface tick";
    else if (e->type() == QEvent::MetaCall && qobject_cast<GLVideo*>(o)) kind = "scope tile tick";
    else if (e->type() == QEvent::UpdateRequest && o == mainWindow) kind = "main window repaint+flush";
    else if (e->type() == QEvent::UpdateRequest) kind = QString("repaint+flush ") + o->metaObject()->className();
    else if (e->type() == QEvent::Timer)
      kind = QString("timer ") + o->metaObject()->className() + " of " +
             (o->parent() ? o->parent()->metaObject()->className() : "-") + " " + o->objectName();
    else if (e->type() == QEvent::MetaCall) kind = QString("queued call ") + o->metaObject()->className();
    else return false;
    inside = true;
    const auto t0 = std::chrono::steady_clock::now();
    QCoreApplication::sendEvent(o, e);
    ms[kind] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++count[kind];
    inside = false;
    return true;
  }
};

void scopeItem(int32_t item, int32_t slot, uint32_t flags, int32_t value, int32_t start, int32_t end)
{
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = item;
  c.flags = flags;
  c.dataMask = uint32_t(slot);
  c.value = value;
  c.start = start;
  c.end = end;
  KVPreview_SetMode(g_previewEngine, &c);
}

// A 2 s 1080p59.94 clip, the X server, the application with the clip open
// in its window and a scope view of four tiles (vector, waveform, RGB
// waveform, waveform parade); made once.
Setup& setup()
{
  static Setup s = [] {
    Setup s;
    char dir[] = "/tmp/bench_surface.XXXXXX";
    if (!mkdtemp(dir)) return s;
    s.dir = dir;
    static std::string made = s.dir;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    s.clip = s.dir + "/take.y4m";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60000/1001 -frames:v " +
                            std::to_string(kFrames) + " -pix_fmt yuv420p '" + s.clip + "'";
    if (system(cmd.c_str()) != 0) return s;
    if (!benchwindow::startApp(s.dir, "bench_surface", true)) return s;
    s.win = new MainWindow;
    s.win->resize(1280, 800);
    s.win->show();
    waitFor([] { return false; }, 100);
    s.win->openMedia({QString::fromStdString(s.clip)});
    if (!g_previewEngine) return s;
    const uint32_t types[4] = {2, 3, 4, 3}, flags[4] = {0, 2, 0, 0x20000000};
    for (int slot = 0; slot < 4; ++slot) scopeItem(64007, slot, 0x40 | 0x100 | 0x400, int32_t(types[slot]), int32_t(flags[slot]), 50);
    scopeItem(64006, 0, 0x100, 0, 1, 0);
    s.scopes = new QWidget;
    s.scopes->resize(960, 540);
    GLScopeView* view = new GLScopeView(s.scopes);
    view->setGeometry(0, 0, 960, 540);
    view->setQuadCount(4);
    s.view = view;
    s.scopes->show();
    KVPreview_Pause(g_previewEngine);
    KVPreview_Seek(g_previewEngine, 0);
    waitFor([] { return false; }, 500);
    // ffplay's window gets the size the picture has in the surface (fitted,
    // letterboxed), so that both sides draw the same number of pixels.
    if (GLVideo* v = s.win->m_container->surface()) {
      const int w = v->width(), h = v->height();
      if (w * 9 <= h * 16) {
        s.pictureW = w;
        s.pictureH = w * 9 / 16;
      } else {
        s.pictureH = h;
        s.pictureW = h * 16 / 9;
      }
    }
    s.ok = true;
    return s;
  }();
  return s;
}

// The main surface alone (argument 0: the tiles hidden, the scope engine
// off) or with the four tiles open (4).
void BM_MainSurface5994(benchmark::State& state)
{
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no clip, X server or engine");
    return;
  }
  const bool tiles = state.range(0) != 0;
  scopeItem(64006, 0, 0x100, 0, tiles ? 1 : 0, 0);
  s.scopes->setVisible(tiles);
  waitFor([] { return false; }, 300);
  GLVideo* v = s.win->m_container->surface();
  double shown = 0, taken = 0, seconds = 0, tileFrames = 0;
  PaintCounter paints;
  paints.surface = v;
  qApp->installEventFilter(&paints);
  TimeProbe times;
  times.mainWindow = s.win;
  times.surface = v;
  if (getenv("BENCH_SURFACE_TIMES")) qApp->installEventFilter(&times);
  for (auto _ : state) {
    KVPreview_Pause(g_previewEngine);
    KVPreview_Seek(g_previewEngine, 0);
    waitFor([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 0; }, 5000);
    const int before = v->picturesOnScreen(), takenBefore = v->picturesShown();
    int tilesBefore = 0;
    for (int t = 0; t < 4; ++t)
      if (GLVideo* tile = s.view->surface(t)) tilesBefore += tile->framesDrawn();
    // The play's rate is taken from its first new picture on the screen to
    // its last, as ffplay's -stats count the play and not its start.
    int last = before;
    auto first = std::chrono::steady_clock::now(), latest = first;
    auto watch = [&] {
      const int n = v->picturesOnScreen();
      if (n == last) return;
      latest = std::chrono::steady_clock::now();
      if (last == before) first = latest;
      last = n;
    };
    const auto t0 = std::chrono::steady_clock::now();
    KVPreview_Play(g_previewEngine);
    waitFor([&] {
      watch();
      return KVPreview_CurPosition(g_previewEngine, nullptr) >= kFrames - 1;
    }, 60000);
    // The last picture's swap.
    waitFor([&] {
      watch();
      return false;
    }, int(3 * kPeriodMs));
    state.SetIterationTime(std::chrono::duration<double>(latest - t0).count());
    shown += last - before;
    for (int t = 0; t < 4; ++t)
      if (GLVideo* tile = s.view->surface(t)) tileFrames += tile->framesDrawn();
    tileFrames -= tilesBefore;
    taken += v->picturesShown() - takenBefore;
    // From the first picture's start to the last one's end.
    seconds += std::chrono::duration<double>(latest - first).count() + kPeriodMs / 1000;
  }
  qApp->removeEventFilter(&paints);
  qApp->removeEventFilter(&times);
  for (auto it = times.ms.begin(); it != times.ms.end(); ++it)
    fprintf(stderr, "time %s: %.1f ms in %d (%.2f ms each)\n", qPrintable(it.key()), it.value(), times.count[it.key()],
            it.value() / times.count[it.key()]);
  fprintf(stderr, "time playing: %.1f ms\n", seconds * 1000);
  for (auto it = paints.byClass.begin(); it != paints.byClass.end(); ++it)
    fprintf(stderr, "paints %s: %d\n", qPrintable(it.key()), it.value());
  // Pictures the surface swapped onto the screen a second of play, as
  // ffplay's count is of frames it showed; taken_fps counts those taken
  // from the engine.
  state.counters["shown_fps"] = seconds > 0 ? shown / seconds : 0;
  state.counters["taken_fps"] = seconds > 0 ? taken / seconds : 0;
  state.counters["source_fps"] = 60000.0 / 1001.0;
  if (tiles) state.counters["tile_fps"] = seconds > 0 ? tileFrames / 4 / seconds : 0;
  state.counters["other_paints_per_picture"] = shown > 0 ? paints.others / shown : 0;
}
BENCHMARK(BM_MainSurface5994)->Arg(0)->Arg(4)->ArgName("tiles")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_Ffplay5994Framedrop(benchmark::State& state)
{
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no clip, X server or engine");
    return;
  }
  double shown = 0, seconds = 0;
  for (auto _ : state) {
    const std::string cmd = "ffplay -autoexit -framedrop -stats -an -x " + std::to_string(s.pictureW) + " -y " +
                            std::to_string(s.pictureH) + " -loglevel info '" + s.clip +
                            "' 2>&1 | tr '\\r' '\\n' | grep 'fd=' | tail -1";
    const auto t0 = std::chrono::steady_clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    char line[512] = "";
    if (p) {
      if (!fgets(line, sizeof line, p)) line[0] = 0;
      pclose(p);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const char* fd = strstr(line, "fd=");
    if (!fd) {
      state.SkipWithError("ffplay printed no statistics");
      return;
    }
    state.SetIterationTime(took);
    shown += kFrames - atoi(fd + 3);
    seconds += double(kFrames) * 1001.0 / 60000.0;
  }
  state.counters["shown_fps"] = seconds > 0 ? shown / seconds : 0;
  state.counters["source_fps"] = 60000.0 / 1001.0;
  state.counters["width"] = s.pictureW;
  state.counters["height"] = s.pictureH;
}
BENCHMARK(BM_Ffplay5994Framedrop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
