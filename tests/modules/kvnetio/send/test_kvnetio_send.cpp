// Frames handed to a sender leave through the media plug-in of the URL's
// scheme: a tcp:// output read back by kvx_tcp's listening reader through
// the host, every picture equal to ffmpeg's v210 of the source, in order,
// none lost, each with the sound of its own frame period (ffmpeg's tone);
// udp://, rtp:// (read through a session description) and srt:// outputs of
// the transport-stream writer, and an rtmp:// output published to ffmpeg
// listening for flv, received as H.264 and AAC near the source.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <chrono>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "configscratch.h"
#include "framemem.h"
#include "kvnetio.h"
#include "loopbackport.h"
#include "plugin_test_util.h"
#include "stderrcapture.h"
#include "toolrun.h"
#include "xjqrecords.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 360, kFrames = 12;
constexpr uint32_t kLineBytes = (kWidth + 47) / 48 * 128;
constexpr uint32_t kPicture = kLineBytes * kHeight;
constexpr uint32_t kTcpType = 226;
constexpr uint32_t kSamples = 48000 / 25;  // per frame at 25 frames a second
constexpr uint32_t kPairBytes16 = kSamples * 4;
constexpr uint32_t kNoConnection = 0xA8024012u;

// ffmpeg's v210 pictures of a moving test pattern, one after another.
struct Source {
  Source()
  {
    if (!pt::haveFfmpeg()) return;
    const std::string path = dir.file("src.v210");
    const std::string cmd = "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                            std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                            " -c:v v210 -f rawvideo '" + path + "'";
    if (pt::run(cmd) != 0) return;
    bytes = pt::readFile(path);
    const std::string pcm = dir.file("tone.s16");
    if (pt::run("ffmpeg -nostdin -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*620*t):s=48000' -t " +
                std::to_string(kFrames / 25.0) + " -c:a pcm_s16le -f s16le '" + pcm + "'") != 0)
      return;
    tone = pt::readFile(pcm);
  }
  bool ok() const
  {
    return bytes.size() == size_t(kPicture) * kFrames && tone.size() >= size_t(kPairBytes16) * kFrames;
  }
  const uint8_t* picture(uint32_t i) const { return bytes.data() + size_t(i) * kPicture; }
  pt::TempDir dir;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> tone;  // 16-bit stereo
};

Source* g_source = nullptr;

XJQVIDEO v210Record()
{
  XJQVIDEO v{};
  v.bmi.size = sizeof(v.bmi);
  v.bmi.width = kWidth;
  v.bmi.height = kHeight;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = XJQ_FCC('v', '2', '1', '0');
  v.bmi.sizeImage = kPicture;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.fccHandler = v.bmi.compression;
  v.rate = 25;
  v.scale = 1;
  v.bytesPerLine = kLineBytes;
  return v;
}

// Which source picture a received one is, or -1.
int sourceIndex(const uint8_t* data, uint32_t length)
{
  if (length != kPicture) return -1;
  for (uint32_t i = 0; i < kFrames; ++i)
    if (memcmp(data, g_source->picture(i), kPicture) == 0) return int(i);
  return -1;
}

// 8-bit 4:2:2 pictures of ffmpeg's test pattern for the transport-stream
// outputs, which the host encodes as H.264.
constexpr uint32_t kTsWidth = 320, kTsHeight = 240, kTsFrames = 25;
constexpr uint32_t kTsPicture = kTsWidth * kTsHeight * 2;
constexpr uint32_t kTsTenBitPicture = (kTsWidth + 47) / 48 * 128 * kTsHeight;

