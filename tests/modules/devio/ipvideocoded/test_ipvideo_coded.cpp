// The IP video board in its compressed types, through avOpen and the av*
// calls. Play: 8-bit or 10-bit 720p25 pictures and a stereo tone handed to
// the board leave as an H.264, HEVC or MPEG-2 transport stream with AAC
// (UDP, RTP, SRT) that ffmpeg receives on loopback; every picture ffmpeg
// decodes is near its source picture, as near as ffmpeg's own coding of
// the clip, in order, none lost.
// Record: a transport stream ffmpeg sends with AAC, MPEG-1 Layer II or
// AC-3 sound; the sound recorded with the pictures is ffmpeg's own decode
// of that stream, sample for sample.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "devio.h"
#include "framemem.h"
#include "ipvideo.h"
#include "ipvideostore.h"
#include "kvnetio.h"
#include "netiorecv.h"
#include "netiorecvav.h"
#include "plugin_test_util.h"
#include "st2110loopback.h"
#include "stderrcapture.h"
#include "toolrun.h"
#include "udpcatch.h"
#include "v210compare.h"

using namespace st2110test;

namespace {

constexpr uint32_t kW = 1280, kH = 720, kFrames = 25, kPicture = kW * kH * 2;
constexpr uint32_t kTenBitPicture = (kW + 47) / 48 * 128 * kH;
constexpr uint32_t kPairSamples = 1920;  // 48 kHz at 25 frames a second

bool portBound(uint16_t port)
{
  char hex[8];
  snprintf(hex, sizeof(hex), ":%04X", port);
  const std::string table = lumrixtest::slurp("/proc/net/udp");
  for (size_t at = 0; (at = table.find(hex, at)) != std::string::npos; ++at) {
    const size_t line = table.rfind('\n', at);
    if (at - (line == std::string::npos ? 0 : line) < 20) return true;
  }
  return false;
}

// The bytes waiting unread in the sockets bound to `port` (-1: none bound).
long udpQueued(uint16_t port)
{
  char hex[8];
  snprintf(hex, sizeof(hex), ":%04X ", port);
  const std::string table = lumrixtest::slurp("/proc/net/udp");
  long queued = -1;
  for (size_t line = table.find('\n'); line != std::string::npos; line = table.find('\n', line + 1)) {
    // "sl: local rem st tx_queue:rx_queue ..."
    const size_t end = table.find('\n', line + 1);
    const std::string l = table.substr(line + 1, end == std::string::npos ? std::string::npos : end - line - 1);
    const size_t at = l.find(hex);
    if (at == std::string::npos || at > 20) continue;
    const size_t colon = l.find(':', l.find(' ', l.find(' ', at + 1) + 1) + 1);
    if (colon == std::string::npos) continue;
    queued = std::max(queued, 0L) + std::strtol(l.c_str() + colon + 1, nullptr, 16);
  }
  return queued;
}

#if defined(__SANITIZE_THREAD__)
// The thread checker instruments every load of the picture comparisons:
// there every 16th line is compared, one in each 16-line macroblock row, so
// a wrong picture or a damaged row of blocks is still seen.
constexpr uint32_t kLineStep = 16;
#else
constexpr uint32_t kLineStep = 1;
#endif

// A picture's samples as compared: the UYVY bytes of 8-bit pictures or the
// 10-bit samples of v210 ones, of every kLineStep-th line.
using Samples = std::vector<uint16_t>;

Samples samplesOf(const uint8_t* picture, bool tenBit)
{
  if (tenBit) return lumrixtest::v210Samples(picture, kW, kH, kLineStep);
  Samples s;
  s.reserve(size_t(kW) * 2 * ((kH + kLineStep - 1) / kLineStep));
  for (uint32_t y = 0; y < kH; y += kLineStep) s.insert(s.end(), picture + size_t(y) * kW * 2, picture + size_t(y + 1) * kW * 2);
  return s;
}

// Each picture of a run of raw pictures (UYVY or v210).
std::vector<Samples> picturesOf(const std::string& raw, bool tenBit)
{
  const size_t bytes = tenBit ? kTenBitPicture : kPicture;
  std::vector<Samples> out;
  for (size_t p = 0; p + bytes <= raw.size(); p += bytes)
    out.push_back(samplesOf(reinterpret_cast<const uint8_t*>(raw.data()) + p, tenBit));
  return out;
}

double psnr(const Samples& a, const Samples& b, bool tenBit)
{
  if (tenBit) return lumrixtest::psnr10(a, b);
  if (a.size() != b.size() || a.empty()) return 0.0;
  const double se = double(lumrixtest::squaredError16(a.data(), b.data(), a.size()));
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Each decoded picture against the source: the index of the nearest
// source picture and its PSNR.
std::vector<std::pair<int, double>> nearest(const std::vector<Samples>& decoded, const std::vector<Samples>& source,
                                            bool tenBit)
{
  std::vector<std::pair<int, double>> out;
  for (const Samples& d : decoded) {
    std::pair<int, double> best{-1, 0};
    for (size_t i = 0; i < source.size(); ++i) {
      const double db = psnr(d, source[i], tenBit);
      if (db > best.second) best = {int(i), db};
    }
    out.push_back(best);
  }
  return out;
}

// What a played run shows against its source: every picture its source
// picture or a repeat of it (the rate kept while the board was late), in
// order; the last source picture reached and the worst PSNR.
struct RunCheck {
  int last = -1;
  double worst = 99;
  std::vector<std::string> faults;
};

RunCheck checkRun(const std::vector<Samples>& decoded, const std::vector<Samples>& source, bool tenBit)
{
  RunCheck r;
  for (const auto& [which, db] : nearest(decoded, source, tenBit)) {
    if (which != r.last && which != r.last + 1)
      r.faults.push_back("source " + std::to_string(which) + " after " + std::to_string(r.last));
    r.last = std::max(r.last, which);
    r.worst = std::min(r.worst, db);
  }
  return r;
}

// The source: ffmpeg's moving pattern as 8-bit 4:2:2 (the board's 'yuv2'
// order, UYVY) and as v210 (the 10-bit board's), and the worst PSNR of
// ffmpeg's own coding of it with each codec, from either.
struct Clip {
  Clip()
  {
    if (!lumrixtest::haveTool("ffmpeg")) return;
    char tmpl[] = "/tmp/ipvideo-coded-src-XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string gen = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=1280x720:r=25 -frames:v " +
                            std::to_string(kFrames) + " -pix_fmt uyvy422 -f rawvideo ";
    lumrixtest::run(gen + "-y '" + dir + "/src.uyvy'");
    pictures = lumrixtest::slurp(dir + "/src.uyvy");
    // The same pictures widened to 10 bits: their 8 high bits are the source.
    const std::string widen = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 1280x720 -r 25 -i '" + dir +
                              "/src.uyvy' -c:v v210 ";
    lumrixtest::run(widen + "-y '" + dir + "/src10.nut'");
    tenBit = lumrixtest::runBytes(widen + "-f rawvideo -");
    source8 = picturesOf(pictures, false);
    source10 = picturesOf(tenBit, true);
  }
  ~Clip()
  {
    if (!dir.empty()) lumrixtest::run("rm -rf '" + dir + "'");
  }
  bool ok() const
  {
    return pictures.size() == size_t(kPicture) * kFrames && tenBit.size() == size_t(kTenBitPicture) * kFrames;
  }
  const std::vector<Samples>& source(bool ten) const { return ten ? source10 : source8; }
  // The worst PSNR of ffmpeg's `encoder` on the clip, 10-bit from the v210
  // pictures and compared as such, made once an encoder and depth.
  double ffmpegDb(const std::string& encoder, bool ten)
  {
    const std::string key = encoder + (ten ? "/10" : "/8");
    auto known = reference.find(key);
    if (known != reference.end()) return known->second;
    const std::string input = ten ? "-i '" + dir + "/src10.nut'"
                                  : "-f rawvideo -pix_fmt uyvy422 -s 1280x720 -r 25 -i '" + dir + "/src.uyvy'";
    const std::string ref = lumrixtest::runBytes(
        "ffmpeg -nostdin -v error " + input + " -c:v " + encoder + " -f mpegts - | ffmpeg -nostdin -v error -f mpegts -i - " +
        (ten ? "-c:v v210" : "-pix_fmt uyvy422") + " -f rawvideo -");
    const RunCheck r = checkRun(picturesOf(ref, ten), source(ten), ten);
    const double db = ref.size() == (ten ? tenBit : pictures).size() && r.faults.empty() ? r.worst : 0;
    return reference[key] = db;
  }
  std::string dir, pictures, tenBit;
  std::vector<Samples> source8, source10;
  std::map<std::string, double> reference;
};

Clip* g_clip = nullptr;

class IpVideoCodedTest : public IpVideoStoreTest {
protected:
  static void SetUpTestSuite()
  {
    if (!g_clip) g_clip = new Clip;
  }
  static void TearDownTestSuite()
  {
    delete g_clip;
    g_clip = nullptr;
  }
  // The board at 720p25 in IP video type `type`: the video flow of one
  // direction ("Transmit" or "Receive") to `destination` and `port`, its
  // sound a stereo pair.
  static void stereoFlows(const std::string& way, const char* portKey, uint32_t type, uint32_t bits,
                          const std::string& destination, uint16_t port)
  {
    const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x22109019u);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", bits);
    setDword(ip.c_str(), "VideoType", type);
    setText(ip.c_str(), (way + "DestinationIp").c_str(), destination.c_str());
    setDword(ip.c_str(), portKey, port);
    setDword(ip.c_str(), (way + "Flags").c_str(), 10);
    setDword(ip.c_str(), (way + "AudChannels").c_str(), 2);
    setDword(ip.c_str(), (way + "AudTotalChannels").c_str(), 2);
  }
  // Plays the queued frames with the preview wanted, until `frames` are
  // sent and the monitor thread has shown one: that picture (up to
  // `bytes`) into `monitor`.
  static void playAndTakeShown(AvHandle*& h, CKVIPVideo* b, uint32_t frames, uint32_t bytes, std::string* monitor)
  {
    DFRAME* none = nullptr;
    b->PreviewQueueRemove(&none);  // a viewer asks: the preview is wanted from now on
    MEDIACMD play;
    initMediaCmd(&play, 2);
    avSetMode(&h, &play);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_framesSent.load() >= frames; }, std::chrono::seconds(120)));
    // The monitor thread shows the sent pictures it has time for, the last
    // one among them.
    ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_framesMonitored.load() > 0; }, std::chrono::seconds(60)));
    DFRAME* shown = nullptr;
    ASSERT_EQ(b->PreviewQueueRemove(&shown), 0);
    ASSERT_NE(shown, nullptr);
    monitor->assign(reinterpret_cast<const char*>(shown->data), std::min(shown->length, bytes));
    DFrameMem(DFM_FREE, 0, 0, &shown);
  }
  // Until the sender's picture queue has drained into its output.
  static void waitSenderDrained(CKVIPVideo* b)
  {
    lumrixtest::waitFor([&] {
      uint32_t v = 0, a = 0;
      NetIOSenderHandle* s = b->Sender();
      if (s) kvnetioGetQueueLevels(s, 0, &v, &a);
      return v == 0;
    }, std::chrono::seconds(30));
  }
  static CKVIPVideo* board(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_IPVIDEO) return nullptr;
    return dynamic_cast<CKVIPVideo*>(h->videoBoards[0]);
  }
};

