// Frame-file plug-ins read through the host beside ffmpeg, same run:
// - a 1080p 4:2:2 clip kept as one file per plane (ffmpeg extractplanes,
//   LUMRIX_BENCH_RAW_FRAMES frames, 50 unless set), read by kvx_SepChannels
//   into packed 4:2:2, beside ffmpeg's mergeplanes of the same three files
//   to uyvy422 (one process a pass, its start included);
// - the same pictures as a Photoshop film strip (ffmpeg's filmstrip muxer),
//   read by kvx_FilmStrip as BGRA, beside ffmpeg decoding the strip to bgra.
// The files are in the page cache after the first pass; the README gives
// the ratios.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "framemem.h"
#include "kvutil.h"

namespace {

std::string g_dir;
uint32_t g_frames = 50;

std::string file(const char* name) { return g_dir + "/" + name; }

bool makeFixtures()
{
  const char* n = getenv("LUMRIX_BENCH_RAW_FRAMES");
  if (n && atoi(n) > 0) g_frames = uint32_t(atoi(n));
  char tmpl[] = "/tmp/lumrix_bench_raw_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string frames = std::to_string(g_frames);
  std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + frames +
                    " -pix_fmt yuv422p -f rawvideo -y '" + file("clip.yuv") + "' && " +
                    "ffmpeg -v error -f rawvideo -pix_fmt yuv422p -s 1920x1080 -i '" + file("clip.yuv") +
                    "' -filter_complex 'extractplanes=y+u+v[a][b][c]' -map '[a]' -f rawvideo -y '" +
                    file("clip.lum") + "' -map '[b]' -f rawvideo -y '" + file("clip.bmy") +
                    "' -map '[c]' -f rawvideo -y '" + file("clip.rmy") + "' && " +
                    "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + frames +
                    " -pix_fmt rgba -f filmstrip -y '" + file("clip.flm") + "'";
  return system(cmd.c_str()) == 0;
}

void removeFixtures()
{
  if (g_dir.empty()) return;
  std::string cmd = "rm -rf '" + g_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

// Every frame of `path` through mfReadFrameUnc, first to last, per pass.
void readAll(benchmark::State& state, const std::string& path)
{
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("mfOpen failed");
    return;
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  uint32_t size = mfReadFrameUnc(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
  DFRAME* rec = nullptr;
  if (!size || size == 0xFFFFFFFFu || DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_RECORD_SIZE, &rec) != 0) {
    state.SkipWithError("set-up failed");
  } else {
    uint64_t frames = 0, bytes = 0;
    for (auto _ : state) {
      for (uint32_t i = 0; i < vid.length; ++i) {
        if (mfReadFrameUnc(&h, i, 1, 1, MF_READ_VIDEO, rec, nullptr, 0) != 0) {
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
  mfClose(&h);
}

// One ffmpeg run a pass; frames counted as the fixture's.
void ffmpegPass(benchmark::State& state, const std::string& cmd)
{
  uint64_t frames = 0;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    frames += g_frames;
  }
  state.SetItemsProcessed(int64_t(frames));
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_SepChannelsRead1080p(benchmark::State& state) { readAll(state, file("clip.lum")); }
BENCHMARK(BM_SepChannelsRead1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegMergeplanesToUyvy(benchmark::State& state)
{
  ffmpegPass(state, "ffmpeg -v error -f rawvideo -pix_fmt gray -s 1920x1080 -i '" + file("clip.lum") +
                      "' -f rawvideo -pix_fmt gray -s 960x1080 -i '" + file("clip.bmy") +
                      "' -f rawvideo -pix_fmt gray -s 960x1080 -i '" + file("clip.rmy") +
                      "' -filter_complex '[0][1][2]mergeplanes=0x001020:yuv422p,format=uyvy422' -f rawvideo -y "
                      "/dev/null");
}
BENCHMARK(BM_FfmpegMergeplanesToUyvy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilmStripRead1080p(benchmark::State& state) { readAll(state, file("clip.flm")); }
BENCHMARK(BM_FilmStripRead1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegFilmStripToBgra(benchmark::State& state)
{
  ffmpegPass(state, "ffmpeg -v error -f filmstrip -i '" + file("clip.flm") + "' -frames:v " + std::to_string(g_frames) +
                      " -pix_fmt bgra -f rawvideo -y /dev/null");
}
BENCHMARK(BM_FfmpegFilmStripToBgra)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (!makeFixtures()) {
    fprintf(stderr, "bench_raw_plugins: ffmpeg could not make the fixtures\n");
    removeFixtures();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeFixtures();
  return 0;
}

#else
int main()
{
  fprintf(stderr, "bench_raw_plugins: built without the media host (clipcore)\n");
  return 0;
}
#endif
