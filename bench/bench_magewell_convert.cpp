// The Magewell board's per-frame work for 10-bit input: a Y210 picture
// packed to v210, vectorised and as the plain loop, beside libavcodec's
// v210 encoder from the same picture as yuv422p10 planes, all on one
// thread at 1080 and 2160 rows. Each case first checks that its v210 is
// the other's, byte for byte. For 8-bit input, YUY2 to I420 and YUY2
// narrowed to DVCPRO HD's 1440 and 1280 samples a line (area averages,
// vectorised and as the plain loop) beside libswscale's yuyv422 to yuv420p
// and 1920 to 1440 and 1280 uyvy422 (SWS_AREA), one thread, 1080 rows.
#include <benchmark/benchmark.h>

#include <string.h>

#include <cstdint>
#include <random>
#include <vector>

#include "magewell.h"
#include "pixconv_planar.h"

#include "benchframes.h"

#ifdef LUMRIX_BENCH_LAVC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

using benchframes::heightOf;
using benchframes::rate;
using benchframes::widthOf;

// A 10-bit 4:2:2 picture of noise in SDI's 4-1019, as planes and as Y210.
struct Picture {
  int w, h;
  uint32_t line;
  std::vector<uint16_t> y, u, v;
  std::vector<uint8_t> y210;
  // Each line takes 128 bytes for every started group of 48 pixels, as v210 lines are padded: a
  // width of 1920 gives 1967 / 48 = 40 groups, so 5120 bytes.
  explicit Picture(int width, int height) : w(width), h(height), line(uint32_t(width + 47) / 48 * 128)
  {
    // The fixed seed gives every picture of one size the same samples, so the rows of both sides
    // work on equal input.
    std::mt19937 rng(11);
    const size_t n = size_t(w) * h;
    y.resize(n);
    u.resize(n / 2);
    v.resize(n / 2);
    for (auto& s : y) s = uint16_t(4 + rng() % 1016);
    for (auto& s : u) s = uint16_t(4 + rng() % 1016);
    for (auto& s : v) s = uint16_t(4 + rng() % 1016);
    y210.resize(n * 4);
    uint16_t* o = reinterpret_cast<uint16_t*>(y210.data());
    // One turn handles two pixels, which share one U and one V, as the four words Y U Y V. The
    // width has to be even, or the pairs would run across line ends.
    for (size_t i = 0; i < n; i += 2, o += 4) {
      // Y210 keeps its 10 bits at the top of each 16-bit word, so 1019 is stored as 65216 and the
      // low six bits stay zero.
      o[0] = uint16_t(y[i] << 6);
      o[1] = uint16_t(u[i / 2] << 6);
      o[2] = uint16_t(y[i + 1] << 6);
      o[3] = uint16_t(v[i / 2] << 6);
    }
  }
};

void ours(benchmark::State& s, bool simd)
{
  const Picture p(widthOf(s), heightOf(s));
  std::vector<uint8_t> out(size_t(p.line) * p.h);
  for (auto _ : s) {
    // Source lines are four bytes a pixel with no padding. Flags of 0 leave the vector path open,
    // while PC_Y210_PLAIN asks for the plain loop.
    cycbcr_y210_to_012v(out.data(), p.y210.data(), p.w, p.h, int32_t(p.line), p.w * 4, simd ? 0u : PC_Y210_PLAIN);
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the output as read on each turn, so the stores cannot be dropped as
    // dead.
    benchmark::ClobberMemory();
  }
  rate(s);
}
void BM_OursY210ToV210(benchmark::State& s) { ours(s, true); }
void BM_OursY210ToV210Plain(benchmark::State& s) { ours(s, false); }
BENCHMARK(BM_OursY210ToV210)->Arg(1080)->Arg(2160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursY210ToV210Plain)->Arg(1080)->Arg(2160)->Unit(benchmark::kMicrosecond);

