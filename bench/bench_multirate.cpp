// A three-rung H.264/AAC ladder (1920x1080 at 7.8 Mbit/s, 1280x720 at 6 and
// 4.5 Mbit/s: the writer's fresh-store defaults) from a 1080p25 H.264 clip
// with a tone ($LUMRIX_BENCH_LADDER_SECONDS seconds, 10 by default): `mfcopy
// -i -u yuv2` through the host into the rendition writer (HLS of transport
// streams and the master playlist), beside ffmpeg making the same ladder
// with `split=3` and `scale`, libx264 at the same preset and tuning, one
// thread an encoder, AAC, three HLS outputs. Both processes start each time
// and decode the source themselves.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "benchscratch.h"

namespace {

int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_LADDER_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 10;
}

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_multirate");
  return dir;
}

const std::string& Source()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/src.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000 -t " + std::to_string(Seconds()) +
                            " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -ac 2 '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

std::string Beside(const char* tool)
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return tool;
  self[n] = 0;
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/tests/" + tool;
}

void BM_LadderThroughTheRenditionWriter(benchmark::State& state)
{
  const std::string& p = Source();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  // A store of its own: the fresh-store ladder every run.
  const std::string store = Folder() + "/store";
  const std::string out = Folder() + "/ours";
  const std::string cmd = "rm -rf '" + store + "' '" + out + "' && mkdir -p '" + store + "' '" + out +
                          "' && LUMRIX_CONFIG_DIR='" + store + "' LUMRIX_LOG_DIR='" + store + "' " + Beside("mfcopy") +
                          " -i -u yuv2 '" + p + "' '" + out + "/ladder.m3u8' 210 > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("mfcopy failed");
}
BENCHMARK(BM_LadderThroughTheRenditionWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FfmpegLadder(benchmark::State& state)
{
  const std::string& p = Source();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const std::string out = Folder() + "/ffmpeg";
  std::string cmd = "rm -rf '" + out + "' && mkdir -p '" + out + "' && ffmpeg -nostdin -v error -y -threads 1 -i '" + p +
                    "' -filter_threads 1 -filter_complex "
                    "'[0:v]split=3[a][b][c];[b]scale=1280:720:flags=area[b2];[c]scale=1280:720:flags=area[c2]'";
  const char* rungs[3][2] = {{"[a]", "7800k"}, {"[b2]", "6000k"}, {"[c2]", "4500k"}};
  for (int i = 0; i < 3; ++i)
    cmd += std::string(" -map '") + rungs[i][0] + "' -map 0:a -c:v libx264 -preset veryfast -tune zerolatency -threads 1 "
           "-b:v " + rungs[i][1] + " -g 12 -keyint_min 12 -sc_threshold 0 -c:a aac -b:a 128k -f hls -hls_time 6 "
           "-hls_playlist_type vod '" + out + "/r" + std::to_string(i) + ".m3u8'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_FfmpegLadder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
