// Loudness with true peak: a group's EBU R128 meter (momentary, short-term,
// integrated, range and true peak) fed one 25 fps frame of 48 kHz audio at a
// time, beside `ffmpeg -af ebur128=peak=true` over the same samples (whole
// process) and beside libebur128 measuring the same with its own true peak.
#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "devioloudness.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = kRate / 25;
constexpr int kSeconds = 60;

bool run(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct Signal {
  std::string file;
  std::vector<int16_t> pcm;
  int channels = 0;
};

// kSeconds of tones and noise near full scale, made by ffmpeg.
const Signal& signal(int channels)
{
  static Signal s[9];
  Signal& r = s[channels];
  if (!r.pcm.empty() || r.channels) return r;
  r.channels = channels;
  r.file = "/tmp/lumrix-bench-loudness-" + std::to_string(getpid()) + "-" + std::to_string(channels) + ".raw";
  std::string expr;
  for (int c = 0; c < channels; ++c)
    expr += (c ? "|" : "") + std::string("0.6*sin(2*PI*") + std::to_string(440 + 997 * c) + "*t)+0.3*(random(" +
            std::to_string(c) + ")-0.5)";
  if (!run("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=48000:d=" + std::to_string(kSeconds) +
           "' -f s16le '" + r.file + "'"))
    return r;
  if (FILE* f = fopen(r.file.c_str(), "rb")) {
    int16_t buf[8192];
    size_t n;
    while ((n = fread(buf, sizeof(int16_t), 8192, f)) > 0) r.pcm.insert(r.pcm.end(), buf, buf + n);
    fclose(f);
  }
  return r;
}

void rate(benchmark::State& state)
{
  state.counters["x realtime"] =
      benchmark::Counter(double(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}

void BM_MeterWithTruePeak(benchmark::State& state)
{
  const int ch = int(state.range(0));
  const Signal& s = signal(ch);
  if (s.pcm.empty()) {
    state.SkipWithError("no signal (ffmpeg missing?)");
    return;
  }
  const size_t frames = s.pcm.size() / size_t(ch);
  for (auto _ : state) {
    void* m = ebu_r128_new();
    ebu_r128_init(m, ch, 16, kRate * 4, DEVIO_LOUD_MODE_INTEGRATED, ch);
    int32_t v = 0;
    for (size_t f = 0; f < frames; f += kBlock)
      ebu_r128_process_and_calculate(m, uint32_t(std::min<size_t>(kBlock, frames - f)), s.pcm.data() + f * size_t(ch),
                                     &v, DEVIO_LOUD_TYPE_TRUE_PEAK);
    benchmark::DoNotOptimize(v);
    ebu_r128_free(m);
  }
  rate(state);
}

// libebur128 measuring the same with its own true peak (the meter before).
void BM_Libebur128WithTruePeak(benchmark::State& state)
{
  const int ch = int(state.range(0));
  const Signal& s = signal(ch);
  if (s.pcm.empty()) {
    state.SkipWithError("no signal (ffmpeg missing?)");
    return;
  }
  const size_t frames = s.pcm.size() / size_t(ch);
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(unsigned(ch), kRate,
                                     EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                         EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    double v = 0;
    for (size_t f = 0; f < frames; f += kBlock) {
      ebur128_add_frames_short(st, s.pcm.data() + f * size_t(ch), std::min<size_t>(kBlock, frames - f));
      ebur128_true_peak(st, 0, &v);
    }
    benchmark::DoNotOptimize(v);
    ebur128_destroy(&st);
  }
  rate(state);
}

void BM_FfmpegEbur128TruePeak(benchmark::State& state)
{
  const int ch = int(state.range(0));
  const Signal& s = signal(ch);
  if (s.pcm.empty()) {
    state.SkipWithError("no signal (ffmpeg missing?)");
    return;
  }
  const std::string layout = ch == 6 ? "5.1" : "stereo";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run("ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac " + std::to_string(ch) + " -i '" + s.file +
             "' -af aformat=channel_layouts=" + layout + ",ebur128=peak=true -f null -"))
      state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  rate(state);
}

BENCHMARK(BM_MeterWithTruePeak)->Arg(2)->Arg(6)->ArgName("channels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libebur128WithTruePeak)->Arg(2)->Arg(6)->ArgName("channels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegEbur128TruePeak)
    ->Arg(2)
    ->Arg(6)
    ->ArgName("channels")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (int c : {2, 6})
    if (!signal(c).file.empty()) remove(signal(c).file.c_str());
  return 0;
}
