// TR-01 output: ffmpeg's JPEG 2000 codestreams and a sox tone handed to a
// sender leave as one transport stream, to a file or to UDP on loopback:
// tsinfo finds the programme's tables, ffprobe the 302M sound, ffmpeg's
// decode of the sound equals the tone bit for bit, kvx_tsr reads back the
// codestreams unchanged, and the programme keeps its target rate between
// its PCRs (the UDP output paced).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include "clipcore.h"
#include "configscratch.h"
#include "framemem.h"
#include "kvnetio.h"
#include "loopbackport.h"
#include "madeonce.h"
#include "plugin_test_util.h"
#include "stderrcapture.h"
#include "toolrun.h"
#include "udpcatch.h"
#include "xjqrecords.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 240, kFrames = 10;
constexpr uint32_t kPairBytes = 48000 / 25 * 4;  // 16-bit stereo a frame

struct Tr01Source {
  Tr01Source()
  {
    if (!pt::haveFfmpeg() || system("command -v sox >/dev/null 2>&1") != 0) return;
    if (pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                " -c:v libopenjpeg -format j2k -f image2 '" + dir.file("f%02d.j2k") + "'") != 0)
      return;
    for (uint32_t i = 1; i <= kFrames; ++i) {
      char name[16];
      snprintf(name, sizeof name, "f%02u.j2k", i);
      codestreams.push_back(pt::readFile(dir.file(name)));
      if (codestreams.back().empty()) return;
    }
    const std::string pcm = dir.file("tone.raw");
    if (pt::run("sox -n -r 48000 -b 16 -c 2 -e signed-integer -t raw '" + pcm + "' synth " +
                std::to_string(kFrames / 25.0) + " sine 440 sine 620 gain -3") != 0)
      return;
    tone = pt::readFile(pcm);
  }
  bool ok() const { return codestreams.size() == kFrames && tone.size() >= size_t(kPairBytes) * kFrames; }
  uint32_t largest() const
  {
    size_t n = 0;
    for (const auto& c : codestreams) n = std::max(n, c.size());
    return uint32_t(n);
  }
  pt::TempDir dir;
  std::vector<std::vector<uint8_t>> codestreams;
  std::vector<uint8_t> tone;
};

Tr01Source* g_src = nullptr;

// The stream's own rate: the bits between the first and the last PCR on
// `pid` over the time the two PCRs are apart (0 without two PCRs).
double PcrRate(const std::vector<uint8_t>& ts, uint16_t pid)
{
  bool have = false;
  size_t firstAt = 0, lastAt = 0;
  uint64_t first = 0, last = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) continue;
    const uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 | uint64_t(p[9]) << 1 |
                          uint64_t(p[10]) >> 7;
    const uint64_t pcr = base * 300 + ((uint64_t(p[10]) & 1) << 8 | p[11]);
    if (!have) {
      first = pcr;
      firstAt = at;
      have = true;
    }
    last = pcr;
    lastAt = at;
  }
  if (!have || last <= first) return 0;
  return double(lastAt - firstAt) * 8.0 / (double(last - first) / 27e6);
}

uint32_t queuedFrames(NetIOSenderHandle* h)
{
  uint32_t v = 0, a = 0;
  kvnetioGetQueueLevels(h, 0, &v, &a);
  return v + a;
}

// A heap frame holding `bytes`, for the sender to take over.
DFRAME* frameOf(const uint8_t* bytes, size_t n)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, uint32_t(n), sizeof(DFRAME), &f) != 0) return nullptr;
  memcpy(f->data, bytes, n);
  f->length = uint32_t(n);
  return f;
}

// Once the queues are empty, a few periods more (the last frame out, then
// repeated: the rate holds), then the close.
void drainAndClose(NetIOSenderHandle* h, int periodsMs)
{
  ASSERT_TRUE(lumrixtest::waitFor([&] { return queuedFrames(h) == 0; }, std::chrono::seconds(10)));
  const auto tail = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodsMs);
  lumrixtest::waitFor([&] { return std::chrono::steady_clock::now() >= tail; }, std::chrono::seconds(2));
  EXPECT_EQ(kvnetioCloseSender(h), 0);
}

