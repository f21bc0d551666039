// Plays a 1080p clip through the preview engine to an output that takes
// every frame at once, as fast as the engine loads, and reports frames a
// second, the peak resident memory of the process, what it held before the
// engine opened, and the most frame memory in use while playing (buffers
// and bytes, sampled as each frame reaches the output).
//
// In the same run, ffmpeg reading the same clip to the null muxer (process
// start included), so the README can give the engine's rate as a ratio.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving
// to alternate the two on a loaded machine.
//
// The clip: $LUMRIX_BENCH_CLIP, else a 1920 x 1080 y4m of 250 frames made
// with ffmpeg in a temporary folder.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "clipcore.h"
#include "deviobase.h"
#include "framemem.h"
#include "kvpreview.h"
#include "benchscratch.h"

namespace {

std::atomic<int64_t> g_played{0};
std::atomic<uint64_t> g_mostBuffers{0};
std::atomic<uint64_t> g_mostBytes{0};

void noteFrameMemory()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  uint64_t b = g_mostBuffers.load();
  while (s.liveBuffers > b && !g_mostBuffers.compare_exchange_weak(b, s.liveBuffers)) {
  }
  uint64_t n = g_mostBytes.load();
  while (s.bytesInUse > n && !g_mostBytes.compare_exchange_weak(n, s.bytesInUse)) {
  }
}

double peakRssMiB()
{
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (double)ru.ru_maxrss / 1024.0;
}
std::atomic<int32_t> g_state{1};
std::atomic<int32_t> g_current{0};

// Takes every frame at once and follows the engine's transport commands.
class CountingOutput : public CDevio {
public:
  explicit CountingOutput(uint32_t flags) : CDevio(flags)
  {
    m_boardKind = DEVIO_KIND_VGA;
    m_videoChannels = 1;
    m_audioChannels = 0;
  }
  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override
  {
    CDevio::Open(mask, value, flags, name);
    return 0;
  }
  uint32_t OpenVideo(uint32_t) override { return 0; }
  uint32_t GetVideoChannels() override { return 1; }
  uint32_t GetAudioChannels() override { return 0; }
  int32_t GetVideoInfo(XJQVIDEO* vid) override
  {
    int32_t r = CDevio::GetVideoInfo(vid);
    if (vid) snprintf(vid->name, sizeof vid->name, "Devio:VGADriver2");
    return r;
  }
  int32_t SetMode(MEDIACMD* cmd) override
  {
    if (cmd->command == MCMD_PAUSE) {
      g_state = 1;
      if (cmd->flags & MCMDF_VALUE) g_current = cmd->value;
    } else if (cmd->command == MCMD_PLAY) {
      g_state = 2;
    } else if (cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_GET_ITEM2) {
      return -1;
    }
    return 0;
  }
  int32_t Status() override { return g_state.load(); }
  int32_t Frame(AvFrameStatus* status, uint32_t*, uint32_t) override
  {
    if (status) {
      memset(status, 0, sizeof *status);
      status->frameNumber = g_current.load();
    }
    return g_current.load();
  }
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t) override
  {
    if (!frame || !*frame) return -1;
    if ((kind & 1) && speed) {
      noteFrameMemory();
      ++g_played;
      g_current = (*frame)->frameNumber;
    }
    DFrameMem(DFM_FREE, 0, 0, frame);
    return 0;
  }
  uint32_t BufsInPlayQ(uint32_t, uint32_t) override { return 0; }
};

CDevio* makeOutput(uint32_t flags) { return new CountingOutput(flags); }

std::string clipPath()
{
  if (const char* c = getenv("LUMRIX_BENCH_CLIP")) return c;
  static std::string path;
  if (!path.empty()) return path;
  const std::string dir = benchscratch::folder("pe-bench");
  if (dir.empty()) return "";
  path = dir + "/clip1080.y4m";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 -pix_fmt yuv420p '" +
                    path + "'";
  if (system(cmd.c_str()) != 0) path.clear();
  return path;
}

void BM_PlayClip1080(benchmark::State& state)
{
  const std::string clip = clipPath();
  if (clip.empty()) {
    state.SkipWithError("no clip (ffmpeg missing?)");
    return;
  }
  static const double before = peakRssMiB(); // the program and its libraries
  DevioRegisterBoardKind(DEVIO_SLOT_VGA, makeOutput, nullptr);
  const std::wstring path(clip.begin(), clip.end());
  KVPREVIEW e = nullptr;
  if (KVPreview_Open(path.c_str(), nullptr, 1, KVPREVIEW_OPEN_DEFAULT, &e) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  const int32_t frames = KVPreview_Duration(e);
  int64_t total = 0;
  for (auto _ : state) {
    g_played = 0;
    KVPreview_Play(e);
    // Play ends with the output paused after the last frame.
    while (!(g_state.load() == 1 && g_played.load() >= frames))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    total += g_played.load();
  }
  KVPreview_Close(e);
  state.counters["frames_per_s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peakRssMiB();
  state.counters["rss_before_open_MiB"] = before;
  state.counters["frame_buffers_most"] = (double)g_mostBuffers.load();
  state.counters["frame_mem_most_MiB"] = (double)g_mostBytes.load() / (1024.0 * 1024.0);
}
BENCHMARK(BM_PlayClip1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ffmpeg reading the clip to the null muxer, three runs an iteration as the
// engine plays it three times.
void BM_FfmpegNull(benchmark::State& state)
{
  const std::string clip = clipPath();
  if (clip.empty()) {
    state.SkipWithError("no clip (ffmpeg missing?)");
    return;
  }
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + clip + "' -f null - >/dev/null 2>&1";
  // Frames of the clip, as the host counts them.
  int32_t frames = 0;
  if (MFHANDLE h = mfOpen(clip.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0)) {
    XJQVIDEO vid{};
    if (mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr) == 0) frames = int32_t(vid.length);
    mfClose(&h);
  }
  if (frames <= 0) {
    state.SkipWithError("the host cannot count the clip's frames");
    return;
  }
  int64_t total = 0;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    total += frames;
  }
  state.counters["frames_per_s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
