// kvx_cdi between two instances over the stand-in CDI runtime on loopback:
// mfcopy (instance A) transmits an ffmpeg-made v210 clip with 24-bit stereo
// to cdi://...?remoteip=, this program (instance B) receives it through the
// host and compares every picture with ffmpeg's framemd5 and the sound with
// ffmpeg's samples; a UYVY clip goes out as 10 bits and keeps its samples.
// Configurations and hostile payloads come from a
// transmitter of the runtime itself.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cdi.h"
#include "configscratch.h"
#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

constexpr uint32_t kType = 223;
constexpr int kFrames = 12;
constexpr int kW = 768, kH = 432;  // whole v210 groups: no row padding

uint16_t freePort()
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

std::string readerName(uint16_t port) { return "cdi://127.0.0.1:" + std::to_string(port); }

MFHANDLE openReader(uint16_t port)
{
  return mfOpen(readerName(port).c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
}

class Clip {
public:
  // `video`: ffmpeg's coding of the pictures.
  explicit Clip(const std::string& video = "-c:v v210")
  {
    if (!pt::haveFfmpeg()) return;
    const std::string wav = dir.file("tone.wav");
    path = dir.file("src.mov");
    const std::string t = std::to_string(kFrames * 1.001 / 30);
    if (pt::run("ffmpeg -nostdin -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*700*t):s=48000\" -t " + t +
                " -c:a pcm_s24le '" + wav + "'") != 0)
      return;
    if (pt::run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                ":rate=30000/1001 -i '" + wav + "' -t " + t + " " + video + " -c:a pcm_s32le '" + path + "'") != 0)
      return;
    for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
      if (l[0] != '#') md5.push_back(pt::packetMd5(l));
    pt::run("ffmpeg -nostdin -i '" + path + "' -map 0:a -c:a pcm_s32le -f s32le -", &pcm);
  }
  bool ok() const { return md5.size() == size_t(kFrames) && !pcm.empty(); }
  pt::TempDir dir;
  std::string path;
  std::vector<std::string> md5;
  std::vector<uint8_t> pcm;
};

class CdiSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_clip = new Clip; }
  static void TearDownTestSuite()
  {
    delete s_clip;
    s_clip = nullptr;
  }
  void SetUp() override
  {
    // A peer that never comes costs an open this long.
    uint32_t wait = 5000;
    ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\CDI", "ConnectWaitMs", &wait, 1), 0);
    ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  }
  static Clip* s_clip;
  lumrixtest::ConfigScratch m_config{"lumrix-cdi"};
};
Clip* CdiSuite::s_clip = nullptr;

// What instance B received of instance A's copy of `clip` (mfcopy with
// `flags`): each picture as it came and the sound end to end.
struct Received {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> sound;
  XJQVIDEO vid{};
  int status = -1;
  std::string log;
};

void receive(const Clip& clip, const std::string& flags, Received* got)
{
  const uint16_t port = freePort();
  const std::string target = "'cdi://127.0.0.1:" + std::to_string(port) + "?remoteip=127.0.0.1&adapter=socket'";
  std::vector<uint8_t> log;
  std::thread a([&] {
    got->status = pt::run("('" + pt::toolPath("mfcopy") + "' " + flags + " '" + clip.path + "' " + target + " " +
                              std::to_string(kType) + " 2>&1)",
                          &log);
  });
  MFHANDLE h = openReader(port);
  if (!h) {
    a.join();
    FAIL() << "no reader";
  }
  const size_t picture = size_t(kW / 48 * 128) * kH;
  for (int f = 0; f < kFrames; ++f) {
    pt::RawFrame v(static_cast<uint32_t>(picture));
    uint32_t r = 0xFFFFFFFFu;
    for (int tries = 0; tries < 200 && r != 0; ++tries) r = mfReadFrame(&h, uint32_t(f), 1, 1, MF_READ_VIDEO, v.get(), nullptr);
    if (r != 0) break;
    const uint8_t* d = v.rec.data;  // a packed field: no reference to it
    got->pictures.emplace_back(d, d + v.rec.length);
    pt::RawFrame s(16032);
    r = 0xFFFFFFFFu;
    for (int tries = 0; tries < 200 && r != 0; ++tries) r = mfReadFrame(&h, 0, 1602, 3, MF_READ_AUDIO, s.get(), nullptr);
    if (r != 0) break;
    got->sound.insert(got->sound.end(), s.rec.data, s.rec.data + s.rec.length);
  }
  mfGetFileInfo(&h, 1, nullptr, &got->vid, nullptr, nullptr);
  mfClose(&h);
  a.join();
  got->log.assign(log.begin(), log.end());
}