struct Tr01Road {
  const char* name;
  bool udp;
  bool rtp;
  uint32_t dataRate;  // kbit/s; 0: room for the largest picture
};
void PrintTo(const Tr01Road& r, std::ostream* os) { *os << r.name; }

class NetIOTr01 : public ::testing::TestWithParam<Tr01Road> {
protected:
  static void SetUpTestSuite() { g_src = new Tr01Source; }
  static void TearDownTestSuite()
  {
    delete g_src;
    g_src = nullptr;
  }
  lumrixtest::ConfigScratch m_config{"k80-tr01"};
};

}  // namespace

TEST_P(NetIOTr01, CodestreamsAndToneReadBackUnchanged)
{
  if (!g_src->ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg (libopenjpeg) and sox";
  const Tr01Road& road = GetParam();
  std::unique_ptr<lumrixtest::UdpCatcher> catcher(road.udp ? new lumrixtest::UdpCatcher(road.rtp) : nullptr);
  if (catcher) {
    ASSERT_NE(catcher->port, 0);
  }
  const std::string path = g_src->dir.file(std::string(road.name) + ".ts");
  IpFlowConfig flow{};
  if (catcher)
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "%s://127.0.0.1:%u", road.rtp ? "rtp" : "udp",
             unsigned(catcher->port));
  else
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "%s", path.c_str());
  // Room for the largest picture with a fifth to spare: the rest is stuffing.
  flow.dataRate = road.dataRate ? road.dataRate : g_src->largest() * 8u * 25u / 1000u * 6u / 5u;
  XJQVIDEO vid{};
  vid.bmi.size = sizeof(vid.bmi);
  vid.bmi.width = kWidth;
  vid.bmi.height = kHeight;
  vid.bmi.compression = vid.fccHandler = XJQ_FCC('J', '2', 'G', '_');
  vid.fccType = XJQ_FCC('v', 'i', 'd', 's');
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_TR01, &vid, &aud, nullptr);
  ASSERT_TRUE(h);
  const auto queued = [h] { return queuedFrames(h); };
  // One frame kept queued ahead of the sender's tick; a slow machine may
  // still miss a tick, and the sender then repeats its last frame.
  for (uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(lumrixtest::waitFor([&] { return queued() <= 2; }, std::chrono::seconds(10)));
    const auto& cs = g_src->codestreams[i];
    DFRAME* a = frameOf(g_src->tone.data() + size_t(i) * kPairBytes, kPairBytes);
    ASSERT_TRUE(a);
    EXPECT_EQ(kvnetioAddAudio(h, a, 0, 1), 0);
    DFRAME* f = frameOf(cs.data(), cs.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(kvnetioAddVideo(h, f, 1), 0);
  }
  drainAndClose(h, 400);

  const double target = 48000.0 * 20 * 1.2 * 2 + double(flow.dataRate) * 1000.0;
  if (catcher) {
    // The paced output drains within its ring's time.
    lumrixtest::waitFor([&] { return catcher->QuietFor(std::chrono::milliseconds(300)); }, std::chrono::seconds(5));
    catcher->Stop();
    EXPECT_EQ(catcher->badRtp, 0u);
    ASSERT_GT(catcher->datagrams, 10u);
    // Paced, not in one burst and not starved; the clock of a loaded
    // machine (or a sanitizer) allows no closer look: the stream's own
    // rate is checked below.
    const double seconds = catcher->Seconds();
    const double bits = double(catcher->spanBytes) * 8.0;
    EXPECT_GT(bits / seconds, target * 0.5) << bits << " bits in " << seconds << " s";
    EXPECT_LT(bits / seconds, target * 1.5) << bits << " bits in " << seconds << " s";
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    fwrite(catcher->payload.data(), 1, catcher->payload.size(), out);
    fclose(out);
  }

  // Null stuffing keeps the programme at its target rate between its PCRs.
  EXPECT_NEAR(PcrRate(pt::readFile(path), 2001), target, target * 0.05);

  const std::string info = pt::runText("tsinfo '" + path + "' 2>&1");
  EXPECT_NE(info.find("is PMT with PID 1389 (5001)"), std::string::npos) << info;
  EXPECT_NE(info.find("PCR PID 07d1 (2001)"), std::string::npos) << info;
  EXPECT_NE(info.find("PID 07d1 (2001) -> Stream type 21"), std::string::npos) << info;
  EXPECT_NE(info.find("PID 0bb9 (3001) -> Stream type 06"), std::string::npos) << info;
  EXPECT_NE(info.find("Registration BSSD"), std::string::npos) << info;
  const std::string sound = pt::runText("ffprobe -v error -select_streams a:0 -show_entries "
                                        "stream=codec_name,sample_rate,channels -of default=nw=1 '" + path + "'");
  EXPECT_NE(sound.find("codec_name=s302m\nsample_rate=48000\nchannels=2"), std::string::npos) << sound;
  std::vector<uint8_t> pcm;
  pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16le -", &pcm);
  // The tone's frames bit for bit and in order, each possibly followed by
  // repeats of itself (ticks that found no newer sound), none lost.
  ASSERT_GE(pcm.size(), size_t(kPairBytes) * kFrames);
  uint32_t tone = 0;
  for (size_t at = 0; at + kPairBytes <= pcm.size(); at += kPairBytes) {
    const uint8_t* got = pcm.data() + at;
    if (tone < kFrames && memcmp(got, g_src->tone.data() + size_t(tone) * kPairBytes, kPairBytes) == 0) {
      ++tone;
      continue;
    }
    ASSERT_GT(tone, 0u) << "sound frame " << at / kPairBytes;
    ASSERT_EQ(memcmp(got, g_src->tone.data() + size_t(tone - 1) * kPairBytes, kPairBytes), 0)
        << "sound frame " << at / kPairBytes << " is neither tone frame " << tone << " nor a repeat of the one before";
  }
  EXPECT_EQ(tone, kFrames);

  // The codestreams as kvx_tsr reads them: the source's in order, then the
  // last repeated while nothing newer came.
  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.bmi.width, int32_t(kWidth));
  EXPECT_EQ(std::abs(f.vid.bmi.height), int32_t(kHeight));
  EXPECT_EQ(f.vid.rate * 1, f.vid.scale * 25u);
  uint32_t next = 0;
  for (uint32_t n = 0; n < 64; ++n) {
    std::vector<uint8_t> cs;
    if (f.read(n, &cs) != 0) break;
    if (n == 0 && !lumrixtest::haveTool("opj_dump")) {
      if (lumrixtest::onCi()) ADD_FAILURE() << "opj_dump is needed";
    } else if (n == 0) {
      // OpenJPEG's own reading of the first codestream read back.
      const std::string j2k = g_src->dir.file(std::string(road.name) + "_first.j2k");
      FILE* o = fopen(j2k.c_str(), "wb");
      ASSERT_TRUE(o);
      fwrite(cs.data(), 1, cs.size(), o);
      fclose(o);
      const std::string dump = pt::runText("opj_dump -i '" + j2k + "' 2>&1");
      EXPECT_NE(dump.find("Main header has been correctly decoded"), std::string::npos) << dump;
      EXPECT_NE(dump.find("x1=320, y1=240"), std::string::npos) << dump;
    }
    if (next < kFrames && cs == g_src->codestreams[next]) {
      ++next;
      continue;
    }
    ASSERT_GT(next, 0u) << "picture " << n;
    EXPECT_EQ(cs, g_src->codestreams[next - 1]) << "picture " << n;
  }
  EXPECT_EQ(next, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Destinations, NetIOTr01,
                         ::testing::Values(Tr01Road{"file", false, false, 0}, Tr01Road{"udp", true, false, 0},
                                           Tr01Road{"rtp", true, true, 0},
                                           // Many frames of stuffing between two PCRs in the sender's ring.
                                           Tr01Road{"udp_80mbit", true, false, 80000}),
                         [](const ::testing::TestParamInfo<Tr01Road>& i) { return std::string(i.param.name); });