struct PlayCase {
  const char* name;
  uint32_t type;
  const char* destination;  // the transmit flow's destination, "{port}" filled in
  const char* listener;     // ffmpeg's input; "{port}" and "{sdp}" filled in
  uint32_t compression = 4; // the board's Compression row
  uint32_t bits = 8;
  const char* codec = "h264";      // ffprobe's name of the stream received
  const char* encoder = "libx264"; // ffmpeg's coder of the same codec, the bound
  // ffprobe's profile, pixel format and sample depth of the stream, where
  // the type names them, a line each (nullptr: not checked).
  const char* form = nullptr;
};

constexpr const char* kHigh = "profile=High\npix_fmt=yuv420p\nbits_per_raw_sample=8\n";
constexpr const char* kHigh422 = "profile=High 4:2:2\npix_fmt=yuv422p10le\nbits_per_raw_sample=10\n";
// ffprobe gives no sample depth for HEVC: the pixel format holds it.
constexpr const char* kMain = "profile=Main\npix_fmt=yuv420p\n";
constexpr const char* kMain10 = "profile=Main 10\npix_fmt=yuv420p10le\n";

std::string fill(std::string s, uint16_t port, const std::string& sdp)
{
  for (const auto& kv : {std::make_pair(std::string("{port}"), std::to_string(port)), std::make_pair(std::string("{sdp}"), sdp)})
    for (size_t at; (at = s.find(kv.first)) != std::string::npos;) s.replace(at, kv.first.size(), kv.second);
  return s;
}

