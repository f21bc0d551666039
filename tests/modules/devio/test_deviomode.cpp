// Board mode commands: transport bookkeeping, the get and set item tables,
// refusals of out-of-range items, routing, names, bounded copies and the
// check of file names that arrive in command blocks.
#include <string>

#include "deviomode.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"

namespace {

// Settings shared by the boards are expected under this key; a board's own settings are looked up
// under its m_cfgKey instead.
static const char* const kDevio = KVCFG_XJQ_ADVANCED_DEVIO;

using ModeTest = DevioStoreTest;

// The command can be replaced so that the same block also serves as a set without a value, as the
// unknown-item test needs.
static MEDIACMD getBlock(int32_t item, int command = MCMD_GET_ITEM)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.item = item;
  return c;
}

// 0x40 goes with the value word. Tests that fill more words add further bits, such as 0x20 for the
// masks of item 306, 0x100 for start and 0x2000 for data.
static MEDIACMD setBlock(int32_t item, int32_t value, uint32_t flags = 0x40)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = item;
  c.value = value;
  c.flags = flags;
  return c;
}

// ---------------------------------------------------------------------------
// Get items that answer a board member: item, how the board is prepared,
// the expected value, words and flag bits.

struct GetCase {
  int32_t item;
  // Null means the item is asked of the board just as FakeBoard's constructor left it.
  std::function<void(FakeBoard&)> prepare;
  int32_t value;
  int32_t start;   // INT32_MIN: not checked
  int32_t end;
  // Tested as a subset: extra bits in the answer don't fail the row, and 0 here checks nothing.
  uint32_t flags;  // bits that must be set
};

// GoogleTest finds this by argument lookup and prints the item number for a failing row instead of
// the raw bytes of the struct. It must stay in the namespace of GetCase to be found.
static void PrintTo(const GetCase& c, std::ostream* os) { *os << "item " << c.item; }

class GetItems : public DevioStoreTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetItems, AnswerValueWordsAndFlags)
{
  const GetCase& c = GetParam();
  FakeBoard b(0);
  // A row with nullptr holds an empty std::function, and calling that would throw
  // std::bad_function_call.
  if (c.prepare) c.prepare(b);
  MEDIACMD cmd = getBlock(c.item);
  int32_t r = b.SetMode(&cmd);
  EXPECT_EQ(r, c.value);
  // The answer travels twice, as the return value and in the block, and callers may read either,
  // so both are compared.
  EXPECT_EQ(cmd.value, c.value);
  if (c.start != INT32_MIN) {
    EXPECT_EQ(cmd.start, c.start);
  }
  if (c.end != INT32_MIN) {
    EXPECT_EQ(cmd.end, c.end);
  }
  EXPECT_EQ(cmd.flags & c.flags, c.flags);
}

// Must stay equal to the INT32_MIN that the test body compares with. -1 could not serve as the
// marker because it is a real answer, for instance the start word of item 735.
constexpr int32_t kAny = INT32_MIN;

