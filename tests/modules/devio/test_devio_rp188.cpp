// The RP 188 timecode holder: type switching by the drop-frame flag, user
// bits and the frame count through the timecode library.
#include <gtest/gtest.h>

#include <string.h>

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

TEST(RP188, TimecodeSourceAndRecordFlagTests)
{
  struct Case {
    uint32_t dbb;
    bool has, vitc;
  } cases[] = {
      {0xFFFFFFFFu, true, false}, {0x00000080u, false, false}, {0, false, false}, {0x00000101u, true, true},
      {0x000200FFu, false, false}, {0x00020000u, true, false},  {0x00020002u, true, true}, {0x00020003u, true, false},
  };
  for (const Case& c : cases) {
    CKVRP188 tc;
    tc.Set(c.dbb, 0, 0);
    EXPECT_EQ(tc.HasTimecode(), c.has) << std::hex << c.dbb;
    EXPECT_EQ(tc.IsVitc(), c.vitc) << std::hex << c.dbb;
  }
  CKVRP188 tc;
  tc.SetDerived();
  EXPECT_EQ(tc.m_dbb, 0x4000u);
  // Field 1's bit 7 arms the test; field 2's answers it.
  tc.m_field1Low = 0x80;
  tc.m_field2Low = 0;
  EXPECT_FALSE(tc.IsRecordFlagSet());
  tc.m_field2Low = 0x80;
  EXPECT_TRUE(tc.IsRecordFlagSet());
  tc.m_field1Low = 0;
  EXPECT_FALSE(tc.IsRecordFlagSet());
}

TEST(RP188, UserBitsGoNibbleByNibble)
{
  CKVRP188 tc;
  tc.m_low = 0x0F0F0F0Fu;
  tc.m_high = 0x0F0F0F0Fu;
  tc.SetUserBits(0x87654321u);
  EXPECT_EQ(tc.m_low, 0x4F3F2F1Fu);
  EXPECT_EQ(tc.m_high, 0x8F7F6F5Fu);
  EXPECT_EQ(tc.GetUserBits(), 0x87654321u);
}

// Frame counts written back read back the same through ToFrames, user
// bits untouched, with each type's flag and parity bits: 25 and 50 fps
// end on their parity bit (an even number of ones), the others set one
// more flag after it. The words of the 50 and 60 fps types hold frame
// pairs (even counts).
TEST(RP188, SetFramesWritesDigitsFlagsAndParity)
{
  struct Case {
    int32_t type;
    const char* text;
  } cases[] = {
      {2, "00:00:00:00"},  {2, "01:00:00:00"}, {4, "01:00:59;29"}, {4, "01:01:00;02"}, {4, "23:59:59;29"},
      {8, "10:20:30:24"},  {1, "05:06:07:23"}, {16, "01:02:03:48"}, {32, "01:01:00;04"}, {64, "12:00:00:58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t frames = 0;
    ASSERT_NE(tcconvTextToFrames(c.text, uint32_t(c.type) | TCCONV_FMT_TEXT, &frames), TCCONV_ERROR);
    CKVRP188 tc;
    tc.m_type = c.type;
    tc.SetUserBits(0x13579BDFu);
    ASSERT_TRUE(tc.SetFrames(int32_t(frames), c.type));
    EXPECT_EQ(tc.GetUserBits(), 0x13579BDFu);
    EXPECT_EQ(tc.ToFrames(), int32_t(frames));
    EXPECT_EQ(tc.GetTcType(), c.type);
    EXPECT_EQ(tc.Parity(), (c.type == 8 || c.type == 16) ? 0u : 1u) << std::hex << tc.m_high << " " << tc.m_low;
    EXPECT_EQ((tc.m_low & 0x400u) != 0, c.type == 4);
  }
  // Zero frames at type 2: the digits 0, Hi bits 27 and 26 (the last flag,
  // below the user bits) set, Lo bit 27 the parity of what came before it.
  CKVRP188 zero;
  zero.SetUserBits(0x00000001u);
  ASSERT_TRUE(zero.SetFrames(0, 2));
  EXPECT_EQ(zero.m_high, 0x0C000000u);
  EXPECT_EQ(zero.m_low, 0x00000010u);   // user bit plus Hi bit 27: even, no parity bit
  // The holder's own type, by its drop-frame flag.
  CKVRP188 own;
  own.m_low = 0x400u;
  ASSERT_TRUE(own.SetFrames(1800));
  EXPECT_EQ(own.GetTcType(), 4);
  EXPECT_EQ(own.ToFrames(), 1800);
  EXPECT_FALSE(own.SetFrames(-5));
}

// Clip names from the two fields' user bits; values outside letters and
// digits become '_', so no bits can put another character into a name.
TEST(RP188, ClipNamesKeepOnlyLettersDigitsAndUnderscore)
{
  auto nib = [](uint32_t a, uint32_t b, uint32_t c) { return a << 28 | b << 20 | c << 12; };
  CKVRP188 tc;
  tc.m_field1Low = nib(1, 2, 3);                     // reel 123
  tc.m_field1High = 2u << 28 | 7u << 12 | 9u << 20;  // letter C, month 07, day 09
  tc.m_field2Low = nib(4, 5, 6);                     // clip 456
  tc.m_field2High = 3u << 28 | 0x8u << 20 | 0x10u << 8;  // ids: 3 -> 'D'; 0x10 + 8 = 24 -> 'Y'
  char out[26];
  memset(out, 'x', sizeof out);
  ASSERT_TRUE(tc.GetClipName(out));
  EXPECT_STREQ(out, "C12356DY");
  EXPECT_STREQ(out + 9, "C123_C456_0709DY");
  // An id of 30 is '0' + 30 = 'N'; letter values past 'Z' and digit
  // nibbles above 9 would spell punctuation: '_'.
  tc.m_field1High = 15u << 28 | 0x80u;               // 'A' + 15 + 16 = '`'
  tc.m_field1Low = nib(10, 15, 9);
  tc.m_field2High = 14u << 28 | 0x10u << 10 | 0x30u << 8 | 15u << 20;  // 16 + 14 = 30 -> 'N'; 48 + 15 = 63 -> 'o'
  ASSERT_TRUE(tc.GetClipName(out));
  EXPECT_STREQ(out, "___956N_");
  for (const char* name : {out, out + 9})
    for (const char* p = name; *p; ++p) EXPECT_TRUE((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_') << name;
}

} // namespace
