// The shared mode commands of the second board family: the texts of each
// member, the record and play start times, refusals and the compression
// choice, on a board of each member driven through SetMode.
#include <ctype.h>
#include <string.h>

#include <string>

#include "boardfamily.h"
#include "fakeboard.h"
#include "vclock.h"

namespace {

// Milliseconds the fake clock reports. SetUp puts it back to 10000, so a test that moved it would
// not shift the start times the next one expects.
uint32_t g_now = 10000;
uint32_t fixedNow(void*) { return g_now; }

// Runs each test on a clock that stands still, so start times computed from "now" can be compared
// to the exact millisecond.
class FamilyTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    // The base fixture is set up first and torn down last, so the fixed clock is only installed
    // while the base's set-up is in place.
    DevioStoreTest::SetUp();
    g_now = 10000;
    vsyncSetMsSource(fixedNow, nullptr);
  }
  void TearDown() override
  {
    // The time source is global to the process. Clearing it keeps fixedNow from answering in tests
    // outside this fixture.
    vsyncSetMsSource(nullptr, nullptr);
    DevioStoreTest::TearDown();
  }
};

// Builds a command block. initMediaCmd runs before the fields are filled in, so the arguments
// given here are what SetMode sees; other fields, such as audioMask, end and speed, are set by the
// caller afterwards.
MEDIACMD block(int command, int32_t item = 0, int32_t value = 0, uint32_t flags = 0)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.item = item;
  c.value = value;
  c.flags = flags;
  return c;
}

// Sets the frame rate as the fraction r / s, so 30000 and 1001 give about 29.97 frames a second,
// or 33.37 ms a frame.
void rate(CBoardFamily& b, uint32_t r, uint32_t s, int32_t height)
{
  b.m_vid.rate = r;
  b.m_vid.scale = s;
  b.m_vid.bmi.height = height;
}

struct NameCase {
  BoardFamilyMember member;
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface rather than TestWithParam, because FamilyTest already brings in testing::Test
// and a second copy of that base would be ambiguous.
class FamilyNames : public FamilyTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FamilyNames, BoardNameAnsweredWhateverTheBlock)
{
  CBoardFamily b(0, GetParam().member);
  for (int command : {MCMD_GET_ITEM, MCMD_SET_ITEM}) {
    // The value 77 and the 0xA80 flags are there to be ignored: the name comes back for get and
    // set alike, the 0xA80 bits are cleared and 0x2040 is set.
    MEDIACMD c = block(command, 60002, 77, 0xA80);
    EXPECT_EQ(b.SetMode(&c), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(c.data), GetParam().name);
    EXPECT_EQ(c.flags & 0xA80u, 0u);
    EXPECT_EQ(c.flags & 0x2040u, 0x2040u);
  }
}