struct TsSource {
  TsSource()
  {
    if (!pt::haveFfmpeg()) return;
    const std::string path = dir.file("src.uyvy");
    if (pt::run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(kTsWidth) + "x" +
                std::to_string(kTsHeight) + ":rate=25 -frames:v " + std::to_string(kTsFrames) +
                " -pix_fmt uyvy422 -f rawvideo '" + path + "'") != 0)
      return;
    bytes = pt::readFile(path);
    // The same pictures as v210: their 8 high bits are the source's.
    const std::string v210 = dir.file("src.v210");
    pt::run("ffmpeg -nostdin -y -f rawvideo -pix_fmt uyvy422 -s " + std::to_string(kTsWidth) + "x" +
            std::to_string(kTsHeight) + " -i '" + path + "' -c:v v210 -f rawvideo '" + v210 + "'");
    tenBit = pt::readFile(v210);
  }
  bool ok() const
  {
    return bytes.size() == size_t(kTsPicture) * kTsFrames && tenBit.size() == size_t(kTsTenBitPicture) * kTsFrames;
  }
  const uint8_t* picture(uint32_t i) const { return bytes.data() + size_t(i) * kTsPicture; }
  const uint8_t* tenBitPicture(uint32_t i) const { return tenBit.data() + size_t(i) * kTsTenBitPicture; }
  pt::TempDir dir;
  std::vector<uint8_t> bytes, tenBit;
};

TsSource* g_tsSource = nullptr;

// Whether something holds the loopback UDP (or TCP) port: the listening ffmpeg.
bool udpPortTaken(uint16_t port, bool tcp = false)
{
  const int s = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
  close(s);
  return taken;
}

class NetIOSendUrl : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    g_source = new Source;
    g_tsSource = new TsSource;
  }
  static void TearDownTestSuite()
  {
    delete g_source;
    g_source = nullptr;
    delete g_tsSource;
    g_tsSource = nullptr;
  }
  lumrixtest::ConfigScratch m_config{"k80-send"};
};

}  // namespace

TEST_F(NetIOSendUrl, TcpOutputReachesTheReaderEqualInOrderNoneLost)
{
  if (!g_source->ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const uint16_t port = lumrixtest::freeLoopbackPort();
  const std::string listen = "tcp://0.0.0.0:" + std::to_string(port);
  MFHANDLE reader = mfOpen(listen.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kTcpType);
  ASSERT_TRUE(reader);

  IpFlowConfig flow{};
  snprintf(flow.destinationIp, sizeof(flow.destinationIp), "tcp://127.0.0.1:%u", port);
  XJQVIDEO vid = v210Record();
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_TCP, &vid, &aud, nullptr);
  ASSERT_TRUE(h);

  // The caller's play thread: one frame at a time, keeping the queue short
  // as a board does (the sender trims a longer one).
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (uint32_t i = 0; i < kFrames && !stop; ++i) {
      for (;;) {
        uint32_t v = 0, a = 0;
        kvnetioGetQueueLevels(h, 0, &v, &a);
        if (v < 2 || stop) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      DFRAME* f = nullptr;
      ASSERT_EQ(DFrameMem(DFM_ALLOC_HEAP, kPicture, sizeof(DFRAME), &f), 0);
      memcpy(f->data, g_source->picture(i), kPicture);
      f->length = kPicture;
      // Handed over every other frame, copied the others: both are freed once.
      const uint32_t flags = i % 2;
      EXPECT_EQ(kvnetioAddVideo(h, f, flags), 0);
      if (!flags) DFrameMem(DFM_FREE, 0, 0, &f);
      DFRAME* a = nullptr;
      ASSERT_EQ(DFrameMem(DFM_ALLOC_HEAP, kPairBytes16, sizeof(DFRAME), &a), 0);
      memcpy(a->data, g_source->tone.data() + size_t(i) * kPairBytes16, kPairBytes16);
      a->length = kPairBytes16;
      EXPECT_EQ(kvnetioAddAudio(h, a, 0, 1), 0);
    }
  });

  std::vector<int> got;
  std::vector<std::vector<uint8_t>> sound;  // per new picture, as received (32-bit)
  pt::RawFrame frame(kPicture);
  pt::RawFrame pair(16032);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((got.empty() || got.back() != int(kFrames - 1)) && std::chrono::steady_clock::now() < deadline) {
    frame.rec.length = kPicture;
    const uint32_t r = mfReadFrame(&reader, 0, 1, 1, MF_READ_VIDEO, frame.get(), nullptr);
    if (r == kNoConnection) continue;
    ASSERT_EQ(r, 0u);
    const int k = sourceIndex(frame.rec.data, frame.rec.length);
    ASSERT_GE(k, 0) << "picture " << got.size() << " is none of the source's";
    // A late caller makes the sender repeat its last picture: that keeps the
    // rate and is not a new frame.
    pair.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&reader, 0, 1, 3, MF_READ_AUDIO, pair.get(), nullptr), 0u);
    if (got.empty() || got.back() != k) {
      got.push_back(k);
      const uint8_t* pcm = pair.rec.data;  // the record is packed: no reference to its field
      sound.emplace_back(pcm, pcm + pair.rec.length);
    }
  }
  stop = true;
  feeder.join();
  XJQVIDEO rv{};
  mfGetFileInfo(&reader, 1, nullptr, &rv, nullptr, nullptr);
  EXPECT_EQ(rv.bmi.width, int32_t(kWidth));
  EXPECT_EQ(abs(rv.bmi.height), int32_t(kHeight));
  EXPECT_EQ(rv.rate * 1, rv.scale * 25);
  EXPECT_NE(kvnetioGetLastFrameMs(h, 0), 0xFFFFFFFFu);
  EXPECT_EQ(kvnetioGetLastFrameMs(h, 1), 0xFFFFFFFFu);
  EXPECT_EQ(kvnetioCloseSender(h), 0);
  mfClose(&reader);
  std::vector<int> want(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) want[i] = int(i);
  EXPECT_EQ(got, want);
  // Each picture's sound is the tone of its period, widened to 32 bits.
  for (size_t i = 0; i < got.size() && i < sound.size(); ++i) {
    ASSERT_EQ(sound[i].size(), size_t(kSamples) * 8) << "frame " << i;
    const auto* want16 = reinterpret_cast<const int16_t*>(g_source->tone.data() + size_t(got[i]) * kPairBytes16);
    const auto* have32 = reinterpret_cast<const int32_t*>(sound[i].data());
    int wrong = 0;
    for (uint32_t n = 0; n < kSamples * 2; ++n) wrong += (have32[n] >> 16) != want16[n];
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
}

