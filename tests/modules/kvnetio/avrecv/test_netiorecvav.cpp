// The receiver's compressed types (TR-01, RTP, UDP, SRT) over loopback:
// ffmpeg sends a coded clip, and every picture the receiver hands out must
// be one of ffmpeg's own v210 decodes of that clip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "kvnetio.h"
#include "loopbackport.h"
#include "netiorecv.h"
#include "netiorecvav.h"
#include "netiorecvframe.h"
#include "stderrcapture.h"
#include "toolrun.h"
#include "v210compare.h"

using lumrixtest::Background;

namespace {

constexpr uint32_t kW = 320, kH = 240, kFrames = 10;
constexpr uint32_t kStride = (kW + 47) / 48 * 128;
constexpr uint32_t kPicture = kStride * kH;

// The clips, coded once, and ffmpeg's v210 decode of each.
struct Clip {
  std::string path;
  std::vector<std::string> reference;  // one v210 picture each
};

class NetIORecvAvTest : public ::testing::Test {
protected:
  static std::string dir;
  static Clip h264, mjpeg, mpeg2, other;

  static void SetUpTestSuite()
  {
    if (!lumrixtest::haveTool("ffmpeg")) return;
    char tmpl[] = "/tmp/netiorecvav-XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string src =
        "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=s=320x240:r=25 -frames:v 10 ";
    make(h264, src + "-pix_fmt yuv420p -c:v libx264 -g 2 -bf 0", "h264.mkv");
    make(mjpeg, src + "-pix_fmt yuvj420p -c:v mjpeg -huffman default -q:v 3", "mjpeg.mkv");
    make(mpeg2, src + "-pix_fmt yuv420p -c:v mpeg2video -g 2 -bf 0 -q:v 3", "mpeg2.mkv");
    // Another sender's pictures, none like the first's.
    make(other, "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=s=320x240:r=25 -frames:v 10 "
                "-pix_fmt yuv420p -c:v libx264 -threads 1 -g 2 -bf 0", "other.mkv");
  }
  static void TearDownTestSuite()
  {
    if (!dir.empty()) lumrixtest::run("rm -rf '" + dir + "'");
  }
  static void make(Clip& c, const std::string& encode, const std::string& name)
  {
    c.path = dir + "/" + name;
    lumrixtest::run(encode + " -y '" + c.path + "'");
    const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -hide_banner -loglevel error -i '" + c.path +
                                                 "' -c:v v210 -f rawvideo -");
    for (size_t at = 0; at + kPicture <= raw.size(); at += kPicture) c.reference.push_back(raw.substr(at, kPicture));
  }
  void SetUp() override { LUMRIX_NEED_TOOLS("ffmpeg"); }
};

std::string NetIORecvAvTest::dir;
Clip NetIORecvAvTest::h264, NetIORecvAvTest::mjpeg, NetIORecvAvTest::mpeg2, NetIORecvAvTest::other;

std::vector<uint16_t> samples(const uint8_t* v210) { return lumrixtest::v210Samples(v210, kW, kH); }

// A record asking for a picture only, as v210 of the clip's size, into buf.
NetIORecvFrame pictureRecord(std::vector<uint8_t>& buf)
{
  NetIORecvFrame rec{};
  rec.video = buf.data();
  rec.videoCapacity = uint32_t(buf.size());
  rec.width = kW;
  rec.height = kH;
  rec.videoCode = NETIO_FCC_V210;
  rec.flags = NETIO_RF_VIDEO | NETIO_RF_CALLER_OWNS;
  return rec;
}

struct Case {
  const char* name;
  uint32_t type;
  const Clip* clip;
  // The sender; {port}, {clip} and {sdp} are filled in.
  const char* send;
  bool sdp;  // the flow names the SDP file, else address and port
};

std::string subst(std::string s, const std::string& key, const std::string& value)
{
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

}  // namespace

