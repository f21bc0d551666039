// Raw picture files through the host: 1080p yuv422p10le frames with their
// descriptor (made by ffmpeg at start, LUMRIX_BENCH_HDRYUV_FRAMES frames,
// 60 unless set), each handed out as v210, read in order and at random.
// In the same run, for the same file: ffmpeg turning it into v210
// (`-c:v v210 -f null -`, process start included). The README gives the
// ratios.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchscratch.h"

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "kvutil.h"

namespace {

std::string g_dir, g_file;
uint32_t g_frames = 60;
constexpr uint32_t kWidth = 1920, kHeight = 1080;

bool makeFixture()
{
  const char* n = getenv("LUMRIX_BENCH_HDRYUV_FRAMES");
  if (n && atoi(n) > 0) g_frames = uint32_t(atoi(n));
  char tmpl[] = "/tmp/lumrix_bench_hdryuv_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  g_file = g_dir + "/clip.yuv";
  const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                          std::to_string(g_frames) + " -pix_fmt yuv422p10le -f rawvideo -y '" + g_file + "'";
  if (system(cmd.c_str()) != 0) return false;
  FILE* f = fopen((g_dir + "/clip.khdr").c_str(), "w");
  if (!f) return false;
  fprintf(f, "%% Color Format\nyuv422_10le\n%% Image Size (NbRows,NbCols)\n%u %u\n%% Number of Image\n%u\n"
             "%% Frame per second\n25\n%% Video Name\nclip.yuv\n",
          kHeight, kWidth, g_frames);
  return fclose(f) == 0;
}

void removeFixture()
{
  if (g_dir.empty()) return;
  const std::string cmd = "rm -rf '" + g_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

void readFrames(benchmark::State& state, bool random)
{
  MFHANDLE h = mfOpen(g_file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  const uint32_t size = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  std::vector<uint8_t> buf(size ? size : 1);
  std::mt19937 pick(3);
  uint64_t frames = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < vid.length; ++i) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      const uint32_t n = random ? uint32_t(pick() % vid.length) : i;
      if (mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0) {
        state.SkipWithError("a frame read failed");
        break;
      }
      benchmark::DoNotOptimize(buf.data());
    }
    frames += vid.length;
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  mfClose(&h);
}

void BM_HdrYuvV210InOrder(benchmark::State& state) { readFrames(state, false); }
void BM_HdrYuvV210Random(benchmark::State& state) { readFrames(state, true); }

void BM_FfmpegV210(benchmark::State& state)
{
  const std::string cmd = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv422p10le -s 1920x1080 -i '" + g_file +
                          "' -c:v v210 -f null -";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError(cmd.c_str());
  state.counters["frames/s"] =
      benchmark::Counter(double(g_frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_HdrYuvV210InOrder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HdrYuvV210Random)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegV210)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  return benchscratch::runWithFixture(argc, argv, "ffmpeg could not make the fixture", makeFixture, removeFixture);
}
#else
int main()
{
  fprintf(stderr, "bench_hdryuv: built without the media-file host\n");
  return 0;
}
#endif
