// Board base class: construction defaults, the settings read by the
// constructor and by Open, the scope engine rule, the base defaults of every
// virtual slot, destruction and the NMOS thread.
#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deviostate.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"
#include "vclock.h"

namespace {

// Exercises CDevio itself through FakeBoard objects. Most tests put values in the settings store
// first, then construct a board, which reads one group of settings, and often call Open(), which
// reads another, and finally look at the members. Calls written b.CDevio::Open() or
// b.CDevio::Status() go to the base version whatever FakeBoard overrides. Boards also share
// process-wide state: g_devio holds the routing lock and the monitor handle, and g_devioServices
// holds hooks that must be set before the board code that calls them runs.
static const char* const kDevio = KVCFG_XJQ_ADVANCED_DEVIO;
static const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

using BaseTest = DevioStoreTest;

// ---------------------------------------------------------------------------
// Board number and settings key.

struct BoardKeyCase {
  uint32_t flags;
  // The constructor and Open() can choose different keys for the same flags, so each has its own
  // column.
  const char* constructorKey;
  const char* openKey;
  uint32_t boardIndex; // after Open with the same flags
};

class BoardKey : public DevioStoreTest, public ::testing::WithParamInterface<BoardKeyCase> {};

// Not all bits of the flags count toward the number: 0xC0000105 is board 5. Numbers past the limit
// fall back to board 0, and the limit differs: the constructor stops at 63, while Open() takes 64
// as well. So 64 starts under Internal0 and moves to Internal64, whereas 65 and 0x1003 stay at
// Internal0 in both.
TEST_P(BoardKey, KeyFollowsTheBoardNumberOfTheFlags)
{
  const BoardKeyCase& c = GetParam();
  FakeBoard b(c.flags);
  EXPECT_STREQ(b.m_cfgKey, c.constructorKey);
  b.Open(1, 0, c.flags, nullptr);
  EXPECT_STREQ(b.m_cfgKey, c.openKey);
  EXPECT_EQ(b.GetBoardIndex(), c.boardIndex);
}

INSTANTIATE_TEST_SUITE_P(Flags, BoardKey,
                         ::testing::Values(BoardKeyCase{0, "XJQ\\Internal0", "XJQ\\Internal0", 0},
                                           BoardKeyCase{3, "XJQ\\Internal3", "XJQ\\Internal3", 3},
                                           BoardKeyCase{0xC0000105, "XJQ\\Internal5", "XJQ\\Internal5", 5},
                                           BoardKeyCase{63, "XJQ\\Internal63", "XJQ\\Internal63", 63},
                                           BoardKeyCase{64, "XJQ\\Internal0", "XJQ\\Internal64", 64},
                                           BoardKeyCase{65, "XJQ\\Internal0", "XJQ\\Internal0", 0},
                                           BoardKeyCase{0x1003, "XJQ\\Internal0", "XJQ\\Internal0", 0}));

TEST_F(BaseTest, ConstructorSettingsComeFromTheBoardKeyOfItsNumber)
{
  // Stored before the boards exist, because the constructor reads the value. The two keys hold
  // different numbers, so the member tells which key was used.
  setDword("XJQ\\Internal2", "PlayFlags", 7);
  setDword("XJQ\\Internal0", "PlayFlags", 9);
  FakeBoard b2(2);
  EXPECT_EQ(b2.m_playFlags, 7u);
  FakeBoard b64(64); // read under board 0 by the constructor
  EXPECT_EQ(b64.m_playFlags, 9u);
}

// ---------------------------------------------------------------------------
// Construction defaults.

TEST_F(BaseTest, RecordsAndStateStartAtTheDefaultFormat)
{
  FakeBoard b;
  // One frame at 30000/1001 lasts 33366.67 microseconds; the fraction is dropped.
  EXPECT_EQ(b.m_sys.framePeriodUs, 33366u);
  EXPECT_EQ(b.m_sys.dataRate, 192000u + 138378u);
  EXPECT_EQ(b.m_sys.ioAlignment, 2048u);
  EXPECT_EQ(b.m_sys.largestFrame, 5184000u);
  EXPECT_EQ(b.m_vid.bmi.compression, 0x32767579u);
  // 3840 bytes a line times 1080 lines.
  EXPECT_EQ(b.m_vid.bmi.sizeImage, 4147200u);
  EXPECT_EQ(b.m_vid.bytesPerLine, 3840u);
  EXPECT_EQ(b.m_vid.rate, 30000u);
  EXPECT_EQ(b.m_vid.scale, 1001u);
  EXPECT_EQ(b.m_vid.quality, 6000); // "DefaultQuality" default
  EXPECT_EQ(b.m_aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(b.m_aud.wfx.blockAlign, 4);
  EXPECT_EQ(b.m_aud.fccHandler, 0x736F7774u);
  EXPECT_EQ(b.m_state.marker, MEDIACMD_MARKER);
  EXPECT_EQ(b.m_state.size, MEDIACMD_STD_SIZE);
  EXPECT_EQ(b.m_state.command, 19);
  // GetStatus2() answers this word, so the table of base slots below expects the same number from
  // a board that has had no command.
  EXPECT_EQ(b.m_state.speed, 0x7FFFFFFF);
  EXPECT_EQ(b.m_state.value, 0);
  // A new board is its own master, so its clock calls need no null check. SetMasterBoard(nullptr)
  // returns to this state.
  EXPECT_EQ(b.m_master, &b);
  EXPECT_EQ(b.m_curStatus, &b.m_frameStatus);
  uint8_t* statusText = b.m_frameStatus.ancillary; // packed record: read by value
  EXPECT_EQ(statusText, reinterpret_cast<uint8_t*>(b.m_statusText));
  EXPECT_EQ(b.m_openArg, 0xFFFFFFFFu);
  EXPECT_EQ(b.m_dataChannels, 1u);
  EXPECT_EQ(b.m_openData, 1u);
  // The first cadence step of 48 kHz at 29.97.
  EXPECT_EQ(b.m_audioCadence.lastStep, 1601);
  // 48000 x 1001 / 1000 = 48048 samples go into 30 frames, 1601.6 to a frame. The first step is
  // therefore 1601, with the fraction carried to later frames.
  EXPECT_EQ(b.m_audioCadence.numerator, 48048);
  EXPECT_EQ(b.m_audioCadence.denominator, 30);
}

TEST_F(BaseTest, ListsAndTablesExistAsConstructed)
{
  FakeBoard b;
  ASSERT_NE(b.m_recQ, nullptr);
  ASSERT_NE(b.m_playQ, nullptr);
  ASSERT_NE(b.m_previewQ, nullptr);
  ASSERT_NE(b.m_audioPlayQ[0], nullptr);
  ASSERT_NE(b.m_frameRecords, nullptr);
  ASSERT_NE(b.m_overlayTexts, nullptr);
  // Only the play list of pair 0 is made by the constructor. Code that uses another pair, or a
  // record list of any pair, has to expect null until the list is made.
  for (int i = 1; i < DEVIO_AUDIO_PAIRS; ++i) EXPECT_EQ(b.m_audioPlayQ[i], nullptr) << i;
  for (int i = 0; i < DEVIO_AUDIO_PAIRS; ++i) EXPECT_EQ(b.m_audioRecQ[i], nullptr) << i;

  uint32_t w[8];
  // Copied out so that the record can be read as words. Words 2 and 5 are not checked.
  memcpy(w, b.m_curFrameRecord.data, sizeof(w));
  EXPECT_EQ(w[0], 0u);
  EXPECT_EQ(w[1], 1u);
  EXPECT_EQ(w[3], 100u);
  EXPECT_EQ(w[4], 24u);
  EXPECT_EQ(w[6], 0u);
  EXPECT_EQ(w[7], 2u);

  for (int i = 0; i < 32; ++i) {
    // The map starts as identity, one bit per channel: entry 0 is 1, entry 5 is 32.
    EXPECT_EQ(b.m_audioMapIn[i], 1u << i);
    EXPECT_EQ(b.m_loudMode[i], 1);
    EXPECT_FLOAT_EQ(b.m_loudRef[i], 41.0f);
  }
  // Both orders hold the same eight sources. They differ after the first two places, where VITC
  // goes on with 1 and 16 and LTC with 2 and 4.
  const uint32_t vitc[8] = {32, 64, 1, 16, 2, 4, 8, 0x10000000};
  const uint32_t ltc[8] = {32, 64, 2, 4, 1, 16, 8, 0x10000000};
  EXPECT_EQ(memcmp(b.m_vitcPrecedence, vitc, sizeof(vitc)), 0);
  EXPECT_EQ(memcmp(b.m_ltcPrecedence, ltc, sizeof(ltc)), 0);
  for (const DevioTcRecord& t : b.m_tc) {
    EXPECT_EQ(t.type, 4);
    EXPECT_EQ(t.value, -1);
  }
  EXPECT_EQ(b.m_tc7.type, 69);

  // Information record: texts empty, the timecode-type words -1.
  for (char* t : b.m_info.text) EXPECT_EQ(t, nullptr);
  EXPECT_EQ(b.m_info.number[0], 0);
  // Word 27 starts at -1 where its neighbours start at 0, so clearing the whole record would not
  // be enough to initialise it.
  EXPECT_EQ(b.m_info.number[27], -1);
  EXPECT_EQ(b.m_info.number[2], 0); // byte 804
}

// ---------------------------------------------------------------------------
// Settings read by the constructor.

TEST_F(BaseTest, UncompressedNeedsTenOrMoreBits)
{
  setDword("XJQ\\Internal0", "Compression", 4096);
  // Too few bits for compression 4096. The constructor raises them to 10 in all three depth
  // members, not only in the one named after the setting.
  setDword("XJQ\\Internal0", "Bits", 8);
  FakeBoard b;
  EXPECT_EQ(b.m_compression, 4096u);
  EXPECT_EQ(b.m_bits, 10u);
  EXPECT_EQ(b.m_effBits, 10u);
  EXPECT_EQ(b.m_bitDepth, 10u);
}

TEST_F(BaseTest, UncompressedOnlyHostForcesTheCompression)
{
  // The host switch wins over the stored compression: 0x1000000 becomes 4096 in both the set and
  // the effective member. The stored 12 bits already satisfy the minimum of 10 and are kept.
  setDword(kDevio, "UncompressedOnly", 1);
  setDword("XJQ\\Internal0", "Compression", 0x1000000);
  setDword("XJQ\\Internal0", "Bits", 12);
  FakeBoard b;
  EXPECT_EQ(b.m_compression, 4096u);
  EXPECT_EQ(b.m_effCompression, 4096u);
  EXPECT_EQ(b.m_bits, 12u);
}

TEST_F(BaseTest, ConstructorNormalisesAndStoresItsSettings)
{
  // Zero is not accepted as a source and becomes 1.
  setDword(kUnc, "AlphaChromaSource", 0);
  // Limited to 10000, and the limited number is also what the video record carries.
  setDword("XJQ\\Internal0", "DefaultQuality", 20000);
  // Standard definition is off and high definition keeps its default of on, which gives format 2.
  setDword(kUnc, "EnableStandardDef", 0);
  // This setting and the next are combined in one word, which reads 3 when both are on.
  setDword("XJQ\\Internal0", "VerticalBlankEnabled", 1);
  setDword("XJQ\\Internal0", "VerticalBlankSaveRawData", 1);
  setDword("XJQ\\Internal0", "LTCSourcePrecedence5", 77);
  setDword("XJQ\\Internal0", "PlayDelay", 9);
  FakeBoard b;
  EXPECT_EQ(b.m_alphaChromaSource, 1u);
  EXPECT_EQ(b.m_quality, 10000u);
  EXPECT_EQ(b.m_vid.quality, 10000);
  EXPECT_EQ(b.m_hdsdFormat, 2u);
  EXPECT_EQ(b.m_vbWord, 3u);
  EXPECT_EQ(b.m_ltcPrecedence[5], 77u);
  EXPECT_EQ(b.m_playDelay, 9);

  // "Stored" settings are written back with their defaults; "read" ones are not.
  struct Stored {
    const char* key;
    const char* name;
    uint32_t value;
  } const stored[] = {
    {"XJQ\\Internal0", "VideoLinkMethod", 1}, {kUnc, "UseTwoWire4k", 0},
    {"XJQ\\Internal0", "AvCodecCompression", 0}, {"XJQ\\Internal0", "AllowAltCompression", 0},
    {kUnc, "EnableHighDef", 1}, {kUnc, "RP215EncodeLine", 6}, {kUnc, "RP215AllowSearch", 0},
    {"XJQ\\Internal0", "VITCSourcePrecedence3", 16}, {"XJQ\\Internal0", "LTCSourcePrecedence7", 0x10000000},
    {kUnc, "DefaultLUTEnable", 0}, {kUnc, "DefaultLUTLinear", 0},
  };
  for (const Stored& s : stored) {
    // A start value found in no row, so a read that leaves v alone cannot pass as a match.
    uint32_t v = 0xDEAD;
    EXPECT_TRUE(getDword(s.key, s.name, &v)) << s.name;
    EXPECT_EQ(v, s.value) << s.name;
  }
  uint32_t v;
  // Reading these settings must not create them: a missing value stays missing, and a later change
  // of its default still takes effect.
  EXPECT_FALSE(getDword("XJQ\\Internal0", "RecordFlags", &v));
  EXPECT_FALSE(getDword("XJQ\\Internal0", "Bits", &v));
  EXPECT_EQ(getString("XJQ\\Internal0", "DropFrameLogName"), "");
}

// ---------------------------------------------------------------------------
// Settings read by Open.

struct OpenSettingCase {
  // Rows with a null key belong to one board and are looked up under Internal1, the board these
  // tests open. Rows with a key are shared by the boards.
  const char* key; // null: the board key
  const char* name;
  // A pointer to the member, so that one test body serves every row.
  uint32_t CDevio::*member;
  uint32_t def;
};

class OpenSettings : public DevioStoreTest, public ::testing::WithParamInterface<OpenSettingCase> {};

TEST_P(OpenSettings, MissingValueTakesItsDefaultAndIsStored)
{
  const OpenSettingCase& s = GetParam();
  FakeBoard b(1);
  // Spoils the member after construction. The default found afterwards must therefore come from
  // Open() and not from the constructor.
  b.*(s.member) = 0xABCDEF;
  b.Open(1, 0, 1, nullptr);
  const char* key = s.key ? s.key : "XJQ\\Internal1";
  EXPECT_EQ(b.*(s.member), s.def);
  uint32_t v = 0xDEAD;
  EXPECT_TRUE(getDword(key, s.name, &v));
  // Open() writes the default back, so after the first open the store holds a value for each of
  // these settings.
  EXPECT_EQ(v, s.def);
}

TEST_P(OpenSettings, PresentValueIsTaken)
{
  const OpenSettingCase& s = GetParam();
  const char* key = s.key ? s.key : "XJQ\\Internal1";
  // No row has 7 as its default, so finding 7 proves that the stored value was read.
  setDword(key, s.name, 7);
  FakeBoard b(1);
  b.Open(1, 0, 1, nullptr);
  EXPECT_EQ(b.*(s.member), 7u);
}

INSTANTIATE_TEST_SUITE_P(
  Table, OpenSettings,
  ::testing::Values(OpenSettingCase{kUnc, "F2Dominant", &CDevio::m_f2Dominant, 0},
                    OpenSettingCase{kDevio, "CurrentAudioInput", &CDevio::m_audioInputCurrent, 0},
                    OpenSettingCase{kDevio, "AudioMonitor", &CDevio::m_audioMonitor, 0},
                    OpenSettingCase{kDevio, "SuperimposeX", &CDevio::m_superimposeX, 240},
                    OpenSettingCase{kDevio, "SuperimposeY", &CDevio::m_superimposeY, 300},
                    OpenSettingCase{kUnc, "HDSDITransferType", &CDevio::m_transferType, 256},
                    OpenSettingCase{kDevio, "MaxFrameUnits", &CDevio::m_maxFrameUnits, 5},
                    OpenSettingCase{kUnc, "VideoSizeY", &CDevio::m_videoSizeY, 34},
                    OpenSettingCase{kUnc, "VideoSizeW", &CDevio::m_videoSizeW, 720},
                    OpenSettingCase{kUnc, "VideoRate", &CDevio::m_videoRate, 24},
                    OpenSettingCase{nullptr, "DATABaudRate", &CDevio::m_comBaud, 38400},
                    OpenSettingCase{nullptr, "DATAParity", &CDevio::m_comParity, 1},
                    OpenSettingCase{nullptr, "VariCamEnabled", &CDevio::m_variCam, 0xFFFFFFFF},
                    OpenSettingCase{nullptr, "RecordStartDuration", &CDevio::m_recordStartDuration, 0xFFFFFFFF},
                    OpenSettingCase{nullptr, "VideoInputCurrent", &CDevio::m_videoInputCurrent, 256},
                    OpenSettingCase{nullptr, "AudioOutputCurrent", &CDevio::m_audioOutputCurrent, 1024},
                    OpenSettingCase{nullptr, "VideoOutputAnalog", &CDevio::m_videoOutputAnalog, 1},
                    OpenSettingCase{KVCFG_XJQ_CONFIG, "AllowIndependentChannelConfigs", &CDevio::m_independentConfigs,
                                0}));

struct OpenRuleCase {
  const char* name;
  // A list of names and numbers, so that a row stores only the settings it is about and the others
  // stay missing.
  std::vector<std::pair<std::string, uint32_t>> devio; // values under "XJQ\Advanced\DevIO"
  int32_t kind;
  uint16_t audioBits;
  uint32_t encode, decode, enabled, markAlpha;
  // Separate from enabled: arming depends on the kind of board, the decode channel and the sample
  // size.
  int armed;
};

class OpenRules : public DevioStoreTest, public ::testing::WithParamInterface<OpenRuleCase> {};

TEST_P(OpenRules, SmpteAndLogoSettingsAreNormalised)
{
  const OpenRuleCase& r = GetParam();
  for (const auto& kv : r.devio) setDword(kDevio, kv.first.c_str(), kv.second);
  FakeBoard b(0, r.kind);
  // Set between construction and Open(), since Open() looks at the sample size when it decides on
  // arming.
  b.m_aud.wfx.bitsPerSample = r.audioBits;
  b.Open(1, 0, 0, nullptr);
  EXPECT_EQ(b.m_smpteEncodeChannel, r.encode);
  EXPECT_EQ(b.m_smpteDecodeChannel, r.decode);
  EXPECT_EQ(b.m_smpteEnabled, r.enabled);
  EXPECT_EQ(b.m_markAlpha, r.markAlpha);
  EXPECT_EQ(b.m_smpteSetup.armed, r.armed);
}

// When the enable word is set it becomes 3 and both channels end up equal: encode 3 alone gives 3
// and 3, and with decode 4 the pair becomes 4 and 4. With the word at 0 the channels stay as
// stored. Encode channel 40 is dropped to 0 because it is above 32. A DeckLink board with decode
// channel 2 arms at 16 bits but not at 24, although the enable word is 0.
INSTANTIATE_TEST_SUITE_P(
  Table, OpenRules,
  ::testing::Values(
    OpenRuleCase{"EncodeOnlyCopiesToDecode", {{"SmpteAudioEnabled", 1}, {"SmpteAudioEncodeChannel", 3}}, 0, 16, 3, 3, 3, 0, 0},
    OpenRuleCase{"DecodeWins", {{"SmpteAudioEnabled", 5}, {"SmpteAudioEncodeChannel", 3}, {"SmpteAudioDecodeChannel", 4}}, 0, 16, 4, 4, 3, 0, 0},
    OpenRuleCase{"NotEnabledKeepsBoth", {{"SmpteAudioEncodeChannel", 3}, {"SmpteAudioDecodeChannel", 4}}, 0, 16, 3, 4, 0, 0, 0},
    OpenRuleCase{"ChannelAbove32IsDropped", {{"SmpteAudioEncodeChannel", 40}}, 0, 16, 0, 0, 0, 0, 0},
    OpenRuleCase{"HardwareBoardArms", {{"SmpteAudioDecodeChannel", 2}}, DEVIO_KIND_DECKLINK, 16, 0, 2, 0, 0, 1},
    OpenRuleCase{"HardwareBoardNeeds16Bits", {{"SmpteAudioDecodeChannel", 2}}, DEVIO_KIND_DECKLINK, 24, 0, 2, 0, 0, 0},
    OpenRuleCase{"MarkAlphaAbove100ReadsAs0", {{"vMarkAlpha", 150}}, 0, 16, 0, 0, 0, 0, 0},
    OpenRuleCase{"MarkAlphaKept", {{"vMarkAlpha", 60}}, 0, 16, 0, 0, 0, 60, 0}),
  [](const ::testing::TestParamInfo<OpenRuleCase>& i) { return std::string(i.param.name); });

TEST_F(BaseTest, SuperimposeMovesToTheDisplayWhenVgaOnly)
{
  // With this setting the request leaves the board: its own member reads 0 and the process-wide
  // request for the display reads 1.
  setDword(kDevio, "SuperimposeVGAOnly", 1);
  setDword(kDevio, "Superimpose", 1);
  FakeBoard b;
  b.Open(1, 0, 0, nullptr);
  EXPECT_EQ(b.m_superimpose, 0u);
  EXPECT_EQ(g_devio.superimposeRequest, 1);
}

TEST_F(BaseTest, AudioMapsComeFromTheirBinarySettings)
{
  uint32_t map[16];
  // No entry equals the identity bit of its place, so a map left at its default would show.
  for (int i = 0; i < 16; ++i) map[i] = 0x100u + i;
  uint32_t len = sizeof(map);
  ASSERT_EQ(kvCFGValueBinary(KV_CFG_SHARED, "XJQ\\Internal0", "AudioMappingInput", map, &len, 1), 0);
  // Twelve bytes, fewer than the map needs. The block must be ignored as a whole; taking its first
  // three words would mix two maps.
  uint32_t small[3] = {9, 9, 9};
  len = sizeof(small);
  ASSERT_EQ(kvCFGValueBinary(KV_CFG_SHARED, "XJQ\\Internal0", "AudioMappingOutput", small, &len, 1), 0);
  FakeBoard b;
  b.Open(1, 0, 0, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b.m_audioMapIn[i], 0x100u + i);
  // A block of 16 words is long enough, but it covers only the first half of the 32 entries. The
  // rest keep their identity bits.
  EXPECT_EQ(b.m_audioMapIn[16], 1u << 16);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b.m_audioMapOut[i], 1u << i) << "a short block is not taken";
}

// ---------------------------------------------------------------------------
// Base Open, Close and the scope engine.

static int g_scopesMade;
// File-wide because the hooks are plain functions. Each test that uses the counters sets them to
// zero first.
static int g_scopesDeleted;
// Hands out a heap int in place of an engine. The pointer is opaque to the tests, and
// deleteScope() casts it back to int so that delete matches new.
static CWaveVector* makeScope(CDevio*)
{
  ++g_scopesMade;
  return reinterpret_cast<CWaveVector*>(new int(0));
}
static void deleteScope(CWaveVector* s)
{
  ++g_scopesDeleted;
  delete reinterpret_cast<int*>(s);
}

struct ScopeRuleCase {
  const char* name;
  int32_t kind;
  uint32_t flags;
  // An int, not the unsigned type of the setting, so that -1 can say that the setting is not
  // stored.
  int disableVectorScope; // -1: missing
  uint32_t scopeHost;
  bool made;
};

class ScopeRule : public DevioStoreTest, public ::testing::WithParamInterface<ScopeRuleCase> {};

TEST_P(ScopeRule, ScopeEngineIsMadeOnlyWhereAllowed)
{
  const ScopeRuleCase& c = GetParam();
  // Both hooks are in place before Open(), which calls the first, and stay for Close() and the
  // destructor, which may call the second.
  g_devioServices.scopeCreate = makeScope;
  g_devioServices.scopeDelete = deleteScope;
  g_scopesMade = g_scopesDeleted = 0;
  if (c.disableVectorScope >= 0) setDword(kDevio, "DisableVectorScope", (uint32_t)c.disableVectorScope);
  if (c.scopeHost) setDword(kDevio, "ScopeHost", 1);
  {
    // The inner block ends the board's life before the last comparison, so an engine deleted once
    // by Close() and again by the destructor would be noticed.
    FakeBoard b(0, c.kind);
    // The base Open() fails for each case but does its work all the same: where the rule allows an
    // engine it is there after the -1. A derived Open() must not take this answer as a sign that
    // nothing was set up.
    EXPECT_EQ(b.CDevio::Open(1, 0, c.flags, nullptr), -1) << "the base Open never succeeds";
    EXPECT_EQ(b.m_scope != nullptr, c.made);
    b.CDevio::Open(1, 0, c.flags, nullptr);
    EXPECT_EQ(g_scopesMade, c.made ? 1 : 0) << "a second Open keeps the engine it has";
    EXPECT_EQ(b.CDevio::Close(), 0);
    // Cleared as well as deleted, which keeps the destructor from deleting it again.
    EXPECT_EQ(b.m_scope, nullptr);
    EXPECT_EQ(g_scopesDeleted, c.made ? 1 : 0);
  }
  EXPECT_EQ(g_scopesDeleted, g_scopesMade);
}

// Being a scope host overrides DisableVectorScope, but not the kind of board: the ASIO row is a
// scope host and still gets no engine. Wave audio, ASIO and kinds 5 and 6 are excluded by kind,
// while WASAPI is not. Flag 0x20000000 excludes a board whatever its kind allows.
INSTANTIATE_TEST_SUITE_P(
  Table, ScopeRule,
  ::testing::Values(ScopeRuleCase{"Default", DEVIO_KIND_VGA, 0, -1, 0, true},
                    ScopeRuleCase{"Disabled", DEVIO_KIND_VGA, 0, 1, 0, false},
                    ScopeRuleCase{"DisabledButScopeHost", DEVIO_KIND_VGA, 0, 1, 1, true},
                    ScopeRuleCase{"WaveAudio", DEVIO_KIND_WAVE, 0, -1, 0, false},
                    ScopeRuleCase{"Asio", DEVIO_KIND_ASIO, 0, -1, 1, false},
                    ScopeRuleCase{"Kind5", 5, 0, -1, 0, false},
                    ScopeRuleCase{"Kind6", 6, 0, -1, 0, false},
                    ScopeRuleCase{"PreviewHandle", DEVIO_KIND_DECKLINK, 0x20000000, -1, 0, false},
                    ScopeRuleCase{"Wasapi", DEVIO_KIND_WASAPI, 0, -1, 0, true}),
  [](const ::testing::TestParamInfo<ScopeRuleCase>& i) { return std::string(i.param.name); });

// Leaves out Close(), so the destructor is the one place left to delete the engine.
TEST_F(BaseTest, DestructorDeletesARemainingScopeEngine)
{
  g_devioServices.scopeCreate = makeScope;
  g_devioServices.scopeDelete = deleteScope;
  g_scopesMade = g_scopesDeleted = 0;
  { FakeBoard b(0, DEVIO_KIND_VGA); b.Open(1, 0, 0, nullptr); }
  EXPECT_EQ(g_scopesMade, 1);
  EXPECT_EQ(g_scopesDeleted, 1);
}

TEST_F(BaseTest, OpenStoresItsArgumentsAndRebuildsTheKey)
{
  FakeBoard b(2);
  b.CDevio::Open(0x30, 77, 0x4005, nullptr);
  EXPECT_EQ(b.m_openArg, 0x30u);
  EXPECT_EQ(b.m_openValue, 77u);
  EXPECT_EQ(b.m_openFlags, 0x4005u);
  // The number comes from the flags of this call, not from the 2 given to the constructor. The
  // 0x4000 in the flags does not count toward it, although m_openFlags keeps the full word.
  EXPECT_STREQ(b.m_cfgKey, "XJQ\\Internal5");
}

// ---------------------------------------------------------------------------
// Every base slot answers its default on a board that overrides nothing else.

struct BaseSlotCase {
  const char* name;
  // Each result is widened to 64 bits so that integers, pointers and flags fit one column.
  // Unsigned results stay positive: 0x80000000 is compared as 2147483648.
  std::function<int64_t(CDevio&)> call;
  int64_t expected;
};

// Rows whose result depends on the clock or on free memory multiply it by 0 and add this mark.
// They check only that the call returns.
static const int64_t kAny = INT64_MIN; // result not fixed (clock values)

// Calls the slots one after another on a single board, so the order of the rows matters: "Frame"
// stores frame number 42, and "FrameNoOutputs" relies on finding it there.
TEST_F(BaseTest, EveryBaseSlotAnswersItsDefault)
{
  FakeBoard b;
  // The open calls keep what the board has: OpenVideo(0x6) against 0x3 gives 0x2, and
  // OpenAudio(0x3C) against 0xF gives 0xC.
  b.m_videoChannels = 0x3;
  b.m_audioChannels = 0xF;
  b.m_dataChannels = 0;
  // This compression makes GetFourCC() answer the codec's code set on the next line instead of the
  // code in the video record.
  b.m_effCompression = 0x80000000u;
  b.m_codecFourCC = 0x61766331;
  b.m_frameBytesBase = 100;
  b.m_frameOffset = 10;
  b.m_pictureOffset = 5;
  // A word that is not zero does not by itself count as set: 1 here gives 0 from IsPlayFlagsSet(),
  // while 2 in the record flags gives 1 from IsRecordFlagsSet().
  b.m_playFlags = 1;
  b.m_recordFlags = 2;
  // With -1 in the command word the "Status" row expects 0, not -1.
  b.m_state.command = -1;
  // With the table switched off, IsLutLinear() answers 1.
  b.m_lutEnable = 0;
  AvFrameStatus status;
  uint32_t ms = 0;
  XJQINFO info;
  // Initialised before GetBoardInfo() fills it and released with DevioInfoDelete() at the end of
  // the test.
  xjqInfoInit(&info);
  XJQAUDIO aud;
  XJQVIDEO vid;
  MEDIACMD cmd;
  DFRAME* none = nullptr;

  // The time rows use the default format. 30 frames x 1001 / 30 = 1001 ms; 96000 samples at 48000
  // are 2000 ms; frame 100 plus 1000 ms at 40000 microseconds a frame is 125. AlignToFrame moves
  // 60 ms to the second frame boundary, 2 x 33.367 = 66 ms.
  const BaseSlotCase slots[] = {
    {"GetSyncPriority", [](CDevio& d) { return (int64_t)d.GetSyncPriority(); }, 0},
    {"SetMasterBoard", [](CDevio& d) { return (int64_t)d.SetMasterBoard(nullptr); }, 0},
    {"MasterSyncGetLocal", [&](CDevio& d) { return (int64_t)d.MasterSyncGetLocal(&ms, 0, 0); }, -1},
    {"SyncGetLocal", [&](CDevio& d) { return (int64_t)d.CDevio::SyncGetLocal(nullptr, 1, 0); }, -1},
    {"MasterGetSyncState", [](CDevio& d) { return (int64_t)d.MasterGetSyncState(); }, 0},
    {"GetSyncState", [](CDevio& d) { return (int64_t)d.GetSyncState(); }, 0},
    {"GetCurMs", [](CDevio& d) { return (int64_t)d.GetCurMs() * 0 + kAny; }, kAny},
    {"FramesToMs", [](CDevio& d) { return (int64_t)d.FramesToMs(30); }, 1001},
    {"MsToFrames", [](CDevio& d) { return (int64_t)d.MsToFrames(1001); }, 30},
    {"SamplesToMs", [](CDevio& d) { return (int64_t)d.SamplesToMs(96000); }, 2000},
    {"MsToSamples", [](CDevio& d) { return (int64_t)d.MsToSamples(2000); }, 96000},
    {"AlignToFrame", [](CDevio& d) { return (int64_t)d.AlignToFrame(0, 60, 33367); }, 66},
    {"FrameAtTime", [](CDevio& d) { return (int64_t)d.FrameAtTime(0, 100, 1000, 40000); }, 125},
    {"NextFrameMs", [](CDevio& d) { return (int64_t)d.NextFrameMs() * 0 + kAny; }, kAny},
    {"AudioPosToMs", [](CDevio& d) { return (int64_t)d.AudioPosToMs(0, 48000, 0, 4800); }, 100},
    {"AudioPosToMsBase", [](CDevio& d) { return (int64_t)d.AudioPosToMsBase(0, 48000, 0, 4800); }, 100},
    {"ClearQueues", [](CDevio& d) { return (int64_t)d.ClearQueues(true, true); }, 0},
    {"ClearRecQ", [](CDevio& d) { return (int64_t)d.ClearRecQ(); }, 0},
    {"ClearPlayQ", [](CDevio& d) { return (int64_t)d.ClearPlayQ(); }, 0},
    {"FlushPlayQ", [](CDevio& d) { return (int64_t)d.FlushPlayQ(0, true); }, 0},
    {"SetSpeedQ", [](CDevio& d) { return (int64_t)d.SetSpeedQ(65520, -1, d.m_playQ, nullptr, d.m_audioPlayQ); }, -1},
    {"SplitFrame", [](CDevio& d) { return (int64_t)d.SplitFrame(d.m_playQ, nullptr); }, -1},
    {"SetAllRep", [](CDevio& d) { return (int64_t)d.SetAllRep(d.m_playQ, nullptr, 3, 0, nullptr); }, 0},
    {"GetWaveVector", [](CDevio& d) { return (int64_t)(intptr_t)d.GetWaveVector(); }, 0},
    {"SetWaveVector", [](CDevio& d) { return (int64_t)d.SetWaveVector(nullptr); }, 0},
    {"BufsInRecQ", [](CDevio& d) { return (int64_t)d.BufsInRecQ(1, 0); }, 0},
    {"BufsInPlayQ", [](CDevio& d) { return (int64_t)d.BufsInPlayQ(0, 0); }, 0},
    {"Open", [](CDevio& d) { return (int64_t)d.CDevio::Open(1, 0, 0, nullptr); }, -1},
    {"Close", [](CDevio& d) { return (int64_t)d.CDevio::Close(); }, 0},
    {"OpenVideo", [](CDevio& d) { return (int64_t)d.OpenVideo(0x6); }, 0x2},
    {"OpenAudio", [](CDevio& d) { return (int64_t)d.OpenAudio(0x3C); }, 0xC},
    {"OpenData", [](CDevio& d) { return (int64_t)d.OpenData(1); }, 0},
    {"GetBoardInfo", [&](CDevio& d) { return (int64_t)d.GetBoardInfo(&info); }, 0},
    {"GetAudioInfo", [&](CDevio& d) { return (int64_t)d.GetAudioInfo(&aud); }, 0},
    {"GetVideoInfo", [&](CDevio& d) { return (int64_t)d.GetVideoInfo(&vid); }, 0},
    {"SetBoardInfo", [&](CDevio& d) { return (int64_t)d.SetBoardInfo(&info); }, 0},
    {"SetAudioInfo", [&](CDevio& d) { return (int64_t)d.SetAudioInfo(&aud); }, 0},
    {"SetInfo", [&](CDevio& d) { return (int64_t)d.SetInfo(&vid); }, 0},
    {"SetSpeed", [](CDevio& d) { return (int64_t)d.SetSpeed(65520, -1); }, -1},
    {"SetModeUnknown", [&](CDevio& d) { mcmdBuildGetItem(&cmd, 999999); return (int64_t)d.SetMode(&cmd); }, -1},
    {"SetModeNull", [](CDevio& d) { return (int64_t)d.SetMode(nullptr); }, -1},
    {"Frame", [&](CDevio& d) { d.m_frameStatus.frameNumber = 42; return (int64_t)d.Frame(&status, &ms, 0); }, 42},
    {"FrameNoOutputs", [](CDevio& d) { return (int64_t)d.Frame(nullptr, nullptr, 0); }, 42},
    {"Status", [](CDevio& d) { return (int64_t)d.Status(); }, 0},
    {"GetStatus2", [](CDevio& d) { return (int64_t)d.GetStatus2(); }, 0x7FFFFFFF},
    {"GetMemAvail", [](CDevio& d) { return (int64_t)d.GetMemAvail() * 0 + kAny; }, kAny},
    {"GetRecFrame", [&](CDevio& d) { return (int64_t)d.GetRecFrame(&none, 1, 0); }, 1},
    {"PutRecFrame", [](CDevio& d) { return (int64_t)d.PutRecFrame(nullptr); }, 2},
    {"GetPlayFrameNoPointer", [](CDevio& d) { return (int64_t)d.GetPlayFrame(nullptr, 100, 1); }, 2},
    {"PutPlayFrameBadMask", [](CDevio& d) { DFRAME* f = fakeFrame(1); return (int64_t)d.PutPlayFrame(&f, 0, 0, 5); }, -1},
    {"GetExtraFrame", [](CDevio& d) { return (int64_t)(intptr_t)d.GetExtraFrame(); }, 0},
    {"PreviewQueueAdd", [&](CDevio& d) { return (int64_t)(intptr_t)d.PreviewQueueAdd(&none, 0); }, 0},
    {"PreviewQueueRemove", [&](CDevio& d) { return (int64_t)d.PreviewQueueRemove(&none); }, -1},
    {"TakeStatusWord", [](CDevio& d) { return (int64_t)d.TakeStatusWord(); }, 0},
    {"AddVBIFrame", [&](CDevio& d) { return (int64_t)d.AddVBIFrame(&none, 1, nullptr, 0); }, -1},
    {"GetVideoChannels", [](CDevio& d) { return (int64_t)d.GetVideoChannels(); }, 0x3},
    {"HasVideo", [](CDevio& d) { return (int64_t)d.HasVideo(); }, 1},
    {"GetAudioChannels", [](CDevio& d) { return (int64_t)d.GetAudioChannels(); }, 0xF},
    {"HasAudio", [](CDevio& d) { return (int64_t)d.HasAudio(); }, 1},
    {"GetDataChannels", [](CDevio& d) { return (int64_t)d.GetDataChannels(); }, 0},
    {"HasData", [](CDevio& d) { return (int64_t)d.HasData(); }, 0},
    {"ComExists", [](CDevio& d) { return (int64_t)d.ComExists(); }, 0},
    {"ComOpen", [](CDevio& d) { return (int64_t)d.ComOpen(); }, 0},
    {"ComClose", [](CDevio& d) { return (int64_t)d.ComClose(); }, 0},
    {"ComWrite", [](CDevio& d) { return (int64_t)d.ComWrite("x", 1); }, 0},
    {"ComRead", [](CDevio& d) { char c; return (int64_t)d.ComRead(&c, 1, 0); }, 0},
    {"ComFlush", [](CDevio& d) { return (int64_t)d.ComFlush(0, 0); }, 0},
    {"SupportsFrameStatus", [](CDevio& d) { return (int64_t)d.SupportsFrameStatus(); }, 1},
    {"GetCompression", [](CDevio& d) { return (int64_t)d.GetCompression(); }, 0x80000000},
    {"GetCompressionFlags", [](CDevio& d) { return (int64_t)d.GetCompressionFlags(); }, 1},
    {"GetFourCCCodec", [](CDevio& d) { return (int64_t)d.GetFourCC(); }, 0x61766331},
    {"IsLutLinear", [](CDevio& d) { return (int64_t)d.IsLutLinear(); }, 1},
    {"GetBitDepth", [](CDevio& d) { return (int64_t)d.GetBitDepth(); }, 8},
    {"GetFrameBytes", [](CDevio& d) { return (int64_t)d.GetFrameBytes(); }, 125},
    {"GetBitmapWord", [](CDevio& d) { return (int64_t)d.GetBitmapWord(); }, 1},
    {"GetFrameOffset", [](CDevio& d) { return (int64_t)d.GetFrameOffset(); }, 10},
    {"GetNativeFourCC", [](CDevio& d) { return (int64_t)d.GetNativeFourCC(); }, 0x32767579},
    {"GetBoardCount", [](CDevio& d) { return (int64_t)d.GetBoardCount(); }, 1},
    {"IsPlayFlagsSet", [](CDevio& d) { return (int64_t)d.IsPlayFlagsSet(); }, 0},
    {"IsRecordFlagsSet", [](CDevio& d) { return (int64_t)d.IsRecordFlagsSet(); }, 1},
    {"GetPlayQueue", [](CDevio& d) { return (int64_t)(d.GetPlayQueue() == d.m_playQ); }, 1},
    {"GetRecQueue", [](CDevio& d) { return (int64_t)(d.GetRecQueue() == d.m_recQ); }, 1},
    {"GetMonitorPlayQueue", [](CDevio& d) { return (int64_t)(intptr_t)d.GetMonitorPlayQueue(1); }, 0},
    {"GetAuxRecQueue", [](CDevio& d) { return (int64_t)(intptr_t)d.GetAuxRecQueue(0); }, 0},
    {"GetExtraQueue", [](CDevio& d) { return (int64_t)(intptr_t)d.GetExtraQueue(); }, 0},
    {"GetExtraQueue2", [](CDevio& d) { return (int64_t)(intptr_t)d.GetExtraQueue2(); }, 0},
    {"GetAVCodecInfo", [&](CDevio& d) { return (int64_t)d.GetAVCodecInfo(&vid); }, 0},
    {"SetAVCodecInfo", [&](CDevio& d) { return (int64_t)(intptr_t)d.SetAVCodecInfo(&vid); }, 0},
    {"NeedCodecInfoSet", [](CDevio& d) { return (int64_t)d.NeedCodecInfoSet(); }, 0},
    {"GetTransferType", [](CDevio& d) { return (int64_t)d.GetTransferType(); }, 256},
    {"NotifyState", [&](CDevio& d) { return (int64_t)d.NotifyState(&b.m_state); }, -1},
  };
  for (const BaseSlotCase& s : slots) {
    SCOPED_TRACE(s.name);
    // The rows get the same board that some of the lambdas also capture, so a change made through
    // either is seen by both.
    int64_t r = s.call(b);
    if (s.expected != kAny) {
      EXPECT_EQ(r, s.expected);
    }
  }
  // The masks granted by the two open rows are also stored in the board, already reduced to the
  // channels it has.
  EXPECT_EQ(b.m_openVideo, 0x2u);
  EXPECT_EQ(b.m_openAudio, 0xCu);
  DevioInfoDelete(&info);
}

TEST_F(BaseTest, FourCCFollowsTheRecordUnlessACodecIsSelected)
{
  FakeBoard b;
  b.m_codecFourCC = 0x61766331;
  // This compression selects no codec, so the codec's code is ignored and the one in the video
  // record is answered.
  b.m_effCompression = 0x1000000;
  EXPECT_EQ(b.GetFourCC(), 0x32767579u);
  // Once the table is on, the answer follows m_lutLinear: 0 at first, then 1.
  b.m_lutEnable = 1;
  EXPECT_EQ(b.IsLutLinear(), 0);
  b.m_lutLinear = 1;
  EXPECT_EQ(b.IsLutLinear(), 1);
  b.m_state.command = 2;
  EXPECT_EQ(b.Status(), 2);
}

TEST_F(BaseTest, TransportCommandsAreRecordedAsTheLastCommand)
{
  FakeBoard b;
  MEDIACMD cmd;
  mcmdBuildPlay(&cmd, 1.0);
  // SetMode() answers a transport command with its value word, so a number other than 0 or -1
  // shows that it was passed through.
  cmd.value = 12;
  EXPECT_EQ(b.SetMode(&cmd), 12);
  EXPECT_EQ(b.m_lastCmdValid, 1);
  EXPECT_EQ(b.m_lastCmd.command, MCMD_PLAY);
  // Normal speed, 1.0, is stored as 65520.
  EXPECT_EQ(b.m_lastCmd.speed, 65520);
  EXPECT_EQ(b.m_lastCmd.size, MEDIACMD_STD_SIZE);

  // An oversized block is recorded at the board's size only.
  std::vector<uint8_t> big(8000, 0x5A);
  // The buffer really is as long as its size word says. Copying by that word would run past the
  // member that records the command.
  MEDIACMD* large = reinterpret_cast<MEDIACMD*>(big.data());
  initMediaCmd(large, MCMD_STOP);
  large->size = 8000;
  EXPECT_EQ(b.SetMode(large), -1); // the value word as built
  EXPECT_EQ(b.m_lastCmd.size, MEDIACMD_STD_SIZE);
  // The command is still recognised, so the block was cut to the board's size and not refused.
  EXPECT_EQ(b.m_lastCmd.command, MCMD_STOP);
}

// ---------------------------------------------------------------------------
// The transport state a command block leaves.

struct StoreCase {
  size_t n;            // bytes of the block kept
  // A word cut in the middle must not be stored in part, since board threads read the command and
  // the speed as single values.
  bool commandKept;    // the command word lies whole inside them
  bool speedKept;
  size_t lastKept;     // one past the last byte taken from the block
};

class StoreStateSize : public DevioStoreTest, public ::testing::WithParamInterface<StoreCase> {};

// Works out for each byte whether it should have been taken, and so checks both that the kept part
// arrived and that nothing behind it was touched.
TEST_P(StoreStateSize, KeepsTheBlocksBytesAndOnlyWholeWords)
{
  const StoreCase& c = GetParam();
  FakeBoard b;
  // Marks the state, so that bytes the call leaves alone can be told from those it writes.
  memset(&b.m_state, 0xEE, sizeof b.m_state);
  std::vector<uint8_t> block(sizeof(MEDIACMD) + 64);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 1);
  MEDIACMD* cmd = reinterpret_cast<MEDIACMD*>(block.data());
  // The two words that are read back get known values on top of the byte pattern.
  cmd->command = MCMD_PLAY;
  cmd->speed = -65520;
  DevioStoreState(&b.m_state, cmd, c.n);
  const uint8_t* kept = reinterpret_cast<const uint8_t*>(&b.m_state);
  for (size_t i = 0; i < sizeof(MEDIACMD); ++i) {
    // The ranges use the offset of the following field as their end, so they hold only while flags
    // follows command and videoMask follows speed in the record.
    const bool inCommand = i >= offsetof(MEDIACMD, command) && i < offsetof(MEDIACMD, flags);
    const bool inSpeed = i >= offsetof(MEDIACMD, speed) && i < offsetof(MEDIACMD, videoMask);
    // Every word from the command to the end frame is taken whole or not at all.
    const bool inWords = i >= offsetof(MEDIACMD, command) && i < offsetof(MEDIACMD, data);
    // Rounds up to the end of the byte's word and compares that with the length. With 38 bytes,
    // byte 36 lies in the word that ends at 40, so bytes 36 and 37 keep the mark although they
    // were supplied.
    const bool wordCut = inWords && (i - i % 4 + 4) > c.n;
    const bool taken = i < c.lastKept && !wordCut && !(inCommand && !c.commandKept) && !(inSpeed && !c.speedKept);
    ASSERT_EQ(kept[i], taken ? block[i] : 0xEE) << "byte " << i;
  }
  // A cut word leaves the previous value in place, here the marks, rather than a mixture of old
  // and new bytes.
  EXPECT_EQ(b.CDevio::Status(), c.commandKept ? MCMD_PLAY : int32_t(0xEEEEEEEEu));
  EXPECT_EQ(b.GetStatus2(), c.speedKept ? -65520 : int32_t(0xEEEEEEEEu));
}

