// The receive modules over loopback: RFC 4175 pictures sent packet by
// packet land whole, hostile packets are dropped and counted, refused
// initialisation strings give -1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vmi.h"
#include "udpport.h"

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

// A UDP port free on loopback now, leased to this process.
uint16_t freeUdpPort() { return lumrixtest::leasedUdpPorts(); }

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

// A started module of one input of `type` on the loopback port; -1 when
// it could not be made or started.
int32_t startModule(const char* type, uint16_t port, Seen* s)
{
  const std::string init = std::string("id=0,name=corvane,loglevel=2,in_type=") + type +
                           ",port=" + std::to_string(port) + ",ip=127.0.0.1";
  const int32_t m = libVMI_create_module_ext(onEvent, init.c_str(), s);
  if (m < 0 || libVMI_start_module(m) == 0) return m;
  libVMI_close(m);
  return -1;
}

sockaddr_in loopbackTo(uint16_t port)
{
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return to;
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
  const int32_t m = startModule("tr03", port, &s);
  ASSERT_GE(m, 0);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = loopbackTo(port);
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
      {"a picture wholly lost", 100, true, join({whole(3700, 0), whole(10900, 8)}), 4, 0, 0, 1, {3700, 10900}},
      {"two pictures wholly lost", 100, true, join({whole(3700, 0), whole(14500, 12)}), 8, 0, 0, 2, {3700, 14500}},
      {"the marker lost, then a picture wholly", 100, true,
       join({{{3700, 0, 0}, {3700, 1, 1}, {3700, 2, 2}}, whole(7300, 4), whole(14500, 12)}), 5, 0, 0, 1,
       {7300, 14500}},
  };
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Seen s;
    const uint16_t port = freeUdpPort();
    const int32_t m = startModule("tr03", port, &s);
    ASSERT_GE(m, 0);
    sockaddr_in to = loopbackTo(port);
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

namespace {

// ST 2022-6 of a 1080p25 HD-SDI raster: 1,125 lines of 5,280 words, in
// packets of 1,376 bytes behind the 8-byte media header.
constexpr uint32_t kSdiPacket = 1376;
constexpr uint32_t kSdiPackets = (1125u * 5280u * 10u / 8u + kSdiPacket - 1) / kSdiPacket;

std::vector<uint8_t> sdiPacket(uint16_t seq, uint32_t ts, bool marker, uint8_t fill)
{
  std::vector<uint8_t> p(12 + 8 + kSdiPacket, fill);
  p[0] = 0x80;
  p[1] = (uint8_t)((marker ? 0x80 : 0) | 98);
  p[2] = (uint8_t)(seq >> 8), p[3] = (uint8_t)seq;
  for (int i = 0; i < 4; i++) p[4 + i] = (uint8_t)(ts >> (24 - 8 * i));
  memset(p.data() + 8, 0, 4);
  p[12] = 0x08, p[13] = 0;
  p[14] = 0, p[15] = 1 << 5;  // CF 1: 27 MHz
  const uint32_t format = 0x21u << 20 | 0x18u << 12 | 1u << 8;  // 1080p, 25 frames
  for (int i = 0; i < 4; i++) p[16 + i] = (uint8_t)(format >> (24 - 8 * i));
  return p;
}

}  // namespace

