// The capture boards' per-frame conversions on one thread, at 1080 and
// 2160 lines, beside libswscale's same pair (also one thread): YUY2, I420,
// YV12 and BGRA to UYVY. And the shared-memory board's picture copy out of
// a mapped section beside a plain memcpy between heap buffers.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kvmem.h"
#include "pixconv.h"
#include "pixconv_planar.h"

#include "benchframes.h"

#if defined(LUMRIX_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

std::vector<uint8_t> noise(size_t n) { return benchframes::noise(n, 7); }
using benchframes::heightOf;
using benchframes::rate;
using benchframes::widthOf;

void BM_OursYuy2ToUyvy(benchmark::State& s)
{
  const size_t n = size_t(widthOf(s)) * heightOf(s) * 2;
  std::vector<uint8_t> src = noise(n), dst(n);
  for (auto _ : s) {
    EndianConvertWord(dst.data(), src.data(), n / 2);
    benchmark::ClobberMemory();
  }
  rate(s);
}

void planar(benchmark::State& s, bool yv12)
{
  const int w = widthOf(s), h = heightOf(s);
  std::vector<uint8_t> src = noise(size_t(w) * h * 3 / 2), dst(size_t(w) * h * 2);
  for (auto _ : s) {
    if (yv12) cycbcr_yv12_to_uyvy(dst.data(), src.data(), w, h, 2 * w, w);
    else cycbcr_i420_to_uyvy(dst.data(), src.data(), w, h, 2 * w, w);
    benchmark::ClobberMemory();
  }
  rate(s);
}
void BM_OursI420ToUyvy(benchmark::State& s) { planar(s, false); }
void BM_OursYv12ToUyvy(benchmark::State& s) { planar(s, true); }

void BM_OursBgraToUyvy(benchmark::State& s)
{
  const int w = widthOf(s), h = heightOf(s);
  const PCFRAMEDESC a{PC_FMT_BGRA, w, -h, 0, 0, PC_FLAG_NO_THREADS}, b{PC_FMT_UYVY, w, h, 0, 0, PC_FLAG_NO_THREADS};
  std::vector<uint8_t> src = noise(pcFrameBytes(&a)), dst(pcFrameBytes(&b));
  for (auto _ : s) {
    if (pcConvertFrame(&a, src.data(), &b, dst.data()) != PC_OK) {
      s.SkipWithError("conversion refused");
      break;
    }
    benchmark::ClobberMemory();
  }
  rate(s);
}

BENCHMARK(BM_OursYuy2ToUyvy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursI420ToUyvy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursYv12ToUyvy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursBgraToUyvy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(LUMRIX_BENCH_SWSCALE)
void sws(benchmark::State& s, AVPixelFormat from)
{
  const int w = widthOf(s), h = heightOf(s);
  SwsContext* c = sws_getContext(w, h, from, w, h, AV_PIX_FMT_UYVY422, SWS_POINT, nullptr, nullptr, nullptr);
  if (!c) {
    s.SkipWithError("no swscale context");
    return;
  }
  const bool planar = from == AV_PIX_FMT_YUV420P;
  std::vector<uint8_t> src = noise(size_t(w) * h * 4), dst(size_t(w) * h * 2);
  const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
  int inStride[4] = {from == AV_PIX_FMT_BGRA ? 4 * w : planar ? w : 2 * w, 0, 0, 0};
  if (planar) {
    in[1] = src.data() + size_t(w) * h;
    in[2] = in[1] + size_t(w / 2) * (h / 2);
    inStride[1] = inStride[2] = w / 2;
  }
  uint8_t* out[4] = {dst.data(), nullptr, nullptr, nullptr};
  int outStride[4] = {2 * w, 0, 0, 0};
  for (auto _ : s) {
    sws_scale(c, in, inStride, 0, h, out, outStride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(c);
  rate(s);
}
void BM_SwsYuy2ToUyvy(benchmark::State& s) { sws(s, AV_PIX_FMT_YUYV422); }
// YV12 is I420 with its chroma planes swapped: the same work for libswscale.
void BM_SwsI420ToUyvy(benchmark::State& s) { sws(s, AV_PIX_FMT_YUV420P); }
void BM_SwsBgraToUyvy(benchmark::State& s) { sws(s, AV_PIX_FMT_BGRA); }
BENCHMARK(BM_SwsYuy2ToUyvy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwsI420ToUyvy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwsBgraToUyvy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The shared-memory board's copy: one picture out of a mapped section.
void BM_ShMemPictureCopy(benchmark::State& s)
{
  const size_t n = size_t(widthOf(s)) * heightOf(s) * 2;
  const std::string name = "/lumrix-bench-capture-" + std::to_string(getpid());
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || ftruncate(fd, off_t(n)) != 0) {
    s.SkipWithError("no shared memory");
    return;
  }
  void* v = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  shm_unlink(name.c_str());
  close(fd);
  if (v == MAP_FAILED) {
    s.SkipWithError("no mapping");
    return;
  }
  const std::vector<uint8_t> fill = noise(n);
  memcpy(v, fill.data(), n);
  std::vector<uint8_t> dst(n);
  for (auto _ : s) {
    memcpy(dst.data(), v, n);
    benchmark::ClobberMemory();
  }
  munmap(v, n);
  rate(s);
}
void BM_HeapMemcpy(benchmark::State& s)
{
  const size_t n = size_t(widthOf(s)) * heightOf(s) * 2;
  const std::vector<uint8_t> src = noise(n);
  std::vector<uint8_t> dst(n);
  for (auto _ : s) {
    memcpy(dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
  rate(s);
}
BENCHMARK(BM_ShMemPictureCopy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeapMemcpy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