constexpr const char* kUdpListener = "-i 'udp://127.0.0.1:{port}?timeout=3000000&fifo_size=1000000'";

class IpVideoCodedPlayTest : public IpVideoCodedTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(IpVideoCodedPlayTest, PlayedPicturesReachFfmpegAsNearTheSourceAsItsOwnCoding)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ASSERT_TRUE(g_clip->ok());
  const PlayCase& c = GetParam();
  const auto [port, spare] = freeUdpPorts();
  (void)spare;
  const std::string sdp = g_clip->dir + "/" + c.name + ".sdp", got = g_clip->dir + "/" + c.name + ".ts";
  const bool rtp = strstr(c.listener, "{sdp}") != nullptr;  // ffmpeg reads RTP by an SDP file
  if (rtp) {
    FILE* f = fopen(sdp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=lumrix\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=video %u RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\n", unsigned(port));
    fclose(f);
  }
  setDword(KVCFG_XJQ_INTERNAL0, "Compression", c.compression);
  stereoFlows("Transmit", "TransmitRemotePort", c.type, c.bits, fill(c.destination, port, sdp), port);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bmi.width, int32_t(kW));
  // Parked, the board sends nothing: the frames wait in its play queues
  // until ffmpeg listens.
  MEDIACMD pause;
  initMediaCmd(&pause, 1);
  avSetMode(&h, &pause);
  std::vector<int32_t> tone(kPairSamples * 2);
  const bool tenBit = c.bits == 10;
  const uint32_t bytes = tenBit ? kTenBitPicture : kPicture;
  ASSERT_EQ(b->m_vid.bmi.sizeImage, bytes);
  const std::string& source = tenBit ? g_clip->tenBit : g_clip->pictures;
  for (uint32_t f = 0; f < kFrames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, bytes), 0u) << f;
    memcpy(v->data, source.data() + size_t(bytes) * f, bytes);
    v->length = bytes;
    v->frameNumber = int32_t(f);
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << f;
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(tone.size() * 4)), 0u) << f;
    // 1 kHz left, 1.5 kHz right, half and quarter scale.
    for (uint32_t i = 0; i < kPairSamples; ++i) {
      const double t = double(f * kPairSamples + i) / 48000.0;
      tone[2 * i] = int32_t(0.5 * 2147483647.0 * std::sin(2 * M_PI * 1000 * t));
      tone[2 * i + 1] = int32_t(0.25 * 2147483647.0 * std::sin(2 * M_PI * 1500 * t));
    }
    memcpy(a->data, tone.data(), tone.size() * 4);
    a->length = uint32_t(tone.size() * 4);
    ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 0), 0u) << f;
  }
  // Bounded: a listener that never sees its peer or its end must not hang.
  lumrixtest::Background listener("exec timeout 120 ffmpeg -nostdin -v error -y " + fill(c.listener, port, sdp) +
                                  " -c copy -f mpegts '" + got + "'");
  ASSERT_TRUE(lumrixtest::waitFor([&] { return portBound(port); }, std::chrono::seconds(30)));
  std::string monitor;
  playAndTakeShown(h, b, kFrames, bytes, &monitor);
  if (HasFatalFailure()) return;
  const uint32_t monitored = b->m_framesMonitored.load();
  // The sender's queue drained into the writer; closing flushes the writer.
  waitSenderDrained(b);
  avClose(&h);
  h = nullptr;
  // All sent. Once ffmpeg has read every datagram, an RTCP BYE ends its
  // RTP input at once (else it waits four of its listen timeouts for more;
  // it reads RTCP before RTP, so the BYE goes only when nothing is left).
  if (rtp && lumrixtest::waitFor([&] { return udpQueued(port) == 0; }, std::chrono::seconds(30))) {
    // A receiver report (ffmpeg parses nothing shorter than 12 bytes) and the BYE.
    const uint8_t bye[16] = {0x80, 201, 0, 1, 0, 0, 0, 0, 0x81, 203, 0, 1, 0, 0, 0, 0};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port + 1));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sendto(fd, bye, sizeof bye, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), ssize_t(sizeof bye));
    close(fd);
  }
  EXPECT_EQ(listener.waitExit(), 0);

  const std::string video = lumrixtest::run("ffprobe -v error -select_streams v:0 -show_entries "
                                            "stream=codec_name,profile,width,height,pix_fmt,bits_per_raw_sample,"
                                            "r_frame_rate -of default=nw=1 '" + got + "'");
  // Each line asked for is one of ffprobe's, whole.
  const std::string lines = "\n" + video + "\n";
  std::string want = "codec_name=" + std::string(c.codec) + "\nwidth=1280\nheight=720\nr_frame_rate=25/1\n" +
                     (c.form ? c.form : "");
  for (size_t at = 0, end; (end = want.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_NE(lines.find("\n" + want.substr(at, end - at) + "\n"), std::string::npos) << want.substr(at, end - at)
                                                                                     << " not in\n" << video;
  // ffmpeg's decode in the board's layout: v210 for 10 bits, compared as
  // 10-bit samples with the v210 source.
  const std::vector<Samples> decoded = picturesOf(
      lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + got + "' -map 0:v:0 " +
                           (tenBit ? "-c:v v210" : "-pix_fmt uyvy422") + " -f rawvideo -"),
      tenBit);
  // Every picture is its source picture or a repeat of it, in order, every
  // source picture among them, none worse than ffmpeg's own coding of the
  // clip by more than 6 dB.
  const RunCheck run = checkRun(decoded, g_clip->source(tenBit), tenBit);
  for (const std::string& f : run.faults) ADD_FAILURE() << f;
  const double ffmpegDb = g_clip->ffmpegDb(c.encoder, tenBit);
  printf("%zu pictures, worst %.1f dB; ffmpeg's own %s %.1f dB\n", decoded.size(), run.worst, c.encoder, ffmpegDb);
  EXPECT_EQ(run.last, int(kFrames) - 1);
  EXPECT_GT(ffmpegDb, 0);
  EXPECT_GE(run.worst, std::min(35.0, ffmpegDb - 6.0));

  // The monitor's picture, in the board's layout, is near one of ffmpeg's
  // decodes of the stream.
  ASSERT_EQ(monitor.size(), size_t(bytes));
  const Samples shownSamples = samplesOf(reinterpret_cast<const uint8_t*>(monitor.data()), tenBit);
  double monitorDb = 0;
  for (const Samples& d : decoded) monitorDb = std::max(monitorDb, psnr(shownSamples, d, tenBit));
  printf("monitor picture %.1f dB from ffmpeg's nearest decode (%u shown)\n", monitorDb, monitored);
  EXPECT_GE(monitorDb, std::min(35.0, ffmpegDb - 6.0));

  // The pair's sound goes as AAC: each channel's level is the tone's
  // (ffmpeg's decode, past the coder's start-up).
  const std::string sound = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + got +
                                                 "' -map 0:a:0 -ac 2 -ar 48000 -f f32le -");
  const float* s = reinterpret_cast<const float*>(sound.data());
  const size_t frames = sound.size() / 8;
  ASSERT_GT(frames, size_t(kPairSamples) * kFrames / 2);
  double sum[2] = {0, 0};
  for (size_t i = 4096; i < frames - 4096; ++i)
    for (int ch = 0; ch < 2; ++ch) sum[ch] += double(s[2 * i + ch]) * s[2 * i + ch];
  const double n = double(frames - 8192);
  EXPECT_NEAR(20 * std::log10(std::sqrt(sum[0] / n)), 20 * std::log10(0.5 / std::sqrt(2.0)), 1.0);
  EXPECT_NEAR(20 * std::log10(std::sqrt(sum[1] / n)), 20 * std::log10(0.25 / std::sqrt(2.0)), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, IpVideoCodedPlayTest,
    ::testing::Values(
        // The flows' address and port: a transport stream over UDP to it.
        PlayCase{"Udp", 64, "127.0.0.1", kUdpListener, 4, 8, "h264", "libx264", kHigh},
        PlayCase{"RtpBySdp", 32, "127.0.0.1", "-protocol_whitelist file,udp,rtp -listen_timeout 5 -i '{sdp}'", 4, 8,
                 "h264", "libx264", kHigh},
        PlayCase{"Srt", 256, "srt://127.0.0.1:{port}?mode=caller",
                 "-i 'srt://127.0.0.1:{port}?mode=listener&timeout=3000000'", 4, 8, "h264", "libx264", kHigh},
        // 'a264': 10-bit 4:2:2 on the wire.
        PlayCase{"TenBitH264", 64, "127.0.0.1", kUdpListener, 4, 10, "h264", "libx264", kHigh422},
        // 'hvc1' and 'hvca': 8-bit and 10-bit 4:2:0.
        PlayCase{"Hevc", 64, "127.0.0.1", kUdpListener, 1, 8, "hevc", "libx265", kMain},
        PlayCase{"TenBitHevc", 64, "127.0.0.1", kUdpListener, 1, 10, "hevc", "libx265", kMain10},
        PlayCase{"Mpeg2", 64, "127.0.0.1", kUdpListener, 128, 8, "mpeg2video", "mpeg2video"},
        PlayCase{"TenBitMpeg2", 64, "127.0.0.1", kUdpListener, 128, 10, "mpeg2video", "mpeg2video"},
        // TR-01: the board's pictures coded by its sender, 302M sound beside them.
        PlayCase{"Tr01H264", 8, "127.0.0.1", kUdpListener, 4, 8, "h264", "libx264", kHigh},
        PlayCase{"Tr01RtpBySdp", 8, "rtp://127.0.0.1:{port}", "-protocol_whitelist file,udp,rtp -listen_timeout 5 -i '{sdp}'",
                 4, 8, "h264", "libx264", kHigh},
        PlayCase{"Tr01TenBitH264", 8, "127.0.0.1", kUdpListener, 4, 10, "h264", "libx264", kHigh422},
        PlayCase{"Tr01Mpeg2", 8, "127.0.0.1", kUdpListener, 128, 8, "mpeg2video", "mpeg2video"}),
    [](const ::testing::TestParamInfo<PlayCase>& i) { return std::string(i.param.name); });

