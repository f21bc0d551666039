// The IP video board through avOpen and the av* calls: ffmpeg sends 50 frames of 1080p25
// as RFC 4175 10-bit and an 8-channel L24 tone on loopback; the recorded
// pictures are ffmpeg's own v210 encoding of the source frames and the first
// pair's samples ffmpeg's own 24-bit decode. The signal-format table and the
// per-frame sound size are checked as tables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <map>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "devioloudness.h"
#include "loudnessread.h"
#include "surroundref.h"
#include "wavevector.h"
#include "udpcatch.h"
#include "ipvideostore.h"
#include "devio.h"
#include "fakeboard.h"
#include "framemem.h"
#include "ipvideo.h"
#include "kvaudioremap.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvnetio.h"
#include "netiorecv.h"
#include "netiorecvav.h"
#include "netiorecvframe.h"
#include "rvmancsender.h"
#include "rfc8331.h"
#include "rvmsender.h"
#include "st2110loopback.h"
#include "stderrcapture.h"
#include "kvdraw.h"
#include "tcconv.h"
#include "toolrun.h"
#include "v210compare.h"

using namespace st2110test;

namespace {

// Whether a UDP socket of this machine is bound to the port.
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

// The datagrams the kernel dropped on the UDP sockets bound to the port
// (the last column of /proc/net/udp), 0 when none is bound.
long udpDrops(uint16_t port)
{
  char hex[8];
  snprintf(hex, sizeof(hex), ":%04X ", port);
  std::ifstream in("/proc/net/udp");
  long drops = 0;
  for (std::string l; std::getline(in, l);)
    if (l.find(hex) != std::string::npos && l.find(hex) < 20) drops += std::atol(l.c_str() + l.find_last_of(' ') + 1);
  return drops;
}

class IpVideoTest : public IpVideoStoreTest {
protected:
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
  // The signal format of the input as it arrives (item 417).
  static uint32_t inputFormat(AvHandle*& h)
  {
    MEDIACMD g;
    initMediaCmd(&g, MCMD_GET_ITEM);
    g.item = 417;
    avSetMode(&h, &g);
    return uint32_t(g.value);
  }
  static CKVIPVideo* board(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_IPVIDEO) return nullptr;
    return dynamic_cast<CKVIPVideo*>(h->videoBoards[0]);
  }
  // The 1080p25 board of `bits` sending on loopback, opened into h and
  // parked (a pause out of stop: it neither sends nor receives).
  static CKVIPVideo* openParkedSender(AvHandle*& h, uint16_t vport, uint16_t aport, uint32_t bits = 10)
  {
    sendOn(0x2380B219u, bits, vport, aport);
    h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CKVIPVideo* b = board(h);
    if (!b) return nullptr;
    MEDIACMD pause;
    initMediaCmd(&pause, 1);
    avSetMode(&h, &pause);
    return b;
  }
  // The 1280x720 59.94 board recording: video and sound as receiveOn has
  // them, the ancillary flow on cport (read on the Rivermax path: our UDP
  // layer). Opened into h, the record command given, and its receiver (made
  // by the board's thread) holding the ports.
  // Free ports for the video, sound and ancillary flows.
  static std::tuple<uint16_t, uint16_t, uint16_t> freeUdpPortsWithAnc()
  {
    const auto [vport, aport] = freeUdpPorts();
    const auto [cport, spare] = freeUdpPorts();
    (void)spare;
    return {vport, aport, cport};
  }
  // With rivermax false the board reads video and sound through the vMI
  // receive modules (which take no ancillary flow).
  // signalFormat and width: another raster; ancFlags: the ancillary flow's.
  static void recordWithAncOn(uint16_t vport, uint16_t aport, uint16_t cport, AvHandle*& h, bool rivermax = true,
                              uint32_t signalFormat = 0x2210903Bu, int32_t width = 1280, uint32_t ancFlags = 10)
  {
    receiveOn(vport, aport);
    const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signalFormat);
    setText(ip.c_str(), "ReceiveAncDestinationIp", "127.0.0.1");
    setDword(ip.c_str(), "ReceiveAncDestinationPort", cport);
    setDword(ip.c_str(), "ReceiveAncFlags", ancFlags);
    setDword("XJQ\\Config", "IgnoreRiverMax", rivermax ? 0 : 1);
    h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CKVIPVideo* b = board(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_vid.bmi.width, width);
    MEDIACMD rec;
    initMediaCmd(&rec, 4);
    avSetMode(&h, &rec);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return portBound(rivermax ? cport : aport) && portBound(vport); },
                                    std::chrono::seconds(30)));
  }

  // Recording through one receive path: the board and its receiver, once
  // made, and the sound packets the receiver has read.
  struct PathRecord {
    CKVIPVideo* b = nullptr;
    CNetIORecv* receiver = nullptr;
    bool rivermax = false;
    uint64_t soundPacketsIn() const
    {
      return rivermax ? receiver->Rivermax()->AssemblyCounters().audioPackets
                      : receiver->ModuleCounters().audioPackets;
    }
  };
  static void recordThrough(bool rivermax, uint16_t vport, uint16_t aport, uint16_t cport, AvHandle*& h, PathRecord& r)
  {
    r.rivermax = rivermax;
    ASSERT_NO_FATAL_FAILURE(recordWithAncOn(vport, aport, cport, h, rivermax));
    r.b = board(h);
    ASSERT_TRUE(lumrixtest::waitFor(
        [&] { return (r.receiver = static_cast<CNetIORecv*>(r.b->Receiver())) != nullptr; }, std::chrono::seconds(30)));
    ASSERT_EQ(r.receiver->Rivermax() != nullptr, rivermax);
  }
};

// A second of eight tones, 24-bit little-endian as ffmpeg decodes them.
std::string eightTones24()
{
  return lumrixtest::runBytes(
      "ffmpeg -v error -f lavfi -i \"aevalsrc=0.5*sin(2*PI*997*t)|0.5*sin(2*PI*440*t)|0.4*sin(2*PI*300*t)|"
      "0.4*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|0.3*sin(2*PI*900*t)|0.2*sin(2*PI*1100*t)|0.2*sin(2*PI*1300*t)"
      ":s=48000:d=1\" -c:a pcm_s24le -f s24le -");
}

// The first pair of interleaved 24-bit sample frames of `channels`.
std::string firstPair24(const std::string& pcm, size_t channels)
{
  std::string pair;
  for (size_t s = 0; s < pcm.size() / (channels * 3); ++s) pair.append(pcm, s * channels * 3, 6);
  return pair;
}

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
  // And back from a received picture.
  struct Back {
    int32_t width, height;
    uint32_t rate, scale;
    bool interlaced;
    uint32_t code;
  } back[] = {
      {1920, 1080, 25, 1, false, 0x2380B219u},        {1920, 1080, 30000, 1001, true, 0x1380B21Du},
      {1280, 720, 60000, 1001, false, 0x2210903Bu},    {720, 576, 25000, 1000, true, 0x11A04019u},
      {4096, 2160, 60, 1, false, 0x2641003Cu},         {2048, 1080, 25, 1, false, 0x2380C019u},
      {1920, 1080, 12, 1, false, 0xFFFFFFFFu},         {1000, 1000, 25, 1, false, 0xFFFFFFFFu},
  };
  for (const Back& c : back)
    EXPECT_EQ(IpVideoSignalOf(c.width, c.height, c.rate, c.scale, c.interlaced), c.code) << c.width << " " << c.rate;
  BoardRaster r{};
  EXPECT_FALSE(IpVideoRasterOf(0x12345678u, &r));
  EXPECT_FALSE(IpVideoRasterOf(0x2380B2FFu, &r));
}

// Each Compression row at 1920x1080: the record's code, handler, bit
// count, line and picture bytes, what the play transfer hands on, whether
// the translator makes the pictures and whether the send path carries it.
TEST(IpVideoFormats, CompressionRowsSizeTheRecord)
{
  constexpr uint32_t W = 1920, H = 1080, V210 = 5120; // a v210 line of 1920 pixels
  constexpr uint32_t kYuv2 = 0x32767579u, kV210 = 0x76323130u;
  struct Case {
    uint32_t compression, bits, codecCode;
    uint32_t row, code, handler;
    uint16_t bitCount;
    uint32_t line, size, transfer;
    bool codec, carried;
  } cases[] = {
      {1, 8, 0, 1, kYuv2, XJQ_FCC('h', 'v', 'c', '1'), 16, W * 2, W * 2 * H, kYuv2, false, true},
      {1, 10, 0, 1, kV210, XJQ_FCC('h', 'v', 'c', 'a'), 16, V210, V210 * H, kV210, false, true},
      {4, 10, 0, 4, kV210, XJQ_FCC('a', '2', '6', '4'), 16, V210, V210 * H, kV210, false, true},
      {128, 8, 0, 128, kYuv2, XJQ_FCC('m', 'p', 'g', '2'), 16, W * 2, W * 2 * H, kYuv2, false, true},
      {8192, 8, 0, 8192, kV210, kV210, 16, V210, V210 * H, kV210, false, true},
      {0x1000000, 8, 0, 0x1000000, kYuv2, kYuv2, 16, W * 2, W * 2 * H, kYuv2, false, true},
      // Outside the table: the default row.
      {0x12345, 10, 0, 0x1000000, kV210, kV210, 16, V210, V210 * H, kV210, false, true},
      // JPEG 2000 by the bit setting: J2G_ 10-bit, RGBA, VG2J 8-bit.
      {8, 10, 0, 8, 0x5F47324Au, 0x5F47324Au, 10, V210, V210 * H, kV210, true, false},
      {8, 32, 0, 8, 0x6D6A7032u, 0x6D6A7032u, 32, W * 4, W * 4 * H, 0, true, false},
      {8, 8, 0, 8, 0x5647324Au, 0x5647324Au, 8, W * 2, W * 2 * H, kYuv2, true, false},
      {16, 8, 0, 16, 0x6A78796Du, 0x6A78796Du, 16, V210, V210 * H, kV210, true, false},
      {256, 8, 0, 256, 0x35327664u, 0x35327664u, 24, W * 2, W * 2 * H, kYuv2, true, false},
      {4096, 32, 0, 4096, 0x44484643u, 0x44484643u, 32, W * 4, W * 4 * H, 0, true, false},
      {4096, 8, 0, 4096, 0x44484643u, 0x44484643u, 24, V210, V210 * H, kV210, true, false},
      {0x4000, 12, 0, 0x4000, 0, 0x52473438u, 48, W * 6, W * 6 * H, 0, false, true},
      {0x100000, 24, 0, 0x100000, 0, 0, 24, W * 3, W * 3 * H, 0, false, true},
      {0x40000, 8, 0, 0x40000, 0x42473438u, 0x42473438u, 48, W * 6, W * 6 * H, 0, false, true},
      {0x800000, 8, 0, 0x800000, 0, 0, 32, W * 4, W * 4 * H, 0, false, true},
      {0x4000000, 10, 0, 0x4000000, 0x76323136u, 0x76323136u, 48, W * 6, W * 6 * H, kV210, false, true},
      {0x40000000, 8, 0, 0x40000000, 0x4C313052u, 0x4C313052u, 30, W * 4, W * 4 * H, 0, false, true},
      {0x4000, 8, 0, 0x4000, 0, 0, 32, W * 4, W * 4 * H, 0, false, true},
      {0x40000000, 36, 0, 0x40000000, 0x52473438u, 0x52473438u, 48, W * 6, W * 6 * H, 0, false, true},
      {0x8003, 8, 0x41566434u, 0x8003, 0x41566436u, 0x41566436u, 24, V210, V210 * H, kV210, true, false},
      {0x8000, 8, 0x41566432u, 0x8000, 0x41566435u, 0x41566435u, 24, W * 2, W * 2 * H, kYuv2, true, false},
      {0x10000, 8, 0, 0x10000, 0x61693136u, 0x61693136u, 24, V210, V210 * H, kV210, true, false},
      {0x20001, 10, 0x61703468u, 0x20001, 0x61703468u, 0x61703468u, 48, W * 6, W * 6 * H, 0, true, false},
      {0x20002, 10, 0x12345678u, 0x20002, 0x61706368u, 0x61706368u, 24, V210, V210 * H, kV210, true, false},
      // 4:2:0 planes: half as much again as the luma.
      {0x20000000, 8, 0, 0x20000000, 0x30323449u, 0x30323449u, 12, W, W * H * 3 / 2, kYuv2, true, false},
      {0x80000000u, 8, 0x41424344u, 0x80000000u, 0x41424344u, 0x41424344u, 32, W * 39 / 8, W * 39 / 8 * H, 0, true,
       false},
  };
  for (const Case& c : cases) {
    const IpVideoFormat f = IpVideoFormatOf(c.compression, c.bits, c.codecCode, W, H);
    SCOPED_TRACE(::testing::Message() << std::hex << c.compression << " bits " << std::dec << c.bits);
    EXPECT_EQ(f.compression, c.row);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.handler, c.handler);
    EXPECT_EQ(f.bitCount, c.bitCount);
    EXPECT_EQ(f.bytesPerLine, c.line);
    EXPECT_EQ(f.sizeImage, c.size);
    EXPECT_EQ(f.transferFourCC, c.transfer);
    EXPECT_EQ(f.codec, c.codec);
    EXPECT_EQ(f.carried, c.carried);
    // The carried rows that are not 4:2:2 at 8 or 10 bits are converted.
    EXPECT_EQ(f.converted, c.carried && c.transfer != kYuv2 && c.code != kV210);
  }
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

// Datagrams the kernel dropped (the test runs alone): ffmpeg sends each
// picture in one burst, net.core.rmem_max caps the queue, and a sanitizer
// slows the reader.
using lumrixtest::udpQueueDrops;

TEST_F(IpVideoTest, RecordsFfmpegsPicturesAndSound)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr int kFrames = 50;
  const std::string src = "testsrc=size=1920x1080:rate=25";
  const std::vector<std::string> ref = framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " +
                                                std::to_string(kFrames) + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ((int)ref.size(), kFrames);
  // The first pair of the tone as ffmpeg decodes it to 24-bit samples.
  const std::string all = lumrixtest::runBytes(std::string("ffmpeg -v error -f lavfi -i \"") + kTone + "\" -f s24le -");
  ASSERT_EQ(all.size(), 3u * 48000u * 8u * 3u);
  const std::string pairRef = firstPair24(all, 8);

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
                               "\" -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) +
                               "?pkt_size=156' >/dev/null");
  const uint64_t dropsBefore = udpQueueDrops();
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
  // The input's format as it came.
  EXPECT_EQ(inputFormat(h), 0x2380B219u);
  avClose(&h);
  EXPECT_EQ(vexit.load(), 0);
  EXPECT_EQ(aexit.load(), 0);
  const uint64_t drops = udpQueueDrops() - dropsBefore;
  printf("%zu of %d pictures, %d sound records (%d equal to ffmpeg's), %zu sample frames, %llu datagrams dropped\n",
         got.size(), kFrames, chunks, chunksFound, samples, (unsigned long long)drops);
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  for (size_t i = 1; i < got.size(); i++) EXPECT_LT(got[i - 1], got[i]);
  // Pictures are lost only with datagrams the kernel dropped.
  if (drops == 0) {
    EXPECT_GE(got.size() * 10, size_t(kFrames) * 9);
  }
  EXPECT_GE(got.size(), 1u);
  EXPECT_GT(chunks, 4);
  EXPECT_EQ(chunksFound, chunks);
}

} // namespace

namespace {

// A picture of another raster than the board's is never recorded as one of
// its frames; the item tells what the input carries.
TEST_F(IpVideoTest, PictureOfAnotherRasterIsNotRecorded)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  const auto [vport, aport] = freeUdpPorts();
  receiveOn(vport, aport);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  lumrixtest::Background vsend(std::string("exec ffmpeg -v error") + kReadRate +
                               " -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 10"
                               " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" +
                               std::to_string(vport) + "?pkt_size=1220' >/dev/null");
  uint32_t format = 0;
  auto detected = [&] {
    format = inputFormat(h);
    return format == 0x22109019u;
  };
  EXPECT_TRUE(lumrixtest::waitFor(detected, std::chrono::seconds(120))) << std::hex << format;
  EXPECT_EQ(vsend.waitExit(), 0);
  DFRAME* v = nullptr;
  EXPECT_NE(avGetRecFrame(&h, 1, 1, &v), 0u);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(b->m_framesReceived.load(), 0u);
  avClose(&h);
}

// The play queue holds at most 31 pictures; the next is refused (4) until
// one leaves, sound is not limited.
TEST_F(IpVideoTest, PlayQueueHoldsTheCallerToThePace)
{
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x11A04219u);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  const uint32_t bytes = b->m_vid.bmi.sizeImage;
  EXPECT_EQ(bytes, 1920u * 576u);  // v210 lines of 15 blocks of 48 pixels
  for (int f = 0; f < 31; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, bytes), 0u) << f;
    v->length = bytes;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << f;
  }
  DFRAME* v = nullptr;
  EXPECT_EQ(avGetPlayFrame(&h, 1, 1, &v, bytes), 4u);
  EXPECT_EQ(v, nullptr);
  DFRAME* a = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, 1920 * 8), 0u);
  avPutPlayFrame(&h, 3, 0, &a, 0);
  avClose(&h);
}