// The sizes lie on and between word borders: 38 cuts the command word, 46 the speed and 50 the
// video mask. The last row is 64 bytes longer than the record and must stop at the record's end.
INSTANTIATE_TEST_SUITE_P(Sizes, StoreStateSize,
                         ::testing::Values(StoreCase{0, false, false, 0},
                                           StoreCase{38, false, false, 36},   // half a command word
                                           StoreCase{40, true, false, 40},
                                           StoreCase{46, true, false, 44},    // half a speed word
                                           StoreCase{50, true, true, 48},     // half a video mask word
                                           StoreCase{MEDIACMD_HEADER_SIZE, true, true, MEDIACMD_HEADER_SIZE},
                                           StoreCase{sizeof(MEDIACMD), true, true, sizeof(MEDIACMD)},
                                           StoreCase{sizeof(MEDIACMD) + 64, true, true, sizeof(MEDIACMD)}),
                         [](const ::testing::TestParamInfo<StoreCase>& i) { return "Bytes" + std::to_string(i.param.n); });

TEST_F(BaseTest, StoredBlockMayBeTheStateItself)
{
  FakeBoard b;
  MEDIACMD play;
  mcmdBuildPlay(&play, 1.0);
  DevioStoreState(&b.m_state, &play, sizeof play);
  // Source and target are the same memory here. Clearing the target first, for example, would
  // destroy the block before it was read.
  DevioStoreState(&b.m_state, &b.m_state, sizeof(MEDIACMD));
  EXPECT_EQ(memcmp(&b.m_state, &play, sizeof play), 0);
}