// Rows that name both words expect 0x540: 0x40 for the value, 0x100 for start and 0x400 for end.
// Heights come back without their sign, so -1080 in item 315 gives end 1080. Item 316 widens an
// anamorphic 720 to 720 * 4 / 3 = 960, and answers -1 for a width of 1280. Item 1017 folds two
// members into one number: Lo alone gives 1, Hi with Lo gives 2. Item 1037 spreads a record {type
// 2, value 1000, user bits 0x12} over end, value and start.
INSTANTIATE_TEST_SUITE_P(
  Table, GetItems,
  ::testing::Values(
    GetCase{7, [](FakeBoard& b) { b.m_tcSource = 5; }, 5, kAny, kAny, 0x40},
    GetCase{8, [](FakeBoard& b) { b.m_tcType = 3; }, 3, kAny, kAny, 0x40},
    GetCase{20, [](FakeBoard& b) { b.m_playDelay = 4; }, 4, kAny, kAny, 0x40},
    GetCase{209, [](FakeBoard& b) { b.m_smpteDecodeChannel = 3; }, 3, 8, kAny, 0x140}, // mask -1 has 0xC0
    GetCase{215, [](FakeBoard& b) { b.m_audioBits = 24; }, 24, 16, 32, 0x540},
    GetCase{300, [](FakeBoard& b) { b.m_value300 = 77; }, 77, kAny, kAny, 0x40},
    GetCase{315, [](FakeBoard& b) { b.m_vid.bmi.width = 1920; b.m_vid.bmi.height = -1080; }, 0, 1920, 1080, 0x560},
    GetCase{316, [](FakeBoard& b) { b.m_vid.bmi.width = 720; b.m_vid.bmi.height = 486; b.m_anamorphicSD = 1; }, 1,
            486, 960, 0x540},
    GetCase{316, [](FakeBoard& b) { b.m_vid.bmi.width = 1280; }, -1, kAny, kAny, 0x540},
    GetCase{318, [](FakeBoard& b) { b.m_pictureOffset = 6; b.m_vid.bmi.height = -720; }, 6, 720, 720, 0x540},
    GetCase{419, [](FakeBoard& b) { b.m_effBits = 10; }, 0x130001, 10 | 0x800, kAny, 0x2140},
    GetCase{602, nullptr, 1, 1, kAny, 0x2140},
    GetCase{700, [](FakeBoard& b) { b.m_vid.bmi.height = -1080; }, 1080, 1080, kAny, 0x140},
    GetCase{701, [](FakeBoard& b) { b.m_vid.bmi.width = 1280; }, 1280, 1280, kAny, 0x140},
    GetCase{730, [](FakeBoard& b) { b.m_alphaChromaSource = 2; }, 2, 7, kAny, 0x140},
    GetCase{735, nullptr, -1, -1, kAny, 0x40},
    GetCase{739, [](FakeBoard& b) { b.m_audioRateSetting = 1; }, 1, 48000, 48000, 0x540},
    GetCase{744, [](FakeBoard& b) { b.m_videoLinkMethod = 3; }, 3, 0, kAny, 0x140},
    GetCase{800, nullptr, 1, 1, 1, 0x560},
    GetCase{800, [](FakeBoard& b) { b.m_ipVideoType = 64; }, 64, 1, 1, 0x560},
    GetCase{918, nullptr, 0, kAny, kAny, 0x40},
    GetCase{1017, [](FakeBoard& b) { b.m_item1017Lo = 1; }, 1, kAny, kAny, 0},
    GetCase{1017, [](FakeBoard& b) { b.m_item1017Hi = 1; b.m_item1017Lo = 1; }, 2, kAny, kAny, 0},
    GetCase{1037, [](FakeBoard& b) { b.m_tc[0] = {2, 1000, 0x12}; }, 1000, 0x12, 2, 0x540},
    GetCase{1043, [](FakeBoard& b) { b.m_tcExtra[0] = 4; b.m_tcExtra[1] = 5; }, 4, 5, -1, 0x540},
    GetCase{1045, [](FakeBoard& b) { b.m_tcExtra[0] = 9; b.m_tcExtra[1] = 8; }, 1, 9, 8, 0x540},
    GetCase{64015, [](FakeBoard& b) { b.m_syncPriority = 7; }, 7, kAny, kAny, 0},
    GetCase{65546, [](FakeBoard& b) { b.m_queueCapacity = 12; }, 12, 12, kAny, 0},
    GetCase{1100006, [](FakeBoard& b) { b.m_value1100006 = 42; }, 42, kAny, kAny, 0}));

TEST_F(ModeTest, UnknownItemsAnswerMinusOneAndLeaveTheBlockAlone)
{
  FakeBoard b(0);
  for (int command : {MCMD_GET_ITEM, MCMD_SET_ITEM}) {
    for (int32_t item : {0, 9, 12345, 99999999}) {
      MEDIACMD cmd = getBlock(item, command);
      // The copy covers the whole block, data included, so even a -1 written into the value word
      // of an unknown item would show up in the comparison.
      MEDIACMD before = cmd;
      EXPECT_EQ(b.SetMode(&cmd), -1) << item;
      EXPECT_EQ(memcmp(&cmd, &before, sizeof(cmd)), 0) << item;
    }
  }
}