// The board plays `frames` pictures while ffmpeg reads its SDP. Parked (a
// pause out of stop) the board neither sends nor receives: the first
// pictures are queued, then the sender is made so that ffmpeg reads its SDP
// before the first picture goes (until then the sender repeats a black
// picture). Then play; the rest are queued as the play queue makes room.
// `picture` writes picture f into its play frame; each goes with a pair of
// 1920 samples counting up by sample (f x 1920 + i, << 12). `output` are
// ffmpeg's output arguments; it reads `frames` + 40 pictures (the idle one
// before, the last one repeated after). Answers ffmpeg's exit code; missed
// counts the times ffmpeg said it missed packets.
struct PlayedRead {
  int rc = -1;
  int missed = 0;   // ffmpeg's reports of missed packets
  long dropped = 0; // datagrams the kernel dropped on ffmpeg's socket
  uint64_t late = 0; // pictures the sender dropped, late for their send time
  // Whether a picture could have gone missing on the way.
  bool anyLoss() const { return missed > 0 || dropped > 0 || late > 0; }
};
PlayedRead playThroughFfmpeg(AvHandle*& h, CKVIPVideo* b, int frames, uint32_t pictureBytes, uint16_t vport,
                             const std::string& dir, const std::string& output,
                             const std::function<void(int, DFRAME*)>& picture)
{
  PlayedRead r;
  std::vector<int32_t> tone(1920 * 2);
  int queued = 0;
  // One picture and its pair into the play queues; false while full.
  auto queue = [&] {
    DFRAME* v = nullptr;
    if (avGetPlayFrame(&h, 1, 1, &v, pictureBytes) != 0 || !v) return false;
    picture(queued, v);
    v->length = pictureBytes;
    v->frameNumber = 100 + queued;
    EXPECT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << queued;
    DFRAME* a = nullptr;
    EXPECT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(tone.size() * 4)), 0u) << queued;
    if (!a) return false;
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int32_t((queued * 1920 + int(i / 2)) << 12);
    memcpy(a->data, tone.data(), tone.size() * 4);
    a->length = uint32_t(tone.size() * 4);
    EXPECT_EQ(avPutPlayFrame(&h, 3, 0, &a, 0), 0u) << queued;
    ++queued;
    return true;
  };
  while (queued < frames && queue()) {
  }
  EXPECT_EQ(b->OpenNetIO(true), 0);
  if (!b->Sender()) {
    ADD_FAILURE() << "no sender";
    return r;
  }
  char sdp[4096];
  EXPECT_EQ(kvnetioGetSenderSdp(b->Sender(), 0, sdp, sizeof(sdp)), 0);
  const std::string sdpFile = dir + "/v.sdp", logFile = dir + "/v.log";
  {
    std::ofstream(sdpFile) << sdp;
  }
  // ffmpeg's reader ahead of the machine's other work where that is
  // permitted: descheduled for 40 ms it overruns its socket at 1080 lines.
  // It reads twice the pictures played and more: the sender's idle picture
  // before play and its repeats while a slow player falls behind (the
  // thread checker's) count too, and would cut the last pictures off.
  const std::string prio = system("chrt -f 5 true 2>/dev/null") == 0 ? "chrt -f 5 " : "";
  lumrixtest::Background reader("exec " + prio + "ffmpeg -nostdin -y -protocol_whitelist file,udp,rtp -buffer_size 4194304 -i '" +
                                sdpFile + "' -frames:v " + std::to_string(2 * frames + 40) + " -fps_mode passthrough " + output +
                                " 2>'" + logFile + "'");
  EXPECT_TRUE(lumrixtest::waitFor([&] { return portBound(vport); }, std::chrono::seconds(60)));
  MEDIACMD play;
  initMediaCmd(&play, 2);
  avSetMode(&h, &play);
  EXPECT_TRUE(lumrixtest::waitFor([&] {
    while (queued < frames && queue()) {
    }
    return b->m_framesSent.load() >= uint32_t(frames);
  }, std::chrono::seconds(240)));
  // Read while ffmpeg still holds its socket. A loss in the first datagrams
  // (ffmpeg still starting) leaves it no gap in the sequence to report.
  r.dropped = udpDrops(vport);
  kvnetioGetSenderLateDrops(b->Sender(), &r.late);
  r.rc = reader.waitExit();
  std::ifstream log(logFile);
  for (std::string l; std::getline(log, l);)
    if (l.find("missed") != std::string::npos || l.find("Missed") != std::string::npos) r.missed++;
  return r;
}

// Frames with and without a blank lead-in (the vertical-blank area the
// board's frame offset keeps before the picture): what leaves is the
// picture alone, ten seconds of it, each picture ffmpeg's framemd5 of the
// source frame in order. The preview shows the last picture sent and the
// first pair's meters read the last frame's samples.
struct PlayCase {
  const char* name;
  int32_t leadIn;
  int frames;
};
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }
class IpVideoPlayTest : public IpVideoTest, public ::testing::WithParamInterface<PlayCase> {};
INSTANTIATE_TEST_SUITE_P(LeadIn, IpVideoPlayTest,
                         ::testing::Values(PlayCase{"None", 0, 250}, PlayCase{"BlankLines", 2 * 5120, 50}),
                         [](const ::testing::TestParamInfo<PlayCase>& p) { return std::string(p.param.name); });

TEST_P(IpVideoPlayTest, PlayedFramesLeaveThroughTheSender)
{
  const int32_t leadIn = GetParam().leadIn;
  const int kFrames = GetParam().frames;
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr uint32_t kPicture = 5120u * 1080u;
  const std::string src = "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v " + std::to_string(kFrames);
  const std::vector<std::string> ref = framemd5("ffmpeg -v error " + src + " -pix_fmt yuv422p10le -f framemd5 -");
  ASSERT_EQ((int)ref.size(), kFrames);
  // The source's v210 pictures, read as they are queued.
  FILE* source = popen(("ffmpeg -v error " + src + " -pix_fmt yuv422p10le -c:v v210 -f rawvideo -").c_str(), "r");
  ASSERT_NE(source, nullptr);
  std::string lastSent(kPicture, '\0');

  const auto [vport, aport] = freeUdpPorts();
  AvHandle* h = nullptr;
  HandleCloser closer{h};
  CKVIPVideo* b = openParkedSender(h, vport, aport);
  ASSERT_NE(b, nullptr);
  MEDIACMD offset;
  initMediaCmd(&offset, MCMD_SET_ITEM);
  offset.item = -3;
  offset.value = leadIn;
  avSetMode(&h, &offset);
  ASSERT_EQ(b->GetFrameOffset(), leadIn);
  DFRAME* none = nullptr;
  b->PreviewQueueRemove(&none);   // a viewer asks: the preview is wanted from now on
  char dir[] = "/tmp/ipvideo-play-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string md5File = std::string(dir) + "/got.md5";
  const PlayedRead read = playThroughFfmpeg(h, b, kFrames, kPicture, vport, dir, "-f framemd5 '" + md5File + "'",
                                            [&](int f, DFRAME* v) {
    // The lead-in before the picture is v210 black: Y 64, Cb and Cr 512
    // in the words' three 10-bit places.
    constexpr uint32_t kY = 64, kC = 512;
    const uint32_t black[4] = {kC | kY << 10 | kC << 20, kY | kC << 10 | kY << 20, kC | kY << 10 | kC << 20,
                               kY | kC << 10 | kY << 20};
    for (int32_t i = 0; i + 16 <= leadIn; i += 16) ASSERT_EQ(memcmp(v->data - leadIn + i, black, 16), 0) << f << " " << i;
    ASSERT_EQ(fread(v->data, 1, kPicture, source), kPicture) << f;
    memcpy(&lastSent[0], v->data, kPicture);
  });
  pclose(source);
  DFRAME* shown = nullptr;
  EXPECT_EQ(b->PreviewQueueRemove(&shown), 0);
  if (shown) {
    EXPECT_GE(shown->length, kPicture);
    EXPECT_EQ(md5Hex(shown->data, kPicture), md5Hex(reinterpret_cast<const uint8_t*>(lastSent.data()), kPicture));
    DFrameMem(DFM_FREE, 0, 0, &shown);
  }
  const uint32_t lastPeak = KvAudioLevelWord(double(((kFrames - 1) * 1920 + 1919) << 12 >> 16));
  EXPECT_EQ(uint32_t(b->m_pairLevelA[0]), lastPeak | lastPeak << 16);
  avClose(&h);
  EXPECT_EQ(read.rc, 0);
  std::ifstream in(md5File);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> got;
  {
    std::istringstream lines(text.str());
    for (std::string l; std::getline(lines, l);)
      if (!l.empty() && l[0] != '#') got.push_back(l.substr(l.rfind(',') + 2));
  }
  lumrixtest::run(std::string("rm -rf '") + dir + "'");
  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++) index[ref[i]] = i;
  ASSERT_EQ((int)index.size(), kFrames) << "source pictures alike";
  std::set<int> seen;
  int unknown = 0, last = -1;
  for (const std::string& m : got) {
    auto it = index.find(m);
    if (it == index.end()) {
      // Only the sender's idle picture, before the first frame played.
      if (!seen.empty()) unknown++;
      continue;
    }
    EXPECT_GE(it->second, last) << "out of order";
    last = it->second;
    seen.insert(it->second);
  }
  printf("%zu of %d pictures read back by ffmpeg, %d after them none of ours, ffmpeg missed packets %d times, "
         "the kernel dropped %ld of its datagrams, the sender %llu late pictures\n",
         seen.size(), kFrames, unknown, read.missed, read.dropped, (unsigned long long)read.late);
  // Every picture ffmpeg kept whole is one of ours, in order (checked
  // above); a damaged or lost one only where ffmpeg missed packets.
  if (unknown || seen.size() < size_t(kFrames)) {
    EXPECT_TRUE(read.anyLoss()) << "pictures damaged or lost without ffmpeg missing packets";
    EXPECT_GE(seen.size() * 2, size_t(kFrames));
  }
}

// Superimpose on (item 306, frame-number texts at a chosen place): each
// picture that leaves carries its frame number's timecode burnt in, as the
// drawing layer prints that text into the source picture, and the picture
// around the texts unchanged. ffmpeg reads the pictures' top lines back as
// v210; an 8-bit board's pictures are compared with ffmpeg's widening of
// the expected 8-bit picture.
struct BurnCase {
  const char* name;
  uint32_t bits;
};
void PrintTo(const BurnCase& c, std::ostream* os) { *os << c.name; }
class IpVideoBurnInTest : public IpVideoTest, public ::testing::WithParamInterface<BurnCase> {};
INSTANTIATE_TEST_SUITE_P(Bits, IpVideoBurnInTest, ::testing::Values(BurnCase{"Ten", 10}, BurnCase{"Eight", 8}),
                         [](const ::testing::TestParamInfo<BurnCase>& p) { return std::string(p.param.name); });

TEST_P(IpVideoBurnInTest, PlayedPicturesCarryTheSuperimposedTimecode)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  const bool eight = GetParam().bits == 8;
  constexpr int kFrames = 10;
  constexpr uint32_t kStride = 5120, kRows = 240, kX = 48, kY = 40;
  // The source pictures in the board's layout.
  const uint32_t srcStride = eight ? 3840 : kStride, kPicture = srcStride * 1080u;
  const std::string raw = lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v " +
                                               std::to_string(kFrames) +
                                               (eight ? " -pix_fmt uyvy422" : " -pix_fmt yuv422p10le -c:v v210") +
                                               " -f rawvideo -");
  ASSERT_EQ(raw.size(), size_t(kPicture) * kFrames);
  const auto [vport, aport] = freeUdpPorts();
  AvHandle* h = nullptr;
  HandleCloser closer{h};
  CKVIPVideo* b = openParkedSender(h, vport, aport, GetParam().bits);
  ASSERT_NE(b, nullptr);
  superimposeAt(&h, kX, kY);
  ASSERT_EQ(b->m_superimpose.load(), 1u);
  ASSERT_EQ(g_devio.superimposeVgaOnly.load(), 0);
  // The board's font and timecode type, read before it closes.
  const uint32_t font = b->m_superimposeFont, cellW = vidPrintGetWidth(font);
  const uint32_t cellH = std::min<uint32_t>(vidPrintGetHeight(font), b->m_textHeight + 4);
  const uint32_t tcType = b->tcType();
  char dir[] = "/tmp/ipvideo-burn-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string top = std::string(dir) + "/top.v210";
  const PlayedRead read = playThroughFfmpeg(
      h, b, kFrames, kPicture, vport, dir,
      "-vf crop=1920:" + std::to_string(kRows) + ":0:0 -pix_fmt yuv422p10le -c:v v210 -f rawvideo '" + top + "'",
      [&](int f, DFRAME* v) { memcpy(v->data, raw.data() + size_t(kPicture) * f, kPicture); });
  avClose(&h);
  EXPECT_EQ(read.rc, 0);
  const std::string back = lumrixtest::slurp(top);
  ASSERT_EQ(back.size() % (size_t(kStride) * kRows), 0u);
  // The expected top of each picture: the source with the timecode of its
  // frame number printed in the board's font, compared in the rows down to
  // where the next line starts and up to the last whole v210 block of
  // six pixels the timecode covers.
  std::vector<std::string> want(kFrames);
  size_t span = 0;
  for (int i = 0; i < kFrames; ++i) {
    want[i] = raw.substr(size_t(kPicture) * i, size_t(srcStride) * kRows);
    char tc[16];
    tcconvFramesToText(uint32_t(100 + i), tcType | 0x32100u, tc);
    KVDRAW_PICTURE pic{reinterpret_cast<uint8_t*>(&want[i][0]), want[i].size(), eight ? KVDRAW_FMT_YUV2 : KVDRAW_FMT_V210,
                       1920, kRows, srcStride};
    vidPrint(&pic, kX, kY, tc, font);
    span = (kX + strlen(tc) * cellW) / 6 * 16;
    ASSERT_NE(want[i].compare(size_t(srcStride) * kY, size_t(srcStride) * cellH, raw,
                              size_t(kPicture) * i + size_t(srcStride) * kY, size_t(srcStride) * cellH),
              0)
        << "the reference text prints nothing";
  }
  if (eight) {
    // ffmpeg widens the expected 8-bit tops to v210.
    const std::string tops = std::string(dir) + "/want.uyvy";
    {
      std::ofstream out(tops, std::ios::binary);
      for (const std::string& w : want) out.write(w.data(), std::streamsize(w.size()));
    }
    const std::string wide = lumrixtest::runBytes("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 1920x" +
                                                  std::to_string(kRows) + " -i '" + tops +
                                                  "' -pix_fmt yuv422p10le -c:v v210 -f rawvideo -");
    ASSERT_EQ(wide.size(), size_t(kStride) * kRows * kFrames);
    for (int i = 0; i < kFrames; ++i) want[i] = wide.substr(size_t(kStride) * kRows * i, size_t(kStride) * kRows);
  }
  lumrixtest::run(std::string("rm -rf '") + dir + "'");
  auto matches = [&](const char* got, int i) {
    if (memcmp(got, want[i].data(), size_t(kStride) * kY) != 0) return false;
    for (uint32_t y = kY; y < kY + cellH; ++y)
      if (memcmp(got + size_t(y) * kStride, want[i].data() + size_t(y) * kStride, span) != 0) return false;
    return true;
  };
  std::set<int> seen;
  int unknown = 0;
  for (size_t at = 0; at < back.size(); at += size_t(kStride) * kRows) {
    int which = -1;
    for (int i = 0; i < kFrames && which < 0; ++i)
      if (matches(back.data() + at, i)) which = i;
    if (which < 0) {
      // Only the sender's idle picture, before the first frame played.
      if (!seen.empty()) unknown++;
      continue;
    }
    seen.insert(which);
  }
  printf("%zu of %d pictures read back with their timecode, %d others after them, ffmpeg missed packets %d times\n",
         seen.size(), kFrames, unknown, read.missed);
  if (unknown || seen.size() < size_t(kFrames)) {
    EXPECT_TRUE(read.anyLoss()) << "pictures without their timecode, and ffmpeg missed no packets";
    EXPECT_GE(seen.size() * 2, size_t(kFrames));
  }
}

} // namespace

namespace {

void put16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// A frame's caption area as the boards write it: the lead-in, then the
// element list (flags 0x20000) of ST 436 elements.
uint32_t writeList(const std::vector<RvmAncPacket>& v, uint8_t* a)
{
  memset(a, 0, DFRAME_CAPTION_BYTES);
  memset(a, 0x80, 4);
  uint32_t pos = 8;
  for (const RvmAncPacket& p : v) {
    const uint32_t dc = uint32_t(p.udw.size());
    put16(a + pos, p.line);
    a[pos + 2] = 1, a[pos + 3] = 4;
    put16(a + pos + 4, dc + 3);
    put16(a + pos + 6, 0), put16(a + pos + 8, dc + 3);
    put16(a + pos + 10, 0), put16(a + pos + 12, 1);
    a[pos + 14] = p.did, a[pos + 15] = p.sdid, a[pos + 16] = uint8_t(dc);
    memcpy(a + pos + 17, p.udw.data(), dc);
    pos += 14 + ((dc + 6) & ~3u);
  }
  put16(a + 4, pos - 6);
  put16(a + 6, uint32_t(v.size()));
  return pos;
}

// Picture i's own packet: AFD on line 11 with the picture's number.
RvmAncPacket afdOf(uint32_t i)
{
  RvmAncPacket p;
  p.line = 11;
  p.did = 0x41;
  p.sdid = 0x05;
  p.udw = {0x08, 0, 0, 0, 0, 0, 0, uint8_t(i)};
  return p;
}

} // namespace

