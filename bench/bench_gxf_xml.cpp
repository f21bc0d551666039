// A long MPEG-2 GXF file ($LUMRIX_BENCH_GXF_SECONDS seconds, 600 by
// default: ten minutes of PAL MPEG-2 with two mono PCM tracks, as ffmpeg
// writes it) opened and every stored frame read through the host, beside
// `ffprobe -show_streams` (an open) and `ffmpeg -i f.gxf -c copy -f null -`
// (every packet) of the same file. Then a three-member OpenClip file read
// in order beside reading its three member files one after the other
// directly (the ratio should be near 1: routing adds no copy).
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "benchscratch.h"

namespace {

int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_GXF_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 600;
}

std::string MakeGxf(const std::string& p, int seconds)
{
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000 "
                          "-map 0 -map 1 -map 2 -t " + std::to_string(seconds) +
                          " -c:v mpeg2video -g 12 -bf 2 -b:v 4M -c:a pcm_s16le '" + p + "'";
  return std::system(cmd.c_str()) == 0 ? p : std::string();
}

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_gxf_xml");
  return dir;
}

const std::string& LongGxf()
{
  static const std::string path = Folder().empty() ? std::string() : MakeGxf(Folder() + "/long.gxf", Seconds());
  return path;
}

// Three members of a third of the long file's length each, and the clip.
const std::vector<std::string>& Members()
{
  static const std::vector<std::string> m = [] {
    std::vector<std::string> v;
    if (Folder().empty()) return v;
    for (int i = 0; i < 3; ++i) {
      const std::string p = MakeGxf(Folder() + "/m" + std::to_string(i) + ".gxf", std::max(Seconds() / 3, 1));
      if (p.empty()) return std::vector<std::string>();
      v.push_back(p);
    }
    std::ofstream clip(Folder() + "/three.clip");
    clip << "<clip><tracks><track><trackType>video</trackType><feeds><feed><spans>";
    for (int i = 0; i < 3; ++i) clip << "<span><path>m" << i << ".gxf</path></span>";
    clip << "</spans></feed></feeds></track></tracks></clip>\n";
    return v;
  }();
  return m;
}

// Every stored frame of a name through the host: false on a failure.
bool ReadAll(const std::string& name, std::vector<uint8_t>* buf, uint64_t* frames)
{
  MFHANDLE h = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) return false;
  XJQSYSTEM sys{};
  mfGetFileInfo(&h, 1, &sys, nullptr, nullptr, nullptr);
  DFRAME rec{};
  for (uint32_t i = 0; i < sys.length; ++i) {
    rec = DFRAME{};
    rec.version = DFRAME_VERSION;
    rec.data = buf->data();
    rec.capacity = uint32_t(buf->size());
    if (mfReadFrame(&h, i, 1, 1, 1, &rec, nullptr) != 0) {
      mfClose(&h);
      return false;
    }
  }
  *frames += sys.length;
  mfClose(&h);
  return true;
}

void BM_GxfOpenAndEveryStoredFrame(benchmark::State& state)
{
  const std::string& p = LongGxf();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the file");
  std::vector<uint8_t> buf(4 << 20);
  uint64_t frames = 0;
  for (auto _ : state)
    if (!ReadAll(p, &buf, &frames)) return state.SkipWithError("read failed");
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GxfOpenAndEveryStoredFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GxfOpen(benchmark::State& state)
{
  const std::string& p = LongGxf();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the file");
  for (auto _ : state) {
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return state.SkipWithError("open failed");
    mfClose(&h);
  }
}
BENCHMARK(BM_GxfOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfprobeShowStreams(benchmark::State& state)
{
  const std::string& p = LongGxf();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the file");
  const std::string cmd = "ffprobe -v error -show_streams '" + p + "' >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffprobe failed");
}
BENCHMARK(BM_FfprobeShowStreams)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCopyToNull(benchmark::State& state)
{
  const std::string& p = LongGxf();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the file");
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + p + "' -map 0 -c copy -f null - >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_FfmpegCopyToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipOfThreeInOrder(benchmark::State& state)
{
  if (Members().empty()) return state.SkipWithError("ffmpeg could not make the members");
  std::vector<uint8_t> buf(4 << 20);
  uint64_t frames = 0;
  for (auto _ : state)
    if (!ReadAll(Folder() + "/three.clip", &buf, &frames)) return state.SkipWithError("read failed");
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClipOfThreeInOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThreeMembersDirectly(benchmark::State& state)
{
  if (Members().empty()) return state.SkipWithError("ffmpeg could not make the members");
  std::vector<uint8_t> buf(4 << 20);
  uint64_t frames = 0;
  for (auto _ : state)
    for (const std::string& m : Members())
      if (!ReadAll(m, &buf, &frames)) return state.SkipWithError("read failed");
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThreeMembersDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