// The play rows' comparison, as built (every 16th line under the thread
// checker), tells a wrong run from the source: a picture in another's
// place, one lost, the last one missing, one macroblock row of a picture
// damaged.
enum class Wrong { Swapped, Lost, LastMissing, DamagedRow };

struct WrongCase {
  const char* name;
  bool tenBit;
  Wrong wrong;
};

class IpVideoCodedCheckTest : public IpVideoCodedTest, public ::testing::WithParamInterface<WrongCase> {};

TEST_P(IpVideoCodedCheckTest, TheRunComparisonFindsAWrongPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ASSERT_TRUE(g_clip->ok());
  const WrongCase& c = GetParam();
  const size_t bytes = c.tenBit ? kTenBitPicture : kPicture;
  std::string raw = c.tenBit ? g_clip->tenBit : g_clip->pictures;
  const size_t k = 12;
  switch (c.wrong) {
  case Wrong::Swapped:
    std::swap_ranges(raw.begin() + k * bytes, raw.begin() + (k + 1) * bytes, raw.begin() + (k + 1) * bytes);
    break;
  case Wrong::Lost: raw.erase(k * bytes, bytes); break;
  case Wrong::LastMissing: raw.resize(raw.size() - bytes); break;
  case Wrong::DamagedRow: {
    // Lines 337..352: the macroblock row a 16-line sampling meets at its
    // last line (352 = 22 x 16).
    const size_t line = bytes / kH;
    memset(&raw[k * bytes + 337 * line], 0x10, 16 * line);
    break;
  }
  }
  const RunCheck r = checkRun(picturesOf(raw, c.tenBit), g_clip->source(c.tenBit), c.tenBit);
  const bool orderOk = r.faults.empty() && r.last == int(kFrames) - 1;
  if (c.wrong == Wrong::DamagedRow) {
    EXPECT_TRUE(orderOk);
    EXPECT_LT(r.worst, 30.0);
  } else {
    EXPECT_FALSE(orderOk) << "last " << r.last;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IpVideoCodedCheckTest,
    ::testing::Values(WrongCase{"Swapped", false, Wrong::Swapped}, WrongCase{"Lost", false, Wrong::Lost},
                      WrongCase{"LastMissing", false, Wrong::LastMissing},
                      WrongCase{"DamagedRow", false, Wrong::DamagedRow},
                      WrongCase{"TenBitSwapped", true, Wrong::Swapped},
                      WrongCase{"TenBitDamagedRow", true, Wrong::DamagedRow}),
    [](const ::testing::TestParamInfo<WrongCase>& i) { return std::string(i.param.name); });

// TR-01 carries JPEG 2000, MPEG-2 and H.264: the board's pictures in its
// HEVC row have no TR-01 form, so its sender is refused with the reason in
// the log and nothing goes out labelled as a codec it is not.
TEST_F(IpVideoCodedTest, Tr01PlayOfUncodedPicturesIsRefusedWithTheReason)
{
  lumrixtest::StderrCapture log;
  const auto [port, spare] = freeUdpPorts();
  (void)spare;
  setDword(KVCFG_XJQ_INTERNAL0, "Compression", 1);
  stereoFlows("Transmit", "TransmitRemotePort", 8, 8, "127.0.0.1", port);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u);
  memset(v->data, 0x80, kPicture);
  v->length = kPicture;
  ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  MEDIACMD play;
  initMediaCmd(&play, 2);
  avSetMode(&h, &play);
  EXPECT_TRUE(lumrixtest::waitFor([&] {
    const std::string t = log.text();
    return t.find("TR01 carries JPEG 2000, MPEG-2 or H.264 pictures, not 0x31637668") != std::string::npos &&
           t.find("Unable to setup send TR01") != std::string::npos;
  }, std::chrono::seconds(30))) << log.text();
  EXPECT_EQ(b->Sender(), nullptr);
}

