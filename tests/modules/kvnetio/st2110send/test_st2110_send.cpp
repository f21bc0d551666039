// The ST 2110 sender (protocol 1) over our Rivermax layer on loopback:
// pictures ffmpeg made as v210 and a sox tone go out; ffmpeg reads our SDP
// and its frame md5s equal the source's, the sound is the tone on 8
// channels; a listener of our own checks timestamps, markers, sequence and
// the ST 2110-21 spread. Header and timing tables beside them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <math.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "framemem.h"
#include "kvnetio.h"
#include "plugin_test_util.h"
#include "rvlink.h"
#include "rvmsdp.h"
#include "rvmsender.h"


namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr uint32_t kSamples = 1920;  // a frame at 25 frames a second

// Polls cond until it holds or the limit passes.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t)be16(p) << 16 | be16(p + 2); }

IpFlowConfig flow(uint16_t port);

RvmStreamSettings videoStream(double fps, uint16_t w = kW, uint16_t h = kH)
{
  RvmStreamSettings r;
  r.mediaKind = RVM_MEDIA_VIDEO_IN;
  r.width = w;
  r.height = h;
  r.frameRate = fps;
  r.scan = RVM_SCAN_PROGRESSIVE;
  r.fieldsPerFrame = 1;
  EXPECT_EQ(RvmParseSenderSdp(1, flow(5004), r), 0);
  return r;
}

TEST(St2110Headers, ProgressiveFrameOffsetsRowsMarkerTimestamp)
{
  RvmStreamSettings r = videoStream(30000.0 / 1001);
  ASSERT_EQ(r.packetsPerField, 4320u);
  std::vector<uint8_t> buf((size_t)(4320 + 1) * 1280, 0xAA);
  r.rtp.timestamp = 1000;
  RvmFillRtpHeaders(buf.data(), 1280, r);
  const uint16_t offsets[] = {0, 480, 960, 1440};
  for (uint32_t i = 0; i < 4320; ++i) {
    const uint8_t* h = buf.data() + (size_t)i * 1280;
    ASSERT_EQ(h[0], 0x80);
    ASSERT_EQ((h[1] & 0x80) != 0, i == 4319) << i;
    ASSERT_EQ(be16(h + 2), i);
    ASSERT_EQ(be32(h + 4), 1000u);
    ASSERT_EQ(be16(h + 14), 1200u);
    ASSERT_EQ(be16(h + 16), i / 4) << i;
    ASSERT_EQ(be16(h + 18), offsets[i % 4]) << i;
  }
  // The 20 bytes after the run are cleared; the next frame is 3003 later.
  for (int b = 0; b < 20; ++b) EXPECT_EQ(buf[4320 * 1280 + b], 0);
  EXPECT_NEAR(r.rtp.timestamp, 1000 + 3003, 1e-6);
  EXPECT_EQ(r.rtp.packetInField, 0u);
}

TEST(St2110Headers, SequenceSplitAndTimestampWrap)
{
  struct Case {
    uint32_t seq;
    double ts;
    uint16_t low, ext;
    uint32_t tsOut;
  } cases[] = {
      {0x0001FFFF, 5, 0xFFFF, 0x0001, 5},
      {0x00020000, 5, 0x0000, 0x0002, 5},
      {0, 4294967296.0 + 77, 0, 0, 77},
  };
  for (const Case& c : cases) {
    RvmStreamSettings r = videoStream(25);
    r.rtp.sequence = c.seq;
    r.rtp.timestamp = c.ts;
    std::vector<uint8_t> buf((size_t)(4321) * 1280);
    RvmFillRtpHeaders(buf.data(), 1280, r);
    EXPECT_EQ(be16(buf.data() + 2), c.low);
    EXPECT_EQ(be16(buf.data() + 12), c.ext);
    EXPECT_EQ(be32(buf.data() + 4), c.tsOut);
  }
}

TEST(St2110Timing, ReadPointOfTheNextFrame)
{
  RvmStreamSettings r = videoStream(25);
  struct Case {
    uint64_t now;
    uint64_t frame;  // expected frame number N
  } cases[] = {{0, 1}, {40000000, 2}, {39999999, 1}, {1000000000000ull, 25001}};
  for (const Case& c : cases) {
    uint64_t t = c.now;
    const double rtp = RvmCalcFrameSendTime(&t, r);
    const double expect = c.frame * 40e6 + 43.0 / 1125 * 40e6 - 4 * (0.96 * 40e6 / 4320);
    EXPECT_NEAR((double)t, expect, 1.0) << c.now;
    EXPECT_NEAR(rtp, 90000 / 1e9 * expect, 1e-3);
  }
  // N x 40 ms + 1.4933 ms.
  uint64_t t = 0;
  RvmCalcFrameSendTime(&t, r);
  EXPECT_NEAR(t - 40000000.0, 1493300.0, 100.0);
}

TEST(St2110Status, NamesOfStatuses)
{
  EXPECT_EQ(LogRmaxStatus(0, "t", 1), 0);
  EXPECT_EQ(LogRmaxStatus(31, "t", 1), 31);
  EXPECT_EQ(LogRmaxStatus(27, "t", 1), 27);
}