TEST_F(NetIORecvAvTest, PicturesOfEachTypeAreFfmpegsDecode)
{
  const Clip* kH264 = &h264;
  const Case cases[] = {
      {"RTP H.264 (RFC 6184) by its SDP", NETIO_RTP, kH264, "-c copy -f rtp -sdp_file {sdp} rtp://127.0.0.1:{port}",
       true},
      {"RTP JPEG (RFC 2435) by its SDP", NETIO_RTP, &mjpeg,
       "-c copy -f rtp -sdp_file {sdp} rtp://127.0.0.1:{port}", true},
      {"UDP transport stream, H.264", NETIO_UDP, kH264, "-c copy -f mpegts udp://127.0.0.1:{port}?pkt_size=1316",
       false},
      {"TR-01 transport stream, MPEG-2", NETIO_TR01, &mpeg2,
       "-c copy -f mpegts udp://127.0.0.1:{port}?pkt_size=1316", false},
      {"SRT transport stream, H.264", NETIO_SRT, kH264, "-c copy -f mpegts srt://127.0.0.1:{port}?mode=caller",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clip& clip = *c.clip;
    ASSERT_EQ(clip.reference.size(), kFrames);
    const uint16_t port = lumrixtest::freeUdpPortPair();
    ASSERT_NE(port, 0);
    // Ports come again case after case: no SDP of an earlier one may stay.
    const std::string sdp = dir + "/" + std::to_string(port) + ".sdp";
    unlink(sdp.c_str());
    IpFlowConfig flow{};
    if (c.sdp) {
      snprintf(flow.destinationIp, sizeof flow.destinationIp, "%s", sdp.c_str());
    } else {
      snprintf(flow.destinationIp, sizeof flow.destinationIp, "127.0.0.1");
      flow.destinationPort = port;
    }
    void* rx = kvnetioCreateReceiver(&flow, nullptr, nullptr, c.type);
    ASSERT_NE(rx, nullptr);
    // The SRT caller is refused until our listener is up: it tries again.
    std::string cmd = subst(subst(subst(c.send, "{port}", std::to_string(port)), "{sdp}", sdp), "{clip}", clip.path);
    cmd = "ffmpeg -nostdin -hide_banner -loglevel quiet -re -stream_loop -1 -i '" + clip.path + "' " + cmd;
    Background sender(c.type == NETIO_SRT ? "while :; do " + cmd + "; sleep 0.2; done" : cmd);

    std::vector<uint8_t> buf(kPicture + 4096);
    std::vector<bool> seen(kFrames, false);
    int pictures = 0;
    double worstBest = 99.0;
    const bool got = lumrixtest::waitFor([&] {
      NetIORecvFrame rec = pictureRecord(buf);
      NetIORecvFrame* p = &rec;
      if (kvnetioGetFrame(rx, &p) != 0) return false;
      EXPECT_EQ(rec.videoBytes, kPicture);
      EXPECT_EQ(rec.videoCode, NETIO_FCC_V210);
      EXPECT_EQ(rec.rate * 1u, 25u * rec.scale);
      // The one reference it is: the clip's pictures all differ.
      const std::vector<uint16_t> ours = samples(buf.data());
      double best = 0, second = 0;
      size_t which = 0;
      for (size_t i = 0; i < clip.reference.size(); ++i) {
        const double q = lumrixtest::psnr10(ours, samples(reinterpret_cast<const uint8_t*>(clip.reference[i].data())));
        if (q > best) second = best, best = q, which = i;
        else if (q > second) second = q;
      }
      EXPECT_GT(best, 45.0) << "picture " << pictures;
      if (best < worstBest) worstBest = best;
      EXPECT_LT(second, best - 3.0);
      seen[which] = true;
      return ++pictures >= 15;
    });
    EXPECT_TRUE(got) << "pictures received: " << pictures;
    printf("%s: %d pictures, the least like ffmpeg's at %.1f dB\n", c.name, pictures, worstBest);
    int distinct = 0;
    for (bool s : seen) distinct += s ? 1 : 0;
    EXPECT_GE(distinct, 5);
    EXPECT_GT(kvnetioGetLastFrameMs(rx, 1), 0u);
    EXPECT_EQ(kvnetioCloseReceiver(rx), 0);
  }
}

// A transport stream that lost datagrams on the way: every picture the
// receiver hands out that is not ffmpeg's decode of the whole clip is one
// it says it mended (data lost under it, or predicted from one that was).
TEST_F(NetIORecvAvTest, PicturesOfAStreamThatLostDataAreCountedAsMended)
{
  constexpr uint32_t kLong = 30;
  const std::string clip = dir + "/long.mkv", ts = dir + "/long.ts";
  lumrixtest::run("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=s=320x240:r=25 -frames:v " +
                  std::to_string(kLong) + " -pix_fmt yuv420p -c:v libx264 -g 5 -bf 0 -y '" + clip + "'");
  lumrixtest::run("ffmpeg -nostdin -hide_banner -loglevel error -i '" + clip + "' -c copy -f mpegts -y '" + ts + "'");
  const std::string raw =
      lumrixtest::runBytes("ffmpeg -nostdin -hide_banner -loglevel error -i '" + clip + "' -c:v v210 -f rawvideo -");
  ASSERT_EQ(raw.size(), size_t(kPicture) * kLong);
  std::vector<std::vector<uint16_t>> reference;
  for (size_t at = 0; at < raw.size(); at += kPicture)
    reference.push_back(samples(reinterpret_cast<const uint8_t*>(raw.data()) + at));
  const std::string stream = lumrixtest::slurp(ts);
  ASSERT_GT(stream.size(), size_t(1316) * 20);

  const uint16_t port = lumrixtest::freeUdpPortPair();
  ASSERT_NE(port, 0);
  IpFlowConfig flow{};
  snprintf(flow.destinationIp, sizeof flow.destinationIp, "127.0.0.1");
  flow.destinationPort = port;
  void* rx = kvnetioCreateReceiver(&flow, nullptr, nullptr, NETIO_UDP);
  ASSERT_NE(rx, nullptr);
  ASSERT_TRUE(lumrixtest::waitFor([&] {
    const int probe = lumrixtest::loopbackUdpSocket(port);
    if (probe >= 0) close(probe);
    return probe < 0;
  }));
  // The whole stream at once (the receiver's socket holds it), less two
  // datagrams of pictures a third and two thirds in.
  const int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const size_t datagrams = (stream.size() + 1315) / 1316;
  for (size_t d = 0; d < datagrams; ++d) {
    if (d == datagrams / 3 || d == datagrams * 2 / 3) continue;
    const size_t at = d * 1316, n = std::min<size_t>(1316, stream.size() - at);
    ASSERT_EQ(sendto(out, stream.data() + at, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(n));
  }
  close(out);

  std::vector<uint8_t> buf(kPicture + 4096);
  int pictures = 0, unlike = 0;
  // The stream's end comes as its silence (2 s of it end the read): the
  // last pictures come then, and after them nothing.
  auto lastPicture = std::chrono::steady_clock::now();
  lumrixtest::waitFor([&] {
    NetIORecvFrame rec = pictureRecord(buf);
    NetIORecvFrame* p = &rec;
    if (kvnetioGetFrame(rx, &p) != 0)
      return pictures > 0 && std::chrono::steady_clock::now() - lastPicture > std::chrono::seconds(4);
    lastPicture = std::chrono::steady_clock::now();
    const std::vector<uint16_t> ours = samples(buf.data());
    double best = 0;
    for (const auto& r : reference) best = std::max(best, lumrixtest::psnr10(ours, r));
    if (best < 45.0) unlike++;
    ++pictures;
    return false;
  }, std::chrono::seconds(30));
  auto* in = static_cast<CNetIORecv*>(rx)->Compressed();
  ASSERT_NE(in, nullptr);
  const uint32_t mended = in->DamagedPictures();
  printf("%d pictures, %d unlike ffmpeg's, %u mended\n", pictures, unlike, mended);
  EXPECT_GE(pictures, int(kLong) - 8);
  EXPECT_GT(unlike, 0) << "the lost datagrams hurt no picture";
  EXPECT_LE(unlike, int(mended)) << "pictures unlike ffmpeg's the receiver did not say it mended";
  EXPECT_LE(mended, uint32_t(pictures));
  EXPECT_EQ(kvnetioCloseReceiver(rx), 0);
}

// A transport stream's sound at each rate a record carries: every
// picture's record holds the samples of its frame period at the stream's
// own rate (the record says it), a run of ffmpeg's 32-bit decode of the
// same stream right after the block before.
TEST_F(NetIORecvAvTest, SoundAtEachRateIsFfmpegsDecodeWithEachPicture)
{
  struct SoundRate {
    uint32_t rate;
    const char* encoder;
  } const rates[] = {{44100, "mp2"}, {44100, "aac"}, {96000, "aac"}};
  for (const SoundRate& c : rates) {
    SCOPED_TRACE(testing::Message() << c.encoder << " at " << c.rate);
    const std::string clip = dir + "/sound" + std::to_string(c.rate) + c.encoder + ".ts";
    lumrixtest::run("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i "
                    "'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=" + std::to_string(c.rate) +
                    ":c=stereo' -t 2 -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -c:a " + c.encoder +
                    " -b:a 192k -y -f mpegts '" + clip + "'");
    const std::string ref = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:a:0 -f s32le -");
    ASSERT_GT(ref.size(), size_t(c.rate) * 8);
    const uint16_t port = lumrixtest::freeUdpPortPair();
    ASSERT_NE(port, 0);
    IpFlowConfig flow{};
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "127.0.0.1");
    flow.destinationPort = port;
    void* rx = kvnetioCreateReceiver(&flow, nullptr, nullptr, NETIO_UDP);
    ASSERT_NE(rx, nullptr);
    ASSERT_TRUE(lumrixtest::waitFor([&] {
      const int probe = lumrixtest::loopbackUdpSocket(port);
      if (probe >= 0) close(probe);
      return probe < 0;
    }));
    Background sender("exec ffmpeg -nostdin -hide_banner -loglevel quiet -re -i '" + clip +
                      "' -c copy -f mpegts 'udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316'");
    std::vector<uint8_t> buf(kPicture + 4096), sound(size_t(c.rate) * 8);
    std::vector<std::string> blocks;
    std::set<uint32_t> rates;
    int pictures = 0;
    lumrixtest::waitFor([&] {
      NetIORecvFrame rec = pictureRecord(buf);
      rec.flags |= NETIO_RF_AUDIO;
      rec.audio = sound.data();
      rec.audioCapacity = uint32_t(sound.size());
      rec.audioChannels = 2;
      NetIORecvFrame* p = &rec;
      if (kvnetioGetFrame(rx, &p) != 0) return false;
      if (rec.audioBytes) {
        rates.insert(rec.sampleRate);
        blocks.emplace_back(reinterpret_cast<const char*>(sound.data()), rec.audioBytes);
      }
      return ++pictures >= 40;
    }, std::chrono::seconds(30));
    EXPECT_EQ(kvnetioCloseReceiver(rx), 0);
    EXPECT_GE(pictures, 40);
    EXPECT_EQ(rates, std::set<uint32_t>{c.rate}) << "the record's sample rate";
    ASSERT_GE(blocks.size(), 30u);
    // The first block may hold what came before its picture; each later
    // one is its frame period's share, right after the one before.
    size_t next = ref.find(blocks[0]);
    ASSERT_NE(next, std::string::npos) << "the first block is not ffmpeg's decode";
    ASSERT_EQ(next % 8, 0u);
    next += blocks[0].size();
    size_t wrong = 0;
    for (size_t i = 1; i < blocks.size(); ++i) {
      const std::string& b = blocks[i];
      const bool own = b.size() == size_t(c.rate / 25) * 8 && next + b.size() <= ref.size() &&
                       ref.compare(next, b.size(), b) == 0;
      if (!own && ++wrong <= 3)
        ADD_FAILURE() << "block " << i << " (" << b.size() / 8 << " sample frames) is not the "
                      << c.rate / 25 << " of ffmpeg's decode after the block before";
      next += b.size();
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// What each type opens a flow by, and which protocols that open may use.
TEST(NetIOAvInputNames, SourceAndWhitelistByType)
{
  struct Row {
    uint32_t type;
    const char* destination;
    uint32_t port;
    const char* iface;
    const char* name;
    const char* whitelist;
  };
  const Row rows[] = {
      {NETIO_RTP, "/srv/in.sdp", 0, "", "/srv/in.sdp", "file,udp,rtp"},
      {NETIO_RTP, "239.1.1.1", 5004, "10.0.0.2", "rtp://239.1.1.1:5004?localaddr=10.0.0.2", "rtp,udp"},
      {NETIO_UDP, "127.0.0.1", 1234, "", "udp://127.0.0.1:1234", "udp"},
      {NETIO_TR01, "127.0.0.1", 1234, "0.0.0.0", "udp://127.0.0.1:1234", "udp"},
      {NETIO_SRT, "0.0.0.0", 9000, "10.0.0.2", "srt://0.0.0.0:9000?mode=listener", "srt"},
      {NETIO_UDP, "srt://host:1?mode=caller", 0, "", "srt://host:1?mode=caller", "srt"},
      // Not network streams: never opened.
      {NETIO_UDP, "file:///etc/passwd", 0, "", "file:///etc/passwd", ""},
      {NETIO_UDP, "http://host/x.ts", 0, "", "http://host/x.ts", ""},
      {NETIO_UDP, "127.0.0.1", 0, "", "", ""},
      {NETIO_UDP, "", 1234, "", "", ""},
  };
  for (const Row& r : rows) {
    IpFlowConfig f{};
    snprintf(f.destinationIp, sizeof f.destinationIp, "%s", r.destination);
    snprintf(f.interfaceIp, sizeof f.interfaceIp, "%s", r.iface);
    f.destinationPort = r.port;
    const std::string name = NetIOAvInput::SourceName(f, r.type);
    EXPECT_EQ(name, r.name) << r.destination;
    EXPECT_EQ(NetIOAvInput::ProtocolWhitelist(name), r.whitelist) << r.destination;
  }
}

// A flow that names nothing to open gives no pictures, and the receiver
// still closes at once.
// A pipe named as the SDP file is refused with the reason, and the receive
// is not held up waiting for a writer: the receiver closes at once.
TEST(NetIOAvInputNames, PipeNamedAsTheSdpDoesNotHoldTheReceiveUp)
{
  char tmpl[] = "/tmp/netiorecvav-pipe-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, pipe = dir + "/flows.sdp";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  lumrixtest::StderrCapture log;
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof f.destinationIp, "%s", pipe.c_str());
  void* rx = kvnetioCreateReceiver(&f, nullptr, nullptr, NETIO_RTP);
  ASSERT_NE(rx, nullptr);
  const bool told = lumrixtest::waitFor([&] {
    return log.text().find(pipe + ": the description is not a file") != std::string::npos;
  }, std::chrono::seconds(5));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    kvnetioCloseReceiver(rx);
    closed = true;
  });
  const bool quick = lumrixtest::waitFor([&] { return closed.load(); }, std::chrono::seconds(5));
  if (!quick) {
    // A writer that closes at once lets a held open go on.
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  closer.join();
  log.restore();
  EXPECT_TRUE(told) << "no word of the pipe";
  EXPECT_TRUE(quick) << "the receive waited for a writer to the pipe";
  unlink(pipe.c_str());
  rmdir(dir.c_str());
}

TEST(NetIOAvInputNames, NothingToOpenGivesNoPictures)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof f.destinationIp, "file:///etc/passwd");
  void* rx = kvnetioCreateReceiver(&f, nullptr, nullptr, NETIO_UDP);
  ASSERT_NE(rx, nullptr);
  std::vector<uint8_t> buf(kPicture);
  NetIORecvFrame rec{};
  rec.video = buf.data();
  rec.videoCapacity = kPicture;
  rec.flags = NETIO_RF_VIDEO | NETIO_RF_CALLER_OWNS;
  NetIORecvFrame* p = &rec;
  EXPECT_EQ(kvnetioGetFrame(rx, &p), 1);
  EXPECT_EQ(rec.videoBytes, 0u);
  EXPECT_EQ(kvnetioCloseReceiver(rx), 0);
}