// ST 2022-6 frames are placed by sequence from the packet after the last
// marker: a lost packet (the first, a middle one or the marker) damages its
// frame alone, a frame none of whose packets came is counted, and the next
// frame lands whole with its own bytes.
TEST(Vmi, Sdi2022SequenceGapsAreCountedAndTheirFramesDropped)
{
  struct Skip {
    uint32_t frame, packet;  // not sent
  };
  struct Case {
    const char* name;
    uint16_t first;            // sequence number of frame 0's first packet
    uint32_t frames;           // sent after the join, then one to wait for
    std::vector<Skip> skipped;  // packet kSdiPackets: the whole frame
    bool lateSecondLast;       // frame 0's last-but-one packet comes after its marker
    uint64_t lost, reordered, damaged;
    std::vector<uint32_t> delivered;  // frame numbers handed on
  };
  constexpr uint32_t P = kSdiPackets, kWhole = P;
  const Case cases[] = {
      {"in order", 1000, 2, {}, false, 0, 0, 0, {0, 1}},
      {"a middle packet lost", 1000, 2, {{0, 100}}, false, 1, 0, 1, {1}},
      {"the first packet lost", 1000, 2, {{1, 0}}, false, 1, 0, 1, {0}},
      {"the marker lost", 1000, 2, {{0, P - 1}}, false, 1, 0, 1, {1}},
      {"a frame wholly lost", 1000, 3, {{1, kWhole}}, false, P, 0, 1, {0, 2}},
      {"the marker and the next frame lost", 1000, 3, {{0, P - 1}, {1, kWhole}}, false, P + 1, 0, 2, {2}},
      {"over the 16-bit wrap", uint16_t(65536 - P / 2), 2, {}, false, 0, 0, 0, {0, 1}},
      {"a packet after its frame's marker", 1000, 2, {}, true, 1, 1, 1, {1}},
  };
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Seen s;
    const uint16_t port = freeUdpPort();
    const int32_t m = startModule("smpte", port, &s);
    ASSERT_GE(m, 0);
    sockaddr_in to = loopbackTo(port);
    uint64_t sent = 0;
    auto send = [&](const std::vector<uint8_t>& p) {
      sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      // Paced by the module's reading, so the socket never overflows.
      if (++sent % 500 == 0) {
        ASSERT_TRUE(waitFor([&] {
          libVMI_sequence_counters c{};
          return libVMI_get_sequence_counters(m, &c) == 0 && c.videoPackets >= sent;
        }));
      }
    };
    auto fillOf = [](uint32_t frame) { return uint8_t(0x40 + 0x11 * frame); };
    // A marked packet to join on, the case's frames, and a last whole one.
    ASSERT_NO_FATAL_FAILURE(send(sdiPacket(uint16_t(k.first - 1), 0, true, 0)));
    std::vector<uint8_t> late;
    for (uint32_t f = 0; f <= k.frames; ++f) {
      for (uint32_t n = 0; n < P; ++n) {
        bool skip = false;
        for (const Skip& x : k.skipped) skip |= x.frame == f && (x.packet == kWhole || x.packet == n);
        if (skip) continue;
        const auto p = sdiPacket(uint16_t(k.first + f * P + n), 1080000u * (f + 1), n == P - 1, fillOf(f));
        if (k.lateSecondLast && f == 0 && n == P - 2) {
          late = p;
          continue;
        }
        ASSERT_NO_FATAL_FAILURE(send(p));
        if (!late.empty() && f == 0 && n == P - 1) {
          ASSERT_NO_FATAL_FAILURE(send(late));
        }
      }
    }
    const uint64_t lastTs = 1080000u * (k.frames + 1);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> g(s.lock);
      uint64_t ts = 0;
      return !s.frames.empty() && libVMI_get_frame_headers(s.frames.back(), VMI_HDR_TIMESTAMP, &ts) == 0 && ts == lastTs;
    }));
    libVMI_sequence_counters c{};
    ASSERT_EQ(libVMI_get_sequence_counters(m, &c), 0);
    libVMI_stop_module(m);
    libVMI_close(m);
    EXPECT_EQ(c.lost, k.lost);
    EXPECT_EQ(c.reordered, k.reordered);
    EXPECT_EQ(c.duplicates, 0u);
    EXPECT_EQ(c.damaged, k.damaged);
    std::vector<uint32_t> delivered;
    for (int32_t f : s.frames) {
      uint64_t ts = 0;
      int32_t bytes = 0, width = 0, height = 0;
      libVMI_get_frame_headers(f, VMI_HDR_TIMESTAMP, &ts);
      libVMI_get_frame_headers(f, VMI_HDR_PAYLOAD, &bytes);
      libVMI_get_frame_headers(f, VMI_HDR_WIDTH, &width);
      libVMI_get_frame_headers(f, VMI_HDR_HEIGHT, &height);
      EXPECT_EQ(width, 1920);
      EXPECT_EQ(height, 1080);
      ASSERT_EQ(bytes, 1920 * 1080 * 5 / 2);
      const uint32_t number = uint32_t(ts / 1080000u) - 1;
      // Every byte of the active picture is its own frame's.
      const uint8_t* d = libVMI_get_frame_buffer(f);
      ASSERT_NE(d, nullptr);
      const uint8_t want = fillOf(number);
      EXPECT_TRUE(std::all_of(d, d + bytes, [&](uint8_t b) { return b == want; })) << "frame " << number;
      if (ts != lastTs) delivered.push_back(number);
      libvmi_frame_release(f);
    }
    EXPECT_EQ(delivered, k.delivered);
  }
  close(fd);
  EXPECT_EQ(libVMI_live_frames(), 0);
}

