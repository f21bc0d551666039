// The receive modules over loopback: RFC 4175 pictures sent packet by
// packet land whole, hostile packets are dropped and counted, refused
// initialisation strings give -1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vmi.h"

namespace {

struct Seen {
  std::mutex lock;
  std::vector<int32_t> frames;  // references kept
};

void onEvent(void* ctx, int32_t event, int32_t, int32_t, int32_t frame)
{
  if (event != VMI_EVENT_FRAME) return;
  auto* s = static_cast<Seen*>(ctx);
  libvmi_frame_addref(frame, 0);
  {
    std::lock_guard<std::mutex> g(s->lock);
    s->frames.push_back(frame);
  }
  libvmi_frame_release(frame);
}

uint16_t freeUdpPort()
{
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

constexpr uint32_t kW = 8, kH = 4, kRow = kW * 5 / 2;

// One row of a kW x kH picture, its bytes `fill`; `seq` is the extended
// sequence number (the high half after the RTP header).
std::vector<uint8_t> rowPacket(uint32_t rtp, uint16_t row, bool marker, uint8_t fill, uint16_t len = kRow,
                               uint32_t seq = 0)
{
  std::vector<uint8_t> p(12 + 2 + 6 + kRow, fill);
  p[0] = 0x80;
  p[1] = (uint8_t)((marker ? 0x80 : 0) | 96);
  p[2] = (uint8_t)(seq >> 8), p[3] = (uint8_t)seq;
  p[4] = (uint8_t)(rtp >> 24), p[5] = (uint8_t)(rtp >> 16), p[6] = (uint8_t)(rtp >> 8), p[7] = (uint8_t)rtp;
  p[12] = (uint8_t)(seq >> 24), p[13] = (uint8_t)(seq >> 16);
  p[14] = (uint8_t)(len >> 8), p[15] = (uint8_t)len;
  p[16] = (uint8_t)(row >> 8), p[17] = (uint8_t)row;
  p[18] = p[19] = 0;
  return p;
}

bool waitFor(const std::function<bool()>& cond)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace

TEST(Vmi, RefusedInitialisationStrings)
{
  Seen s;
  const char* bad[] = {"", "id=0,name=corvane,loglevel=2", "id=0,in_type=jpegxs,port=5000,ip=127.0.0.1",
                       "id=0,in_type=tr03,port=0,ip=127.0.0.1", "id=0,in_type=tr03,port=70000,ip=127.0.0.1",
                       "id=0,in_type=aes67,port=12x,ip=127.0.0.1"};
  for (const char* b : bad) EXPECT_EQ(libVMI_create_module_ext(onEvent, b, &s), -1) << b;
}

TEST(Vmi, PicturesLandWholeAndHostilePacketsAreDropped)
{
  Seen s;
  const uint16_t port = freeUdpPort();
  const std::string init = "id=0,name=corvane,loglevel=2,in_type=tr03,port=" + std::to_string(port) + ",ip=127.0.0.1";
  const int32_t m = libVMI_create_module_ext(onEvent, init.c_str(), &s);
  ASSERT_GE(m, 0);
  ASSERT_EQ(libVMI_start_module(m), 0);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint32_t seq = 0;  // the flow's packets in order
  auto send = [&](std::vector<uint8_t> p) {
    p[2] = (uint8_t)(seq >> 8), p[3] = (uint8_t)seq;
    seq++;
    sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  // Picture 0 teaches the size; picture 1 is whole; picture 2 gets hostile
  // packets first (SRD past the payload, a row past the picture, a version
  // 1 header, a half picture of another time) and must still land whole.
  for (uint32_t pic = 0; pic < 3; pic++) {
    const uint32_t rtp = 1000 + 3600 * pic;
    if (pic == 2) {
      send(rowPacket(rtp, 0, false, 0xEE, kRow + 5));
      auto v1 = rowPacket(rtp, 0, false, 0xEE);
      v1[0] = 0x40;
      send(v1);
      send(rowPacket(rtp - 1, 0, false, 0xEE));  // a picture whose end never comes
      send(rowPacket(rtp, 0x7FFF, false, 0xEE));
    }
    for (uint16_t r = 0; r < kH; r++) send(rowPacket(rtp, r, r == kH - 1, (uint8_t)(pic * 16 + r)));
    // Each picture lands before the next is sent (no reordering on loopback).
    if (pic) {
      ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(s.lock);
        return s.frames.size() == pic;
      })) << pic;
    }
  }
  close(fd);
  libVMI_stop_module(m);
  libVMI_close(m);
  ASSERT_EQ(s.frames.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    const int32_t f = s.frames[i];
    int32_t w = 0, h = 0, bytes = 0, frate = 0, lost = 0;
    libVMI_get_frame_headers(f, VMI_HDR_WIDTH, &w);
    libVMI_get_frame_headers(f, VMI_HDR_HEIGHT, &h);
    libVMI_get_frame_headers(f, VMI_HDR_PAYLOAD, &bytes);
    libVMI_get_frame_headers(f, VMI_HDR_FRATE, &frate);
    libVMI_get_frame_headers(f, VMI_HDR_LOST, &lost);
    EXPECT_EQ(w, (int32_t)kW);
    EXPECT_EQ(h, (int32_t)kH);
    EXPECT_EQ(frate, 24) << "3600 ticks a picture: 25 frames a second";
    ASSERT_EQ(bytes, (int32_t)(kW * kH * 5 / 2));
    const uint8_t* d = libVMI_get_frame_buffer(f);
    for (uint32_t r = 0; r < kH; r++)
      for (uint32_t b = 0; b < kRow; b++) ASSERT_EQ(d[r * kRow + b], (i + 1) * 16 + r) << i << " " << r;
    if (i == 1) {
      EXPECT_GE(lost, 4);
    }
    libvmi_frame_release(f);
  }
  EXPECT_EQ(libVMI_live_frames(), 0);
}

