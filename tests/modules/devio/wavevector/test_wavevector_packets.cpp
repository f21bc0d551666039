// ST 2110 packet timing as the application sees it: ffmpeg sends RFC 4175
// raw video over RTP to a loopback socket of the test, which stamps each
// packet into a 28-byte record as the IP video back-end does; the frames
// of records go to a type-16 slot, whose statistics count the packets of
// each frame and the ones the test drops or swaps.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "deviomode.h"
#include "deviomonitor.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

const int kW = 160, kH = 120;

using Record = std::array<uint8_t, 28>;

// Receives until the sender has finished and the socket is empty.
std::map<uint32_t, std::vector<Record>> receiveFrames(int fd, const std::function<void()>& send,
                                                      std::map<uint32_t, uint32_t>* payload)
{
  std::map<uint32_t, std::vector<Record>> frames;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    send();
    done = true;
  });
  uint64_t last = 0;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const bool finished = done.load();
    const int r = poll(&p, 1, finished ? 0 : 100);
    if (r <= 0) {
      if (finished) break;
      continue;
    }
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 20) continue;
    uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
    if (ns <= last) ns = last + 1; // arrivals strictly increase
    last = ns;
    Record rec{};
    memcpy(rec.data(), buf.data(), 20);
    for (int i = 0; i < 8; ++i) rec[20 + i] = uint8_t(ns >> (8 * i));
    const uint32_t ts = uint32_t(buf[4]) << 24 | uint32_t(buf[5]) << 16 | uint32_t(buf[6]) << 8 | buf[7];
    frames[ts].push_back(rec);
    // RFC 4175 line headers after the extended sequence number: the
    // bytes of picture each packet carries.
    size_t at = 14;
    for (;;) {
      if (at + 6 > size_t(n)) break;
      const uint32_t len = uint32_t(buf[at]) << 8 | buf[at + 1];
      const bool more = (buf[at + 4] & 0x80) != 0;
      (*payload)[ts] += len;
      at += 6;
      if (!more) break;
    }
  }
  sender.join();
  return frames;
}

class ScopePackets : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
    if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  }
  // One timing frame of video records through the slot; its statistics.
  PacketStats show(CWaveVector& e, int32_t slot, const std::vector<Record>& recs)
  {
    DFRAME* f = frameOf(recs.data(), uint32_t(recs.size() * 28));
    const uint32_t lens[3] = {uint32_t(recs.size() * 28), 0, 0};
    memcpy(reinterpret_cast<uint8_t*>(f) + 8460, lens, sizeof(lens));
    const uint32_t before = e.WorkDone();
    e.m_newPicture = 0;
    e.AddPacketTiming(f);
    freeFrame(f);
    EXPECT_TRUE(waitFor(e, [&] { return e.m_newPicture.load() != 0 && e.WorkDone() != before; }));
    std::lock_guard<std::recursive_mutex> g(e.m_slots[slot].scopeLock);
    return e.m_packetStats[0];
  }
};

