// The QC core beside the outside tools, in one run: parameter lists of 200
// ffmpeg-made files (QMetaConform::checkFile) beside `mediainfo` and
// `ffprobe` reading the same files, and the XML event report of 100,000
// events beside `sqlite3 -csv` listing the same rows. Pair the sides under
// load: --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QString>

#include "analysisdb.h"
#include "benchscratch.h"
#include "qmetaconform.h"

namespace {

// Compares the QC code with command line tools on the same input, which setup() makes on first use
// and keeps for the whole run. The parameter list benchmarks walk the 200 clips, through
// QMetaConform in this process or through a shell command built from the quoted list of names. The
// report benchmarks read the one database of events and write their result to the scratch folder.
// Each benchmark skips itself when ok is false, and counts files or events as items so that the
// rates compare.
struct Setup {
  std::string dir, list, db;
  std::vector<std::string> files;
  bool ok = false;
};

// 100 y4m and 100 MPEG-2 MXF clips of a few frames, and an analysis
// database of 100,000 events; made once.
const Setup& setup()
{
  // Any step that fails returns early with ok still false. The static keeps that result, so the
  // benchmarks that follow skip too and nothing is tried again.
  static const Setup s = [] {
    Setup s;
    s.dir = benchscratch::folder("bench_qc_params");
    if (s.dir.empty()) return s;
    for (int i = 0; i < 200; ++i) {
      const bool mxf = i % 2 == 1;
      const std::string f = s.dir + "/clip" + std::to_string(i) + (mxf ? ".mxf" : ".y4m");
      // Widths run from 64 to 176 and heights from 48 to 112 in steps of 16, so the files do not
      // all give the same parameters. Clip 13, for one, is an MXF of 144x96.
      const std::string size = std::to_string(64 + 16 * (i % 8)) + "x" + std::to_string(48 + 16 * (i % 5));
      const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v 3 " +
                              (mxf ? "-c:v mpeg2video -pix_fmt yuv422p " : "-pix_fmt yuv420p ") + "'" + f + "'";
      if (system(cmd.c_str()) != 0) return s;
      s.files.push_back(f);
      // Each name carries its own leading space and quotes, so the commands below can append the
      // list directly.
      s.list += " '" + f + "'";
    }
    s.db = s.dir + "/events.qc.db";
    // The recursion counts i from 0 to 99999, which gives 100,000 rows. The two report benchmarks
    // repeat that number as their item count, so change them together.
    const std::string sql =
        "sqlite3 '" + s.db +
        "' \"CREATE TABLE qc_event (id integer primary key, name varchar, starttc varchar, tcstring varchar, "
        "startframe integer, endframe integer, ivalue integer, fvalue double, severity varchar, type varchar, "
        "location varchar, details varchar, export int); WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
        "FROM n WHERE i < 99999) INSERT INTO qc_event SELECT NULL, 'Event ' || i, '10:00:00:00', "
        "printf('10:%02d:%02d:%02d', i / 90000 % 60, i / 1500 % 60, i / 25 % 60), i, i + 3, i % 7, i * 0.25, "
        "'warning', 'video', 'frame', 'details of ' || i, 1 FROM n;\"";
    if (system(sql.c_str()) != 0) return s;
    s.ok = true;
    return s;
  }();
  return s;
}

void BM_ParamLists_QMetaConform(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) return state.SkipWithError("ffmpeg could not make the clips");
  // Made once outside the loop, so its construction is not part of the time.
  QMetaConform checker;
  for (auto _ : state) {
    size_t keys = 0;
    for (const std::string& f : s.files) keys += checker.checkFile(QString::fromStdString(f)).size();
    // Keeps the summed sizes in use, so that the compiler cannot drop them.
    benchmark::DoNotOptimize(keys);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)s.files.size());
}
BENCHMARK(BM_ParamLists_QMetaConform)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParamLists_mediainfo(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) return state.SkipWithError("ffmpeg could not make the clips");
  // One process reads all 200 files, so its start is paid once an iteration.
  const std::string cmd = "mediainfo --Output=OLDXML" + s.list + " > /dev/null";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) return state.SkipWithError("mediainfo failed");
  state.SetItemsProcessed(state.iterations() * (int64_t)s.files.size());
}
BENCHMARK(BM_ParamLists_mediainfo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParamLists_ffprobe(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) return state.SkipWithError("ffmpeg could not make the clips");
  // Here the shell starts one ffprobe for each file, so an iteration includes 200 process starts,
  // unlike the mediainfo run.
  const std::string cmd = "for f in" + s.list + "; do ffprobe -v error -show_streams -show_format \"$f\"; done > /dev/null";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) return state.SkipWithError("ffprobe failed");
  state.SetItemsProcessed(state.iterations() * (int64_t)s.files.size());
}
BENCHMARK(BM_ParamLists_ffprobe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EventReport_Xml(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) return state.SkipWithError("the database could not be made");
  const QString out = QString::fromStdString(s.dir + "/reports");
  for (auto _ : state) {
    QString written, error;
    // setup() makes no events.mxf; only its path is passed in. On failure the message from
    // writeEventReport becomes the reason for the skip.
    if (!writeEventReport(QString::fromStdString(s.db), QString::fromStdString(s.dir + "/events.mxf"), out, &written,
                          &error))
      return state.SkipWithError(error.toUtf8().constData());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_EventReport_Xml)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EventReport_sqlite3_csv(benchmark::State& state)
{
  const Setup& s = setup();
  if (!s.ok) return state.SkipWithError("the database could not be made");
  // setup() sets export to 1 in every row, so the condition lets all 100,000 through. The output
  // goes to a file in the scratch folder, which each iteration overwrites.
  const std::string cmd = "sqlite3 -csv '" + s.db + "' 'SELECT * FROM qc_event WHERE export = 1' > '" + s.dir + "/events.csv'";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) return state.SkipWithError("sqlite3 failed");
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_EventReport_sqlite3_csv)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
