// ST 2110 video on loopback: 1080p59.94 and 2160p59.94 v210 sent through
// kvnetioCreateSender (protocol 1, our Rivermax layer) and received through
// kvnetioCreateReceiver (the vMI path), beside ffmpeg sending the same
// pictures with `-c:v bitpacked -f rtp` and receiving them with
// `-i v.sdp -c:v v210 -f null -`, one codec thread each, in the same run.
// Counters: packets/s and Gb/s of the pictures that arrived whole, CPU
// seconds of the pass. Beside them the packing alone: v210 into packet
// payloads and back (RvmV210ToPackets, NetIOPacked10ToV210) against
// libavcodec's `bitpacked` encoder and decoder in process. The same
// 10-bit 4:2:2 repacking as ffmpeg's own fast paths do it: the v210
// encoder from yuv422p10le planes, and libswscale from those planes into
// semi-planar p210le; every row one thread.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchscratch.h"
#include "framemem.h"
#include "kvnetio.h"
#include "netiorecv.h"
#include "netiorecvframe.h"
#include "rvmsender.h"

#ifdef LUMRIX_BENCH_LAVC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif
#ifdef LUMRIX_BENCH_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

constexpr uint32_t kPayload = 1200;  // bytes of samples a packet, as ffmpeg's pkt_size=1220

struct Size {
  uint32_t w, h;
};
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

uint32_t v210Line(uint32_t w) { return (w + 47) / 48 * 128; }
uint32_t packetsPerPicture(const Size& s) { return (s.w * 5 / 2 * s.h + kPayload - 1) / kPayload; }

// Frames of a pass (env LUMRIX_BENCH_ST2110_FRAMES): 5 s at 59.94.
int passFrames() { return benchscratch::envCount("LUMRIX_BENCH_ST2110_FRAMES", 300); }

// The source pictures (testsrc2, 8 different ones) as v210 and as
// yuv422p10le, made by ffmpeg once per size.
struct Source {
  std::string dir;
  std::vector<uint8_t> v210, planar;  // 8 pictures each
  bool ok = false;
};

Source& source(const Size& s)
{
  static Source made[2];
  Source& src = made[s.w == 1920 ? 0 : 1];
  if (src.ok || !src.dir.empty()) return src;
  src.dir = benchscratch::folder("bench_st2110");
  const std::string in = "-f lavfi -i testsrc2=size=" + std::to_string(s.w) + "x" + std::to_string(s.h) +
                         ":rate=60000/1001 -frames:v 8 ";
  if (!benchscratch::sh("ffmpeg -nostdin -v error -y " + in + "-c:v v210 -f rawvideo '" + src.dir + "/p.v210'") ||
      !benchscratch::sh("ffmpeg -nostdin -v error -y " + in + "-pix_fmt yuv422p10le -f rawvideo '" + src.dir +
                        "/p.yuv'"))
    return src;
  auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  src.v210 = read(src.dir + "/p.v210");
  src.planar = read(src.dir + "/p.yuv");
  src.ok = src.v210.size() == 8ull * v210Line(s.w) * s.h && src.planar.size() == 8ull * s.w * s.h * 4;
  return src;
}

bool udpFree(uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// Video with its RTCP port and the (silent) sound at +4 with its own.
uint16_t portBlock()
{
  static uint32_t calls = 0;
  const uint32_t start = 30000 + ((uint32_t)getpid() * 40 + calls++ * 8) % 20000 / 8 * 8;
  for (uint32_t p = start; p < 60000; p += 8)
    if (udpFree((uint16_t)p) && udpFree((uint16_t)(p + 1)) && udpFree((uint16_t)(p + 4)) && udpFree((uint16_t)(p + 5)))
      return (uint16_t)p;
  return 0;
}

IpFlowConfig flow(uint16_t port, uint32_t channels)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof(f.destinationIp), "127.0.0.1");
  snprintf(f.interfaceIp, sizeof(f.interfaceIp), "127.0.0.1");
  f.destinationPort = port;
  f.flags = IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_DESTINATION_PORT | IPFLOW_F_INTERFACE;
  f.packetLength = 125;
  f.channels = channels;
  f.totalChannels = channels;
  f.clockType = NETIO_CLOCK_LOCAL;
  return f;
}

