// The 608 to 708 translator: the frame's pairs come back out of the
// packet it builds, through the same 708 decoder the caption writers use;
// the packet's words carry parity and a checksum that add up.
#include <gtest/gtest.h>

#include <vector>

#include "kvcaption.h"
#include "kvcaptiontranslate.h"

namespace {

using Data = CNTV2CaptionTranslator608to708::Data608;

// The packet's words as a compact packet for the 708 decoder.
std::vector<uint8_t> compact(const uint16_t* words, int32_t count)
{
  std::vector<uint8_t> p = {0, 0, 0};
  for (int32_t i = 3; i < count; ++i) p.push_back((uint8_t)words[i]);
  return p;
}

TEST(Translator608to708, PairsComeBackThroughThe708Decoder)
{
  const struct {
    Data f1, f2;
    uint8_t rate;
  } cases[] = {
      {{true, 0xC8, 0x45}, {false, 0, 0}, 3},
      {{true, 0x94, 0x2C}, {true, 0x15, 0x2C}, 4},
      {{false, 0x11, 0x22}, {true, 0x97, 0x23}, 8},
  };
  for (const auto& c : cases) {
    CNTV2CaptionTranslator608to708 tr;
    const Data data[3] = {c.f1, c.f2, {false, 0x80, 0x80}};
    ASSERT_TRUE(tr.Set608Data(data));
    const uint16_t* words = nullptr;
    int32_t count = 0;
    ASSERT_TRUE(tr.GetSMPTE334Packet(c.rate, 1, &words, &count));
    ASSERT_GT(count, 7);
    // Flag words, DID 0x61 and SDID 0x01 with parity, count = CDP length.
    EXPECT_EQ(words[0], 0x000);
    EXPECT_EQ(words[1], 0x3FF);
    EXPECT_EQ(words[3], CNTV2SMPTEAncData::AddParity(0x61));
    EXPECT_EQ(words[4], CNTV2SMPTEAncData::AddParity(0x01));
    EXPECT_EQ((int32_t)(words[5] & 0xFF), count - 7);
    EXPECT_EQ(words[count - 1], CNTV2SMPTEAncData::Checksum(words + 3, (size_t)count - 4));
    // The CDP's frame-rate code.
    EXPECT_EQ(words[9] & 0xFF, (uint16_t)(c.rate << 4 | 0x0F));
    const std::vector<uint8_t> packet = compact(words, count);
    CNTV2CaptionDecoder708 dec;
    ASSERT_TRUE(dec.SetSMPTEAncData(packet.data(), (uint32_t)packet.size(), 0));
    ASSERT_TRUE(dec.ParseSMPTE334AncPacket());
    uint8_t b1 = 0, b2 = 0;
    EXPECT_EQ(dec.Get608Pair(1, &b1, &b2) != 0, c.f1.present);
    if (c.f1.present) {
      EXPECT_EQ((b1 << 8 | b2), (c.f1.b1 << 8 | c.f1.b2));
    }
    EXPECT_EQ(dec.Get608Pair(2, &b1, &b2) != 0, c.f2.present);
    if (c.f2.present) {
      EXPECT_EQ((b1 << 8 | b2), (c.f2.b1 << 8 | c.f2.b2));
    }
  }
}

TEST(Translator608to708, RefusesWhatItCannotBuild)
{
  CNTV2CaptionTranslator608to708 tr;
  const uint16_t* words = nullptr;
  int32_t count = 0;
  EXPECT_FALSE(tr.Set608Data(nullptr));
  EXPECT_FALSE(tr.GetSMPTE334Packet(0, 1, &words, &count)); // no such rate
  EXPECT_FALSE(tr.GetSMPTE334Packet(9, 1, &words, &count));
  EXPECT_FALSE(tr.GetSMPTE334Packet(4, 2, &words, &count)); // only compatibility bytes
  EXPECT_FALSE(tr.GetSMPTE334Packet(4, 1, nullptr, &count));
  // Channel mapping: eight 608 channels, services up to 63.
  EXPECT_TRUE(tr.SetChannelMapping(0, 1));
  EXPECT_TRUE(tr.SetChannelMapping(7, 63));
  EXPECT_FALSE(tr.SetChannelMapping(8, 1));
  EXPECT_FALSE(tr.SetChannelMapping(1, 64));
  EXPECT_EQ(tr.ChannelService(0), 1u);
  EXPECT_EQ(tr.ChannelService(7), 63u);
  EXPECT_EQ(tr.ChannelService(8), 0u);
  tr.Reset();
  EXPECT_EQ(tr.ChannelService(0), 0u);
}

} // namespace
