// Audio files through the host: a 16-channel 24-bit 48 kHz WAV (made by sox
// at start, LUMRIX_BENCH_WAV_SECONDS long, 30 unless set) read pair by pair
// and with every channel in 29.97 frame steps, and written whole through
// the audio file plug-in. In the same run, for the same file: ffmpeg
// decoding it to 32-bit samples and sox converting it to raw, both into
// /dev/null (process start included). The README gives the ratios.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchscratch.h"

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "kvutil.h"

namespace {

// Times reads and writes of multichannel sound through the mf calls, and outside tools on the same
// file. main hands makeFixture and removeFixture to the runner; the first sets g_dir, g_file and
// g_seconds, which the benchmarks then only read. The write benchmark puts its own file into
// g_dir, so removing the folder covers it too. The samples/s figures count sample positions, not
// multiplied by the 16 channels, so reads by pair and by whole file compare directly.
std::string g_dir, g_file;
uint32_t g_seconds = 30;
constexpr uint32_t kChannels = 16, kRate = 48000;

bool makeFixture()
{
  // Text that is not a number gives 0 from atoi, and 0 or less keeps the 30 seconds.
  const char* n = getenv("LUMRIX_BENCH_WAV_SECONDS");
  if (n && atoi(n) > 0) g_seconds = uint32_t(atoi(n));
  // mkdtemp writes the unique name into this array, so it cannot be a pointer to a literal.
  char tmpl[] = "/tmp/lumrix_bench_wav_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  g_file = g_dir + "/bench16ch.wav";
  // Rate and channel count are spelled out here and have to match kRate and kChannels, which size
  // the blocks below.
  const std::string cmd = "sox -D -n -r 48000 -c 16 -b 24 '" + g_file + "' synth " + std::to_string(g_seconds) +
                          " whitenoise vol 0.5";
  return system(cmd.c_str()) == 0;
}

void removeFixture()
{
  if (g_dir.empty()) return;
  const std::string cmd = "rm -rf '" + g_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

void readAll(benchmark::State& state, bool pairs)
{
  MFHANDLE h = mfOpen(g_file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, nullptr, nullptr, &aud, nullptr);
  std::vector<uint8_t> buf(size_t(2000) * kChannels * 4);
  uint64_t samples = 0;
  for (auto _ : state) {
    uint64_t pos = 0, clock = 0;
    while (pos < aud.length) {
      // The clock counts in 1/30000 of a sample and runs on across steps, so rounding does not add
      // up: one step is 48048000 / 30000 = 1601.6, and the totals 1601, 3203, 4804, 6406, 8008
      // give steps of 1601, 1602, 1601, 1602, 1602. The minimum with aud.length shortens the last
      // one.
      clock += uint64_t(kRate) * 1001;
      const uint32_t count = uint32_t(std::min<uint64_t>(clock / 30000, aud.length) - pos);
      for (uint32_t p = 0; p < (pairs ? kChannels / 2 : 1); ++p) {
        DFRAME rec;
        memset(&rec, 0, sizeof rec);
        rec.version = DFRAME_VERSION;
        rec.data = buf.data();
        rec.capacity = uint32_t(buf.size());
        // With pairs, p = 0 gives the mask 0x3 and p = 7 gives 0xC000, so eight calls cover what
        // 0xFFFF takes in one.
        mfReadFrame(&h, uint32_t(pos), count, pairs ? 3u << (2 * p) : 0xFFFFu, MF_READ_AUDIO, &rec, nullptr);
        benchmark::DoNotOptimize(buf.data());
      }
      pos += count;
    }
    samples += aud.length;
  }
  state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
  mfClose(&h);
}

void BM_AdvAudioReadPairs(benchmark::State& state) { readAll(state, true); }
void BM_AdvAudioReadWhole(benchmark::State& state) { readAll(state, false); }

void BM_AdvAudioWriteWhole(benchmark::State& state)
{
  const std::string out = g_dir + "/written.wav";
  std::vector<uint8_t> block(size_t(1602) * kChannels * 4, 0x40);
  const uint64_t total = uint64_t(g_seconds) * kRate;
  for (auto _ : state) {
    MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 107);
    if (!h) {
      state.SkipWithError("cannot create");
      return;
    }
    XJQAUDIO aud;
    xjqAudioInitPcm(&aud, kRate, kChannels, 24);
    mfSetFileInfo(&h, 0xFFFF, nullptr, nullptr, &aud, nullptr);
    // Blocks are written whole, so the count rounds up: 30 seconds are 1440000 positions and take
    // 899 blocks.
    for (uint64_t pos = 0; pos < total; pos += 1602) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = block.data();
      rec.capacity = rec.length = uint32_t(block.size());
      mfWriteFrame(&h, uint32_t(pos), 1602, 0xFFFF, MF_READ_AUDIO, &rec, nullptr);
    }
    mfClose(&h);
  }
  state.counters["samples/s"] = benchmark::Counter(double(total) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void tool(benchmark::State& state, const std::string& cmd)
{
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError(cmd.c_str());
  state.counters["samples/s"] =
      benchmark::Counter(double(g_seconds) * kRate * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegS32le(benchmark::State& state)
{
  tool(state, "ffmpeg -v error -i '" + g_file + "' -f s32le -y /dev/null");
}
void BM_SoxRaw(benchmark::State& state) { tool(state, "sox '" + g_file + "' -t raw /dev/null"); }

BENCHMARK(BM_AdvAudioReadPairs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdvAudioReadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed here, as the tool works in a child process whose CPU time the benchmark's
// own clock does not see.
BENCHMARK(BM_FfmpegS32le)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdvAudioWriteWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  return benchscratch::runWithFixture(argc, argv, "sox could not make the fixture", makeFixture, removeFixture);
}
#else
int main()
{
  fprintf(stderr, "bench_audio_files: built without the media-file host\n");
  return 0;
}
#endif
