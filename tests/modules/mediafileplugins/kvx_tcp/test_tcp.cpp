// kvx_tcp between two instances on loopback: mfcopy (instance A) sends an
// ffmpeg-made 1080p v210 clip with 8 channels of 32-bit PCM to
// tcp://127.0.0.1:port; this program (instance B) reads tcp://0.0.0.0:port
// through the host and compares every picture with ffmpeg's framemd5 of the
// clip and every pair with ffmpeg's pan extraction. Hostile senders written
// here by hand must cost only their own frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "configscratch.h"
#include "stderrcapture.h"
#include "loopbackport.h"
#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

constexpr uint32_t kType = 226;
constexpr uint32_t kNoConnection = 0xA8024012u;
constexpr int kFrames = 24;
constexpr int kChannels = 8;

uint16_t freePort() { return lumrixtest::freeLoopbackPort(); }

std::string url(const char* host, uint16_t port) { return "tcp://" + std::string(host) + ":" + std::to_string(port); }

class Clip {
public:
  explicit Clip(int frameCount = kFrames, const char* size = "1920x1080") : frames(frameCount)
  {
    if (!pt::haveFfmpeg()) return;
    path = dir.file("src.mov");
    // Eight different tones, one a channel, so a swapped pair shows.
    std::string tones;
    for (int c = 0; c < kChannels; ++c)
      tones += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(300 + 110 * c) + "*t)";
    const std::string make = "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + std::string(size) +
                             ":rate=30000/1001 -f lavfi -i \"aevalsrc=" + tones + ":s=48000\" -t " +
                             std::to_string(frames * 1.001 / 30) +
                             " -c:v v210 -c:a pcm_s32le '" + path + "'";
    if (pt::run(make) != 0) return;
    for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
      if (l[0] != '#') md5.push_back(pt::packetMd5(l));
    for (int p = 0; p < kChannels / 2; ++p) {
      std::vector<uint8_t> pcm;
      pt::run("ffmpeg -nostdin -i '" + path + "' -af 'pan=stereo|c0=c" + std::to_string(2 * p) + "|c1=c" +
                  std::to_string(2 * p + 1) + "' -c:a pcm_s32le -f s32le -",
              &pcm);
      pairs.push_back(pcm);
    }
  }
  bool ok() const { return md5.size() == size_t(frames) && pairs.size() == size_t(kChannels / 2); }

  int frames;
  pt::TempDir dir;
  std::string path;
  std::vector<std::string> md5;
  std::vector<std::vector<uint8_t>> pairs;
};

// What instance B received: the MD5 of every picture and each pair's
// samples end to end.
struct Received {
  std::vector<std::string> md5;
  std::vector<std::vector<uint8_t>> pairs = std::vector<std::vector<uint8_t>>(kChannels / 2);
  std::vector<std::vector<std::vector<uint8_t>>> framePairs;  // per picture, per pair
  uint32_t lastResult = 0;
};

// One frame (picture, then every pair) through the host; the picture's
// result. twice: the picture is read a second time before its sound, and
// must be the same.
uint32_t readFrame(MFHANDLE h, Received* got, int channels, bool twice = false)
{
  const uint32_t size = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  pt::RawFrame v(size ? size : 1);
  const uint32_t r = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr);
  got->lastResult = r;
  if (r != 0) return r;
  got->md5.push_back(pt::md5Hex(v.rec.data, v.rec.length));
  if (twice) {
    pt::RawFrame again(size ? size : 1);
    EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, again.get(), nullptr), 0u);
    EXPECT_EQ(pt::md5Hex(again.rec.data, again.rec.length), got->md5.back()) << "a repeated picture differs";
  }
  got->framePairs.emplace_back(size_t(channels / 2));
  for (int p = 0; p < channels / 2; ++p) {
    pt::RawFrame a(16032);
    a.rec.length = 0;
    const uint32_t e = mfReadFrame(&h, 0, 1, 3u << (2 * p), MF_READ_AUDIO, a.get(), nullptr);
    EXPECT_EQ(e, 0u) << "pair " << p;
    if (e == 0) {
      got->pairs[size_t(p)].insert(got->pairs[size_t(p)].end(), a.rec.data, a.rec.data + a.rec.length);
      got->framePairs.back()[size_t(p)].assign(a.rec.data, a.rec.data + a.rec.length);
    }
  }
  return 0;
}

MFHANDLE openReader(uint16_t port)
{
  const std::string name = url("0.0.0.0", port);
  return mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
}

// Instance A: mfcopy in real time, pictures and pairs interleaved.
class Sender {
public:
  // log: a file for mfcopy's log lines; realtime false: as fast as it can;
  // options: further mfcopy options, each followed by a space.
  Sender(const std::string& src, uint16_t port, const std::string& log = "", bool realtime = true,
         const std::string& options = "")
  {
    std::string cmd = "'" + pt::toolPath("mfcopy") + "'" + (realtime ? " -re" : "") + " -i -p " + options + "'" + src + "' " +
                      url("127.0.0.1", port) + " " + std::to_string(kType);
    // Grouped, so that the runner's own stderr redirection does not win.
    if (!log.empty()) cmd = "{ " + cmd + " 2>'" + log + "'; }";
    m_thread = std::thread([this, cmd] {
      m_status = pt::run(cmd);
      m_done = true;
    });
  }
  ~Sender() { wait(); }
  int wait()
  {
    if (m_thread.joinable()) m_thread.join();
    return m_status;
  }
  bool done() const { return m_done; }

private:
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  int m_status = -1;
};

// Reads until `want` pictures came or the sender ended and nothing more
// is queued (the deadline only keeps a broken run from hanging).
void readAll(MFHANDLE h, const Sender& s, Received* got, size_t want)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got->md5.size() < want && std::chrono::steady_clock::now() < deadline) {
    const uint32_t r = readFrame(h, got, kChannels);
    if (r != 0 && s.done() && r == kNoConnection) break;
  }
}

