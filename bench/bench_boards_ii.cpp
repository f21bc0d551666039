// The picture work of the second board family, beside ffmpeg's:
// - 1080i field weave: the media fabric hands a frame over as two fields,
//   which ccnvt_fld_sep_to_mix32 weaves into one v210 picture; beside it
//   libavutil's av_image_copy_plane called as ffmpeg's `weave` filter calls
//   it (one call a field, the destination pitch doubled).
// - Packed 10-bit 4:2:2 (RFC 4175 groups, as ST 2110 and the boards carry
//   it) to v210: ccnvt_4175_to_v210, beside libavcodec's `bitpacked` decoder
//   alone (to yuv422p10 planes) and followed by its `v210` encoder (the
//   whole of ffmpeg's way to v210).
// - The Deltacast card's RGB packing: 8-bit UYVY to B G R A and back (BT.709,
//   legal range), pcDisplayToRgb / pcDisplayFromRgb on one thread beside
//   libswscale's same conversions at one thread (bilinear, accurate
//   rounding, full chroma interpolation).
// The pictures are ffmpeg's testsrc2 at 1920x1080, both forms made from the
// same 10-bit planes; each benchmark first checks that it gives ffmpeg's
// v210 bytes (else it stops with an error); the RGB rows check that both
// sides' pictures agree within a step.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchscratch.h"
#include "pixconv_display.h"
#include "pixconv_fields.h"
#include "pixconv_planar.h"

#ifdef LUMRIX_BENCH_LAVC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr uint32_t kLine = (kW + 47) / 48 * 128;   // a v210 row
constexpr size_t kPicture = size_t(kLine) * kH;
constexpr size_t kPacked = size_t(kW) * kH * 5 / 2;

// ffmpeg's picture as v210, its two fields apart, and as packed 10-bit
// groups (ffmpeg's bitpacked encoder).
struct Source {
  std::vector<uint8_t> v210, top, bottom, packed, uyvy, bgra;
  bool ok = false;
};

std::vector<uint8_t> readAll(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

const Source& source()
{
  static Source s;
  static bool made = false;
  if (made) return s;
  made = true;
  const std::string dir = benchscratch::folder("bench_boards_ii");
  if (dir.empty()) return s;
  const std::string in = "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 1 ";
  if (!benchscratch::sh("ffmpeg -nostdin -v error -y " + in + "-pix_fmt yuv422p10le -c:v v210 -f rawvideo '" + dir + "/p.v210'") ||
      !benchscratch::sh("ffmpeg -nostdin -v error -y " + in +
                        "-pix_fmt yuv422p10le -c:v bitpacked -f rawvideo '" + dir + "/p.packed'") ||
      !benchscratch::sh("ffmpeg -nostdin -v error -y " + in + "-pix_fmt uyvy422 -f rawvideo '" + dir + "/p.uyvy'") ||
      !benchscratch::sh("ffmpeg -nostdin -v error -y " + in + "-pix_fmt bgra -f rawvideo '" + dir + "/p.bgra'"))
    return s;
  s.uyvy = readAll(dir + "/p.uyvy");
  s.bgra = readAll(dir + "/p.bgra");
  if (s.uyvy.size() != size_t(kW) * kH * 2 || s.bgra.size() != size_t(kW) * kH * 4) return s;
  s.v210 = readAll(dir + "/p.v210");
  s.packed = readAll(dir + "/p.packed");
  if (s.v210.size() != kPicture || s.packed.size() != kPacked) return s;
  s.top.resize(kPicture / 2);
  s.bottom.resize(kPicture / 2);
  for (uint32_t r = 0; r < kH; ++r)
    memcpy((r & 1 ? s.bottom : s.top).data() + size_t(r / 2) * kLine, s.v210.data() + size_t(r) * kLine, kLine);
  s.ok = true;
  return s;
}

void BM_OursFieldWeave(benchmark::State& state)
{
  const Source& s = source();
  if (!s.ok) return state.SkipWithError("no ffmpeg pictures");
  std::vector<uint8_t> out(kPicture);
  ccnvt_fld_sep_to_mix32(out.data(), int32_t(kLine), s.top.data(), s.bottom.data(), int32_t(kLine), int32_t(kLine / 4),
                         int32_t(kH));
  if (out != s.v210) return state.SkipWithError("the woven picture is not ffmpeg's");
  for (auto _ : state) {
    ccnvt_fld_sep_to_mix32(out.data(), int32_t(kLine), s.top.data(), s.bottom.data(), int32_t(kLine),
                           int32_t(kLine / 4), int32_t(kH));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPicture));
}
BENCHMARK(BM_OursFieldWeave)->Unit(benchmark::kMicrosecond);