// JPEG 2000 over TR-01: the caller's codestreams (ffmpeg's lossless coding
// of the clip, 10-bit, 8-bit or RGBA as the row's Bits give) handed to the
// board in its JPEG 2000 row leave in the transport stream unchanged and
// in order - kvx_tsr reads them back - and ffmpeg's decode of each is its
// source picture; the monitors are shown the board's own decode of what
// it sent.
struct Tr01Row {
  const char* name;
  uint32_t bits;
  const char* pixFmt;  // ffmpeg's pictures it codes
  uint32_t code;       // the record's bitmap code
  uint32_t bytes;      // the record's picture
  double leastDb;      // ffmpeg's decode against the source
};
class IpVideoTr01Test : public IpVideoCodedTest, public ::testing::WithParamInterface<Tr01Row> {};
INSTANTIATE_TEST_SUITE_P(
    Rows, IpVideoTr01Test,
    ::testing::Values(Tr01Row{"TenBit", 10, "yuv422p10le", 0x5F47324Au, kTenBitPicture, 60.0},
                      Tr01Row{"EightBit", 8, "yuv422p", 0x5647324Au, kPicture, 60.0},
                      // RGB of 8 bits from the 4:2:2 source and back: its rounding.
                      Tr01Row{"Rgba", 32, "rgba", 0x6D6A7032u, kW * 4 * kH, 35.0}),
    [](const ::testing::TestParamInfo<Tr01Row>& p) { return std::string(p.param.name); });