// L24 sound without video, cut every 1920 sample frames: each frame tells
// where its bytes do not run on by RTP time (its first packet, the packet
// after a lost one, a late one and the packet after it), so a reader can
// place every packet at its time.
TEST(Vmi, SoundFramesMarkWhereTheirTimeDoesNotRunOn)
{
  const uint16_t port = freeUdpPort();
  Seen seen;
  const int32_t m = startModule("aes67", port, &seen);
  ASSERT_GE(m, 0);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = loopbackTo(port);
  // Two channels, 48 sample frames a packet; packet 2 lost, 4 after 5.
  constexpr uint32_t kFrames = 48, kBytes = kFrames * 2 * 3;
  std::vector<uint32_t> order = {0, 1, 3, 5, 4};
  for (uint32_t k = 6; k <= 41; k++) order.push_back(k);
  uint16_t seq = 0;
  for (uint32_t k : order) {
    std::vector<uint8_t> p(12 + kBytes, uint8_t(k));
    p[0] = 0x80;
    p[1] = 97;
    p[2] = uint8_t(seq >> 8), p[3] = uint8_t(seq);
    seq++;
    const uint32_t rtp = k * kFrames;
    p[4] = uint8_t(rtp >> 24), p[5] = uint8_t(rtp >> 16), p[6] = uint8_t(rtp >> 8), p[7] = uint8_t(rtp);
    ASSERT_EQ(sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(p.size()));
  }
  close(fd);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return !seen.frames.empty();
  }));
  libVMI_stop_module(m);
  const int32_t f = seen.frames.front();
  int32_t payload = 0;
  ASSERT_EQ(libVMI_get_frame_headers(f, VMI_HDR_PAYLOAD, &payload), 0);
  EXPECT_EQ(payload, int32_t(40 * kBytes));
  const int32_t n = libVMI_get_audio_marks(f, nullptr, 0);
  std::vector<libVMI_audio_mark> marks(size_t(std::max(n, 0)));
  EXPECT_EQ(libVMI_get_audio_marks(f, marks.data(), n), n);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {0, 0}, {2 * kBytes, 3 * kFrames}, {3 * kBytes, 5 * kFrames}, {4 * kBytes, 4 * kFrames}, {5 * kBytes, 6 * kFrames}};
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const libVMI_audio_mark& k : marks) got.push_back({k.offset, k.rtp});
  EXPECT_EQ(got, want);
  EXPECT_EQ(libVMI_get_audio_marks(-5, nullptr, 0), -1);
  for (int32_t id : seen.frames) libvmi_frame_release(id);
  libVMI_close(m);
  EXPECT_EQ(libVMI_live_frames(), 0);
}

namespace {

// One RFC 4175 packet of a whole row (width pixels) of a field (second:
// the F bit) at `seq`.
std::vector<uint8_t> fullRow(uint32_t rtp, uint16_t seq, uint16_t row, bool second, bool marker, uint16_t width)
{
  const uint16_t len = (uint16_t)(width * 5 / 2);
  std::vector<uint8_t> p(12 + 2 + 6 + len, (uint8_t)(row + 1));
  p[0] = 0x80;
  p[1] = (uint8_t)((marker ? 0x80 : 0) | 96);
  p[2] = (uint8_t)(seq >> 8), p[3] = (uint8_t)seq;
  p[4] = (uint8_t)(rtp >> 24), p[5] = (uint8_t)(rtp >> 16), p[6] = (uint8_t)(rtp >> 8), p[7] = (uint8_t)rtp;
  p[12] = p[13] = 0;
  p[14] = (uint8_t)(len >> 8), p[15] = (uint8_t)len;
  p[16] = (uint8_t)((second ? 0x80 : 0) | row >> 8), p[17] = (uint8_t)row;
  p[18] = p[19] = 0;
  return p;
}

struct Format {
  int32_t width, height, scan;  // VMI_HDR_FRAME: 16 interlaced, 33 progressive
  bool operator==(const Format& o) const { return width == o.width && height == o.height && scan == o.scan; }
};

void onFormat(void* ctx, int32_t event, int32_t, int32_t, int32_t frame)
{
  if (event != VMI_EVENT_FRAME) return;
  Format f{};
  int32_t kind = 0;
  libVMI_get_frame_headers(frame, VMI_HDR_KIND, &kind);
  libVMI_get_frame_headers(frame, VMI_HDR_WIDTH, &f.width);
  libVMI_get_frame_headers(frame, VMI_HDR_HEIGHT, &f.height);
  libVMI_get_frame_headers(frame, VMI_HDR_FRAME, &f.scan);
  if (kind == 1) static_cast<std::vector<Format>*>(ctx)->push_back(f);
  libvmi_frame_release(frame);
}

}  // namespace