// A plain listener on loopback (any free port), with the receive buffer
// asked for when rcvbuf is not 0.
struct PlainListener {
  explicit PlainListener(int rcvbuf = 0)
  {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~PlainListener() { close(fd); }
  // The first `n` bytes of the one connection taken (fewer when it ends
  // early). No more connections: the writer's later attempts are refused
  // at once rather than queued unread (each send would wait out its
  // time-out).
  std::vector<uint8_t> firstBytes(size_t n)
  {
    const int c = accept(fd, nullptr, nullptr);
    close(fd);
    fd = -1;
    if (c < 0) return {};
    std::vector<uint8_t> h(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = recv(c, h.data() + got, n - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    close(c);
    h.resize(got);
    return h;
  }
  int fd = -1;
  uint16_t port = 0;
};

// A writer in this process, through the host, given a picture format and
// one pair of 32-bit sound.
MFHANDLE openWriter(uint16_t port, int32_t width, int32_t height, uint32_t fcc)
{
  const std::string name = url("127.0.0.1", port);
  MFHANDLE w = mfOpen(name.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kType);
  if (!w) return w;
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = width;
  vid.bmi.height = height;
  vid.bmi.compression = fcc;
  vid.rate = 30000;
  vid.scale = 1001;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 32);
  EXPECT_EQ(mfSetFileInfo(&w, 1 | (3u << 16), nullptr, &vid, &aud, nullptr), 0u);
  return w;
}

class TcpLive : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() { s_clip = new Clip; }
  static void TearDownTestSuite()
  {
    delete s_clip;
    s_clip = nullptr;
  }
  void SetUp() override
  {
    if (!s_clip->ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    // Both instances read the same store: the writer's thread setting.
    uint32_t v = uint32_t(GetParam());
    ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\TCP", "UseWriteThread", &v, 1), 0);
    ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  }
  static Clip* s_clip;
  lumrixtest::ConfigScratch m_config{"lumrix-tcp"};
};
Clip* TcpLive::s_clip = nullptr;

TEST_P(TcpLive, PicturesAndPairsEqualFfmpegsOfTheSource)
{
  const uint16_t port = freePort();
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  Received before;
  EXPECT_EQ(readFrame(h, &before, kChannels), kNoConnection);
  Received got;
  {
    Sender a(s_clip->path, port);
    readAll(h, a, &got, kFrames);
    EXPECT_EQ(a.wait(), 0);
  }
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, nullptr, &vid, &aud, nullptr);
  EXPECT_EQ(vid.bmi.compression, 0x76323130u) << "the system's 'v210'";
  EXPECT_EQ(vid.bmi.width, 1920);
  EXPECT_EQ(abs(vid.bmi.height), 1080);
  EXPECT_EQ(vid.rate * 1001, vid.scale * 30000);
  EXPECT_EQ(aud.wfx.channels, kChannels);
  mfClose(&h);
  // A live reader that falls behind (a loaded machine, a sanitizer) drops
  // frames rather than lag, as many as the machine is slow; every frame
  // served must be the source's, in order, with the sound of its own frame
  // period, and the last one is never dropped (nothing follows it).
  // Unloaded, every frame comes.
  ASSERT_FALSE(got.md5.empty());
  EXPECT_EQ(got.md5.back(), s_clip->md5.back()) << got.md5.size() << " pictures came";
  if (got.md5.size() < size_t(kFrames)) printf("note: %zu of %d pictures came (a loaded machine)\n", got.md5.size(), kFrames);
  size_t next = 0;
  for (size_t i = 0; i < got.md5.size(); ++i) {
    const auto it = std::find(s_clip->md5.begin() + long(next), s_clip->md5.end(), got.md5[i]);
    ASSERT_NE(it, s_clip->md5.end()) << "picture " << i << " is none of the source's, or out of order";
    const uint64_t k = uint64_t(it - s_clip->md5.begin());
    next = size_t(k) + 1;
    // mfcopy's frame periods: 48 kHz x 1001 / 30000, to the nearest sample.
    const uint64_t num = 48000ull * 1001, den = 30000;
    const uint64_t from = (2 * k * num + den) / (2 * den), to = (2 * (k + 1) * num + den) / (2 * den);
    for (int p = 0; p < kChannels / 2; ++p) {
      const std::vector<uint8_t>& want = s_clip->pairs[size_t(p)];
      const std::vector<uint8_t>& have = got.framePairs[i][size_t(p)];
      ASSERT_LE(to * 8, want.size());
      EXPECT_EQ(have.size(), (to - from) * 8) << "picture " << k << " pair " << p;
      EXPECT_TRUE(std::equal(have.begin(), have.end(), want.begin() + long(from * 8)))
          << "picture " << k << " pair " << p;
    }
  }
}

// Instance B closes and opens again while A sends: A connects anew and the
// pictures resume, each still one of the source's, in order. The source
// runs 5 s, so the writer's backed-off attempts (up to a second apart)
// find the reader again before it ends, however slowly the reader reopens.
TEST_P(TcpLive, WriterReconnectsWhenTheReaderReturns)
{
  static const Clip s_longClip(150, "320x240");
  const Clip* const s_long = &s_longClip;
  ASSERT_TRUE(s_long->ok());
  const uint16_t port = freePort();
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  Sender a(s_long->path, port);
  Received first;
  readAll(h, a, &first, 4);
  mfClose(&h);
  h = openReader(port);
  ASSERT_TRUE(h);
  Received second;
  readAll(h, a, &second, 4);
  mfClose(&h);
  EXPECT_EQ(a.wait(), 0);
  ASSERT_EQ(first.md5.size(), 4u);
  ASSERT_GE(second.md5.size(), 2u);
  std::vector<std::string> all = first.md5;
  all.insert(all.end(), second.md5.begin(), second.md5.end());
  size_t at = 0;
  for (const std::string& m : all) {
    const auto it = std::find(s_long->md5.begin() + long(at), s_long->md5.end(), m);
    ASSERT_NE(it, s_long->md5.end()) << "a picture that is none of the source's, or out of order";
    at = size_t(it - s_long->md5.begin()) + 1;
  }
}

// What A puts on the wire, read by a plain listener: the layout's markers,
// the code 'v210' as 30 31 32 76, the picture and sound fields.
TEST_P(TcpLive, WriterFramesFollowTheWireLayout)
{
  PlainListener listener;
  ASSERT_NE(listener.port, 0);
  Sender sender(s_clip->path, listener.port);
  const std::vector<uint8_t> h = listener.firstBytes(9232);
  sender.wait();
  ASSERT_EQ(h.size(), 9232u);
  auto u32 = [&](size_t at) {
    uint32_t v;
    memcpy(&v, &h[at], 4);
    return v;
  };
  EXPECT_EQ(h[0], 0xF9);
  EXPECT_EQ(h[15], 0x00);
  EXPECT_EQ(h[2048], 0x69);
  EXPECT_EQ(h[8192], 0x96);
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 2092, h.begin() + 2096), (std::vector<uint8_t>{0x30, 0x31, 0x32, 0x76}));
  EXPECT_EQ(u32(2068), 5120u * 1080);  // v210 lines of 5,120 bytes
  EXPECT_EQ(u32(2072), 1920u);
  EXPECT_EQ(u32(2076), 1080u);
  EXPECT_EQ(u32(2080), 16u);
  EXPECT_EQ(u32(2084) * 1001, u32(2088) * 30000);
  EXPECT_EQ(u32(8216), 48000u);
  EXPECT_EQ(u32(8220), 32u);
  EXPECT_EQ(u32(8224), uint32_t(kChannels));
  EXPECT_EQ(u32(8212), u32(8228) * 4 * kChannels);
  EXPECT_TRUE(u32(8228) == 1601 || u32(8228) == 1602) << u32(8228);
}

INSTANTIATE_TEST_SUITE_P(Sending, TcpLive, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "WriteThread" : "InHostCall"; });

// 8-bit 4:2:2 between two instances, as the host hands it to the writer:
// stored frames of a '2vuy' file (the file reader names them in memory
// order) and pictures the host decodes into the listed code ("yuv2", mfcopy
// -u). Either way the wire and the reader's record carry the system's
// '2vuy' (0x32767579, bytes 79 75 76 32) and every picture equals ffmpeg's
// of the source.
struct UyvyCase {
  const char* name;
  const char* options;  // mfcopy's
};

class TcpUyvy : public ::testing::TestWithParam<UyvyCase> {
protected:
  lumrixtest::ConfigScratch m_config{"lumrix-tcp-uyvy"};
};