TEST_F(ModeTest, BlocksWithoutMarkerAreRefused)
{
  FakeBoard b(0);
  MEDIACMD cmd = getBlock(7);
  // initMediaCmd has made the block valid and item 7 is one the board answers, so clearing the
  // marker is what brings the refusal.
  cmd.marker = 0;
  EXPECT_EQ(b.SetMode(&cmd), -1);
  EXPECT_EQ(b.SetMode(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Set items.

struct SetCase {
  int32_t item;
  int32_t value;
  // Gets the block as well as the board, because some items take an index from another word: 226
  // reads it from audioMask and 232 from speed.
  std::function<void(FakeBoard&, MEDIACMD&)> prepare;
  std::function<bool(FakeBoard&)> check;
  // What SetMode returns, which can differ from what is stored: item 208 answers 1 while the
  // member becomes 3, and item 64015 answers 3 while the old priority 1 stays. Rows with an index
  // or channel out of range expect -1.
  int32_t answer;
};

// Several rows share an item, so the value is printed too.
static void PrintTo(const SetCase& c, std::ostream* os) { *os << "item " << c.item << " value " << c.value; }

class SetItems : public DevioStoreTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetItems, ChangeTheBoard)
{
  const SetCase& c = GetParam();
  FakeBoard b(0);
  MEDIACMD cmd = setBlock(c.item, c.value);
  // Runs after the block is built, so a row can overwrite any word of it before the call.
  if (c.prepare) c.prepare(b, cmd);
  EXPECT_EQ(b.SetMode(&cmd), c.answer);
  EXPECT_TRUE(c.check(b));
}

INSTANTIATE_TEST_SUITE_P(
  Table, SetItems,
  ::testing::Values(
    SetCase{7, 3, nullptr, [](FakeBoard& b) { return b.m_tcSource == 3; }, 3},
    SetCase{8, 0, nullptr, [](FakeBoard& b) { return b.m_tcType == 2 && b.m_tc[0].type == 2 && b.m_tc[1].type == 2; }, 0},
    // A board thread that made its records from the type before the set
    // (2) publishes them after it: the set's types stand, the counts go in.
    SetCase{8, 4, [](FakeBoard& b, MEDIACMD&) { b.m_tcType = 2; },
            [](FakeBoard& b) {
              // Record 0 first gets 10 with user bits 1, then the count call replaces them with 20
              // and 5. Records 1 and 2 keep 11 and 12 from this array, while the types checked are
              // 4 from the set, not the 2 written here.
              const DevioTcRecord made[3] = {{2, 10, 1}, {2, 11, 2}, {2, 12, 3}};
              b.TcPublishSince(0, made, 3, 2);
              b.TcPublishCount(0, 20, 5);
              DevioTcRecord tc[DEVIO_TC_RECORDS];
              b.TcSnapshot(tc);
              return tc[0].type == 4 && tc[1].type == 4 && tc[0].value == 20 && tc[0].userBits == 5 &&
                     tc[1].value == 11 && tc[2].value == 12;
            },
            4},
    SetCase{100, 0xF, [](FakeBoard& b, MEDIACMD&) { b.m_reconfigure = 0; b.m_audioChannels = 3; },
            [](FakeBoard& b) { return b.m_audioChannels == 0xF && b.m_reconfigure == 1; }, 0xF},
    SetCase{208, 1, nullptr, [](FakeBoard& b) { return b.m_smpteEnabled == 3; }, 1},
    SetCase{210, 4, nullptr, [](FakeBoard& b) { return b.m_smpteDecodeChannel == 4 && b.m_smpteEncodeChannel == 4; }, 4},
    SetCase{210, 33, [](FakeBoard& b, MEDIACMD&) { b.m_smpteDecodeChannel = 1; },
            [](FakeBoard& b) { return b.m_smpteDecodeChannel == 1; }, -1},
    SetCase{226, 9, [](FakeBoard&, MEDIACMD& c) { c.audioMask = 31; },
            [](FakeBoard& b) { return b.m_audioMapIn[31] == 9; }, 9},
    SetCase{226, 9, [](FakeBoard& b, MEDIACMD& c) { c.audioMask = 32; b.m_audioMapIn[31] = 1; },
            [](FakeBoard& b) { return b.m_audioMapIn[31] == 1; }, -1},
    SetCase{232, 1, [](FakeBoard& b, MEDIACMD& c) { c.speed = 32; b.m_loudMode[31] = 0; },
            [](FakeBoard& b) { return b.m_loudMode[31] == 0; }, -1},
    SetCase{317, 30, [](FakeBoard& b, MEDIACMD&) { b.m_vbiFirstLine = 21; },
            [](FakeBoard& b) { return b.m_vbiLineAdjust == 9; }, 30},
    SetCase{317, 10, [](FakeBoard& b, MEDIACMD&) { b.m_vbiFirstLine = 21; },
            [](FakeBoard& b) { return b.m_vbiLineAdjust == 0; }, 10},
    SetCase{722, 10, [](FakeBoard& b, MEDIACMD&) { b.m_bits = 8; b.m_compression = 0x1000000; },
            [](FakeBoard& b) { return b.m_bits == 10 && b.m_compression == 8192 && b.m_reconfigure == 1; }, 10},
    SetCase{1017, 2, nullptr, [](FakeBoard& b) { return b.m_item1017Hi == 1 && b.m_item1017Lo == 0; }, 2},
    SetCase{64015, 5, nullptr, [](FakeBoard& b) { return b.m_syncPriority == 5; }, 5},
    SetCase{64015, 3, [](FakeBoard& b, MEDIACMD&) { b.m_syncPriority = 1; },
            [](FakeBoard& b) { return b.m_syncPriority == 1; }, 3},
    SetCase{64023, 9, nullptr, [](FakeBoard& b) { return b.m_flag64023 == 1; }, 9},
    SetCase{65537, 0, [](FakeBoard& b, MEDIACMD&) { strcpy(b.m_clipName, "abc"); b.m_clipNameSet = 1; },
            [](FakeBoard& b) { return b.m_clipName[0] == 0 && b.m_clipNameSet == 0 && b.m_clipIdle == 1; }, 0}));

TEST_F(ModeTest, AudioMapGetReadsIndex31AndRefuses32)
{
  FakeBoard b(0);
  // With 64 channels both indexes lie below the channel count, so the refusal of 32 has to come
  // from the limit of the map itself.
  b.m_aud.wfx.channels = 64;
  b.m_audioMapOut[31] = 17;
  MEDIACMD cmd = getBlock(227);
  cmd.audioMask = 31;
  EXPECT_EQ(b.SetMode(&cmd), 17);
  // The first call wrote its answer into the block, so the second request starts from a fresh one.
  cmd = getBlock(227);
  cmd.audioMask = 32;
  EXPECT_EQ(b.SetMode(&cmd), -1);
}

TEST_F(ModeTest, SettingsAreWrittenToTheStore)
{
  FakeBoard b(2);
  b.m_openFlags = 2;
  // Gives the board a key of its own, so that the value stored for this board can be told apart
  // from the shared default.
  strcpy(b.m_cfgKey, "XJQ\\Internal2");
  // One set leaves two entries: the default under the general config key and the board's own
  // AudioBits.
  MEDIACMD cmd = setBlock(215, 24);
  EXPECT_EQ(b.SetMode(&cmd), 24);
  uint32_t v = 0;
  EXPECT_TRUE(getDword(KVCFG_XJQ_CONFIG, "DefaultAudioBits", &v));
  EXPECT_EQ(v, 24u);
  EXPECT_TRUE(getDword("XJQ\\Internal2", "AudioBits", &v));
  EXPECT_EQ(v, 24u);
  EXPECT_EQ(cmd.channel, 2); // written back into the block

  cmd = setBlock(306, 1, 0x40 | 0x20);
  // Item 306 carries its position in the mask words: videoMask is X and audioMask is Y. The 0x20
  // bit says that they are filled.
  cmd.videoMask = 11;
  cmd.audioMask = 22;
  b.SetMode(&cmd);
  EXPECT_TRUE(getDword(kDevio, "SuperimposeX", &v));
  EXPECT_EQ(v, 11u);
  EXPECT_TRUE(getDword(kDevio, "Superimpose", &v));
  EXPECT_EQ(v, 1u);

  cmd = setBlock(1044, 2, 0x40 | 0x100);
  cmd.start = 500;
  b.SetMode(&cmd);
  EXPECT_TRUE(getDword("XJQ\\Internal2", "RecordStartTime", &v));
  EXPECT_EQ(v, 500u);
  EXPECT_FALSE(getDword("XJQ\\Internal2", "RecordStartDuration", &v)); // not flagged, not written
}

// 23 is the highest count accepted. A refused 24 must leave both the global and the store alone,
// so the missing SkipBoards entry is checked before the accepted 3 creates it.
TEST_F(ModeTest, BoardSkipCountRefusesAbove23)
{
  FakeBoard b(0);
  g_devio.boardSkip = 0;
  MEDIACMD cmd = setBlock(20004, 24);
  b.SetMode(&cmd);
  EXPECT_EQ(g_devio.boardSkip, 0u);
  uint32_t v;
  EXPECT_FALSE(getDword(kDevio, "SkipBoards", &v));
  cmd = setBlock(20004, 3);
  b.SetMode(&cmd);
  EXPECT_EQ(g_devio.boardSkip, 3u);
  EXPECT_TRUE(getDword(kDevio, "SkipBoards", &v));
  EXPECT_EQ(v, 3u);
  // g_devio outlives the test, and a skip count left at 3 would carry over into tests that run
  // later in the same process.
  g_devio.boardSkip = 0;
}

// ---------------------------------------------------------------------------
// Transport commands.

TEST_F(ModeTest, PlayRestartsCadenceAndStartOnlyFromANonPlayingState)
{
  FakeBoard b(0);
  b.m_audioCadence.Set(1601, 1);
  // 999 and the start time 7 are marks: they survive a play command given while command 3 is
  // already running, and are replaced when play starts from another state.
  b.m_audioCadence.total = 999;
  b.m_state.command = 3;
  b.m_playStartMs = 7;
  MEDIACMD cmd;
  initMediaCmd(&cmd, 3);
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_playStartMs, 7u);
  EXPECT_EQ(b.m_audioCadence.total, 999);

  b.m_state.command = 1;
  b.SetMode(&cmd);
  EXPECT_NE(b.m_playStartMs, 7u);
  // The total is one step of 1601 counted from zero. A cadence that was not restarted would have
  // gone on from 999 to 2600.
  EXPECT_EQ(b.m_audioCadence.total, 1601);
  EXPECT_EQ(b.m_firstCadenceStep, 1601);
  EXPECT_EQ(b.m_lastCmdValid, 1);
  EXPECT_EQ(b.m_lastCmd.command, 3);
}

TEST_F(ModeTest, PlayTakesAClipNameBounded)
{
  FakeBoard b(0);
  MEDIACMD cmd;
  initMediaCmd(&cmd, 3);
  ASSERT_TRUE(mcmdSetName(&cmd, "", "::Test"));
  b.SetMode(&cmd);
  EXPECT_STREQ(b.m_clipName, "::Test");
  EXPECT_EQ(b.m_testClip, 1);
  // A fresh block, so that nothing of the first name remains in the data.
  initMediaCmd(&cmd, 3);
  ASSERT_TRUE(mcmdSetName(&cmd, "", "a-clip-name-much-longer-than-the-field"));
  b.SetMode(&cmd);
  // A length of exactly one less than the field shows both that the name was cut and that its
  // terminator is inside the field.
  EXPECT_EQ(strlen(b.m_clipName), sizeof(b.m_clipName) - 1);
  // The flag follows the latest name: an ordinary clip clears what "::Test" had set.
  EXPECT_EQ(b.m_testClip, 0);
}

TEST_F(ModeTest, ChannelSelectAndStatus)
{
  FakeBoard b(0);
  b.m_openVideo = 3;
  b.m_openAudio = 0xF;
  MEDIACMD cmd;
  initMediaCmd(&cmd, 11);
  // With 0x20 the masks are a selection, here video channel bit 2 out of the open 3. The next
  // block comes without the bit and is answered with the open mask 3, not with the 2 selected
  // before.
  cmd.flags = 0x20;
  cmd.videoMask = 2;
  cmd.audioMask = 0x3;
  cmd.dataMask = 0;
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_activeVideo, 2u);
  EXPECT_EQ(cmd.audioMask, 3u);
  initMediaCmd(&cmd, 11);
  b.SetMode(&cmd);
  EXPECT_EQ(cmd.videoMask, 3u);
  // After these commands the remembered command is 20 rather than 11, which matters to code that
  // reads m_lastCmd.
  EXPECT_EQ(b.m_lastCmd.command, 20);

  b.m_curStatus->frameNumber = 55;
  b.m_state.command = 2;
  b.m_state.speed = 65520;
  initMediaCmd(&cmd, 12);
  // The status command returns the frame number from the current status, takes the speed from the
  // transport state and fills the masks itself, marking them with 0x20.
  EXPECT_EQ(b.SetMode(&cmd), 55);
  EXPECT_EQ(cmd.speed, 65520);
  EXPECT_EQ(cmd.audioMask, 0u);
  EXPECT_TRUE(cmd.flags & 0x20);
}

