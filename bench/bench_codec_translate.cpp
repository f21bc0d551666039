// Decoding speed of a long-GOP 1080 MPEG-2 stream (made by ffmpeg at start):
// through the board's codec translator, through the readers' stream decoder,
// and ffmpeg's own multi-threaded decode of the same stream for comparison;
// in process, libavcodec + libswscale making the same UYVY pictures at the
// same thread counts, and bare libavcodec.
//
// ffmpeg's figure is its rate once running: each iteration runs it over the
// stream and over the stream ten times in a row (one file), alternately,
// and the difference of the two times is what the nine extra copies took,
// its start-up and the decoder's filling left out. The stream decoder's
// iterations decode the ten copies too.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if defined(LUMRIX_BENCH_LAVC)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#endif

#include "codecinfo.h"
#include "deviobase.h"
#include "deviocodec.h"
#include "framemem.h"
#include "kvutil.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 120;
constexpr int kCopies = 10; // of the stream in the long runs
constexpr uint32_t kMpeg2 = 0x6D706732u; // 'mpg2'

struct Fixture {
  std::string dir;
  std::string path;
  std::string longPath; // kCopies copies of the stream, one after the other
  std::vector<std::vector<uint8_t>> packets; // decode order
  bool ok = false;

  Fixture()
  {
    char tmpl[] = "/tmp/lumrix-bench-codec-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    path = dir + "/long_gop_1080.m2v";
    char cmd[512];
    snprintf(cmd, sizeof(cmd),
             "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=s=%dx%d:r=25 -frames:v %d -c:v mpeg2video "
             "-g 15 -bf 2 -q:v 3 '%s'",
             kWidth, kHeight, kFrames, path.c_str());
    if (system(cmd) != 0) return;
    // Each copy starts with a sequence header and a closed GOP.
    longPath = dir + "/long_gop_1080_x10.m2v";
    std::string cat = "cat";
    for (int i = 0; i < kCopies; ++i) cat += " '" + path + "'";
    if (system((cat + " > '" + longPath + "'").c_str()) != 0) return;
    ok = split();
  }
  ~Fixture()
  {
    if (dir.rfind("/tmp/lumrix-bench-codec-", 0) == 0) {
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
  }

  // Cuts the elementary stream into pictures: a picture starts at its
  // sequence or GOP header when one comes right before it.
  bool split()
  {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> es;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) es.insert(es.end(), buf, buf + n);
    fclose(f);
    size_t start = 0;
    bool inPicture = false;
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
      if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
      const uint8_t code = es[i + 3];
      if (code == 0xB3 || code == 0xB8 || code == 0x00) {
        if (inPicture) {
          packets.emplace_back(es.begin() + (long)start, es.begin() + (long)i);
          start = i;
          inPicture = false;
        }
        if (code == 0x00) inPicture = true;
      }
    }
    if (inPicture) packets.emplace_back(es.begin() + (long)start, es.end());
    return packets.size() == (size_t)kFrames;
  }
};

Fixture& fixture()
{
  static Fixture f;
  return f;
}

class BenchBoard : public CDevio {
public:
  BenchBoard() : CDevio(0)
  {
    m_vid.bmi.compression = kMpeg2;
    m_vid.bmi.width = kWidth;
    m_vid.bmi.height = kHeight;
    m_vid.bmi.bitCount = 16;
    m_vid.rate = 25;
    m_vid.scale = 1;
    m_frameBytesBase = kWidth * kHeight * 2;
  }
  uint32_t GetNativeFourCC() override { return 0x32767579u; }
};

void freeQueue(d_List* list)
{
  while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(list))) DFrameMem(DFM_FREE, 0, 0, &f);
}

