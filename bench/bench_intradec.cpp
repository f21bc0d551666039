// intradec against libavcodec's h264 decoder on the same access units in
// the same process: AVC-Intra 100 1080i (MBAFF, 10-bit 4:2:2) and AVC-Intra
// class 300 2160p (CAVLC), AVC-Intra 50 1080i and a High 4:2:2 Intra 2160p
// master (CABAC), long-GOP IPB (CABAC), and dense intra pictures of noisy
// content (AVC-Intra 100/200 and x264 CAVLC intra, beside a clean CAVLC
// intra clip), at one thread and at one per processor each, the intra
// clips also at four. Ours
// delivers each picture into the caller's buffer (layout 0); libavcodec
// hands its own frame back (no copy). Both keep several pictures in
// flight (open flag 0x8 on ours). The clips loop: every picture is an
// IDR picture. LUMRIX_BENCH_INTRADEC_1080I / _2160P / _AVCI50 / _CABAC2160P name
// files made before, and so on for the others (their names below).
#include "intradec.h"
#include <thread>

#include "benchscratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(LUMRIX_BENCH_LAVC)
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;

struct Clip {
  Bytes all;
  std::vector<Bytes> units;  // access units, each with its start codes
};

// A new access unit starts at a delimiter, SEI or parameter set after a
// slice, or at a slice whose first_mb_in_slice is 0 after a slice.
std::vector<Bytes> accessUnits(const Bytes& s)
{
  std::vector<Bytes> out;
  size_t auStart = 0;
  bool sliceSeen = false;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const size_t at = i > 0 && s[i - 1] == 0 ? i - 1 : i;
    const int t = s[i + 3] & 0x1F;
    const bool slice = t == 1 || t == 5;
    if (sliceSeen && ((t >= 6 && t <= 9) || (slice && (s[i + 4] & 0x80)))) {
      out.emplace_back(s.begin() + (long)auStart, s.begin() + (long)at);
      auStart = at;
      sliceSeen = false;
    }
    if (slice) sliceSeen = true;
    i += 3;
  }
  out.emplace_back(s.begin() + (long)auStart, s.end());
  return out;
}

