// The IP video board through avOpen and the av* calls: ffmpeg sends 1080p25
// as RFC 4175 10-bit and an 8-channel L24 tone on loopback; the recorded
// pictures are ffmpeg's own v210 encoding of the source frames and the first
// pair's samples ffmpeg's own 24-bit decode. The signal-format table and the
// per-frame sound size are checked as tables.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "devio.h"
#include "fakeboard.h"
#include "framemem.h"
#include "ipvideo.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "st2110loopback.h"
#include "toolrun.h"

using namespace st2110test;

namespace {

void setText(const char* key, const char* name, const char* text)
{
  char buf[256];
  snprintf(buf, sizeof buf, "%s", text);
  uint32_t len = uint32_t(strlen(buf) + 1);
  kvCFGValueString(KV_CFG_SHARED, key, name, buf, &len, 1);
}

class IpVideoTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableIPVideo", 0);
    setDword("XJQ\\Config", "IgnoreRiverMax", 1);
  }
  // The board's receive flows on loopback: video on one port, eight
  // channels of sound on the other.
  static void receiveOn(uint16_t vport, uint16_t aport)
  {
    const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(ip.c_str(), "VideoType", 1);
    setText(ip.c_str(), "ReceiveDestinationIp", "127.0.0.1");
    setDword(ip.c_str(), "ReceiveDestinationPort", vport);
    setDword(ip.c_str(), "ReceiveFlags", 10);
    setText(ip.c_str(), "ReceiveAudDestinationIp0", "127.0.0.1");
    setDword(ip.c_str(), "ReceiveAudDestinationPort0", aport);
    setDword(ip.c_str(), "ReceiveAudFlags0", 10);
    setDword(ip.c_str(), "ReceiveAudChannels", 8);
    setDword(ip.c_str(), "ReceiveAudTotalChannels", 8);
    setDword(ip.c_str(), "ReceiveAudPacketLength", 125);
  }
  static CKVIPVideo* board(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_IPVIDEO) return nullptr;
    return dynamic_cast<CKVIPVideo*>(h->videoBoards[0]);
  }
};

TEST(IpVideoFormats, RateFromTheRateByte)
{
  struct Case {
    uint32_t code;
    int32_t width, height;
    uint32_t rate, scale;
  } cases[] = {
      {0x2380B219u, 1920, 1080, 25000, 1000}, {0x1380B21Du, 1920, 1080, 30000, 1001},
      {0x2380C019u, 2048, 1080, 25000, 1000}, {0x2510C019u, 2048, 1566, 25000, 1000},
      {0x2380C01Du, 2048, 1080, 30000, 1001}, {0x2641003Cu, 4096, 2160, 60000, 1000},
      {0x2641003Bu, 4096, 2160, 60000, 1001}, {0x2210903Bu, 1280, 720, 60000, 1001},
      {0x11A04219u, 720, 576, 25000, 1000},   {0x1100401Du, 720, 486, 30000, 1001},
  };
  for (const Case& c : cases) {
    BoardRaster r{};
    ASSERT_TRUE(IpVideoRasterOf(c.code, &r)) << std::hex << c.code;
    EXPECT_EQ(r.width, c.width) << std::hex << c.code;
    EXPECT_EQ(r.height, c.height) << std::hex << c.code;
    EXPECT_EQ(r.rate, c.rate) << std::hex << c.code;
    EXPECT_EQ(r.scale, c.scale) << std::hex << c.code;
  }
  BoardRaster r{};
  EXPECT_FALSE(IpVideoRasterOf(0x12345678u, &r));
  EXPECT_FALSE(IpVideoRasterOf(0x2380B2FFu, &r));
}