// A command storm against a thread reading the transport words as board
// threads do: every word read is one that was stored (the thread checker
// sees the stores and loads as whole words).
TEST_F(BaseTest, TransportWordsReadBesideACommandStormAreWhole)
{
  FakeBoard b;
  MEDIACMD play, pause;
  mcmdBuildPlay(&play, 1.0);
  initMediaCmd(&pause, MCMD_PAUSE);
  // Gives the two blocks different words in both places, 65520 and 0 for the speed, so the reader
  // knows every value it may meet.
  pause.speed = 0;
  // Stored before the reader starts. Otherwise it could read the words a new board starts with and
  // count them as wrong.
  DevioStoreState(&b.m_state, &pause, sizeof pause);
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread reader([&] {
    while (!done.load()) {
      const int32_t c = b.CDevio::Status(), s = b.GetStatus2();
      // The words are loaded one after the other, so a play command beside speed 0 is accepted.
      // What is promised is that each word is whole, not that the two belong together.
      if ((c != MCMD_PLAY && c != MCMD_PAUSE) || (s != 65520 && s != 0)) ++odd;
    }
  });
  // The last round has i = 19999, which is odd, so the state ends with the play block.
  for (int i = 0; i < 20000; ++i) DevioStoreState(&b.m_state, i & 1 ? &play : &pause, MEDIACMD_STD_SIZE);
  done = true;
  // Joined before the counter is checked, so no late read is missed and the thread is gone before
  // the board is.
  reader.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(b.CDevio::Status(), MCMD_PLAY);   // the last block stored
  EXPECT_EQ(b.GetStatus2(), 65520);
}