TEST_P(TcpUyvy, CodeAndPicturesAreTheSources)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  constexpr int kUyvyFrames = 12;
  pt::TempDir dir;
  const std::string src = dir.file("uyvy.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i "
                    "sine=frequency=1000:sample_rate=48000 -ac 2 -t " + std::to_string(kUyvyFrames * 1.001 / 30) +
                    " -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s32le '" + src + "'"),
            0);
  std::vector<std::string> md5;
  for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -i '" + src + "' -map 0:v -c copy -f framemd5 -")))
    if (l[0] != '#') md5.push_back(pt::packetMd5(l));
  ASSERT_EQ(md5.size(), size_t(kUyvyFrames));

  // The wire: what the writer sends to a plain listener.
  {
    PlainListener listener;
    ASSERT_NE(listener.port, 0);
    Sender sender(src, listener.port, "", false, GetParam().options);
    const std::vector<uint8_t> h = listener.firstBytes(9232);
    sender.wait();
    ASSERT_EQ(h.size(), 9232u);
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 2092, h.begin() + 2096), (std::vector<uint8_t>{0x79, 0x75, 0x76, 0x32}));
  }

  // The reader: the record's code and every picture.
  const uint16_t port = freePort();
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  Received got;
  {
    Sender a(src, port, "", true, GetParam().options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.md5.size() < size_t(kUyvyFrames) && std::chrono::steady_clock::now() < deadline) {
      const uint32_t r = readFrame(h, &got, 2);
      if (r != 0 && a.done() && r == kNoConnection) break;
    }
    EXPECT_EQ(a.wait(), 0);
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  mfClose(&h);
  EXPECT_EQ(vid.bmi.compression, 0x32767579u) << std::hex << vid.bmi.compression;
  EXPECT_EQ(vid.bytesPerLine, 640u);
  ASSERT_FALSE(got.md5.empty());
  EXPECT_EQ(got.md5.back(), md5.back());
  size_t next = 0;
  for (size_t i = 0; i < got.md5.size(); ++i) {
    const auto it = std::find(md5.begin() + long(next), md5.end(), got.md5[i]);
    ASSERT_NE(it, md5.end()) << "picture " << i << " is none of the source's, or out of order";
    next = size_t(it - md5.begin()) + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Host, TcpUyvy,
                         ::testing::Values(UyvyCase{"StoredFrames", ""}, UyvyCase{"DecodedToTheListedCode", "-u yuv2 "}),
                         [](const ::testing::TestParamInfo<UyvyCase>& i) { return std::string(i.param.name); });

// The speed, timing and trace settings: mfcopy sends 300 small frames as
// fast as it can; both sides log the lines the settings ask for, and the
// pictures served are still the source's.
class TcpSettingsLog : public ::testing::TestWithParam<int> {
protected:
  lumrixtest::ConfigScratch m_config{"lumrix-tcp-settings"};
};

std::string fileText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_P(TcpSettingsLog, EachSettingLogsItsLines)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  constexpr int kCount = 330;  // a timing line every 300 frames
  pt::TempDir dir;
  const std::string src = dir.file("small.mov"), log = dir.file("mfcopy.log");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=96x32:rate=30000/1001 -f lavfi -i "
                    "sine=frequency=1000:sample_rate=48000 -ac 2 -frames:v " + std::to_string(kCount) +
                    " -c:v v210 -c:a pcm_s32le '" + src + "'"),
            0);
  std::vector<std::string> md5;
  for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -i '" + src + "' -map 0:v -c copy -f framemd5 -")))
    if (l[0] != '#') md5.push_back(pt::packetMd5(l));
  ASSERT_EQ(md5.size(), size_t(kCount));
  for (const char* key : {"ShowReadSpeed", "ShowWriteSpeed", "ShowRawReadSpeed", "ShowFPS", "ShowRXDebug", "ShowTXDebug"}) {
    uint32_t one = 1;
    ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\TCP", key, &one, 1), 0) << key;
  }
  uint32_t thread = uint32_t(GetParam());
  ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\TCP", "UseWriteThread", &thread, 1), 0);
  ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  lumrixtest::StderrCapture readerLog;
  const uint16_t port = freePort();
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  Received got;
  {
    Sender a(src, port, log, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.md5.size() < size_t(kCount) && std::chrono::steady_clock::now() < deadline) {
      const uint32_t r = readFrame(h, &got, 2);
      if (r != 0 && a.done() && r == kNoConnection) break;
    }
    EXPECT_EQ(a.wait(), 0);
  }
  mfClose(&h);
  readerLog.restore();
  const std::string rx = readerLog.text(), tx = fileText(log);
  // Every frame received counts, also those the reader had no time to serve.
  EXPECT_NE(rx.find("TCPTimingR(Total="), std::string::npos) << rx.substr(0, 2000);
  EXPECT_NE(rx.find("Frames=300 "), std::string::npos);
  EXPECT_NE(rx.find("ReadMsPerFrame="), std::string::npos);
  EXPECT_NE(rx.find("RawReadDiff0="), std::string::npos);
  EXPECT_NE(rx.find(",loss=0 "), std::string::npos);
  EXPECT_NE(tx.find(GetParam() ? "TCPTimingT(Total=" : "TCPTimingW(Total="), std::string::npos) << tx.substr(0, 2000);
  EXPECT_NE(tx.find("Frames=300 "), std::string::npos);
  // Frames written back to back are far off the frame period.
  EXPECT_NE(tx.find("WriteMsPerFrame="), std::string::npos);
  // Trace lines of both sides (reader: rx, writer: tx; some only from the
  // write thread), and the format taken over from the stored default.
  struct Line {
    bool reader, threadOnly;
    const char* pattern;  // a regular expression
  };
  const Line lines[] = {
      {true, false, R"(kvx_tcp\(tcp://0\.0\.0\.0:\d+\)  )"},
      {true, false, "TcpRx: listening "},
      {true, false, "listen-DONE "},
      {true, false, R"(AcceptActualReceiveSocket @ \(127\.0\.0\.1:\d+\))"},
      // The first buffer of a connection has never been handed out.
      {true, false, "RxTcp:GotFrame0-0 "},
      {true, false, R"(RxTcp:GotFrame[01]-\d{2,} )"},
      {true, false, R"(RxLoopEnd\(Active=1, )"},
      {true, false, " ms since last read "},
      {true, false, "FreeActualReceiveSocket"},
      {true, false, R"(TcpRx:ChangeDetected\(Saving\) )"},
      {true, false, "Width Changed mftTcp 1920 to 96"},
      {true, false, "Height Changed mftTcp 1080 to 32"},
      {true, false, "TCP_RX-ThreadNotActive "},
      {true, false, "TcpRx:END_READ_THREAD "},
      {true, false, "CloseReceiveSocket"},
      {false, false, R"(kvx_tcp\(tcp://127\.0\.0\.1:\d+\)  )"},
      {false, false, "TcpTc:CreatingTransmitSocket "},
      {false, false, "TcpTx:Connnecting "},
      {false, false, "TcpTx:Connnected "},
      {false, false, "Close Transmit Socket CMFtcp"},
      {false, true, "TcpTx:START_WRITE_THREAD "},
      {false, true, "TcpTx:Start Loop "},
      {false, true, "TcpTx:ClosingTransmitSocket "},
      {false, true, "TcpTx:END_WRITE_THREAD "},
  };
  for (const Line& l : lines) {
    if (l.threadOnly && !GetParam()) continue;
    EXPECT_TRUE(std::regex_search(l.reader ? rx : tx, std::regex(l.pattern))) << (l.reader ? "reader: " : "writer: ")
                                                                               << l.pattern;
  }
  // The thread's connection loop starts before its socket is closed.
  if (GetParam()) {
    EXPECT_LT(tx.find("TcpTx:Start Loop "), tx.find("TcpTx:ClosingTransmitSocket "));
  }
  ASSERT_GE(got.md5.size(), 2u);
  size_t next = 0;
  for (const std::string& m : got.md5) {
    const auto it = std::find(md5.begin() + long(next), md5.end(), m);
    ASSERT_NE(it, md5.end()) << "a picture that is none of the source's, or out of order";
    next = size_t(it - md5.begin()) + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Sending, TcpSettingsLog, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "WriteThread" : "InHostCall"; });

// The socket of this process that is connected to `port`, -1 when none is.
int socketConnectedTo(uint16_t port, int except)
{
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    if (fd <= 2 || fd == except) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      found = fd;
  }
  closedir(d);
  return found;
}

// A writer in this process (through the host) sending one small frame to a
// plain listener; EnableQuickAck shows on its socket.
TEST(TcpWriter, QuickAckIsSetOnTheSendingSocket)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-quickack");
  uint32_t one = 1;
  ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\TCP", "EnableQuickAck", &one, 1), 0);
  PlainListener listener;
  ASSERT_NE(listener.port, 0);
  const int l = listener.fd;
  const uint16_t port = listener.port;
  MFHANDLE w = openWriter(port, 64, 8, XJQ_FCC('2', 'v', 'u', 'y'));
  ASSERT_TRUE(w);
  pt::RawFrame pic(64 * 8 * 2), pcm(100 * 8);
  for (size_t i = 0; i < pic.buf.size(); ++i) pic.buf[i] = uint8_t(i * 7);
  EXPECT_EQ(mfWriteFrame(&w, 0, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&w, 0, 100, 3, MF_READ_AUDIO, pcm.get(), nullptr), 0u);
  const int c = accept(l, nullptr, nullptr);
  ASSERT_GE(c, 0);
  std::vector<uint8_t> frame(9232 + pic.buf.size());
  size_t got = 0;
  while (got < frame.size()) {
    const ssize_t r = recv(c, frame.data() + got, frame.size() - got, 0);
    if (r <= 0) break;
    got += size_t(r);
  }
  const int s = socketConnectedTo(port, c);
  int quick = 0;
  socklen_t len = sizeof quick;
  EXPECT_GE(s, 0);
  if (s >= 0) {
    EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &quick, &len), 0);
    EXPECT_EQ(quick, 1);
  }
  mfClose(&w);
  close(c);
  ASSERT_EQ(got, frame.size());
  EXPECT_TRUE(std::equal(pic.buf.begin(), pic.buf.end(), frame.begin() + 9232));
}

