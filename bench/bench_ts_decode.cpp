// A 1080p25 H.264 transport stream (B-pictures, GOP 50) decoded to UYVY
// through the host, in order, against two in-process references on the
// same number of threads: libavformat + libavcodec followed by libswscale's
// yuv420p -> uyvy422 into one reused picture (the job of `ffmpeg -pix_fmt
// uyvy422`, the same pictures as ours), and bare libavcodec, which converts
// nothing. Under load, pair the sides in one run:
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
// LUMRIX_BENCH_TS_DECODE_FILE names a file made before (the same command).
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "kvpool.h"

#include "benchscratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
#endif

namespace {

// 20 s at 25 pictures a second, or ten GOPs. This shapes only the clip made here; a file named in
// the environment may differ, so the read loop goes by vid.length.
constexpr uint32_t kFrames = 500;

const std::string& BenchFile()
{
  // The static settles the path once per process and the benchmarks share it. An empty path means
  // failure, which the callers test for.
  static const std::string path = benchscratch::ffmpegFile(
      "LUMRIX_BENCH_TS_DECODE_FILE", "bench_ts_decode", "h264_1080p25.ts",
      "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(kFrames) +
          " -c:v libx264 -preset veryfast -b:v 12M -g 50 -bf 2 -pix_fmt yuv420p -f mpegts");
  return path;
}

// The host's stream decoder takes every processor unless told otherwise.
int DecoderThreads()
{
  // Clamped to 1..64: a count of 0 gives 1, and 96 gives 64. LavcRun sets its thread_count from
  // this, while the host run only reports it.
  const int n = kvCpuCount();
  return n < 1 ? 1 : n > 64 ? 64 : n;
}

void BM_HostDecodeInOrder(benchmark::State& state)
{
  const std::string& p = BenchFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) return state.SkipWithError("open failed");
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  // UYVY takes 2 bytes a pixel, so 1920 x 1080 needs 4147200 bytes, with 4096 added. The height's
  // sign is dropped, as a negative one would turn into a huge size_t.
  std::vector<uint8_t> buf(size_t(vid.bmi.width) * size_t(std::abs(vid.bmi.height)) * 2 + 4096);
  DFRAME rec{};
  uint32_t n = 0;
  const double cpu0 = benchscratch::processCpu();
  for (auto _ : state) {
    // The record is filled in anew for each read, so that nothing left in it by the last read
    // carries over.
    std::memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = rec.length = uint32_t(buf.size());
    if (mfReadFrameUnc(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    // A timed run may need more pictures than the clip holds: with 500 of them, picture 499 is
    // followed by picture 0.
    if (++n == vid.length) n = 0;
  }
  state.counters["cpu_ms/frame"] = 1e3 * (benchscratch::processCpu() - cpu0) / double(std::max<int64_t>(1, state.iterations()));
  state.counters["threads"] = DecoderThreads();
  state.SetItemsProcessed(state.iterations());
  mfClose(&h);
}
// Real time is used because work done on decoder threads does not show in the calling thread's CPU
// time.
BENCHMARK(BM_HostDecodeInOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

#if defined(LUMRIX_BENCH_LAVC)
void LavcRun(benchmark::State& state, bool uyvy)
{
  const std::string& p = BenchFile();
  AVFormatContext* fmt = nullptr;
  // A failed avformat_open_input leaves no context behind, so this return has nothing to close;
  // the later failures do.
  if (p.empty() || avformat_open_input(&fmt, p.c_str(), nullptr, nullptr) < 0)
    return state.SkipWithError("no file");
  avformat_find_stream_info(fmt, nullptr);
  const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = vs < 0 ? nullptr : avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar) < 0) {
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return state.SkipWithError("no decoder");
  }
  ctx->thread_count = DecoderThreads();
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* packed = av_frame_alloc();
  SwsContext* sws = nullptr;
  bool ok = avcodec_open2(ctx, codec, nullptr) >= 0 && pkt && frame && packed;
  if (ok && uyvy) {
    packed->format = AV_PIX_FMT_UYVY422;
    packed->width = ctx->width;
    packed->height = ctx->height;
    // The context is set up through options because sws_getContext has no way to pass a thread
    // count. They must all be set before sws_init_context. Source and destination sizes are equal,
    // so the pixel format is converted without scaling.
    sws = sws_alloc_context();
    ok = av_frame_get_buffer(packed, 0) == 0 && sws && av_opt_set_int(sws, "srcw", ctx->width, 0) >= 0 &&
         av_opt_set_int(sws, "srch", ctx->height, 0) >= 0 && av_opt_set_int(sws, "src_format", ctx->pix_fmt, 0) >= 0 &&
         av_opt_set_int(sws, "dstw", ctx->width, 0) >= 0 && av_opt_set_int(sws, "dsth", ctx->height, 0) >= 0 &&
         av_opt_set_int(sws, "dst_format", AV_PIX_FMT_UYVY422, 0) >= 0 &&
         av_opt_set_int(sws, "threads", ctx->thread_count, 0) >= 0 && sws_init_context(sws, nullptr, nullptr) >= 0;
  }
  if (!ok) state.SkipWithError("libavcodec or libswscale did not open");
  bool draining = false;
  const double cpu0 = benchscratch::processCpu();
  if (ok)
    for (auto _ : state) {
      // Each timed iteration must yield exactly one picture. The decoder is asked first and fed a
      // packet only when it has none ready, so its output is empty whenever a packet is sent.
      // B-pictures and frame threads delay the output, so the first iteration feeds several
      // packets and later ones often just one.
      for (;;) {
        const int r = avcodec_receive_frame(ctx, frame);
        if (r == 0) break;
        // Once drained, the decoder takes no more packets until it is flushed, so the flush has to
        // come before feeding starts again from the beginning.
        if (r == AVERROR_EOF) {  // the end: again from the start
          avcodec_flush_buffers(ctx);
          av_seek_frame(fmt, vs, 0, AVSEEK_FLAG_BACKWARD);
          draining = false;
          continue;
        }
        if (draining) continue;
        if (av_read_frame(fmt, pkt) < 0) {
          // The null packet marks the end of the stream and makes the decoder release the pictures
          // it still holds back; without it the last ones would be lost.
          avcodec_send_packet(ctx, nullptr);
          draining = true;
          continue;
        }
        // The decoder keeps its own reference to the data, so the packet is released here whether
        // it was sent or belonged to another stream.
        if (pkt->stream_index == vs) avcodec_send_packet(ctx, pkt);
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
  state.SetItemsProcessed(state.iterations());
  // A failed setup also comes through here; these calls accept null, so it does not matter how far
  // the setup got.
  sws_freeContext(sws);
  av_frame_free(&packed);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
}

void BM_LibavcodecDecodeInOrder(benchmark::State& state) { LavcRun(state, false); }
void BM_LibswscaleDecodeInOrder(benchmark::State& state) { LavcRun(state, true); }
BENCHMARK(BM_LibavcodecDecodeInOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LibswscaleDecodeInOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#endif

}  // namespace

BENCHMARK_MAIN();