TEST_F(BaseTest, FrameCopiesTheStatusAndTheClock)
{
  FakeBoard b;
  b.m_frameStatus.frameNumber = 77;
  b.m_frameStatus.tc1 = 1234;
  AvFrameStatus out;
  memset(&out, 0, sizeof(out));
  // Taken before the call, so the time that Frame() reports cannot be earlier. The bound of a
  // minute leaves room for a slow machine.
  uint32_t before = vsyncGetCurMs();
  uint32_t ms = 0;
  EXPECT_EQ(b.Frame(&out, &ms, 0), 77);
  EXPECT_EQ(out.tc1, 1234u);
  EXPECT_LE(vsyncMsElapsed(ms, before), 60000u);
}

// ---------------------------------------------------------------------------
// Master board and monitor queue.

TEST_F(BaseTest, MasterClockCallsGoToTheMaster)
{
  FakeBoard master, follower;
  // Makes this board answer clock calls with the time and frame set below. The follower is left
  // without it, so its own answer stays -1.
  master.answerSync = true;
  master.syncMs = 500;
  master.syncFrame = 9;
  master.m_playStartMs = 1234;
  follower.SetMasterBoard(&master);
  uint32_t ms = 0;
  EXPECT_EQ(follower.MasterSyncGetLocal(&ms, 1, 0), 9);
  EXPECT_EQ(ms, 500u);
  // The sync state handed on is the play start time of the master.
  EXPECT_EQ(follower.MasterGetSyncState(), 1234u);
  EXPECT_EQ(master.count("SyncGetLocal"), 1u);
  EXPECT_EQ(follower.count("SyncGetLocal"), 0u);
  // Null does not leave the board without a master; it makes the board its own. The clock call
  // below then reaches the follower itself and gets -1.
  follower.SetMasterBoard(nullptr);
  EXPECT_EQ(follower.m_master, &follower);
  EXPECT_EQ(follower.MasterSyncGetLocal(&ms, 0, 0), -1);
}

