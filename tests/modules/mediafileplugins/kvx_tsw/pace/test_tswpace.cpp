// The pacing ring of the datagram outputs on its own: a stream without
// PCRs jams and ends without a hang, and a PCR wrapping round 2^33 is no
// jump in the datagrams' times.
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <vector>

#include "tswpace.h"

namespace {

struct Sent {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> datagrams;
};

std::vector<uint8_t> packet(bool pcr, uint64_t value)
{
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = 0x07;
  p[2] = 0xD1;
  p[3] = pcr ? 0x30 : 0x10;
  if (pcr) {
    const uint64_t base = value / 300, ext = value % 300;
    p[4] = 7;
    p[5] = 0x10;
    p[6] = uint8_t(base >> 25);
    p[7] = uint8_t(base >> 17);
    p[8] = uint8_t(base >> 9);
    p[9] = uint8_t(base >> 1);
    p[10] = uint8_t((base & 1) << 7 | 0x7E | ext >> 8);
    p[11] = uint8_t(ext);
  }
  return p;
}

TEST(TswPacing, AStreamWithoutPcrsJamsAndEndsWithoutAHang)
{
  Sent sent;
  PacedOutput paced(8, 7, true, 0x1234, [&](const uint8_t* d, uint32_t n) {
    std::lock_guard<std::mutex> hold(sent.lock);
    sent.datagrams.emplace_back(d, d + n);
    return true;
  });
  ASSERT_TRUE(paced.Start());
  const std::vector<uint8_t> p = packet(false, 0);
  int failedAt = -1;
  for (int i = 0; i < 8 * 7 + 8 && failedAt < 0; ++i)
    if (paced.Add(p.data(), false, 0) != 0) failedAt = i;
  // The ring holds seven items; the eighth cannot be timed by anything.
  EXPECT_EQ(failedAt, 7 * 7);
  EXPECT_FALSE(paced.Finish());
  std::lock_guard<std::mutex> hold(sent.lock);
  EXPECT_TRUE(sent.datagrams.empty());
}

TEST(TswPacing, PcrWrappingRoundIsNoJump)
{
  Sent sent;
  PacedOutput paced(64, 7, true, 0x1234, [&](const uint8_t* d, uint32_t n) {
    std::lock_guard<std::mutex> hold(sent.lock);
    sent.datagrams.emplace_back(d, d + n);
    return true;
  });
  ASSERT_TRUE(paced.Start());
  constexpr uint64_t kWrap = (uint64_t(1) << 33) * 300;
  // A PCR every 14 packets, 10 ms apart, across the wrap: 40 items, 0.2 s.
  uint64_t pcr = kWrap - 27000 * 100;
  for (int k = 0; k < 20; ++k) {
    for (int i = 0; i < 14; ++i) {
      const bool has = i == 0;
      const std::vector<uint8_t> p = packet(has, pcr);
      ASSERT_EQ(paced.Add(p.data(), has, pcr), 0);
    }
    pcr = (pcr + 270000) % kWrap;
  }
  EXPECT_TRUE(paced.Finish());
  std::lock_guard<std::mutex> hold(sent.lock);
  ASSERT_EQ(sent.datagrams.size(), 40u);
  uint32_t previous = 0;
  for (size_t i = 0; i < sent.datagrams.size(); ++i) {
    const std::vector<uint8_t>& d = sent.datagrams[i];
    ASSERT_EQ(d.size(), 12u + 7 * 188);
    EXPECT_EQ(size_t(d[2]) << 8 | d[3], i + 1);
    const uint32_t ts = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
    // Each item is 5 ms of the stream: 450 ticks at 90 kHz.
    if (i) {
      EXPECT_EQ(uint32_t(ts - previous), 450u) << i;
    }
    previous = ts;
  }
}

}  // namespace
