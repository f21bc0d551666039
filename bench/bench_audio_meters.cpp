// The audio meters at 1920 x 200 (32 columns), painted offscreen with a
// fetch from the real engine before each paint, beside ffmpeg's showvolume
// drawing the same channels at the same size, in one run. The source is a
// 32-channel MXF made by sox and ffmpeg on the memory display: every column
// carries a bar.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include <QApplication>
#include <QImage>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "benchscratch.h"

namespace {

// Times painting the meter widget against ffmpeg's showvolume over one set of generated tones. The
// helpers build on each other: clip needs the sound from tones, and both write into the folder
// from scratch. Each keeps its result in a function static, so the work is done once per process,
// on first use. A failed sox or ffmpeg run is kept as an empty string, which the benchmarks turn
// into a skip. The Qt application is made the same way, by the meter benchmark.
QApplication* app()
{
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_audio_meters";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    initLookResources();
    return a;
  }();
  return application;
}

std::string scratch()
{
  static std::string dir = benchscratch::folder("bench-audio-meters");
  return dir;
}

constexpr int kChannels = 32;

std::string tones()
{
  static std::string wav = [] {
    const std::string path = scratch() + "/meters.wav";
    const std::string cmd = "sox -n -r 48000 -b 16 -c " + std::to_string(kChannels) + " '" + path +
                            "' synth 4 sine 1000 gain -6 2>/dev/null";
    return system(cmd.c_str()) == 0 ? path : std::string();
  }();
  return wav;
}

std::string clip()
{
  static std::string clip = [] {
    const std::string path = scratch() + "/meters.mxf";
    if (tones().empty()) return std::string();
    // testsrc has no end, so -t 4 is what stops the file, at 100 pictures; the small intra-only
    // video keeps its decoding cheap beside the sound.
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -i '" + tones() +
                            "' -map 0:v -map 1:a -t 4 -c:v mpeg2video -g 1 -bf 0 -c:a pcm_s16le -f mxf '" + path + "'";
    return system(cmd.c_str()) == 0 ? path : std::string();
  }();
  return clip;
}

double cpuSeconds()
{
  // RUSAGE_SELF covers all threads of the process, so decoding on other threads counts as well as
  // the painting.
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_MetersPaintAndFetch(benchmark::State& state)
{
  app();
  const std::string source = clip();
  if (source.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  // Both folders are set before the config call and the open below, so these run with the scratch
  // folder in the environment and not the user's.
  setenv("LUMRIX_CONFIG_DIR", scratch().c_str(), 1);
  setenv("LUMRIX_LOG_DIR", scratch().c_str(), 1);
  uint32_t one = 1;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  const std::wstring wide(source.begin(), source.end());
  KVPREVIEW engine = nullptr;
  if (KVPreview_Open(wide.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine) != 0) {
    state.SkipWithError("the engine did not open the clip");
    return;
  }
  {
    PreviewEngineSwap swap;
    *swap.handle() = engine;
  }
  {
    QAudioMeters meters(nullptr);
    meters.setOpacity(1.0);
    meters.resize(1920, 200);
    // Called once the engine is in the handle; the channels counter below shows how many columns
    // were really painted.
    meters.updateChannelCount();
    meters.setMeterMode(state.range(0));
    if (state.range(0)) meters.setLoudnessMode(1, 0x100, 3);
    QImage image(meters.size(), QImage::Format_ARGB32_Premultiplied);
    const double cpu0 = cpuSeconds();
    for (auto _ : state) {
      meters.setAudioPeakRms();
      meters.render(&image);
      benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["channels"] = meters.channelCount();
    state.counters["paints_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_paint"] = (cpuSeconds() - cpu0) * 1000.0 / (double)state.iterations();
  }
  {
    // The meters are destroyed by now. The handle is cleared before the engine closes, so that it
    // does not keep a closed one.
    PreviewEngineSwap swap;
    *swap.handle() = nullptr;
  }
  KVPreview_Close(engine);
}
BENCHMARK(BM_MetersPaintAndFetch)->Arg(0)->Arg(1)->ArgName("loudness")->Unit(benchmark::kMicrosecond);

// ffmpeg's showvolume: the same channels as vertical bars filling 1920 x
// 200, 100 frames a second of video from the 4 s of sound; the time of one
// frame.
void BM_FfmpegShowvolume(benchmark::State& state)
{
  if (tones().empty()) {
    state.SkipWithError("sox could not make the sound");
    return;
  }
  // With o=v, w is a bar's length and h its thickness, so each channel gets a bar 200 high and
  // 1920 / 32 = 60 wide.
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + tones() + "' -filter_complex '[0:a]showvolume=r=100:o=v:w=200:h=" +
                          std::to_string(1920 / kChannels) + ":f=0.95:t=0:v=0,format=rgba[v]' -map '[v]' -f null -";
  const int frames = 400;
  double cpu = 0;
  for (auto _ : state) {
    struct rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg showvolume failed");
      return;
    }
    getrusage(RUSAGE_CHILDREN, &after);
    // system has waited for the child, so its time is in the second reading, and the difference
    // leaves out earlier sox and ffmpeg runs. The microsecond part may be negative: from 1.9 s to
    // 2.1 s it is 1 - 0.8 = 0.2 s.
    cpu += (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
           ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
  }
  state.counters["paints_per_s"] =
      benchmark::Counter((double)state.iterations() * frames, benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_paint"] = cpu * 1000.0 / ((double)state.iterations() * frames);
}
BENCHMARK(BM_FfmpegShowvolume)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