TEST_F(NetIOSendUrl, UrlNoPluginTakesIsRefusedWithItsLine)
{
  IpFlowConfig flow{};
  strcpy(flow.destinationIp, "nowhere://127.0.0.1:9?passphrase=abc");
  XJQVIDEO vid = v210Record();
  XJQAUDIO aud{};
  lumrixtest::StderrCapture err;
  EXPECT_EQ(kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_UDP, &vid, &aud, nullptr), nullptr);
  const std::string log = err.text();
  EXPECT_NE(log.find("ERROR(kvnetioSendWorker): Unable to setup send UDP <nowhere://127.0.0.1:9?passphrase=***> "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("abc"), std::string::npos);
  // "srt://?x" and "0" name no place.
  for (const char* url : {"srt://?x", "0"}) {
    strcpy(flow.destinationIp, url);
    EXPECT_EQ(kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_SRT, &vid, &aud, nullptr), nullptr) << url;
  }
}

// The transport-stream outputs: ffmpeg listening on the port receives H.264
// and AAC of what was handed to the sender, at its size and rate, every
// picture near its source picture and in order.
struct TsRoad {
  const char* name;
  uint32_t protocol;
  const char* sender;    // the output URL, "%u" the port
  const char* listener;  // ffmpeg's input URL, "%u" the port; null: an SDP of RTP/MP2T on the port
  uint32_t compression;  // the record's bmi.compression (its handler is H.264)
  const char* listenerOptions = "";  // ffmpeg's options before its input
  bool tcp = false;                  // the listener holds a TCP port, not a UDP one
  // The layout the caller names (kvnetioSetUncompressedType), 0: it names
  // none (the sender takes a codec's record's pictures as yuv2); the
  // pictures are v210 when it names v210 in either byte order.
  uint32_t layout = XJQ_FCC('y', 'u', 'v', '2');
};

// The session description a receiver of our RTP output is given: MPEG-2
// transport (payload type 33) on the port.
std::string rtpSdpInput(const std::string& path, uint16_t port)
{
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return std::string();
  fprintf(f,
          "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=lumrix\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
          "m=video %u RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\n",
          unsigned(port));
  fclose(f);
  return "-protocol_whitelist file,udp,rtp -listen_timeout 2 -i '" + path + "'";
}

