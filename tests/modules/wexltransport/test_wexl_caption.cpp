// Caption packets out of SMPTE ST 2038 ancillary data: ancillary packets
// built bit by bit as an encoder lays them out, with CEA-708 caption
// distribution packets among packets of other kinds.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "wexlcaption.h"

namespace {

class BitWriter {
public:
  void Put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; --i) {
      if (m_bit == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((v >> i) & 1u) << (7 - m_bit));
      m_bit = (m_bit + 1) & 7;
    }
  }
  void AlignWithOnes()
  {
    while (m_bit) Put(1, 1);
  }
  std::vector<uint8_t> bytes;

private:
  int m_bit = 0;
};

// An 8-bit value as a 10-bit word: even parity in bit 8, its inverse in bit 9.
uint32_t Word(uint8_t v)
{
  const uint32_t p = __builtin_popcount(v) & 1u;
  return uint32_t(v) | (p << 8) | ((p ^ 1u) << 9);
}

void PutAnc(BitWriter* w, uint16_t line, uint8_t did, uint8_t sdid, const std::vector<uint8_t>& data, bool badSum = false)
{
  w->Put(0, 6);
  w->Put(0, 1);
  w->Put(line, 11);
  w->Put(0, 12);
  const uint32_t words[3] = {Word(did), Word(sdid), Word(uint8_t(data.size()))};
  uint32_t sum = 0;
  for (uint32_t x : words) w->Put(x, 10), sum += x;
  for (uint8_t b : data) w->Put(Word(b), 10), sum += Word(b);
  sum &= 0x1FF;
  if (badSum) sum ^= 1;
  w->Put(sum | ((((sum >> 8) & 1u) ^ 1u) << 9), 10);
  w->AlignWithOnes();
}

// A CDP of one frame: header, cc_data with one field-1 pair, footer.
std::vector<uint8_t> Cdp(uint8_t a, uint8_t b, uint16_t seq)
{
  std::vector<uint8_t> c = {0x96, 0x69, 0, 0x3F, 0x43, uint8_t(seq >> 8), uint8_t(seq), 0x72, 0xE2, 0xFC, a, b,
                            0xFA, 0x00, 0x00, 0x74, uint8_t(seq >> 8), uint8_t(seq)};
  c[2] = uint8_t(c.size() + 1);
  uint8_t sum = 0;
  for (uint8_t x : c) sum = uint8_t(sum + x);
  c.push_back(uint8_t(-sum));
  return c;
}

}  // namespace

TEST(WexlCaption, Cea708PacketsAreTakenFromAncillaryData)
{
  const std::vector<uint8_t> one = Cdp(0x94, 0x20, 1), two = Cdp(0xC8, 0xC5, 2);
  const std::vector<uint8_t> afd = {0x08, 0, 0, 0, 0, 0, 0, 0};
  struct Row {
    const char* name;
    std::vector<uint8_t> payload;
    bool ok;
    std::vector<std::vector<uint8_t>> want;
  };
  std::vector<Row> rows;
  {
    BitWriter w;
    PutAnc(&w, 9, 0x61, 0x01, one);
    rows.push_back({"one packet", w.bytes, true, {one}});
  }
  {
    BitWriter w;
    PutAnc(&w, 11, 0x41, 0x05, afd);
    PutAnc(&w, 9, 0x61, 0x01, one);
    PutAnc(&w, 9, 0x61, 0x02, two);  // a 608 packet (SDID 2): not ours
    PutAnc(&w, 10, 0x61, 0x01, two);
    w.bytes.insert(w.bytes.end(), 5, 0xFF);
    rows.push_back({"among others, then stuffing", w.bytes, true, {one, two}});
  }
  {
    BitWriter w;
    PutAnc(&w, 9, 0x61, 0x01, one, true);
    PutAnc(&w, 9, 0x61, 0x01, two);
    rows.push_back({"a wrong checksum", w.bytes, true, {two}});
  }
  {
    BitWriter w;
    PutAnc(&w, 9, 0x61, 0x01, one);
    PutAnc(&w, 9, 0x61, 0x01, two);
    w.bytes.resize(w.bytes.size() - 3);
    rows.push_back({"cut short", w.bytes, false, {one}});
  }
  rows.push_back({"empty", {}, true, {}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<wexl::Cea708Packet> got;
    EXPECT_EQ(wexl::Cea708FromSt2038(r.payload.data(), r.payload.size(), &got), r.ok);
    ASSERT_EQ(got.size(), r.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].bytes, r.want[i]) << i;
  }
}

TEST(WexlCaption, PesIsGatheredWithinItsBound)
{
  // A PES with a PTS, over two packets' payloads, complete at the next start.
  std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x84, 0x80, 5, 0x21, 0x00, 0x07, 0xD8, 0x61};
  const int64_t pts = 900000;
  pes[9] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
  pes[10] = uint8_t(pts >> 22);
  pes[11] = uint8_t(((pts >> 14) & 0xFE) | 1);
  pes[12] = uint8_t(pts >> 7);
  pes[13] = uint8_t(((pts << 1) & 0xFE) | 1);
  const std::vector<uint8_t> body(300, 0x5A);
  pes.insert(pes.end(), body.begin(), body.end());
  wexl::CaptionPesBuffer buf;
  std::vector<uint8_t> done;
  bool dropped = true;
  EXPECT_FALSE(buf.Add(pes.data(), 184, true, &done, &dropped));
  EXPECT_FALSE(dropped);
  EXPECT_FALSE(buf.Add(pes.data() + 184, pes.size() - 184, false, &done, &dropped));
  ASSERT_TRUE(buf.Add(pes.data(), 184, true, &done, &dropped));
  ASSERT_EQ(done, pes);
  int64_t got = 0;
  const uint8_t* payload = nullptr;
  size_t size = 0;
  ASSERT_TRUE(wexl::SplitPes(done.data(), done.size(), &got, &payload, &size));
  EXPECT_EQ(got, pts);
  EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), body);
  // One that grows past 2,048 bytes is dropped whole, and what follows it
  // until the next start with it.
  buf.Clear();
  const std::vector<uint8_t> block(184, 0x11);
  bool wasDropped = false;
  for (size_t n = 0; n < 12; ++n) {
    EXPECT_FALSE(buf.Add(block.data(), block.size(), n == 0, &done, &dropped));
    wasDropped = wasDropped || dropped;
  }
  EXPECT_TRUE(wasDropped);
  done.clear();
  EXPECT_FALSE(buf.Add(pes.data(), 184, true, &done, &dropped)) << "a dropped PES was handed on";
  // Cut headers are refused.
  EXPECT_FALSE(wexl::SplitPes(pes.data(), 8, &got, &payload, &size));
  std::vector<uint8_t> cut(pes.begin(), pes.begin() + 12);
  EXPECT_FALSE(wexl::SplitPes(cut.data(), cut.size(), &got, &payload, &size));
}