// A picture of ffmpeg's in each input form and ffmpeg's own RFC 4175
// packing of it (bitpacked): our packet payloads, joined, are the same
// bytes (v210, yuv2), or within two codes of ffmpeg's conversion (32-bit
// RGB, whose rounding is each converter's own).
TEST(St2110Packing, PayloadsEqualFfmpegBitpacked)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL();
  pt::TempDir dir;
  struct Case {
    const char* form;  // v210, uyvy422 (yuv2), bgra
    uint32_t w, h;
  } cases[] = {{"v210", 1920, 1080}, {"v210", 1280, 720}, {"v210", 2048, 1080}, {"v210", 3840, 32},
               {"uyvy422", 1920, 1080}, {"uyvy422", 1280, 720}, {"bgra", 1280, 720}, {"bgra", 720, 576}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string v = dir.file("p.raw"), b = dir.file("p.bp"), size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string form = c.form;
    // RGB in blocks of four equal pixels: a pair's chroma is then the same
    // whichever of its pixels a converter takes it from.
    const std::string src = "-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v 1" +
                            (form == "bgra" ? " -vf scale=iw/4:ih:flags=neighbor,scale=iw*4:ih:flags=neighbor" : "");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -y " + src + " -pix_fmt " + (form == "v210" ? "yuv422p10le -c:v v210" : form) +
                      " -f rawvideo '" + v + "'"),
              0);
    // Packed from the picture itself (the v210 encoder keeps samples
    // within 4..1019, so both must start from its samples).
    const std::string in = form == "v210" ? "-f v210" : "-f rawvideo -pix_fmt " + form;
    const std::string matrix = form != "bgra" ? "" : c.h >= 720 ? " -vf scale=out_color_matrix=bt709:out_range=tv:flags=neighbor"
                                                                 : " -vf scale=out_color_matrix=bt601:out_range=tv:flags=neighbor";
    ASSERT_EQ(pt::run("ffmpeg -nostdin -y " + in + " -s " + size + " -i '" + v + "'" + matrix +
                      " -pix_fmt yuv422p10le -c:v bitpacked -f rawvideo '" + b + "'"),
              0);
    const std::vector<uint8_t> pic = pt::readFile(v), ref = pt::readFile(b);
    const RvmStreamSettings r = videoStream(25, (uint16_t)c.w, (uint16_t)c.h);
    const uint32_t lineBytes = c.w * 5 / 2, ppl = r.packetsPerLine;
    const uint32_t stride = form == "v210" ? (c.w + 47) / 48 * 128 : form == "bgra" ? c.w * 4 : c.w * 2;
    const uint32_t payload = r.packetSize - 20u;
    ASSERT_EQ(ppl * payload, lineBytes);
    ASSERT_EQ(pic.size(), (size_t)stride * c.h);
    ASSERT_EQ(ref.size(), (size_t)lineBytes * c.h);
    // Header room marked: packing must leave every slot's first 20 bytes.
    std::vector<uint8_t> out((size_t)ppl * c.h * 1280, 0xEE);
    const uint32_t n = form == "v210" ? RvmV210ToPackets(pic.data(), c.w, c.h, stride, payload, out.data(), (uint32_t)out.size())
                       : form == "bgra" ? RvmBgraToPackets(pic.data(), c.w, c.h, stride, payload, out.data(), (uint32_t)out.size())
                                        : RvmUyvyToPackets(pic.data(), c.w, c.h, stride, payload, out.data(), (uint32_t)out.size());
    ASSERT_EQ(n, out.size());
    std::vector<uint8_t> joined;
    size_t headersTouched = 0;
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t k = 0; k < ppl; ++k) {
        const uint8_t* p = out.data() + ((size_t)y * ppl + k) * 1280 + 20;
        headersTouched += std::count_if(p - 20, p, [](uint8_t b) { return b != 0xEE; }) != 0;
        joined.insert(joined.end(), p, p + payload);
      }
    EXPECT_EQ(headersTouched, 0u);
    if (form != "bgra") {
      size_t diff = 0;
      while (diff < joined.size() && diff < ref.size() && joined[diff] == ref[diff]) ++diff;
      EXPECT_EQ(diff, ref.size()) << "first difference at byte " << diff;
      continue;
    }
    // 10-bit samples, most significant bit first.
    auto sample = [](const std::vector<uint8_t>& p, size_t i) {
      const size_t bit = i * 10;
      const uint32_t two = (uint32_t)p[bit / 8] << 8 | p[bit / 8 + 1];
      return (int)((two >> (6 - bit % 8)) & 0x3FF);
    };
    int worst = 0;
    size_t over = 0;
    const size_t samples = ref.size() * 8 / 10;
    for (size_t i = 0; i < samples; ++i) {
      const int d = abs(sample(joined, i) - sample(ref, i));
      worst = std::max(worst, d);
      over += d > 2;
    }
    EXPECT_EQ(over, 0u) << "worst difference " << worst;
  }
}

// ffmpeg pictures (1920 x 1080, 25p, v210 or 8-bit 4:2:2 'yuv2') and a
// sox 997 Hz tone on 8 channels, as four 16-bit stereo pairs.
struct Source {
  Source(uint32_t frames, uint32_t width = kW, uint32_t height = kH, bool yuv2 = false)
      : n(frames), w(width), h(height), line(yuv2 ? width * 2 : (width + 47) / 48 * 128), picture(line * height), uyvy(yuv2)
  {
    if (!pt::haveFfmpeg() || pt::run("sox --version >/dev/null") != 0) return;
    const std::string v = dir.file("src.raw");
    const std::string rate = std::to_string(frames / 25.0 + 1);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (pt::run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " + std::to_string(frames) +
                (yuv2 ? " -pix_fmt uyvy422" : " -pix_fmt yuv422p10le -c:v v210") + " -f rawvideo '" + v + "'") != 0)
      return;
    pictures = pt::readFile(v);
    // The pictures as 10-bit 4:2:2 (ffmpeg widens 8-bit samples by two bits,
    // as the sender does).
    std::vector<uint8_t> md5;
    pt::run(std::string("ffmpeg -nostdin ") + (yuv2 ? "-f rawvideo -pix_fmt uyvy422" : "-f v210") + " -s " + size +
                " -r 25 -i '" + v + "' -pix_fmt yuv422p10le -f framemd5 -",
            &md5);
    md5s = lines(std::string(md5.begin(), md5.end()));
    const std::string t = dir.file("tone.raw");
    if (pt::run("sox -n -r 48000 -b 16 -e signed -c 8 -t raw '" + t + "' synth " + rate + " sine 997 vol 0.5") != 0)
      return;
    tone = pt::readFile(t);
  }
  static std::vector<std::string> lines(const std::string& text)
  {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
      if (l.empty() || l[0] == '#') continue;
      out.push_back(l.substr(l.rfind(',') + 1));
    }
    return out;
  }
  bool ok() const { return pictures.size() == (size_t)picture * n && md5s.size() == n && !tone.empty(); }
  // The MD5s of each picture with its two fields exchanged, as the sender
  // repeats an interlaced picture when the next is not there in time.
  bool exchangeFields()
  {
    std::vector<uint8_t> x(pictures);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t r = 0; r + 1 < h; r += 2)
        std::swap_ranges(x.begin() + (ptrdiff_t)((size_t)i * picture + (size_t)r * line),
                         x.begin() + (ptrdiff_t)((size_t)i * picture + (size_t)(r + 1) * line),
                         x.begin() + (ptrdiff_t)((size_t)i * picture + (size_t)(r + 1) * line));
    const std::string v = dir.file("exchanged.raw");
    if (!pt::writeFile(v, std::string(x.begin(), x.end()))) return false;
    std::vector<uint8_t> md5;
    pt::run(std::string("ffmpeg -nostdin ") + (uyvy ? "-f rawvideo -pix_fmt uyvy422" : "-f v210") + " -s " +
                std::to_string(w) + "x" + std::to_string(h) + " -r 25 -i '" + v +
                "' -pix_fmt yuv422p10le -f framemd5 -",
            &md5);
    exchanged = lines(std::string(md5.begin(), md5.end()));
    return exchanged.size() == n;
  }
  uint32_t n, w, h, line, picture;
  bool uyvy;
  pt::TempDir dir;
  std::vector<uint8_t> pictures, tone;
  std::vector<std::string> md5s, exchanged;
};