// Destinations TR-01 does not write to are refused at the start, with the
// output's line and the reason; the ones it takes open (a UDP socket needs
// no listener): URLs, the flow's bare IPv4 address with its port, a
// multicast group sent from an interface, a hop limit. A name that is no
// address is never written as a file.
TEST(NetIOTr01Setup, DestinationsTakenAndRefused)
{
  lumrixtest::ConfigScratch config{"k80-tr01-setup"};
  pt::TempDir dir;
  struct Case {
    std::string url;
    uint32_t port;       // the flow's destination port
    const char* itf;     // the flow's interface
    bool taken;
    const char* reason;  // refused: the log's reason ("" refused by the open)
  };
  const Case cases[] = {
      {"udp://127.0.0.1:5010", 0, "", true, ""},
      {"rtp://127.0.0.1:5010", 0, "", true, ""},
      {"tr01://127.0.0.1:5010", 0, "", true, ""},
      {"tr01://rtp://127.0.0.1:5010", 0, "", true, ""},
      {"udp://127.0.0.1", 5010, "", true, ""},
      {"udp://localhost:5010/", 0, "", true, ""},
      {"127.0.0.1", 5010, "", true, ""},
      {"127.0.0.1:5010", 0, "", true, ""},
      {"udp://239.1.1.1:5010", 0, "127.0.0.1", true, ""},
      {"udp://239.1.1.1:5010?localaddr=127.0.0.1&ttl=16", 0, "", true, ""},
      {"rtp://127.0.0.1:5010?ttl=1", 0, "", true, ""},
      {dir.file("out.ts"), 0, "", true, ""},
      {"srt://127.0.0.1:5000", 0, "", false, "the scheme is neither"},
      {"c:/out.ts", 0, "", false, "the port is not"},
      {"out.ts", 5010, "", false, "neither a udp:// or rtp:// URL"},
      {"127.0.0.1", 0, "", false, "no port"},
      {"udp://127.0.0.1:99999", 0, "", false, "the port is not"},
      {"udp://127.0.0.1:50x0", 0, "", false, "the port is not"},
      {"udp://:5010", 0, "", false, "no host"},
      {"udp://[::1]:5010", 0, "", false, "the host is no IPv4 address or name"},
      {"udp://127.0.0.1:5010?ttl=0", 0, "", false, "ttl is not"},
      {"udp://127.0.0.1:5010?ttl=256", 0, "", false, "ttl is not"},
      {"udp://239.1.1.1:5010?localaddr=eth0", 0, "", false, "localaddr is no IPv4"},
      {"udp://127.0.0.1:5010?pkt_size=1316", 0, "", false, "an option other than"},
      {"udp://239.1.1.1:5010", 0, "192.0.2.77", false, ""},
      {"", 0, "", false, ""},
      {dir.file("missing/dir/out.ts"), 0, "", false, ""},
  };
  XJQVIDEO vid{};
  vid.bmi.width = 320;
  vid.bmi.height = 240;
  vid.fccHandler = vid.bmi.compression = XJQ_FCC('J', '2', 'G', '_');
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  for (const Case& c : cases) {
    IpFlowConfig flow{};
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "%s", c.url.c_str());
    snprintf(flow.interfaceIp, sizeof flow.interfaceIp, "%s", c.itf);
    flow.destinationPort = c.port;
    lumrixtest::StderrCapture err;
    NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_TR01, &vid, &aud, nullptr);
    EXPECT_EQ(h != nullptr, c.taken) << c.url;
    if (h) {
      EXPECT_EQ(kvnetioCloseSender(h), 0);
    } else if (!c.url.empty()) {
      EXPECT_NE(err.text().find("Unable to setup send TR01 <" + c.url + "> "), std::string::npos) << err.text();
      if (c.reason[0]) {
        EXPECT_NE(err.text().find("TR01 destination <" + c.url + "> refused: " + c.reason), std::string::npos)
            << err.text();
      }
    }
    if (!c.taken) {
      EXPECT_EQ(access("out.ts", F_OK), -1) << c.url << ": written as a file";
    }
  }
  // The flow's bare address and port is the network, not a file: the
  // stream arrives there (an MPEG-2 picture of made-up bytes: it goes as
  // it comes).
  {
    XJQVIDEO mpeg = vid;
    mpeg.fccHandler = mpeg.bmi.compression = XJQ_FCC('m', 'g', '0', '2');
    const std::vector<uint8_t> picture(4000, 0x5A);
    lumrixtest::UdpCatcher catcher(false);
    ASSERT_NE(catcher.port, 0);
    IpFlowConfig flow{};
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "127.0.0.1");
    flow.destinationPort = catcher.port;
    flow.dataRate = 2000;
    NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_TR01, &mpeg, &aud, nullptr);
    ASSERT_TRUE(h);
    DFRAME* f = frameOf(picture.data(), picture.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(kvnetioAddVideo(h, f, 1), 0);
    drainAndClose(h, 200);
    lumrixtest::waitFor([&] { return catcher.QuietFor(std::chrono::milliseconds(300)); }, std::chrono::seconds(5));
    catcher.Stop();
    EXPECT_GT(catcher.datagrams, 0u);
    EXPECT_EQ(catcher.payload.size() % 188, 0u);
    EXPECT_EQ(catcher.payload.empty() ? 0 : catcher.payload[0], 0x47) << "transport packets";
  }
  // Pictures other than JPEG 2000, MPEG-2 and H.264 are no TR-01 stream.
  vid.fccHandler = vid.bmi.compression = XJQ_FCC('v', '2', '1', '0');
  IpFlowConfig flow{};
  snprintf(flow.destinationIp, sizeof flow.destinationIp, "udp://127.0.0.1:5010");
  EXPECT_EQ(kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_TR01, &vid, &aud, nullptr), nullptr);
}

