// The container library against ffmpeg on the same files: opening a 2-hour
// 50p MP4 (360,000 video samples) beside `ffprobe -v error -show_streams`,
// reading every sample beside `ffmpeg -i f -map 0 -c copy -f null -`, and
// decoding a minute of 48 kHz stereo PCM beside `ffmpeg -i f -f s16le`. The
// ffmpeg sides are the wall time of one run of the tool, process start
// included.
#include "benchkvqt.h"
#include "benchscratch.h"
#include "kvqt.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int kFrames = 360000;   // 2 hours at 50 frames per second
constexpr int kSoundSeconds = 60;

std::string Folder()
{
  static const std::string dir = [] {
    const std::string d = benchscratch::folder("bench_mov_container");
    return d.empty() ? std::string("/tmp") : d;
  }();
  return dir;
}

// 360,000 small uncompressed 4x2 pictures (16 bytes each), written by the
// library itself.
const std::string& LongFile()
{
  static const std::string path =
    benchkvqt::TinyPictureFile(Folder() + "/long_50p.mp4", KVQT_FILETYPE_MP4, false, kFrames);
  return path;
}

const std::string& SoundFile()
{
  static const std::string path = [] {
    std::string p = Folder() + "/sound.mov";
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000 -f lavfi -i sine=f=1000:r=48000 "
                      "-filter_complex amerge -t " + std::to_string(kSoundSeconds) + " -c:a pcm_s16be '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void BM_OpenLong(benchmark::State& state) { benchkvqt::OpenLength(state, LongFile()); }
BENCHMARK(BM_OpenLong)->Unit(benchmark::kMillisecond);

void BM_FfprobeLong(benchmark::State& state) { benchkvqt::OpenWithFfprobe(state, LongFile()); }
BENCHMARK(BM_FfprobeLong)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadEverySample(benchmark::State& state)
{
  if (LongFile().empty()) return state.SkipWithError("no file");
  std::vector<uint8_t> buffer(4096);
  for (auto _ : state) {
    kvquicktime_t* file = kvquicktime_open_read(LongFile().c_str(), 1, 0, 0);
    int64_t frames = kvquicktime_video_length(file, 0);
    for (int64_t n = 0; n < frames; n++) benchmark::DoNotOptimize(kvquicktime_read_frame(file, buffer.data(), 0));
    kvquicktime_close(file);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ReadEverySample)->Unit(benchmark::kMillisecond);

void BM_FfmpegCopyEverySample(benchmark::State& state)
{
  if (LongFile().empty()) return state.SkipWithError("no file");
  benchkvqt::Tool(state, "ffmpeg -nostdin -v error -i '" + LongFile() + "' -map 0 -c copy -f null -");
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FfmpegCopyEverySample)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DecodePcm(benchmark::State& state)
{
  if (SoundFile().empty()) return state.SkipWithError("no file");
  std::vector<int16_t> buffer(4096 * 2);
  for (auto _ : state) {
    kvquicktime_t* file = kvquicktime_open_read(SoundFile().c_str(), 1, 0, 0);
    while (kvquicktime_decode_audio_track(file, buffer.data(), 4096, 0) > 0) {
    }
    kvquicktime_close(file);
  }
  state.SetItemsProcessed(state.iterations() * kSoundSeconds * 48000);
}
BENCHMARK(BM_DecodePcm)->Unit(benchmark::kMillisecond);

void BM_FfmpegDecodePcm(benchmark::State& state)
{
  if (SoundFile().empty()) return state.SkipWithError("no file");
  benchkvqt::Tool(state, "ffmpeg -nostdin -v error -i '" + SoundFile() + "' -f s16le -y /dev/null");
  state.SetItemsProcessed(state.iterations() * kSoundSeconds * 48000);
}
BENCHMARK(BM_FfmpegDecodePcm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
