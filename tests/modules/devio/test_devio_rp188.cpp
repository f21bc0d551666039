// The RP 188 timecode holder: type switching by the drop-frame flag, user
// bits and the frame count through the timecode library.
#include <gtest/gtest.h>

#include "devio_rp188.h"
#include "tcconv.h"

namespace {

// Low and high words of a timecode, user bits left clear.
void words(uint32_t h, uint32_t m, uint32_t s, uint32_t f, bool drop, uint32_t* low, uint32_t* high)
{
  *low = (f % 10) | (f / 10) << 8 | (drop ? 0x400u : 0u) | (s % 10) << 16 | (s / 10) << 24;
  *high = (m % 10) | (m / 10) << 8 | (h % 10) << 16 | (h / 10) << 24;
}

TEST(RP188, NewHolderAnswersType2AndNoUserBits)
{
  CKVRP188 tc;
  EXPECT_EQ(tc.GetTcType(), 2);
  EXPECT_EQ(tc.GetUserBits(), 0u);
  EXPECT_EQ(tc.ToFrames(), 0);
}

TEST(RP188, DropFlagSwitchesTheThirtyFrameFamilyOnly)
{
  CKVRP188 tc;
  tc.Set(0, 0, 0x400);
  EXPECT_EQ(tc.m_type, 4);
  EXPECT_EQ(tc.GetTcType(), 4);
  tc.Set(0, 0, 0);
  EXPECT_EQ(tc.m_type, 2);
  EXPECT_EQ(tc.GetTcType(), 2);

  CKVRP188 other;
  other.m_type = 5;
  other.Set(0, 0, 0x400);
  EXPECT_EQ(other.GetTcType(), 5);
  other.Set(0, 0, 0);
  EXPECT_EQ(other.GetTcType(), 5);
}

TEST(RP188, FieldBitChoosesTheFieldWords)
{
  CKVRP188 tc;
  tc.Set(7, 0x11, 0x22);
  tc.Set(8, 0x00, 0x33);
  EXPECT_EQ(tc.m_dbb, 8u);
  EXPECT_EQ(tc.m_field2High, 0x11u);
  EXPECT_EQ(tc.m_field2Low, 0x22u);
  EXPECT_EQ(tc.m_field1High, 0x00u);
  EXPECT_EQ(tc.m_field1Low, 0x33u);
  EXPECT_EQ(tc.m_low, 0x33u);
}

TEST(RP188, UserBitsPackEightGroups)
{
  CKVRP188 tc;
  tc.Set(0, 0x9ABCDEF0u, 0x12345678u);
  EXPECT_EQ(tc.GetUserBits(), 0x9BDF1357u);
}

TEST(RP188, FramesFollowTheTimecodeAndItsType)
{
  struct Case {
    uint32_t h, m, s, f;
    bool drop;
    int32_t type; // stored type before Set
  } cases[] = {
      {0, 0, 0, 0, false, 2},  {1, 2, 3, 4, false, 2},   {23, 59, 59, 29, false, 2},
      {0, 1, 0, 2, true, 2},   {10, 0, 0, 0, true, 2},   {12, 34, 56, 24, false, 8},
  };
  for (const Case& c : cases) {
    uint32_t low, high;
    words(c.h, c.m, c.s, c.f, c.drop, &low, &high);
    // User bits and the field bit must not disturb the count.
    low |= 0xF0F0F0F0u & ~0x400u;
    high |= 0xF0F0F0F0u;
    CKVRP188 tc;
    tc.m_type = c.type;
    tc.Set(0, high, low);
    const uint32_t type = c.type == 2 ? (c.drop ? 4u : 2u) : (uint32_t)c.type;
    const uint32_t bcd = c.f % 10 | (c.f / 10) << 4 | (c.s % 10) << 8 | (c.s / 10) << 12 | (c.m % 10) << 16 |
                         (c.m / 10) << 20 | (c.h % 10) << 24 | (c.h / 10) << 28;
    EXPECT_EQ((uint32_t)tc.ToFrames(), tcconvBcdToFrames(bcd, type)) << c.h << ":" << c.m << ":" << c.s << ":" << c.f;
  }
  // Cross-checks independent of the library's own BCD form.
  CKVRP188 tc;
  uint32_t low, high;
  words(1, 0, 0, 0, false, &low, &high);
  tc.Set(0, high, low);
  EXPECT_EQ(tc.ToFrames(), 108000);
  words(0, 1, 0, 2, true, &low, &high);
  tc.Set(0, high, low);
  EXPECT_EQ(tc.ToFrames(), 1800);
}

TEST(RP188, TcPairInitMarksNothingRead)
{
  TcPair p{{1, 2, 3}};
  p.Init();
  EXPECT_EQ(p.word[0], 0xFFFFFFFFu);
  EXPECT_EQ(p.word[1], 0xFFFFFFFFu);
  EXPECT_EQ(p.word[2], 0xFFFFFFFFu);
}

} // namespace
