// Board format helpers: signal-format rates, record file format texts, the
// codec code of a recording and the scope's audio pairs.
#include <math.h>

#include "fakeboard.h"
#include "kvconfigkeys.h"

namespace {

using UtilTest = DevioStoreTest;

// Settings key under which the custom signal format keeps its VideoRate and VideoScale. The tests
// below read both values back and also preset them.
static const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

// ---------------------------------------------------------------------------
// Signal formats.

struct SignalRateCase {
  uint32_t format;
  // 0 when the format code has a rate of its own, -1 when it has none.
  int32_t answer;
  // Frames per second are rate / scale, so 30000 and 1001 mean 29.97. The rows that answer -1 hold
  // zeros here, which the test does not compare.
  uint32_t rate, scale;
};

class SignalRates : public ::testing::TestWithParam<SignalRateCase> {};

TEST_P(SignalRates, RateAndScaleOfTheFormat)
{
  const SignalRateCase& c = GetParam();
  uint32_t rate = 1, scale = 1;
  EXPECT_EQ(DevioSignalRateScale(c.format, &rate, &scale), c.answer);
  // A refused format has rate 0 in its row, so the expected period below would come out as 0 / 0.
  if (c.answer == 0) {
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(scale, c.scale);
    // The period has to agree with the pair: 1000 * 1001 / 30000 is 33.3667 ms for the first row.
    EXPECT_NEAR(DevioSignalMsPerFrame(c.format), 1000.0 * c.scale / c.rate, 1e-9);
  }
}

// 0xF0000000 is refused here although SetVideoRate accepts it, because its rate comes from the
// settings and not from the code.
INSTANTIATE_TEST_SUITE_P(Table, SignalRates,
                         ::testing::Values(SignalRateCase{0x1120421D, 0, 30000, 1001}, SignalRateCase{0x11A04219, 0, 25000, 1000},
                                           SignalRateCase{0x1380B217, 0, 24000, 1001}, SignalRateCase{0x2380B218, 0, 24000, 1000},
                                           SignalRateCase{0x2210903B, 0, 60000, 1001}, SignalRateCase{0x2210903C, 0, 60000, 1000},
                                           SignalRateCase{0x2380B232, 0, 50000, 1000}, SignalRateCase{0x2500C00E, 0, 15000, 1001},
                                           SignalRateCase{0x2380B22F, 0, 48000, 1001}, SignalRateCase{0x2380D0C8, 0, 200000, 1000},
                                           SignalRateCase{0xF0000000, -1, 0, 0}, SignalRateCase{0, -1, 0, 0},
                                           SignalRateCase{0xFFFFFFFF, -1, 0, 0}));

TEST_F(UtilTest, SetVideoRateIgnoresNoFormat)
{
  FakeBoard b;
  // Taken from the fresh board, so the check holds whatever format a board starts with.
  uint32_t sf = b.m_signalFormat;
  b.SetVideoRate(0);
  b.SetVideoRate(0xFFFFFFFF);
  EXPECT_EQ(b.m_signalFormat, sf);
  EXPECT_EQ(b.m_vid.rate, 30000u);
}

TEST_F(UtilTest, SetVideoRateTakesAKnownFormat)
{
  FakeBoard b;
  b.SetVideoRate(0x22109032); // 720p50
  EXPECT_EQ(b.m_signalFormat, 0x22109032u);
  EXPECT_EQ(b.m_vid.rate, 50000u);
  EXPECT_EQ(b.m_vid.scale, 1000u);
  // 1000 * 1000 / 50000 is 20 ms. The three period fields must change together.
  EXPECT_DOUBLE_EQ(b.m_framePeriodMs, 20.0);
  EXPECT_DOUBLE_EQ(b.m_framePeriodMsA, 20.0);
  EXPECT_DOUBLE_EQ(b.m_framePeriodMsB, 20.0);
  // 48000 audio samples a second over 50 frames give steps of 960.
  EXPECT_EQ(b.m_audioCadence.lastStep, 960);
}

TEST_F(UtilTest, CustomFormatReadsAndStoresItsRate)
{
  FakeBoard b;
  // Nothing is stored yet, so the board takes 24 / 1 and writes that pair to the settings, where
  // it is read back below.
  b.SetVideoRate(0xF0000000);
  EXPECT_EQ(b.m_vid.rate, 24u);
  EXPECT_EQ(b.m_vid.scale, 1u);
  EXPECT_NEAR(b.m_framePeriodMs, 41.6667, 1e-3);
  // 48000 samples over 24 frames are 2000 a step.
  EXPECT_EQ(b.m_audioCadence.lastStep, 2000);
  uint32_t v = 0;
  EXPECT_TRUE(getDword(kUnc, "VideoRate", &v));
  EXPECT_EQ(v, 24u);
  EXPECT_TRUE(getDword(kUnc, "VideoScale", &v));
  EXPECT_EQ(v, 1u);

  // The same format code is set again after the settings change. The call must read them anew and
  // not stop because the code is unchanged.
  setDword(kUnc, "VideoRate", 60000);
  setDword(kUnc, "VideoScale", 1001);
  b.SetVideoRate(0xF0000000);
  EXPECT_EQ(b.m_vid.rate, 60000u);
  EXPECT_EQ(b.m_vid.scale, 1001u);
}

TEST_F(UtilTest, ACustomRateOfZeroFallsBackTo2997)
{
  setDword(kUnc, "VideoRate", 30);
  // The zero is in the scale, not the rate. One unusable half replaces the whole pair, so the
  // stored 30 is dropped as well.
  setDword(kUnc, "VideoScale", 0);
  FakeBoard b;
  b.SetVideoRate(0xF0000000);
  EXPECT_EQ(b.m_vid.rate, 2997u);
  EXPECT_EQ(b.m_vid.scale, 100u);
  // The exact match is to 33.3667 itself. Working out 1000 * 100 / 2997 gives 33.36670003, which
  // this comparison would reject.
  EXPECT_DOUBLE_EQ(b.m_framePeriodMs, 33.3667);
  // An infinity or NaN here would mean that the zero scale had reached a division.
  EXPECT_TRUE(std::isfinite(b.m_framePeriodMsA));
}

TEST_F(UtilTest, AnUnknownFormatKeepsThePreviousRate)
{
  FakeBoard b;
  b.SetVideoRate(0x22109032);
  // Unlike 0 and 0xFFFFFFFF, an unknown code is stored as the signal format. Rate, scale and
  // period stay those of the format before it.
  b.SetVideoRate(0x12345600);
  EXPECT_EQ(b.m_signalFormat, 0x12345600u);
  EXPECT_EQ(b.m_vid.rate, 50000u);
  EXPECT_EQ(b.m_vid.scale, 1000u);
  EXPECT_DOUBLE_EQ(b.m_framePeriodMs, 20.0);
  EXPECT_EQ(b.GetSignalFormat(), 0x12345600u);
}

// ---------------------------------------------------------------------------
// Record file formats.

TEST(RecordFormat, EveryFormatReadsBackFromItsText)
{
  // The 29 single bits from 1 to 0x10000000. Each needs a text that no earlier prefix in the
  // reader's order captures, or it would read back as another format.
  const uint32_t formats[] = {1,       2,        4,        8,        16,       32,        64,        128,
                              256,     512,      1024,     2048,     4096,     8192,      0x4000,    0x8000,
                              0x10000, 0x20000,  0x40000,  0x80000,  0x100000, 0x200000,  0x400000,  0x800000,
                              0x1000000, 0x2000000, 0x4000000, 0x8000000, 0x10000000};
  for (uint32_t f : formats) {
    const char* text = DevioRecordFormatText(f);
    // Stops at a missing text, since a null text would read back as 1 and hide which half failed.
    ASSERT_NE(text, nullptr) << f;
    EXPECT_EQ(DevioRecordFormatFromText(text), f) << text;
  }
  // 3 joins two format bits and 0 has none, so neither has a text.
  EXPECT_EQ(DevioRecordFormatText(3), nullptr);
  EXPECT_EQ(DevioRecordFormatText(0), nullptr);
}

struct RecordTextCase {
  const char* text;
  uint32_t format;
};

class RecordFormatRead : public ::testing::TestWithParam<RecordTextCase> {};

TEST_P(RecordFormatRead, FirstMatchingPrefixWins)
{
  EXPECT_EQ(DevioRecordFormatFromText(GetParam().text), GetParam().format);
}

// Longer names must be tried before their own beginnings: "mxf-sonyhd" is 16 but "mxf-sony" is
// 0x20000, and "mxf-other" falls through to plain "mxf". Case does not count. A text that matches
// nothing, is empty or null, or is shorter than the prefix, such as "t" against "ts", reads as 1,
// which is avi.
INSTANTIATE_TEST_SUITE_P(Table, RecordFormatRead,
                         ::testing::Values(RecordTextCase{"mxf", 0x400000}, RecordTextCase{"loose", 8}, RecordTextCase{"MOV", 2},
                                           RecordTextCase{"Avi", 1}, RecordTextCase{"tif", 4096}, RecordTextCase{"TIFF", 4096},
                                           RecordTextCase{"cineon", 0x4000}, RecordTextCase{"hdr", 128},
                                           RecordTextCase{"khdr", 128}, RecordTextCase{"mxf-amtop1a", 4},
                                           RecordTextCase{"mxf-sonyhd", 16}, RecordTextCase{"mxf-sony", 0x20000},
                                           RecordTextCase{"mxf-sr", 32}, RecordTextCase{"mxf-avci", 8192},
                                           RecordTextCase{"mxf-as02", 0x10000000}, RecordTextCase{"mxf-other", 0x400000},
                                           RecordTextCase{"ts", 0x1000000}, RecordTextCase{"4224", 0x10000},
                                           RecordTextCase{"jp2", 0x200000}, RecordTextCase{"xyz", 1}, RecordTextCase{"", 1},
                                           RecordTextCase{"t", 1}, RecordTextCase{nullptr, 1}));

TEST_F(UtilTest, RecordFormatIsStoredUnderTheBoardKey)
{
  FakeBoard b(3);
  EXPECT_EQ(b.SetRecordFormat(4), 0);
  // The stored text is shorter than the "mxf-amtop1a" of the table above, yet both read as 4
  // because the start decides.
  EXPECT_EQ(getString("XJQ\\Internal3", "DefStreamExt"), "mxf-amt");
  EXPECT_EQ(b.GetRecordFormat(), 4u);

  // 0xFFFFFFFF keeps the current format and stores its text, so the field is set by hand first.
  b.m_encodeFormat = 0x2000000;
  EXPECT_EQ(b.SetRecordFormat(0xFFFFFFFF), 0);
  EXPECT_EQ(getString("XJQ\\Internal3", "DefStreamExt"), "mp4");

  // 12345 is not a single format bit and has no text. The call still answers 0 but falls back to
  // 1, avi, in the field and in the setting.
  EXPECT_EQ(b.SetRecordFormat(12345), 0);
  EXPECT_EQ(b.m_encodeFormat, 1u);
  EXPECT_EQ(getString("XJQ\\Internal3", "DefStreamExt"), "avi");
}

TEST_F(UtilTest, TheConstructorTakesTheStoredRecordFormat)
{
  // Must be written before the board is made, because the constructor reads it.
  setString("XJQ\\Internal1", "DefStreamExt", "mxf");
  FakeBoard b(1);
  EXPECT_EQ(b.m_encodeFormat, 0x400000u);
  EXPECT_EQ(b.GetCompressionFlags(), 0x400000u);
  FakeBoard none(2);
  EXPECT_EQ(none.m_encodeFormat, 1u) << "a missing setting reads as avi";
}

// ---------------------------------------------------------------------------
// Codec of a recording.

struct CodecChoiceCase {
  uint32_t height, bits;
  bool alternate;
  uint32_t current, answer;
};

// DevioStoreTest is already a gtest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CodecChoice : public DevioStoreTest, public ::testing::WithParamInterface<CodecChoiceCase> {};

TEST_P(CodecChoice, ByHeightBitsAndCurrentCode)
{
  const CodecChoiceCase& c = GetParam();
  FakeBoard b;
  // The width stays 1920 even for the 486 and 576 rows: the height picks the group of codes.
  EXPECT_EQ(b.SelectCodecFourCC(1920, c.height, c.bits, c.alternate, c.current), c.answer);
}

// Four ASCII characters with the first in the high byte: 0x41 0x56 0x64 0x30 is "AVd0".
const uint32_t AVd0 = 0x41566430, AVd2 = 0x41566432, AVd5 = 0x41566435, AVd9 = 0x41566439;
// The current code matters in the 720 and 1080 rows. At 720 lines and 8 bits AVd0 becomes AVd9,
// while no current code gives 0x41566438. At 1080 lines and 8 bits without the alternate, AVd0
// stays and AVd2 becomes AVd5.
INSTANTIATE_TEST_SUITE_P(Table, CodecChoice,
                         ::testing::Values(CodecChoiceCase{486, 8, false, 0, 0x4156646E}, CodecChoiceCase{576, 8, true, 0, 0x30357664},
                                           CodecChoiceCase{480, 10, false, 0, 0x4156646E},
                                           CodecChoiceCase{720, 10, false, AVd2, 0x41566437},
                                           CodecChoiceCase{720, 8, false, AVd0, AVd9}, CodecChoiceCase{720, 8, true, AVd5, AVd9},
                                           CodecChoiceCase{720, 8, false, 0, 0x41566438},
                                           CodecChoiceCase{1080, 10, true, 0, 0x41563130}, CodecChoiceCase{1080, 8, true, AVd9, AVd2},
                                           CodecChoiceCase{1080, 8, true, 0, 0x41566433},
                                           CodecChoiceCase{1080, 10, false, AVd2, 0x41566434},
                                           CodecChoiceCase{1080, 8, false, AVd0, AVd0}, CodecChoiceCase{1080, 8, false, AVd2, AVd5},
                                           CodecChoiceCase{1080, 8, false, AVd9, AVd5},
                                           CodecChoiceCase{1080, 8, false, 0x61766331, 0x41566436},
                                           CodecChoiceCase{2160, 10, false, 0, 0x646E7271},
                                           CodecChoiceCase{2160, 8, true, 0, 0x646E7268}));

TEST_F(UtilTest, StandardDefinitionCodecsSetTheEffectiveCompression)
{
  FakeBoard b;
  // 7 is a marker: the 1080 line choice must leave it, and the 486 line choice must replace it
  // with 512.
  b.m_effCompression = 7;
  b.SelectCodecFourCC(720, 1080, 8, false, 0);
  EXPECT_EQ(b.m_effCompression, 7u);
  b.SelectCodecFourCC(720, 486, 8, false, 0);
  EXPECT_EQ(b.m_effCompression, 512u);
}

// ---------------------------------------------------------------------------
// Scope audio pairs.

static int g_pairCalls;
static uint32_t g_pairs;

TEST_F(UtilTest, ScopeShowsThePairsWhoseFirstChannelIsInTheMask)
{
  FakeBoard b;
  g_pairCalls = 0;
  g_devioServices.scopeSetAudioPairs = [](CWaveVector*, uint32_t pairs) {
    ++g_pairCalls;
    g_pairs = pairs;
  };
  EXPECT_EQ(b.SetScopeAudioPairs(0xF), -1) << "no scope engine";
  // The answer is -1 with or without a scope, so the call count is what tells the cases apart.
  EXPECT_EQ(g_pairCalls, 0);

  int scope = 0;
  // The address of a local int serves as a non-null scope. The fake service ignores the pointer it
  // is handed.
  b.m_scope = reinterpret_cast<CWaveVector*>(&scope);
  // The service gets a number of pairs, not a mask. Pair i counts when bit 2 * i is set: 0xF has
  // bits 0 and 2, giving 2, while 0xAAAAAAAA has odd bits alone, giving 0.
  struct {
    uint32_t mask, pairs;
  } const cases[] = {{0xF, 2}, {0xAAAAAAAA, 0}, {0x55555555, 16}, {0x3, 1}, {0x30, 1}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(b.SetScopeAudioPairs(c.mask), -1);
    EXPECT_EQ(g_pairs, c.pairs) << std::hex << c.mask;
  }
  int calls = g_pairCalls;
  EXPECT_EQ(b.SetScopeAudioPairs(0xFFFFFFFF), -1);
  EXPECT_EQ(g_pairCalls, calls) << "mask -1 changes nothing";
  // scope is destroyed before b, so the board must not keep its address.
  b.m_scope = nullptr;
}

} // namespace
