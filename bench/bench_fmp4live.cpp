// The live output of the fragmented MP4 writer: 20 s of 720p25 H.264
// (stored frames, held in memory) written through the host to a "tva:/"
// output with nobody connected, and with one WebSocket client on loopback
// reading what it is sent (all of it when it keeps up), beside `ffmpeg -c copy -movflags
// frag_keyframe+empty_moov` of the same file into a pipe (process start
// included). The client row shows what serving a browser costs the writer.
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "benchscratch.h"
#include "wsclient.h"

namespace {

const std::string& Source()
{
  static const std::string path = [] {
    const std::string dir = benchscratch::folder("bench_fmp4live");
    if (dir.empty()) return std::string();
    const std::string p = dir + "/src.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 -c:v libx264 "
                            "-preset ultrafast -g 25 -pix_fmt yuv420p '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

// The source's stored frames and records, read once.
struct Frames {
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  std::vector<std::vector<uint8_t>> data;
  std::vector<DFRAME> records;
  bool ok = false;
};

const Frames& Stored()
{
  static const Frames f = [] {
    Frames r;
    const std::string& p = Source();
    if (p.empty()) return r;
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return r;
    mfGetFileInfo(&h, 1, &r.sys, &r.vid, nullptr, nullptr);
    for (uint32_t i = 0; i < r.vid.length; ++i) {
      const uint32_t need = mfReadFrame(&h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      std::vector<uint8_t> b(need ? need : 1);
      DFRAME rec{};
      rec.version = DFRAME_VERSION;
      rec.data = b.data();
      rec.capacity = uint32_t(b.size());
      if (mfReadFrame(&h, i, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0) break;
      b.resize(rec.length);
      r.data.push_back(std::move(b));
      r.records.push_back(rec);
    }
    mfClose(&h);
    r.ok = !r.data.empty() && r.data.size() == r.vid.length;
    return r;
  }();
  return f;
}

void WriteLive(benchmark::State& state, bool client)
{
  const Frames& f = Stored();
  if (!f.ok) return state.SkipWithError("the source could not be made or read");
  for (auto _ : state) {
    const int port = lumrixtest::FreeTcpPort();
    const std::string url = "tva://127.0.0.1:" + std::to_string(port) + "/bench";
    MFHANDLE dst = mfOpen(url.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 147);
    if (!dst) return state.SkipWithError("the live output does not open");
    XJQSYSTEM sys = f.sys;
    XJQVIDEO vid = f.vid;
    mfSetFileInfo(&dst, 1, &sys, &vid, nullptr, nullptr);
    std::unique_ptr<lumrixtest::WsClient> c;
    if (client) c = std::make_unique<lumrixtest::WsClient>(port);
    for (size_t i = 0; i < f.data.size(); ++i) {
      DFRAME rec = f.records[i];
      rec.data = const_cast<uint8_t*>(f.data[i].data());
      if (mfWriteFrame(&dst, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0) {
        mfClose(&dst);
        return state.SkipWithError("a frame was refused");
      }
    }
    mfClose(&dst);
    if (c) {
      c->waitEnd();
      benchmark::DoNotOptimize(c->messages().size());
    }
  }
}

void BM_Fmp4LiveWriteWithoutClient(benchmark::State& state) { WriteLive(state, false); }
BENCHMARK(BM_Fmp4LiveWriteWithoutClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fmp4LiveWriteWithOneClient(benchmark::State& state) { WriteLive(state, true); }
BENCHMARK(BM_Fmp4LiveWriteWithOneClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCopyToFragmentedPipe(benchmark::State& state)
{
  const std::string& p = Source();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + p +
                          "' -c copy -movflags frag_keyframe+empty_moov -f mp4 pipe: > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_FfmpegCopyToFragmentedPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