TEST(IpVideoFormats, SoundBytesOfAFrameDoNotWrap)
{
  struct Case {
    uint32_t rate, scale;
    uint64_t bytes;
  } cases[] = {{25000, 1000, 1920 * 8}, {30000, 1001, 1602 * 8}, {60000, 1000, 800 * 8},
               // 48000 x scale overflows 32 bits here.
               {100000000, 100000000, 48000 * 8}, {0, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(IpVideoAudioFrameBytes(c.rate, c.scale), c.bytes) << c.rate;
}

TEST_F(IpVideoTest, RecordsFfmpegsPicturesAndSound)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr int kFrames = 40;
  const std::string src = "testsrc=size=1920x1080:rate=25";
  const std::vector<std::string> ref = framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " +
                                                std::to_string(kFrames) + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ((int)ref.size(), kFrames);
  // The first pair of the tone as ffmpeg decodes it to 24-bit samples.
  const std::string all = lumrixtest::runBytes(std::string("ffmpeg -v error -f lavfi -i \"") + kTone + "\" -f s24le -");
  ASSERT_EQ(all.size(), 3u * 48000u * 8u * 3u);
  std::string pairRef;
  for (size_t s = 0; s < all.size() / 24; ++s) pairRef.append(all, s * 24, 6);

  const auto [vport, aport] = freeUdpPorts();
  receiveOn(vport, aport);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_vid.bmi.width, 1920);
  EXPECT_EQ(b->m_vid.bytesPerLine, 5120u);
  EXPECT_EQ(b->m_vid.rate / b->m_vid.scale, 25u);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);

  lumrixtest::Background vsend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src +
                               "' -frames:v " + std::to_string(kFrames) +
                               " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" + std::to_string(vport) +
                               "?pkt_size=1220' >/dev/null");
  lumrixtest::Background asend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i \"" + kTone +
                               "\" -t 2 -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) +
                               "?pkt_size=156' >/dev/null");
  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++) index[ref[i]] = i;
  std::vector<int> got;
  int unknown = 0, chunks = 0, chunksFound = 0;
  size_t samples = 0;
  auto take = [&] {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      auto it = index.find(md5Hex(v->data, v->length));
      if (it == index.end()) unknown++;
      else got.push_back(it->second);
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
    DFRAME* a = nullptr;
    while (avGetRecFrame(&h, 3, 0, &a) == 0 && a) {
      std::string s24;
      for (uint32_t i = 0; i < a->length / 4; i++) {
        uint32_t w;
        memcpy(&w, a->data + 4 * i, 4);
        s24.push_back((char)(w >> 8));
        s24.push_back((char)(w >> 16));
        s24.push_back((char)(w >> 24));
      }
      // Silence stands in for sound that came late; it is no sample of the tone.
      if (s24.find_first_not_of('\0') != std::string::npos) {
        chunks++;
        if (pairRef.find(s24) != std::string::npos) chunksFound++;
      }
      samples += a->length / 8;
      avPutRecFrame(&h, 3, 0, a);
      a = nullptr;
    }
  };
  std::atomic<int> vexit{-2}, aexit{-2};
  std::thread waiter([&] {
    vexit = vsend.waitExit();
    aexit = asend.waitExit();
  });
  auto lastSeen = [&] { return !got.empty() && got.back() == kFrames - 1; };
  lumrixtest::waitFor([&] { take(); return (lastSeen() && aexit != -2) || (vexit != -2 && aexit != -2); },
                      std::chrono::seconds(240));
  waiter.join();
  lumrixtest::waitFor([&] { take(); return lastSeen(); }, std::chrono::seconds(5));
  take();
  avClose(&h);
  EXPECT_EQ(vexit.load(), 0);
  EXPECT_EQ(aexit.load(), 0);
  printf("%zu of %d pictures, %d sound records (%d equal to ffmpeg's), %zu sample frames\n", got.size(), kFrames,
         chunks, chunksFound, samples);
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  for (size_t i = 1; i < got.size(); i++) EXPECT_LT(got[i - 1], got[i]);
  EXPECT_GE(got.size() * 10, size_t(kFrames) * 9);
  EXPECT_GT(chunks, 4);
  EXPECT_EQ(chunksFound, chunks);
}

} // namespace