TEST_F(ScopePackets, FfmpegRtpFramesAreCountedWithTheirDisorder)
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=s=" + std::to_string(kW) +
                          "x" + std::to_string(kH) + ":r=25 -frames:v 3 -c:v rawvideo -pix_fmt uyvy422 -f rtp "
                          "rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " > /dev/null";
  int rc = -1;
  std::map<uint32_t, uint32_t> payload;
  const auto frames = receiveFrames(fd, [&] { rc = std::system(cmd.c_str()); }, &payload);
  close(fd);
  ASSERT_EQ(rc, 0) << cmd;
  ASSERT_EQ(frames.size(), 3u);
  // Every frame arrived whole: its packets carry the picture's bytes.
  for (const auto& p : payload) EXPECT_EQ(p.second, uint32_t(kW * kH * 2)) << "frame at " << p.first;

  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(kW, kH, 0x59565955u, 16, 2 * kW);
  v.rate = 25;
  v.scale = 1;
  e.SetVideoInfo(&v);
  Cmd t = item(15, 64007, 1, 0x40 | 0x20, 16);
  t->videoMask = 0;
  t->audioMask = (800u << 16) | 600u;
  g_devioModeHooks.scopeSetMode(&e, nullptr, t.c());
  Cmd on = item(15, 64006, 0, 0x100);
  on->start = 1;
  g_devioModeHooks.scopeSetMode(&e, nullptr, on.c());
  auto it = frames.begin();
  {
    SCOPED_TRACE("as sent");
    const auto& recs = it->second;
    const PacketStats s = show(e, 1, recs);
    EXPECT_EQ(s.count, recs.size());
    EXPECT_EQ(s.outOfOrder, 0u);
    EXPECT_EQ(s.bins[23] >= 1, true); // the first gap runs from 0
    EXPECT_EQ(s.window, uint32_t(40000000 * 0.96));
  }
  ++it;
  {
    SCOPED_TRACE("one packet dropped");
    auto recs = it->second;
    ASSERT_GT(recs.size(), 5u);
    recs.erase(recs.begin() + 3);
    const PacketStats s = show(e, 1, recs);
    EXPECT_EQ(s.count, recs.size());
    EXPECT_EQ(s.outOfOrder, 1u);
  }
  ++it;
  {
    SCOPED_TRACE("two packets swapped");
    auto recs = it->second;
    std::swap(recs[2], recs[3]);
    const PacketStats s = show(e, 1, recs);
    EXPECT_EQ(s.count, recs.size());
    // Three sequence breaks and one arrival earlier than the one before.
    EXPECT_EQ(s.outOfOrder, 4u);
  }
  // The picture shows the panel and graphs.
  Bytes pic(size_t(800) * 600 * 4);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(e.CopyNewestPicture(1, pic.data(), pic.size(), &w, &h), 0);
  int lit = 0;
  for (size_t i = 0; i < pic.size(); i += 4) lit += pic[i + 1] > 100;
  EXPECT_GT(lit, 500);
  e.StopThread();
}

TEST(ScopePacketStats, RecordsByTheRule)
{
  auto rec = [](uint32_t seq, uint32_t ext, uint64_t ns) {
    Record r{};
    r[2] = uint8_t(seq >> 8);
    r[3] = uint8_t(seq);
    r[12] = uint8_t(ext >> 8);
    r[13] = uint8_t(ext);
    for (int i = 0; i < 8; ++i) r[20 + i] = uint8_t(ns >> (8 * i));
    return r;
  };
  PacketStats s;
  {
    SCOPED_TRACE("no packets");
    ComputePacketStats("VID", &s, nullptr, 0, 25, 0, 1000000);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.span, 33333u);
    EXPECT_FLOAT_EQ(s.expected, 38000000.0f);
  }
  {
    SCOPED_TRACE("equal arrivals, a wrapping audio sequence, a short trailing record");
    std::vector<Record> r = {rec(65534, 0, 1000000), rec(65535, 0, 2000000), rec(0, 0, 2000000), rec(1, 0, 4000000)};
    std::vector<uint8_t> bytes(r.size() * 28 + 13);
    memcpy(bytes.data(), r.data(), r.size() * 28);
    ComputePacketStats("AUD", &s, bytes.data(), uint32_t(bytes.size()), 25, 500000, 1000);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.outOfOrder, 1u);
    EXPECT_EQ(s.bins[0], 2u); // gaps of 0.5 ms and 0 (the equal arrival)
    EXPECT_EQ(s.bins[1], 1u);
    EXPECT_EQ(s.bins[2], 1u);
    EXPECT_EQ(s.smallest, 0u);
    EXPECT_EQ(s.largest, 2000000u);
    EXPECT_EQ(s.span, 3000000u);
    EXPECT_EQ(s.lastArrival, 4000000u);
  }
  {
    SCOPED_TRACE("video: extended sequence, gaps of 24 us and more in the last bin only");
    std::vector<Record> r = {rec(0xFFFF, 1, 10000), rec(0, 2, 20000), rec(1, 2, 50000)};
    ComputePacketStats("VID", &s, r[0].data(), uint32_t(r.size() * 28), 25, 0, 1000000);
    EXPECT_EQ(s.outOfOrder, 0u);
    EXPECT_EQ(s.bins[10], 2u); // 10 us from 0, then 10 us
    EXPECT_EQ(s.bins[23], 1u); // the 30 us gap
    EXPECT_EQ(s.largest, 10000u);
  }
  ComputePacketStats("VID", nullptr, nullptr, 0, 25, 0, 1000000); // nothing to fill
}

} // namespace