XJQVIDEO videoRecord(const Source& s, bool interlaced = false)
{
  XJQVIDEO v{};
  v.bmi.size = sizeof(v.bmi);
  v.bmi.width = (int32_t)s.w;
  v.bmi.height = (int32_t)s.h;
  v.bmi.compression = s.uyvy ? XJQ_FCC('y', 'u', 'v', '2') : XJQ_FCC('v', '2', '1', '0');
  v.bmi.bitCount = s.uyvy ? 16 : 20;
  if (interlaced) v.pictureFlags = 0x100;
  v.fccHandler = v.bmi.compression;
  v.rate = 25;
  v.scale = 1;
  v.bytesPerLine = s.line;
  return v;
}

XJQAUDIO audioRecord()
{
  XJQAUDIO a{};
  a.wfx.formatTag = 1;
  a.wfx.channels = 8;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  return a;
}

IpFlowConfig flow(uint16_t port)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof(f.destinationIp), "127.0.0.1");
  snprintf(f.interfaceIp, sizeof(f.interfaceIp), "127.0.0.1");
  f.destinationPort = port;
  f.flags = IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_DESTINATION_PORT | IPFLOW_F_INTERFACE;
  f.packetLength = 125;
  f.channels = 8;
  f.clockType = NETIO_CLOCK_LOCAL;
  return f;
}