TEST_P(IpVideoTr01Test, Tr01PlaysTheCallersJpeg2000Codestreams)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ASSERT_TRUE(g_clip->ok());
  const Tr01Row& row = GetParam();
  constexpr uint32_t kCodestreams = 8;
  const std::string dir = g_clip->dir + "/j2k" + row.name;
  lumrixtest::run("mkdir -p '" + dir + "'");
  lumrixtest::run("ffmpeg -nostdin -v error -y -i '" + g_clip->dir + "/src10.nut' -frames:v " +
                  std::to_string(kCodestreams) + " -pix_fmt " + row.pixFmt + " -c:v libopenjpeg -format j2k -f image2 '" +
                  dir + "/f%02d.j2k'");
  std::vector<std::string> codestreams;
  for (uint32_t i = 1; i <= kCodestreams; ++i) {
    char name[16];
    snprintf(name, sizeof name, "/f%02u.j2k", i);
    codestreams.push_back(lumrixtest::slurp(dir + name));
    ASSERT_FALSE(codestreams.back().empty()) << "ffmpeg made no codestream " << i << " (libopenjpeg)";
    ASSERT_LE(codestreams.back().size(), size_t(row.bytes));
  }
  lumrixtest::StderrCapture log;
  lumrixtest::UdpCatcher catcher(false);
  ASSERT_NE(catcher.port, 0);
  setDword(KVCFG_XJQ_INTERNAL0, "Compression", 8);
  stereoFlows("Transmit", "TransmitRemotePort", NETIO_TR01, row.bits, "udp://127.0.0.1:" + std::to_string(catcher.port),
              catcher.port);
  // TR-01's programme rate: room for the largest codestream with a fifth to spare.
  size_t largest = 0;
  for (const std::string& c : codestreams) largest = std::max(largest, c.size());
  setDword((std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH).c_str(), "J2KTransmitDataRate",
           uint32_t((largest * 8 * 25 * 6 / 5 + 999999) / 1000000));  // Mbit/s
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bmi.compression, row.code);
  ASSERT_EQ(b->m_vid.bmi.sizeImage, row.bytes);
  MEDIACMD pause;
  initMediaCmd(&pause, 1);
  avSetMode(&h, &pause);
  std::vector<int32_t> silence(kPairSamples * 2);
  for (uint32_t f = 0; f < kCodestreams; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, row.bytes), 0u) << f;
    memcpy(v->data, codestreams[f].data(), codestreams[f].size());
    v->length = uint32_t(codestreams[f].size());
    v->frameNumber = int32_t(f);
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << f;
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(silence.size() * 4)), 0u) << f;
    memcpy(a->data, silence.data(), silence.size() * 4);
    a->length = uint32_t(silence.size() * 4);
    ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 0), 0u) << f;
  }
  std::string monitor;
  playAndTakeShown(h, b, kCodestreams, kTenBitPicture, &monitor);
  if (HasFatalFailure()) return;
  waitSenderDrained(b);
  // The paced output sends the stream at its rate: the close waits for it.
  size_t codedBytes = 0;
  for (const std::string& c : codestreams) codedBytes += c.size();
  // (datagrams of seven 188-byte packets)
  lumrixtest::waitFor([&] { return catcher.datagrams.load() * 1316 > codedBytes * 3 / 2; }, std::chrono::seconds(60));
  avClose(&h);
  h = nullptr;
  lumrixtest::waitFor([&] { return catcher.QuietFor(std::chrono::milliseconds(300)); }, std::chrono::seconds(10));
  catcher.Stop();
  ASSERT_GT(catcher.payload.size(), codedBytes) << log.text();
  const std::string ts = dir + "/played.ts";
  FILE* out = fopen(ts.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fwrite(catcher.payload.data(), 1, catcher.payload.size(), out);
  fclose(out);

  // The codestreams of PID 0x2001 as kvx_tsr reads them: the caller's, in
  // order, each possibly repeated while nothing newer came.
  pt::OpenedFile f(ts);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.bmi.width, int32_t(kW));
  EXPECT_EQ(std::abs(f.vid.bmi.height), int32_t(kH));
  uint32_t next = 0;
  std::vector<Samples> decoded;
  for (uint32_t n = 0; n < 4 * kCodestreams; ++n) {
    std::vector<uint8_t> cs;
    if (f.read(n, &cs) != 0) break;
    const std::string got(cs.begin(), cs.end());
    if (next < kCodestreams && got == codestreams[next]) {
      // ffmpeg's JPEG 2000 decoder on the codestream as it left.
      const std::string j2k = dir + "/got" + std::to_string(next) + ".j2k";
      FILE* o = fopen(j2k.c_str(), "wb");
      ASSERT_NE(o, nullptr);
      fwrite(cs.data(), 1, cs.size(), o);
      fclose(o);
      const std::string picture = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + j2k + "' -c:v v210 -f rawvideo -");
      ASSERT_EQ(picture.size(), size_t(kTenBitPicture)) << "ffmpeg's decode of codestream " << next;
      decoded.push_back(samplesOf(reinterpret_cast<const uint8_t*>(picture.data()), true));
      ++next;
      continue;
    }
    ASSERT_GT(next, 0u) << "picture " << n << " is none of the caller's codestreams";
    EXPECT_EQ(got, codestreams[next - 1]) << "picture " << n;
  }
  EXPECT_EQ(next, kCodestreams);
  // Lossless coding: every decode is its source picture.
  const RunCheck run = checkRun(decoded, g_clip->source(true), true);
  for (const std::string& fault : run.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(run.last, int(kCodestreams) - 1);
  EXPECT_GE(run.worst, row.leastDb);

  // The monitor's picture (v210) is one of the source pictures.
  ASSERT_EQ(monitor.size(), size_t(kTenBitPicture));
  const Samples shownSamples = samplesOf(reinterpret_cast<const uint8_t*>(monitor.data()), true);
  double monitorDb = 0;
  for (uint32_t i = 0; i < kCodestreams; ++i)
    monitorDb = std::max(monitorDb, psnr(shownSamples, g_clip->source(true)[i], true));
  EXPECT_GE(monitorDb, row.leastDb);
}