DFRAME* frameOf(const uint8_t* data, uint32_t bytes, int32_t number)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, bytes, sizeof(DFRAME), &f) != 0 || !f) return nullptr;
  memcpy(f->data, data, bytes);
  f->length = bytes;
  f->frameNumber = number;
  return f;
}

void report(benchmark::State& state, const Size& s, int whole, double seconds, double cpu)
{
  const double packets = double(whole) * packetsPerPicture(s);
  state.counters["pictures"] = whole;
  state.counters["packets_per_s"] = seconds > 0 ? packets / seconds : 0;
  // On the wire: samples, 20 bytes of RTP and SRD headers, 28 of UDP and IP.
  state.counters["Gb_per_s"] =
      seconds > 0 ? (double(whole) * s.w * 5 / 2 * s.h + packets * 48) * 8 / seconds / 1e9 : 0;
  state.counters["cpu_s"] = cpu;
}

// Ours: the sender paces a pass of pictures to 59.94 a second; the
// receiver in the same process hands them out as v210.
// The rates start at this arrival: the first pictures wait for the
// streams' start-up turns and are no part of the steady rate.
constexpr int kSettle = 30;
void BM_OursSendReceive(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  Source& src = source(s);
  if (!src.ok) return state.SkipWithError("ffmpeg could not make the pictures");
  const uint32_t picture = v210Line(s.w) * s.h;
  const int frames = passFrames();
  for (auto _ : state) {
    const uint16_t port = portBlock();
    if (!port) return state.SkipWithError("no free UDP ports");
    IpFlowConfig rv = flow(port, 0), ra = flow((uint16_t)(port + 4), 2);
    IpFlowConfig sv = flow(port, 0), sa = flow((uint16_t)(port + 4), 2);
    XJQVIDEO vid{};
    vid.bmi.size = sizeof(vid.bmi);
    vid.bmi.width = (int32_t)s.w;
    vid.bmi.height = (int32_t)s.h;
    vid.bmi.compression = XJQ_FCC('v', '2', '1', '0');
    vid.fccHandler = vid.bmi.compression;
    vid.rate = 60000;
    vid.scale = 1001;
    vid.bytesPerLine = v210Line(s.w);
    XJQAUDIO aud{};
    aud.wfx.formatTag = 1;
    aud.wfx.channels = 2;
    aud.wfx.samplesPerSec = 48000;
    aud.wfx.bitsPerSample = 16;

    const double cpu0 = benchscratch::processCpu();
    void* rx = kvnetioCreateReceiver(&rv, &ra, nullptr, NETIO_S2110);
    NetIOSenderHandle* tx = kvnetioCreateSender(&sv, &sa, nullptr, NETIO_S2110, &vid, &aud, nullptr);
    if (!rx || !tx) {
      if (rx) kvnetioCloseReceiver(rx);
      if (tx) kvnetioCloseSender(tx);
      return state.SkipWithError("sender or receiver refused");
    }
    auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
    rec->flags = NETIO_RF_VIDEO;
    rec->videoCode = NETIO_FCC_V210;
    const std::vector<uint8_t> silence(801 * 4, 0);
    int fed = 0, whole = 0;
    std::chrono::steady_clock::time_point first, last;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60 + frames / 10);
    // The receiver drops its first two pictures (size learnt, start), the
    // sender repeats its last; the pass counts `frames` arrivals.
    while (whole < frames && std::chrono::steady_clock::now() < limit) {
      uint32_t qv = 0, qa = 0;
      kvnetioGetQueueLevels(tx, 0, &qv, &qa);
      if (qv < 3 && fed < frames + 8) {
        kvnetioAddVideo(tx, frameOf(src.v210.data() + size_t(fed % 8) * picture, picture, fed), 1);
        // Its sound, silence: 800.8 stereo samples a picture at 59.94.
        const uint32_t samples = fed % 5 == 4 ? 800 : 801;
        kvnetioAddAudio(tx, frameOf(silence.data(), samples * 4, fed), 0, 1);
        ++fed;
      }
      if (kvnetioGetFrame(rx, &rec) == 0 && rec->videoBytes == picture) {
        last = std::chrono::steady_clock::now();
        if (whole++ == kSettle) first = last;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    kvnetioReleaseFrame(rx, &rec);
    const int lost = static_cast<CNetIORecv*>(rx)->LostPackets();
    kvnetioCloseSender(tx);
    kvnetioCloseReceiver(rx);
    const double cpu = benchscratch::processCpu() - cpu0;
    // Rates from the settled arrival to the last.
    const double sec = std::chrono::duration<double>(last - first).count();
    report(state, s, whole > kSettle + 1 ? whole - kSettle - 1 : 0, sec, cpu);
    state.counters["kernel_dropped"] = lost;
    state.SetIterationTime(sec > 0 ? sec : 1e-9);
  }
}

// CPU seconds of finished child processes (user + system).
double childrenCpu()
{
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

pid_t spawn(const std::string& cmd)
{
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), (char*)nullptr);
    _exit(127);
  }
  return pid;
}