// A sender that changes its picture (smaller, larger, to interlaced and
// back to progressive): the module learns each new raster from the flow
// and hands out pictures of it; none of another size between.
TEST(Vmi, ASendersNewPictureSizeOrScanIsLearntFromTheFlow)
{
  std::vector<Format> seen;
  const int32_t m = libVMI_create_module_ext(onFormat, "in_type=tr03,port=5004", &seen);
  ASSERT_GE(m, 0);
  const struct {
    uint16_t width, height;
    bool interlaced;
  } runs[] = {{16, 4, false}, {8, 2, false}, {16, 4, false}, {16, 4, true}, {16, 4, false}, {8, 2, true}};
  uint16_t seq = 0;
  uint32_t rtp = 0;
  std::vector<Format> want;
  for (const auto& r : runs) {
    want.push_back({r.width, r.height, r.interlaced ? 16 : 33});
    for (int picture = 0; picture < 4; picture++, rtp += 3600) {
      const int fields = r.interlaced ? 2 : 1;
      const uint16_t rows = (uint16_t)(r.height / fields);
      for (int f = 0; f < fields; f++)
        for (uint16_t row = 0; row < rows; row++) {
          const std::vector<uint8_t> p = fullRow(rtp + (uint32_t)f * 1800, seq++, row, f == 1, row + 1 == rows, r.width);
          ASSERT_EQ(libVMI_feed_packet(m, 0, p.data(), p.size()), 0);
        }
    }
  }
  libVMI_close(m);
  // The runs of pictures handed out, one entry each.
  std::vector<Format> runsSeen;
  for (const Format& f : seen)
    if (runsSeen.empty() || !(runsSeen.back() == f)) runsSeen.push_back(f);
  ASSERT_EQ(runsSeen.size(), want.size()) << seen.size() << " pictures";
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(runsSeen[i].width, want[i].width) << "run " << i;
    EXPECT_EQ(runsSeen[i].height, want[i].height) << "run " << i;
    EXPECT_EQ(runsSeen[i].scan, want[i].scan) << "run " << i;
  }
  EXPECT_EQ(libVMI_live_frames(), 0);
  // Fed to a started module, or to one unknown: refused.
  EXPECT_EQ(libVMI_feed_packet(m, 0, nullptr, 0), -1);
}

namespace {

void countPictures(void* ctx, int32_t event, int32_t, int32_t, int32_t frame)
{
  if (event != VMI_EVENT_FRAME) return;
  int32_t kind = 0;
  libVMI_get_frame_headers(frame, VMI_HDR_KIND, &kind);
  if (kind == 1) ++*static_cast<int*>(ctx);
  libvmi_frame_release(frame);
}

}  // namespace

// An ST 2022-6 sender that starts again, its sequence counting from 0
// (another gateway, a restarted one): its frames are taken from its
// first marker on, as the first sender's were.
TEST(Vmi, Sdi2022SenderThatStartsAgainIsJoinedAtItsFirstMarker)
{
  int pictures = 0;
  const int32_t m = libVMI_create_module_ext(countPictures, "in_type=smpte,port=5004", &pictures);
  ASSERT_GE(m, 0);
  auto send = [&](uint16_t firstSeq, uint32_t firstRtp, int frames) {
    uint16_t seq = firstSeq;
    for (int f = 0; f < frames; f++)
      for (uint32_t k = 0; k < kSdiPackets; k++) {
        const std::vector<uint8_t> p = sdiPacket(seq++, firstRtp + 1080000u * (uint32_t)f, k + 1 == kSdiPackets, 0);
        ASSERT_EQ(libVMI_feed_packet(m, 0, p.data(), p.size()), 0);
      }
  };
  // Joined at the first frame's marker: the next two are taken.
  send(10000, 0, 3);
  EXPECT_EQ(pictures, 2);
  send(0, 777, 3);
  EXPECT_EQ(pictures, 4);
  libVMI_close(m);
  EXPECT_EQ(libVMI_live_frames(), 0);
}