// Packets lost, reordered and duplicated by RTP sequence are counted as the
// ST 2110 assembly counts them; a picture that lost a packet is dropped
// (not handed on with a hole, nor learnt from), a duplicate is dropped and
// its picture lands whole, and a loss just before a picture's first row is
// the picture before's. A picture to learn the size from goes first, one
// to wait for last.
TEST(Vmi, SequenceGapsAreCountedAndTheirPicturesDropped)
{
  struct Row {
    uint32_t rtp;
    uint16_t row;
    uint32_t seq;  // from the case's first number
  };
  struct Case {
    const char* name;
    uint32_t first;
    bool extended;  // the sender counts the high half
    std::vector<Row> rows;
    uint64_t lost, reordered, duplicates, damaged;
    std::vector<uint32_t> delivered;  // RTP times of the pictures handed on
  };
  auto whole = [](uint32_t rtp, uint32_t seq) {
    std::vector<Row> r;
    for (uint16_t k = 0; k < kH; k++) r.push_back({rtp, k, seq + k});
    return r;
  };
  auto join = [](std::vector<std::vector<Row>> parts) {
    std::vector<Row> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Case cases[] = {
      {"in order", 100, true, join({whole(3700, 0), whole(7300, 4)}), 0, 0, 0, 0, {3700, 7300}},
      {"a row lost", 100, true, join({{{3700, 0, 0}, {3700, 1, 1}, {3700, 3, 3}}, whole(7300, 4)}), 1, 0, 0, 1, {7300}},
      {"two rows swapped", 100, true,
       join({{{3700, 0, 0}, {3700, 2, 2}, {3700, 1, 1}, {3700, 3, 3}}, whole(7300, 4)}), 1, 1, 0, 0, {3700, 7300}},
      {"a row twice", 100, true,
       join({{{3700, 0, 0}, {3700, 1, 1}, {3700, 1, 1}, {3700, 2, 2}, {3700, 3, 3}}, whole(7300, 4)}), 0, 0, 1, 0,
       {3700, 7300}},
      {"the marker lost: half sent", 100, true, join({{{3700, 0, 0}, {3700, 1, 1}, {3700, 2, 2}}, whole(7300, 4)}), 1,
       0, 0, 0, {7300}},
      {"the next picture's first row lost", 100, true,
       join({whole(3700, 0), {{7300, 1, 5}, {7300, 2, 6}, {7300, 3, 7}}, whole(10900, 8)}), 1, 0, 0, 1, {3700, 10900}},
      {"16-bit wrap (high half 0)", 65534, false, join({whole(3700, 0), whole(7300, 4)}), 0, 0, 0, 0, {3700, 7300}},
      {"a row lost over the 16-bit wrap", 65534, false,
       join({{{3700, 0, 0}, {3700, 1, 1}, {3700, 2, 3}, {3700, 3, 4}}, whole(7300, 5)}), 1, 0, 0, 1, {7300}},
      {"the sender starts again at its first numbers", 100, true,
       join({whole(3700, 0), whole(7300, 4), whole(10900, 2)}), 0, 0, 0, 0, {3700, 7300, 10900}},
      {"32-bit wrap of the extended number", 0xFFFFFFFEu, true, join({whole(3700, 0), whole(7300, 4)}), 0, 0, 0, 0,
       {3700, 7300}},
  };
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Seen s;
    const uint16_t port = freeUdpPort();
    const std::string init = "id=0,name=corvane,loglevel=2,in_type=tr03,port=" + std::to_string(port) + ",ip=127.0.0.1";
    const int32_t m = libVMI_create_module_ext(onEvent, init.c_str(), &s);
    ASSERT_GE(m, 0);
    ASSERT_EQ(libVMI_start_module(m), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](uint32_t rtp, uint16_t row, uint32_t seq) {
      uint32_t n = k.first + seq;
      if (!k.extended) n &= 0xFFFF;
      const auto p = rowPacket(rtp, row, row == kH - 1, (uint8_t)(rtp / 3600 * 16 + row), kRow, n);
      sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // The picture the size is learnt from, the case, and one to wait for.
    for (uint16_t r = 0; r < kH; r++) send(100, r, uint32_t(r - kH));
    for (const Row& r : k.rows) send(r.rtp, r.row, r.seq);
    const uint32_t lastRtp = k.rows.back().rtp + 3600, lastSeq = k.rows.back().seq + 1;
    for (uint16_t r = 0; r < kH; r++) send(lastRtp, r, lastSeq + r);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> g(s.lock);
      uint64_t ts = 0;
      return !s.frames.empty() && libVMI_get_frame_headers(s.frames.back(), VMI_HDR_TIMESTAMP, &ts) == 0 && ts == lastRtp;
    }));
    libVMI_sequence_counters c{};
    ASSERT_EQ(libVMI_get_sequence_counters(m, &c), 0);
    libVMI_stop_module(m);
    libVMI_close(m);
    EXPECT_EQ(libVMI_get_sequence_counters(m, &c), -1) << "a closed module";
    EXPECT_EQ(c.lost, k.lost);
    EXPECT_EQ(c.reordered, k.reordered);
    EXPECT_EQ(c.duplicates, k.duplicates);
    EXPECT_EQ(c.damaged, k.damaged);
    std::vector<uint32_t> delivered;
    for (int32_t f : s.frames) {
      uint64_t ts = 0;
      int32_t bytes = 0;
      libVMI_get_frame_headers(f, VMI_HDR_TIMESTAMP, &ts);
      libVMI_get_frame_headers(f, VMI_HDR_PAYLOAD, &bytes);
      EXPECT_EQ(bytes, (int32_t)(kW * kH * 5 / 2));
      const uint8_t* d = libVMI_get_frame_buffer(f);
      for (uint32_t r = 0; d && r < kH; r++)
        for (uint32_t b = 0; b < kRow; b++) ASSERT_EQ(d[r * kRow + b], (uint8_t)(ts / 3600 * 16 + r)) << ts << " row " << r;
      if (ts != lastRtp) delivered.push_back((uint32_t)ts);
      libvmi_frame_release(f);
    }
    EXPECT_EQ(delivered, k.delivered);
  }
  close(fd);
  EXPECT_EQ(libVMI_live_frames(), 0);
}