// A writer told only its picture format: every write fails (nothing could
// be sent, a frame goes out with its sound), and the log says why once.
// Once the sound format is set, the next frame reaches the reader whole.
TEST(TcpWriter, WritesBeforeTheSoundFormatFailAndSayWhy)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-noformat");
  PlainListener listener;
  ASSERT_NE(listener.port, 0);
  MFHANDLE w = mfOpen(url("127.0.0.1", listener.port).c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr,
                      KV_CREATE_ALWAYS, 0, kType);
  ASSERT_TRUE(w);
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = 64;
  vid.bmi.height = 8;
  vid.bmi.compression = XJQ_FCC('2', 'v', 'u', 'y');
  vid.rate = 25;
  vid.scale = 1;
  ASSERT_EQ(mfSetFileInfo(&w, 1, nullptr, &vid, nullptr, nullptr), 0u);
  pt::RawFrame pic(64 * 8 * 2), pcm(100 * 8);
  for (size_t i = 0; i < pic.buf.size(); ++i) pic.buf[i] = uint8_t(i * 13 + 5);
  std::string text;
  {
    lumrixtest::StderrCapture log;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(mfWriteFrame(&w, uint32_t(i), 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
      EXPECT_NE(mfWriteFrame(&w, uint32_t(i), 100, 3, MF_READ_AUDIO, pcm.get(), nullptr), 0u);
    }
    log.restore();
    text = log.text();
  }
  const std::string line = "a picture written before the sound format was set; nothing is sent";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << "told more than once: " << text;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 32);
  ASSERT_EQ(mfSetFileInfo(&w, 2 | (3u << 16), nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&w, 3, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&w, 3, 100, 3, MF_READ_AUDIO, pcm.get(), nullptr), 0u);
  const int c = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(c, 0);
  std::vector<uint8_t> frame(9232 + pic.buf.size());
  size_t got = 0;
  while (got < frame.size()) {
    const ssize_t r = recv(c, frame.data() + got, frame.size() - got, 0);
    if (r <= 0) break;
    got += size_t(r);
  }
  mfClose(&w);
  close(c);
  ASSERT_EQ(got, frame.size());
  EXPECT_TRUE(std::equal(pic.buf.begin(), pic.buf.end(), frame.begin() + 9232));
}

// A reader that resets the connection in the middle of a frame too large
// for the socket buffers: the writer logs the cut frame and its error.
TEST(TcpWriter, ResetInTheMiddleOfAFrameIsLogged)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-cut");
  PlainListener listener(4096);
  ASSERT_NE(listener.port, 0);
  const int l = listener.fd;
  // 2160p v210: 22 MB, more than both sockets' buffers hold.
  MFHANDLE w = openWriter(listener.port, 3840, 2160, XJQ_FCC('v', '2', '1', '0'));
  ASSERT_TRUE(w);
  // The reader takes the first bytes, then resets.
  std::thread reader([l] {
    const int c = accept(l, nullptr, nullptr);
    if (c < 0) return;
    uint8_t some[100];
    size_t got = 0;
    while (got < sizeof some) {
      const ssize_t r = recv(c, some + got, sizeof some - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    const linger reset{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(c);
  });
  lumrixtest::StderrCapture log;
  pt::RawFrame pic(5120 * 2160 * 2), pcm(1601 * 8);
  EXPECT_EQ(mfWriteFrame(&w, 0, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&w, 0, 1601, 3, MF_READ_AUDIO, pcm.get(), nullptr), 0u);
  reader.join();
  log.restore();
  mfClose(&w);
  const std::string text = log.text();
  EXPECT_NE(text.find("Unable to write TCP frame: "), std::string::npos) << text;
  EXPECT_NE(text.find("CMFtcp::WriteSocket error "), std::string::npos);
  const size_t at = text.find("Unable to write Complete TCP frame (");
  ASSERT_NE(at, std::string::npos);
  const uint32_t total = 9232 + uint32_t(pic.buf.size()) + 1601 * 8;
  const std::string want = "Unable to write Complete TCP frame (" + std::to_string(total) + " expected, ";
  EXPECT_EQ(text.compare(at, want.size(), want), 0) << text.substr(at, 100);
}

// ------------------------------------------------------------ hostile senders

// A frame of the wire layout made here: a small 2vuy picture and one pair.
std::vector<uint8_t> wireFrame(uint32_t number, uint8_t fill)
{
  const uint32_t w = 64, h = 8, video = w * h * 2, samples = 100, audio = samples * 2 * 4;
  std::vector<uint8_t> f(9232 + video + audio, 0);
  const uint8_t frameMarker[16] = {0xF9, 0x31, 0xCF, 0x52, 0x76, 0x43, 0xC1, 0x93,
                                   0x59, 0xDA, 0xB7, 0x51, 0xAE, 0x0D, 0xD1, 0x00};
  const uint8_t videoMarker[16] = {0x69, 0x9A, 0xFF, 0xDB, 0xEB, 0x1E, 0x4B, 0x21,
                                   0x83, 0xB9, 0x64, 0x7F, 0x31, 0x18, 0x69, 0x00};
  const uint8_t audioMarker[16] = {0x96, 0x03, 0x13, 0xF7, 0x46, 0x9B, 0x38, 0x21,
                                   0xB4, 0xE1, 0xBE, 0xBD, 0xFF, 0xA9, 0x96, 0x00};
  memcpy(&f[0], frameMarker, 16);
  memcpy(&f[2048], videoMarker, 16);
  memcpy(&f[8192], audioMarker, 16);
  auto put = [&](size_t at, uint32_t v) { memcpy(&f[at], &v, 4); };
  put(2064, 1000 + number);
  put(2068, video);
  put(2072, w);
  put(2076, h);
  put(2080, 16);
  put(2084, 30000);
  put(2088, 1001);
  put(2092, 0x32767579u);
  put(3140, number);
  put(8208, 1000 + number);
  put(8212, audio);
  put(8216, 48000);
  put(8220, 32);
  put(8224, 2);
  put(8228, samples);
  memset(&f[9232], fill, video);
  for (uint32_t i = 0; i < samples * 2; ++i) put(9232 + video + i * 4, number * 100000 + i);
  return f;
}

int connectTo(uint16_t port)
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void sendAll(int s, const std::vector<uint8_t>& b)
{
  size_t at = 0;
  while (at < b.size()) {
    const ssize_t n = send(s, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += size_t(n);
  }
}

struct Hostile {
  const char* name;
  // Bytes sent before the good frame.
  std::vector<uint8_t> (*bad)();
  const char* logged;  // the line the bad bytes give, or ""
};

std::vector<uint8_t> midFrameStart()
{
  std::vector<uint8_t> f = wireFrame(1, 0x11);
  return std::vector<uint8_t>(f.begin() + 5000, f.end());
}
std::vector<uint8_t> wrappingLengths()
{
  // 32-bit sums of these lengths wrap to a small frame.
  std::vector<uint8_t> f = wireFrame(1, 0x22);
  const uint32_t video = 0xFFFFF000u, audio = 0x2000u;
  memcpy(&f[2068], &video, 4);
  memcpy(&f[8212], &audio, 4);
  return f;
}
std::vector<uint8_t> pastTheBuffer()
{
  std::vector<uint8_t> f = wireFrame(1, 0x33);
  const uint32_t video = 70916224u;
  memcpy(&f[2068], &video, 4);
  return f;
}
std::vector<uint8_t> samplesPastTheSound()
{
  // The audio header names more samples than its payload carries.
  std::vector<uint8_t> f = wireFrame(1, 0x44);
  const uint32_t samples = 30000;
  memcpy(&f[8228], &samples, 4);
  return f;
}
std::vector<uint8_t> wrongRate()
{
  std::vector<uint8_t> f = wireFrame(1, 0x55);
  const uint32_t rate = 44100;
  memcpy(&f[8216], &rate, 4);
  return f;
}

std::vector<uint8_t> badFrameMarker()
{
  // The sender's own frame marker is wrong: the reader cannot find the
  // frame, and seeks the next one.
  std::vector<uint8_t> f = wireFrame(1, 0x66);
  f[5] ^= 0xFF;
  return f;
}

class TcpHostile : public ::testing::TestWithParam<Hostile> {
protected:
  lumrixtest::ConfigScratch m_config{"lumrix-tcp-hostile"};
};

// A bad frame is never served; the next good frame is, with its picture
// and its samples.
TEST_P(TcpHostile, OnlyTheGoodFrameIsServed)
{
  const uint16_t port = freePort();
  lumrixtest::StderrCapture log;
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  const int s = connectTo(port);
  ASSERT_GE(s, 0);
  std::vector<uint8_t> bytes = GetParam().bad();
  const std::vector<uint8_t> good = wireFrame(7, 0x77);
  bytes.insert(bytes.end(), good.begin(), good.end());
  sendAll(s, bytes);
  Received got;
  uint32_t r = kNoConnection;
  for (int i = 0; i < 50 && got.md5.empty(); ++i) r = readFrame(h, &got, 2);
  close(s);
  // The sender's address and port (get item 150, identifier 3).
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 150);
  cmd.value = 3;
  EXPECT_EQ(mfSetMode(&h, &cmd), 0u);
  // At byte 85 of the block: behind its 76-byte header and the sender tag.
  const std::string peer(reinterpret_cast<const char*>(&cmd) + 85);
  EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
  // The wire's code (first character most significant) taken over as it is.
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.bmi.compression, 0x32767579u);
  EXPECT_EQ(vid.bmi.width, 64);
  mfClose(&h);
  log.restore();
  EXPECT_NE(log.text().find(GetParam().logged), std::string::npos) << log.text();
  ASSERT_EQ(r, 0u);
  ASSERT_EQ(got.md5.size(), 1u);
  EXPECT_EQ(got.md5[0], pt::md5Hex(&good[9232], 64 * 8 * 2));
  EXPECT_TRUE(std::equal(good.begin() + 9232 + 1024, good.end(), got.pairs[0].begin(), got.pairs[0].end()));
}

INSTANTIATE_TEST_SUITE_P(Senders, TcpHostile,
                         ::testing::Values(Hostile{"MidFrameStart", midFrameStart, ""},
                                           Hostile{"WrappingLengths", wrappingLengths,
                                                   "TCP:Attempting read of 4294980624 bytes, too large, skipping "},
                                           Hostile{"PastTheBuffer", pastTheBuffer,
                                                   "TCP:Attempting read of 70926256 bytes, too large, skipping "},
                                           Hostile{"SamplesPastTheSound", samplesPastTheSound,
                                                   "TCP RX Incomplete frame 4"},
                                           Hostile{"WrongSampleRate", wrongRate,
                                                   "TCP RX Incomplete frame 3"},
                                           Hostile{"BadFrameMarker", badFrameMarker, ""}),
                         [](const ::testing::TestParamInfo<Hostile>& i) { return i.param.name; });

// A sender that dies in the middle of a frame, closing its connection or
// resetting it: the cut frame is not served, the reader listens again and
// serves the next sender's frame (again when its picture is read twice).
// Freeing a reset connection logs the failed shutdown.
struct SenderEnd {
  const char* name;
  bool reset;
};

class TcpSenderEnds : public ::testing::TestWithParam<SenderEnd> {
protected:
  lumrixtest::ConfigScratch m_config{"lumrix-tcp-die"};
};

TEST_P(TcpSenderEnds, CutFrameIsDroppedAndTheNextSenderServed)
{
  const uint16_t port = freePort();
  lumrixtest::StderrCapture log;
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  const std::vector<uint8_t> f = wireFrame(3, 0x33);
  int s = connectTo(port);
  ASSERT_GE(s, 0);
  sendAll(s, std::vector<uint8_t>(f.begin(), f.begin() + 9232 + 300));
  if (GetParam().reset) {
    const linger reset{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  close(s);
  Received got;
  // The cut frame is not served; the reader is back to listening.
  for (int i = 0; i < 50 && got.lastResult != kNoConnection; ++i) readFrame(h, &got, 2);
  EXPECT_TRUE(got.md5.empty());
  s = -1;
  for (int i = 0; i < 100 && s < 0; ++i) s = connectTo(port);
  ASSERT_GE(s, 0);
  const std::vector<uint8_t> next = wireFrame(4, 0x44);
  sendAll(s, next);
  // No newer frame comes, so the second read of the picture repeats it.
  for (int i = 0; i < 50 && got.md5.empty(); ++i) readFrame(h, &got, 2, true);
  close(s);
  mfClose(&h);
  log.restore();
  const std::string text = log.text();
  ASSERT_EQ(got.md5.size(), 1u);
  EXPECT_EQ(got.md5[0], pt::md5Hex(&next[9232], 64 * 8 * 2));
  // Time now, when it was handed out, the difference, both buffers' ready
  // times, the buffer, the frame words 0, 1 and 3.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Repeat CMFtcp::Read \(\d+ now - \d+ sent \d+ ms recieved \d+ \d+ )"
                                                 R"(\(Ready frame [01]\)\) frame \[4 0 0\] Slept for 0 ms)")))
      << text;
  EXPECT_NE(text.find("FreeActualReceiveSocket"), std::string::npos);
  EXPECT_EQ(std::regex_search(text, std::regex(R"(FreeActualReceiveSocket failed with error: \d+ \S)")), GetParam().reset)
      << text;
}