void PrintTo(const TsRoad& road, std::ostream* os) { *os << road.name; }

constexpr uint32_t kH264 = XJQ_FCC('h', '2', '6', '4');
constexpr const char* kUdpListener = "udp://127.0.0.1:%u?timeout=3000000&fifo_size=1000000";

class NetIOSendTs : public NetIOSendUrl, public ::testing::WithParamInterface<TsRoad> {};

TEST_P(NetIOSendTs, ReachesFfmpegAsH264AndAacNearTheSource)
{
  if (!g_tsSource->ok() || !g_source->ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const TsRoad& road = GetParam();
  const uint16_t port = lumrixtest::freeLoopbackPort();
  char url[128], input[160];
  snprintf(url, sizeof url, road.sender, unsigned(port));
  std::string in;
  if (road.listener) {
    snprintf(input, sizeof input, road.listener, unsigned(port));
    in = std::string(road.listenerOptions) + " -i '" + input + "'";
  } else {
    in = rtpSdpInput(g_tsSource->dir.file(std::string(road.name) + ".sdp"), port);
    ASSERT_FALSE(in.empty());
  }
  const std::string got = g_tsSource->dir.file(std::string(road.name) + ".ts");
  // Bounded: a listener that never sees its peer or its end must not hang the test.
  std::thread listener([&] { pt::run("timeout 120 ffmpeg -nostdin -y " + in + " -c copy -f mpegts '" + got + "'"); });
  const bool listening = lumrixtest::waitFor([&] { return udpPortTaken(port, road.tcp); }, std::chrono::seconds(20));

  IpFlowConfig flow{};
  snprintf(flow.destinationIp, sizeof(flow.destinationIp), "%s", url);
  XJQVIDEO vid{};
  vid.bmi.size = sizeof(vid.bmi);
  vid.bmi.width = kTsWidth;
  vid.bmi.height = kTsHeight;
  vid.bmi.planes = 1;
  vid.bmi.bitCount = 16;
  vid.fccHandler = kH264;
  vid.bmi.compression = road.compression;
  const bool tenBit = road.layout == XJQ_FCC('v', '2', '1', '0') || road.layout == 0x76323130u;
  const uint32_t pictureBytes = tenBit ? kTsTenBitPicture : kTsPicture;
  vid.bmi.sizeImage = pictureBytes;
  vid.fccType = XJQ_FCC('v', 'i', 'd', 's');
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  aud.fccHandler = XJQ_FCC('a', 'a', 'c', ' ');
  NetIOSenderHandle* h =
      listening ? kvnetioCreateSender(&flow, nullptr, nullptr, road.protocol, &vid, &aud, nullptr) : nullptr;
  EXPECT_TRUE(listening);
  EXPECT_TRUE(h);
  const auto started = std::chrono::steady_clock::now();
  if (h) {
    if (road.layout) {
      EXPECT_EQ(kvnetioSetUncompressedType(h, road.layout, 16), 0);
    }
    const auto queuedBelow = [h](uint32_t n) {
      uint32_t v = 0, a = 0;
      kvnetioGetQueueLevels(h, 0, &v, &a);
      return v < n;
    };
    for (uint32_t i = 0; i < kTsFrames; ++i) {
      lumrixtest::waitFor([&] { return queuedBelow(2); });
      DFRAME* f = nullptr;
      ASSERT_EQ(DFrameMem(DFM_ALLOC_HEAP, pictureBytes, sizeof(DFRAME), &f), 0);
      memcpy(f->data, tenBit ? g_tsSource->tenBitPicture(i) : g_tsSource->picture(i), pictureBytes);
      f->length = pictureBytes;
      EXPECT_EQ(kvnetioAddVideo(h, f, 1), 0);
      DFRAME* a = nullptr;
      ASSERT_EQ(DFrameMem(DFM_ALLOC_HEAP, kPairBytes16, sizeof(DFRAME), &a), 0);
      memcpy(a->data, g_source->tone.data() + size_t(i % kFrames) * kPairBytes16, kPairBytes16);
      a->length = kPairBytes16;
      EXPECT_EQ(kvnetioAddAudio(h, a, 0, 1), 0);
    }
    // The last picture taken by the loop; the close drains the writer.
    lumrixtest::waitFor([&] { return queuedBelow(1); });
    EXPECT_EQ(kvnetioCloseSender(h), 0);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  listener.join();

  const std::string video = pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of "
                                        "default=nw=1 '" + got + "'");
  EXPECT_NE(video.find("codec_name=h264\nwidth=320\nheight=240\nr_frame_rate=25/1"), std::string::npos) << video;
  const std::string sound = pt::runText("ffprobe -v error -select_streams a:0 -show_entries "
                                        "stream=codec_name,sample_rate,channels -of default=nw=1 '" + got + "'");
  EXPECT_NE(sound.find("codec_name=aac\nsample_rate=48000\nchannels=2"), std::string::npos) << sound;
  // Every picture handed over, plus the repeats that kept the rate while the
  // caller was late: no more than the run's length in frame periods.
  const size_t at = video.find("nb_read_frames=");
  const long frames = at == std::string::npos ? 0 : strtol(video.c_str() + at + 15, nullptr, 10);
  EXPECT_GE(frames, long(kTsFrames)) << video;
  EXPECT_LE(frames, long(seconds * 25) + 3) << video;

  // Each received picture is nearest to the source picture it follows or
  // the next, and every source picture is among them.
  std::vector<uint8_t> decoded;
  pt::run("ffmpeg -nostdin -v error -i '" + got + "' -map 0:v:0 -pix_fmt uyvy422 -f rawvideo -", &decoded);
  ASSERT_EQ(decoded.size() % kTsPicture, 0u);
  int last = -1;
  double worst = 99;
  for (size_t p = 0; p + kTsPicture <= decoded.size(); p += kTsPicture) {
    int best = -1;
    double bestDb = 0;
    for (uint32_t i = 0; i < kTsFrames; ++i) {
      const double db = pt::psnr(decoded.data() + p, g_tsSource->picture(i), kTsPicture);
      if (db > bestDb) bestDb = db, best = int(i);
    }
    worst = std::min(worst, bestDb);
    EXPECT_TRUE(best == last || best == last + 1) << "picture " << p / kTsPicture << " is source " << best
                                                  << " after " << last;
    last = std::max(last, best);
  }
  EXPECT_GE(worst, 35.0);
  EXPECT_EQ(last, int(kTsFrames - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, NetIOSendTs,
    ::testing::Values(TsRoad{"udp", NETIO_UDP, "udp://127.0.0.1:%u", kUdpListener, kH264},
                      // A record that names its pictures' layout in the header and the codec
                      // in its handler: the output is still encoded.
                      TsRoad{"udp_handler_names_codec", NETIO_UDP, "udp://127.0.0.1:%u", kUdpListener,
                             XJQ_FCC('y', 'u', 'v', '2')},
                      // 10-bit pictures named v210 as the boards write it (first letter in
                      // the top byte); 8-bit pictures of a caller that names no layout.
                      TsRoad{"udp_v210", NETIO_UDP, "udp://127.0.0.1:%u", kUdpListener, kH264, "", false,
                             0x76323130u},
                      TsRoad{"udp_unnamed_layout", NETIO_UDP, "udp://127.0.0.1:%u", kUdpListener, kH264, "",
                             false, 0},
                      TsRoad{"rtp_by_sdp", NETIO_RTP, "rtp://127.0.0.1:%u", nullptr, kH264},
                      TsRoad{"srt", NETIO_SRT, "srt://127.0.0.1:%u?mode=caller",
                             "srt://127.0.0.1:%u?mode=listener&timeout=3000000", kH264},
                      // The streaming settings' type 5: published to a listening ffmpeg.
                      TsRoad{"rtmp", NETIO_RTMP, "rtmp://127.0.0.1:%u/live/a", "rtmp://127.0.0.1:%u/live/a", kH264,
                             "-listen 1 -timeout 30 -f flv", true}),
    [](const ::testing::TestParamInfo<TsRoad>& i) { return std::string(i.param.name); });
