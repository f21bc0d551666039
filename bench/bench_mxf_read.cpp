// Reading a long-GOP 1080i MPEG-2 OP1a file through the host: stored
// (compressed) frames in order and at random positions, against ffmpeg
// copying the same file's packets out (reported by BM_FfmpegCopy as the
// wall time of one `ffmpeg -c copy -f null` run), and decoded to UYVY
// against two references on as many threads as the host's decoder takes:
// bare libavcodec decoding the same file's packets to its own planar
// pictures, and the same decode followed by libswscale's yuv422p ->
// uyvy422 on that many threads (the job `ffmpeg -pix_fmt uyvy422` does, so
// both sides deliver the same picture). BM_PackAlone measures the pack to
// UYVY by itself, the least a UYVY delivery adds to bare decoding. Under
// load, pair the sides in one run: --benchmark_filter='Decode|PackAlone'
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "kvpool.h"
#include "kvresult.h"

#include "benchscratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#if defined(LUMRIX_BENCH_LAVC)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include "ffcore.h"
#endif

namespace {

constexpr uint32_t kFrames = 3000;

// The file (752 MB), made once per run and removed with the program;
// LUMRIX_BENCH_MXF_FILE names one made before (the same command, kept).
const std::string& BenchFile()
{
  static const std::string path = benchscratch::ffmpegFile(
      "LUMRIX_BENCH_MXF_FILE", "bench_mxf_read", "long_gop_1080i.mxf",
      "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(kFrames) +
          " -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M"
          " -g 12 -bf 2 -flags +ilme+ildct -top 1 -f mxf");
  return path;
}

// Threads of the host's stream decoder when its reader names none.
int DecoderThreads()
{
  const int n = kvCpuCount();  // the decoder's own default
  return n < 1 ? 1 : n > 64 ? 64 : n;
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
  const double cpu0 = benchscratch::processCpu();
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
  state.counters["cpu_ms/frame"] = 1e3 * (benchscratch::processCpu() - cpu0) / double(std::max<int64_t>(1, state.iterations()));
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

#if defined(LUMRIX_BENCH_LAVC)
// The file's video stream through libavformat and its libavcodec decoder
// on `threads` threads; `error` says why when it did not open.
struct LavcFile {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  int vs = -1;
  const char* error = nullptr;
  explicit LavcFile(int threads)
  {
    const std::string& p = BenchFile();
    if (p.empty() || avformat_open_input(&fmt, p.c_str(), nullptr, nullptr) < 0) {
      error = "no file";
      return;
    }
    avformat_find_stream_info(fmt, nullptr);
    vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = vs < 0 ? nullptr : avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
    ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar) < 0) {
      error = "no decoder";
      return;
    }
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(ctx, codec, nullptr) < 0) error = "no decoder";
  }
  ~LavcFile()
  {
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }
  LavcFile(const LavcFile&) = delete;
  LavcFile& operator=(const LavcFile&) = delete;
};

// libswscale's yuv -> uyvy422 at the same size on `threads` threads; null
// when it cannot be made.
SwsContext* UyvyScaler(int width, int height, int format, int threads)
{
  SwsContext* sws = sws_alloc_context();
  const bool made = sws && av_opt_set_int(sws, "srcw", width, 0) >= 0 && av_opt_set_int(sws, "srch", height, 0) >= 0 &&
                    av_opt_set_int(sws, "src_format", format, 0) >= 0 && av_opt_set_int(sws, "dstw", width, 0) >= 0 &&
                    av_opt_set_int(sws, "dsth", height, 0) >= 0 &&
                    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_UYVY422, 0) >= 0 &&
                    av_opt_set_int(sws, "threads", threads, 0) >= 0 && sws_init_context(sws, nullptr, nullptr) >= 0;
  if (made) return sws;
  sws_freeContext(sws);
  return nullptr;
}