TEST_F(BaseTest, MonitorPlayQueueIsTheFirstMatchingDisplayBoards)
{
  FakeBoard board, displayA, displayB;
  auto handle = std::make_unique<AvHandle>();
  // Entries that are not filled must read as null boards with no channels.
  memset(handle.get(), 0, sizeof(AvHandle));
  handle->videoBoards[0] = &displayA;
  handle->videoChannels[0] = 0x1;
  handle->videoBoards[1] = &displayB;
  handle->videoChannels[1] = 0x6;
  board.m_videoMonitorHandle = handle.get();
  EXPECT_EQ(board.GetMonitorPlayQueue(0x4), displayB.m_playQ);
  // Mask 3 touches both displays, bit 0 on the first and bit 1 on the second. The earlier table
  // entry wins.
  EXPECT_EQ(board.GetMonitorPlayQueue(0x3), displayA.m_playQ);
  EXPECT_EQ(board.GetMonitorPlayQueue(0x8), nullptr);
  EXPECT_EQ(board.GetMonitorPlayQueue(0), nullptr);
  // Unbound before the boards go, because the destructor releases a monitor handle it still finds,
  // and this one belongs to the test.
  board.m_videoMonitorHandle = nullptr;
}

// ---------------------------------------------------------------------------
// Destruction.