// Our ST 2110 sender's 720p59.94 pictures with their ancillary flow reach
// the board's record queue: each picture is one of ffmpeg's, its caption
// area holds the AFD packet sent with it (and the ATC packets), and its
// LTC and VITC with their user bits are the ones sent, frame pairs and
// drop-frame counting included.
TEST_F(IpVideoTest, RecordsTheAncillaryDataAndTimecodesSentWithEachPicture)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr uint32_t kFrames = 16, W = 1280, H = 720, kLine = 3456;  // v210 bytes a line
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=60000/1001 -frames:v " + std::to_string(kFrames);
  const std::string raw = lumrixtest::runBytes("ffmpeg -v error " + src + " -pix_fmt yuv422p10le -c:v v210 -f rawvideo -");
  ASSERT_EQ(raw.size(), size_t(kLine) * H * kFrames);
  const std::vector<std::string> ref =
      framemd5("ffmpeg -v error " + src + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ(ref.size(), size_t(kFrames));
  std::map<std::string, uint32_t> index;
  for (uint32_t i = 0; i < kFrames; i++) index[ref[i]] = i;

  const auto [vport, aport, cport] = freeUdpPortsWithAnc();
  AvHandle* h = nullptr;
  const HandleCloser closer{h};
  ASSERT_NO_FATAL_FAILURE(recordWithAncOn(vport, aport, cport, h));

  IpFlowConfig v = flow(vport, 0), a = flow(aport, 8), c = flow(cport, 0);
  for (IpFlowConfig* f : {&v, &a, &c}) {
    snprintf(f->interfaceIp, sizeof f->interfaceIp, "127.0.0.1");
    f->flags |= IPFLOW_F_INTERFACE;
    f->packetLength = 125;
    f->clockType = NETIO_CLOCK_LOCAL;
  }
  XJQVIDEO vid{};
  vid.bmi.size = sizeof vid.bmi;
  vid.bmi.width = int32_t(W);
  vid.bmi.height = int32_t(H);
  vid.bmi.compression = vid.fccHandler = XJQ_FCC('v', '2', '1', '0');
  vid.bmi.bitCount = 20;
  vid.rate = 60000;
  vid.scale = 1001;
  vid.bytesPerLine = kLine;
  XJQAUDIO aud{};
  aud.wfx.formatTag = 1;
  aud.wfx.channels = 8;
  aud.wfx.samplesPerSec = 48000;
  aud.wfx.bitsPerSample = 16;
  const uint64_t kernelDropsBefore = udpQueueDrops();
  NetIOSenderHandle* s = kvnetioCreateSender(&v, &a, &c, NETIO_S2110, &vid, &aud, nullptr);
  ASSERT_NE(s, nullptr);
  // 10:00:00;00 on at 59.94 drop-frame for the LTC, an hour on for the VITC.
  auto ltcOf = [](uint32_t i) { return 10u * 215784u + 500u + i; };
  auto vitcOf = [](uint32_t i) { return 11u * 215784u + 77u + 3u * i; };
  auto userBitsOf = [](uint32_t i, uint32_t k) { return 0x10203040u * (k + 1) + i; };

  std::vector<uint32_t> seen;
  std::set<uint32_t> bare;  // recorded without data (a repeat, or its data late)
  uint32_t unknown = 0, withData = 0;
  auto take = [&] {
    DFRAME* f = nullptr;
    while (avGetRecFrame(&h, 1, 1, &f) == 0 && f) {
      auto it = index.find(md5Hex(f->data, f->length));
      if (it == index.end()) {
        unknown++;
      } else if (!f->captionLength) {
        bare.insert(it->second);
      } else if (seen.empty() || it->second > seen.back()) {
        // A repeat of the last picture carries no ancillary data.
        const uint32_t i = it->second;
        SCOPED_TRACE("picture " + std::to_string(i));
        seen.push_back(i);
        EXPECT_EQ(f->captionFlags, 0x20000u);
        const std::vector<RvmAncPacket> got = RvmAncFromCaptionArea(f->captionFlags, f->caption, f->captionLength, 9);
        const RvmAncPacket want = afdOf(i);
        bool afd = false;
        for (const RvmAncPacket& p : got) afd |= p.did == want.did && p.sdid == want.sdid && p.line == want.line && p.udw == want.udw;
        EXPECT_TRUE(afd) << got.size() << " packets, none the picture's AFD";
        EXPECT_EQ(f->tc1, ltcOf(i));
        EXPECT_EQ(f->ub1, userBitsOf(i, 0));
        EXPECT_EQ(f->tc2, vitcOf(i));
        EXPECT_EQ(f->ub2, userBitsOf(i, 1));
        withData++;
      }
      avPutRecFrame(&h, 1, 1, f);
      f = nullptr;
    }
    DFRAME* snd = nullptr;
    while (avGetRecFrame(&h, 3, 0, &snd) == 0 && snd) {
      avPutRecFrame(&h, 3, 0, snd);
      snd = nullptr;
    }
  };
  for (uint32_t i = 0; i < kFrames; ++i) {
    // Paced by what the sender holds, not by the clock (pictures back to
    // back: a picture's data and its successor's arrive before the board
    // takes the picture).
    lumrixtest::waitFor([&] {
      take();
      uint32_t qv = 0, qa = 0;
      kvnetioGetQueueLevels(s, 0, &qv, &qa);
      return qv < 3;
    }, std::chrono::seconds(20));
    DFRAME* f = nullptr;
    ASSERT_EQ(DFrameMem(DFM_ALLOC_HEAP, kLine * H, sizeof(DFRAME), &f), 0);
    memcpy(f->data, raw.data() + size_t(kLine) * H * i, size_t(kLine) * H);
    f->length = kLine * H;
    f->frameNumber = int32_t(i);
    f->captionLength = writeList({afdOf(i)}, f->caption);
    f->captionFlags = 0x20000;
    f->tc1 = ltcOf(i), f->ub1 = userBitsOf(i, 0);
    f->tc2 = vitcOf(i), f->ub2 = userBitsOf(i, 1);
    ASSERT_EQ(kvnetioAddVideo(s, f, 1), 0);
    for (uint32_t p = 0; p < 4; ++p) {
      DFRAME* q = nullptr;
      ASSERT_EQ(DFrameMem(DFM_ALLOC_HEAP, 801 * 4, sizeof(DFRAME), &q), 0);
      memset(q->data, 0, 801 * 4);
      q->length = 801 * 4;
      ASSERT_EQ(kvnetioAddAudio(s, q, p, 1), 0);
    }
  }
  lumrixtest::waitFor([&] { take(); return !seen.empty() && seen.back() == kFrames - 1; }, std::chrono::seconds(20));
  uint64_t late = 0;
  EXPECT_EQ(kvnetioGetSenderLateDrops(s, &late), 0);
  kvnetioCloseSender(s);
  take();
  // What the receiver and the board dropped, for a run that falls short.
  St2110Counters k{};
  if (auto* rx = static_cast<CNetIORecv*>(board(h)->Receiver()))
    if (RvmReceiver* r = rx->Rivermax()) k = r->AssemblyCounters();
  const uint32_t overrun = board(h)->m_recordsOverrun.load();
  avClose(&h);
  h = nullptr;
  const uint64_t kernelDrops = udpQueueDrops() - kernelDropsBefore;
  printf("%zu of %u pictures recorded with their ancillary data, %zu without, %u none of ffmpeg's; "
         "%llu joined or resized, %llu damaged, %llu half sent, %llu unread by the board, %u records overrun, "
         "%llu dropped late by the sender; %llu datagrams dropped by the kernel\n",
         seen.size(), kFrames, bare.size(), unknown, (unsigned long long)(k.joined + k.resized),
         (unsigned long long)k.damaged, (unsigned long long)k.halfFrames, (unsigned long long)k.unread, overrun,
         (unsigned long long)late, (unsigned long long)kernelDrops);
  EXPECT_EQ(unknown, 0u) << "pictures that are none of ffmpeg's";
  // None is lost unaccounted: each picture without its data is one the
  // receiver, the board or the sender counted dropped (the receiver learns
  // the raster from the first picture; packets the kernel dropped leave
  // pictures damaged or half sent; the board's five-frame record queue
  // frees pictures while this thread reads late; the sender drops a
  // picture whose start time has passed). Every picture that came was
  // checked above.
  const uint64_t counted = k.joined + k.resized + k.damaged + k.halfFrames + k.unread + overrun + late;
  EXPECT_LE(uint64_t(kFrames - withData), counted) << "pictures lost with nothing counting them";
  // Where nothing was lost to load (the kernel dropped no datagram: its
  // socket buffers are already as large as it allows, and only a starved
  // receive thread overflows them; this thread kept up with the board's
  // record queue; the sender kept its times), most pictures come whole
  // with their data, fewer where a sanitizer slows the threads.
  EXPECT_GE(withData, 1u) << "no picture recorded with its data";
  if (kernelDrops == 0 && overrun == 0 && late == 0) {
#ifdef LUMRIX_SANITIZER_RUN
    EXPECT_GE(withData, kFrames / 4);
#else
    EXPECT_GE(withData, kFrames * 3 / 8);
#endif
  }
}

// 8-bit pictures played through the board go out widened to 10 bits with
// their whole record: our receiver (kvnetioGetFrame) takes each one as
// ffmpeg widens the same source, with the AFD packet of its caption area
// and the ST 12-2 packets of its LTC and VITC as played.
TEST_F(IpVideoTest, PlayedEightBitPicturesKeepTheirTimecodesAndAncillaryData)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr uint32_t kFrames = 12, W = 1280, H = 720, kPicture = W * H * 2;
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=60000/1001 -frames:v " + std::to_string(kFrames);
  const std::string raw = lumrixtest::runBytes("ffmpeg -v error " + src + " -pix_fmt uyvy422 -f rawvideo -");
  ASSERT_EQ(raw.size(), size_t(kPicture) * kFrames);
  // The 8-bit pictures as ffmpeg widens them to 10 bits, in v210.
  const std::vector<std::string> ref = framemd5("ffmpeg -v error " + src +
                                                " -pix_fmt uyvy422 -f rawvideo - | ffmpeg -v error -f rawvideo -pix_fmt uyvy422"
                                                " -s 1280x720 -i - -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ(ref.size(), size_t(kFrames));
  std::map<std::string, uint32_t> index;
  for (uint32_t i = 0; i < kFrames; i++) index[ref[i]] = i;

  const auto [vport, aport, cport] = freeUdpPortsWithAnc();
  setDword("XJQ\\Config", "IgnoreRiverMax", 0);
  // Our receiver on the video and ancillary ports, bound before the board sends.
  IpFlowConfig rv = flow(vport, 0), rc = flow(cport, 0);
  for (IpFlowConfig* f : {&rv, &rc}) {
    snprintf(f->interfaceIp, sizeof f->interfaceIp, "127.0.0.1");
    f->flags |= IPFLOW_F_INTERFACE;
  }
  void* rx = kvnetioCreateReceiver(&rv, nullptr, &rc, NETIO_S2110);
  ASSERT_NE(rx, nullptr);
  struct RxCloser {
    void* rx;
    ~RxCloser() { kvnetioCloseReceiver(rx); }
  } rxCloser{rx};

  const std::string ip = sendOn(0x2210903Bu, 8, vport, aport);
  setText(ip.c_str(), "TransmitAncDestinationIp", "127.0.0.1");
  setText(ip.c_str(), "TransmitAncInterface", "127.0.0.1");
  setDword(ip.c_str(), "TransmitAncRemotePort", cport);
  setDword(ip.c_str(), "TransmitAncFlags", 0x1A);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  const HandleCloser closer{h};
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_transferFourCC, XJQ_FCC('y', 'u', 'v', '2'));
  auto ltcOf = [](uint32_t i) { return 9u * 215784u + 1000u + i; };
  auto vitcOf = [](uint32_t i) { return 9u * 215784u + 5000u + 2u * i; };
  MEDIACMD pause;
  initMediaCmd(&pause, 1);
  avSetMode(&h, &pause);
  for (uint32_t i = 0; i < kFrames; ++i) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u) << i;
    memcpy(v->data, raw.data() + size_t(kPicture) * i, kPicture);
    v->length = kPicture;
    v->frameNumber = int32_t(i);
    v->captionLength = writeList({afdOf(i)}, v->caption);
    v->captionFlags = 0x20000;
    v->tc1 = ltcOf(i), v->ub1 = 0x11111111u * (i % 8);
    v->tc2 = vitcOf(i), v->ub2 = 0xA0B0C0D0u + i;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << i;
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, 801 * 8), 0u) << i;
    memset(a->data, 0, 801 * 8);
    a->length = 801 * 8;
    ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 0), 0u) << i;
  }
  MEDIACMD play;
  initMediaCmd(&play, 2);
  avSetMode(&h, &play);

  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO | NETIO_RF_ANC;
  rec->videoCode = NETIO_FCC_V210;
  std::vector<uint8_t> anc(DFRAME_CAPTION_BYTES);
  rec->anc = anc.data();
  rec->ancCapacity = uint32_t(anc.size());
  std::vector<uint32_t> seen;
  std::set<uint32_t> bare;  // pictures that came without their data
  uint32_t unknown = 0;
  std::chrono::steady_clock::time_point allSent{};
  lumrixtest::waitFor([&] {
    // A few pictures a look: where reading one takes longer than a picture
    // period (a sanitizer build) the receiver always has the next, and an
    // unbounded drain would never come back to the checks below.
    for (int taken = 0; taken < 4 && kvnetioGetFrame(rx, &rec) == 0 && rec->videoBytes; ++taken) {
      auto it = index.find(md5Hex(rec->video, rec->videoBytes));
      if (it == index.end()) {
        // The sender's idle picture before the first one played.
        if (!seen.empty()) unknown++;
        continue;
      }
      const uint32_t i = it->second;
      // A repeat carries no ancillary data.
      if (!seen.empty() && i <= seen.back()) continue;
      if (!rec->ancBytes) {
        bare.insert(i);
        continue;
      }
      SCOPED_TRACE("picture " + std::to_string(i));
      seen.push_back(i);
      EXPECT_EQ(rec->ancFlags, 0x20000u);
      const RvmAncPacket want = afdOf(i);
      bool afd = false, ltc = false, vitc = false;
      for (const RvmAncPacket& p : RvmAncFromCaptionArea(rec->ancFlags, rec->anc, rec->ancBytes, 9)) {
        afd |= p.did == want.did && p.sdid == want.sdid && p.line == want.line && p.udw == want.udw;
        uint32_t n = 0, ub = 0;
        const int32_t kind = RvmAncTimecodeKind(p);
        if (kind < 0 || !RvmAncTimecodeFrames(p, 60000.0 / 1001, &n, &ub)) continue;
        if (kind == kRvmAtcLtc) ltc = n == ltcOf(i) && ub == 0x11111111u * (i % 8);
        if (kind == kRvmAtcVitc1) vitc = n == vitcOf(i) && ub == 0xA0B0C0D0u + i;
      }
      EXPECT_TRUE(afd);
      EXPECT_TRUE(ltc);
      EXPECT_TRUE(vitc) << "the VITC and its user bits as played";
    }
    if (!seen.empty() && seen.back() == kFrames - 1) return true;
    // Everything played: what is still on its way gets a few seconds.
    if (b->m_framesSent.load() < kFrames) return false;
    if (allSent == std::chrono::steady_clock::time_point()) allSent = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - allSent > std::chrono::seconds(5);
  }, std::chrono::seconds(120));
  rec->anc = nullptr;
  rec->ancCapacity = 0;
  kvnetioReleaseFrame(rx, &rec);
  avClose(&h);
  h = nullptr;
  // Pictures the receiver dropped as it should (packets lost on a loaded
  // machine) excuse a few missing ones; a receiver that loses most still fails.
  St2110Counters k{};
  if (RvmReceiver* r = static_cast<CNetIORecv*>(rx)->Rivermax()) k = r->AssemblyCounters();
  const uint64_t dropped = k.damaged + k.halfFrames + k.unread;
  printf("%zu of %u played pictures received with their ancillary data, %zu without, %u none of ours; "
         "%llu damaged, %llu half sent, %llu unread\n",
         seen.size(), kFrames, bare.size(), unknown, (unsigned long long)k.damaged, (unsigned long long)k.halfFrames,
         (unsigned long long)k.unread);
  EXPECT_EQ(unknown, 0u) << "pictures that are none of ours";
  EXPECT_GE(seen.size() + std::min<uint64_t>(dropped, kFrames / 4), size_t(kFrames / 2));
}

namespace {

// One UDP socket sending to loopback ports.
struct LoopbackOut {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ~LoopbackOut()
  {
    if (fd >= 0) close(fd);
  }
  bool send(uint16_t port, const uint8_t* p, size_t n) const
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd, p, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == ssize_t(n);
  }
};