// Items 226 and 227 set the base's channel maps, the ones its get answers
// and the transfers route by; index 32 is taken, a larger one refused.
TEST_P(FamilyNames, RoutingItemsSetTheMapsTheBaseAnswers)
{
  CBoardFamily b(0, GetParam().member);
  b.m_aud.wfx.channels = 16;
  struct Case {
    int32_t item;
    uint32_t index;
    int32_t value;
    bool taken;
  };
  for (const Case& k : {Case{226, 0, 1 << 2, true}, Case{226, 15, 1 << 0, true}, Case{227, 5, 1 << 4, true},
                        Case{226, 32, 7, true}, Case{227, 32, 9, true}, Case{226, 33, 1 << 3, false}}) {
    SCOPED_TRACE(testing::Message() << "item " << k.item << " index " << k.index);
    uint32_t in[DEVIO_AUDIO_MAP_ENTRIES], out[DEVIO_AUDIO_MAP_ENTRIES];
    // The copies hold the expected maps. Only the entry a case should change is updated, so
    // comparing whole maps also catches a write to the wrong entry or the wrong map.
    memcpy(in, b.m_audioMapIn, sizeof in);
    memcpy(out, b.m_audioMapOut, sizeof out);
    MEDIACMD s = block(MCMD_SET_ITEM, k.item, k.value);
    s.audioMask = k.index;
    EXPECT_EQ(b.SetMode(&s), k.taken ? k.value : -1);
    if (k.taken && k.index < 32) (k.item == 226 ? in : out)[k.index] = uint32_t(k.value);
    EXPECT_EQ(memcmp(in, b.m_audioMapIn, sizeof in), 0);
    EXPECT_EQ(memcmp(out, b.m_audioMapOut, sizeof out), 0);
    if (k.index == 32) {
      // Index 32 leaves both maps untouched, yet the value is kept per item: slot 0 for 226, slot
      // 1 for 227.
      EXPECT_EQ(b.m_routingLast[k.item - 226], uint32_t(k.value));
    }
    if (k.index < 16) {
      MEDIACMD g = block(MCMD_GET_ITEM, k.item);
      g.audioMask = k.index;
      b.SetMode(&g);
      EXPECT_EQ(g.value, k.value);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Members, FamilyNames,
                         ::testing::Values(NameCase{BoardFamilyMember::IpVideo, "IPVideo "},
                                           NameCase{BoardFamilyMember::DekTec, " DekTec"},
                                           NameCase{BoardFamilyMember::DeltaCast, " DeltaCast"},
                                           NameCase{BoardFamilyMember::Magewell, "Magewell"},
                                           NameCase{BoardFamilyMember::MatroxFabric, "Matrox Fabric"},
                                           NameCase{BoardFamilyMember::MatroxDsx, "Matrox DSX"}),
                         [](const ::testing::TestParamInfo<NameCase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             if (isalnum((unsigned char)*p)) n += *p;
                           return n;
                         });

TEST_F(FamilyTest, RecordStartTimes)
{
  CBoardFamily b(0, BoardFamilyMember::IpVideo);
  rate(b, 30000, 1001, 1080);
  // A target time is taken as given, plus half a frame.
  MEDIACMD t = block(3, 5000, 0, 0x10006);
  b.SetMode(&t);
  // Half of a 33.37 ms frame is 16 in whole milliseconds, giving 5016. With no 0x400 flag in the
  // block, the end frame is -1.
  EXPECT_EQ(b.m_recordStartMs, 5000u + 16u);
  EXPECT_EQ(b.m_endFrame, -1);
  // Without one: four frames after now, plus half a frame.
  MEDIACMD m = block(3, 0, 0, 0);
  m.end = 300;
  m.flags |= 0x400;
  b.SetMode(&m);
  // Four frames are 133.47 ms, cut to 133, and the half frame adds 16: 10149.
  EXPECT_EQ(b.m_recordStartMs, 10000u + 133u + 16u);
  EXPECT_EQ(b.m_endFrame, 300);
  EXPECT_EQ(b.m_startFrame, 0);
  EXPECT_EQ(b.m_recordCount, 0);
  // Record from a given frame; a given speed is the time-of-day frame.
  MEDIACMD f = block(4, 0, 1234, 0x50);
  f.speed = 777;
  b.SetMode(&f);
  EXPECT_EQ(b.m_startFrame, 1234);
  EXPECT_EQ(b.m_todFrame, 777);
}

TEST_F(FamilyTest, PlayStartsAfterThePlayDelay)
{
  struct Case {
    BoardFamilyMember member;
    uint32_t rate, scale;
    int32_t height, repeat;
    uint32_t flags;
    int32_t item;
    uint32_t start;
  } cases[] = {
      // 6 frames of 720p59.94, repeated twice: 12 periods.
      {BoardFamilyMember::IpVideo, 60000, 1001, 720, 2, 0, 0, 10000 + 200},
      {BoardFamilyMember::DekTec, 30000, 1001, 1080, 1, 0, 0, 10000 + 200},
      {BoardFamilyMember::DeltaCast, 25, 1, 1080, 1, 0x10006, 4321, 4321},
      // Magewell has no start or target times.
      {BoardFamilyMember::Magewell, 25, 1, 1080, 1, 0x10006, 4321, 10000 + 240},
  };
  for (const Case& c : cases) {
    CBoardFamily b(0, c.member);
    rate(b, c.rate, c.scale, c.height);
    b.m_playDelay = 6;
    b.m_frameRepeat = c.repeat;
    MEDIACMD p = block(2, c.item, 0, c.flags);
    b.SetMode(&p);
    // The delay is m_playDelay times m_frameRepeat frame periods: 6 x 2 x 16.68 ms is 200, and 6 x
    // 40 ms is 240 for Magewell. A given target, 4321, is used without the half frame that
    // recording adds.
    EXPECT_EQ(b.m_playTargetMs, c.start) << int(c.member);
    EXPECT_EQ(b.m_playStartMs, c.start);
    // Holds for the blocks that came in with no flags too.
    EXPECT_EQ(p.flags & 0x10006u, 0x10006u);
  }
}

TEST_F(FamilyTest, RefusedItemsAndStatus)
{
  CBoardFamily b(0, BoardFamilyMember::MatroxDsx);
  for (int32_t item : {402, 416, 500, 509, 608, 609, 915}) {
    MEDIACMD g = block(MCMD_GET_ITEM, item, 5);
    EXPECT_EQ(b.SetMode(&g), -1) << item;
    // A refusal also overwrites the value passed in, here 5, with -1.
    EXPECT_EQ(g.value, -1) << item;
  }
  MEDIACMD r = block(MCMD_SET_ITEM, 201, 5);
  EXPECT_EQ(b.SetMode(&r), -1);
  MEDIACMD s = block(MCMD_SET_ITEM, -3, 13);
  b.SetMode(&s);
  // An offset of 13 is not taken and leaves 0, while 64 below is stored.
  EXPECT_EQ(b.m_frameOffset, 0);
  MEDIACMD s2 = block(MCMD_SET_ITEM, -3, 64);
  b.SetMode(&s2);
  EXPECT_EQ(b.m_frameOffset, 64);
  MEDIACMD st = block(0, 0, 42, 0x40);
  b.SetMode(&st);
  EXPECT_EQ(b.m_startFrame, 42);
  MEDIACMD q = block(12);
  b.SetMode(&q);
  // Command 12 is replaced in the block by the command held in the board's state.
  EXPECT_EQ(q.command, b.m_state.command);
}

TEST_F(FamilyTest, CompressionChoiceDefaults)
{
  struct Case {
    uint32_t recordType;
    int32_t height;
    uint32_t selected;
    uint32_t expect;
  } cases[] = {
      {4, 1080, 0, 0x8000},          {4, 1080, 0x80, 0x80},      {8, 486, 0, 512},
      {8, 1080, 0, 0x10000},         {0x8000, 1080, 0x40, 128},  {0x10000, 1080, 0x40, 0x2000000},
      {0x40000, 1080, 0, 2048},      {0x2000000, 1080, 0x10, 4}, {1, 1080, 0x123, 0x123},
  };
  for (const Case& c : cases) {
    CBoardFamily b(0, BoardFamilyMember::DeltaCast);
    b.m_vid.bmi.height = c.height;
    b.m_encodeFormat = c.recordType;
    b.m_compression = c.selected;
    // Cleared because a codec code would take the place of the value under test, as the last part
    // of this test shows.
    b.m_codecFourCC = 0;
    MEDIACMD g = block(MCMD_GET_ITEM, 731);
    EXPECT_EQ(uint32_t(b.SetMode(&g)), c.expect) << std::hex << c.recordType;
    EXPECT_EQ(g.speed, 8192);
    EXPECT_EQ(g.flags & 0x560u, 0x560u);
  }
  // A codec family's code replaces the value.
  CBoardFamily b(0, BoardFamilyMember::DeltaCast);
  b.m_encodeFormat = 4;
  b.m_codecFourCC = 0x646E7268u;
  MEDIACMD g = block(MCMD_GET_ITEM, 731);
  EXPECT_EQ(b.SetMode(&g), 0x8003);
  EXPECT_EQ(uint32_t(g.end), 0x646E7268u);
}

TEST_F(FamilyTest, MonitorGetWithoutMonitorAnswersZero)
{
  CBoardFamily b(0, BoardFamilyMember::DekTec);
  MEDIACMD g = block(MCMD_GET_ITEM, 64000, 9);
  // Unlike a refused item, the answer is 0 and not -1, and it replaces the 9 passed in.
  EXPECT_EQ(b.SetMode(&g), 0);
  EXPECT_EQ(g.value, 0);
}

} // namespace