// RTP by its SDP file, the file edited while the pictures come, as ffmpeg
// writes its own (-sdp_file). Another sender's description saved over it
// (another port): the pictures after the change are all that sender's
// decode, none of the first's (which still sends). A description saved
// broken is logged with the file's name and the first sender's pictures
// go on.
TEST_F(NetIORecvAvTest, EditedSdpIsFollowed)
{
  ASSERT_EQ(h264.reference.size(), kFrames);
  ASSERT_EQ(other.reference.size(), kFrames);
  const Clip* clips[] = {&h264, &other};
  // Which clip a picture is (ffmpeg's decode of it, and like no picture of
  // the other clip), or -1.
  const auto whose = [&](const uint8_t* v210) {
    const std::vector<uint16_t> ours = samples(v210);
    double best[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
      for (const std::string& ref : clips[k]->reference)
        best[k] = std::max(best[k], lumrixtest::psnr10(ours, samples(reinterpret_cast<const uint8_t*>(ref.data()))));
    const int k = best[1] > best[0] ? 1 : 0;
    return best[k] > 45.0 && best[1 - k] < best[k] - 3.0 ? k : -1;
  };
  const auto sender = [](const Clip& c, const std::string& sdp, uint16_t port) {
    return "exec ffmpeg -nostdin -hide_banner -loglevel quiet -re -stream_loop -1 -i '" + c.path +
           "' -c copy -f rtp -sdp_file '" + sdp + "' rtp://127.0.0.1:" + std::to_string(port);
  };
  // ffmpeg writes its description whole once it starts sending.
  const auto written = [](const std::string& path) {
    const std::string t = lumrixtest::slurp(path);
    return t.find("m=video") != std::string::npos && t.size() > 2 && t.compare(t.size() - 2, 2, "\r\n") == 0;
  };
  const struct {
    const char* name;
    const char* broken;  // saved in place of the description; null: the second sender's is saved over it
  } rows[] = {
      {"port", nullptr},
      {"garbage", "\x89PNG\r\n\x1a\n\xff\xfe not a description at all\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const uint16_t portA = lumrixtest::freeUdpPortPair(), portB = lumrixtest::freeUdpPortPair();
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);
    const std::string sdp = dir + "/edit_" + r.name + ".sdp", staged = dir + "/edit_" + r.name + "_second.sdp";
    unlink(sdp.c_str());
    unlink(staged.c_str());
    lumrixtest::StderrCapture log;
    Background send1(sender(h264, sdp, portA));
    ASSERT_TRUE(lumrixtest::waitFor([&] { return written(sdp); }, std::chrono::seconds(30)));
    IpFlowConfig flow{};
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "%s", sdp.c_str());
    void* rx = kvnetioCreateReceiver(&flow, nullptr, nullptr, NETIO_RTP);
    ASSERT_NE(rx, nullptr);
    std::vector<uint8_t> buf(kPicture + 4096);
    // The senders' pictures in the order they came: 0 the first's, 1 the
    // second's, -1 neither.
    std::vector<int> got;
    const auto take = [&] {
      NetIORecvFrame rec = pictureRecord(buf);
      NetIORecvFrame* p = &rec;
      if (kvnetioGetFrame(rx, &p) != 0) return false;
      got.push_back(whose(buf.data()));
      return true;
    };
    const auto count = [&](int k) { return std::count(got.begin(), got.end(), k); };
    EXPECT_TRUE(lumrixtest::waitFor([&] { take(); return count(0) >= 5; }, std::chrono::seconds(30)));
    std::unique_ptr<Background> send2;
    if (!r.broken) {
      // Written beside it and saved over it, as an editor saves.
      send2.reset(new Background(sender(other, staged, portB)));
      ASSERT_TRUE(lumrixtest::waitFor([&] { take(); return written(staged); }, std::chrono::seconds(30)));
      ASSERT_EQ(rename(staged.c_str(), sdp.c_str()), 0);
      EXPECT_TRUE(lumrixtest::waitFor([&] { take(); return count(1) >= 15; }, std::chrono::seconds(30)));
    } else {
      FILE* f = fopen(sdp.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs(r.broken, f);
      fclose(f);
      EXPECT_TRUE(lumrixtest::waitFor([&] {
        take();
        return log.text().find(sdp + ": the edited description is not taken") != std::string::npos;
      }, std::chrono::seconds(20)));
      const size_t before = got.size();
      EXPECT_TRUE(lumrixtest::waitFor([&] { take(); return got.size() >= before + 15; }, std::chrono::seconds(30)));
    }
    EXPECT_EQ(kvnetioCloseReceiver(rx), 0);
    const std::string text = log.text();
    log.restore();
    EXPECT_EQ(count(-1), 0) << "pictures that are neither sender's decode";
    const auto change = std::find(got.begin(), got.end(), 1);
    EXPECT_EQ(std::count(change, got.end(), 0), 0) << "the first sender's pictures after the change";
    printf("%s: %ld of the first sender's pictures, then %ld of the second's\n", r.name, long(count(0)),
           long(count(1)));
    if (r.broken) {
      EXPECT_EQ(count(1), 0);
      EXPECT_NE(text.find(sdp + ": the edited description is not taken"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(sdp + ": the description changed"), std::string::npos) << text;
    }
  }
}