INSTANTIATE_TEST_SUITE_P(Senders, TcpSenderEnds, ::testing::Values(SenderEnd{"Closes", false}, SenderEnd{"Resets", true}),
                         [](const ::testing::TestParamInfo<SenderEnd>& i) { return i.param.name; });

// Frames that already wait on the connection (four small ones, sent in one
// go) are read at once, the older unread ones dropped for them; the last
// one is never lost and what is served comes in the sender's order.
TEST(TcpReader, FramesAlreadyWaitingAreReadAtOnce)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-backlog");
  const uint16_t port = freePort();
  lumrixtest::StderrCapture log;
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  std::vector<uint8_t> bytes;
  std::vector<std::string> sent;
  for (uint32_t n = 1; n <= 4; ++n) {
    const std::vector<uint8_t> f = wireFrame(n, uint8_t(0x10 * n));
    sent.push_back(pt::md5Hex(&f[9232], 64 * 8 * 2));
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  const int s = connectTo(port);
  ASSERT_GE(s, 0);
  sendAll(s, bytes);
  Received got;
  for (int i = 0; i < 200 && (got.md5.empty() || got.md5.back() != sent.back()); ++i) readFrame(h, &got, 2);
  close(s);
  mfClose(&h);
  log.restore();
  EXPECT_NE(log.text().find("Get Another Frame CMFtcp::m_readThread()"), std::string::npos) << log.text();
  ASSERT_FALSE(got.md5.empty());
  EXPECT_EQ(got.md5.back(), sent.back());
  size_t next = 0;
  for (const std::string& m : got.md5) {
    const auto it = std::find(sent.begin() + long(next), sent.end(), m);
    ASSERT_NE(it, sent.end()) << "a picture that is none of the sender's, or out of order";
    next = size_t(it - sent.begin()) + 1;
  }
}

// The format a reader reports before its first frame: the last one stored,
// or 1920x1080 v210 30000/1001 where the store holds none.
struct StoredFormat {
  const char* name;
  uint32_t codec, width, height, rate, scale;              // stored
  uint32_t wantCodec, wantWidth, wantHeight, wantRate, wantScale;
};

class TcpStoredFormat : public ::testing::TestWithParam<StoredFormat> {
protected:
  lumrixtest::ConfigScratch m_config{"lumrix-tcp-last"};
};

void storeDword(const char* name, uint32_t v)
{
  ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\TCP", name, &v, 1), 0) << name;
}

TEST_P(TcpStoredFormat, ReaderReportsItBeforeTheFirstFrame)
{
  const StoredFormat& c = GetParam();
  storeDword("LastCodec", c.codec);
  storeDword("LastWidth", c.width);
  storeDword("LastHeight", c.height);
  storeDword("LastRate", c.rate);
  storeDword("LastScale", c.scale);
  ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  MFHANDLE h = openReader(freePort());
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  mfClose(&h);
  const uint32_t w = c.wantWidth, ht = c.wantHeight, line = (w + 47) / 48 * 128;
  EXPECT_EQ(vid.bmi.compression, c.wantCodec);
  EXPECT_EQ(uint32_t(vid.bmi.width), w);
  EXPECT_EQ(uint32_t(vid.bmi.height), ht);
  EXPECT_EQ(vid.bmi.bitCount, 16);
  EXPECT_EQ(vid.rate, c.wantRate);
  EXPECT_EQ(vid.scale, c.wantScale);
  EXPECT_EQ(vid.bytesPerLine, line);
  EXPECT_EQ(vid.bmi.sizeImage, line * ht);
  EXPECT_EQ(vid.suggestedBufferSize, (ht + ht / 4) * (w * 16 + 7) / 8);
  EXPECT_EQ(sys.width, int32_t(w));
  EXPECT_EQ(sys.height, int32_t(ht));
  EXPECT_EQ(sys.framePeriodUs, uint32_t(1000000.0 / (double(c.wantRate) / c.wantScale)));
}