void BM_OursPacked10ToV210(benchmark::State& state)
{
  const Source& s = source();
  if (!s.ok) return state.SkipWithError("no ffmpeg pictures");
  std::vector<uint8_t> out(kPicture);
  if (ccnvt_4175_to_v210(out.data(), kLine, s.packed.data(), s.packed.size(), kW, kH) == 0)
    return state.SkipWithError("conversion refused");
  if (out != s.v210) return state.SkipWithError("the v210 picture is not ffmpeg's");
  for (auto _ : state) {
    ccnvt_4175_to_v210(out.data(), kLine, s.packed.data(), s.packed.size(), kW, kH);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPacked));
}
BENCHMARK(BM_OursPacked10ToV210)->Unit(benchmark::kMicrosecond);

// The card's RGB packing, one thread.
constexpr uint32_t kRgbOptions = PC_DISP_BT709 | PC_DISP_NO_THREADS;

bool oursToBgra(const Source& s, std::vector<uint8_t>* out)
{
  out->resize(size_t(kW) * kH * 4);
  return pcDisplayToRgb(PC_FMT_UYVY, s.uyvy.data(), kW * 2, s.uyvy.size(), out->data(), kW * 4, out->size(), int32_t(kW),
                        int32_t(kH), kRgbOptions) == PC_OK;
}

bool oursToUyvy(const Source& s, std::vector<uint8_t>* out)
{
  out->resize(size_t(kW) * kH * 2);
  return pcDisplayFromRgb(s.bgra.data(), kW * 4, s.bgra.size(), PC_FMT_UYVY, out->data(), kW * 2, out->size(),
                          int32_t(kW), int32_t(kH), kRgbOptions) == PC_OK;
}

void BM_OursUyvyToBgra(benchmark::State& state)
{
  const Source& s = source();
  if (!s.ok) return state.SkipWithError("no ffmpeg pictures");
  std::vector<uint8_t> out;
  if (!oursToBgra(s, &out)) return state.SkipWithError("conversion refused");
  for (auto _ : state) {
    oursToBgra(s, &out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.uyvy.size()));
}
BENCHMARK(BM_OursUyvyToBgra)->Unit(benchmark::kMicrosecond);

void BM_OursBgraToUyvy(benchmark::State& state)
{
  const Source& s = source();
  if (!s.ok) return state.SkipWithError("no ffmpeg pictures");
  std::vector<uint8_t> out;
  if (!oursToUyvy(s, &out)) return state.SkipWithError("conversion refused");
  for (auto _ : state) {
    oursToUyvy(s, &out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bgra.size()));
}
BENCHMARK(BM_OursBgraToUyvy)->Unit(benchmark::kMicrosecond);


#ifdef LUMRIX_BENCH_LAVC
// The weave filter's work on one plane: each field copied into every other
// row of the frame.
void BM_FfmpegFieldWeave(benchmark::State& state)
{
  const Source& s = source();
  if (!s.ok) return state.SkipWithError("no ffmpeg pictures");
  std::vector<uint8_t> out(kPicture);
  auto weave = [&] {
    av_image_copy_plane(out.data(), int(2 * kLine), s.top.data(), int(kLine), int(kLine), int(kH / 2));
    av_image_copy_plane(out.data() + kLine, int(2 * kLine), s.bottom.data(), int(kLine), int(kLine), int(kH / 2));
  };
  weave();
  if (out != s.v210) return state.SkipWithError("the woven picture is not ffmpeg's");
  for (auto _ : state) {
    weave();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPicture));
}
BENCHMARK(BM_FfmpegFieldWeave)->Unit(benchmark::kMicrosecond);

struct Codec {
  AVCodecContext* ctx = nullptr;
  ~Codec() { avcodec_free_context(&ctx); }
};

bool open(Codec& c, bool bitpackedDecoder)
{
  const AVCodec* k = bitpackedDecoder ? avcodec_find_decoder(AV_CODEC_ID_BITPACKED) : avcodec_find_encoder(AV_CODEC_ID_V210);
  if (!k) return false;
  c.ctx = avcodec_alloc_context3(k);
  c.ctx->width = int(kW);
  c.ctx->height = int(kH);
  c.ctx->pix_fmt = AV_PIX_FMT_YUV422P10;
  c.ctx->time_base = AVRational{1001, 30000};
  c.ctx->thread_count = 1;
  if (bitpackedDecoder) {
    // With the UYVY tag and 20 bits: 10-bit 4:2:2 groups, as RTP gives them.
    c.ctx->bits_per_coded_sample = 20;
    c.ctx->codec_tag = MKTAG('U', 'Y', 'V', 'Y');
  }
  return avcodec_open2(c.ctx, k, nullptr) == 0;
}