void expectSourceSound(const Clip& clip, const Received& got)
{
  EXPECT_EQ(got.vid.bmi.compression, 0x76323130u);
  EXPECT_EQ(got.vid.bmi.width, kW);
  EXPECT_EQ(got.vid.bytesPerLine, uint32_t(kW / 48 * 128));
  EXPECT_EQ(uint64_t(got.vid.rate) * 1001, uint64_t(got.vid.scale) * 30000);
  ASSERT_GT(got.sound.size(), size_t(kFrames - 1) * 1601 * 8);
  ASSERT_LE(got.sound.size(), clip.pcm.size());
  EXPECT_TRUE(std::equal(got.sound.begin(), got.sound.end(), clip.pcm.begin()));
}

TEST_F(CdiSuite, PicturesAndSoundEqualTheSource)
{
  if (!s_clip->ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  Received got;
  receive(*s_clip, "-i -p", &got);
  EXPECT_EQ(got.status, 0) << got.log;
  // The sender logs each picture with its number (mfcopy appends: all ones)
  // and PTP time.
  int logged = 0;
  for (size_t at = got.log.find("Frame-1 = "); at != std::string::npos; at = got.log.find("Frame-1 = ", at + 1))
    ++logged;
  EXPECT_EQ(logged, kFrames) << got.log;
  ASSERT_EQ(got.pictures.size(), size_t(kFrames));
  std::vector<std::string> md5;
  for (const auto& p : got.pictures) md5.push_back(pt::md5Hex(p.data(), p.size()));
  EXPECT_EQ(md5, s_clip->md5);
  expectSourceSound(*s_clip, got);
}

// 8-bit UYVY pictures go out as the packed 10 bits CDI carries (the host
// converts them for the writer): each received sample's top eight bits are
// the source's sample (ffmpeg's decode of the clip), the codes SDI reserves
// (10-bit 0-3 and 1020-1023) kept out: 0 and 255 arrive as 1 and 254.
// v210 holds the samples in UYVY's order, three a word.
TEST_F(CdiSuite, UyvyPicturesKeepTheirSamplesInTenBits)
{
  const Clip uyvy("-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy");
  if (!uyvy.ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  std::vector<uint8_t> source;
  pt::run("ffmpeg -nostdin -i '" + uyvy.path + "' -map 0:v -pix_fmt uyvy422 -f rawvideo -", &source);
  const size_t bytes = size_t(kW) * kH * 2;
  ASSERT_EQ(source.size(), bytes * kFrames);
  Received got;
  receive(uyvy, "-i -p -u yuv2 -v v210", &got);
  EXPECT_EQ(got.status, 0) << got.log;
  ASSERT_EQ(got.pictures.size(), size_t(kFrames));
  for (size_t f = 0; f < got.pictures.size(); ++f) {
    const std::vector<uint8_t>& p = got.pictures[f];
    ASSERT_EQ(p.size(), bytes / 12 * 16);
    size_t differ = 0;
    for (size_t at = 0, n = 0; at + 4 <= p.size(); at += 4) {
      uint32_t w;
      memcpy(&w, &p[at], 4);
      for (int k = 0; k < 3; ++k, ++n) {
        const uint8_t want = std::min<uint8_t>(254, std::max<uint8_t>(1, source[f * bytes + n]));
        differ += uint8_t(((w >> (10 * k)) & 0x3FF) >> 2) != want;
      }
    }
    EXPECT_EQ(differ, 0u) << "picture " << f;
  }
  expectSourceSound(uyvy, got);
}

// A transmitter of the runtime itself, connected to a reader's port.
class Transmitter {
public:
  explicit Transmitter(uint16_t port)
  {
    CdiCoreInitialize();
    CdiTxConfigData c{};
    c.destIpAddr = "127.0.0.1";
    c.destPort = port;
    c.connectionCb = [](const CdiCoreConnectionCbData*) {};
    CdiAvmTxCreate(&c, [](const CdiAvmTxCbData*) {}, &m_connection);
  }
  ~Transmitter()
  {
    CdiCoreConnectionDestroy(m_connection);
    CdiCoreShutdown();
  }
  // Sends bytes on a stream with its configuration (tried until the
  // connection is there).
  bool send(uint16_t stream, const CdiAvmConfig& config, std::vector<uint8_t> bytes)
  {
    CdiSglEntry e{bytes.data(), int(bytes.size()), nullptr};
    CdiSgList l{int(bytes.size()), &e, &e, nullptr};
    CdiAvmTxPayloadConfig p{};
    p.streamIdentifier = stream;
    for (int i = 0; i < 500; ++i) {
      if (CdiAvmTxPayload(m_connection, &p, &config, &l, 0) == kCdiStatusOk) return true;
      usleep(10000);
    }
    return false;
  }

private:
  CdiConnectionHandle m_connection = nullptr;
};

CdiAvmConfig videoConfig(int w, int h, int depth, uint32_t num, uint32_t den, bool interlace)
{
  CdiAvmBaselineConfig b{};
  b.payloadType = kCdiAvmVideo;
  b.video.width = w;
  b.video.height = h;
  b.video.sampling = kCdiAvmVidYCbCr422;
  b.video.depth = depth == 8 ? kCdiAvmVidBitDepth8 : kCdiAvmVidBitDepth10;
  b.video.frameRateNum = num;
  b.video.frameRateDen = den;
  b.video.interlace = interlace;
  CdiAvmConfig c{};
  CdiAvmMakeBaselineConfiguration(&b, &c, nullptr);
  return c;
}

CdiAvmConfig audioConfig(const char* order)
{
  CdiAvmConfig c{};
  snprintf(c.profileId, sizeof c.profileId, "%s", CDI_BASELINE_AUDIO);
  const std::string text = std::string("cdi_profile_version=01.00; order=") + order + "; rate=48kHz";
  memcpy(c.data, text.data(), text.size());
  c.dataSize = int(text.size());
  return c;
}

// A reader opened while the transmitter connects.
MFHANDLE openWith(uint16_t port, std::unique_ptr<Transmitter>* tx)
{
  tx->reset(new Transmitter(port));
  return openReader(port);
}

// The received configuration sets the format: code, line bytes, rate and
// field flag; the audio order sets the channel count, of which the first
// pair is served.
TEST_F(CdiSuite, ConfigurationsSetTheFormat)
{
  struct Row {
    int depth;
    bool interlace;
    uint32_t code, line, fields;
  } const rows[] = {{10, true, 0x76323130u, 5120, 0x100},
                    {8, true, 0x32767579u, 3840, 0x100},
                    {10, false, 0x76323130u, 5120, 0}};
  for (const Row& r : rows) {
    const uint16_t port = freePort();
    std::unique_ptr<Transmitter> tx;
    MFHANDLE h = openWith(port, &tx);
    ASSERT_TRUE(h);
    const uint32_t bytes = r.depth == 8 ? 1920u * 1080 * 2 : 1920u * 1080 * 5 / 2;
    ASSERT_TRUE(tx->send(0, videoConfig(1920, 1080, r.depth, 60000, 1001, r.interlace), std::vector<uint8_t>(bytes, 0x55)));
    pt::RawFrame v(5120 * 1080);
    uint32_t res = 0xFFFFFFFFu;
    for (int i = 0; i < 200 && res != 0; ++i) res = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr);
    EXPECT_EQ(res, 0u);
    XJQVIDEO vid{};
    mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    EXPECT_EQ(vid.bmi.compression, r.code) << r.depth;
    EXPECT_EQ(vid.bytesPerLine, r.line) << r.depth;
    EXPECT_EQ(vid.rate, 60000u);
    EXPECT_EQ(vid.scale, 1001u);
    EXPECT_EQ(vid.pictureFlags & XJQVID_FRAMETYPE_MASK, r.fields);
    EXPECT_EQ(v.rec.positionFlags, DFRAME_POS_FIRST);
    EXPECT_EQ(mfReadFrame(&h, 0xFFFFFFFFu, 1, 1, MF_READ_VIDEO, v.get(), nullptr), 0xFFFFFFFFu);
    mfClose(&h);
  }
  // Orders: the channels counted, channels 1 and 2 served.
  struct Order {
    const char* order;
    uint32_t channels;
  } const orders[] = {{"ST", 2}, {"51", 6}, {"M,M", 4}};
  for (const Order& o : orders) {
    const uint16_t port = freePort();
    std::unique_ptr<Transmitter> tx;
    MFHANDLE h = openWith(port, &tx);
    ASSERT_TRUE(h);
    std::vector<uint8_t> frames(48 * 3 * o.channels);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = uint8_t(i * 7 + 1);
    ASSERT_TRUE(tx->send(1, audioConfig(o.order), frames));
    pt::RawFrame s(16032);
    uint32_t res = 0xFFFFFFFFu;
    for (int i = 0; i < 200 && res != 0; ++i) res = mfReadFrame(&h, 0, 48, 3, MF_READ_AUDIO, s.get(), nullptr);
    ASSERT_EQ(res, 0u) << o.order;
    ASSERT_EQ(s.rec.length, 48u * 8) << o.order;
    for (uint32_t i = 0; i < 48; ++i) {
      const uint8_t* in = frames.data() + i * 3 * o.channels;
      const uint8_t* out = s.rec.data + i * 8;
      const uint8_t want[8] = {0, in[2], in[1], in[0], 0, in[5], in[4], in[3]};
      ASSERT_EQ(memcmp(out, want, 8), 0) << o.order << " sample " << i;
    }
    mfClose(&h);
  }
}

// Payloads that do not fit are dropped, and only they; a full queue gives
// up its oldest frames.
TEST_F(CdiSuite, HostilePayloadsAndAFullQueue)
{
  const uint16_t port = freePort();
  std::unique_ptr<Transmitter> tx;
  MFHANDLE h = openWith(port, &tx);
  ASSERT_TRUE(h);
  const int w = 96, hgt = 8;
  const CdiAvmConfig vc = videoConfig(w, hgt, 10, 25, 1, false);
  CdiAvmConfig anc{};
  snprintf(anc.profileId, sizeof anc.profileId, "%s", CDI_BASELINE_ANC);
  const size_t bytes = size_t(w) * hgt * 5 / 2;
  ASSERT_TRUE(tx->send(0, vc, std::vector<uint8_t>(bytes + 4096, 1)));  // past the picture
  ASSERT_TRUE(tx->send(0, vc, std::vector<uint8_t>(bytes, 2)));
  ASSERT_TRUE(tx->send(2, anc, std::vector<uint8_t>(16, 4)));
  ASSERT_TRUE(tx->send(2, anc, std::vector<uint8_t>(9000, 3)));  // past the ancillary area
  // Sound after them is the barrier: once it is read, all came in.
  ASSERT_TRUE(tx->send(1, audioConfig("ST"), std::vector<uint8_t>(6 * 16, 0)));
  pt::RawFrame s(16032);
  uint32_t r = 0xFFFFFFFFu;
  for (int i = 0; i < 200 && r != 0; ++i) r = mfReadFrame(&h, 0, 16, 3, MF_READ_AUDIO, s.get(), nullptr);
  ASSERT_EQ(r, 0u);
  pt::RawFrame v(w / 48 * 128 * hgt);
  r = 0xFFFFFFFFu;
  for (int i = 0; i < 200 && r != 0; ++i) r = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr);
  ASSERT_EQ(r, 0u);
  // Samples of 0x202 from bytes of 2: the packed picture of the good payload.
  uint32_t first;
  memcpy(&first, v.rec.data, 4);
  EXPECT_EQ(first & 0x3FF, 0x008u);
  ASSERT_EQ(v.rec.captionLength, 20u);
  EXPECT_EQ(memcmp(v.rec.caption, "\x80\x80\x80\x80\x04\x04", 6), 0);
  // Forty pictures unread: the queue keeps the newest it has room for. A
  // sound payload after them is the barrier: once it is read, all forty
  // were received.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tx->send(0, vc, std::vector<uint8_t>(bytes, uint8_t(10 + i))));
  ASSERT_TRUE(tx->send(1, audioConfig("ST"), std::vector<uint8_t>(6 * 16, 0)));
  r = 0xFFFFFFFFu;
  for (int i = 0; i < 200 && r != 0; ++i) r = mfReadFrame(&h, 0, 16, 3, MF_READ_AUDIO, s.get(), nullptr);
  ASSERT_EQ(r, 0u);
  std::vector<int> seen;
  while (mfReadFrame(&h, 1, 1, 1, MF_READ_VIDEO, v.get(), nullptr) == 0) {
    uint32_t w0;
    memcpy(&w0, v.rec.data, 4);
    seen.push_back(int((w0 & 0x3FF) >> 2));  // the payload's byte value
  }
  std::vector<int> want;
  for (int i = 50 - 30; i < 50; ++i) want.push_back(i);
  EXPECT_EQ(seen, want);
  mfClose(&h);
}