INSTANTIATE_TEST_SUITE_P(
  Stores, TcpStoredFormat,
  ::testing::Values(
    StoredFormat{"Uyvy720p50", 0x32767579u, 1280, 720, 50, 1, 0x32767579u, 1280, 720, 50, 1},
    StoredFormat{"V2102160p", 0x76323130u, 3840, 2160, 60000, 1001, 0x76323130u, 3840, 2160,
                 60000, 1001},
    StoredFormat{"NothingStored", 0xFFFFFFFFu, 0, 0, 0, 0, 0x76323130u, 1920, 1080, 30000, 1001},
    StoredFormat{"AllOnes", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x76323130u, 1920,
                 1080, 30000, 1001},
    StoredFormat{"NoPictureSize", 0x76323130u, 100000, 720, 25, 1, 0x76323130u, 1920, 1080,
                 25, 1}),
  [](const ::testing::TestParamInfo<StoredFormat>& i) { return i.param.name; });

// The format of a received frame is stored: the next reader starts with it.
TEST(TcpReader, ReceivedFormatIsStoredForTheNextOpen)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-store");
  const uint16_t port = freePort();
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  const int s = connectTo(port);
  ASSERT_GE(s, 0);
  sendAll(s, wireFrame(2, 0x21));
  Received got;
  for (int i = 0; i < 50 && got.md5.empty(); ++i) readFrame(h, &got, 2);
  close(s);
  mfClose(&h);
  ASSERT_EQ(got.md5.size(), 1u);
  h = openReader(freePort());
  ASSERT_TRUE(h);
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  mfClose(&h);
  EXPECT_EQ(vid.bmi.compression, 0x32767579u);
  EXPECT_EQ(vid.bmi.width, 64);
  EXPECT_EQ(vid.bmi.height, 8);
  EXPECT_EQ(vid.rate, 30000u);
  EXPECT_EQ(vid.scale, 1001u);
}

// AllowFakeFrames: the stand-in format of a canvas until the stream's own
// comes, and reads that do not wait for the first frame.
struct FakeCase {
  const char* name;
  uint32_t allow, width, height;
  uint16_t wantBits;
  uint32_t wantLine, wantFlags, wantBeforeFirst;
};

class TcpFakeFrames : public ::testing::TestWithParam<FakeCase> {
protected:
  lumrixtest::ConfigScratch m_config{"lumrix-tcp-fake"};
};

TEST_P(TcpFakeFrames, CanvasFormatAndReadsBeforeTheFirstFrame)
{
  const FakeCase& c = GetParam();
  storeDword("AllowFakeFrames", c.allow);
  storeDword("LastWidth", c.width);
  storeDword("LastHeight", c.height);
  const uint16_t port = freePort();
  lumrixtest::StderrCapture log;
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.bmi.bitCount, c.wantBits);
  EXPECT_EQ(uint32_t(vid.bmi.width), c.width);
  EXPECT_EQ(vid.bytesPerLine, c.wantLine);
  EXPECT_EQ(vid.bmi.sizeImage, c.wantLine * c.height);
  EXPECT_EQ(vid.pictureFlags, c.wantFlags);
  const int s = connectTo(port);
  ASSERT_GE(s, 0);
  // Connected, nothing sent yet: wait for the reader to have accepted.
  Received got;
  for (int i = 0; i < 100 && (i == 0 || got.lastResult == kNoConnection); ++i) readFrame(h, &got, 2);
  EXPECT_EQ(got.lastResult, c.wantBeforeFirst);
  const std::vector<uint8_t> f = wireFrame(5, 0x55);
  sendAll(s, f);
  for (int i = 0; i < 100 && got.md5.empty(); ++i) readFrame(h, &got, 2);
  close(s);
  mfClose(&h);
  log.restore();
  ASSERT_EQ(got.md5.size(), 1u);
  EXPECT_EQ(got.md5[0], pt::md5Hex(&f[9232], 64 * 8 * 2));
  if (c.allow) {
    EXPECT_NE(log.text().find("WARNING(kvx_tcp): TCP-NoFrameIn5FrameTimes"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, TcpFakeFrames,
                         ::testing::Values(FakeCase{"Off", 0, 1920, 1080, 16, 5120, 0, 0xFFFFFFFFu},
                                           FakeCase{"On1080", 1, 1920, 1080, 10, 5120, 256, 0xE8024023u},
                                           FakeCase{"On720", 1, 1280, 720, 10, 5120, 0, 0xE8024023u},
                                           FakeCase{"On2160", 1, 3840, 2160, 10, 10240, 256, 0xE8024023u}),
                         [](const ::testing::TestParamInfo<FakeCase>& i) { return i.param.name; });

// remoteip= on a reader: only that sender is served.
TEST(TcpReader, RemoteIpFilterRefusesOtherSenders)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-filter");
  const uint16_t port = freePort();
  const std::string name = url("0.0.0.0", port) + "?remoteip=10.9.9.9";
  MFHANDLE h = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
  ASSERT_TRUE(h);
  const int s = connectTo(port);
  ASSERT_GE(s, 0);
  sendAll(s, wireFrame(1, 0x11));
  Received got;
  for (int i = 0; i < 5; ++i) readFrame(h, &got, 2);
  close(s);
  mfClose(&h);
  EXPECT_TRUE(got.md5.empty());
  EXPECT_EQ(got.lastResult, kNoConnection);
}

// Names: a writer needs an address; options it does not know are logged
// and ignored.
TEST(TcpNames, WriterWithoutAddressFailsAndOptionsAreTolerated)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-names");
  MFHANDLE w = mfOpen("tcp://:5000", KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kType);
  EXPECT_FALSE(w);
  const uint16_t port = freePort();
  const std::string name = url("0.0.0.0", port) + "?id=3&adapter=socket&foo=1";
  MFHANDLE r = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
  ASSERT_TRUE(r);
  // The format-changed query answers once after the open.
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 918);
  EXPECT_EQ(mfSetMode(&r, &cmd), 1u);
  EXPECT_EQ(cmd.value, 1);
  mcmdBuildGetItem(&cmd, 918);
  mfSetMode(&r, &cmd);
  EXPECT_EQ(cmd.value, 0);
  // The codec list: ten picture codes, then uncompressed sound.
  CAMediaFile* o = mfGetObject(&r);
  ASSERT_TRUE(o);
  char codec[64] = "", description[64] = "";
  uint32_t flags = 0, reserved = 1;
  EXPECT_EQ(o->GetCodecs(0, 0, codec, description, &flags, &reserved), 0x76323130u);
  EXPECT_STREQ(codec, "10 Bit 4:2:2 Uncompressed");
  EXPECT_EQ(flags, 0x10000023u);
  EXPECT_EQ(o->GetCodecs(0, 9, codec, nullptr, nullptr, nullptr), 0x61703478u);
  EXPECT_EQ(o->GetCodecs(0, 10, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(0xFFFFFFFFu, 0, codec, nullptr, &flags, nullptr), 0u);
  EXPECT_STREQ(codec, "Uncompressed audio");
  EXPECT_EQ(flags, 0x10000043u);
  mfClose(&r);
}

