// The transport-stream writer through the host: a 1080p50 H.264 movie at
// 20 Mb/s with four PCM pairs, $LUMRIX_BENCH_TS_SECONDS seconds (60 by
// default; ffmpeg makes it once), copied picture by picture with its sound
// (mfcopy -i) to a .ts with the pairs as AAC, against
// `ffmpeg -map 0 -c:v copy -c:a aac -f mpegts`; and the pictures alone,
// against `ffmpeg -c copy -f mpegts`; and the movie with its sound to
// on-demand HLS of 6 s segments (hlsvod://), against
// `ffmpeg -c:v copy -c:a aac -f hls -hls_time 6`. Both sides run as
// programs, so both pay a process start and the reading of the movie.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#ifndef MFCOPY_PROGRAM
#define MFCOPY_PROGRAM "mfcopy"
#endif
#ifndef LUMRIX_PLUGIN_FOLDER
#define LUMRIX_PLUGIN_FOLDER ""
#endif

namespace {

int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_TS_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 60;
}

const std::string& Folder()
{
  static const std::string dir = [] {
    char d[] = "/tmp/bench_ts_write.XXXXXX";
    if (!mkdtemp(d)) return std::string();
    static std::string made = d;
    std::atexit([] { std::system(("rm -rf '" + made + "'").c_str()); });
    return made;
  }();
  return dir;
}

// The movie with or without its four pairs.
const std::string& Movie(bool sound)
{
  static const std::string withSound = [] {
    const std::string p = Folder() + "/clip_1080p50_4pairs.mov";
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000 -t " + std::to_string(Seconds()) +
                      " -map 0:v";
    for (int i = 0; i < 4; ++i) cmd += " -map 1:a";
    cmd += " -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 10M -g 50 -bf 2 -pix_fmt yuv420p"
           " -c:a pcm_s16le -ac 2 '" + p + "'";
    return Folder().empty() || std::system(cmd.c_str()) != 0 ? std::string() : p;
  }();
  static const std::string alone = [] {
    const std::string p = Folder() + "/clip_1080p50.mov";
    if (withSound.empty()) return std::string();
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + withSound + "' -map 0:v -c copy '" + p + "'";
    return std::system(cmd.c_str()) != 0 ? std::string() : p;
  }();
  return sound ? withSound : alone;
}

double WallSeconds(const std::string& cmd)
{
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string Ours(const std::string& movie, const std::string& out)
{
  return "LUMRIX_PLUGIN_DIR='" LUMRIX_PLUGIN_FOLDER "' LUMRIX_LOG_STDERR=0 '" MFCOPY_PROGRAM "' -i '" + movie +
         "' '" + out + "' 78 >/dev/null 2>&1";
}

void Run(benchmark::State& state, const std::string& cmd)
{
  for (auto _ : state) {
    const double s = WallSeconds(cmd);
    if (s < 0) return state.SkipWithError(("failed: " + cmd).c_str());
    state.SetIterationTime(s);
  }
  state.counters["frames/s"] =
      benchmark::Counter(double(Seconds()) * 50 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TswWithAac(benchmark::State& state)
{
  if (Movie(true).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  Run(state, Ours(Movie(true), Folder() + "/ours.ts"));
}

void BM_FfmpegWithAac(benchmark::State& state)
{
  if (Movie(true).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Movie(true) + "' -map 0 -c:v copy -c:a aac -f mpegts '" +
                 Folder() + "/ffmpeg.ts'");
}

void BM_TswVideoAlone(benchmark::State& state)
{
  if (Movie(false).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  Run(state, Ours(Movie(false), Folder() + "/ours_video.ts"));
}

void BM_FfmpegVideoAlone(benchmark::State& state)
{
  if (Movie(false).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Movie(false) + "' -c copy -f mpegts '" + Folder() +
                 "/ffmpeg_video.ts'");
}

void BM_TswHlsVod(benchmark::State& state)
{
  if (Movie(true).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  const std::string dir = Folder() + "/hls_ours";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  Run(state, Ours(Movie(true), "hlsvod://" + dir + "/show.m3u8?seconds=6"));
}

void BM_FfmpegHlsVod(benchmark::State& state)
{
  if (Movie(true).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  const std::string dir = Folder() + "/hls_ffmpeg";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Movie(true) + "' -map 0 -c:v copy -c:a aac -f hls -hls_time 6 "
                 "-hls_playlist_type vod '" + dir + "/show.m3u8'");
}

}  // namespace

BENCHMARK(BM_TswWithAac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegWithAac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TswVideoAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegVideoAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TswHlsVod)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegHlsVod)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