// RFC 4175 packets of one 4:2:2 10-bit picture (yuv422p10le planes), 480
// pixels a packet, the marker on the last; `seq` runs on.
std::vector<std::vector<uint8_t>> rfc4175Picture(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint32_t w,
                                                 uint32_t h, uint32_t rtp, uint32_t& seq)
{
  constexpr uint32_t kPixels = 480;
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t row = 0; row < h; ++row)
    for (uint32_t x = 0; x < w; x += kPixels) {
      const uint32_t n = std::min(kPixels, w - x), len = n * 5 / 2;
      std::vector<uint8_t> p(20 + len);
      p[0] = 0x80;
      p[1] = 96;
      put16(&p[2], seq & 0xFFFF);
      p[4] = uint8_t(rtp >> 24), p[5] = uint8_t(rtp >> 16), p[6] = uint8_t(rtp >> 8), p[7] = uint8_t(rtp);
      put16(&p[12], seq >> 16);
      ++seq;
      put16(&p[14], len);
      put16(&p[16], row);
      put16(&p[18], x);
      uint8_t* d = &p[20];
      for (uint32_t k = x; k < x + n; k += 2, d += 5) {
        const uint64_t g = (uint64_t(u[row * w / 2 + k / 2]) << 30) | (uint64_t(y[row * w + k]) << 20) |
                           (uint64_t(v[row * w / 2 + k / 2]) << 10) | y[row * w + k + 1];
        for (int b = 0; b < 5; ++b) d[b] = uint8_t(g >> (32 - 8 * b));
      }
      out.push_back(std::move(p));
    }
  out.back()[1] |= 0x80;
  return out;
}

} // namespace

// Each picture's ancillary data leaves after the picture's last video
// packet, once the board has taken the picture (as a sender that sends the
// ANC flow after the video may): the board waits for it, so every recorded
// picture, one of ffmpeg's, carries its own AFD packet. The silent sound
// flow the board also reads is waited for once, not on every picture.
TEST_F(IpVideoTest, RecordsTheAncillaryDataThatFollowsEachPicture)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr uint32_t kFrames = 12, W = 1280, H = 720;
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=60000/1001 -frames:v " + std::to_string(kFrames);
  const std::string planes = lumrixtest::runBytes("ffmpeg -v error " + src + " -pix_fmt yuv422p10le -f rawvideo -");
  const size_t pictureBytes = size_t(W) * H * 4;  // 16-bit Y, then U and V at half width
  ASSERT_EQ(planes.size(), pictureBytes * kFrames);
  const std::vector<std::string> ref =
      framemd5("ffmpeg -v error " + src + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ(ref.size(), size_t(kFrames));
  std::map<std::string, uint32_t> index;
  for (uint32_t i = 0; i < kFrames; i++) index[ref[i]] = i;

  const auto [vport, aport, cport] = freeUdpPortsWithAnc();
  AvHandle* h = nullptr;
  const HandleCloser closer{h};
  ASSERT_NO_FATAL_FAILURE(recordWithAncOn(vport, aport, cport, h));
  CKVIPVideo* b = board(h);

  const LoopbackOut out;
  ASSERT_GE(out.fd, 0);

  uint32_t withOwn = 0, withOther = 0, without = 0, unknown = 0, recorded = 0;
  auto take = [&] {
    DFRAME* f = nullptr;
    while (avGetRecFrame(&h, 1, 1, &f) == 0 && f) {
      auto it = index.find(md5Hex(f->data, f->length));
      if (it == index.end()) {
        unknown++;
      } else {
        recorded++;
        const RvmAncPacket want = afdOf(it->second);
        bool own = false, other = false;
        for (const RvmAncPacket& p : RvmAncFromCaptionArea(f->captionFlags, f->caption, f->captionLength, 9)) {
          if (p.did != want.did || p.sdid != want.sdid) continue;
          (p.udw == want.udw ? own : other) = true;
        }
        if (own) withOwn++;
        if (other) withOther++;
        if (!own && !other) without++;
      }
      avPutRecFrame(&h, 1, 1, f);
      f = nullptr;
    }
    DFRAME* snd = nullptr;
    while (avGetRecFrame(&h, 3, 0, &snd) == 0 && snd) {
      avPutRecFrame(&h, 3, 0, snd);
      snd = nullptr;
    }
  };
  // The board's receiver, whose assembly tells when the board took a picture.
  CNetIORecv* receiver = nullptr;
  ASSERT_TRUE(lumrixtest::waitFor([&] { return (receiver = static_cast<CNetIORecv*>(b->Receiver())) != nullptr; },
                                  std::chrono::seconds(30)));
  ASSERT_NE(receiver->Rivermax(), nullptr);
  RvmReceiver& assembly = *receiver->Rivermax();
  uint32_t vseq = 7, aseq = 40000;
  std::vector<uint8_t> ancBuf(20 + 1480);
  // The receiver learns the raster from a first picture, which it drops:
  // picture 0 goes once more before the recorded ones.
  for (int32_t n = -1; n < int32_t(kFrames); ++n) {
    const uint32_t i = n < 0 ? 0 : uint32_t(n);
    const uint32_t rtp = 1000 + uint32_t(n + 1) * 3003 / 2;  // 59.94: 1501 and 1502 in turn
    const uint16_t* y = reinterpret_cast<const uint16_t*>(planes.data() + pictureBytes * i);
    const uint16_t* u = y + W * H;
    const uint16_t* v = u + W * H / 2;
    const uint32_t before = b->m_framesReceived.load();
    const uint64_t completed = assembly.AssemblyCounters().completed;
    for (const auto& p : rfc4175Picture(y, u, v, W, H, rtp, vseq)) ASSERT_TRUE(out.send(vport, p.data(), p.size()));
    // The picture's AFD packet (on a marked packet) only once the board
    // has taken the picture and waits for its data (a board that does not
    // wait gets it after it went on).
    if (n >= 0)
      lumrixtest::waitFor([&] {
        return assembly.AssemblyCounters().completed > completed && assembly.VideoQueued() == 0 &&
               assembly.AncWaiting() > 0;
      }, std::chrono::seconds(2));
    uint32_t dropped = 0;
    const std::vector<uint16_t> sizes =
        RvmAncToRtp({afdOf(i)}, 0, ancBuf.data(), uint32_t(ancBuf.size()), 1, 1480, &dropped);
    ASSERT_EQ(sizes.size(), 1u);
    ASSERT_EQ(dropped, 0u);
    uint8_t* a = ancBuf.data();
    a[0] = 0x80;
    a[1] = 0x80 | 100;
    put16(a + 2, aseq & 0xFFFF);
    a[4] = uint8_t(rtp >> 24), a[5] = uint8_t(rtp >> 16), a[6] = uint8_t(rtp >> 8), a[7] = uint8_t(rtp);
    put16(a + 12, aseq >> 16);
    ++aseq;
    ASSERT_TRUE(out.send(cport, a, sizes[0]));
    if (n < 0) continue;
    // Paced by the board: the next picture once this one is taken (a
    // picture lost on the way is given a few seconds).
    lumrixtest::waitFor([&] { take(); return b->m_framesReceived.load() > before; }, std::chrono::seconds(5));
  }
  lumrixtest::waitFor([&] { take(); return recorded + unknown >= kFrames; }, std::chrono::seconds(5));
  take();
  avClose(&h);
  h = nullptr;
  printf("%u of %u pictures recorded: %u with their own AFD, %u without, %u with another's; %u none of ffmpeg's\n",
         recorded, kFrames, withOwn, without, withOther, unknown);
  EXPECT_EQ(unknown, 0u) << "pictures that are none of ffmpeg's";
  EXPECT_EQ(withOther, 0u) << "pictures with another picture's data";
  // The board waits about 60 ms; a loaded machine may keep this thread
  // off the processor longer now and then (a receiver that does not wait
  // records every picture without).
  EXPECT_LE(without, kFrames / 6) << "pictures recorded without the data that followed them";
  // Paced picture by picture, on loopback nearly all come (a loaded
  // machine may lose one to the socket).
  EXPECT_GE(recorded, kFrames * 3 / 4);
}

