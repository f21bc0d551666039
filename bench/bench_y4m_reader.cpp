// YUV4MPEG2 reading through the host's threaded reader: a 1080p 4:2:2 file
// made by ffmpeg at start (LUMRIX_BENCH_Y4M_FRAMES frames, 200 unless set),
// read from first to last frame into packed 4:2:2 per iteration. Reports
// frames and bytes a second; the file is in the page cache after the first
// pass, so this measures parsing, conversion and the reader's hand-over.
//
// The bench target links clipcore (which brings its header); without it the
// program only says what it lacks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "framemem.h"
#include "kvutil.h"

namespace {

std::string g_dir;
std::string g_file;
uint32_t g_frames = 200;

bool makeFixture()
{
  const char* n = getenv("LUMRIX_BENCH_Y4M_FRAMES");
  if (n && atoi(n) > 0) g_frames = uint32_t(atoi(n));
  char tmpl[] = "/tmp/lumrix_bench_y4m_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  g_file = g_dir + "/bench_1080p422.y4m";
  std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                    std::to_string(g_frames) + " -pix_fmt yuv422p -y '" + g_file + "'";
  return system(cmd.c_str()) == 0;
}

void removeFixture()
{
  if (g_dir.empty()) return;
  std::string cmd = "rm -rf '" + g_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

void BM_Y4mThreadedRead(benchmark::State& state)
{
  MFHANDLE h = mfOpen(g_file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("mfOpen failed");
    return;
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  MFTRHANDLE r = mftrOpen(h);
  uint32_t size = r ? mftrReadFrameUnc(r, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0) : 0;
  DFRAME* rec = nullptr;
  if (!r || !size || size == 0xFFFFFFFFu || DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_RECORD_SIZE, &rec) != 0) {
    state.SkipWithError("reader set-up failed");
  } else {
    uint64_t frames = 0, bytes = 0;
    for (auto _ : state) {
      mftrSetReadSpeed(r, 2, 65520);  // playing forward: the reader reads ahead
      for (uint32_t i = 0; i < vid.length; ++i) {
        if (mftrReadFrameUnc(r, i, 1, 1, MF_READ_VIDEO, rec, nullptr, 0) != 0) {
          state.SkipWithError("read failed");
          break;
        }
        benchmark::DoNotOptimize(rec->data[0]);
        ++frames;
        bytes += rec->length;
      }
    }
    state.SetItemsProcessed(int64_t(frames));
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  }
  if (rec) DFrameMem(DFM_FREE, 0, 0, &rec);
  if (r) mftrClose(r);
  mfClose(&h);
}
BENCHMARK(BM_Y4mThreadedRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!makeFixture()) {
    fprintf(stderr, "bench_y4m_reader: ffmpeg could not make the test file\n");
    removeFixture();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeFixture();
  return 0;
}

#else

int main()
{
  fprintf(stderr, "bench_y4m_reader: built without clipcore; link the bench target with clipcore\n");
  return 0;
}

#endif