#ifdef LUMRIX_BENCH_LAVC
// Times send and receive of one prepared frame, after checking that the packet equals this
// library's conversion of the same picture.
void BM_FfmpegV210Encode(benchmark::State& s)
{
  const Picture p(widthOf(s), heightOf(s));
  const AVCodec* k = avcodec_find_encoder(AV_CODEC_ID_V210);
  // Leaves before anything is allocated; later failures go on to the frees at the end instead.
  if (!k) return s.SkipWithError("no v210 encoder");
  AVCodecContext* c = avcodec_alloc_context3(k);
  c->width = p.w;
  c->height = p.h;
  c->pix_fmt = AV_PIX_FMT_YUV422P10;
  c->time_base = AVRational{1, 25};
  // Keeps the encoder on one thread, to match the single-threaded conversion it is set beside.
  c->thread_count = 1;
  AVFrame* f = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (avcodec_open2(c, k, nullptr) < 0) {
    s.SkipWithError("v210 encoder does not open");
  } else {
    f->width = p.w;
    f->height = p.h;
    f->format = AV_PIX_FMT_YUV422P10;
    // Needs the size and format set above. The library picks the line size, which may exceed the
    // picture's, so the planes are copied line by line.
    av_frame_get_buffer(f, 0);
    for (int r = 0; r < p.h; ++r) {
      memcpy(f->data[0] + size_t(r) * f->linesize[0], &p.y[size_t(r) * p.w], size_t(p.w) * 2);
      // A chroma line has half the samples at two bytes each, so its byte count equals the width:
      // 1920 bytes beside luma's 3840.
      memcpy(f->data[1] + size_t(r) * f->linesize[1], &p.u[size_t(r) * p.w / 2], size_t(p.w));
      memcpy(f->data[2] + size_t(r) * f->linesize[2], &p.v[size_t(r) * p.w / 2], size_t(p.w));
    }
    std::vector<uint8_t> mine(size_t(p.line) * p.h);
    cycbcr_y210_to_012v(mine.data(), p.y210.data(), p.w, p.h, int32_t(p.line), p.w * 4, 0u);
    // The sizes are compared before the bytes, so memcmp cannot run past the shorter buffer.
    bool ok = avcodec_send_frame(c, f) >= 0 && avcodec_receive_packet(c, pkt) >= 0 && size_t(pkt->size) == mine.size() &&
              memcmp(pkt->data, mine.data(), mine.size()) == 0;
    av_packet_unref(pkt);
    if (!ok) s.SkipWithError("ffmpeg's v210 is not ours");
    else
      for (auto _ : s) {
        // Each packet is taken out before the next frame goes in, so one turn is one whole encode.
        if (avcodec_send_frame(c, f) < 0 || avcodec_receive_packet(c, pkt) < 0) {
          s.SkipWithError("v210 encode failed");
          break;
        }
        av_packet_unref(pkt);
      }
    rate(s);
  }
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
}
BENCHMARK(BM_FfmpegV210Encode)->Arg(1080)->Arg(2160)->Unit(benchmark::kMicrosecond);
#endif

// A 1920-wide YUY2 picture of noise.
std::vector<uint8_t> yuy2Noise(int w, int h)
{
  std::mt19937 rng(5);
  std::vector<uint8_t> p(size_t(w) * h * 2);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}

void BM_OursYuy2ToI420(benchmark::State& s)
{
  const int w = widthOf(s), h = heightOf(s);
  const std::vector<uint8_t> in = yuy2Noise(w, h);
  std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
  for (auto _ : s) {
    MagewellYuy2ToI420(out.data(), in.data(), uint32_t(w), uint32_t(h));
    benchmark::DoNotOptimize(out.data());
  }
  rate(s);
}
BENCHMARK(BM_OursYuy2ToI420)->Arg(1080)->Unit(benchmark::kMicrosecond);