// A tcp:// name opened by name (the host picking, as for a URL typed into
// the player) reaches this plug-in: a reader listens where the name says;
// a name it cannot serve fails, said in the log, and no other plug-in
// takes it in the other role (a client connecting to whoever holds the
// port). A listener of the test's own stands for that holder.
TEST(TcpNames, ANameOpenedByNameKeepsItsRole)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-byname");
  struct Row {
    const char* what;
    bool write, portTaken, opens;
    const char* logged;
  } rows[] = {
      {"reader", false, false, true, ""},
      {"reader of a port another program holds", false, true, false, "OpenReceiveSocket bind failed with error: 98 "},
      {"writer without an address", true, true, false, "TCP cannot create transmitter without remoteip address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlainListener holder;
    ASSERT_NE(holder.port, 0);
    const uint16_t port = row.portTaken ? holder.port : freePort();
    const std::string name = (row.write ? "tcp://:" : "tcp://127.0.0.1:") + std::to_string(port);
    lumrixtest::StderrCapture log;
    MFHANDLE h = row.write ? mfOpen(name.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0,
                                    MF_TYPE_HOST_PICKS)
                           : mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0,
                                    MF_TYPE_HOST_PICKS);
    log.restore();
    EXPECT_EQ(h != nullptr, row.opens) << log.text();
    // Whatever the open did is over: a connection made to the holder
    // waits in its backlog.
    pollfd p{holder.fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "something connected to the holder of the port\n" << log.text();
    if (!row.opens) {
      EXPECT_NE(log.text().find(row.logged), std::string::npos) << log.text();
      EXPECT_NE(log.text().find("cannot be opened; no other plug-in takes it"), std::string::npos) << log.text();
      continue;
    }
    if (!h) continue;
    XJQSYSTEM sys{};
    CAMediaFile* o = mfGetObject(&h);
    ASSERT_TRUE(o);
    o->GetFileInfo(0, &sys, nullptr, nullptr, nullptr);
    EXPECT_EQ(sys.fileType, kType);
    // It listens: a sender's connection is taken.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    close(s);
    mfClose(&h);
  }
}

// The lines of names and sockets an operator sees, in the wording logs are
// searched for (the log takes the lines without their level tag and line
// breaks): an unknown option, a writer without an address, a port
// another program holds, a writer whose reader is not there.
struct ErrorLine {
  const char* name;
  const char* logged;
  void (*act)(uint16_t port);
};

void unknownOption(uint16_t port)
{
  const std::string name = url("0.0.0.0", port) + "?foo=1&id=3";
  MFHANDLE h = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
  EXPECT_TRUE(h) << "an unknown option is only logged";
  mfClose(&h);
}
// A secret among unknown options is not logged in clear.
void unknownSecretOption(uint16_t port)
{
  const std::string name = url("0.0.0.0", port) + "?foo=1&password=pw";
  MFHANDLE h = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
  EXPECT_TRUE(h) << "an unknown option is only logged";
  mfClose(&h);
}
void writerWithoutAddress(uint16_t port)
{
  const std::string name = "tcp://:" + std::to_string(port);
  EXPECT_FALSE(mfOpen(name.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kType));
}
void portTaken(uint16_t)
{
  PlainListener other;
  ASSERT_NE(other.port, 0);
  EXPECT_FALSE(openReader(other.port));
}
void noReader(uint16_t port)
{
  MFHANDLE w = openWriter(port, 64, 8, 0x32767579u);
  ASSERT_TRUE(w);
  pt::RawFrame pic(64 * 8 * 2), pcm(100 * 8);
  // Nobody listens: the frame is dropped, the write still succeeds.
  EXPECT_EQ(mfWriteFrame(&w, 0, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&w, 0, 100, 3, MF_READ_AUDIO, pcm.get(), nullptr), 0u);
  mfClose(&w);
}

class TcpErrorLines : public ::testing::TestWithParam<ErrorLine> {
protected:
  lumrixtest::ConfigScratch m_config{"lumrix-tcp-lines"};
};

TEST_P(TcpErrorLines, AreLoggedInTheOperatorsWording)
{
  lumrixtest::StderrCapture log;
  GetParam().act(freePort());
  log.restore();
  EXPECT_NE(log.text().find(GetParam().logged), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TcpErrorLines,
    ::testing::Values(ErrorLine{"UnknownOption", "TCP Unknown Parameters foo=1&id=3 ", unknownOption},
                      ErrorLine{"UnknownSecretOption", "TCP Unknown Parameters foo=1&password=*** ",
                                unknownSecretOption},
                      ErrorLine{"WriterWithoutAddress",
                                "TCP cannot create transmitter without remoteip address",
                                writerWithoutAddress},
                      ErrorLine{"PortTaken", "OpenReceiveSocket bind failed with error: 98 ", portTaken},
                      ErrorLine{"NoReader", "CreateTransmitSocket connect failed with error: 111 Connection refused",
                                noReader}),
    [](const ::testing::TestParamInfo<ErrorLine>& i) { return std::string(i.param.name); });

// A lasting accept error (no descriptors left while a sender waits) is
// logged at every attempt and, once it has lasted more than ten seconds,
// reported as such; the accept goes on and serves the sender when
// descriptors are back. The test's clock stands in for the ten seconds.
std::atomic<uint64_t> g_testMs{5000000};
uint64_t testClock() { return g_testMs.load(); }

// Waits (bounded) until the log, read through `fd` without opening
// anything, holds `text`.
bool logHolds(int fd, const std::string& text, std::string* log)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    log->clear();
    char buf[65536];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
      log->append(buf, size_t(n));
      at += n;
    }
    if (log->find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(TcpReader, LastingAcceptErrorIsReportedAfterTenSeconds)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-accept");
  void* plugin = dlopen((std::string(getenv("LUMRIX_PLUGIN_DIR")) + "/kvx_tcp.k3q").c_str(), RTLD_NOW);
  ASSERT_TRUE(plugin) << dlerror();
  auto setClock = reinterpret_cast<void (*)(uint64_t (*)())>(dlsym(plugin, "kvxTcpSetAcceptClockForTests"));
  ASSERT_TRUE(setClock);
  setClock(testClock);
  const uint16_t port = freePort();
  lumrixtest::StderrCapture capture;
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  // The log read through a descriptor of its own, taken while there are some.
  const int logFd = dup(STDERR_FILENO);
  ASSERT_GE(logFd, 0);
  // The sender's connection waits in the backlog; accepting it needs a
  // descriptor, and none is left. The sender's socket is made first and
  // connected only once the limit holds: the reader accepts at once, so a
  // connection made earlier could be served before the limit is set.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit none = was;
  none.rlim_cur = rlim_t(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connectError = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
  if (connectError) setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_EQ(connectError, 0) << strerror(connectError);
  std::string log;
  const bool failing = logHolds(logFd, "AcceptActualReceiveSocket error = 24. ", &log);
  const bool earlyReport = log.find("Error for more than 10 seconds") != std::string::npos;
  g_testMs += 10001;
  const bool reported = failing && logHolds(logFd, "Error for more than 10 seconds (10001) ", &log);
  setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_TRUE(failing) << log;
  EXPECT_FALSE(earlyReport) << log;
  EXPECT_TRUE(reported) << log;
  // Descriptors back: the waiting sender is accepted.
  EXPECT_TRUE(logHolds(logFd, "AcceptActualReceiveSocket @ (127.0.0.1:", &log)) << log;
  close(s);
  mfClose(&h);
  close(logFd);
  setClock(nullptr);
  dlclose(plugin);
}


// The frame marker of a received frame is checked again when the host
// reads it: the frame buffers are shared memory other programs of the user
// can write. A frame changed there is refused with its line, and the next
// frame is served.
TEST(TcpReader, FrameChangedInTheSharedBufferIsRefused)
{
  lumrixtest::ConfigScratch config("lumrix-tcp-guid");
  const uint16_t port = freePort();
  lumrixtest::StderrCapture log;
  MFHANDLE h = openReader(port);
  ASSERT_TRUE(h);
  const std::string section =
      "/{F931CF52-0076-43c1-9359-DAB751AE0DD1}tcp1_" + std::to_string(port) + "_rx";
  const std::vector<uint8_t> first = wireFrame(1, 0x11), good = wireFrame(7, 0x77);
  std::vector<uint8_t*> maps;
  for (const std::string& name : {section, section + "1"}) {
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0) << name;
    void* m = mmap(nullptr, first.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(m, MAP_FAILED);
    maps.push_back(static_cast<uint8_t*>(m));
  }
  const int s = connectTo(port);
  ASSERT_GE(s, 0);
  sendAll(s, first);
  // The frame is whole once its last sample is in a buffer; the check at
  // arrival does not read the frame marker, so it is changed from here on.
  uint8_t* held = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!held && std::chrono::steady_clock::now() < deadline) {
    for (uint8_t* m : maps)
      if (memcmp(m + first.size() - 4, &first[first.size() - 4], 4) == 0 && m[9232] == 0x11) held = m;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(held) << "the frame never arrived";
  held[3] ^= 0xFF;
  // A read that comes before the frame is handed over waits for it only
  // five frame times (a slow run): it is asked again.
  const uint32_t size = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  pt::RawFrame v(size ? size : 1);
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) {
    EXPECT_NE(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr), 0u);
    refused = log.text().find("Frame GUID Bad, read failed.") != std::string::npos;
  }
  EXPECT_TRUE(refused);
  sendAll(s, good);
  Received got;
  uint32_t r = kNoConnection;
  for (int i = 0; i < 50 && got.md5.empty(); ++i) r = readFrame(h, &got, 2);
  close(s);
  mfClose(&h);
  for (uint8_t* m : maps) munmap(m, first.size());
  log.restore();
  EXPECT_NE(log.text().find("WARNING(kvx_tcp): Frame GUID Bad, read failed."), std::string::npos) << log.text();
  ASSERT_EQ(r, 0u);
  ASSERT_EQ(got.md5.size(), 1u);
  EXPECT_EQ(got.md5[0], pt::md5Hex(&good[9232], 64 * 8 * 2));
}