// ffmpeg's testsrc pictures at 1280x720 59.94: their planes as
// yuv422p10le and each picture's number by the md5 of its v210 frame.
struct Pictures720 {
  static constexpr uint32_t W = 1280, H = 720;
  static constexpr size_t kBytes = size_t(W) * H * 4;
  std::string planes;
  std::map<std::string, uint32_t> index;
  const uint16_t* y(uint32_t i) const { return reinterpret_cast<const uint16_t*>(planes.data() + kBytes * i); }
};
void makePictures720(uint32_t frames, Pictures720* out)
{
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=60000/1001 -frames:v " + std::to_string(frames);
  out->planes = lumrixtest::runBytes("ffmpeg -v error " + src + " -pix_fmt yuv422p10le -f rawvideo -");
  ASSERT_EQ(out->planes.size(), Pictures720::kBytes * frames);
  const std::vector<std::string> ref =
      framemd5("ffmpeg -v error " + src + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ(ref.size(), size_t(frames));
  for (uint32_t i = 0; i < frames; i++) out->index[ref[i]] = i;
}

// An L24 packet (payload type 97) of `frames` sample frames of `channels`
// from sample frame `at` of 24-bit little-endian sound; RTP time `at`.
void fillL24Packet(uint8_t* pkt, uint32_t seq, const std::string& sound, size_t at, uint32_t channels, size_t frames)
{
  pkt[0] = 0x80;
  pkt[1] = 97;
  put16(pkt + 2, seq & 0xFFFF);
  const uint32_t ts = uint32_t(at);
  pkt[4] = uint8_t(ts >> 24), pkt[5] = uint8_t(ts >> 16), pkt[6] = uint8_t(ts >> 8), pkt[7] = uint8_t(ts);
  memset(pkt + 8, 0x5A, 4);
  for (size_t k = 0; k < frames * channels; ++k) {
    const char* le = sound.data() + (at * channels + k) * 3;
    pkt[12 + 3 * k] = uint8_t(le[2]), pkt[13 + 3 * k] = uint8_t(le[1]), pkt[14 + 3 * k] = uint8_t(le[0]);
  }
}

// A recorded pair's 32-bit samples as 24-bit little-endian ones.
void appendPair24(std::string& out, const DFRAME* a)
{
  for (uint32_t i = 0; i < a->length / 4; i++) {
    uint32_t w;
    memcpy(&w, a->data + 4 * i, 4);
    out.push_back(char(w >> 8)), out.push_back(char(w >> 16)), out.push_back(char(w >> 24));
  }
}

// The board's two receive paths.
struct ReceivePath {
  const char* name;
  bool rivermax;
  // Pictures sent before the recorded ones: the receiver learns the raster
  // from the first, and the module path drops the first it delivers.
  int32_t leadIns;
};
constexpr ReceivePath kReceivePaths[] = {{"rivermax", true, 1}, {"module", false, 2}};
void PrintTo(const ReceivePath& p, std::ostream* os) { *os << p.name; }

class IpVideoSoundTest : public IpVideoTest, public ::testing::WithParamInterface<ReceivePath> {};

// A sound flow that stays silent for the first pictures and then starts:
// the board waits for it once (not on every picture), records each silent
// picture with its share of silence, and from the picture the sound starts
// on records the flow's samples, equal to sox's, with nothing lost or put
// in between; through either receive path.
TEST_P(IpVideoSoundTest, SilentSoundFlowIsWaitedForOnceThenItsSamplesAreRecorded)
{
  const ReceivePath& path = GetParam();
  for (const char* tool : {"ffmpeg", "sox"})
    if (!lumrixtest::haveTool(tool)) {
      if (lumrixtest::onCi()) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing";
    }
  constexpr uint32_t kSilent = 6, kFrames = 14, W = Pictures720::W, H = Pictures720::H, kChannels = 8;
  Pictures720 pictures;
  ASSERT_NO_FATAL_FAILURE(makePictures720(kFrames, &pictures));
  const std::map<std::string, uint32_t>& index = pictures.index;
  // Eight channels, 997 Hz and 440 Hz in turn, 24-bit little-endian; the
  // first pair is what the board's first record queue holds.
  const std::string tone = lumrixtest::runBytes(
      "sox -n -r 48000 -c 8 -b 24 -e signed-integer -t raw - synth 0.5 sine 997 sine 440");
  constexpr size_t kFrameBytes = kChannels * 3;
  ASSERT_EQ(tone.size(), 24000u * kFrameBytes);
  const std::string pairRef = firstPair24(tone, kChannels);

  const auto [vport, aport, cport] = freeUdpPortsWithAnc();
  AvHandle* h = nullptr;
  const HandleCloser closer{h};
  PathRecord rec;
  ASSERT_NO_FATAL_FAILURE(recordThrough(path.rivermax, vport, aport, cport, h, rec));
  CKVIPVideo* b = rec.b;
  CNetIORecv* receiver = rec.receiver;
  auto soundPacketsIn = [&] { return rec.soundPacketsIn(); };
  const LoopbackOut out;
  ASSERT_GE(out.fd, 0);

  uint32_t unknown = 0, recorded = 0;
  std::string sound;                 // the first pair as recorded, 24-bit little-endian
  std::vector<uint32_t> soundFrames;  // sample frames of each sound record
  std::vector<bool> silentRecord;     // each sound record all silence
  auto take = [&] {
    DFRAME* f = nullptr;
    while (avGetRecFrame(&h, 1, 1, &f) == 0 && f) {
      (index.count(md5Hex(f->data, f->length)) ? recorded : unknown)++;
      avPutRecFrame(&h, 1, 1, f);
      f = nullptr;
    }
    DFRAME* a = nullptr;
    while (avGetRecFrame(&h, 3, 0, &a) == 0 && a) {
      soundFrames.push_back(a->length / 8);
      silentRecord.push_back(std::all_of(a->data, a->data + a->length, [](uint8_t c) { return c == 0; }));
      appendPair24(sound, a);
      avPutRecFrame(&h, 3, 0, a);
      a = nullptr;
    }
  };
  // L24 packets of 125 us (6 sample frames) from the tone's start.
  constexpr size_t kPacketFrames = 6;
  size_t soundSent = 0;  // sample frames
  uint32_t aseq = 65530, packetsSent = 0;
  uint8_t pkt[12 + kPacketFrames * kFrameBytes];
  auto sendSoundUpTo = [&](size_t frames) {
    while (soundSent < frames) {
      fillL24Packet(pkt, aseq++, tone, soundSent, kChannels, kPacketFrames);
      if (!out.send(aport, pkt, sizeof pkt)) return false;
      soundSent += kPacketFrames;
      packetsSent++;
    }
    return true;
  };
  uint32_t vseq = 100;
  uint32_t waitsWhileSilent = 0;
  const uint64_t audioBase = soundPacketsIn();
  // Lead-in pictures (which the receiver learns the raster from and
  // drops), then kSilent pictures with no sound, then pictures with it.
  for (int32_t n = -path.leadIns; n < int32_t(kFrames); ++n) {
    const uint32_t i = n < 0 ? 0 : uint32_t(n);
    const uint32_t rtp = 1000 + uint32_t(n + path.leadIns) * 3003 / 2;
    if (n == int32_t(kSilent)) waitsWhileSilent = receiver->SilentSoundWaits();
    if (n >= int32_t(kSilent)) {
      // The picture's sound (800.8 sample frames a picture, a packet's
      // worth ahead) reaches the receiver before its video does.
      const size_t pictures = size_t(n) - kSilent + 1;
      ASSERT_TRUE(sendSoundUpTo((pictures * 8008 + 9) / 10 + kPacketFrames));
      ASSERT_TRUE(lumrixtest::waitFor([&] { return soundPacketsIn() >= audioBase + packetsSent; },
                                      std::chrono::seconds(20)));
    }
    const uint16_t* y = pictures.y(i);
    const uint16_t* u = y + W * H;
    const uint16_t* v = u + W * H / 2;
    const uint32_t before = b->m_framesReceived.load();
    for (const auto& p : rfc4175Picture(y, u, v, W, H, rtp, vseq)) ASSERT_TRUE(out.send(vport, p.data(), p.size()));
    if (n < 0) continue;
    // Paced by the board: the next picture once this one is taken.
    lumrixtest::waitFor([&] { take(); return b->m_framesReceived.load() > before; }, std::chrono::seconds(5));
  }
  lumrixtest::waitFor([&] { take(); return recorded + unknown >= kFrames; }, std::chrono::seconds(5));
  const uint32_t waits = receiver->SilentSoundWaits();
  take();
  avClose(&h);
  h = nullptr;
  printf("%u of %u pictures recorded, %u none of ffmpeg's; %zu sound records, %zu sample frames; %u wait(s) while "
         "silent, %u in all\n",
         recorded, kFrames, unknown, soundFrames.size(), sound.size() / 6, waitsWhileSilent, waits);
  EXPECT_EQ(unknown, 0u) << "pictures that are none of ffmpeg's";
  EXPECT_GE(recorded, kFrames * 3 / 4);
  // One wait for the silent flow, none once it brought sound.
  EXPECT_EQ(waitsWhileSilent, 1u);
  EXPECT_EQ(waits, 1u);
  // Each picture's share of silence at 59.94: 800 or 801 sample frames; the
  // Rivermax path cuts the sound so too, the module path as it came with
  // each picture.
  EXPECT_GE(soundFrames.size(), size_t(recorded));
  for (size_t k = 0; k < soundFrames.size(); ++k) {
    if (path.rivermax || silentRecord[k]) {
      EXPECT_TRUE(soundFrames[k] == 800 || soundFrames[k] == 801)
          << soundFrames[k] << " sample frames in record " << k << (silentRecord[k] ? ", silent" : "");
    }
  }
  // Silence, then the tone from its first sample on, whole.
  const size_t toneStart = pairRef.find_first_not_of('\0') / 6, soundStart = sound.find_first_not_of('\0') / 6;
  ASSERT_NE(sound.find_first_not_of('\0'), std::string::npos) << "no sound recorded";
  ASSERT_GE(soundStart, toneStart);
  const size_t silence = soundStart - toneStart;
  EXPECT_GE(silence, size_t(kSilent / 2) * 800) << "the silent pictures' share";
  const std::string samples = sound.substr(silence * 6);
  EXPECT_GE(samples.size() / 6, size_t(kFrames - kSilent - 2) * 800);
  EXPECT_TRUE(samples.size() <= pairRef.size() && pairRef.compare(0, samples.size(), samples) == 0)
      << "the recorded sound is not sox's tone from its start";
}

INSTANTIATE_TEST_SUITE_P(Paths, IpVideoSoundTest, ::testing::ValuesIn(kReceivePaths),
                         [](const ::testing::TestParamInfo<ReceivePath>& p) { return std::string(p.param.name); });

// The module path's sound by RTP time: ffmpeg's 8-channel tone as L24
// packets of 6 sample frames, a packet's worth ahead of each picture, with
// a run of packets lost, or held back until after the packets that follow
// it (still before its picture), or a picture never sent, or the sound
// a third of a second ahead of the pictures (the module then hands it on
// before the picture it goes with is complete). Each recorded
// picture's sound is ffmpeg's decode at that picture's own time, sample
// for sample: lost packets leave silence at their place, late ones fill
// it, and a picture that never came takes its sound with it, so the
// sound of the pictures after it is not shifted. Sound is always there
// before its picture: no picture waits for it.
struct ModuleSoundCase {
  const char* name;
  size_t lostFrom, lostTo;  // sample frames whose packets are not sent in order
  bool late;                // those sent after the rest of their picture's sound
  int32_t droppedPicture;   // a picture whose video is not sent (-1: none)
  size_t ahead;             // sample frames sent ahead of the pictures' own
};
void PrintTo(const ModuleSoundCase& c, std::ostream* os) { *os << c.name; }

class IpVideoModuleSound : public IpVideoTest, public ::testing::WithParamInterface<ModuleSoundCase> {};

TEST_P(IpVideoModuleSound, EachPictureHasTheSoundOfItsOwnTime)
{
  const ModuleSoundCase& c = GetParam();
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr uint32_t kFrames = 12, W = Pictures720::W, H = Pictures720::H, kChannels = 8;
  constexpr int32_t kLeadIns = 2;  // the module learns the raster from one, the receiver drops the next
  Pictures720 source;
  ASSERT_NO_FATAL_FAILURE(makePictures720(kFrames, &source));
  const std::map<std::string, uint32_t>& index = source.index;
  // Eight tones, 24-bit little-endian as ffmpeg decodes them.
  const std::string tone = eightTones24();
  constexpr size_t kFrameBytes = kChannels * 3;
  ASSERT_EQ(tone.size(), 48000u * kFrameBytes);
  // The first pair as the board records it, with the lost run silent.
  std::string pairRef = firstPair24(tone, kChannels);
  if (!c.late && c.lostTo > c.lostFrom) std::fill(pairRef.begin() + long(c.lostFrom * 6), pairRef.begin() + long(c.lostTo * 6), '\0');

  const auto [vport, aport, cport] = freeUdpPortsWithAnc();
  AvHandle* h = nullptr;
  const HandleCloser closer{h};
  ASSERT_NO_FATAL_FAILURE(recordWithAncOn(vport, aport, cport, h, false));
  CKVIPVideo* b = board(h);
  CNetIORecv* receiver = nullptr;
  ASSERT_TRUE(lumrixtest::waitFor([&] { return (receiver = static_cast<CNetIORecv*>(b->Receiver())) != nullptr; },
                                  std::chrono::seconds(30)));
  ASSERT_EQ(receiver->Rivermax(), nullptr);
  const LoopbackOut out;
  ASSERT_GE(out.fd, 0);

  std::vector<int32_t> pictures;     // each recorded picture's index (-1: none of ffmpeg's)
  std::vector<std::string> sounds;   // each sound record's first pair, 24-bit little-endian
  auto take = [&] {
    DFRAME* f = nullptr;
    while (avGetRecFrame(&h, 1, 1, &f) == 0 && f) {
      const auto it = index.find(md5Hex(f->data, f->length));
      pictures.push_back(it == index.end() ? -1 : int32_t(it->second));
      avPutRecFrame(&h, 1, 1, f);
      f = nullptr;
    }
    DFRAME* a = nullptr;
    while (avGetRecFrame(&h, 3, 0, &a) == 0 && a) {
      sounds.emplace_back();
      appendPair24(sounds.back(), a);
      avPutRecFrame(&h, 3, 0, a);
      a = nullptr;
    }
  };
  constexpr size_t kPacketFrames = 6;
  size_t soundSent = 0;  // sample frames
  uint32_t aseq = 65530, packetsSent = 0;
  auto sendPacket = [&](size_t at) {
    uint8_t pkt[12 + kPacketFrames * kFrameBytes];
    fillL24Packet(pkt, aseq++, tone, at, kChannels, kPacketFrames);
    packetsSent++;
    return out.send(aport, pkt, sizeof pkt);
  };
  // The packets up to `frames` in order, those of the run left out (lost)
  // or sent after the others (late). Sequence numbers go in sending order,
  // as a sender's would for packets held on the way.
  auto sendSoundUpTo = [&](size_t frames) {
    std::vector<size_t> held;
    for (; soundSent < frames; soundSent += kPacketFrames) {
      if (soundSent >= c.lostFrom && soundSent < c.lostTo) {
        if (c.late) held.push_back(soundSent);
        continue;
      }
      if (!sendPacket(soundSent)) return false;
    }
    for (size_t at : held)
      if (!sendPacket(at)) return false;
    return true;
  };
  uint32_t vseq = 100;
  const uint64_t audioBase = receiver->ModuleCounters().audioPackets;
  for (int32_t n = -kLeadIns; n < int32_t(kFrames); ++n) {
    const uint32_t i = n < 0 ? 0 : uint32_t(n);
    const uint32_t rtp = 1000 + uint32_t(n + kLeadIns) * 3003 / 2;
    if (n >= 0) {
      // The picture's sound (800.8 sample frames a picture, a packet's
      // worth ahead) reaches the receiver before its video does.
      ASSERT_TRUE(sendSoundUpTo((size_t(n) + 1) * 8008 / 10 + kPacketFrames + c.ahead));
      ASSERT_TRUE(lumrixtest::waitFor(
          [&] { return receiver->ModuleCounters().audioPackets >= audioBase + packetsSent; },
          std::chrono::seconds(20)));
    }
    if (n >= 0 && n == c.droppedPicture) continue;
    const uint16_t* y = source.y(i);
    const uint16_t* u = y + W * H;
    const uint16_t* v = u + W * H / 2;
    const uint32_t before = b->m_framesReceived.load();
    for (const auto& p : rfc4175Picture(y, u, v, W, H, rtp, vseq)) ASSERT_TRUE(out.send(vport, p.data(), p.size()));
    if (n < 0) continue;
    // Paced by the board: the next picture once this one is taken.
    lumrixtest::waitFor([&] { take(); return b->m_framesReceived.load() > before; }, std::chrono::seconds(5));
  }
  const uint32_t sent = kFrames - (c.droppedPicture >= 0 ? 1 : 0);
  lumrixtest::waitFor([&] { take(); return pictures.size() >= sent; }, std::chrono::seconds(5));
  take();
  const uint64_t past = receiver->SoundDroppedAsPast();
  const uint32_t waits = receiver->SilentSoundWaits();
  avClose(&h);
  h = nullptr;

  // Paced picture by picture, on loopback nearly all come (a loaded
  // machine may lose one to the socket: its sound then goes with it too).
  EXPECT_GE(pictures.size(), size_t(sent) * 3 / 4);
  ASSERT_EQ(sounds.size(), pictures.size()) << "one sound record a picture";
  for (size_t j = 0; j < pictures.size(); ++j) {
    const int32_t p = pictures[j];
    ASSERT_GE(p, 0) << "record " << j << " is none of ffmpeg's pictures";
    const size_t frames = sounds[j].size() / 6;
    EXPECT_TRUE(frames == 800 || frames == 801) << frames << " sample frames with picture " << p;
    // The picture's time in sample frames; a share of 800 or 801 sample
    // frames stands within one of it.
    const size_t at = size_t(p) * 8008 / 10;
    bool same = false;
    for (size_t o : {at, at - (at ? 1 : 0), at + 1})
      same = same || (o * 6 + sounds[j].size() <= pairRef.size() && pairRef.compare(o * 6, sounds[j].size(), sounds[j]) == 0);
    EXPECT_TRUE(same) << "picture " << p << " (record " << j << ") does not hold ffmpeg's sound of its time";
  }
  printf("%zu of %u pictures recorded, %llu sample frame(s) dropped as past\n", pictures.size(), sent,
         (unsigned long long)past);
  EXPECT_EQ(waits, 0u) << "pictures that waited for sound already there";
  // The picture that never came took its share with it.
  if (c.droppedPicture >= 0) {
    EXPECT_GE(past, 800u);
  }
}

INSTANTIATE_TEST_SUITE_P(Module, IpVideoModuleSound,
                         ::testing::Values(ModuleSoundCase{"Whole", 0, 0, false, -1, 0},
                                           // 100 packets, from picture 3 into picture 4
                                           ModuleSoundCase{"LostRun", 2406, 3006, false, -1, 0},
                                           ModuleSoundCase{"LateRun", 2406, 3006, true, -1, 0},
                                           ModuleSoundCase{"DroppedPicture", 0, 0, false, 6, 0},
                                           ModuleSoundCase{"SoundAhead", 0, 0, false, -1, 16000}),
                         [](const ::testing::TestParamInfo<ModuleSoundCase>& i) { return std::string(i.param.name); });

// A sender whose sound clock runs at `percent` of its pictures' (ffmpeg's
// tone, sample s stamped s, that share of the 800.8 sample frames of a
// picture of 59.94 sent before each picture's video), recorded through one
// receive path, paced picture by picture.
class IpVideoDriftingSound : public IpVideoTest, public ::testing::WithParamInterface<ReceivePath> {
 protected:
  struct Recorded {
    Pictures720 source;
    std::string pairRef;              // the tone's first pair, 24-bit little-endian
    std::vector<int32_t> pictures;    // each record's picture, -1 for none of ffmpeg's
    std::vector<std::string> sounds;  // each sound record's first pair, 24-bit little-endian
    size_t soundSent = 0;             // sample frames
    uint32_t followedBehind = 0, followedAhead = 0;  // the receiver's follows, slow and fast
  };
  static void record(const ReceivePath& path, uint32_t frames, uint32_t percent, Recorded& r)
  {
    constexpr uint32_t W = Pictures720::W, H = Pictures720::H, kChannels = 8;
    ASSERT_NO_FATAL_FAILURE(makePictures720(frames, &r.source));
    const std::string tone = eightTones24();
    constexpr size_t kFrameBytes = kChannels * 3;
    ASSERT_EQ(tone.size(), 48000u * kFrameBytes);
    r.pairRef = firstPair24(tone, kChannels);

    const auto [vport, aport, cport] = freeUdpPortsWithAnc();
    AvHandle* h = nullptr;
    const HandleCloser closer{h};
    PathRecord rec;
    ASSERT_NO_FATAL_FAILURE(recordThrough(path.rivermax, vport, aport, cport, h, rec));
    CKVIPVideo* b = rec.b;
    const LoopbackOut out;
    ASSERT_GE(out.fd, 0);

    auto take = [&] {
      DFRAME* f = nullptr;
      while (avGetRecFrame(&h, 1, 1, &f) == 0 && f) {
        const auto it = r.source.index.find(md5Hex(f->data, f->length));
        r.pictures.push_back(it == r.source.index.end() ? -1 : int32_t(it->second));
        avPutRecFrame(&h, 1, 1, f);
        f = nullptr;
      }
      DFRAME* a = nullptr;
      while (avGetRecFrame(&h, 3, 0, &a) == 0 && a) {
        r.sounds.emplace_back();
        appendPair24(r.sounds.back(), a);
        avPutRecFrame(&h, 3, 0, a);
        a = nullptr;
      }
    };
    constexpr size_t kPacketFrames = 6;
    uint32_t aseq = 65530, packetsSent = 0, vseq = 100;
    uint8_t pkt[12 + kPacketFrames * kFrameBytes];
    const uint64_t audioBase = rec.soundPacketsIn();
    for (int32_t n = -path.leadIns; n < int32_t(frames); ++n) {
      const uint32_t i = n < 0 ? 0 : uint32_t(n);
      const uint32_t rtp = 1000 + uint32_t(n + path.leadIns) * 3003 / 2;
      if (n >= 0) {
        for (const size_t upTo = (size_t(n) + 1) * 8008 * percent / 1000; r.soundSent < upTo;
             r.soundSent += kPacketFrames) {
          fillL24Packet(pkt, aseq++, tone, r.soundSent, kChannels, kPacketFrames);
          ASSERT_TRUE(out.send(aport, pkt, sizeof pkt));
          packetsSent++;
        }
        ASSERT_TRUE(lumrixtest::waitFor([&] { return rec.soundPacketsIn() >= audioBase + packetsSent; },
                                        std::chrono::seconds(20)));
      }
      const uint16_t* y = r.source.y(i);
      const uint16_t* u = y + W * H;
      const uint16_t* v = u + W * H / 2;
      const uint32_t before = b->m_framesReceived.load();
      for (const auto& p : rfc4175Picture(y, u, v, W, H, rtp, vseq)) ASSERT_TRUE(out.send(vport, p.data(), p.size()));
      if (n < 0) continue;
      lumrixtest::waitFor([&] { take(); return b->m_framesReceived.load() > before; }, std::chrono::seconds(5));
    }
    lumrixtest::waitFor([&] { take(); return r.pictures.size() >= frames; }, std::chrono::seconds(5));
    take();
    r.followedBehind = rec.receiver->SoundFollowedItsSender();
    r.followedAhead = rec.receiver->SoundFollowedAheadOfIt();
    avClose(&h);
    h = nullptr;
  }
};

// A sender whose sound clock runs 10% slow against its pictures (720.7
// sample frames sent with each picture): each picture's record is the tone
// in order up to where the sound that came ends, then silence; the
// pictures take up the sound's time each time it falls half a share
// behind, so two thirds or more of it is recorded (held to the pictures'
// time alone, every record would be silence from the tenth picture on).
class IpVideoSlowSound : public IpVideoDriftingSound {};

TEST_P(IpVideoSlowSound, ASenderWhoseSoundClockRunsSlowIsFollowed)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr uint32_t kFrames = 30;
  Recorded r;
  ASSERT_NO_FATAL_FAILURE(record(GetParam(), kFrames, 90, r));
  const size_t unknown = size_t(std::count(r.pictures.begin(), r.pictures.end(), -1));
  const size_t pictures = r.pictures.size() - unknown;

  EXPECT_EQ(unknown, 0u) << "pictures that are none of ffmpeg's";
  EXPECT_GE(pictures, kFrames * 3 / 4);
  EXPECT_GE(r.sounds.size(), pictures);
  // What each record heard: the tone in order, after what the one before
  // heard; silence after it.
  size_t heard = 0, next = 0;
  for (size_t j = 0; j < r.sounds.size(); ++j) {
    std::string& s = r.sounds[j];
    size_t frames = s.size() / 6;
    while (frames && s.compare((frames - 1) * 6, 6, std::string(6, '\0')) == 0) frames--;
    if (!frames) continue;
    s.resize(frames * 6);
    const size_t at = r.pairRef.find(s, next * 6);
    ASSERT_NE(at, std::string::npos) << "record " << j << " holds sound that is not ffmpeg's tone after record " << j - 1;
    ASSERT_EQ(at % 6, 0u);
    next = at / 6 + frames;
    heard += frames;
  }
  printf("%zu pictures, %zu of %zu sample frames recorded, followed %u time(s)\n", pictures, heard, r.soundSent,
         r.followedBehind);
  EXPECT_GE(r.followedBehind, 1u);
  EXPECT_GE(heard, r.soundSent * pictures / kFrames * 2 / 3) << "sample frames of the sound recorded";
}

INSTANTIATE_TEST_SUITE_P(Paths, IpVideoSlowSound, ::testing::ValuesIn(kReceivePaths),
                         [](const ::testing::TestParamInfo<ReceivePath>& p) { return std::string(p.param.name); });

