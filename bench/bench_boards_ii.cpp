// The picture work of the second board family, beside ffmpeg's:
// - 1080i field weave: the media fabric hands a frame over as two fields,
//   which ccnvt_fld_sep_to_mix32 weaves into one v210 picture; beside it
//   libavutil's av_image_copy_plane called as ffmpeg's `weave` filter calls
//   it (one call a field, the destination pitch doubled).
// - Packed 10-bit 4:2:2 (RFC 4175 groups, as ST 2110 and the boards carry
//   it) to v210: ccnvt_4175_to_v210, beside libavcodec's `bitpacked` decoder
//   alone (to yuv422p10 planes) and followed by its `v210` encoder (the
//   whole of ffmpeg's way to v210).
// The pictures are ffmpeg's testsrc2 at 1920x1080, both forms made from the
// same 10-bit planes; each benchmark first checks that it gives ffmpeg's
// v210 bytes (else it stops with an error).
#include <benchmark/benchmark.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchscratch.h"
#include "pixconv_fields.h"
#include "pixconv_planar.h"

#ifdef LUMRIX_BENCH_LAVC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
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
  std::vector<uint8_t> v210, top, bottom, packed;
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
                        "-pix_fmt yuv422p10le -c:v bitpacked -f rawvideo '" + dir + "/p.packed'"))
    return s;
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
#endif

}  // namespace

BENCHMARK_MAIN();