// The writer's lines for a socket it cannot set up and a reader that stops
// reading, inline and from the write thread: the frame is dropped, the
// host's write succeeds, and the next connection carries frames again.
std::atomic<int> g_failLevel{-1}, g_failName{-1};
int failingOption(int s, int level, int name, const void* value, socklen_t size)
{
  if (level == g_failLevel.load() && name == g_failName.load()) {
    errno = ENOBUFS;
    return -1;
  }
  return setsockopt(s, level, name, value, size);
}

struct WriterFault {
  const char* name;
  int level, option;  // the option that fails; -1: none (the reader stops reading)
  const char* logged;
};

class TcpWriterLines : public ::testing::TestWithParam<std::tuple<WriterFault, int>> {
protected:
  lumrixtest::ConfigScratch m_config{"lumrix-tcp-writer-lines"};
};

// A listener that accepts one connection at a time and keeps the first
// whole frame one of them carries; `reading` false: it accepts and reads
// nothing.
class FrameCatcher {
public:
  FrameCatcher(int fd, size_t frame, int rcvbuf) : m_frame(frame)
  {
    m_thread = std::thread([this, fd, rcvbuf] {
      while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        if (rcvbuf) setsockopt(c, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        std::vector<uint8_t> got;
        uint8_t buf[65536];
        while (!m_stop && got.size() < m_frame) {
          if (!m_reading) {
            std::unique_lock<std::mutex> g(m_lock);
            m_changed.wait_for(g, std::chrono::milliseconds(50), [this] { return m_stop || m_reading; });
            continue;
          }
          pollfd q{c, POLLIN, 0};
          if (poll(&q, 1, 50) != 1) continue;
          const ssize_t n = recv(c, buf, std::min(sizeof buf, m_frame - got.size()), 0);
          if (n <= 0) break;
          got.insert(got.end(), buf, buf + n);
        }
        close(c);
        std::lock_guard<std::mutex> g(m_lock);
        if (got.size() == m_frame && m_caught.empty()) m_caught = got;
        m_changed.notify_all();
      }
    });
  }
  ~FrameCatcher()
  {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
      m_changed.notify_all();
    }
    m_thread.join();
  }
  void read()
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_reading = true;
    m_changed.notify_all();
  }
  bool caught()
  {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_caught.empty();
  }
  std::vector<uint8_t> frame()
  {
    std::lock_guard<std::mutex> g(m_lock);
    return m_caught;
  }

  std::atomic<bool> m_reading{false};

private:
  size_t m_frame;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::thread m_thread;
  std::vector<uint8_t> m_caught;
};

TEST_P(TcpWriterLines, AreLoggedAndTheNextConnectionCarriesFrames)
{
  const WriterFault& fault = std::get<0>(GetParam());
  uint32_t thread = uint32_t(std::get<1>(GetParam()));
  ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\TCP", "UseWriteThread", &thread, 1), 0);
  void* plugin = dlopen((std::string(getenv("LUMRIX_PLUGIN_DIR")) + "/kvx_tcp.k3q").c_str(), RTLD_NOW);
  ASSERT_TRUE(plugin) << dlerror();
  auto setOption = reinterpret_cast<void (*)(int (*)(int, int, int, const void*, socklen_t))>(
      dlsym(plugin, "kvxTcpSetWriterSocketOptionForTests"));
  auto setTimeout = reinterpret_cast<void (*)(uint32_t)>(dlsym(plugin, "kvxTcpSetSendTimeoutForTests"));
  ASSERT_TRUE(setOption && setTimeout);
  const bool stall = fault.option < 0;
  // A stalled reader: 2160p v210 (22 MB), more than the sockets hold.
  const int32_t width = stall ? 3840 : 64, height = stall ? 2160 : 8;
  const uint32_t fcc = stall ? XJQ_FCC('v', '2', '1', '0') : 0x32767579u;
  const size_t picture = stall ? size_t(5120) * 2160 * 2 : 64 * 8 * 2, samples = 100;
  const size_t frameBytes = 9232 + picture + samples * 8;
  PlainListener listener(stall ? 4096 : 0);
  ASSERT_NE(listener.port, 0);
  FrameCatcher catcher(listener.fd, frameBytes, stall ? 4096 : 0);
  if (!stall) {
    catcher.read();
    g_failLevel = fault.level;
    g_failName = fault.option;
    setOption(failingOption);
  } else {
    setTimeout(200);
  }
  lumrixtest::StderrCapture log;
  MFHANDLE w = openWriter(listener.port, width, height, fcc);
  ASSERT_TRUE(w);
  pt::RawFrame pic(picture), pcm(samples * 8);
  for (size_t i = 0; i < pic.buf.size(); ++i) pic.buf[i] = uint8_t(i * 7);
  const auto writeOne = [&] {
    EXPECT_EQ(mfWriteFrame(&w, 0, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
    EXPECT_EQ(mfWriteFrame(&w, 0, uint32_t(samples), 3, MF_READ_AUDIO, pcm.get(), nullptr), 0u);
  };
  writeOne();
  bool logged = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(logged = log.text().find(fault.logged) != std::string::npos) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(logged) << log.text();
  if (stall) {
    const std::string text = log.text();
    EXPECT_NE(text.find("Unable to write TCP frame: 11 "), std::string::npos) << text;
    EXPECT_NE(text.find("Unable to write Complete TCP frame (" + std::to_string(frameBytes) + " expected, "),
              std::string::npos)
        << text;
  }
  // Set-up mended, reader reading: a later frame arrives whole (connects
  // back off, so frames are written until one does).
  setOption(nullptr);
  setTimeout(0);
  catcher.read();
  while (!catcher.caught() && std::chrono::steady_clock::now() < deadline) {
    writeOne();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mfClose(&w);
  log.restore();
  dlclose(plugin);
  const std::vector<uint8_t> frame = catcher.frame();
  ASSERT_EQ(frame.size(), frameBytes) << log.text();
  EXPECT_TRUE(std::equal(pic.buf.begin(), pic.buf.end(), frame.begin() + 9232));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TcpWriterLines,
    ::testing::Combine(
        ::testing::Values(WriterFault{"SendBuffer", SOL_SOCKET, SO_SNDBUF,
                                      "CreateTransmitSocket SO_SNDBUF failed with error: 105"},
                          WriterFault{"NoDelay", IPPROTO_TCP, TCP_NODELAY,
                                      "CreateTransmitSocket TCP_NODELAY failed with error: 105"},
                          WriterFault{"SendTimeout", SOL_SOCKET, SO_SNDTIMEO,
                                      "CreateTransmitSocket SO_SNDTIMEO failed with error: 105"},
                          WriterFault{"ReaderStopsReading", -1, -1, "TX:WSAEWOULDBLOCK "}),
        ::testing::Values(0, 1)),
    [](const ::testing::TestParamInfo<std::tuple<WriterFault, int>>& i) {
      return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_WriteThread" : "_InHostCall");
    });

}  // namespace