// An interlaced payload carries its first field's lines, then the
// second's: the reader weaves them, so frame line 2k is payload line k and
// line 2k + 1 is payload line height / 2 + k. Each line of the interlaced
// read equals the progressive read's line of that payload line (the same
// bytes sent as a progressive picture), for 8 and 10 bits.
TEST_F(CdiSuite, InterlacedPayloadsAreWovenIntoFrameLines)
{
  constexpr int kWide = 96, kHigh = 16;
  for (const int depth : {8, 10}) {
    const uint32_t payloadLine = depth == 8 ? kWide * 2 : kWide * 5 / 2;
    std::vector<uint8_t> payload(size_t(payloadLine) * kHigh);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(0x20 + i / payloadLine * 9 + i % 7);
    std::vector<uint8_t> pictures[2];
    uint32_t line = 0;
    for (const bool interlace : {false, true}) {
      const uint16_t port = freePort();
      std::unique_ptr<Transmitter> tx;
      MFHANDLE h = openWith(port, &tx);
      ASSERT_TRUE(h);
      ASSERT_TRUE(tx->send(0, videoConfig(kWide, kHigh, depth, 30000, 1001, interlace), payload));
      pt::RawFrame v(kWide * kHigh * 4);
      uint32_t res = 0xFFFFFFFFu;
      for (int i = 0; i < 200 && res != 0; ++i) res = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr);
      ASSERT_EQ(res, 0u) << depth << (interlace ? " interlaced" : " progressive");
      XJQVIDEO vid{};
      mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
      line = vid.bytesPerLine;
      pictures[interlace].assign(v.rec.data, v.rec.data + v.rec.length);
      mfClose(&h);
    }
    ASSERT_EQ(pictures[0].size(), size_t(line) * kHigh);
    ASSERT_EQ(pictures[1].size(), pictures[0].size());
    for (uint32_t y = 0; y < kHigh; ++y) {
      const uint32_t from = y % 2 == 0 ? y / 2 : kHigh / 2 + y / 2;
      EXPECT_TRUE(std::equal(pictures[1].begin() + long(y) * line, pictures[1].begin() + long(y + 1) * line,
                             pictures[0].begin() + long(from) * line))
          << depth << " bits, frame line " << y;
    }
  }
}

