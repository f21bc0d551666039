// Listing a 10,000-object bucket (100 folders of 100) on a loopback s3rver:
// kvOSRecurseDirectory (ListObjectsV2 pages, what the stream-file window
// lists with) beside `aws s3 ls --recursive` against the same service, one
// listing chain each; and the window's listing, with the longest time its
// GUI thread went without turning its event loop (stall_ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>

#include "kvutil.h"
#include "mainwindow.h"
#include "s3rver.h"

using namespace lumrixtest;

namespace {

struct Bucket {
  std::unique_ptr<ProgramTempDir> cfg;
  std::unique_ptr<S3Server> s3;
  Bucket()
  {
    cfg = std::make_unique<ProgramTempDir>("bench_stream_tools", "KEEP_BENCH_STREAM");
    setenv("LUMRIX_CONFIG_DIR", cfg->path.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", cfg->path.c_str(), 1);
    setenv("HOME", cfg->path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (cfg->path + "/settings").c_str(), 1);
    if (!haveTool("s3rver")) return;
    s3 = std::make_unique<S3Server>("big");
    if (!s3->ok()) return;
    for (int d = 0; d < 100; ++d)
      for (int f = 0; f < 100; ++f) {
        char key[64];
        snprintf(key, sizeof key, "d%02d/f%04d.mxf", d, d * 100 + f);
        s3->lay(key, "x");
      }
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "S3DisableSSL", &on, 1);
  }
};

Bucket& bucket()
{
  static Bucket b;
  return b;
}

void BM_KvRecurseDirectory(benchmark::State& state)
{
  Bucket& b = bucket();
  if (!b.s3 || !b.s3->ok()) return state.SkipWithError("s3rver is not installed");
  const std::string name = b.s3->name("");
  int64_t n = 0;
  for (auto _ : state) n = kvOSRecurseDirectory(name.c_str(), nullptr, nullptr);
  if (n != 10000) state.SkipWithError("listing incomplete");
  state.counters["objects"] = double(n);
}
BENCHMARK(BM_KvRecurseDirectory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AwsS3LsRecursive(benchmark::State& state)
{
  Bucket& b = bucket();
  if (!b.s3 || !b.s3->ok()) return state.SkipWithError("s3rver is not installed");
  const char* aws = access("/usr/bin/aws", X_OK) == 0 ? "/usr/bin/aws" : "aws";
  if (!haveTool(aws)) return state.SkipWithError("awscli is not installed");
  const std::string cmd = std::string("AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 ") +
                          aws + " s3 ls --recursive s3://big --endpoint-url http://" + b.s3->host() + " | wc -l";
  std::string lines;
  for (auto _ : state) lines = run(cmd);
  if (atoi(lines.c_str()) != 10000) state.SkipWithError(("aws listed " + lines).c_str());
  state.counters["objects"] = atof(lines.c_str());
}
BENCHMARK(BM_AwsS3LsRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WindowListing(benchmark::State& state)
{
  Bucket& b = bucket();
  if (!b.s3 || !b.s3->ok()) return state.SkipWithError("s3rver is not installed");
  static int argc = 1;
  static char name[] = "bench_stream_tools";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  double worst = 0;
  for (auto _ : state) {
    MainWindow w;
    w.onAddUrl("S3RVER", "S3RVER", "", "big", QString::fromStdString(b.s3->host()));
    QEventLoop loop;
    QObject::connect(&w, &MainWindow::listingFinished, &loop, &QEventLoop::quit);
    // A 1 ms timer: the gap between its ticks is how long the GUI thread was
    // held.
    QElapsedTimer since;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      worst = std::max(worst, double(since.restart()));
    });
    since.start();
    tick.start();
    w.on_button_Connect_clicked();
    loop.exec();
  }
  state.counters["stall_ms"] = worst;
}
BENCHMARK(BM_WindowListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