namespace {

// Intra-only MPEG-2 and H.264 pictures (each one decodable alone, so a
// repeated picture decodes to the same image) as ffmpeg encodes them.
struct CodedPictures {
  const char* name;
  uint32_t code;
  const char* encoder;  // ffmpeg options
  const char* demuxer;  // to decode the joined pictures
  const char* codecName;
  const char* tsinfoType;
  const char* descriptor;  // as tsinfo shows it
};
void PrintTo(const CodedPictures& c, std::ostream* os) { *os << c.name; }
// The pictures and whether they go over UDP on loopback (else to a file).
class NetIOTr01Coded : public ::testing::TestWithParam<std::tuple<CodedPictures, bool>> {};

std::vector<std::string> frameHashes(const std::string& text)
{
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

// The pictures go out on PID 2001 as they came, to a file or over UDP:
// ffprobe finds the codec there, ffmpeg's decode of what was written or
// caught gives the source's decoded frames in order (a repeated picture
// while nothing newer came), and stuffing keeps the target rate.
TEST_P(NetIOTr01Coded, PicturesOnPid2001DecodeAsTheSource)
{
  const CodedPictures& c = std::get<0>(GetParam());
  const bool udp = std::get<1>(GetParam());
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config{"k80-tr01-coded"};
  pt::TempDir dir;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                    std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(kFrames) + " " + c.encoder +
                    " -f image2 '" + dir.file("p%02d.es") + "'"),
            0);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> joined;
  size_t largest = 0;
  for (uint32_t i = 1; i <= kFrames; ++i) {
    char name[16];
    snprintf(name, sizeof name, "p%02u.es", i);
    pictures.push_back(pt::readFile(dir.file(name)));
    ASSERT_FALSE(pictures.back().empty()) << name;
    joined.insert(joined.end(), pictures.back().begin(), pictures.back().end());
    largest = std::max(largest, pictures.back().size());
  }
  FILE* es = fopen(dir.file("all.es").c_str(), "wb");
  ASSERT_TRUE(es);
  fwrite(joined.data(), 1, joined.size(), es);
  fclose(es);
  const std::vector<std::string> want = frameHashes(
      pt::runText("ffmpeg -nostdin -v error -f " + std::string(c.demuxer) + " -i '" + dir.file("all.es") + "' -f framemd5 -"));
  ASSERT_EQ(want.size(), size_t(kFrames));