// ---------------------------------------------------------------------------
// Routing, names, texts.

TEST_F(ModeTest, RoutingAddLookUpAndFree)
{
  FakeBoard b(0);
  // The route table belongs to the process, not to the board. Clearing it makes slot 0 the one the
  // new route must take.
  for (DevioRoute& r : g_devio.routes) r = DevioRoute{};
  // videoMask is the key of the route. The value 2 set here comes back in the start word on a
  // look-up, because the value word then returns the key 77.
  MEDIACMD cmd = setBlock(509, 2, 0x40 | 0x2000);
  cmd.videoMask = 77;
  cmd.audioMask = 0;
  cmd.speed = 5;
  strcpy(reinterpret_cast<char*>(cmd.data), "route-a");
  b.SetMode(&cmd);
  EXPECT_EQ(g_devio.routes[0].key, 77);
  EXPECT_STREQ(g_devio.routes[0].name, "route-a");

  MEDIACMD q = getBlock(509);
  q.videoMask = 77;
  EXPECT_EQ(b.SetMode(&q), 77);
  EXPECT_EQ(q.start, 2);
  EXPECT_EQ(q.speed, 5);

  // A value of -1 frees the route with this key; its slot gets key -1 and look-ups of 77 then
  // answer -1.
  cmd = setBlock(509, -1);
  cmd.videoMask = 77;
  cmd.audioMask = 0;
  b.SetMode(&cmd);
  q = getBlock(509);
  q.videoMask = 77;
  EXPECT_EQ(b.SetMode(&q), -1);
  EXPECT_EQ(g_devio.routes[0].key, -1);
}