// A sender whose sound clock runs 10% fast against its pictures (880.9
// sample frames sent with each picture): each picture's record is ffmpeg's
// tone in order, with no silence, the first picture's from the tone's
// start, and what it holds was made within two shares and a half of the
// picture's time by the sender's clock (half a share before the pictures
// follow, and the lead is judged over the last second, in which this
// sender drifts by more than a share). The pictures take up the sound's
// time once it has run half a share further ahead, the sound between
// dropped (kept to the pictures' time alone, the records' delay would grow
// by a tenth of a share each picture, past two and a half by the 26th,
// and the sound kept with it).
class IpVideoFastSound : public IpVideoDriftingSound {};

TEST_P(IpVideoFastSound, ASenderWhoseSoundClockRunsFastIsFollowed)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr uint32_t kFrames = 45;
  Recorded r;
  ASSERT_NO_FATAL_FAILURE(record(GetParam(), kFrames, 110, r));

  EXPECT_GE(r.pictures.size(), size_t(kFrames) * 3 / 4);
  ASSERT_EQ(r.sounds.size(), r.pictures.size()) << "one sound record a picture";
  size_t next = 0, silent = 0;
  for (size_t j = 0; j < r.sounds.size(); ++j) {
    const int32_t p = r.pictures[j];
    ASSERT_GE(p, 0) << "record " << j << " is none of ffmpeg's pictures";
    const std::string& s = r.sounds[j];
    size_t from = 0;
    while (from * 6 < s.size() && s.compare(from * 6, 6, std::string(6, '\0')) == 0) from++;
    // The tone's own first sample frame is zero.
    if (!(from == 1 && r.pairRef.compare(0, s.size(), s) == 0)) silent += from;
    if (from * 6 == s.size()) continue;
    const std::string heard = s.substr(from * 6);
    const size_t at = r.pairRef.find(heard, next * 6);
    ASSERT_NE(at, std::string::npos) << "record " << j << " (picture " << p
                                     << ") is not ffmpeg's tone in one piece after the record before";
    ASSERT_EQ(at % 6, 0u);
    // The first picture carries the sound sent with it, from its first sample.
    if (j == 0 && p == 0) {
      EXPECT_EQ(at / 6, from) << "the first picture's sound is not the tone from its start";
    }
    next = at / 6 + heard.size() / 6;
    // Sample s was made at s / 1.1 of the pictures' 48 kHz time.
    const double made = double(at / 6) / 1.1, due = double(p) * 800.8 + double(from);
    EXPECT_LE(std::fabs(due - made), 2.5 * 800.8) << "record " << j << " (picture " << p << ")";
  }
  printf("%zu pictures, followed %u time(s), %zu sample frame(s) of silence\n", r.pictures.size(), r.followedAhead,
         silent);
  EXPECT_GE(r.followedAhead, 1u);
  EXPECT_EQ(r.followedBehind, 0u) << "not a slow sender";
  EXPECT_EQ(silent, 0u) << "silence recorded while the sound was all there";
}

INSTANTIATE_TEST_SUITE_P(Paths, IpVideoFastSound, ::testing::ValuesIn(kReceivePaths),
                         [](const ::testing::TestParamInfo<ReceivePath>& p) { return std::string(p.param.name); });

namespace {

// The received input feeds the meters, the preview and the scope engine,
// stopped and recording: ffmpeg sends 1 s of 1080p25 as RFC 4175 10-bit
// and a 7.1 signal as 8-channel L24. The preview's picture is one of
// ffmpeg's own v210 frames; the loudness group over the eight channels
// reads ffmpeg's ebur128 integrated loudness and true peak (measured as
// the block arrives, before the channel map); each picture's packet
// records reach the scope with one RTP time, the marker on the last and
// 3600 ticks (25 fps) between pictures. Recording, the first recorded
// pair holds the channels the input map routes to it.
struct MonitorCase {
  const char* name;
  int32_t transport;
  bool swapPairs;   // the input map swaps the first two pairs
  bool byItem;      // ... set through item 226 on the open board, not from the store
};
constexpr MonitorCase kMonitorCases[] = {{"stopped", 0, false, false},
                                         {"recording", 4, false, false},
                                         {"remapped", 4, true, false},
                                         {"remappedByItem", 4, true, true}};
void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }

class IpVideoMonitorTest : public IpVideoTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(IpVideoMonitorTest, InputFeedsTheMetersThePreviewAndTheScope)
{
  const MonitorCase& c = GetParam();
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr int kFrames = 25;
  constexpr size_t kPicture = 5120u * 1080u;
  const std::string src = "testsrc=size=1920x1080:rate=25";
  const std::vector<std::string> ref = framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " +
                                                std::to_string(kFrames) + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ((int)ref.size(), kFrames);
  const surroundref::Surround sig = surroundref::make(m_dir, 8, 1);
  ASSERT_FALSE(std::isnan(sig.integrated));
  ASSERT_FALSE(std::isnan(sig.truePeak));
  // The pairs as the map routes them: each recorded pair's samples, as
  // 16-bit words, are a run of these.
  const int firstPair = c.swapPairs ? 1 : 0;
  std::string routed[2];
  for (size_t i = 0; i + 8 <= sig.pcm.size(); i += 8)
    for (int p = 0; p < 2; ++p)
      routed[p].append(reinterpret_cast<const char*>(&sig.pcm[i + 2 * size_t(p == 0 ? firstPair : 1 - firstPair)]), 4);

  const auto [vport, aport] = freeUdpPorts();
  receiveOn(vport, aport);
  // Our UDP layer's receive path: it keeps each picture's packet records.
  setDword("XJQ\\Config", "IgnoreRiverMax", 0);
  uint32_t map[16];
  for (uint32_t i = 0; i < 16; ++i) map[i] = 1u << i;
  map[0] = 1u << 2, map[1] = 1u << 3, map[2] = 1u << 0, map[3] = 1u << 1;
  if (c.swapPairs && !c.byItem) {
    uint32_t len = sizeof(map);
    ASSERT_EQ(kvCFGValueBinary(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioMappingInput", map, &len, 1), 0);
  }
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterFormat1", const_cast<char*>("7.1"),
                             nullptr, 1), 0);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterMode1",
                             const_cast<char*>("integrated"), nullptr, 1), 0);
  // The registered services: the board gets its scope engine.
  g_devioServices = m_savedServices;
  g_devioServices.meterDelete = devioLoudnessMeterDelete;
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->m_scope, nullptr);
  b->InitLoudness();
  ASSERT_NE(b->m_loudMeterB[0], nullptr);
  if (c.byItem) {
    for (int32_t i = 0; i < 4; ++i) {
      MEDIACMD s;
      initMediaCmd(&s, MCMD_SET_ITEM);
      s.item = 226, s.audioMask = uint32_t(i), s.value = int32_t(map[i]);
      EXPECT_EQ(int32_t(avSetMode(&h, &s)), int32_t(map[i]));
    }
    // The get answers the words of the channels the board's audio record
    // opened; the remap routes all received channels.
    ASSERT_GE(b->m_aud.wfx.channels, 2u);
    for (int32_t i = 0; i < 4; ++i) {
      MEDIACMD g;
      initMediaCmd(&g, MCMD_GET_ITEM);
      g.item = 226, g.audioMask = uint32_t(i);
      avSetMode(&h, &g);
      EXPECT_EQ(g.value, uint32_t(i) < b->m_aud.wfx.channels ? int32_t(map[i]) : -1) << "routing word " << i;
    }
  }
  DFRAME* none = nullptr;
  b->PreviewQueueRemove(&none);   // a viewer asks: the preview is wanted from now on
  MEDIACMD m;
  initMediaCmd(&m, c.transport);
  avSetMode(&h, &m);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return portBound(vport) && portBound(aport); }, std::chrono::seconds(30)));

  const std::string raw = m_dir + "/surround8.raw";
  lumrixtest::Background vsend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src +
                               "' -frames:v " + std::to_string(kFrames) +
                               " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" + std::to_string(vport) +
                               "?pkt_size=1220' >/dev/null");
  lumrixtest::Background asend(std::string("exec ffmpeg -v error") + kReadRate + " -f s16le -ar 48000 -ac 8 -i '" + raw +
                               "' -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) +
                               "?pkt_size=156' >/dev/null");
  const uint64_t dropsBefore = udpQueueDrops();
  int chunks = 0, chunksFound = 0;
  auto take = [&] {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
    for (int p = 0; p < 2; ++p) {
      DFRAME* a = nullptr;
      while (avGetRecFrame(&h, 3u << (2 * p), 0, &a) == 0 && a) {
        std::string s16;
        for (uint32_t i = 0; i < a->length / 4; i++) {
          int32_t w;
          memcpy(&w, a->data + 4 * i, 4);
          const int16_t s = int16_t(w >> 16);
          s16.append(reinterpret_cast<const char*>(&s), 2);
        }
        // Silence stands in for sound that came late, before or after
        // the samples that came (whole stereo samples of it).
        const size_t first = s16.find_first_not_of('\0'), last = s16.find_last_not_of('\0');
        if (first != std::string::npos) {
          const size_t from = first / 4 * 4, to = (last / 4 + 1) * 4;
          chunks++;
          if (routed[p].find(s16.substr(from, to - from)) != std::string::npos) chunksFound++;
        }
        avPutRecFrame(&h, 3u << (2 * p), 0, a);
        a = nullptr;
      }
    }
  };
  std::atomic<int> vexit{-2}, aexit{-2};
  std::thread waiter([&] {
    vexit = vsend.waitExit();
    aexit = asend.waitExit();
  });
  lumrixtest::waitFor([&] { take(); return vexit != -2 && aexit != -2; }, std::chrono::seconds(240));
  waiter.join();
  take();
  const uint64_t drops = udpQueueDrops() - dropsBefore;
  EXPECT_EQ(vexit.load(), 0);
  EXPECT_EQ(aexit.load(), 0);
  EXPECT_GT(b->m_framesMonitored.load(), 0u);
  {
    // What the machine and the receiver dropped, beside a reading that is off.
    St2110Counters k{};
    uint32_t silentWaits = 0;
    uint64_t padded = 0;
    if (auto* rx = static_cast<CNetIORecv*>(b->Receiver())) {
      silentWaits = rx->SilentSoundWaits();
      padded = rx->PaddedSoundFrames();
      if (RvmReceiver* r = rx->Rivermax()) k = r->AssemblyCounters();
    }
    SCOPED_TRACE(testing::Message() << "datagrams the kernel dropped: " << drops << ", packets lost by sequence: "
                                    << k.lost << ", sound past its frame: " << k.audioOverflow
                                    << ", silent sound waits: " << silentWaits
                                    << ", sample frames of stand-in silence: " << padded);
    ExpectLoudnessOf(&h, b, sig, 0.3);
  }
  if (c.transport == 4) {
    EXPECT_GT(chunks, 4);
    EXPECT_EQ(chunksFound, chunks) << "recorded pairs that are not the routed channels";
  }
  DFRAME* shown = nullptr;
  ASSERT_EQ(b->PreviewQueueRemove(&shown), 0);
  ASSERT_NE(shown, nullptr);
  ASSERT_GE(shown->length, kPicture);
  EXPECT_NE(std::find(ref.begin(), ref.end(), md5Hex(shown->data, kPicture)), ref.end()) << "preview is none of ffmpeg's";
  DFrameMem(DFM_FREE, 0, 0, &shown);
  // The scope's packet-timing frames, newest first: the video records of
  // one picture each.
  EXPECT_GT(b->m_packetFrames.load(), 0u);
  std::vector<std::pair<std::array<uint32_t, 3>, std::vector<uint8_t>>> timing;
  d_List* q = &b->m_scope->m_packetQ;
  d_ListLock(q);
  for (DFRAME* f = static_cast<DFRAME*>(d_ListHead(q)); f; f = static_cast<DFRAME*>(d_ListNext(q, f))) {
    std::array<uint32_t, 3> lengths;
    memcpy(lengths.data(), &f->pictureFlags, sizeof(lengths));
    timing.push_back({lengths, std::vector<uint8_t>(f->data, f->data + std::min<uint32_t>(f->length, lengths[0]))});
  }
  d_ListUnLock(q);
  std::vector<uint32_t> stamps;
  for (const auto& [lengths, records] : timing) {
    ASSERT_GT(lengths[0], 0u);
    ASSERT_EQ(lengths[0] % 28, 0u);
    ASSERT_EQ(records.size(), lengths[0]);
    const uint32_t n = lengths[0] / 28;
    auto at = [&](uint32_t r) { return records.data() + size_t(r) * 28; };
    auto stampOf = [&](uint32_t r) {
      const uint8_t* p = at(r);
      return uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    };
    int wrong = 0;
    for (uint32_t r = 0; r < n; ++r) {
      if (stampOf(r) != stampOf(0)) ++wrong;
      if (((at(r)[1] & 0x80) != 0) != (r == n - 1)) ++wrong;
      const uint32_t seq = uint32_t(at(r)[2]) << 8 | at(r)[3];
      if (drops == 0 && r && ((seq - (uint32_t(at(r - 1)[2]) << 8 | at(r - 1)[3])) & 0xFFFFu) != 1u) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "records of one picture, " << n << " packets";
    stamps.push_back(stampOf(0));
  }
  ASSERT_GE(stamps.size(), 2u);
  for (size_t i = 1; i < stamps.size(); ++i) {
    const uint32_t step = stamps[i - 1] - stamps[i];
    EXPECT_TRUE(step > 0 && step % 3600 == 0) << step;
  }
  avClose(&h);
  h = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Transports, IpVideoMonitorTest, ::testing::ValuesIn(kMonitorCases),
                         [](const ::testing::TestParamInfo<MonitorCase>& p) { return std::string(p.param.name); });

} // namespace

namespace {

// Close writes the board's settings back: the input chosen through item
// 400 and the current outputs under the board's key, the transfer type and
// the time-of-day switch (0 when missing) under the shared advanced key.
// The compressed IP video types: ffmpeg sends a coded 720p25 clip over
// and over, and every picture the board records is one of ffmpeg's own
// v210 decodes of that clip.
struct CompressedCase {
  const char* name;
  uint32_t type;
  bool sdp;           // the receive flow names the SDP file ffmpeg writes
  const char* muxer;  // ffmpeg's output; {port} and {sdp} filled in
};

class IpVideoCompressedTest : public IpVideoTest, public ::testing::WithParamInterface<CompressedCase> {};

TEST_P(IpVideoCompressedTest, RecordsFfmpegsDecodeOfTheStream)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const CompressedCase& c = GetParam();
  constexpr uint32_t kW = 1280, kH = 720, kFrames = 10, kPicture = (kW + 47) / 48 * 128 * kH;
  // Every 16th line is compared: the threaded tests run under TSan too.
  constexpr uint32_t kLineStep = 16;
  char tmpl[] = "/tmp/ipvideo-coded-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string clip = dir + "/clip.mkv", sdp = dir + "/in.sdp";
  lumrixtest::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=1280x720:r=25 -frames:v 10 -pix_fmt yuv420p "
                  "-c:v libx264 -g 2 -bf 0 -y '" + clip + "'");
  const std::string raw =
      lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + clip + "' -c:v v210 -f rawvideo -");
  ASSERT_EQ(raw.size(), size_t(kPicture) * kFrames);
  std::vector<std::vector<uint16_t>> ref;
  for (uint32_t i = 0; i < kFrames; ++i)
    ref.push_back(lumrixtest::v210Samples(reinterpret_cast<const uint8_t*>(raw.data()) + size_t(i) * kPicture, kW, kH,
                                          kLineStep));

  const auto [vport, spare] = freeUdpPorts();
  (void)spare;
  const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x22109019u);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  setDword(ip.c_str(), "VideoType", c.type);
  setText(ip.c_str(), "ReceiveDestinationIp", c.sdp ? sdp.c_str() : "127.0.0.1");
  setDword(ip.c_str(), "ReceiveDestinationPort", vport);
  setDword(ip.c_str(), "ReceiveFlags", 10);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bmi.width, int32_t(kW));
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  std::string mux = c.muxer;
  for (const auto& kv : {std::make_pair(std::string("{port}"), std::to_string(vport)), std::make_pair(std::string("{sdp}"), sdp)})
    for (size_t at; (at = mux.find(kv.first)) != std::string::npos;) mux.replace(at, kv.first.size(), kv.second);
  lumrixtest::Background send("exec ffmpeg -nostdin -v quiet -re -stream_loop -1 -i '" + clip + "' -c copy " + mux);

  int pictures = 0, unlike = 0;
  std::set<size_t> seen;
  lumrixtest::waitFor([&] {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      EXPECT_EQ(v->length, kPicture);
      if (v->length == kPicture) {
        const std::vector<uint16_t> ours = lumrixtest::v210Samples(v->data, kW, kH, kLineStep);
        double best = 0;
        size_t which = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
          const double q = lumrixtest::psnr10(ours, ref[i]);
          if (q > best) best = q, which = i;
        }
        if (best < 45.0) unlike++;
        else seen.insert(which);
        pictures++;
      }
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
    return pictures >= 8;
  }, std::chrono::seconds(120));
  EXPECT_EQ(inputFormat(h), 0x22109019u);
  // A loaded loopback may lose datagrams: a picture unlike ffmpeg's is
  // taken only as one the receiver says it mended (the data it lost).
  uint32_t mended = 0;
  if (auto* rx = static_cast<CNetIORecv*>(b->Receiver()))
    if (NetIOAvInput* in = rx->Compressed()) mended = in->DamagedPictures();
  avClose(&h);
  send.stop();
  lumrixtest::run("rm -rf '" + dir + "'");
  EXPECT_GE(pictures, 8);
  EXPECT_LE(unlike, int(mended)) << "pictures that are none of ffmpeg's, beyond those the receiver mended";
  EXPECT_GE(seen.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Types, IpVideoCompressedTest,
    ::testing::Values(CompressedCase{"Udp", 64, false, "-f mpegts 'udp://127.0.0.1:{port}?pkt_size=1316'"},
                      CompressedCase{"RtpH264Sdp", 32, true, "-f rtp -sdp_file '{sdp}' 'rtp://127.0.0.1:{port}'"}),
    [](const ::testing::TestParamInfo<CompressedCase>& i) { return std::string(i.param.name); });