  const std::string path = dir.file("out.ts");
  std::unique_ptr<lumrixtest::UdpCatcher> catcher(udp ? new lumrixtest::UdpCatcher(false) : nullptr);
  if (catcher) {
    ASSERT_NE(catcher->port, 0);
  }
  IpFlowConfig flow{};
  if (catcher)
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "udp://127.0.0.1:%u", unsigned(catcher->port));
  else
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "%s", path.c_str());
  flow.dataRate = uint32_t(largest * 8u * 25u / 1000u * 6u / 5u);
  XJQVIDEO vid{};
  vid.bmi.size = sizeof(vid.bmi);
  vid.bmi.width = kWidth;
  vid.bmi.height = kHeight;
  vid.bmi.compression = vid.fccHandler = c.code;
  vid.fccType = XJQ_FCC('v', 'i', 'd', 's');
  vid.rate = 25;
  vid.scale = 1;
  // Profile, compatibility and level for the AVC descriptor (High, 3.0).
  vid.palette[0] = XJQRGBQUAD{0x64, 0x00, 0x1E, 0};
  XJQAUDIO aud{};
  NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_TR01, &vid, &aud, nullptr);
  ASSERT_TRUE(h);
  for (const auto& p : pictures) {
    ASSERT_TRUE(lumrixtest::waitFor([&] { return queuedFrames(h) <= 1; }, std::chrono::seconds(10)));
    DFRAME* f = frameOf(p.data(), p.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(kvnetioAddVideo(h, f, 1), 0);
  }
  drainAndClose(h, 200);
  if (catcher) {
    lumrixtest::waitFor([&] { return catcher->QuietFor(std::chrono::milliseconds(300)); }, std::chrono::seconds(5));
    catcher->Stop();
    ASSERT_GT(catcher->datagrams, 10u);
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    fwrite(catcher->payload.data(), 1, catcher->payload.size(), out);
    fclose(out);
  }
  // No sound: the target is the pictures' data rate.
  const double target = double(flow.dataRate) * 1000.0;
  EXPECT_NEAR(PcrRate(pt::readFile(path), 2001), target, target * 0.05);

  const std::string probe = pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,id "
                                        "-of default=nw=1 '" + path + "'");
  EXPECT_NE(probe.find(std::string("codec_name=") + c.codecName), std::string::npos) << probe;
  EXPECT_NE(probe.find("id=0x7d1"), std::string::npos) << probe;
  const std::string info = pt::runText("tsinfo -v '" + path + "' 2>&1");
  EXPECT_NE(info.find(c.tsinfoType), std::string::npos) << info;
  EXPECT_NE(info.find("PCR PID 07d1 (2001)"), std::string::npos) << info;
  if (c.code == XJQ_FCC('h', '2', '6', '4')) {
    EXPECT_NE(info.find(c.descriptor), std::string::npos) << info;
  }
  const std::vector<std::string> got =
      frameHashes(pt::runText("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -f framemd5 -"));
  uint32_t next = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (next < kFrames && got[i] == want[next]) {
      ++next;
      continue;
    }
    ASSERT_GT(next, 0u) << "frame " << i;
    ASSERT_EQ(got[i], want[next - 1]) << "frame " << i << " is neither source frame " << next
                                      << " nor a repeat of the one before";
  }
  EXPECT_EQ(next, kFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, NetIOTr01Coded,
    ::testing::Combine(::testing::Values(CodedPictures{"mpeg2", XJQ_FCC('m', 'g', '0', '2'), "-c:v mpeg2video -g 1 -bf 0 -q:v 3",
                                    "mpegvideo", "mpeg2video", "PID 07d1 (2001) -> Stream type 02", ""},
                      CodedPictures{"h264", XJQ_FCC('h', '2', '6', '4'),
                                    "-c:v libx264 -g 1 -bf 0 -pix_fmt yuv420p -x264-params repeat-headers=1", "h264",
                                    "h264", "PID 07d1 (2001) -> Stream type 1b",
                                    "ES info (6 bytes): 28 04 64 00 1e 3f"}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<CodedPictures, bool>>& i) {
      return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_udp" : "_file");
    });

namespace {

// A caller that keeps `ahead` frames queued before the sender's clock, its
// sound handed in before or after its picture; with `channels` past 2 the
// output carries pairs the caller never feeds.
struct AheadRow {
  const char* name;
  uint32_t ahead;
  bool soundFirst;
  uint16_t channels = 2;
};
void PrintTo(const AheadRow& r, std::ostream* os) { *os << r.name; }
class NetIOTr01Ahead : public ::testing::TestWithParam<AheadRow> {};

constexpr uint32_t kAheadFrames = 50, kFrameSamples = 48000 / 25;

// ffprobe's packet times (90 kHz) of stream `select` of a transport stream.
std::vector<int64_t> packetTimes(const std::string& path, const char* select)
{
  std::vector<int64_t> out;
  const std::string text = pt::runText(std::string("ffprobe -v error -select_streams ") + select +
                                       " -show_entries packet=pts -of csv=p=0 '" + path + "'");
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) out.push_back(atoll(text.substr(at, end - at).c_str()));
    at = end + 1;
  }
  return out;
}

}  // namespace