// One core for all objects of the process: started at the first open,
// shut down at the last close. A peer that never comes fails the open at
// the limit.
TEST_F(CdiSuite, CoreIsSharedAndOpenWaitsWithALimit)
{
  void* rt = dlopen(getenv("LUMRIX_CDI_RUNTIME"), RTLD_NOW);
  ASSERT_TRUE(rt);
  auto users = reinterpret_cast<int (*)()>(dlsym(rt, "fakecdiCoreUsers"));
  ASSERT_TRUE(users);
  const int base = users();
  const uint16_t p1 = freePort(), p2 = freePort();
  std::unique_ptr<Transmitter> t1, t2;
  MFHANDLE a = openWith(p1, &t1);
  MFHANDLE b = openWith(p2, &t2);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(users(), base + 3);  // two transmitters, one for both readers
  mfClose(&a);
  EXPECT_EQ(users(), base + 3);
  ASSERT_TRUE(t2->send(0, videoConfig(96, 8, 8, 25, 1, false), std::vector<uint8_t>(96 * 8 * 2, 7)));
  pt::RawFrame v(96 * 8 * 4);
  uint32_t r = 0xFFFFFFFFu;
  for (int i = 0; i < 200 && r != 0; ++i) r = mfReadFrame(&b, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr);
  EXPECT_EQ(r, 0u) << "the other reader lost its core";
  mfClose(&b);
  EXPECT_EQ(users(), base + 2);
  t1.reset();
  t2.reset();
  uint32_t wait = 300;
  ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\CDI", "ConnectWaitMs", &wait, 1), 0);
  ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  EXPECT_FALSE(openReader(freePort()));
  EXPECT_EQ(users(), base);
  dlclose(rt);
}

}  // namespace
