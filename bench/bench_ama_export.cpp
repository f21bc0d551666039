// Exporting 1080p25 as ProRes HQ MOV with 8 channels of 24-bit sound the
// way the AMA export plug-in writes it: bottom-up BGRA pictures and stereo
// pairs into AMAMediaFile (the host converts and encodes, kvx_mov2 writes),
// beside `ffmpeg -c:v prores_ks -profile:v 3 -c:a pcm_s24le` fed the same
// pictures (top-down, through a pipe) and the same sound; one encoder
// thread each. The clip lasts $LUMRIX_BENCH_AMA_SECONDS seconds (10 by
// default); its pictures are one second of ffmpeg's test pattern, repeated.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "AMAMediaFile.h"
#include "benchscratch.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kChannels = 8, kRate = 48000, kPictures = 25;
constexpr uint32_t kSamplesPerFrame = kRate / 25;
constexpr size_t kLine = size_t(kWidth) * 4, kPicture = kLine * kHeight;

int Seconds() { return benchscratch::envCount("LUMRIX_BENCH_AMA_SECONDS", 10); }
int Frames() { return Seconds() * 25; }

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_ama_export");
  return dir;
}

int32_t SampleAt(int ch, uint32_t i) { return int32_t(((i + 1) * 2654435761u ^ uint32_t(ch + 1) * 40503u) << 8); }

// One second of top-down pictures, and the whole clip's sound as packed
// 24-bit samples of 8 channels for ffmpeg.
struct Source {
  std::vector<uint8_t> topDown, bottomUp;
  std::string sound;
  bool ok = false;
};

const Source& Src()
{
  static const Source s = [] {
    Source r;
    if (Folder().empty()) return r;
    const std::string raw = Folder() + "/src.bgra";
    if (!benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 25 "
                          "-pix_fmt bgra -f rawvideo '" + raw + "'"))
      return r;
    FILE* f = fopen(raw.c_str(), "rb");
    if (!f) return r;
    r.topDown.resize(kPicture * kPictures);
    const size_t got = fread(r.topDown.data(), 1, r.topDown.size(), f);
    fclose(f);
    remove(raw.c_str());
    if (got != r.topDown.size()) return r;
    r.bottomUp.resize(r.topDown.size());
    for (int n = 0; n < kPictures; ++n)
      for (int y = 0; y < kHeight; ++y)
        memcpy(&r.bottomUp[kPicture * size_t(n) + kLine * size_t(y)],
               &r.topDown[kPicture * size_t(n) + kLine * size_t(kHeight - 1 - y)], kLine);
    r.sound = Folder() + "/src.s24";
    FILE* a = fopen(r.sound.c_str(), "wb");
    if (!a) return r;
    std::vector<uint8_t> block(size_t(kSamplesPerFrame) * kChannels * 3);
    for (int n = 0; n < Frames(); ++n) {
      for (uint32_t i = 0; i < kSamplesPerFrame; ++i)
        for (int ch = 0; ch < kChannels; ++ch) {
          const uint32_t v = uint32_t(SampleAt(ch, uint32_t(n) * kSamplesPerFrame + i)) >> 8;
          uint8_t* d = &block[(size_t(i) * kChannels + size_t(ch)) * 3];
          d[0] = uint8_t(v), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v >> 16);
        }
      if (fwrite(block.data(), 1, block.size(), a) != block.size()) {
        fclose(a);
        return r;
      }
    }
    r.ok = fclose(a) == 0;
    return r;
  }();
  return s;
}

void BM_AmaExportProResHq(benchmark::State& state)
{
  const Source& s = Src();
  if (!s.ok) return state.SkipWithError("ffmpeg could not make the pictures");
  setenv("LUMRIX_PLUGIN_DIR", LUMRIX_PLUGIN_FOLDER, 0);
  const std::string base = Folder() + "/ours";
  std::vector<uint8_t> picture(kPicture);
  std::vector<int32_t> pair(size_t(kSamplesPerFrame) * 2);
  for (auto _ : state) {
    AMA::AMAMediaFile f;
    if (f.OpenOutput(base.c_str(), 3, 6, 6, kChannels, kRate, 1, 24, uint32_t(Frames()),
                     uint32_t(Frames()) * kSamplesPerFrame, 0, 0, 0, kHeight, kWidth, true) != 0)
      return state.SkipWithError("the export file did not open");
    for (int n = 0; n < Frames(); ++n) {
      // The consumer hands over its own frame memory: a copy per picture.
      memcpy(picture.data(), &s.bottomUp[kPicture * size_t(n % kPictures)], kPicture);
      DFRAME v{};
      v.data = picture.data();
      v.capacity = v.length = uint32_t(kPicture);
      if (f.WriteFrame(1, 1, 1, &v) != 0) return state.SkipWithError("a picture was not written");
      for (int p = 0; p < kChannels / 2; ++p) {
        for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
          pair[2 * i] = SampleAt(2 * p, uint32_t(n) * kSamplesPerFrame + i);
          pair[2 * i + 1] = SampleAt(2 * p + 1, uint32_t(n) * kSamplesPerFrame + i);
        }
        DFRAME a{};
        a.data = reinterpret_cast<uint8_t*>(pair.data());
        a.capacity = a.length = uint32_t(pair.size() * 4);
        if (f.WriteFrame(kSamplesPerFrame, 3u << (2 * p), 0, &a) != 0) return state.SkipWithError("sound was not written");
      }
    }
    if (f.FinishOutput() != 0 || f.CloseOutput() != 0) return state.SkipWithError("the export file did not close");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Frames());
}

void BM_FfmpegProResHq(benchmark::State& state)
{
  const Source& s = Src();
  if (!s.ok) return state.SkipWithError("ffmpeg could not make the pictures");
  const std::string out = Folder() + "/ffmpeg.mov";
  const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i - "
                          "-f s24le -ar 48000 -ac 8 -i '" + s.sound + "' -map 0:v -map 1:a -threads 1 -c:v prores_ks "
                          "-profile:v 3 -pix_fmt yuv422p10le -c:a pcm_s24le '" + out + "'";
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) return state.SkipWithError("ffmpeg did not start");
    bool ok = true;
    for (int n = 0; n < Frames() && ok; ++n)
      ok = fwrite(&s.topDown[kPicture * size_t(n % kPictures)], 1, kPicture, p) == kPicture;
    if (pclose(p) != 0 || !ok) return state.SkipWithError("ffmpeg failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Frames());
}

BENCHMARK(BM_AmaExportProResHq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfmpegProResHq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
