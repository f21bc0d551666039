// ST 436 ancillary elements into frame records: packets, captions, AFD,
// and damaged elements that must read nothing outside their bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "kvcaption.h"
#include "kvcc.h"

namespace {

using Bytes = std::vector<uint8_t>;

void be16(Bytes& b, uint32_t v)
{
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void be32(Bytes& b, uint32_t v)
{
  be16(b, v >> 16);
  be16(b, v);
}

struct Packet {
  uint16_t line = 9;
  uint8_t wrapping = 1, coding = 4;
  uint8_t did = 0, sdid = 0;
  Bytes udw;
  int dcDelta = 0;          // stored data count minus the real one
  int sampleDelta = 0;      // stored sample count minus the real one
  bool tenBit = false;
};

// One packet as a writer lays it out: header, array count and size, the
// payload padded to 4 bytes.
void appendPacket(Bytes& e, const Packet& p)
{
  Bytes s = {p.did, p.sdid, uint8_t(int(p.udw.size()) + p.dcDelta)};
  s.insert(s.end(), p.udw.begin(), p.udw.end());
  s.push_back(0);  // checksum word
  Bytes payload;
  if (p.tenBit) {
    for (size_t i = 0; i < s.size(); i += 3) {
      uint32_t w = 0;
      for (size_t k = 0; k < 3; ++k)
        w |= uint32_t(i + k < s.size() ? s[i + k] | 0x200 : 0) << (20 - 10 * k);
      be32(payload, w);
    }
  } else {
    payload = s;
    while (payload.size() % 4) payload.push_back(0);
  }
  be16(e, p.line);
  e.push_back(p.wrapping);
  e.push_back(p.coding);
  be16(e, uint32_t(int(s.size()) + p.sampleDelta));
  be32(e, uint32_t(payload.size()));
  be32(e, 1);
  e.insert(e.end(), payload.begin(), payload.end());
}

Bytes element(const std::vector<Packet>& packets)
{
  Bytes e;
  be16(e, uint32_t(packets.size()));
  for (const auto& p : packets) appendPacket(e, p);
  return e;
}

Bytes cdp(uint8_t b1, uint8_t b2, uint16_t sequence = 7)
{
  KvCCTriple t[2] = {{1, 0, b1, b2}, {1, 1, 0x80, 0x80}};
  uint8_t out[128];
  size_t n = kvBuildCdp(t, 2, 3, sequence, out, sizeof out);
  return Bytes(out, out + n);
}

Packet cdpPacket(uint8_t b1, uint8_t b2) { return Packet{10, 1, 4, 0x61, 0x01, cdp(b1, b2)}; }
Packet afdPacket(uint8_t afd) { return Packet{11, 1, 4, 0x41, 0x05, {afd, 0, 0, 0, 0, 0, 0, 0}}; }

std::unique_ptr<DFRAME> frame()
{
  auto f = std::make_unique<DFRAME>();
  memset(f.get(), 0, sizeof(DFRAME));
  return f;
}

TEST(Anc436, CaptionAndAfdPacketsReachTheFrame)
{
  // AFD first in the element: the CDP still leads the caption area.
  Bytes e = element({afdPacket(0x4C), cdpPacket(0x94, 0x20)});
  auto f = frame();
  EXPECT_EQ(ExtractSMPTE436(e.data(), uint32_t(e.size()), f.get()), 2u);
  EXPECT_EQ(f->captionFlags, DFRAME_CC_DIGITAL | DFRAME_CC_DIGITAL2);
  const Bytes c = cdp(0x94, 0x20);
  ASSERT_GT(f->captionLength, 7 + c.size());
  EXPECT_EQ(f->caption[4], 0x61);
  EXPECT_EQ(f->caption[5], 0x01);
  EXPECT_EQ(f->caption[6], c.size());
  EXPECT_EQ(0, memcmp(f->caption + 7, c.data(), c.size()));
  EXPECT_EQ(f->caption[0], 10);  // line of the CDP packet
  EXPECT_EQ(kvccCheck608708(f->caption, f->captionLength), 0u);

  uint8_t* afd = nullptr;
  uint32_t n = ExtractData(f->caption, f->captionLength, f->captionFlags, 0x41, 0x05, &afd);
  ASSERT_EQ(n, 11u);
  ASSERT_NE(afd, nullptr);
  EXPECT_EQ(afd[0], 0x41);
  EXPECT_EQ(afd[3], 0x4C);
  kvccFreeData(afd);
  EXPECT_EQ(ExtractData(f->caption, f->captionLength, f->captionFlags, 0x60, 0x60, &afd), 0u);
  EXPECT_EQ(afd, nullptr);
  // Areas not made of packets are not searched.
  EXPECT_EQ(ExtractData(f->caption, f->captionLength, DFRAME_CC_FIELD1, 0x41, 0x05, nullptr), 0u);

  uint8_t p1[2] = {}, p2[2] = {};
  EXPECT_EQ(kvccGet608Pairs(f.get(), p1, p2), 3u);
  EXPECT_EQ(p1[0], 0x94);
  EXPECT_EQ(p1[1], 0x20);
  EXPECT_EQ(p2[0], 0x80);
}

TEST(Anc436, Smpte334Pairs)
{
  Bytes e = element({Packet{21, 2, 4, 0x61, 0x02, {0x80 | 12, 0xC1, 0xC2}},
                     Packet{284, 3, 4, 0x61, 0x02, {12, 0x45, 0x46}}});
  auto f = frame();
  EXPECT_EQ(ExtractSMPTE436(e.data(), uint32_t(e.size()), f.get()), 2u);
  EXPECT_EQ(f->captionFlags, DFRAME_CC_DIGITAL2);
  uint8_t p1[2] = {}, p2[2] = {};
  EXPECT_EQ(kvccGet608Pairs(f.get(), p1, p2), 3u);
  EXPECT_EQ(p1[0], 0xC1);
  EXPECT_EQ(p2[1], 0x46);
}

TEST(Anc436, TenBitSamples)
{
  Packet p = afdPacket(0x24);
  p.coding = 7;
  p.tenBit = true;
  Bytes e = element({p});
  KVCC436PACKET out[2];
  ASSERT_EQ(kvccParse436(e.data(), uint32_t(e.size()), out, 2), 1);
  EXPECT_EQ(out[0].did, 0x41);
  EXPECT_EQ(out[0].sdid, 0x05);
  EXPECT_EQ(out[0].count, 8);
  EXPECT_EQ(out[0].udw[0], 0x24);
}

// Damaged and unusual elements: how many packets are taken, and the walk
// never leaves the element (ASan watches the exact-size copies).
TEST(Anc436, DamagedElements)
{
  const Packet good = afdPacket(0x4C);
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t packets;
  };
  auto with = [&](Packet p) { return element({p, good}); };
  Packet dcPast = good;
  dcPast.dcDelta = 40;
  Packet fewSamples = good;
  fewSamples.sampleDelta = -8;
  Packet vbi = good;
  vbi.coding = 1;
  Packet wrongWrap = good;
  wrongWrap.wrapping = 0x33;
  Packet odd = good;
  odd.udw = {0x4C, 1, 2};  // payload padded from 7 to 8 bytes
  Bytes sizePast = element({good});
  sizePast[2 + 6 + 3] = 0xF0;  // array element count far past the element
  Bytes hugeSize = element({good});
  hugeSize[2 + 10] = 0xFF;      // count x size overflows 32 bits
  Bytes countPast = element({good});
  countPast[1] = 200;           // packet count past what the element holds
  Bytes cut = element({good, good});
  cut.resize(cut.size() - 3);
  Bytes headerCut = element({good});
  headerCut.resize(2 + 9);
  std::vector<Case> cases = {
      {"two sound packets", element({good, good}), 2},
      {"data count past the payload", with(dcPast), 1},
      {"sample count below the data", with(fewSamples), 1},
      {"1-bit VBI coding", with(vbi), 1},
      {"unknown wrapping", with(wrongWrap), 1},
      {"odd payload padding", element({odd, good}), 2},
      {"array past the element", sizePast, 0},
      {"array size overflowing", hugeSize, 0},
      {"packet count past the element", countPast, 1},
      {"second packet cut", cut, 1},
      {"header cut", headerCut, 0},
      {"no packets", element({}), 0},
      {"one byte", Bytes{0}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Exact-size heap copy so a read past the end is caught.
    std::unique_ptr<uint8_t[]> b(new uint8_t[c.bytes.size()]);
    memcpy(b.get(), c.bytes.data(), c.bytes.size());
    KVCC436PACKET out[4];
    EXPECT_EQ(kvccParse436(b.get(), uint32_t(c.bytes.size()), out, 4), c.packets);
    auto f = frame();
    f->captionLength = 5;
    f->captionFlags = 0x100;
    const uint32_t taken = ExtractSMPTE436(b.get(), uint32_t(c.bytes.size()), f.get());
    EXPECT_EQ(taken, uint32_t(c.packets > 0 ? c.packets : 0));
    if (!taken) {
      EXPECT_EQ(f->captionLength, 5u);
      EXPECT_EQ(f->captionFlags, 0x100u);
    }
  }
  EXPECT_EQ(kvccParse436(nullptr, 10, nullptr, 0), -1);
  EXPECT_EQ(ExtractSMPTE436(nullptr, 10, nullptr), 0u);
}

TEST(Anc436, AreaBoundsAndCapacity)
{
  // More packets than the caption area holds: it fills to its size.
  std::vector<Packet> many(40, Packet{9, 1, 4, 0x45, 0x01, Bytes(250, 0x11)});
  Bytes e = element(many);
  auto f = frame();
  const uint32_t taken = ExtractSMPTE436(e.data(), uint32_t(e.size()), f.get());
  EXPECT_EQ(taken, 8192u / 257u);
  EXPECT_LE(f->captionLength, DFRAME_CAPTION_BYTES);
  // A capacity below the packet count keeps to the capacity.
  KVCC436PACKET out[3];
  EXPECT_EQ(kvccParse436(e.data(), uint32_t(e.size()), out, 3), 3);
  EXPECT_EQ(kvccParse436(e.data(), uint32_t(e.size()), nullptr, 0), 40);
  // A damaged area: a count past its length finds nothing.
  uint8_t area[16] = {0, 0, 0, 0, 0x41, 0x05, 200};
  EXPECT_EQ(ExtractData(area, sizeof area, DFRAME_CC_DIGITAL2, 0x41, 0x05, nullptr), 0u);
}

}  // namespace

namespace {

// A VBI line element: one line of 8-bit samples.
Bytes vbiElement(uint16_t line, uint8_t wrapping, uint8_t coding, const Bytes& samples)
{
  Bytes e;
  be16(e, 1);
  be16(e, line);
  e.push_back(wrapping);
  e.push_back(coding);
  be16(e, uint32_t(samples.size()));
  Bytes payload = samples;
  while (payload.size() % 4) payload.push_back(0);
  be32(e, uint32_t(payload.size()));
  be32(e, 1);
  e.insert(e.end(), payload.begin(), payload.end());
  return e;
}

// Line-21 waveforms in VBI lines become 608 pairs of their field.
TEST(Anc436, Line21CaptionsFromVbiLines)
{
  CNTV2Line21Captioner enc;
  const uint8_t* uyvy = enc.EncodeLine21Captioning(0xC1, 0x43);
  Bytes luma(720), both(uyvy, uyvy + kLine21Bytes);
  for (size_t i = 0; i < 720; ++i) luma[i] = uyvy[2 * i + 1];
  struct Case {
    const char* what;
    Bytes element;
    uint32_t fields;  // bit 1 field 1, bit 2 field 2
  };
  const std::vector<Case> cases = {
      {"line 21, luma", vbiElement(21, 1, 4, luma), 1},
      {"line 284, luma and colour", vbiElement(284, 1, 6, both), 2},
      {"field 2 wrapping, line 21", vbiElement(21, 3, 4, luma), 2},
      {"another line", vbiElement(22, 1, 4, luma), 0},
      {"flat line", vbiElement(21, 1, 4, Bytes(720, 0x10)), 0},
      {"colour coding too short", vbiElement(21, 1, 6, luma), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = frame();
    ExtractSMPTE436(c.element.data(), uint32_t(c.element.size()), f.get());
    uint8_t p1[2] = {}, p2[2] = {};
    EXPECT_EQ(kvccGet608Pairs(f.get(), p1, p2), c.fields);
    const uint8_t* got = c.fields == 1 ? p1 : p2;
    if (c.fields) {
      EXPECT_EQ(got[0], 0xC1);
      EXPECT_EQ(got[1], 0x43);
    }
  }
}

}  // namespace
