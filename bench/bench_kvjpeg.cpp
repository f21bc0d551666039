// KVJpeg speed: records decoded to 2vuy on one thread beside ffmpeg's and
// djpeg's decodes of the same pictures, a 1080 2vuy frame encoded at quality
// 90 beside ffmpeg's mjpeg encode of the same frames, and the 0x0400 ->
// 0x1000 rewrap beside memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvjpeg.h"
#include "benchscratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every path handed to ffmpeg or djpeg starts here. The folder is chosen on the first call and
// kept for the whole process, so a file written by one benchmark is found again under the same
// name by another. An empty answer from benchscratch falls back to /tmp.
const std::string& dir()
{
  static std::string d = [] {
    const std::string f = benchscratch::folder("kvjpegbench");
    return f.empty() ? std::string("/tmp") : f;
  }();
  return d;
}

// True only for exit status 0, so a program that is not installed (the shell returns 127) counts
// as a failure like any other. Both output streams are dropped to keep them out of the benchmark
// report.
bool run(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened reads as empty, not as an error; callers test for emptiness.
Bytes readFile(const std::string& p)
{
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A 2vuy frame from ffmpeg (studio range).
Bytes frame2vuy(int w, int h)
{
  // The name holds the width alone, so two heights at one width share a file. That works because
  // each call rewrites the file and reads it back at once: 720x486 gives 720 * 486 * 2 = 699840
  // bytes.
  const std::string out = dir() + "/f" + std::to_string(w) + ".uyvy";
  if (!run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
           " -frames:v 1 -pix_fmt uyvy422 -f rawvideo '" + out + "'"))
    return {};
  return readFile(out);
}

// The result borrows b's storage. The vector must outlive it and must not be resized while the
// codec still uses the frame. Capacity is the whole vector, length the part that holds data: 0 for
// an output yet to be filled.
DFRAME frameOf(Bytes& b, size_t length)
{
  DFRAME f{};
  f.data = b.data();
  f.capacity = uint32_t(b.size());
  f.length = uint32_t(length);
  return f;
}

// Returns the finished record, or an empty vector when the encoder reports an error.
Bytes encode(Bytes frame, uint32_t flags, int w, int h, int fields)
{
  // Room for twice the raw frame, 1399680 bytes at 720x486; the vector is cut to the length the
  // encoder reports afterwards.
  Bytes out(frame.size() * 2);
  DFRAME s = frameOf(frame, frame.size()), d = frameOf(out, 0);
  if (KVJPEG_Encode(&s, &d, flags, uint32_t(w), uint32_t(h), 0, nullptr, nullptr, 0, fields, 0, 9000, 0) != 0)
    return {};
  out.resize(d.length);
  return out;
}

struct Sources {
  Bytes ntsc;    // 720x486, two fields (0x0100)
  Bytes hd;      // 1920x1080 plain JPEG from ffmpeg
  Bytes formatA; // 720x486 two fields (0x0400)
  // The codec works on the byte vectors in memory, while outside programs get these paths: the
  // clips hold 50 frames for ffmpeg, the jpg files one picture for djpeg.
  std::string hdFile, hdClip, sdFile, sdClip;
};

const Sources& sources()
{
  // Built once, on first use. The eight threads of the AllThreads benchmark may arrive together;
  // initialisation of a function's static makes the others wait until one has finished.
  static Sources s = [] {
    Sources r;
    r.ntsc = encode(frame2vuy(720, 486), 0x0101, 720, 486, 2);
    r.formatA = encode(frame2vuy(720, 486), 0x0401, 720, 486, 2);
    r.hdFile = dir() + "/hd.jpg";
    r.hdClip = dir() + "/hd.mjpeg";
    run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 -pix_fmt yuvj422p -c:v mjpeg "
        "-q:v 2 '" + r.hdFile + "'");
    run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -pix_fmt yuvj422p "
        "-c:v mjpeg -q:v 2 -f mjpeg '" + r.hdClip + "'");
    // The results of the ffmpeg runs are not checked here. A missing picture leaves hd empty,
    // which decode() reports, and a missing clip makes the benchmark that reads it fail.
    r.hd = readFile(r.hdFile);
    // The 720x486 references decode the same picture size as one image.
    r.sdFile = dir() + "/sd.jpg";
    r.sdClip = dir() + "/sd.mjpeg";
    run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x486 -frames:v 1 -pix_fmt yuvj422p -c:v mjpeg "
        "-q:v 2 '" + r.sdFile + "'");
    run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x486:rate=25 -frames:v 50 -pix_fmt yuvj422p "
        "-c:v mjpeg -q:v 2 -f mjpeg '" + r.sdClip + "'");
    return r;
  }();
  return s;
}