bool udpFree(uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// Four UDP ports from `port` on (video with its RTCP port, then the sound
// at +4 with its own), free now; test programs running side by side start
// their search in different places.
uint16_t portBlock()
{
  static uint32_t calls = 0;
  const uint32_t start = 20000 + ((uint32_t)getpid() * 37 + calls++ * 8) % 20000 / 8 * 8;
  for (uint32_t p = start; p < 60000; p += 8)
    if (udpFree((uint16_t)p) && udpFree((uint16_t)(p + 1)) && udpFree((uint16_t)(p + 4)) &&
        udpFree((uint16_t)(p + 5)))
      return (uint16_t)p;
  return 0;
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

// Hands frame i and its sound over; waits while the sender holds 3 or more.
void feed(NetIOSenderHandle* h, const Source& s, uint32_t i)
{
  for (int waited = 0; waited < 20000; ++waited) {
    uint32_t v = 0, a = 0;
    kvnetioGetQueueLevels(h, 0, &v, &a);
    if (v < 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kvnetioAddVideo(h, frameOf(s.pictures.data() + (size_t)i * s.picture, s.picture, (int32_t)i), 1), 0);
  for (uint32_t p = 0; p < 4; ++p) {
    std::vector<int16_t> pair(kSamples * 2);
    const int16_t* t = reinterpret_cast<const int16_t*>(s.tone.data());
    for (uint32_t k = 0; k < kSamples; ++k)
      for (uint32_t c = 0; c < 2; ++c) pair[k * 2 + c] = t[((size_t)i * kSamples + k) * 8 + p * 2 + c];
    ASSERT_EQ(kvnetioAddAudio(h, frameOf(reinterpret_cast<uint8_t*>(pair.data()), kSamples * 4, (int32_t)i), p, 1),
              0);
  }
}

bool portBound(uint16_t port)
{
  char hex[8];
  snprintf(hex, sizeof(hex), ":%04X", port);
  std::ifstream in("/proc/net/udp");
  std::string l;
  while (std::getline(in, l))
    if (l.find(hex) != std::string::npos && l.find(hex) < 20) return true;
  return false;
}

// Pictures: the size as the SDP gives it, packets cut to the picture; the
// scan; the form the pictures come in; how many (ten seconds of them show
// a sender that keeps its pictures whole and in order past its start).
struct SendPicture {
  const char* name;
  uint32_t w, h;
  bool interlaced, yuv2;
  uint32_t frames = 25;
};

class St2110SendSize : public ::testing::TestWithParam<SendPicture> {};

TEST_P(St2110SendSize, FfmpegReadsOurSdpPicturesAndTone)
{
  const SendPicture& pic = GetParam();
  Source src(pic.frames, pic.w, pic.h, pic.yuv2);
  if (!src.ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";
  if (pic.interlaced) {
    ASSERT_TRUE(src.exchangeFields());
  }
  const uint16_t vport = portBlock(), aport = (uint16_t)(vport + 4);
  ASSERT_NE(vport, 0);
  IpFlowConfig v = flow(vport), a = flow(aport);
  XJQVIDEO vid = videoRecord(src, pic.interlaced);
  XJQAUDIO aud = audioRecord();
  NetIOSenderHandle* h = kvnetioCreateSender(&v, &a, nullptr, NETIO_S2110, &vid, &aud, nullptr);
  ASSERT_NE(h, nullptr);
  // A failed check below leaves the test early: the sender's threads must
  // not outlive it into the process's exit.
  struct CloseOnLeave {
    NetIOSenderHandle*& h;
    ~CloseOnLeave()
    {
      if (h) kvnetioCloseSender(h);
    }
  } closeOnLeave{h};
  char sdp[4096];
  ASSERT_EQ(kvnetioGetSenderSdp(h, 0, sdp, sizeof(sdp)), 0);
  EXPECT_EQ(std::string(sdp).find("interlace") != std::string::npos, pic.interlaced) << sdp;
  ASSERT_TRUE(pt::writeFile(src.dir.file("v.sdp"), std::string(sdp))) << src.dir.file("v.sdp") << ": " << strerror(errno);
  ASSERT_EQ(kvnetioGetSenderSdp(h, 1, sdp, sizeof(sdp)), 0);
  ASSERT_TRUE(pt::writeFile(src.dir.file("a.sdp"), std::string(sdp))) << src.dir.file("a.sdp") << ": " << strerror(errno);

  // ffmpeg listens before anything is sent: the video for all frames, the
  // sound for the first second.
  // Its reader ahead of the machine's other work when we may (a reader
  // descheduled for 40 ms overruns its socket at 1080 lines); as it is
  // otherwise.
  const std::string prio = pt::run("chrt -f 5 true 2>/dev/null") == 0 ? "chrt -f 5 " : "";
  const std::string common = prio + "ffmpeg -nostdin -y -protocol_whitelist file,udp,rtp -buffer_size 4194304 ";
  // Room for the repeats a loaded machine makes the sender send between
  // pictures, as well as those after the last.
  const uint32_t budget = src.n + 10 + std::min<uint32_t>(src.n / 2, 25);
  std::atomic<int> vr{-1}, ar{-1};
  std::thread vt([&] {
    vr = pt::run("{ " + common + "-i '" + src.dir.file("v.sdp") + "' -frames:v " + std::to_string(budget) +
                 " -fps_mode passthrough -f framemd5 '" + src.dir.file("got.md5") + "' 2>'" + src.dir.file("v.log") +
                 "'; }");
  });
  std::thread at([&] {
    ar = pt::run(common + "-i '" + src.dir.file("a.sdp") + "' -t 0.8 -f s16le '" + src.dir.file("got.raw") + "'");
  });
  ASSERT_TRUE(waitFor([&] { return portBound(vport) && portBound(aport); }, std::chrono::seconds(60)));
  for (uint32_t i = 0; i < src.n; ++i) feed(h, src, i);
  // The sender repeats its last picture until ffmpeg has its count.
  vt.join();
  at.join();
  kvnetioCloseSender(h);
  h = nullptr;
  ASSERT_EQ(vr.load(), 0);
  // ffmpeg's complaints about the video: packets it missed on reading.
  uint32_t missed = 0;
  {
    std::ifstream log(src.dir.file("v.log"));
    std::string l;
    while (std::getline(log, l))
      if (l.find("missed") != std::string::npos) {
        ++missed;
        printf("ffmpeg: %s\n", l.c_str());
      }
  }
  std::ifstream in(src.dir.file("got.md5"));
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> got = Source::lines(text.str());
  ASSERT_GE(got.size(), src.n);
  // Source pictures received whole (a damaged one is skipped, not shifted).
  uint32_t equal = 0;
  for (uint32_t i = 0; i < src.n; ++i)
    for (const std::string& m : got)
      if (m == src.md5s[i]) {
        ++equal;
        break;
      }
  // Each picture ffmpeg made: a source picture (its number), the last one
  // repeated with its fields exchanged ("r" and its number), or damaged (-1).
  std::string which;
  uint32_t damaged = 0;
  int lastIndex = -1;
  for (const std::string& m : got) {
    int idx = -1;
    for (uint32_t i = 0; i < src.n; ++i)
      if (src.md5s[i] == m) idx = (int)i;
    if (idx >= 0) {
      which += std::to_string(idx) + " ";
      lastIndex = std::max(lastIndex, idx);
      continue;
    }
    const bool repeat = lastIndex >= 0 && (size_t)lastIndex < src.exchanged.size() && src.exchanged[lastIndex] == m;
    which += repeat ? "r" + std::to_string(lastIndex) + " " : "-1 ";
    if (!repeat) ++damaged;
  }
  // Every picture that arrived whole is the source's, in order.
  lastIndex = -1;
  for (const std::string& m : got) {
    for (uint32_t i = 0; i < src.n; ++i)
      if (src.md5s[i] == m) {
        EXPECT_GE((int)i, lastIndex) << "pictures out of order: " << which;
        lastIndex = (int)i;
      }
  }
  // ffmpeg reads with a socket buffer no larger than net.core.rmem_max and
  // a busy machine may have it miss packets; then it says so, and the
  // pictures it lost are the ones it could not make whole. Our own
  // listener (the pacing test) sees every packet.
  long rmemMax = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
  printf("%ux%u: %u of %u pictures equal to the source's (rmem_max %ld, ffmpeg missed packets %u times): %s\n", src.w,
         src.h, equal, src.n, rmemMax, missed, which.c_str());
  if (damaged) {
    EXPECT_GT(missed, 0u) << "a picture was damaged without ffmpeg missing packets: " << which;
  }
  if (equal < src.n) {
    EXPECT_GT(missed, 0u) << "a picture was lost without ffmpeg missing packets: " << which;
    // How many ffmpeg keeps whole is its reader's share of a loaded
    // machine (1080-line pictures pass its 4 MB socket buffer in 38 ms);
    // each that it kept is checked above.
    EXPECT_GE(equal, 1u) << which;
  }
  // The sound: 8 channels, the tone's samples in order (16-bit in, 24-bit
  // on the wire, 16-bit out again).
  const std::vector<uint8_t> raw = pt::readFile(src.dir.file("got.raw"));
  ASSERT_GE(raw.size(), (size_t)48000 / 4 * 16);
  const int16_t* g = reinterpret_cast<const int16_t*>(raw.data());
  const size_t frames = raw.size() / 16;
  const int16_t* t = reinterpret_cast<const int16_t*>(src.tone.data());
  const size_t toneFrames = src.tone.size() / 16;
  // Where the received run starts in the tone (the first received sample
  // frames may be silence before the first packet).
  size_t lead = 0;
  while (lead < frames && g[lead * 8] == 0 && g[lead * 8 + 1] == 0) ++lead;
  ASSERT_LT(lead + 4800, frames);
  // Cut into blocks of 480 sample frames, each found whole in the tone and
  // in order; the sender may drop a frame's sound to keep it with the
  // pictures at the start, never damage it.
  size_t blocks = 0, found = 0;
  long lastAt = -1;
  for (size_t b = lead; b + 480 <= frames && blocks < 50; b += 480, ++blocks) {
    long at = -1;
    for (size_t o = (size_t)(lastAt + 1); o + 480 <= toneFrames && at < 0; ++o) {
      bool same = true;
      for (size_t k = 0; k < 480 && same; ++k)
        same = memcmp(t + (o + k) * 8, g + (b + k) * 8, 16) == 0;
      if (same) at = (long)o;
    }
    if (at >= 0) {
      ++found;
      lastAt = at;
    }
  }
  EXPECT_GE(blocks, 10u);
  EXPECT_GE(found * 10, blocks * 9) << found << " of " << blocks << " blocks of the tone found in order";
  // 997 Hz on every channel: zero crossings of a quarter second.
  for (int c = 0; c < 8; ++c) {
    int crossings = 0;
    for (size_t k = lead + 1; k < lead + 12000; ++k)
      crossings += (g[(k - 1) * 8 + c] < 0) != (g[k * 8 + c] < 0);
    EXPECT_NEAR(crossings / 2.0 / 0.25, 997.0, 10.0) << "channel " << c;
  }
}

// Under the sanitizers the sender runs many times slower and sends in
// bursts that ffmpeg's reader cannot keep: a small picture there.
#ifdef LUMRIX_SANITIZER_RUN
INSTANTIATE_TEST_SUITE_P(Sizes, St2110SendSize, ::testing::Values(SendPicture{"p360", 640, 360, false, false}));
#else
INSTANTIATE_TEST_SUITE_P(Sizes, St2110SendSize,
                         ::testing::Values(SendPicture{"p360", 640, 360, false, false},
                                           SendPicture{"p360_250", 640, 360, false, false, 250},
                                           SendPicture{"p720", 1280, 720, false, false},
                                           SendPicture{"p1080", 1920, 1080, false, false},
                                           SendPicture{"i1080", 1920, 1080, true, false},
                                           SendPicture{"p720_yuv2", 1280, 720, false, true}),
                         [](const ::testing::TestParamInfo<SendPicture>& i) { return std::string(i.param.name); });
#endif

// Records every packet of the video port with its arrival time (TAI, as the
// sender's free-running clock).
struct Capture {
  struct Packet {
    uint64_t arrival;
    uint16_t seq;
    uint32_t ts;
    bool marker;
    bool secondField;  // the row header's field bit
    std::vector<uint8_t> payload;  // past the first row header, when kept
  };
  Capture(uint16_t port, size_t packetsWanted, bool keepPayloads = false)
      : limit(packetsWanted), keep(keepPayloads)
  {
    packets.reserve(packetsWanted);
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Room for a descheduled reader on a busy machine: past the system's
    // limit when we may.
    int size = 256 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // The kernel's arrival stamps, as a packet capture has them: not the
    // time this thread came round to read.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    // And the count of packets the socket itself dropped for want of room.
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
    reader = std::thread([this] {
      // Ahead of the other tests' threads when we may; a plain thread
      // otherwise.
      sched_param sp{};
      sp.sched_priority = 10;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
      constexpr unsigned kBatch = 64;
      std::vector<uint8_t> bufs(kBatch * 2048);
      std::vector<std::array<char, 256>> controls(kBatch);
      std::vector<iovec> iov(kBatch);
      std::vector<mmsghdr> msgs(kBatch);
      while (!stop) {
        for (unsigned k = 0; k < kBatch; ++k) {
          iov[k] = {bufs.data() + k * 2048, 2048};
          msgs[k] = {};
          msgs[k].msg_hdr.msg_iov = &iov[k];
          msgs[k].msg_hdr.msg_iovlen = 1;
          msgs[k].msg_hdr.msg_control = controls[k].data();
          msgs[k].msg_hdr.msg_controllen = controls[k].size();
        }
        // Blocks (up to the socket's timeout) for the first packet, then
        // takes whatever else is queued.
        const int got = recvmmsg(fd, msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
        for (int k = 0; k < got && !stop; ++k) {
          const uint8_t* buf = bufs.data() + (size_t)k * 2048;
          msghdr& m = msgs[k].msg_hdr;
          if (msgs[k].msg_len < 20) continue;
          timespec ts{};
          for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
              memcpy(&ts, CMSG_DATA(c), sizeof(ts));
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
              uint32_t d;
              memcpy(&d, CMSG_DATA(c), sizeof(d));
              dropped = std::max(dropped, d);
            }
          if (ts.tv_sec == 0) clock_gettime(CLOCK_REALTIME, &ts);
          const uint64_t now = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec + 37000000000ull;
          packets.push_back({now, be16(buf + 2), be32(buf + 4), (buf[1] & 0x80) != 0, (buf[16] & 0x80) != 0, {}});
          if (keep) packets.back().payload.assign(buf + 20, buf + msgs[k].msg_len);
          if (packets.size() >= limit) stop = true;
        }
      }
    });
  }
  ~Capture()
  {
    stop = true;
    reader.join();
    close(fd);
  }
  int fd = -1;
  bool bound = false;
  size_t limit;
  bool keep;
  uint32_t dropped = 0;  // by the socket, as the kernel counts
  std::atomic<bool> stop{false};
  std::vector<Packet> packets;
  std::thread reader;
};

// Packets the kernel dropped from its input backlog (every processor's
// second column of softnet_stat, hexadecimal): loopback loss that no socket
// counts.
uint64_t backlogDrops()
{
  std::ifstream in("/proc/net/softnet_stat");
  std::string l;
  uint64_t n = 0;
  while (std::getline(in, l)) {
    std::istringstream w(l);
    std::string processed, dropped;
    if (w >> processed >> dropped) n += strtoull(dropped.c_str(), nullptr, 16);
  }
  return n;
}

// Pictures whose pacing is checked: packets a field, fields a frame, and
// the read point's share of the frame (TRoffset).
struct Paced {
  const char* name;
  uint32_t w, h;
  bool interlaced;
  uint32_t packetsPerField;
  double troShare;
};


// Checks the video packets of a paced stream as seen by one reader (`by`):
// timestamps, markers, sequence, the spread over the frame and the first
// packets' times. `dropped`: packets the kernel counted dropped on their
// way to that reader.
void checkPacing(const Paced& pic, const std::vector<Capture::Packet>& p, uint64_t dropped, const char* by)
{
  SCOPED_TRACE(by);
  const uint32_t fields = pic.interlaced ? 2 : 1, perFrame = pic.packetsPerField * fields;
  ASSERT_GE(p.size(), (size_t)perFrame * 10);
  // Frames as the markers cut them (each field's last packet has one; a
  // frame starts on a field whose time is a frame's step from the last
  // frame's); the first (maybe partial) one is skipped, and so is a frame
  // the reader lost packets of (the kernel's count of what the socket
  // dropped must account for each such packet).
  uint32_t frames = 0, lost = 0, badMarkers = 0, badSteps = 0, narrow = 0, late = 0;
  const double T = 40e6, tro = pic.troShare * T;
  const uint32_t fieldStep = 3600 / fields;
  size_t f = 0;
  // Start after a marker, on a first field's packet.
  while (f < p.size() && !(p[f].marker && (!pic.interlaced || p[f].secondField))) ++f;
  ++f;
  uint32_t prevTs = 0;
  uint64_t prevArrival = 0;
  bool prevWhole = false;
  while (f < p.size()) {
    if (pic.interlaced && p[f].secondField) {
      // A lost marker put the cut inside a frame: on to the next first field.
      while (f < p.size() && !p[f].marker) ++f;
      ++f;
      prevWhole = false;
      continue;
    }
    size_t e = f;
    bool whole = true;
    uint32_t markers = 0;
    while (e < p.size()) {
      if (p[e].marker && ++markers == fields) break;
      if (e + 1 < p.size() && (uint16_t)(p[e].seq + 1) != p[e + 1].seq) {
        lost += (uint16_t)(p[e + 1].seq - p[e].seq - 1);
        whole = false;
      }
      ++e;
    }
    if (e >= p.size()) break;
    if (f > 0 && (uint16_t)(p[f - 1].seq + 1) != p[f].seq) {
      lost += (uint16_t)(p[f].seq - p[f - 1].seq - 1);
      whole = false;
    }
    if (whole) {
      ++frames;
      // Markers only on each field's last packet.
      if (e - f + 1 != perFrame) ++badMarkers;
      for (size_t k = f; k <= e && e - f + 1 == perFrame; ++k) {
        const uint32_t field = (uint32_t)((k - f) / pic.packetsPerField);
        if (p[k].marker != ((k - f + 1) % pic.packetsPerField == 0)) ++badMarkers;
        if (p[k].ts != p[f].ts + field * fieldStep) ++badSteps;
        if (p[k].secondField != (field == 1)) ++badMarkers;
      }
      // From one whole frame to the next, 3600 ticks for each frame slot
      // between their first packets: a sender behind real time on a loaded
      // machine skips a slot, and the time it sends then is that slot's.
      // Under the sanitizers a frame may start leaving late (its spacing
      // kept), so there only a whole number of slots is asked for.
      if (prevWhole) {
        const uint32_t step = p[f].ts - prevTs;
        const double slots = (double)(p[f].arrival - prevArrival) / T;
#ifdef LUMRIX_SANITIZER_RUN
        const double within = slots + 1;  // a whole number of slots only
#else
        const double within = 0.5;
#endif
        if (step == 0 || step % 3600 != 0 || std::fabs(step / 3600.0 - slots) > within) ++badSteps;
      }
      if ((double)(p[e].arrival - p[f].arrival) < 0.8 * 0.96 * T) ++narrow;
      // First packet within 1 ms of N x 40 ms + TRoffset.
      const double phase = fmod((double)p[f].arrival - tro, T);
      if (std::min(phase, T - phase) > 1e6) ++late;
    }
    prevWhole = whole;
    prevTs = p[f].ts;
    prevArrival = p[f].arrival;
    f = e + 1;
  }
  printf("%s, %s: %u whole frames, %u packets lost (%llu dropped as the kernel counts)\n", pic.name, by, frames, lost,
         (unsigned long long)dropped);
  EXPECT_GE(frames, 6u);
#if !defined(__SANITIZE_THREAD__)
  // Under the thread checker the sender falls behind real time, and a chunk
  // committed for a time already past is refused (logged), leaving a gap.
  EXPECT_LE(lost, dropped) << "a sequence gap the kernel's drop counts do not account for";
#endif
  EXPECT_EQ(badMarkers, 0u);
  EXPECT_EQ(badSteps, 0u);
  EXPECT_EQ(narrow, 0u) << "packets spread over at least 80 % of 0.96 x 40 ms";
#ifdef LUMRIX_SANITIZER_RUN
  EXPECT_LE(late, frames / 2) << "first packets near N x 40 ms + TRoffset";
#else
  EXPECT_LE(late, frames / 4) << "first packets near N x 40 ms + TRoffset";
#endif
}

// The video packets a tcpdump capture of loopback holds, as tshark reads
// them: arrival (TAI), sequence, timestamp, marker and the first row
// header's field bit. Empty when tshark cannot read it.
std::vector<Capture::Packet> tsharkPackets(const std::string& pcap, uint16_t port)
{
  const std::string text = pt::runText("tshark -n -r '" + pcap + "' -d udp.port==" + std::to_string(port) +
                                       ",rtp -T fields -E separator=, -e frame.time_epoch -e rtp.seq -e rtp.timestamp"
                                       " -e rtp.marker -e rtp.payload 2>/dev/null");
  std::vector<Capture::Packet> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream w(line);
    std::string x;
    while (std::getline(w, x, ',')) f.push_back(x);
    if (f.size() < 5 || f[1].empty()) continue;
    // Seconds and nine digits of nanoseconds, read exactly.
    const size_t dot = f[0].find('.');
    std::string ns = dot == std::string::npos ? "" : f[0].substr(dot + 1);
    ns.resize(9, '0');
    const uint64_t arrival = strtoull(f[0].c_str(), nullptr, 10) * 1000000000ull + strtoull(ns.c_str(), nullptr, 10) +
                             37000000000ull;
    // The payload's bytes (hexadecimal, maybe colon-separated): the row
    // header's field bit is byte 4's top bit.
    std::string hex;
    for (char c : f[4])
      if (c != ':') hex += c;
    const bool second = hex.size() >= 10 && (strtoul(hex.substr(8, 2).c_str(), nullptr, 16) & 0x80) != 0;
    const bool marker = f[3] == "1" || f[3] == "True" || f[3] == "true";
    out.push_back({arrival, (uint16_t)strtoul(f[1].c_str(), nullptr, 10), (uint32_t)strtoul(f[2].c_str(), nullptr, 10),
                   marker, second, {}});
  }
  return out;
}

// The segmentation-offload seam of the send layer the sender bound (ours,
// beside the library); null when it is not ours.
using SegmentOffload = int (*)(int);
SegmentOffload segmentOffloadSeam()
{
  if (kvnetioRVLink() != 0) return nullptr;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&kvnetioRVLink), &info) || !info.dli_fname) return nullptr;
  std::string path = info.dli_fname;
  path = path.substr(0, path.rfind('/') + 1) + "librmaxudp.so";
  void* layer = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  return layer ? reinterpret_cast<SegmentOffload>(dlsym(layer, "rmax_test_segment_offload")) : nullptr;
}