TEST_F(ModeTest, BoardNamesWithoutDeviceNames)
{
  FakeBoard b(0);
  g_devio.boardSkip = 0;
  MEDIACMD cmd = getBlock(20004);
  // In this get the value word is also an input, the board number asked for, so 0x40 has to be set
  // by hand.
  cmd.flags = 0x40;
  cmd.value = 3;
  cmd.data[0] = 0;
  b.SetMode(&cmd);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data), "Board 3");
  EXPECT_EQ(cmd.start, 3);

  cmd = getBlock(20004);
  cmd.flags = 0x40;
  // A number far beyond the boards brings a fixed text and 12 in the end word instead of a "Board
  // n" name.
  cmd.value = 100;
  cmd.data[0] = 0;
  b.SetMode(&cmd);
  EXPECT_EQ(cmd.end, 12);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data), "First Device/Screen");
}

TEST_F(ModeTest, TextAnswersAreBoundedByTheBlock)
{
  FakeBoard b(0);
  memset(b.m_infoText, 'x', sizeof(b.m_infoText)); // no terminator in the member
  MEDIACMD cmd = getBlock(1005);
  // The block claims 40 data bytes. The text starts at offset 9 and needs a terminator, so 40 - 9
  // - 1 = 30 characters fit, and byte 40 is the first one that must not change.
  cmd.size = MEDIACMD_HEADER_SIZE + 40;
  cmd.data[40] = 0x5A; // beyond the claimed size: must stay
  EXPECT_EQ(b.SetMode(&cmd), 1);
  EXPECT_EQ(strlen(reinterpret_cast<char*>(cmd.data + 9)), 30u);
  EXPECT_EQ(cmd.data[40], 0x5A);

  // A size word larger than a block is treated as a standard block.
  EXPECT_EQ(DevioModeDataCapacity(&cmd), 40u);
  cmd.size = 0xFFFFFFFFu;
  EXPECT_EQ(DevioModeDataCapacity(&cmd), MEDIACMD_STD_DATA);
}