TEST_F(BaseTest, DestructorFreesQueuedFramesButNotForeignOnes)
{
  uint64_t before = liveFrames();
  DFRAME* foreign = fakeFrame(5);
  ASSERT_NE(foreign, nullptr);
  // The flag says that the frame belongs to someone else: the destructor may take it off the list
  // but must not free it.
  foreign->flags |= DFRAME_F_FOREIGN;
  {
    FakeBoard b;
    // The constructor makes no record list for this pair, so the test makes one. The destructor
    // has to look through the pairs and not only at the lists it always has.
    b.m_audioRecQ[3] = new d_List();
    d_ListInit(b.m_audioRecQ[3]);
    ASSERT_TRUE(d_ListAddHead(b.m_playQ, fakeFrame(1)));
    ASSERT_TRUE(d_ListAddHead(b.m_recQ, fakeFrame(2)));
    ASSERT_TRUE(d_ListAddHead(b.m_previewQ, fakeFrame(3)));
    ASSERT_TRUE(d_ListAddHead(b.m_audioRecQ[3], fakeFrame(4)));
    ASSERT_TRUE(d_ListAddHead(b.m_audioPlayQ[0], foreign));
    b.m_freezeFrame = fakeFrame(6);
    // Taken from KVAlloc, as are the texts and records below, because the board takes them over
    // and frees them itself.
    b.m_deviceNames[2] = static_cast<char*>(KVAlloc(8));
    b.m_namedValues[1].text = static_cast<char*>(KVAlloc(8));
    auto* rec = static_cast<DevioFrameRecord*>(KVAlloc(sizeof(DevioFrameRecord)));
    ASSERT_TRUE(d_ListAddHead(b.m_frameRecords, rec));
    auto* text = static_cast<DevioOverlayText*>(KVAlloc(sizeof(DevioOverlayText)));
    // A second allocation inside the list entry: the text has to be freed before the entry that
    // points to it.
    text->text = static_cast<char*>(KVAlloc(4));
    ASSERT_TRUE(d_ListAddHead(b.m_overlayTexts, text));
    // Five frames the board owns, four in lists and one as the freeze frame, plus the foreign one.
    EXPECT_EQ(liveFrames(), before + 6);
  }
  EXPECT_EQ(liveFrames(), before + 1) << "only the foreign frame is left";
  EXPECT_EQ(foreign->link[2], 0u) << "it was unlinked";
  // Still the test's to free, and possible only because the destructor took it off its list.
  DFrameMem(DFM_FREE, 0, 0, &foreign);
  EXPECT_EQ(liveFrames(), before);
}

