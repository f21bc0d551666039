// A minute of 576p25 into the IP video board: ffmpeg sends 1500 pictures as
// RFC 4175 10-bit on loopback at the real rate; each recorded picture is
// one of ffmpeg's own v210 frames, in order, and its time is the RTP media
// time it was sent with: picture i stands i periods after the first, within
// one period, however the machine delayed its arrival.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "devio.h"
#include "fakeboard.h"
#include "ipvideo.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "realtimerun.h"
#include "st2110loopback.h"
#include "toolrun.h"

using namespace st2110test;

namespace {

constexpr uint32_t k576p25 = 0x21A04219u;

class RealTimeIpVideo : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableIPVideo", 0);
    setDword("XJQ\\Config", "IgnoreRiverMax", 1);
  }
  // The board's video receive flow on loopback at 576p25, 10-bit.
  static void receiveOn(uint16_t vport)
  {
    const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", k576p25);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(ip.c_str(), "VideoType", 1);
    char addr[] = "127.0.0.1";
    uint32_t len = sizeof addr;
    kvCFGValueString(KV_CFG_SHARED, ip.c_str(), "ReceiveDestinationIp", addr, &len, 1);
    setDword(ip.c_str(), "ReceiveDestinationPort", vport);
    setDword(ip.c_str(), "ReceiveFlags", 10);
  }
};

} // namespace

TEST_F(RealTimeIpVideo, RecordsAMinuteAtItsRtpTimes)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr int kFrames = realtime::kFrames;
  const std::string src = "testsrc=size=720x576:rate=25";
  const std::vector<std::string> ref = framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " +
                                                std::to_string(kFrames) + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ(int(ref.size()), kFrames);
  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++) index.emplace(ref[size_t(i)], i);
  ASSERT_EQ(int(index.size()), kFrames) << "the source repeats a picture";

  const auto [vport, spare] = freeUdpPorts();
  (void)spare;
  receiveOn(vport);
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->videoBoards[0] && h->videoBoards[0]->m_boardKind == DEVIO_KIND_IPVIDEO);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);

  // The real rate in every build: the times checked are the sender's, and a
  // slow receiver costs pictures, not their times.
  lumrixtest::Background vsend("exec ffmpeg -v error -readrate 1 -f lavfi -i '" + src + "' -frames:v " +
                               std::to_string(kFrames) +
                               " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" + std::to_string(vport) +
                               "?pkt_size=1220' >/dev/null");
  struct Got {
    int index;
    uint32_t ms;
  };
  std::vector<Got> got;
  int unknown = 0;
  auto take = [&] {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      auto it = index.find(md5Hex(v->data, v->length));
      if (it == index.end()) unknown++;
      else got.push_back({it->second, v->ms});
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
  };
  std::atomic<int> vexit{-2};
  std::thread waiter([&] { vexit = vsend.waitExit(); });
  auto lastSeen = [&] { return !got.empty() && got.back().index == kFrames - 1; };
  lumrixtest::waitFor([&] { take(); return lastSeen() || vexit != -2; }, std::chrono::seconds(240));
  waiter.join();
  lumrixtest::waitFor([&] { take(); return lastSeen(); }, std::chrono::seconds(5));
  take();
  avClose(&h);
  EXPECT_EQ(vexit.load(), 0);
  printf("%zu of %d pictures recorded\n", got.size(), kFrames);
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  // A loaded machine may cost pictures; most arrive.
  EXPECT_GE(got.size() * 10, size_t(kFrames) * 9);
  ASSERT_FALSE(got.empty());
  const Got first = got[0];
  for (size_t k = 1; k < got.size(); ++k) {
    EXPECT_LT(got[k - 1].index, got[k].index) << "picture " << k << " repeated or out of order";
    const int64_t want = int64_t(got[k].index - first.index) * realtime::kPeriodUs / 1000;
    const int64_t off = int64_t(int32_t(got[k].ms - first.ms)) - want;
    ASSERT_LT(std::llabs(off) * 1000, int64_t(realtime::kPeriodUs))
        << "picture " << got[k].index << " timed " << off << " ms off its slot";
  }
}