TEST_F(ModeTest, AncillaryAnswersAreBoundedByTheBlock)
{
  FakeBoard b(0);
  // The length claims far more than a block can carry. The answer must be cut to the standard data
  // size, and the speed word reports the number of bytes delivered.
  b.m_ancA.length = 0xFFFFFF; // damaged length
  memset(b.m_ancA.bytes, 0xAB, sizeof(b.m_ancA.bytes));
  MEDIACMD cmd = getBlock(1040);
  // EXPECT_EQ takes its arguments by reference, so cmd.value is read after SetMode has written it,
  // whichever argument is evaluated first.
  EXPECT_EQ(b.SetMode(&cmd), cmd.value);
  EXPECT_EQ((uint32_t)cmd.speed, MEDIACMD_STD_DATA);
  EXPECT_TRUE(cmd.flags & 0x2000);
}

TEST_F(ModeTest, OverlayTextsAddAndClear)
{
  FakeBoard b(0);
  MEDIACMD cmd = setBlock(315, 1, 0x40 | 0x2000 | 0x100);
  cmd.start = 10;
  ASSERT_TRUE(mcmdSetName(&cmd, "", "hello"));
  b.SetMode(&cmd);
  ASSERT_EQ(d_ListCount(b.m_overlayTexts), 1u);
  cmd = setBlock(315, 1); // kind 1 without data adds nothing
  b.SetMode(&cmd);
  EXPECT_EQ(d_ListCount(b.m_overlayTexts), 1u);
  // Value 0 adds no text but empties the list.
  cmd = setBlock(315, 0);
  b.SetMode(&cmd);
  EXPECT_EQ(d_ListCount(b.m_overlayTexts), 0u);
}

