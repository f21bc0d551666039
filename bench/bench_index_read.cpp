// Reading through a real-time index: a two-hour ".rtin" (one entry a frame
// of a small MJPEG movie, at ffprobe's packet positions) opened through the
// host and 200 frames read at random positions, beside `ffprobe
// -show_packets` of the movie (what a tool without the index reads to find
// the frames) and `ffmpeg -ss T -frames:v 1 -c copy` (one frame fetched at
// a random time; the figure is per frame, ours per frame too). The movie
// lasts $LUMRIX_BENCH_INDEX_SECONDS seconds (7200 by default).
// The MXF index: a KLV index (made by the tests' mkmxfidx) of an MPEG-2
// MXF of the same length opened through the host and 200 frames answered
// as byte ranges at random, beside `ffprobe -show_streams` of the MXF (what
// a tool reads to learn the clip without an index).
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "realtimeindex.h"
#include "tcconv.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "benchscratch.h"

namespace {

int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_INDEX_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 7200;
}

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_index_read");
  return dir;
}

std::string Movie() { return Folder() + "/movie.mov"; }

// The movie and its index, made once.
const std::string& Index()
{
  static const std::string path = []() -> std::string {
    if (Folder().empty()) return std::string();
    const std::string movie = Movie(), index = Folder() + "/movie.rtin";
    if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t " +
                     std::to_string(Seconds()) + " -c:v mjpeg -q:v 31 '" + movie + "'").c_str()) != 0)
      return std::string();
    FILE* p = popen(("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 '" + movie + "'").c_str(), "r");
    if (!p) return std::string();
    RuZuvorFile* x = ruZuvorOpen(index.c_str(), RUZUVOR_WRITE, nullptr);
    XJQBITMAPHEADER b = {};
    b.size = 40;
    b.width = 64;
    b.height = 48;
    b.planes = 1;
    b.bitCount = 24;
    b.compression = 0x47504A4Du;  // "MJPG"
    const int32_t t = x ? ruZuvorAddVideoTrack(x, &b, 1, 25, movie.c_str(), 0) : -1;
    unsigned long long size = 0, pos = 0;
    uint32_t n = 0;
    while (t >= 0 && fscanf(p, "%llu,%llu", &size, &pos) == 2) {
      const uint32_t tc = tcconvFramesToBcd(n, 8);  // packed, from 00:00:00:00
      ruZuvorAddFrame(x, uint32_t(t), n, pos, size, tc, 0, 0x10000008u, 0, 0, tc, 0, 0, 0);
      ++n;
    }
    pclose(p);
    if (x) ruZuvorClose(x);
    return n > 0 ? index : std::string();
  }();
  return path;
}

std::vector<uint32_t> Positions(uint32_t frames)
{
  std::mt19937 rng(200);
  std::vector<uint32_t> out(200);
  for (uint32_t& f : out) f = rng() % frames;
  return out;
}

// Opens `path` through the host and reads 200 frames at random positions
// (`type`: data, or reference answers), once an iteration.
void OpenAnd200RandomFrames(benchmark::State& state, const std::string& path, uint32_t type)
{
  uint64_t frames = 0;
  for (auto _ : state) {
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return state.SkipWithError("open failed");
    XJQVIDEO vid{};
    mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    const bool reference = (type & MF_READ_REFERENCE) != 0;
    std::vector<uint8_t> buf(reference ? 0 : mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
    DFRAME rec{};
    for (uint32_t f : Positions(vid.length)) {
      // A reference answer writes the file name over the data field.
      rec.version = DFRAME_VERSION;
      rec.flags = 0;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      if (mfReadFrame(&h, f, 1, 1, type, &rec, nullptr) != 0) return state.SkipWithError("read failed");
      ++frames;
    }
    mfClose(&h);
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_RtinOpenAnd200RandomFrames(benchmark::State& state)
{
  const std::string& p = Index();
  if (p.empty()) return state.SkipWithError("the movie or its index could not be made");
  OpenAnd200RandomFrames(state, p, MF_READ_VIDEO);
}

void BM_FfprobeShowPackets(benchmark::State& state)
{
  if (Index().empty()) return state.SkipWithError("the movie could not be made");
  for (auto _ : state)
    state.SetIterationTime(benchscratch::wallSeconds("ffprobe -v error -show_packets '" + Movie() + "' > /dev/null"));
}

// One frame at a random time, copied out (per frame: compare with ours / 200).
void BM_FfmpegSeekOneFrame(benchmark::State& state)
{
  if (Index().empty()) return state.SkipWithError("the movie could not be made");
  std::mt19937 rng(1);
  for (auto _ : state) {
    const double t = double(rng() % uint32_t(Seconds() * 25)) / 25.0;
    state.SetIterationTime(benchscratch::wallSeconds("ffmpeg -nostdin -v error -ss " + std::to_string(t) + " -i '" +
                                                     Movie() + "' -frames:v 1 -c copy -f null -"));
  }
}

std::string Mxf() { return Folder() + "/movie.mxf"; }

const std::string& MxfIndex()
{
  static const std::string path = []() -> std::string {
    // The build's own mkmxfidx; $LUMRIX_TOOLS names another folder.
    const char* tools = getenv("LUMRIX_TOOLS");
#ifdef MKMXFIDX_PROGRAM
    const std::string maker = tools && *tools ? std::string(tools) + "/mkmxfidx" : std::string(MKMXFIDX_PROGRAM);
#else
    const std::string maker = tools && *tools ? std::string(tools) + "/mkmxfidx" : std::string();
#endif
    if (Folder().empty() || maker.empty()) return std::string();
    const std::string index = Folder() + "/movie.mxfidx";
    if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t " +
                     std::to_string(Seconds()) + " -c:v mpeg2video -pix_fmt yuv422p -g 12 -f mxf '" + Mxf() + "'").c_str()) != 0 ||
        std::system(("'" + maker + "' '" + Mxf() + "' '" + index + "' klv").c_str()) != 0)
      return std::string();
    return index;
  }();
  return path;
}

void BM_MxfIndexOpenAnd200RandomReferences(benchmark::State& state)
{
  const std::string& p = MxfIndex();
  if (p.empty()) return state.SkipWithError("the MXF or its index could not be made by ffmpeg and mkmxfidx");
  OpenAnd200RandomFrames(state, p, MF_READ_VIDEO | MF_READ_REFERENCE);
}

void BM_FfprobeShowStreamsMxf(benchmark::State& state)
{
  if (MxfIndex().empty()) return state.SkipWithError("the MXF could not be made");
  for (auto _ : state)
    state.SetIterationTime(benchscratch::wallSeconds("ffprobe -v error -show_streams '" + Mxf() + "' > /dev/null"));
}

}  // namespace

BENCHMARK(BM_MxfIndexOpenAnd200RandomReferences)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FfprobeShowStreamsMxf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_RtinOpenAnd200RandomFrames)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FfprobeShowPackets)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegSeekOneFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_MAIN();