// An MPEG-2 clip with a chirp (no two sound frames alike) goes out frame by
// frame with the caller queueing ahead; what arrives on loopback is read by
// ffprobe and ffmpeg: each picture is one of the clip's, in order, and the
// sound of the same time is the clip's sound of that picture to the sample
// (ffmpeg's decode of the clip), from the first frame to the last. A caller
// within the sender's queue loses nothing; one further ahead loses whole
// frames, never a picture without its sound.
TEST_P(NetIOTr01Ahead, SoundStaysWithItsPictures)
{
  const AheadRow& row = GetParam();
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config{"k80-tr01-ahead"};
  pt::TempDir dir;
  const std::string seconds = std::to_string(kAheadFrames / 25);
  const std::string recipe = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:d=" + seconds +
                             " -f lavfi -i 'aevalsrc=0.4*sin(2*PI*(300+1500*t)*t)|0.4*cos(2*PI*(500+900*t)*t):s=48000:d=" +
                             seconds + "' -c:v mpeg2video -g 1 -bf 0 -q:v 3 -threads 1 -c:a pcm_s16le -fflags +bitexact ";
  const std::string clip = dir.file("clip.mov");
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, clip, [&](const std::string& to) {
    return pt::run(recipe + "'" + to + "'") == 0;
  })) << "ffmpeg could not make the clip";
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:v -c copy -f image2 '" + dir.file("p%03d.m2v") + "'"), 0);
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t i = 1; i <= kAheadFrames; ++i) {
    char name[16];
    snprintf(name, sizeof name, "p%03u.m2v", i);
    pictures.push_back(pt::readFile(dir.file(name)));
    ASSERT_FALSE(pictures.back().empty()) << name;
  }
  std::vector<uint8_t> sound;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:a -f s16le -", &sound), 0);
  ASSERT_EQ(sound.size(), size_t(kAheadFrames) * kFrameSamples * 4);
  const std::vector<std::string> want =
      frameHashes(pt::runText("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:v -f framemd5 -"));
  ASSERT_EQ(want.size(), size_t(kAheadFrames));

  lumrixtest::UdpCatcher catcher(false);
  ASSERT_NE(catcher.port, 0);
  IpFlowConfig flow{};
  snprintf(flow.destinationIp, sizeof flow.destinationIp, "udp://127.0.0.1:%u", unsigned(catcher.port));
  size_t largest = 0;
  for (const auto& p : pictures) largest = std::max(largest, p.size());
  flow.dataRate = uint32_t(largest * 8u * 25u / 1000u * 6u / 5u);
  XJQVIDEO vid{};
  vid.bmi.size = sizeof(vid.bmi);
  vid.bmi.width = 320;
  vid.bmi.height = 240;
  vid.bmi.compression = vid.fccHandler = XJQ_FCC('m', 'g', '0', '2');
  vid.fccType = XJQ_FCC('v', 'i', 'd', 's');
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, row.channels, 16);
  NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_TR01, &vid, &aud, nullptr);
  ASSERT_TRUE(h);
  for (uint32_t i = 0; i < kAheadFrames; ++i) {
    // The next frame as soon as the sender has taken a picture.
    ASSERT_TRUE(lumrixtest::waitFor(
        [&] {
          uint32_t v = 0, a = 0;
          kvnetioGetQueueLevels(h, 0, &v, &a);
          return v < row.ahead;
        },
        std::chrono::seconds(10)));
    DFRAME* a = frameOf(sound.data() + size_t(i) * kFrameSamples * 4, kFrameSamples * 4);
    DFRAME* f = frameOf(pictures[i].data(), pictures[i].size());
    ASSERT_TRUE(a && f);
    if (row.soundFirst) {
      EXPECT_EQ(kvnetioAddAudio(h, a, 0, 1), 0);
    }
    EXPECT_EQ(kvnetioAddVideo(h, f, 1), 0);
    if (!row.soundFirst) {
      EXPECT_EQ(kvnetioAddAudio(h, a, 0, 1), 0);
    }
  }
  drainAndClose(h, 200);
  lumrixtest::waitFor([&] { return catcher.QuietFor(std::chrono::milliseconds(300)); }, std::chrono::seconds(5));
  catcher.Stop();
  const std::string path = dir.file("out.ts");
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_TRUE(out);
  fwrite(catcher.payload.data(), 1, catcher.payload.size(), out);
  fclose(out);

  // Each picture's place in the clip, by its decode.
  const std::vector<std::string> got =
      frameHashes(pt::runText("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -f framemd5 -"));
  const std::vector<int64_t> videoTimes = packetTimes(path, "v:0"), soundTimes = packetTimes(path, "a:0");
  ASSERT_EQ(got.size(), videoTimes.size());
  std::map<int64_t, uint32_t> pictureAt;
  uint32_t last = 0, seen = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    const auto it = std::find(want.begin(), want.end(), got[k]);
    ASSERT_NE(it, want.end()) << "picture " << k << " is none of the clip's";
    const uint32_t index = uint32_t(it - want.begin());
    ASSERT_GE(index, last) << "picture " << k << " out of order";
    seen += k == 0 || index != last;
    last = index;
    pictureAt[videoTimes[k]] = index;
  }
  EXPECT_EQ(last, kAheadFrames - 1) << "the last picture never left";
  if (row.ahead <= 3) {
    EXPECT_EQ(seen, kAheadFrames) << "pictures lost";
  }

  // Each sound frame's place in the clip, to the sample, against its picture's.
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -", &pcm), 0);
  const size_t frameBytes = size_t(kFrameSamples) * 4;
  ASSERT_EQ(pcm.size(), soundTimes.size() * frameBytes);
  uint32_t paired = 0;
  for (size_t j = 0; j < soundTimes.size(); ++j) {
    const auto it = pictureAt.find(soundTimes[j]);
    if (it == pictureAt.end()) continue;
    ++paired;
    const uint8_t* frame = pcm.data() + j * frameBytes;
    if (memcmp(frame, sound.data() + size_t(it->second) * frameBytes, frameBytes) == 0) continue;
    long offset = -1;
    for (size_t at = 0; at + frameBytes <= sound.size() && offset < 0; at += 4)
      if (memcmp(frame, sound.data() + at, frameBytes) == 0) offset = long(at / 4);
    ADD_FAILURE() << "the sound at " << soundTimes[j] << " lies " << (offset < 0 ? 0 : offset - long(it->second * kFrameSamples))
                  << " samples from its picture's (picture " << it->second << ", sound at sample " << offset << ")";
    return;
  }
  EXPECT_GE(paired + 2, uint32_t(soundTimes.size())) << "sound without a picture of its time";
  EXPECT_GE(paired, seen);
}

INSTANTIATE_TEST_SUITE_P(Callers, NetIOTr01Ahead,
                         ::testing::Values(AheadRow{"one_sound_first", 1, true}, AheadRow{"one_picture_first", 1, false},
                                           AheadRow{"three_sound_first", 3, true},
                                           AheadRow{"three_picture_first", 3, false},
                                           AheadRow{"eight_sound_first", 8, true},
                                           AheadRow{"eight_picture_first", 8, false},
                                           // Pictures wait for the second pair only a few ticks.
                                           AheadRow{"three_second_pair_never_fed", 3, false, 4}),
                         [](const ::testing::TestParamInfo<AheadRow>& i) { return std::string(i.param.name); });
