// A watch folder's scan over 20 sub-folders of 10 MOV files and a folder
// of 1,000 numbered DPX stills each (20,200 files; 220 items: each DPX
// run is one item by its run name, its files never listed as items): the
// rescan a folder change starts (the items already known) and the first
// scan (every item new), beside `find ROOT -type f | wc -l` and an
// in-process readdir + fstatat walk of the same tree, each on one thread.
// The files are hard links of one small DPX and one small MOV (the walk
// reads names and inodes, never the pictures).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <QCoreApplication>

#include "benchscratch.h"
#include "watch/qkvwatchobject.h"

namespace {

constexpr int kFolders = 20;
constexpr int kStillsAFolder = 1000;
constexpr int kMoviesAFolder = 10;
constexpr int kItems = kFolders * (1 + kMoviesAFolder);

QCoreApplication* app()
{
  static QCoreApplication* application = [] {
    static int argc = 1;
    static char name[] = "bench_watch_scan";
    static char* argv[] = {name, nullptr};
    return new QCoreApplication(argc, argv);
  }();
  return application;
}

// The tree, made once: "" when ffmpeg or a link failed.
std::string tree()
{
  static const std::string root = [] {
    const std::string dir = benchscratch::folder("bench-watch-scan");
    if (dir.empty()) return std::string();
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    const std::string still = dir + "/still.dpx", movie = dir + "/movie.mov";
    if (!benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x36 -frames:v 1 '" + still + "'") ||
        !benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x36:rate=25 -frames:v 5 "
                          "-c:v mjpeg '" + movie + "'"))
      return std::string();
    const std::string top = dir + "/watch";
    if (mkdir(top.c_str(), 0755) != 0) return std::string();
    char name[64];
    for (int f = 0; f < kFolders; ++f) {
      snprintf(name, sizeof name, "/shoot%02d", f);
      const std::string sub = top + name;
      if (mkdir(sub.c_str(), 0755) != 0) return std::string();
      const std::string reel = sub + "/reel";
      if (mkdir(reel.c_str(), 0755) != 0) return std::string();
      for (int i = 0; i < kStillsAFolder; ++i) {
        snprintf(name, sizeof name, "/frame_%06d.dpx", i);
        if (link(still.c_str(), (reel + name).c_str()) != 0) return std::string();
      }
      for (int i = 0; i < kMoviesAFolder; ++i) {
        snprintf(name, sizeof name, "/take%02d.mov", i);
        if (link(movie.c_str(), (sub + name).c_str()) != 0) return std::string();
      }
    }
    return top;
  }();
  return root;
}

// Files under a folder, by readdir and one fstatat an entry.
long statWalk(int dirFd)
{
  DIR* d = fdopendir(dirFd);
  if (!d) return 0;
  long files = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY);
      if (sub >= 0) files += statWalk(sub);
    } else if (S_ISREG(st.st_mode)) {
      ++files;
    }
  }
  closedir(d);
  return files;
}

void BM_WatchRescan(benchmark::State& state)
{
  app();
  const std::string root = tree();
  if (root.empty()) return state.SkipWithError("could not make the tree (ffmpeg)");
  QKVWatchObject watch(QString(), nullptr);
  watch.setSource(QString::fromStdString(root), false);
  watch.scanFolder(); // the items are known from here on
  if (watch.inputs().size() != kItems) return state.SkipWithError("the first scan found another item count");
  for (auto _ : state) watch.scanFolder();
  state.counters["items"] = double(watch.inputs().size());
  state.counters["files"] = double(kFolders * (kStillsAFolder + kMoviesAFolder));
}
BENCHMARK(BM_WatchRescan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatchFirstScan(benchmark::State& state)
{
  app();
  const std::string root = tree();
  if (root.empty()) return state.SkipWithError("could not make the tree (ffmpeg)");
  int items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* watch = new QKVWatchObject(QString(), nullptr);
    watch->setSource(QString::fromStdString(root), false);
    state.ResumeTiming();
    watch->scanFolder();
    state.PauseTiming();
    items = watch->inputs().size();
    delete watch;
    state.ResumeTiming();
  }
  state.counters["items"] = items;
}
BENCHMARK(BM_WatchFirstScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindWc(benchmark::State& state)
{
  const std::string root = tree();
  if (root.empty()) return state.SkipWithError("could not make the tree (ffmpeg)");
  for (auto _ : state)
    if (!benchscratch::sh("find '" + root + "' -type f | wc -l > /dev/null"))
      return state.SkipWithError("find failed");
}
BENCHMARK(BM_FindWc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatWalk(benchmark::State& state)
{
  const std::string root = tree();
  if (root.empty()) return state.SkipWithError("could not make the tree (ffmpeg)");
  long files = 0;
  for (auto _ : state) {
    files = statWalk(open(root.c_str(), O_RDONLY | O_DIRECTORY));
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = double(files);
}
BENCHMARK(BM_StatWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