// The pictures and sound of a received transport stream, decoded by the
// receiver: every one of the stream's 150 pictures is recorded, in order,
// each ffmpeg's own decode of it, and each with its own sound - the first
// pair's block of its frame period, a run of ffmpeg's 32-bit decode of the
// same stream right after the block before.
struct SoundCase {
  const char* name;
  const char* encoder;  // ffmpeg's sound encoder for the clip
};

class IpVideoCodedSoundTest : public IpVideoCodedTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(IpVideoCodedSoundTest, EveryPictureIsRecordedWithItsOwnSound)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ASSERT_TRUE(g_clip->ok());
  const SoundCase& c = GetParam();
  constexpr uint32_t kW = 1280, kH = 720, kFrames = 150, kPicture = (kW + 47) / 48 * 128 * kH;
  // Every 16th line is compared: the threaded tests run under TSan too.
  constexpr uint32_t kLineStep = 16;
  const std::string clip = g_clip->dir + "/" + c.name + ".ts";
  lumrixtest::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=1280x720:r=25 -f lavfi -i "
                  "'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=48000:c=stereo' -t 6 -pix_fmt yuv420p "
                  "-c:v libx264 -g 25 -bf 0 -c:a " + std::string(c.encoder) + " -b:a 256k -y -f mpegts '" + clip + "'");
  const std::string ref = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:a:0 -f s32le -");
  ASSERT_GT(ref.size(), size_t(48000) * 8 * 2);
  std::vector<std::vector<uint16_t>> pictureRef;
  {
    FILE* p = popen(("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:v:0 -c:v v210 -f rawvideo -").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> frame(kPicture);
    while (fread(frame.data(), 1, frame.size(), p) == frame.size())
      pictureRef.push_back(lumrixtest::v210Samples(frame.data(), kW, kH, kLineStep));
    pclose(p);
  }
  ASSERT_EQ(pictureRef.size(), size_t(kFrames));

  const auto [port, spare] = freeUdpPorts();
  (void)spare;
  stereoFlows("Receive", "ReceiveDestinationPort", 64, 10, "127.0.0.1", port);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  ASSERT_NE(board(h), nullptr);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return portBound(port); }, std::chrono::seconds(30)));
  lumrixtest::Background send("exec ffmpeg -nostdin -v quiet -re -i '" + clip +
                              "' -c copy -f mpegts 'udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316'");
  std::atomic<bool> sent{false};
  std::thread waiter([&] {
    send.waitExit();
    sent = true;
  });
  std::vector<std::pair<int32_t, std::string>> blocks;  // frame number, samples
  std::vector<int32_t> numbers;                         // of the pictures, as recorded
  std::vector<double> quality, nextBest;                // PSNR with its own and with a neighbour
  // Until the sender is done, every picture is in (or 10 s passed since)
  // and a pass finds nothing more.
  std::chrono::steady_clock::time_point doneAt{};
  lumrixtest::waitFor([&] {
    const bool done = sent.load();
    if (done && doneAt == std::chrono::steady_clock::time_point{}) doneAt = std::chrono::steady_clock::now();
    const size_t before = blocks.size() + numbers.size();
    DFRAME* a = nullptr;
    while (avGetRecFrame(&h, 3, 0, &a) == 0 && a) {
      blocks.emplace_back(a->frameNumber, std::string(reinterpret_cast<const char*>(a->data), a->length));
      avPutRecFrame(&h, 3, 0, a);
      a = nullptr;
    }
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      const size_t k = numbers.size();
      numbers.push_back(v->frameNumber);
      if (v->length >= kPicture && k < pictureRef.size()) {
        const std::vector<uint16_t> ours = lumrixtest::v210Samples(v->data, kW, kH, kLineStep);
        quality.push_back(lumrixtest::psnr10(ours, pictureRef[k]));
        double other = 0;
        for (size_t n : {k - 1, k + 1})
          if (n < pictureRef.size()) other = std::max(other, lumrixtest::psnr10(ours, pictureRef[n]));
        nextBest.push_back(other);
      }
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
    return done && blocks.size() + numbers.size() == before &&
           (numbers.size() >= kFrames || std::chrono::steady_clock::now() - doneAt > std::chrono::seconds(10));
  }, std::chrono::seconds(120));
  // What the receiver says it dropped or mended, beside a missing or unlike picture.
  uint32_t missed = 0, damaged = 0;
  if (auto* rx = static_cast<CNetIORecv*>(board(h)->Receiver()))
    if (NetIOAvInput* in = rx->Compressed()) missed = in->MissedPictures(), damaged = in->DamagedPictures();
  SCOPED_TRACE(testing::Message() << "pictures the receiver dropped unread: " << missed << ", mended: " << damaged);
  avClose(&h);
  h = nullptr;
  send.stop();
  waiter.join();
  // Every picture, in order, each ffmpeg's decode of that picture.
  ASSERT_EQ(numbers.size(), size_t(kFrames));
  ASSERT_EQ(quality.size(), size_t(kFrames));
  int unlike = 0;
  for (size_t k = 0; k < kFrames; ++k) {
    if (k) {
      EXPECT_EQ(numbers[k], numbers[k - 1] + 1) << "picture " << k;
    }
    if (quality[k] < 45.0 || quality[k] <= nextBest[k]) {
      ADD_FAILURE() << "picture " << k << " is not ffmpeg's: " << quality[k] << " dB, a neighbour " << nextBest[k];
      if (++unlike > 5) break;
    }
  }
  // Each picture's own sound: a frame period right after the block before
  // it, the same place in ffmpeg's decode for every picture (the last one
  // up to the end of the stream's sound). Pictures
  // before the first decoded sound (the coder's delay) have none, and the
  // first block holds what came before its picture too.
  ASSERT_GE(blocks.size(), size_t(kFrames - 10));
  EXPECT_LE(blocks.size(), size_t(kFrames));
  const int32_t first = numbers.front();
  int64_t base = INT64_MIN;
  size_t wrong = 0;
  for (size_t i = 1; i < blocks.size(); ++i) {
    const auto& [number, samples] = blocks[i];
    const int64_t k = number - first;
    // Looked for where it belongs first (a search of the whole decode is
    // slow under the sanitizers), anywhere else only when it is not there.
    const int64_t expected = base == INT64_MIN ? -1 : base + k * int64_t(kPairSamples) * 8;
    const size_t at = expected >= 0 && size_t(expected) + samples.size() <= ref.size() &&
                              ref.compare(size_t(expected), samples.size(), samples) == 0
                          ? size_t(expected)
                          : ref.find(samples);
    if (base == INT64_MIN && at != std::string::npos) base = int64_t(at) - k * int64_t(kPairSamples) * 8;
    // The last picture's may end where the stream's sound does.
    const bool whole = samples.size() == size_t(kPairSamples) * 8 ||
                       (i + 1 == blocks.size() && at != std::string::npos && at + samples.size() == ref.size());
    const bool own = whole && number == blocks[i - 1].first + 1 &&
                     at != std::string::npos && int64_t(at) == base + k * int64_t(kPairSamples) * 8;
    if (!own && ++wrong <= 5)
      ADD_FAILURE() << "block " << i << " (picture " << k << ", " << samples.size() / 8 << " samples at "
                    << (at == std::string::npos ? -1 : int64_t(at / 8)) << ") is not its picture's own sound";
  }
  EXPECT_EQ(wrong, 0u);
  printf("%zu pictures, worst %.1f dB; %zu sound blocks\n", numbers.size(),
         *std::min_element(quality.begin(), quality.end()), blocks.size());
}

INSTANTIATE_TEST_SUITE_P(Codecs, IpVideoCodedSoundTest,
                         ::testing::Values(SoundCase{"Aac", "aac"}, SoundCase{"Mp2", "mp2"}, SoundCase{"Ac3", "ac3"}),
                         [](const ::testing::TestParamInfo<SoundCase>& i) { return std::string(i.param.name); });

}  // namespace