// A row whose pictures the send path does not carry (coded here), or an
// RGB row in a type whose sender codes 4:2:2 pictures, is refused when the
// video opens, with the row and the reason in the log, rather than leaving
// under another row's name.
TEST_F(IpVideoTest, CompressionRowNotCarriedIsRefusedWithTheReason)
{
  const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
  struct Case {
    uint32_t compression, type;
    const char* reason;
    uint32_t codecCode = 0;      // AvCodecCompression
    uint32_t signalFormat = 0;   // the raster, when not the default
  } cases[] = {{8, 1, "is not carried by this board: JPEG 2000 leaves as the caller's codestreams, on TR-01 "
                      "(VideoType 8) only; video not opened"},
               {16, 1, "is not carried by this board: the codec library has no JPEG XS coder; video not opened"},
               {2048, 1, "is not carried by this board: DVCPRO HD is coded at a narrower raster than the flows'"},
               {0x20000000, 1, "is not carried by this board: planar 4:2:0 records are not converted"},
               {0x8000, 1, "is not carried by this board: DNxHR 444 is coded from 4:4:4 pictures", 0x646E7241u},
               {0x800000, 64, "is carried by the uncompressed flow types only, not VideoType 64; video not opened"},
               {0x40000, 32, "is carried by the uncompressed flow types only, not VideoType 32; video not opened"},
               // DNxHD's classes have their own rasters (576p25, 720p25 here).
               {0x8000, 1, "is not carried by this board: DNxHD 220 codes 1920x1080 and 1280x720 pictures only",
                0x41566433u, 0x21A04219u},
               {0x8000, 1, "is not carried by this board: DNxHD 36 codes 1920x1080 pictures only", 0x41566430u,
                0x22109019u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    lumrixtest::StderrCapture log;
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", c.compression);
    setDword(KVCFG_XJQ_INTERNAL0, "AvCodecCompression", c.codecCode);
    if (c.signalFormat) setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", c.signalFormat);
    setDword(ip.c_str(), "VideoType", c.type);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    HandleCloser closer{h};
    // The open counts as failed: the handle holds no IP video board.
    EXPECT_EQ(board(h), nullptr);
    char line[96];
    snprintf(line, sizeof line, "ERROR(DevIOIPVIDEO): Compression 0x%X ", c.compression);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(c.reason), std::string::npos) << log.text();
  }
}

TEST_F(IpVideoTest, CloseWritesTheSettingsBack)
{
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  ASSERT_NE(board(h), nullptr);
  MEDIACMD set;
  initMediaCmd(&set, MCMD_SET_ITEM);
  set.item = 400;
  set.value = 512;
  avSetMode(&h, &set);
  const uint32_t input = board(h)->m_videoInputCurrent;
  avClose(&h);
  h = nullptr;
  uint32_t v = 0;
  ASSERT_TRUE(getDword(KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", &v));
  EXPECT_EQ(v, input);
  for (const char* name : {"VideoOutputCurrent", "AudioInputCurrent", "AudioOutputCurrent", "AvCodecCompression"})
    EXPECT_TRUE(getDword(KVCFG_XJQ_INTERNAL0, name, &v)) << name;
  EXPECT_TRUE(getDword(KVCFG_XJQ_ADVANCED_XJQUNC, "HDSDITransferType", &v));
  ASSERT_TRUE(getDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", &v));
  EXPECT_EQ(v, 0u);
}

} // namespace

namespace {

// 10-bit components in their order as v210 (three a 32-bit word, twelve a
// 16-byte group), the last group's rest v210 black.
std::vector<uint8_t> v210Of(std::vector<uint16_t> c)
{
  for (size_t k = c.size(); k % 12; ++k) c.push_back(k % 2 ? 0x040 : 0x200);
  std::vector<uint8_t> out(c.size() / 3 * 4);
  for (size_t w = 0; w < c.size() / 3; ++w) {
    const uint32_t v = c[3 * w] | uint32_t(c[3 * w + 1]) << 10 | uint32_t(c[3 * w + 2]) << 20;
    memcpy(&out[4 * w], &v, 4);
  }
  return out;
}

std::vector<uint16_t> componentsOfV210(const uint8_t* p, uint32_t bytes)
{
  std::vector<uint16_t> c;
  for (uint32_t at = 0; at + 4 <= bytes; at += 4) {
    uint32_t v;
    memcpy(&v, p + at, 4);
    for (int k = 0; k < 3; ++k) c.push_back(uint16_t((v >> (10 * k)) & 0x3FF));
  }
  return c;
}

}  // namespace

// The ancillary flow with the 10-bit option (ReceiveAncFlags 0x20000):
// the RFC 8331 packets this test builds and sends with each 576p25
// picture (an ST 12-2 timecode, a CEA-708 CDP and an AFD packet, parity
// and checksums worked out here) are recorded in the frame's ancillary
// bytes as v210, word for word: the data flag and DID to checksum as sent,
// each packet sound again when read back. Too much data (28 full packets,
// 9170 bytes of words) is logged and cut to 7680 bytes, whose v210 fills
// the caption area exactly and never more.
TEST_F(IpVideoTest, TenBitAncillaryWordsAreRecordedAsV210WordForWord)
{
  using rfc8331test::Packet;
  using rfc8331test::packetWords;
  constexpr uint32_t W = 720, H = 576, kLine = 1920, kPictures = 6, kHalf = W / 2 * 5 / 2;
  struct Case {
    const char* name;
    bool tooMuch;
  };
  for (const Case& k : {Case{"timecode, caption and AFD", false}, Case{"too much", true}}) {
    SCOPED_TRACE(k.name);
    // Picture n's RTP packets, each a list of ANC packets.
    auto packetsOf = [&](uint32_t n) {
      std::vector<std::vector<Packet>> rtp;
      if (!k.tooMuch) {
        rtp.push_back({{10, packetWords(0x60, 0x60, rfc8331test::atc(10, 0, 0, n, 0x01234567u + n))},
                       {11, packetWords(0x61, 0x01, rfc8331test::cdp(uint16_t(0x100 + n), 2))}});
        rtp.push_back({{12, packetWords(0x41, 0x05, {0x08, 0, 0, 0, 0, 0, 0, uint8_t(n)})}});
        return rtp;
      }
      for (uint32_t i = 0; i < 28; ++i) {
        std::vector<uint8_t> udw(255);
        for (uint32_t b = 0; b < 255; ++b) udw[b] = uint8_t(n + i + b);
        rtp.push_back({{uint16_t(9 + i % 10), packetWords(0x50, uint8_t(1 + i), udw)}});
      }
      return rtp;
    };
    // What picture n's frame holds: each ANC packet after its data flag,
    // the words past 7680 bytes' worth left out.
    auto wordsOf = [&](uint32_t n) {
      std::vector<uint16_t> w;
      for (const auto& r : packetsOf(n))
        for (const Packet& p : r) {
          EXPECT_TRUE(rfc8331test::wordsAreSound(p.words));
          w.insert(w.end(), {0x000, 0x3FF, 0x3FF});
          w.insert(w.end(), p.words.begin(), p.words.end());
        }
      return w;
    };
    if (k.tooMuch) {
      ASSERT_EQ((wordsOf(1).size() * 10 + 7) / 8, 9170u);
    }

    const auto [vport, aport, cport] = freeUdpPortsWithAnc();
    AvHandle* h = nullptr;
    const HandleCloser closer{h};
    lumrixtest::StderrCapture log;
    ASSERT_NO_FATAL_FAILURE(recordWithAncOn(vport, aport, cport, h, true, 0x21A04219u, int32_t(W),
                                            10 | IPFLOW_F_ANC_WORDS10));
    RtpOut video(vport), anc(cport);
    auto* rx = static_cast<CNetIORecv*>(board(h)->Receiver());
    ASSERT_TRUE(rx && rx->Rivermax());
    auto videoPackets = [&] { return rx->Rivermax()->AssemblyCounters().videoPackets; };
    auto send = [&](uint32_t n) {
      const uint32_t ts = 3600 * n;
      const std::vector<std::vector<Packet>> rtp = packetsOf(n);
      for (size_t i = 0; i < rtp.size(); ++i) anc.send(ts, i + 1 == rtp.size(), rfc8331test::payload(rtp[i]));
      // Every component of picture n is 0x100 + n; a row in two packets.
      rfc8331test::Bits px;
      for (uint32_t c = 0; c < W; ++c) px.put(0x100 + n, 10);
      // In steps the receive thread takes in before the next (so that a
      // slowed receiver never has the kernel drop datagrams).
      const uint64_t before = videoPackets();
      for (uint16_t r = 0; r < H; ++r) {
        if (r && r % 48 == 0)
          lumrixtest::waitFor([&] { const uint64_t c = videoPackets(); return c < before || c >= before + 2u * r; },
                              std::chrono::seconds(10));
        for (uint16_t half = 0; half < 2; ++half) {
          const uint16_t offset = uint16_t(half * W / 2);
          std::vector<uint8_t> row = {0, 0, uint8_t(kHalf >> 8), uint8_t(kHalf), uint8_t(r >> 8), uint8_t(r),
                                      uint8_t(offset >> 8), uint8_t(offset)};
          row.insert(row.end(), px.bytes.begin(), px.bytes.begin() + kHalf);
          video.send(ts, r == H - 1 && half == 1, row);
        }
      }
    };
    std::set<uint32_t> recorded;
    uint32_t unknown = 0, wrongPixels = 0;
    auto take = [&] {
      DFRAME* f = nullptr;
      while (avGetRecFrame(&h, 1, 1, &f) == 0 && f) {
        uint32_t first = 0;
        memcpy(&first, f->data, 4);
        const uint32_t n = (first & 0x3FF) - 0x100;
        if (f->length != kLine * H || n < 1 || n > kPictures) {
          unknown++;
        } else if (recorded.insert(n).second) {
          SCOPED_TRACE("picture " + std::to_string(n));
          const uint32_t c = 0x100 + n, pixel = c | c << 10 | c << 20;
          for (uint32_t at = 0; at < f->length; at += 4) wrongPixels += memcmp(f->data + at, &pixel, 4) != 0;
          EXPECT_EQ(f->captionFlags, 0x10000u);
          std::vector<uint16_t> want = wordsOf(n);
          if (want.size() > 6144) want.resize(6144);
          const std::vector<uint8_t> v210 = v210Of(want);
          ASSERT_EQ(f->captionLength, v210.size());
          ASSERT_LE(f->captionLength, DFRAME_CAPTION_BYTES);
          EXPECT_EQ(memcmp(f->caption, v210.data(), v210.size()), 0);
          // Read back: each packet after its data flag is sound.
          const std::vector<uint16_t> got = componentsOfV210(f->caption, f->captionLength);
          uint32_t packets = 0;
          for (size_t at = 0; at + 6 < got.size() && got[at] == 0 && got[at + 1] == 0x3FF && got[at + 2] == 0x3FF;) {
            const size_t end = at + 3 + 4 + (got[at + 5] & 0xFF);
            if (end > got.size()) break;
            EXPECT_TRUE(rfc8331test::wordsAreSound({got.begin() + long(at + 3), got.begin() + long(end)}));
            packets++;
            at = end;
          }
          EXPECT_EQ(packets, k.tooMuch ? 23u : 3u);
        }
        avPutRecFrame(&h, 1, 1, f);
        f = nullptr;
      }
    };
    for (uint32_t n = 1; n <= kPictures; ++n) {
      send(n);
      // The first picture teaches the receiver the raster and is dropped.
      if (n > 1) lumrixtest::waitFor([&] { take(); return recorded.count(n) != 0; }, std::chrono::seconds(10));
    }
    avClose(&h);
    h = nullptr;
    printf("%s: %zu of %u pictures recorded\n", k.name, recorded.size(), kPictures);
    EXPECT_EQ(unknown, 0u);
    EXPECT_EQ(wrongPixels, 0u);
    EXPECT_GE(recorded.size(), kPictures - 2) << "pictures recorded of " << kPictures;
    const std::string text = log.text();
    const bool logged = text.find("Too much Anc Data CKVIPVideo::TransferEEFrame (9170 > 7680)") != std::string::npos;
    EXPECT_EQ(logged, k.tooMuch);
  }
}

namespace {

// Removes a test's folder however the test ends.
struct FolderRemover {
  std::string dir;
  ~FolderRemover() { lumrixtest::run("rm -rf '" + dir + "'"); }
};

// RGB and 16-bit 4:2:2 rows: the board's pictures leave as v210. Each case
// is a row, ffmpeg's pixel format of the source pictures, whether the
// record is a bitmap (bottom row first), and the least PSNR against
// ffmpeg's own conversion of the same pictures to v210 (BT.709, BT.601 at
// standard definition, legal range; v216's samples only repacked): 99
// where the step is exact.
struct RgbRow {
  const char* name;
  uint32_t compression, bits;
  const char* pixFmt;  // the source pictures as ffmpeg writes them
  uint32_t pixelBytes;
  uint32_t recordPixelBytes;  // the record's row bytes a pixel
  bool bottomUp;
  double leastDb;
  // The board's raster (the play cases; the record cases are 1080p25).
  uint32_t signalFormat = 0x2380B219u, width = 1920, height = 1080;
};
void PrintTo(const RgbRow& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kRgbW = 1920, kRgbH = 1080;
// Rows read back: the top and bottom bands of each picture (a picture
// turned upside down matches neither).
constexpr uint32_t kBand = 120;

// The top and bottom bands of a v210 picture of width x height.
std::string bandsOf(const uint8_t* v210, uint32_t width, uint32_t height)
{
  const size_t line = (width + 47) / 48 * 128;
  return std::string(reinterpret_cast<const char*>(v210), line * kBand) +
         std::string(reinterpret_cast<const char*>(v210) + line * (height - kBand), line * kBand);
}

// The record's picture of a source picture ffmpeg wrote in c.pixFmt: L10R
// words from 16-bit RGB (their top ten bits), v216 words from 10-bit
// planes (the codes at the top of each word), the others as they are;
// rows turned for a bitmap, `pitch` bytes apart (the rest of a row zero).
std::string recordPictureOf(const RgbRow& c, const std::string& src, uint32_t pitch)
{
  const uint32_t n = c.width * c.height;
  std::string out;
  if (c.compression == 0x40000000u) {
    out.resize(size_t(n) * 4);
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t rgb[3];
      memcpy(rgb, src.data() + size_t(i) * 6, 6);
      const uint32_t v = uint32_t(rgb[0] >> 6) << 22 | uint32_t(rgb[1] >> 6) << 12 | uint32_t(rgb[2] >> 6) << 2;
      const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
      memcpy(&out[size_t(i) * 4], be, 4);
    }
  } else if (c.compression == 0x4000000u) {
    out.resize(size_t(n) * 4);
    const uint16_t* y = reinterpret_cast<const uint16_t*>(src.data());
    const uint16_t* cb = y + n;
    const uint16_t* cr = cb + n / 2;
    for (uint32_t p = 0; p < n / 2; ++p) {
      const uint16_t q[4] = {uint16_t(cb[p] << 6), uint16_t(y[2 * p] << 6), uint16_t(cr[p] << 6),
                             uint16_t(y[2 * p + 1] << 6)};
      memcpy(&out[size_t(p) * 8], q, 8);
    }
  } else {
    out = src;
  }
  const size_t line = out.size() / c.height;
  std::string record(size_t(pitch) * c.height, '\0');
  for (uint32_t r = 0; r < c.height; ++r)
    memcpy(&record[size_t(r) * pitch], out.data() + (c.bottomUp ? c.height - 1 - r : r) * line, line);
  return record;
}

class IpVideoRgbPlayTest : public IpVideoTest, public ::testing::WithParamInterface<RgbRow> {};
INSTANTIATE_TEST_SUITE_P(
    Rows, IpVideoRgbPlayTest,
    ::testing::Values(RgbRow{"Bgra32", 0x800000u, 8, "bgra", 4, 4, true, 40.0},
                      RgbRow{"Bgr24", 0x100000u, 24, "bgr24", 3, 3, true, 40.0},
                      RgbRow{"Rgb48Bitmap", 0x4000u, 12, "rgb48le", 6, 6, true, 40.0},
                      RgbRow{"Bgr48", 0x40000u, 8, "bgr48le", 6, 6, false, 40.0},
                      RgbRow{"L10R", 0x40000000u, 8, "rgb48le", 6, 4, false, 40.0},
                      RgbRow{"V216", 0x4000000u, 10, "yuv422p10le", 4, 6, false, 99.0},
                      // Standard definition: the BT.601 matrix.
                      RgbRow{"Bgra32Sd", 0x800000u, 8, "bgra", 4, 4, true, 40.0, 0x21A04219u, 720, 576},
                      RgbRow{"Bgr48Sd", 0x40000u, 8, "bgr48le", 6, 6, false, 40.0, 0x21A04219u, 720, 576}),
    [](const ::testing::TestParamInfo<RgbRow>& p) { return std::string(p.param.name); });

TEST_P(IpVideoRgbPlayTest, PicturesLeaveAsFfmpegsV210OfThem)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const RgbRow& c = GetParam();
  constexpr int kFrames = 8;
  char dir[] = "/tmp/ipvideo-rgb-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const FolderRemover remover{dir};
  const std::string srcFile = std::string(dir) + "/src.raw";
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  const uint32_t v210Picture = (c.width + 47) / 48 * 128 * c.height;
  lumrixtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + size + ":r=25 -frames:v " +
                  std::to_string(kFrames) + " -pix_fmt " + c.pixFmt + " -f rawvideo '" + srcFile + "'");
  const std::string src = lumrixtest::slurp(srcFile);
  const size_t srcPicture = size_t(c.width) * c.height * c.pixelBytes;
  ASSERT_EQ(src.size(), srcPicture * kFrames);
  // ffmpeg's v210 of the pictures the record holds (L10R keeps ten bits).
  std::string refInput = srcFile;
  if (c.compression == 0x40000000u) {
    std::string ten = src;
    for (size_t i = 0; i + 1 < ten.size(); i += 2) {
      uint16_t v;
      memcpy(&v, &ten[i], 2);
      v = uint16_t(v >> 6 << 6);
      memcpy(&ten[i], &v, 2);
    }
    refInput = std::string(dir) + "/ten.raw";
    std::ofstream(refInput, std::ios::binary).write(ten.data(), std::streamsize(ten.size()));
  }
  const std::string ref = lumrixtest::runBytes(
      "ffmpeg -nostdin -v error -f rawvideo -pix_fmt " + std::string(c.pixFmt) + " -s " + size + " -i '" + refInput +
      (c.compression == 0x4000000u ? std::string("'")
                                   : "' -vf scale=out_color_matrix=" + std::string(c.height > 576 ? "bt709" : "bt601") +
                                         ":out_range=tv,format=yuv422p10le") +
      " -c:v v210 -f rawvideo -");
  ASSERT_EQ(ref.size(), size_t(v210Picture) * kFrames);
  std::vector<std::vector<uint16_t>> want;
  for (int i = 0; i < kFrames; ++i) {
    const std::string bands =
        bandsOf(reinterpret_cast<const uint8_t*>(ref.data()) + size_t(v210Picture) * i, c.width, c.height);
    want.push_back(lumrixtest::v210Samples(reinterpret_cast<const uint8_t*>(bands.data()), c.width, 2 * kBand));
  }

  setDword(KVCFG_XJQ_INTERNAL0, "Compression", c.compression);
  const auto [vport, aport] = freeUdpPorts();
  AvHandle* h = nullptr;
  HandleCloser closer{h};
  sendOn(c.signalFormat, c.bits, vport, aport);
  h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bmi.width, int32_t(c.width));
  MEDIACMD pause;
  initMediaCmd(&pause, 1);
  avSetMode(&h, &pause);
  const uint32_t recordBytes = b->m_vid.bmi.sizeImage, pitch = b->m_vid.bytesPerLine;
  ASSERT_EQ(recordBytes, pitch * c.height);
  // v216's rows hold 4 bytes a pixel in the 6 the record gives them.
  ASSERT_EQ(pitch, c.width * c.recordPixelBytes);
  const std::string back = std::string(dir) + "/back.v210";
  const PlayedRead read = playThroughFfmpeg(
      h, b, kFrames, recordBytes, vport, dir,
      "-filter_complex '[0:v]split[a][b];[a]crop=" + std::to_string(c.width) + ":" + std::to_string(kBand) +
          ":0:0[t];[b]crop=" + std::to_string(c.width) + ":" + std::to_string(kBand) + ":0:" +
          std::to_string(c.height - kBand) +
          "[u];[t][u]vstack,format=yuv422p10le' -c:v v210 -f rawvideo '" + back + "'",
      [&](int f, DFRAME* v) {
        const std::string pic = recordPictureOf(c, src.substr(srcPicture * f, srcPicture), pitch);
        memcpy(v->data, pic.data(), pic.size());
      });
  avClose(&h);
  EXPECT_EQ(read.rc, 0);
  const std::string got = lumrixtest::slurp(back);
  const size_t bandBytes = size_t(v210Picture / c.height) * 2 * kBand;
  ASSERT_EQ(got.size() % bandBytes, 0u);
  // Each picture read back: the source picture it is nearest to.
  std::set<int> seen;
  int unknown = 0, last = -1;
  double worst = 99.0;
  for (size_t at = 0; at < got.size(); at += bandBytes) {
    const std::vector<uint16_t> ours =
        lumrixtest::v210Samples(reinterpret_cast<const uint8_t*>(got.data()) + at, c.width, 2 * kBand);
    double best = 0;
    int which = -1;
    for (int i = 0; i < kFrames; ++i) {
      const double q = lumrixtest::psnr10(ours, want[i]);
      if (q > best) best = q, which = i;
    }
    if (best < c.leastDb) {
      // Only the sender's idle picture, before the first frame played.
      if (!seen.empty()) unknown++;
      continue;
    }
    EXPECT_GE(which, last) << "out of order";
    last = which;
    seen.insert(which);
    worst = std::min(worst, best);
  }
  printf("%s: %zu of %d pictures read back, worst %.1f dB, %d others after them, ffmpeg missed packets %d times\n",
         c.name, seen.size(), kFrames, worst, unknown, read.missed);
  if (unknown || seen.size() < size_t(kFrames)) {
#if !defined(__SANITIZE_THREAD__)
    // Under the thread checker the sender falls behind real time and a
    // picture committed for a time already past is refused (logged) before
    // it has packets: no gap in ffmpeg's sequence shows it.
    EXPECT_TRUE(read.anyLoss()) << "pictures unlike ffmpeg's conversion, and ffmpeg missed no packets";
#else
    if (!read.anyLoss()) {
      EXPECT_EQ(unknown, 0) << "pictures unlike ffmpeg's conversion, and ffmpeg missed no packets";
    }
#endif
    EXPECT_GE(seen.size() * 2, size_t(kFrames));
  }
}

} // namespace