// Both loops convert the same noise before timing starts, and a single differing byte skips the
// case.
void narrowCase(benchmark::State& s, uint32_t outW, bool simd)
{
  const int w = widthOf(s), h = heightOf(s);
  const std::vector<uint8_t> in = yuy2Noise(w, h);
  std::vector<uint8_t> out(size_t(outW) * h * 2), plain(out.size());
  MagewellYuy2ToNarrowUyvy(out.data(), outW, in.data(), uint32_t(w), uint32_t(h), simd);
  MagewellYuy2ToNarrowUyvy(plain.data(), outW, in.data(), uint32_t(w), uint32_t(h), false);
  if (out != plain) return s.SkipWithError("the vector loop is not the plain one");
  for (auto _ : s) {
    MagewellYuy2ToNarrowUyvy(out.data(), outW, in.data(), uint32_t(w), uint32_t(h), simd);
    benchmark::DoNotOptimize(out.data());
  }
  rate(s);
}
void BM_OursYuy2NarrowTo1440(benchmark::State& s) { narrowCase(s, 1440, true); }
void BM_OursYuy2NarrowTo1440Plain(benchmark::State& s) { narrowCase(s, 1440, false); }
void BM_OursYuy2NarrowTo1280(benchmark::State& s) { narrowCase(s, 1280, true); }
void BM_OursYuy2NarrowTo1280Plain(benchmark::State& s) { narrowCase(s, 1280, false); }
BENCHMARK(BM_OursYuy2NarrowTo1440)->Arg(1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursYuy2NarrowTo1440Plain)->Arg(1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursYuy2NarrowTo1280)->Arg(1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursYuy2NarrowTo1280Plain)->Arg(1080)->Unit(benchmark::kMicrosecond);

#ifdef LUMRIX_BENCH_LAVC
// The height stays the same, so lines are resampled across at most. YUYV is one packed plane,
// hence the single source pointer and stride.
void swscaleCase(benchmark::State& s, AVPixelFormat to, int outW, int flags)
{
  const int w = widthOf(s), h = heightOf(s);
  const std::vector<uint8_t> in = yuy2Noise(w, h);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_YUYV422, outW, h, to, flags, nullptr, nullptr, nullptr);
  // The frame is allocated after this check, so leaving here has nothing to free.
  if (!c) return s.SkipWithError("no swscale context");
  AVFrame* f = av_frame_alloc();
  f->width = outW;
  f->height = h;
  f->format = to;
  av_frame_get_buffer(f, 0);
  const uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
  const int stride[4] = {w * 2, 0, 0, 0};
  for (auto _ : s) {
    sws_scale(c, src, stride, 0, h, f->data, f->linesize);
    benchmark::DoNotOptimize(f->data[0]);
  }
  rate(s);
  av_frame_free(&f);
  sws_freeContext(c);
}
void BM_SwscaleYuyvToYuv420p(benchmark::State& s) { swscaleCase(s, AV_PIX_FMT_YUV420P, widthOf(s), SWS_POINT); }
BENCHMARK(BM_SwscaleYuyvToYuv420p)->Arg(1080)->Unit(benchmark::kMicrosecond);
// Multiplying before dividing keeps the integer result exact: 1920 * 3 / 4 = 1440, where 3 / 4
// alone would be 0.
void BM_SwscaleYuyvTo1440Uyvy(benchmark::State& s) { swscaleCase(s, AV_PIX_FMT_UYVY422, widthOf(s) * 3 / 4, SWS_AREA); }
BENCHMARK(BM_SwscaleYuyvTo1440Uyvy)->Arg(1080)->Unit(benchmark::kMicrosecond);
void BM_SwscaleYuyvTo1280Uyvy(benchmark::State& s) { swscaleCase(s, AV_PIX_FMT_UYVY422, widthOf(s) * 2 / 3, SWS_AREA); }
BENCHMARK(BM_SwscaleYuyvTo1280Uyvy)->Arg(1080)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