// ffmpeg: one process sends the same pictures at 59.94 with `bitpacked`
// over RTP, one reads them from the SDP and decodes them to v210.
void BM_FfmpegSendReceive(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  Source& src = source(s);
  if (!src.ok) return state.SkipWithError("ffmpeg could not make the pictures");
  const int frames = passFrames();
  const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
  for (auto _ : state) {
    const uint16_t port = portBlock();
    if (!port) return state.SkipWithError("no free UDP ports");
    const std::string sdp = src.dir + "/v.sdp", log = src.dir + "/recv.log";
    {
      std::ofstream f(sdp);
      f << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=bench\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " << port
        << " RTP/AVP 96\na=rtpmap:96 raw/90000\na=fmtp:96 sampling=YCbCr-4:2:2; width=" << s.w
        << "; height=" << s.h << "; exactframerate=60000/1001; depth=10; colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN\n";
    }
    const double cpu0 = childrenCpu();
    const pid_t rx = spawn("ffmpeg -nostdin -threads 1 -protocol_whitelist file,udp,rtp -buffer_size 4194304 -i '" +
                           sdp + "' -threads 1 -c:v v210 -f null - 2>'" + log + "'");
    // The reader binds its port before anything is sent.
    for (int i = 0; i < 20000 && udpFree(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t tx = spawn("ffmpeg -nostdin -v error -threads 1 -readrate 1 -stream_loop -1 -f rawvideo -pix_fmt "
                           "yuv422p10le -s " + size + " -framerate 60000/1001 -i '" + src.dir +
                           "/p.yuv' -frames:v " + std::to_string(frames) +
                           " -threads 1 -c:v bitpacked -f rtp 'rtp://127.0.0.1:" + std::to_string(port) +
                           "?pkt_size=1220' >/dev/null");
    int st = 0;
    waitpid(tx, &st, 0);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(rx, SIGINT);
    int rst = 0;
    waitpid(rx, &rst, 0);
    const double cpu = childrenCpu() - cpu0;
    // The reader's last progress line has its picture count.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    const std::regex re("frame= *([0-9]+)");
    int got = 0;
    for (std::sregex_iterator it(t.begin(), t.end(), re), end; it != end; ++it) got = std::stoi((*it)[1]);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return state.SkipWithError("the ffmpeg sender failed");
    // The pass as the sender's time, its start included.
    report(state, s, got, sec, cpu);
    int missed = 0;  // ffmpeg's "RTP: missed N packets" lines
    for (size_t p = t.find("missed"); p != std::string::npos; p = t.find("missed", p + 1)) ++missed;
    state.counters["missed_reports"] = missed;
    state.SetIterationTime(sec);
  }
}

// v210 into packet payloads of 1,200 bytes, and received payloads back
// into v210.
void BM_OursV210ToPayload(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  Source& src = source(s);
  if (!src.ok) return state.SkipWithError("ffmpeg could not make the pictures");
  std::vector<uint8_t> out((size_t)packetsPerPicture(s) * kRvmVideoStride + kRvmVideoStride);
  for (auto _ : state) {
    const uint32_t n =
        RvmV210ToPackets(src.v210.data(), s.w, s.h, v210Line(s.w), kPayload, out.data(), (uint32_t)out.size());
    if (!n) return state.SkipWithError("RvmV210ToPackets refused the picture");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.w * s.h * 5 / 2);
}

// The other inputs the sender takes: 8-bit 4:2:2 ('yuv2') and 32-bit BGRA
// (converted to studio-range 10-bit on the way).
void BM_OursOtherFormsToPayload(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  const bool rgb = state.range(1) != 0;
  std::vector<uint8_t> in((size_t)s.w * s.h * (rgb ? 4 : 2));
  for (size_t i = 0; i < in.size(); ++i) in[i] = (uint8_t)(i * 7 + i / 4096);
  std::vector<uint8_t> out((size_t)packetsPerPicture(s) * kRvmVideoStride + kRvmVideoStride);
  for (auto _ : state) {
    const uint32_t n = rgb ? RvmBgraToPackets(in.data(), s.w, s.h, (int64_t)s.w * 4, kPayload, out.data(), (uint32_t)out.size())
                           : RvmUyvyToPackets(in.data(), s.w, s.h, (int64_t)s.w * 2, kPayload, out.data(), (uint32_t)out.size());
    if (!n) return state.SkipWithError("the picture was refused");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(rgb ? "bgra" : "yuv2");
  state.SetBytesProcessed(int64_t(state.iterations()) * s.w * s.h * 5 / 2);
}

void BM_OursPayloadToV210(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  Source& src = source(s);
  if (!src.ok) return state.SkipWithError("ffmpeg could not make the pictures");
  std::vector<uint8_t> packed((size_t)s.w * s.h * 5 / 2, 0x5a), v210((size_t)v210Line(s.w) * s.h);
  for (auto _ : state) {
    NetIOPacked10ToV210(v210.data(), v210Line(s.w), packed.data(), s.w, s.h, false);
    benchmark::DoNotOptimize(v210.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.w * s.h * 5 / 2);
}

#ifdef LUMRIX_BENCH_LAVC
struct Lavc {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  ~Lavc()
  {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
};

bool openCodec(Lavc& l, const Size& s, bool encoder)
{
  const AVCodec* c = encoder ? avcodec_find_encoder(AV_CODEC_ID_BITPACKED) : avcodec_find_decoder(AV_CODEC_ID_BITPACKED);
  if (!c) return false;
  l.ctx = avcodec_alloc_context3(c);
  l.frame = av_frame_alloc();
  l.pkt = av_packet_alloc();
  l.ctx->width = (int)s.w;
  l.ctx->height = (int)s.h;
  l.ctx->pix_fmt = AV_PIX_FMT_YUV422P10;
  l.ctx->time_base = AVRational{1001, 60000};
  l.ctx->bits_per_coded_sample = 20;  // with the UYVY tag: 10-bit 4:2:2 groups, as RTP gives them
  l.ctx->codec_tag = MKTAG('U', 'Y', 'V', 'Y');
  l.ctx->thread_count = 1;
  const int r = avcodec_open2(l.ctx, c, nullptr);
  if (r < 0) fprintf(stderr, "bitpacked %s: avcodec_open2 %d\n", encoder ? "encoder" : "decoder", r);
  return r == 0;
}

// libavcodec's bitpacked encoder from yuv422p10le planes.
void BM_FfmpegBitpackedEncode(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  Source& src = source(s);
  Lavc l;
  if (!src.ok || !openCodec(l, s, true)) return state.SkipWithError("no bitpacked encoder or pictures");
  l.frame->format = AV_PIX_FMT_YUV422P10LE;
  l.frame->width = (int)s.w;
  l.frame->height = (int)s.h;
  uint8_t* y = src.planar.data();
  l.frame->data[0] = y;
  l.frame->data[1] = y + (size_t)s.w * s.h * 2;
  l.frame->data[2] = y + (size_t)s.w * s.h * 3;
  l.frame->linesize[0] = (int)s.w * 2;
  l.frame->linesize[1] = l.frame->linesize[2] = (int)s.w;
  for (auto _ : state) {
    if (avcodec_send_frame(l.ctx, l.frame) < 0 || avcodec_receive_packet(l.ctx, l.pkt) < 0)
      return state.SkipWithError("bitpacked encode failed");
    av_packet_unref(l.pkt);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.w * s.h * 5 / 2);
}

// libavcodec's bitpacked decoder to yuv422p10le planes.
void BM_FfmpegBitpackedDecode(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  Source& src = source(s);
  Lavc l;
  if (!src.ok || !openCodec(l, s, false)) return state.SkipWithError("no bitpacked decoder or pictures");
  std::vector<uint8_t> packed((size_t)s.w * s.h * 5 / 2 + AV_INPUT_BUFFER_PADDING_SIZE, 0x5a);
  for (auto _ : state) {
    l.pkt->data = packed.data();
    l.pkt->size = (int)(s.w * s.h * 5 / 2);
    if (avcodec_send_packet(l.ctx, l.pkt) < 0 || avcodec_receive_frame(l.ctx, l.frame) < 0)
      return state.SkipWithError("bitpacked decode failed");
    av_frame_unref(l.frame);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.w * s.h * 5 / 2);
}
// The planes as libavcodec frames take them (no copy).
void planes(AVFrame* f, Source& src, const Size& s)
{
  f->format = AV_PIX_FMT_YUV422P10LE;
  f->width = (int)s.w;
  f->height = (int)s.h;
  uint8_t* y = src.planar.data();
  f->data[0] = y;
  f->data[1] = y + (size_t)s.w * s.h * 2;
  f->data[2] = y + (size_t)s.w * s.h * 3;
  f->linesize[0] = (int)s.w * 2;
  f->linesize[1] = f->linesize[2] = (int)s.w;
}

// libavcodec's v210 encoder (its SIMD packing) from yuv422p10le planes.
void BM_FfmpegV210Encode(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  Source& src = source(s);
  Lavc l;
  const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_V210);
  if (!src.ok || !c) return state.SkipWithError("no v210 encoder or pictures");
  l.ctx = avcodec_alloc_context3(c);
  l.frame = av_frame_alloc();
  l.pkt = av_packet_alloc();
  l.ctx->width = (int)s.w;
  l.ctx->height = (int)s.h;
  l.ctx->pix_fmt = AV_PIX_FMT_YUV422P10;
  l.ctx->time_base = AVRational{1001, 60000};
  l.ctx->thread_count = 1;
  if (avcodec_open2(l.ctx, c, nullptr) < 0) return state.SkipWithError("v210 encoder did not open");
  planes(l.frame, src, s);
  for (auto _ : state) {
    if (avcodec_send_frame(l.ctx, l.frame) < 0 || avcodec_receive_packet(l.ctx, l.pkt) < 0)
      return state.SkipWithError("v210 encode failed");
    av_packet_unref(l.pkt);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.w * s.h * 5 / 2);
}

#ifdef LUMRIX_BENCH_SWSCALE
// libswscale from yuv422p10le planes into p210le (unscaled, one thread).
void BM_SwscaleToP210(benchmark::State& state)
{
  const Size& s = kSizes[state.range(0)];
  Source& src = source(s);
  if (!src.ok) return state.SkipWithError("ffmpeg could not make the pictures");
  SwsContext* sws = sws_getContext((int)s.w, (int)s.h, AV_PIX_FMT_YUV422P10LE, (int)s.w, (int)s.h, AV_PIX_FMT_P210LE,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) return state.SkipWithError("libswscale refused yuv422p10le to p210le");
  AVFrame* in = av_frame_alloc();
  planes(in, src, s);
  std::vector<uint8_t> out((size_t)s.w * s.h * 4);
  uint8_t* dst[4] = {out.data(), out.data() + (size_t)s.w * s.h * 2, nullptr, nullptr};
  const int dstStride[4] = {(int)s.w * 2, (int)s.w * 2, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, in->data, in->linesize, 0, (int)s.h, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  av_frame_free(&in);
  sws_freeContext(sws);
  state.SetBytesProcessed(int64_t(state.iterations()) * s.w * s.h * 5 / 2);
}
BENCHMARK(BM_SwscaleToP210)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_FfmpegV210Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegBitpackedEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegBitpackedDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_OursV210ToPayload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursPayloadToV210)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursOtherFormsToPayload)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursSendReceive)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegSendReceive)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