namespace {

// The R, G, B components (0..1, top row first) of a recorded picture, or
// of ffmpeg's picture in pixFmt for the same row (bitmap rows read bottom
// up; L10R compared to ffmpeg's 16-bit RGB at its top ten bits).
std::vector<float> rgbComponents(const RgbRow& c, const uint8_t* p, uint32_t pitch, bool ours, uint32_t lineStep)
{
  std::vector<float> out;
  const bool turned = ours && c.bottomUp;
  const bool l10r = ours && c.compression == 0x40000000u;
  for (uint32_t r = 0; r < kRgbH; r += lineStep) {
    const uint8_t* row = p + size_t(turned ? kRgbH - 1 - r : r) * pitch;
    for (uint32_t i = 0; i < kRgbW; ++i) {
      float rgb[3];
      if (l10r) {
        const uint32_t v = uint32_t(row[4 * i]) << 24 | uint32_t(row[4 * i + 1]) << 16 | uint32_t(row[4 * i + 2]) << 8 |
                           row[4 * i + 3];
        rgb[0] = float(v >> 22) / 1023.0f, rgb[1] = float((v >> 12) & 1023) / 1023.0f, rgb[2] = float((v >> 2) & 1023) / 1023.0f;
      } else if (c.pixelBytes == 6) {
        uint16_t q[3];
        memcpy(q, row + size_t(i) * 6, 6);
        const bool bgr = std::string(c.pixFmt) == "bgr48le";
        for (int k = 0; k < 3; ++k) rgb[k] = float(q[bgr ? 2 - k : k] >> (std::string(c.name) == "L10R" ? 6 : 0)) /
                                             (std::string(c.name) == "L10R" ? 1023.0f : 65535.0f);
      } else {
        const uint8_t* px = row + size_t(i) * c.pixelBytes;  // B G R (A)
        for (int k = 0; k < 3; ++k) rgb[k] = float(px[2 - k]) / 255.0f;
      }
      out.insert(out.end(), rgb, rgb + 3);
    }
  }
  return out;
}

double psnrUnit(const std::vector<float>& a, const std::vector<float>& b)
{
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  return sum == 0 ? 99.0 : 10.0 * log10(double(a.size()) / sum);
}

// The 10-bit samples (Cb Y Cr Y ...) of a recorded v216 picture.
std::vector<uint16_t> v216Samples(const uint8_t* p, uint32_t pitch, uint32_t lineStep)
{
  std::vector<uint16_t> out;
  for (uint32_t r = 0; r < kRgbH; r += lineStep)
    for (uint32_t i = 0; i < kRgbW * 2; ++i) {
      uint16_t v;
      memcpy(&v, p + size_t(r) * pitch + 2 * i, 2);
      out.push_back(uint16_t(v >> 6));
    }
  return out;
}

class IpVideoRgbRecordTest : public IpVideoTest, public ::testing::WithParamInterface<RgbRow> {};
INSTANTIATE_TEST_SUITE_P(
    Rows, IpVideoRgbRecordTest,
    ::testing::Values(RgbRow{"Bgra32", 0x800000u, 8, "bgra", 4, 4, true, 45.0},
                      RgbRow{"Bgr24", 0x100000u, 24, "bgr24", 3, 3, true, 45.0},
                      RgbRow{"Bgr48", 0x40000u, 8, "bgr48le", 6, 6, false, 45.0},
                      RgbRow{"L10R", 0x40000000u, 8, "rgb48le", 6, 4, false, 45.0},
                      RgbRow{"V216", 0x4000000u, 10, "v210", 4, 6, false, 99.0}),
    [](const ::testing::TestParamInfo<RgbRow>& p) { return std::string(p.param.name); });

// ffmpeg sends 25 1080p25 10-bit pictures (RFC 4175) and a tone: each
// picture recorded in an RGB or 16-bit row is ffmpeg's own conversion of
// the source picture to that layout (BT.709, legal range, chroma co-sited
// with the even pixels and interpolated between), v216's samples exactly
// the source's (ffmpeg's v210 would clip codes 0-3).
TEST_P(IpVideoRgbRecordTest, RecordedPicturesAreFfmpegsConversionOfTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const RgbRow& c = GetParam();
  constexpr int kFrames = 25;
  constexpr uint32_t kLineStep = 8;  // every 8th line: the threaded tests run under TSan too
  char dir[] = "/tmp/ipvideo-rgbrec-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const FolderRemover remover{dir};
  const std::string srcFile = std::string(dir) + "/src.yuv";
  lumrixtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " +
                  std::to_string(kFrames) + " -pix_fmt yuv422p10le -f rawvideo '" + srcFile + "'");
  const std::string in = "-f rawvideo -pix_fmt yuv422p10le -s 1920x1080 -r 25 -i '" + srcFile + "'";
  // v216 holds the sent samples themselves: the source's planes.
  const bool v216 = c.compression == 0x4000000u;
  const std::string ref =
      v216 ? lumrixtest::slurp(srcFile)
           : lumrixtest::runBytes("ffmpeg -nostdin -v error " + in +
                                  " -vf scale=in_color_matrix=bt709:in_range=tv:in_h_chr_pos=0:in_v_chr_pos=0:flags="
                                  "bilinear+full_chroma_int+accurate_rnd,format=" + std::string(c.pixFmt) +
                                  " -f rawvideo -");
  const size_t refPicture = size_t(kRgbW) * kRgbH * (v216 ? 4 : c.pixelBytes);
  ASSERT_EQ(ref.size(), refPicture * kFrames);
  std::vector<std::vector<float>> wantRgb;
  std::vector<std::vector<uint16_t>> wantYuv;
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ref.data()) + refPicture * i;
    if (!v216) {
      wantRgb.push_back(rgbComponents(c, p, kRgbW * c.pixelBytes, false, kLineStep));
      continue;
    }
    const uint16_t* y = reinterpret_cast<const uint16_t*>(p);
    const uint16_t* cb = y + kRgbW * kRgbH;
    const uint16_t* cr = cb + kRgbW * kRgbH / 2;
    std::vector<uint16_t> want;
    for (uint32_t r = 0; r < kRgbH; r += kLineStep)
      for (uint32_t k = 0; k < kRgbW / 2; ++k) {
        const size_t at = size_t(r) * kRgbW / 2 + k;
        want.insert(want.end(), {cb[at], y[2 * at], cr[at], y[2 * at + 1]});
      }
    wantYuv.push_back(want);
  }

  setDword(KVCFG_XJQ_INTERNAL0, "Compression", c.compression);
  const auto [vport, aport] = freeUdpPorts();
  receiveOn(vport, aport);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", c.bits);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  const uint32_t pitch = b->m_vid.bytesPerLine;
  ASSERT_EQ(pitch, kRgbW * c.recordPixelBytes);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  // The receiver (made by the board's thread) holds its ports before the first picture is sent.
  ASSERT_TRUE(lumrixtest::waitFor([&] { return portBound(vport) && portBound(aport); }, std::chrono::seconds(30)));
  lumrixtest::Background vsend(std::string("exec ffmpeg -nostdin -v error") + kReadRate + " " + in +
                               " -c:v bitpacked -f rtp 'rtp://127.0.0.1:" + std::to_string(vport) +
                               "?pkt_size=1220' >/dev/null");
  lumrixtest::Background asend(std::string("exec ffmpeg -nostdin -v error") + kReadRate + " -f lavfi -i \"" + kTone +
                               "\" -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) +
                               "?pkt_size=156' >/dev/null");
  const uint64_t dropsBefore = udpQueueDrops();
  std::vector<int> got;
  int unlike = 0;
  double worst = 99.0;
  auto take = [&] {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      EXPECT_EQ(v->length, pitch * kRgbH);
      if (v->length == pitch * kRgbH) {
        double best = 0;
        int which = -1;
        const std::vector<float> oursRgb = v216 ? std::vector<float>() : rgbComponents(c, v->data, pitch, true, kLineStep);
        const std::vector<uint16_t> oursYuv = v216 ? v216Samples(v->data, pitch, kLineStep) : std::vector<uint16_t>();
        auto db = [&](int i) { return v216 ? lumrixtest::psnr10(oursYuv, wantYuv[i]) : psnrUnit(oursRgb, wantRgb[i]); };
        // The picture after the last one first: the reader keeps up with
        // the five pictures the record queue holds.
        const int next = got.empty() ? -1 : got.back() + 1;
        const bool atNext = next >= 0 && next < kFrames && (best = db(next)) >= c.leastDb;
        if (atNext) which = next;
        for (int i = 0; i < kFrames && !atNext; ++i) {
          const double q = db(i);
          if (q > best) best = q, which = i;
        }
        if (best < c.leastDb) unlike++;
        else got.push_back(which), worst = std::min(worst, best);
      }
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
    DFRAME* a = nullptr;
    while (avGetRecFrame(&h, 3, 0, &a) == 0 && a) {
      avPutRecFrame(&h, 3, 0, a);
      a = nullptr;
    }
  };
  std::atomic<int> vexit{-2};
  std::thread waiter([&] { vexit = vsend.waitExit(); });
  lumrixtest::waitFor([&] { take(); return (!got.empty() && got.back() == kFrames - 1) || vexit != -2; },
                      std::chrono::seconds(240));
  waiter.join();
  lumrixtest::waitFor([&] { take(); return !got.empty() && got.back() == kFrames - 1; }, std::chrono::seconds(5));
  take();
  const uint32_t overruns = b->m_recordsOverrun.load();
  avClose(&h);
  asend.stop();
  const uint64_t drops = udpQueueDrops() - dropsBefore;
  printf("%s: %zu of %d pictures, worst %.1f dB, %d unlike, %llu datagrams dropped\n", c.name, got.size(), kFrames,
         worst, unlike, (unsigned long long)drops);
  EXPECT_EQ(vexit.load(), 0);
  EXPECT_EQ(unlike, 0) << "pictures that are none of ffmpeg's";
  for (size_t i = 1; i < got.size(); i++) EXPECT_LT(got[i - 1], got[i]);
  ASSERT_GE(got.size(), 1u);
  // The first pictures may go while the receiver waits for the sound flow;
  // from the first recorded on, at most one (a late datagram on a loaded
  // machine) is lost unless the kernel dropped datagrams or the record
  // queue overran.
  EXPECT_LE(got.front(), 5);
  if (drops == 0 && overruns == 0) {
    std::string list;
    for (int g : got) list += " " + std::to_string(g);
    EXPECT_GE(got.size() + 1, size_t(kFrames - got.front())) << "recorded:" << list;
  }
}

} // namespace
