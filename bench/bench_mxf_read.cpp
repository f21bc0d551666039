// Reading a long-GOP 1080i MPEG-2 OP1a file through the host: stored
// (compressed) frames in order and at random positions, against ffmpeg
// copying the same file's packets out (reported by BM_FfmpegCopy as the
// wall time of one `ffmpeg -c copy -f null` run).
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "kvresult.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kFrames = 3000;

// The file, made once per run in a private folder; empty when ffmpeg failed.
const std::string& BenchFile()
{
  static const std::string path = [] {
    char dir[] = "/tmp/bench_mxf_read.XXXXXX";
    if (!mkdtemp(dir)) return std::string();
    std::string p = std::string(dir) + "/long_gop_1080i.mxf";
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                      std::to_string(kFrames) +
                      " -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M"
                      " -g 12 -bf 2 -flags +ilme+ildct -top 1 -f mxf '" + p + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return p;
  }();
  return path;
}

struct Reader {
  MFHANDLE h = nullptr;
  XJQVIDEO vid{};
  XJQSYSTEM sys{};
  std::vector<uint8_t> buf;
  DFRAME rec{};
  // The plug-in comes from ../plugins beside this program unless
  // LUMRIX_PLUGIN_DIR names another folder.
  Reader()
  {
    const std::string& p = BenchFile();
    if (p.empty()) return;
    h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return;
    mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
    // Intra frames are the largest; twice the first one leaves room for all.
    uint32_t size = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    buf.resize(size_t(size) * 2 + (1u << 20));
  }
  ~Reader()
  {
    if (h) mfClose(&h);
  }
  // Bytes of frame n (decoded: the 'yuv2' picture), 0 on failure.
  uint32_t read(uint32_t n, bool decoded)
  {
    std::memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    rec.length = uint32_t(buf.size());
    if (decoded) {
      const size_t picture = size_t(vid.bmi.width) * size_t(std::abs(vid.bmi.height)) * 2;
      if (buf.size() < picture) {
        buf.resize(picture);
        rec.data = buf.data();
        rec.capacity = rec.length = uint32_t(buf.size());
      }
      return mfReadFrameUnc(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0) == 0 ? rec.length : 0;
    }
    if (mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0) return 0;
    return rec.length;
  }
};

void Run(benchmark::State& state, bool random, bool decoded)
{
  Reader r;
  if (!r.h) {
    state.SkipWithError("no file (ffmpeg or the MXF plug-in missing)");
    return;
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> pick(0, kFrames - 1);
  uint32_t n = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    uint32_t f = random ? pick(rng) : n;
    uint32_t got = r.read(f, decoded);
    if (got == 0) {
      state.SkipWithError("read failed");
      break;
    }
    bytes += got;
    if (++n == kFrames) n = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}

void BM_ReadSequential(benchmark::State& state) { Run(state, false, false); }
void BM_ReadRandom(benchmark::State& state) { Run(state, true, false); }
// Decoded to 'yuv2': a random read decodes from the key frame before the
// wanted frame's own.
void BM_DecodeSequential(benchmark::State& state) { Run(state, false, true); }
void BM_DecodeRandom(benchmark::State& state) { Run(state, true, true); }
BENCHMARK(BM_ReadSequential)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeRandom)->Unit(benchmark::kMillisecond)->UseRealTime();

// ffmpeg demuxing the whole file and throwing the packets away; items are
// the file's frames, bytes the file's size.
void BM_FfmpegCopy(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) {
    state.SkipWithError("no file");
    return;
  }
  FILE* f = std::fopen(p.c_str(), "rb");
  long size = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  std::string cmd = "ffmpeg -nostdin -v error -i '" + p + "' -map 0:v -c copy -f null - >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(state.iterations() * int64_t(size));
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