// Sends the source paced and checks what our listener took; with
// `captured`, also what tcpdump took on loopback, as tshark reads it.
void pacedRun(const Paced& pic, bool captured)
{
  Source src(12, pic.w, pic.h);
  if (!src.ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";
  if (captured && pt::run("command -v tcpdump >/dev/null && command -v tshark >/dev/null") != 0)
    PT_SKIP_WITHOUT_TOOL() << "tcpdump or tshark";
  const uint16_t vport = portBlock(), aport = (uint16_t)(vport + 4);
  ASSERT_NE(vport, 0);
  IpFlowConfig v = flow(vport), a = flow(aport);
  XJQVIDEO vid = videoRecord(src, pic.interlaced);
  XJQAUDIO aud = audioRecord();
  const uint32_t fields = pic.interlaced ? 2 : 1, perFrame = pic.packetsPerField * fields;
  Capture cap(vport, (size_t)perFrame * 12);
  ASSERT_TRUE(cap.bound);
  pt::TempDir dir;
  std::unique_ptr<lumrixtest::Background> dump;
  if (captured) {
    // Headers only (96 bytes a packet: up to the second row header),
    // nanosecond stamps; as many packets as our listener takes, then it
    // ends by itself (what its ring dropped it counts). The tap runs in
    // the sender's send call, so it is kept cheap: incoming only (on
    // loopback every packet also passes outgoing, a second copy), and the
    // ring handed over a block at a time: --immediate-mode's wake-up a
    // packet made a 1080-line sender late.
    dump.reset(new lumrixtest::Background(
        "tcpdump -i lo -n -Q in -s 96 -B 131072 --time-stamp-precision=nano -c " +
        std::to_string((size_t)perFrame * 12) + " -w '" + dir.file("v.pcap") + "' 'udp dst port " +
        std::to_string(vport) + "' 2>'" + dir.file("dump.log") + "'; echo $? >'" + dir.file("dump.done") + "'"));
    ASSERT_TRUE(waitFor([&] { return pt::runText("cat '" + dir.file("dump.log") + "'").find("listening on") != std::string::npos; },
                        std::chrono::seconds(30)))
        << pt::runText("cat '" + dir.file("dump.log") + "'");
  }
  // A capture on loopback sees each send whole, where a wire carries its
  // datagrams one by one: the captured run sends them one by one.
  const uint64_t backlogBefore = backlogDrops();
  NetIOSenderHandle* h = nullptr;
  if (captured) {
    // Once the sender bound the layer (it loads it on creation); before
    // its first picture.
    SegmentOffload offload = nullptr;
    h = kvnetioCreateSender(&v, &a, nullptr, NETIO_S2110, &vid, &aud, nullptr);
    ASSERT_NE(h, nullptr);
    offload = segmentOffloadSeam();
    if (!offload) kvnetioCloseSender(h);
    ASSERT_NE(offload, nullptr) << dlerror();
    offload(0);
  } else {
    h = kvnetioCreateSender(&v, &a, nullptr, NETIO_S2110, &vid, &aud, nullptr);
  }
  ASSERT_NE(h, nullptr);
  for (uint32_t i = 0; i < src.n; ++i) feed(h, src, i);
  ASSERT_TRUE(waitFor([&] { return cap.stop.load(); }, std::chrono::seconds(120)));
  if (dump) {
    EXPECT_TRUE(waitFor([&] { return access(dir.file("dump.done").c_str(), F_OK) == 0; }, std::chrono::seconds(120)))
        << "tcpdump did not take its packets";
  }
  kvnetioCloseSender(h);
  if (captured) segmentOffloadSeam()(1);
  const uint64_t backlog = backlogDrops() - backlogBefore;
  checkPacing(pic, cap.packets, cap.dropped + backlog, "our listener");
  if (dump) {
    dump->stop();
    const std::string log = pt::runText("cat '" + dir.file("dump.log") + "'");
    const size_t at = log.find(" packets dropped by kernel");
    size_t from = at == std::string::npos ? 0 : log.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    const uint64_t dumpDropped = at == std::string::npos ? 0 : strtoull(log.c_str() + from, nullptr, 10);
    checkPacing(pic, tsharkPackets(dir.file("v.pcap"), vport), dumpDropped + backlog, "tcpdump read by tshark");
  }
}

class St2110Pacing : public ::testing::TestWithParam<Paced> {};

TEST_P(St2110Pacing, TimestampsMarkersAndSpread) { pacedRun(GetParam(), false); }

// The same, as a packet capture sees the stream: tcpdump on loopback,
// read by tshark.
class St2110PacingCaptured : public St2110Pacing {};

TEST_P(St2110PacingCaptured, TcpdumpReadByTsharkSeesTheSame) { pacedRun(GetParam(), true); }

#ifdef LUMRIX_SANITIZER_RUN
INSTANTIATE_TEST_SUITE_P(Pictures, St2110Pacing, ::testing::Values(Paced{"p1080", 1920, 1080, false, 4320, 43.0 / 1125}));
#else
INSTANTIATE_TEST_SUITE_P(Pictures, St2110Pacing,
                         ::testing::Values(Paced{"p1080", 1920, 1080, false, 4320, 43.0 / 1125},
                                           Paced{"i576", 720, 576, true, 576, 26.0 / 625},
                                           Paced{"p2160", 3840, 2160, false, 17280, 43.0 / 2250}),
                         [](const ::testing::TestParamInfo<Paced>& i) { return std::string(i.param.name); });
#endif

// One datagram a send is dearer, and the capture takes a copy of each:
// pictures whose packets a loaded machine still sends on time that way
// (1080 lines: 108,000 packets a second; 2160 lines, a packet a send, is
// not; under the sanitizers the smallest only, the 1080-line pacing being
// checked there without the capture).
#ifdef LUMRIX_SANITIZER_RUN
INSTANTIATE_TEST_SUITE_P(Pictures, St2110PacingCaptured, ::testing::Values(Paced{"i576", 720, 576, true, 576, 26.0 / 625}),
                         [](const ::testing::TestParamInfo<Paced>& i) { return std::string(i.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Pictures, St2110PacingCaptured,
                         ::testing::Values(Paced{"i576", 720, 576, true, 576, 26.0 / 625},
                                           Paced{"i1080", 1920, 1080, true, 2160, 22.0 / 1125},
                                           Paced{"p1080", 1920, 1080, false, 4320, 43.0 / 1125}),
                         [](const ::testing::TestParamInfo<Paced>& i) { return std::string(i.param.name); });
#endif

// With nothing new queued the last interlaced picture goes again with its
// fields exchanged: the repeat's first field carries the original's second
// field and the other way round.
TEST(St2110Repeat, InterlacedRepeatExchangesItsFields)
{
  Source src(1, 720, 576);
  if (!src.ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";
  const uint16_t vport = portBlock(), aport = (uint16_t)(vport + 4);
  ASSERT_NE(vport, 0);
  IpFlowConfig v = flow(vport), a = flow(aport);
  XJQVIDEO vid = videoRecord(src, true);
  XJQAUDIO aud = audioRecord();
  const uint32_t perField = 576;
  Capture cap(vport, (size_t)perField * 2 * 4, true);
  ASSERT_TRUE(cap.bound);
  NetIOSenderHandle* h = kvnetioCreateSender(&v, &a, nullptr, NETIO_S2110, &vid, &aud, nullptr);
  ASSERT_NE(h, nullptr);
  feed(h, src, 0);
  ASSERT_TRUE(waitFor([&] { return cap.stop.load(); }, std::chrono::seconds(60)));
  kvnetioCloseSender(h);
  // Frames by RTP time (a field's packets share one; the second field's is
  // 1800 on), kept only when every packet came, in order.
  struct Frame {
    uint32_t ts;
    std::vector<const Capture::Packet*> fields[2];
  };
  std::vector<Frame> frames;
  const auto& p = cap.packets;
  for (size_t k = 0; k < p.size(); ++k) {
    const uint32_t first = p[k].secondField ? p[k].ts - 1800 : p[k].ts;
    if (frames.empty() || frames.back().ts != first) frames.push_back({first, {}});
    frames.back().fields[p[k].secondField ? 1 : 0].push_back(&p[k]);
  }
  auto whole = [&](const Frame& f) {
    if (f.fields[0].size() != perField || f.fields[1].size() != perField) return false;
    for (int x = 0; x < 2; ++x)
      for (uint32_t i = 1; i < perField; ++i)
        if ((uint16_t)(f.fields[x][i - 1]->seq + 1) != f.fields[x][i]->seq) return false;
    return true;
  };
  auto same = [&](const Frame& a, int fa, const Frame& b, int fb) {
    for (uint32_t i = 0; i < perField; ++i)
      if (a.fields[fa][i]->payload != b.fields[fb][i]->payload) return false;
    return true;
  };
  ASSERT_GE(frames.size(), 3u);
  // The listener was bound first: its first frame is the picture itself.
  const Frame& original = frames.front();
  ASSERT_TRUE(whole(original)) << "the original picture arrived with gaps";
  ASSERT_FALSE(same(original, 0, original, 1)) << "a picture whose fields differ";
  uint32_t repeats = 0;
  for (size_t k = 1; k < frames.size(); ++k) {
    if (!whole(frames[k])) continue;
    ++repeats;
    EXPECT_TRUE(same(frames[k], 0, original, 1)) << "repeat " << k << ": first field";
    EXPECT_TRUE(same(frames[k], 1, original, 0)) << "repeat " << k << ": second field";
  }
  EXPECT_GE(repeats, 1u);
}

}  // namespace