TEST_F(BaseTest, RoutingLockLivesWhileBoardsDo)
{
  // The lock's life depends on the number of boards in the process, so the test makes sense only
  // if no earlier test left one behind.
  ASSERT_EQ(g_devio.boardCount.load(), 0);
  {
    FakeBoard a;
    ASSERT_NE(g_devio.routingLock, nullptr);
    // The first board makes the lock and later boards share it. It must survive the end of the
    // second board and go with the last.
    KV_CRITICAL_SECTION* lock = g_devio.routingLock;
    {
      FakeBoard b;
      EXPECT_EQ(g_devio.routingLock, lock);
    }
    EXPECT_EQ(g_devio.routingLock, lock);
  }
  EXPECT_EQ(g_devio.routingLock, nullptr);
}

TEST_F(BaseTest, MonitorBindingsAreReleasedOnDestruction)
{
  // Static because the hook is a plain function pointer, which a lambda that captures a local
  // could not become. It is set to zero on each run.
  static int closes;
  closes = 0;
  g_devioServices.closeHandle = [](AvHandle** h) -> uint32_t {
    ++closes;
    *h = nullptr;
    return 0;
  };
  // Made on the heap and deleted at the end by the test: the hook above only counts and clears the
  // pointer, so closing does not delete the boards.
  FakeBoard* display = new FakeBoard(0, DEVIO_KIND_VGA);
  AvHandle handle;
  memset(&handle, 0, sizeof(handle));
  handle.videoBoards[0] = display;
  handle.videoChannels[0] = 1;
  // The same handle is bound twice, as the display monitor of the process and, below, as the
  // monitor of the board. It must still be closed once.
  g_devio.displayMonitor = &handle;
  g_devio.openHandles = 1;
  {
    FakeBoard b;
    b.m_videoMonitorHandle = &handle;
    // The display follows the clock of a board that is about to go. The destructor has to undo
    // this, or the display would keep a pointer to a deleted master.
    display->SetMasterBoard(&b);
    ASSERT_TRUE(d_ListAddHead(display->m_playQ, fakeFrame(1)));
  }
  EXPECT_EQ(display->m_master, display) << "the display follows its own clock again";
  EXPECT_EQ(d_ListCount(display->m_playQ), 0u) << "its queues were cleared";
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(g_devio.displayMonitor, nullptr);
  delete display;
}