void decode(benchmark::State& state, const Bytes& rec, int w, int h)
{
  if (rec.empty()) {
    state.SkipWithError("no source (ffmpeg missing?)");
    return;
  }
  // The shared record is const but frameOf() needs a mutable vector, so each thread decodes its
  // own copy into its own picture. 2vuy takes two bytes a pixel: 1920 * 1080 * 2 = 4147200.
  Bytes in = rec, out(size_t(w) * h * 2);
  DFRAME s = frameOf(in, in.size()), d = frameOf(out, 0);
  for (auto _ : state)
    if (KVJPEG_Decode(&s, &d, 1, 0, uint32_t(w), uint32_t(h)) != 0)
      state.SkipWithError("decode failed");
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decode720x486TwoFields(benchmark::State& state) { decode(state, sources().ntsc, 720, 486); }
void BM_Decode1920x1080(benchmark::State& state) { decode(state, sources().hd, 1920, 1080); }

// Outside references, per frame (process start included: amortised over
// 50 frames for ffmpeg, whole for djpeg's one picture).
void ffmpegDecode(benchmark::State& state, const std::string& clip)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run("ffmpeg -nostdin -v error -threads 1 -c:v mjpeg -i '" + clip + "' -f null -"))
      state.SkipWithError("ffmpeg failed");
    // The divisor must match the -frames:v 50 the clips are made with: a run of 1 s is reported as
    // 20 ms a frame.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 50);
  }
}

void djpegFast(benchmark::State& state, const std::string& file)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run("djpeg -dct fast -outfile /dev/null '" + file + "'"))
      state.SkipWithError("djpeg failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// All threads: one frame a thread at a time, beside ffmpeg's decoder on as
// many threads (frames a second of wall time are compared).
void BM_Decode1920x1080AllThreads(benchmark::State& state) { decode(state, sources().hd, 1920, 1080); }
void BM_FfmpegDecode1920x1080AllThreads(benchmark::State& state)
{
  const std::string threads = std::to_string(state.range(0));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run("ffmpeg -nostdin -v error -threads " + threads + " -c:v mjpeg -i '" + sources().hdClip + "' -f null -"))
      state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 50);
  }
}

void BM_FfmpegDecode720x486(benchmark::State& state) { ffmpegDecode(state, sources().sdClip); }
void BM_FfmpegDecode1920x1080(benchmark::State& state) { ffmpegDecode(state, sources().hdClip); }
void BM_DjpegFast720x486(benchmark::State& state) { djpegFast(state, sources().sdFile); }
void BM_DjpegFast1920x1080(benchmark::State& state) { djpegFast(state, sources().hdFile); }

// Encode of a 1920x1080 2vuy frame, one field, quality 90.
void BM_Encode1920x1080(benchmark::State& state)
{
  Bytes in = frame2vuy(1920, 1080), out(in.size() * 2);
  if (in.empty()) {
    state.SkipWithError("no source (ffmpeg missing?)");
    return;
  }
  DFRAME s = frameOf(in, in.size()), d = frameOf(out, 0);
  for (auto _ : state)
    if (KVJPEG_Encode(&s, &d, 0x0001, 1920, 1080, 0, nullptr, nullptr, 0, 1, 0, 9000, 0) != 0)
      state.SkipWithError("encode failed");
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// ffmpeg encoding 25 such frames from a raw 2vuy file on one thread, per
// frame (process start amortised).
void BM_FfmpegEncode1920x1080(benchmark::State& state)
{
  // Made before the loop, so generating the pictures is not timed. 25 frames of 4147200 bytes are
  // 103680000 bytes, hence the removal at the end.
  const std::string raw = dir() + "/enc.uyvy";
  if (!run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 25 -pix_fmt uyvy422 "
           "-f rawvideo '" + raw + "'")) {
    state.SkipWithError("no source (ffmpeg missing?)");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The first -threads applies to reading the raw input, the second to the mjpeg encoder; both
    // are needed to hold ffmpeg to one thread.
    if (!run("ffmpeg -nostdin -v error -threads 1 -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i '" + raw +
             "' -threads 1 -c:v mjpeg -q:v 2 -f null -"))
      state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 25);
  }
  remove(raw.c_str());
}

void BM_Rewrap0400To1000(benchmark::State& state)
{
  Bytes in = sources().formatA, out(in.size() * 2 + 65536);
  DFRAME s = frameOf(in, in.size()), d = frameOf(out, 0);
  for (auto _ : state)
    if (KVJPEG_Transcode(&s, &d, 0x0400, 0x1000, 720, 486, nullptr, nullptr, 0, 0, 2) != 0)
      state.SkipWithError("rewrap failed");
  // Counts the input record's bytes, as the memcpy benchmark does, so the two rates compare
  // directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_MemcpyOfTheRecord(benchmark::State& state)
{
  Bytes in = sources().formatA, out(in.size());
  for (auto _ : state) {
    memcpy(out.data(), in.data(), in.size());
    // Nothing reads the copy, so without these two calls the compiler could drop the memcpy.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

BENCHMARK(BM_Decode720x486TwoFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1920x1080)->Unit(benchmark::kMillisecond);
// The thread count here and the Arg(8) given to ffmpeg below must stay equal for the comparison to
// hold. Real time makes frames/s a wall-clock rate summed over the threads.
BENCHMARK(BM_Decode1920x1080AllThreads)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDecode1920x1080AllThreads)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// Manual time takes the per-frame figure from SetIterationTime. The iteration count is fixed,
// since each iteration is a whole process run over the clip.
BENCHMARK(BM_FfmpegDecode720x486)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDecode1920x1080)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegFast720x486)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegFast1920x1080)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegEncode1920x1080)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rewrap0400To1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyOfTheRecord)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