// libavformat demuxing the file's packets and libavcodec decoding them on
// the host decoder's thread count, one picture an iteration, in order; with
// `uyvy`, each picture then goes through libswscale into one UYVY picture
// reused like the host's caller reuses its record.
void LavcRun(benchmark::State& state, bool uyvy)
{
  LavcFile in(DecoderThreads());
  if (in.error) {
    state.SkipWithError(in.error);
    return;
  }
  AVCodecContext* const ctx = in.ctx;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* packed = nullptr;
  SwsContext* sws = nullptr;
  auto release = [&] {
    sws_freeContext(sws);
    av_frame_free(&packed);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  };
  if (uyvy) {
    packed = av_frame_alloc();
    if (packed) {
      packed->format = AV_PIX_FMT_UYVY422;
      packed->width = ctx->width;
      packed->height = ctx->height;
    }
    sws = UyvyScaler(ctx->width, ctx->height, ctx->pix_fmt, ctx->thread_count);
    if (!packed || av_frame_get_buffer(packed, 0) != 0 || !sws) {
      state.SkipWithError("no libswscale context");
      release();
      return;
    }
  }
  bool draining = false;
  const double cpu0 = benchscratch::processCpu();
  for (auto _ : state) {
    for (;;) {
      const int r = avcodec_receive_frame(ctx, frame);
      if (r == 0) break;
      if (r == AVERROR_EOF) { // the end: again from the start
        avcodec_flush_buffers(ctx);
        av_seek_frame(in.fmt, in.vs, 0, AVSEEK_FLAG_BACKWARD);
        draining = false;
        continue;
      }
      if (draining) continue;
      if (av_read_frame(in.fmt, pkt) < 0) {
        avcodec_send_packet(ctx, nullptr);
        draining = true;
        continue;
      }
      if (pkt->stream_index == in.vs) avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
    }
    if (sws && sws_scale_frame(sws, packed, frame) < 0) {
      state.SkipWithError("libswscale failed");
      break;
    }
    av_frame_unref(frame);
  }
  state.counters["cpu_ms/frame"] = 1e3 * (benchscratch::processCpu() - cpu0) / double(std::max<int64_t>(1, state.iterations()));
  state.counters["threads"] = ctx->thread_count;
  release();
  state.SetItemsProcessed(state.iterations());
}

// Bare libavcodec: its own planar pictures, no conversion.
void BM_LibavcodecDecodeSequential(benchmark::State& state) { LavcRun(state, false); }
// libavcodec + libswscale: the same UYVY pictures as the host's.
void BM_LibswscaleDecodeSequential(benchmark::State& state) { LavcRun(state, true); }
BENCHMARK(BM_LibavcodecDecodeSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibswscaleDecodeSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pack alone, the least any UYVY delivery adds to bare libavcodec: one
// decoded picture of the file, still in the caches, packed again and again
// on one thread into one reused UYVY picture, by the host's kernel and by
// libswscale (threads 1). Set beside BM_LibavcodecDecodeSequential's
// cpu_ms/frame, it bounds what "decoded to UYVY" can cost over bare decoding.
void PackAlone(benchmark::State& state, bool ours)
{
  LavcFile in(1);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  if (!in.error && pkt && frame) {
    while (!got && av_read_frame(in.fmt, pkt) >= 0) {
      if (pkt->stream_index == in.vs && avcodec_send_packet(in.ctx, pkt) >= 0)
        got = avcodec_receive_frame(in.ctx, frame) == 0;
      av_packet_unref(pkt);
    }
  }
  got = got && frame->format == AV_PIX_FMT_YUV422P;
  SwsContext* sws = got && !ours ? UyvyScaler(frame->width, frame->height, frame->format, 1) : nullptr;
  const uint32_t pitch = got ? uint32_t(frame->width) * 2 : 0;
  std::vector<uint8_t> out(got ? size_t(pitch) * size_t(frame->height) + 64 : 64);
  uint8_t* dst = out.data() + ((64 - (reinterpret_cast<uintptr_t>(out.data()) & 63)) & 63);
  if (!got || (!ours && !sws)) {
    state.SkipWithError(in.error ? in.error : "no 4:2:2 picture decoded");
  } else {
    const double cpu0 = benchscratch::processCpu();
    for (auto _ : state) {
      if (ours) {
        codecinfo::PackUyvyRows(frame, 0, frame->height, dst, pitch);
      } else {
        uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
        int strides[4] = {int(pitch), 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
      }
      benchmark::DoNotOptimize(dst);
      benchmark::ClobberMemory();
    }
    state.counters["cpu_ms/frame"] =
        1e3 * (benchscratch::processCpu() - cpu0) / double(std::max<int64_t>(1, state.iterations()));
    state.SetItemsProcessed(state.iterations());
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
}
void BM_PackAlone(benchmark::State& state) { PackAlone(state, true); }
void BM_LibswscalePackAlone(benchmark::State& state) { PackAlone(state, false); }
BENCHMARK(BM_PackAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibswscalePackAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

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