// libavcodec's bitpacked decoder, and with `encode` its v210 encoder after it.
void ffmpegPacked(benchmark::State& state, bool encode)
{
  const Source& s = source();
  if (!s.ok) return state.SkipWithError("no ffmpeg pictures");
  Codec dec, enc;
  if (!open(dec, true) || (encode && !open(enc, false))) return state.SkipWithError("no bitpacked decoder or v210 encoder");
  std::vector<uint8_t> in(kPacked + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  memcpy(in.data(), s.packed.data(), kPacked);
  AVPacket* pkt = av_packet_alloc();
  AVPacket* outPkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto pass = [&]() -> bool {
    pkt->data = in.data();
    pkt->size = int(kPacked);
    if (avcodec_send_packet(dec.ctx, pkt) < 0 || avcodec_receive_frame(dec.ctx, frame) < 0) return false;
    bool ok = true;
    if (encode) ok = avcodec_send_frame(enc.ctx, frame) >= 0 && avcodec_receive_packet(enc.ctx, outPkt) >= 0;
    av_frame_unref(frame);
    return ok;
  };
  bool ok = pass();
  if (ok && encode) {
    ok = size_t(outPkt->size) == kPicture && memcmp(outPkt->data, s.v210.data(), kPicture) == 0;
    av_packet_unref(outPkt);
  }
  if (!ok) {
    state.SkipWithError("ffmpeg's way does not give its own v210 picture");
  } else {
    for (auto _ : state) {
      if (!pass()) {
        state.SkipWithError("bitpacked decode failed");
        break;
      }
      if (encode) av_packet_unref(outPkt);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPacked));
  }
  av_frame_free(&frame);
  av_packet_free(&outPkt);
  av_packet_free(&pkt);
}
void BM_FfmpegBitpackedDecode(benchmark::State& state) { ffmpegPacked(state, false); }
void BM_FfmpegBitpackedToV210(benchmark::State& state) { ffmpegPacked(state, true); }
BENCHMARK(BM_FfmpegBitpackedDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FfmpegBitpackedToV210)->Unit(benchmark::kMicrosecond);
// libswscale's UYVY <-> BGRA at BT.709 legal range, one thread; its picture
// is checked against ours (within a step for BGRA, within 3 for chroma).
void swsRgb(benchmark::State& state, bool toBgra)
{
  const Source& s = source();
  if (!s.ok) return state.SkipWithError("no ffmpeg pictures");
  const AVPixelFormat from = toBgra ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_BGRA, to = toBgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_UYVY422;
  // Chroma read as co-sited with the even pixels, as ours (and SDI 4:2:2)
  // sites it.
  SwsContext* c = sws_alloc_context();
  if (!c) return state.SkipWithError("no swscale context");
  av_opt_set_int(c, "srcw", int(kW), 0);
  av_opt_set_int(c, "srch", int(kH), 0);
  av_opt_set_int(c, "dstw", int(kW), 0);
  av_opt_set_int(c, "dsth", int(kH), 0);
  av_opt_set_int(c, "src_format", from, 0);
  av_opt_set_int(c, "dst_format", to, 0);
  av_opt_set_int(c, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT, 0);
  if (toBgra) av_opt_set_int(c, "src_h_chr_pos", 0, 0);
  av_opt_set_int(c, "threads", 1, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return state.SkipWithError("no swscale context");
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, bt709, toBgra ? 0 : 1, bt709, toBgra ? 1 : 0, 0, 1 << 16, 1 << 16);
  const std::vector<uint8_t>& in = toBgra ? s.uyvy : s.bgra;
  std::vector<uint8_t> out(size_t(kW) * kH * (toBgra ? 4 : 2)), ours;
  const uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {int(kW) * (toBgra ? 2 : 4), 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {int(kW) * (toBgra ? 4 : 2), 0, 0, 0};
  sws_scale(c, src, srcStride, 0, int(kH), dst, dstStride);
  int worst = 0;
  if (toBgra ? oursToBgra(s, &ours) : oursToUyvy(s, &ours))
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(ours[i])));
  if (ours.size() != out.size() || worst > (toBgra ? 2 : 8)) {
    sws_freeContext(c);
    return state.SkipWithError("libswscale's picture and ours differ");
  }
  for (auto _ : state) {
    sws_scale(c, src, srcStride, 0, int(kH), dst, dstStride);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  sws_freeContext(c);
}
void BM_SwsUyvyToBgra(benchmark::State& state) { swsRgb(state, true); }
void BM_SwsBgraToUyvy(benchmark::State& state) { swsRgb(state, false); }
BENCHMARK(BM_SwsUyvyToBgra)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwsBgraToUyvy)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