// The whole stream through the translator: frames handed over as the board
// gets them, pictures taken off the board's play queue.
void BM_TranslatorLongGop1080(benchmark::State& state)
{
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  DevioCodecRegister();
  int64_t frames = 0;
  uint32_t threads = 0;
  for (auto _ : state) {
    BenchBoard board;
    CAVCodec* c = new CAVCodec(&board, 0);
    c->StartThread();
    for (size_t i = 0; i < fx.packets.size(); ++i) {
      DFRAME* f = nullptr;
      DFrameMem(DFM_ALLOC_HEAP, (uint32_t)fx.packets[i].size(), DFRAME_RECORD_SIZE, &f);
      memcpy(f->data, fx.packets[i].data(), fx.packets[i].size());
      f->length = (uint32_t)fx.packets[i].size();
      f->frameNumber = (int32_t)i;
      f->flags = DFRAME_F_VALID;
      d_ListAddHead(c->GetCompPlayList(), f);
    }
    // The last picture stays in the decoder for reordering.
    const uint32_t want = (uint32_t)fx.packets.size() - 1;
    uint32_t got = 0;
    for (int i = 0; i < 60000 && got < want; ++i) {
      while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(board.GetPlayQueue()))) {
        DFrameMem(DFM_FREE, 0, 0, &f);
        ++got;
      }
      if (got < want) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    intptr_t t = 0;
    if (c->m_playCodec[0]) codecGetItem(c->m_playCodec[0], KVCODEC_ITEM_THREADS, &t);
    threads = (uint32_t)t;
    CAVCodec::Delete(c);
    freeQueue(board.GetPlayQueue());
    frames += got;
  }
  state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["codec_threads"] = threads;
}
BENCHMARK(BM_TranslatorLongGop1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The readers' decoder with frame threads on every processor.
void BM_StreamDecoderLongGop1080(benchmark::State& state)
{
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  std::vector<uint8_t> out((size_t)kWidth * kHeight * 2);
  int64_t frames = 0;
  for (auto _ : state) {
    KVDEC_PARAMS p{kMpeg2, kWidth, kHeight, KVCODEC_CS_2VUY, (uint32_t)state.range(0), nullptr, 0};
    KVDECODER* d = kvdecOpen(&p, nullptr);
    uint32_t n;
    int64_t tag;
    for (int copy = 0; copy < kCopies; ++copy)
      for (size_t i = 0; i < fx.packets.size(); ++i)
        if (kvdecDecode(d, fx.packets[i].data(), (uint32_t)fx.packets[i].size(), -1,
                        (int64_t)(copy * fx.packets.size() + i), out.data(), (uint32_t)out.size(), &n,
                        &tag) == KVCODEC_OK)
          ++frames;
    while (kvdecDrain(d, out.data(), (uint32_t)out.size(), &n, &tag) == KVCODEC_OK) ++frames;
    kvdecClose(d);
  }
  state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamDecoderLongGop1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ffmpeg itself: multi-threaded decode of the same stream, no output. The
// time reported is the nine extra copies' share of the long run.
void BM_FfmpegCliLongGop1080(benchmark::State& state)
{
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  auto timed = [](const std::string& file, bool* ok) {
    const std::string cmd = "ffmpeg -nostdin -loglevel error -threads 0 -i '" + file + "' -f null -";
    const auto t0 = std::chrono::steady_clock::now();
    *ok = system(cmd.c_str()) == 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double shortRuns = 0, longRuns = 0;
  for (auto _ : state) {
    bool okShort = false, okLong = false;
    const double s = timed(fx.path, &okShort);
    const double l = timed(fx.longPath, &okLong);
    if (!okShort || !okLong) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    shortRuns += s;
    longRuns += l;
    state.SetIterationTime(std::max(l - s, 1e-6));
  }
  const double extra = (double)(kCopies - 1) * kFrames * (double)state.iterations();
  state.counters["frames/s"] = longRuns > shortRuns ? extra / (longRuns - shortRuns) : 0;
  state.counters["start_ms"] = 1e3 * (shortRuns - (longRuns - shortRuns) / (kCopies - 1)) / (double)state.iterations();
}
BENCHMARK(BM_FfmpegCliLongGop1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

#if defined(LUMRIX_BENCH_LAVC)
// libavcodec decoding the same pictures in process on `threads` threads (0:
// one per logical processor, as the stream decoder's 0), then, with `uyvy`,
// libswscale packing each into one reused UYVY picture on as many threads:
// the job of `ffmpeg -pix_fmt uyvy422`, the pictures the board gets.
void LavcLongGop(benchmark::State& state, bool uyvy)
{
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const int threads = state.range(0) ? int(state.range(0)) : std::max(1, int(std::thread::hardware_concurrency()));
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* packed = av_frame_alloc();
  int64_t frames = 0;
  bool ok = codec && pkt && frame && packed;
  if (ok && uyvy) {
    packed->format = AV_PIX_FMT_UYVY422;
    packed->width = kWidth;
    packed->height = kHeight;
    ok = av_frame_get_buffer(packed, 0) == 0;
  }
  if (!ok) state.SkipWithError("libavcodec did not open");
  std::vector<uint8_t> padded;
  for (auto _ : state) {
    if (!ok) break;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      avcodec_free_context(&ctx);
      state.SkipWithError("libavcodec did not open");
      break;
    }
    SwsContext* sws = nullptr;
    auto take = [&]() {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        if (uyvy) {
          if (!sws) {
            sws = sws_alloc_context();
            av_opt_set_int(sws, "srcw", frame->width, 0);
            av_opt_set_int(sws, "srch", frame->height, 0);
            av_opt_set_int(sws, "src_format", frame->format, 0);
            av_opt_set_int(sws, "dstw", kWidth, 0);
            av_opt_set_int(sws, "dsth", kHeight, 0);
            av_opt_set_int(sws, "dst_format", AV_PIX_FMT_UYVY422, 0);
            av_opt_set_int(sws, "threads", threads, 0);
            if (sws_init_context(sws, nullptr, nullptr) < 0) {
              sws_freeContext(sws);
              sws = nullptr;
            }
          }
          if (sws) sws_scale_frame(sws, packed, frame);
        }
        av_frame_unref(frame);
        ++frames;
      }
    };
    for (int copy = 0; copy < kCopies; ++copy)
      for (const std::vector<uint8_t>& p : fx.packets) {
        padded.assign(p.begin(), p.end());
        padded.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = int(p.size());
        avcodec_send_packet(ctx, pkt);
        take();
      }
    avcodec_send_packet(ctx, nullptr);
    take();
    sws_freeContext(sws);
    avcodec_free_context(&ctx);
  }
  pkt->data = nullptr;
  pkt->size = 0;
  av_frame_free(&packed);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}
void BM_LibswscaleLongGop1080(benchmark::State& state) { LavcLongGop(state, true); }
void BM_LibavcodecLongGop1080(benchmark::State& state) { LavcLongGop(state, false); }
// 8: the translator's codec threads; 0: every processor, as the stream decoder's 0.
BENCHMARK(BM_LibswscaleLongGop1080)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibavcodecLongGop1080)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

} // namespace

BENCHMARK_MAIN();