TEST_F(ModeTest, FrameRecordsKeepAtMost600)
{
  FakeBoard b(0);
  MEDIACMD cmd = setBlock(64267, 1, 0x40 | 0x2000);
  // Each call adds one record, so the last five of the 605 go past the limit and the count must
  // stay at 600.
  for (int i = 0; i < 605; ++i) b.SetMode(&cmd);
  EXPECT_EQ(d_ListCount(b.m_frameRecords), 600u);
}

// ---------------------------------------------------------------------------
// File names from command blocks.

struct PathCase {
  const char* path;
  const char* root; // "CommandPathRoot", null for none
  int allowed;
};

class CommandPaths : public DevioStoreTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CommandPaths, Checked)
{
  const PathCase& c = GetParam();
  // Without a root the entry is not written at all, which tests the check as it works with no root
  // configured.
  if (c.root) setString(kDevio, "CommandPathRoot", c.root);
  EXPECT_EQ(DevioCommandPathAllowed(c.path), c.allowed) << c.path;
}

// Two dots are refused as a whole path component, after either kind of slash, but accepted inside
// a name such as a..b.png. A control character and an empty name are refused as well. The root is
// compared by component, not by leading text: /data/grabsX begins with /data/grabs yet lies
// outside it, and a slash at the end of the root makes no difference.
INSTANTIATE_TEST_SUITE_P(
  Table, CommandPaths,
  ::testing::Values(PathCase{"/data/grabs/a.png", nullptr, 1}, PathCase{"", nullptr, 0},
                    PathCase{"/data/../etc/passwd", nullptr, 0}, PathCase{"..\\x.png", nullptr, 0},
                    PathCase{"/data/a..b.png", nullptr, 1}, PathCase{"/data/a\nb", nullptr, 0},
                    PathCase{"/data/grabs/a.png", "/data/grabs", 1}, PathCase{"/data/grabs/a.png", "/data/grabs/", 1},
                    PathCase{"/data/grabsX/a.png", "/data/grabs", 0}, PathCase{"/tmp/a.png", "/data/grabs", 0}));

TEST_F(ModeTest, GrabRequestWithTraversalIsRefused)
{
  FakeBoard b(0);
  MEDIACMD cmd = setBlock(64013, 1, 0x40 | 0x2000);
  ASSERT_TRUE(mcmdSetName(&cmd, "png", "/tmp/../etc/x.png"));
  EXPECT_EQ(b.SetMode(&cmd), -1);
  // The path member must still be empty, so a refused name is not left behind for a later grab to
  // pick up.
  EXPECT_EQ(b.m_grabPath[0], 0);
}

// The count reaches up to the highest channel pair in the mask and does not add up the bits: 0x30
// has two bits set but gives 6, since channels 5 and 6 need the four below them. Bits above the
// low eight, such as 0x100, give 0.
TEST_F(ModeTest, AudioChannelCountTable)
{
  EXPECT_EQ(DevioAudioChannelCount(0xC0), 8u);
  EXPECT_EQ(DevioAudioChannelCount(0x30), 6u);
  EXPECT_EQ(DevioAudioChannelCount(0x0C), 4u);
  EXPECT_EQ(DevioAudioChannelCount(0x03), 2u);
  EXPECT_EQ(DevioAudioChannelCount(0x100), 0u);
}

} // namespace