// ---------------------------------------------------------------------------
// NMOS configuration-change thread.

TEST_F(BaseTest, NmosEventMarksTheBoardForReconfiguration)
{
  // Held by a pointer so that the test decides when the destructor runs, which is before the event
  // is closed.
  auto b = std::make_unique<FakeBoard>(3);
  b->Open(1, 0, 3, nullptr);
  char name[160];
  // The name is built from the board number and 'r'. It must be the name the thread waits on, or
  // setting the event would reach nobody.
  snprintf(name, sizeof(name), DEVIO_NMOS_EVENT_TEMPLATE, 3, 'r');
  KVHANDLE ev = kvOSCreateEvent(nullptr, 0, 0, name);
  ASSERT_NE(ev, nullptr);
  ASSERT_EQ(b->StartNmosThread(), 0);
  EXPECT_EQ(b->StartNmosThread(), 0) << "a second start keeps the running thread";
  KVHANDLE first = b->m_nmosThread;
  EXPECT_EQ(b->m_nmosThread, first);
  EXPECT_EQ(b->m_reconfigure.load(), 0);
  kvOSSetEvent(ev);
  // The thread notices the event in its own time, so the flag is polled for up to 400 x 10 ms = 4
  // seconds instead of being read once.
  for (int i = 0; i < 400 && !b->m_reconfigure; ++i) kvOSSleep(10);
  EXPECT_EQ(b->m_reconfigure.load(), 1);
  b.reset(); // stops and joins the thread
  kvOSCloseEvent(ev);
}

// No configuration event is ever set, so the stop has to wake or end the wait by itself. The
// handle is cleared, and the running flag reads 0 after the join.
TEST_F(BaseTest, NmosThreadStopsAndJoinsWithoutAnEvent)
{
  FakeBoard b(4);
  ASSERT_EQ(b.StartNmosThread(), 0);
  ASSERT_NE(b.m_nmosThread, nullptr);
  b.StopNmosThread();
  EXPECT_EQ(b.m_nmosThread, nullptr);
  EXPECT_EQ(b.m_nmosRunning.load(), 0);
}

TEST_F(BaseTest, NmosThreadIsNotStartedWhenDisabled)
{
  // Stored before the start call. The answer is then -1, unlike the 0 given when a thread is
  // already running.
  setDword(kUnc, "DisableNMOS", 1);
  FakeBoard b;
  EXPECT_EQ(b.StartNmosThread(), -1);
  EXPECT_EQ(b.m_nmosThread, nullptr);
}

// ---------------------------------------------------------------------------
// Program folder look-up.

TEST_F(BaseTest, FileExistsInAppDirTakesPlainNamesOnly)
{
  // The test program itself lies in the program's folder.
  char exe[KV_MAX_PATH];
  // readlink() does not end the text with a zero. One byte is left free for it, and the next lines
  // write it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  const char* base = strrchr(exe, '/');
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(CDevio::FileExistsInAppDir(base + 1), 1);
  EXPECT_EQ(CDevio::FileExistsInAppDir("no-such-plugin.k3q"), 0);
  EXPECT_EQ(CDevio::FileExistsInAppDir(nullptr), 0);
  EXPECT_EQ(CDevio::FileExistsInAppDir(""), 0);
  // Refused because of the folder part of the name. A plugin name must not lead out of the
  // program's folder.
  EXPECT_EQ(CDevio::FileExistsInAppDir((std::string("../tests/") + (base + 1)).c_str()), 0);
  EXPECT_EQ(CDevio::FileExistsInAppDir(exe), 0) << "a full path is not a plain name";
}

} // namespace