// The clips: AVC-Intra 100 1080i and AVC-Intra 300 2160p (CAVLC), then
// AVC-Intra 50 1080i and a High 4:2:2 Intra 2160p master (CABAC), then
// long-GOP 1080p IPB streams (CABAC): x264's defaults at 8-bit 4:2:0, and
// 10-bit 4:2:2 with a B pyramid over four references; then the dense
// intra clips: testsrc2 under temporal noise, whose levels are large and
// many, as camera noise makes them (AVC-Intra 100 1080i, x264 CAVLC intra
// 1080p, AVC-Intra 200 1080i), and the CAVLC intra clip without noise.
constexpr int kClips = 10;
const Clip& clip(int which)
{
  static Clip clips[kClips];
  Clip& c = clips[which];
  if (!c.units.empty()) return c;
  struct Source {
    const char* env;
    const char* name;
    const char* args;
  };
  static const Source sources[kClips] = {
      {"LUMRIX_BENCH_INTRADEC_1080I", "avci100_1080i.h264",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 10 -pix_fmt yuv422p10le -c:v libx264 -avcintra-class 100 "
       "-flags +ildct+ilme -f h264"},
      {"LUMRIX_BENCH_INTRADEC_2160P", "avci300_2160p.h264",
       "-f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v 4 -pix_fmt yuv422p10le -c:v libx264 -avcintra-class 300 "
       "-f h264"},
      {"LUMRIX_BENCH_INTRADEC_AVCI50", "avci50_1080i.h264",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 10 -vf scale=1440:1080 -pix_fmt yuv420p10le -c:v libx264 "
       "-avcintra-class 50 -flags +ildct+ilme -x264-params interlaced=1:tff=1 -f h264"},
      {"LUMRIX_BENCH_INTRADEC_CABAC2160P", "cabac422_2160p.h264",
       "-f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v 4 -pix_fmt yuv422p10le -c:v libx264 -preset veryfast "
       "-level 5.2 -x264-params keyint=1:cabac=1:slices=8 -f h264"},
      {"LUMRIX_BENCH_INTRADEC_IPB1080P", "ipb420_1080p.h264",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 30 -c:v libx264 -preset veryfast -f h264"},
      {"LUMRIX_BENCH_INTRADEC_IPB422", "ipb422_1080p.h264",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 30 -pix_fmt yuv422p10le -c:v libx264 -preset veryfast "
       "-x264-params bframes=3:b-pyramid=normal:ref=4 -f h264"},
      {"LUMRIX_BENCH_INTRADEC_AVCI100NOISY", "avci100_noisy_1080i.h264",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -vf noise=alls=20:allf=t -frames:v 10 -pix_fmt yuv422p10le "
       "-c:v libx264 -avcintra-class 100 -flags +ildct+ilme -f h264"},
      {"LUMRIX_BENCH_INTRADEC_CAVLCNOISY", "cavlc_intra_noisy_1080p.h264",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -vf noise=alls=20:allf=t -frames:v 10 -c:v libx264 -coder 0 "
       "-g 1 -f h264"},
      {"LUMRIX_BENCH_INTRADEC_AVCI200NOISY", "avci200_noisy_1080i.h264",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -vf noise=alls=20:allf=t -frames:v 10 -pix_fmt yuv422p10le "
       "-c:v libx264 -avcintra-class 200 -flags +ildct+ilme -f h264"},
      {"LUMRIX_BENCH_INTRADEC_CAVLCCLEAN", "cavlc_intra_1080p.h264",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 10 -c:v libx264 -coder 0 -g 1 -f h264"},
  };
  const std::string path = benchscratch::ffmpegFile(sources[which].env, "bench_intradec", sources[which].name,
                                                    sources[which].args);
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
  if (!f) return c;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) c.all.insert(c.all.end(), buf, buf + n);
  fclose(f);
  c.units = accessUnits(c.all);
  return c;
}

int allThreads()
{
  const int n = (int)std::thread::hardware_concurrency();
  return n < 1 ? 1 : n > 28 ? 28 : n;
}

// The second argument: "all" 0 is one thread and 1 one per processor;
// "threads" N (above 1) is N of them.
int threadsOf(int64_t arg)
{
  return arg == 0 ? 1 : arg == 1 ? allThreads() : (int)arg;
}

void BM_Intradec(benchmark::State& state)
{
  const Clip& c = clip((int)state.range(0));
  if (c.units.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const int threads = threadsOf(state.range(1));
  IdecDecodeCall probe{};
  probe.data = c.all.data();
  probe.size = (uint32_t)c.all.size();
  IdecStreamInfo info;
  if (idecGetStreamInfo(&probe, &info) != 0) return state.SkipWithError("no stream information");
  info.threadCount = (uint8_t)threads;
  // Input is reported used once parsed, so the next picture's units go in
  // while workers reconstruct the ones before; each call holds one whole
  // access unit, so its picture starts without waiting for the next call.
  info.openFlags = IDEC_OPEN_REPORT_INPUT_USED | IDEC_OPEN_WHOLE_ACCESS_UNITS;
  IdecHandle h = nullptr;
  if (idecOpenDecoder(&info, &h) != 0) return state.SkipWithError("open failed");
  const size_t w = info.width, ht = info.height;
  const size_t cw = info.chromaFormatIdc == 3 ? w : w / 2, ch = info.chromaFormatIdc == 1 ? ht / 2 : ht;
  std::vector<uint8_t> frame((w * ht + 2 * cw * ch) * (info.bitDepthLumaMinus8 ? 2 : 1));
  size_t next = 0;
  bool failed = false;
  // A unit's call goes on across pictures: with reordering a picture comes
  // out before the unit that completes the next one is used, and that unit
  // must not go in twice.
  IdecDecodeCall call{};
  bool pending = false;
  for (auto _ : state) {
    // Units go in until a picture comes out.
    for (int guard = 0; guard < 10000; ++guard) {
      if (!pending) {
        call = IdecDecodeCall{};
        call.decoder = h;
        call.data = c.units[next].data();
        call.size = (uint32_t)c.units[next].size();
        call.tag = next + 1;
        pending = true;
      }
      IdecOutput o{frame.data(), nullptr, 0};
      const uint32_t st = idecDecodeStream(&call, &o);
      if (!(st & IDEC_STATUS_NOT_TAKEN)) call.size = 0;
      if (st & IDEC_STATUS_INPUT_USED) {
        next = (next + 1) % c.units.size();
        pending = false;
      }
      if (st & IDEC_STATUS_ERROR) failed = true;
      if (st & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR)) break;
    }
  }
  if (failed) state.SkipWithError("a picture failed to decode");
  idecCloseDecoder(h);
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Intradec)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1}})->ArgNames({"clip", "all"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_Intradec)->ArgsProduct({{0, 6, 7, 8, 9}, {4}})->ArgNames({"clip", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

#if defined(LUMRIX_BENCH_LAVC)
void BM_Libavcodec(benchmark::State& state)
{
  const Clip& c = clip((int)state.range(0));
  if (c.units.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) return state.SkipWithError("no decoder");
  ctx->thread_count = threadsOf(state.range(1));
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) < 0 || !pkt || !frame) state.SkipWithError("libavcodec did not open");
  // Padded copies of the units, as libavcodec reads past a packet's end.
  std::vector<Bytes> padded;
  for (const Bytes& u : c.units) {
    padded.push_back(u);
    padded.back().resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  }
  size_t next = 0;
  for (auto _ : state) {
    for (;;) {
      if (avcodec_receive_frame(ctx, frame) == 0) break;
      pkt->data = padded[next].data();
      pkt->size = (int)c.units[next].size();
      if (avcodec_send_packet(ctx, pkt) < 0) {
        state.SkipWithError("libavcodec refused a packet");
        break;
      }
      next = (next + 1) % c.units.size();
    }
    av_frame_unref(frame);
  }
  state.counters["threads"] = ctx->thread_count;
  state.SetItemsProcessed(state.iterations());
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_Libavcodec)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1}})->ArgNames({"clip", "all"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_Libavcodec)->ArgsProduct({{0, 6, 7, 8, 9}, {4}})->ArgNames({"clip", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
#endif

}  // namespace

BENCHMARK_MAIN();
