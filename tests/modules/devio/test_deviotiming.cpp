// Board timing: conversions, the frame grid, the audio cadence and the
// re-timing of queued frames when the speed changes.
#include <algorithm>

#include "fakeboard.h"

namespace {

using TimingTest = DevioStoreTest;

// ---------------------------------------------------------------------------
// Conversions.

struct TimingConvCase {
  const char* name;
  uint32_t rate, scale, sampleRate;
  std::function<int64_t(CDevio&)> call;
  int64_t expected;
};

class Conversions : public DevioStoreTest, public ::testing::WithParamInterface<TimingConvCase> {};

TEST_P(Conversions, AnswerTheWorkedExamples)
{
  const TimingConvCase& c = GetParam();
  FakeBoard b;
  b.m_vid.rate = c.rate;
  b.m_vid.scale = c.scale;
  b.m_aud.wfx.samplesPerSec = c.sampleRate;
  EXPECT_EQ(c.call(b), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
  Table, Conversions,
  ::testing::Values(
    TimingConvCase{"FramesToMs", 30000, 1001, 48000, [](CDevio& d) { return (int64_t)d.FramesToMs(3); }, 100},
    TimingConvCase{"FramesToMsRate0", 0, 1001, 48000, [](CDevio& d) { return (int64_t)d.FramesToMs(3); }, 99},
    TimingConvCase{"FramesToMsLong", 30000, 1001, 48000, [](CDevio& d) { return (int64_t)d.FramesToMs(100000); }, 3336666},
    TimingConvCase{"MsToFrames", 30000, 1001, 48000, [](CDevio& d) { return (int64_t)d.MsToFrames(1000); }, 29},
    TimingConvCase{"MsToFramesScale0", 30000, 0, 48000, [](CDevio& d) { return (int64_t)d.MsToFrames(1000); }, 30},
    TimingConvCase{"MsToFramesLong", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.MsToFrames(3600000); }, 90000},
    TimingConvCase{"SamplesToMs", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.SamplesToMs(24000); }, 500},
    TimingConvCase{"SamplesToMsRate0", 25, 1, 0, [](CDevio& d) { return (int64_t)d.SamplesToMs(48000); }, 1000},
    TimingConvCase{"SamplesToMs64", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.SamplesToMs(48000ull * 100000); }, 100000000},
    TimingConvCase{"MsToSamples", 25, 1, 44100, [](CDevio& d) { return (int64_t)d.MsToSamples(2000); }, 88200},
    TimingConvCase{"MsToSamplesRate0", 25, 1, 0, [](CDevio& d) { return (int64_t)d.MsToSamples(2000); }, 0},
    TimingConvCase{"AlignForward", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.AlignToFrame(0, 60, 33367); }, 66},
    TimingConvCase{"AlignBack", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.AlignToFrame(0, 40, 33367); }, 34},
    TimingConvCase{"AlignWithinAMs", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.AlignToFrame(0, 34, 33367); }, 34},
    TimingConvCase{"AlignBeforeRef", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.AlignToFrame(100, 40, 33367); }, 34},
    TimingConvCase{"AlignBeforeRefBack", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.AlignToFrame(100, 90, 33367); }, 100},
    TimingConvCase{"AlignPeriod0", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.AlignToFrame(0, 61, 0); }, 61},
    TimingConvCase{"FrameAtTime", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.FrameAtTime(0, 100, 1000, 40000); }, 125},
    TimingConvCase{"FrameAtTimeNear", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.FrameAtTime(0, 100, 1015, 40000); }, 125},
    TimingConvCase{"FrameAtTimeLate", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.FrameAtTime(0, 100, 1039, 40000); }, 126},
    TimingConvCase{"FrameAtTimeBeforeRef", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.FrameAtTime(1000, 100, 0, 40000); }, 75},
    TimingConvCase{"FrameAtTimePeriod0", 25, 1, 48000, [](CDevio& d) { return (int64_t)d.FrameAtTime(0, 100, 1000, 0); }, 100}),
  [](const ::testing::TestParamInfo<TimingConvCase>& i) { return std::string(i.param.name); });

struct AudioPosCase {
  int32_t height;
  uint32_t sampleRate;
  uint64_t position, position48;
  uint32_t lines;
  bool base;
  uint32_t expected;
};

class AudioPos : public DevioStoreTest, public ::testing::WithParamInterface<AudioPosCase> {};

TEST_P(AudioPos, LessTheTimeOfTheLines)
{
  const AudioPosCase& c = GetParam();
  FakeBoard b;
  b.m_vid.bmi.height = c.height;
  uint32_t ms = c.base ? b.AudioPosToMsBase(c.position, c.sampleRate, c.lines, c.position48)
                       : b.AudioPosToMs(c.position, c.sampleRate, c.lines, c.position48);
  EXPECT_EQ(ms, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioPos,
                         ::testing::Values(
                           // 48 and 96 kHz take the 48 kHz position and ignore lines.
                           AudioPosCase{1080, 48000, 999999, 96000, 500, false, 2000},
                           AudioPosCase{1080, 96000, 0, 96000, 500, false, 1000},
                           // 1080 lines: lines x 33366 / 1125 us.
                           AudioPosCase{1080, 44100, 44100, 0, 100, false, 998},
                           AudioPosCase{-1080, 44100, 44100, 0, 100, false, 998},
                           AudioPosCase{720, 44100, 44100, 0, 100, false, 996},
                           AudioPosCase{486, 44100, 44100, 0, 100, false, 994},
                           AudioPosCase{1080, 44100, 44100, 0, 100, true, 994},
                           AudioPosCase{1080, 0, 48000, 0, 0, false, 1000},
                           // A nanosecond clock 231 days after boot: no overflow of count x 1000.
                           AudioPosCase{1080, 1000000000u, 20000000000000000ull, 0, 0, false,
                                        uint32_t(20000000000ull)}));

// ---------------------------------------------------------------------------
// Audio cadence.

TEST(Cadence, FiveFramesOf2997CarryTheirSamples)
{
  TcRate r;
  r.Set(48048, 30);
  const int64_t steps[] = {1601, 1602, 1601, 1602, 1602};
  for (int64_t s : steps) EXPECT_EQ(r.Advance(), s);
  EXPECT_EQ(r.total, 8008);
  EXPECT_EQ(r.lastStep, 1602);
}

TEST(Cadence, SetReducesByHundredOrTen)
{
  TcRate r;
  r.Set(4804800, 3000);
  EXPECT_EQ(r.numerator, 48048);
  EXPECT_EQ(r.denominator, 30);
  r.Set(48010, 30);
  EXPECT_EQ(r.numerator, 4801);
  EXPECT_EQ(r.denominator, 3);
  r.Set(48001, 30);
  EXPECT_EQ(r.numerator, 48001);
  r.Set(0, 0);
  EXPECT_EQ(r.Advance(), 0);
  EXPECT_EQ(r.lastStep, 0);
}

struct CadenceFpsCase {
  uint32_t count, rate, scale;
  std::vector<int64_t> steps;
};

class CadenceFps : public ::testing::TestWithParam<CadenceFpsCase> {};

TEST_P(CadenceFps, StepsFollowTheFrameRate)
{
  const CadenceFpsCase& c = GetParam();
  TcRate r{};
  r.SetFromFps(c.count, c.rate, c.scale);
  for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(r.Advance(), c.steps[i]) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, CadenceFps,
                         ::testing::Values(CadenceFpsCase{48000, 30000, 1001, {1601, 1602, 1601, 1602, 1602}},
                                           CadenceFpsCase{48000, 2997, 100, {1601, 1602, 1601, 1602, 1602}},
                                           CadenceFpsCase{48000, 29, 1, {1601, 1602, 1601, 1602, 1602}},
                                           CadenceFpsCase{48000, 25, 1, {1920, 1920, 1920}},
                                           CadenceFpsCase{48000, 30, 1, {1600, 1600}},
                                           CadenceFpsCase{48000, 30000, 1000, {1600, 1600}},
                                           CadenceFpsCase{48000, 24000, 1001, {2002, 2002, 2002}},
                                           CadenceFpsCase{48000, 50000, 1000, {960, 960}},
                                           CadenceFpsCase{44100, 24, 1, {1837, 1838, 1837, 1838}},
                                           CadenceFpsCase{22050, 48000, 1000, {459, 459, 460, 459, 459, 460, 459, 460}},
                                           CadenceFpsCase{44100, 60, 1, {735, 735}},
                                           CadenceFpsCase{48000, 60000, 1001, {800, 801, 801, 801, 801}},
                                           CadenceFpsCase{48000, 0, 1001, {0, 0}},
                                           CadenceFpsCase{48000, 25, 0, {0, 0}}));

TEST_F(TimingTest, BoardCadenceIsResetForTheVideoRate)
{
  FakeBoard b;
  b.m_vid.rate = 25;
  b.m_vid.scale = 1;
  b.SetAudioCadence(48000);
  EXPECT_EQ(b.m_audioCadence.lastStep, 1920);
  EXPECT_EQ(b.m_audioCadence.total, 1920);
  // A board without a video rate keeps its cadence.
  b.m_vid.rate = 0;
  b.SetAudioCadence(96000);
  EXPECT_EQ(b.m_audioCadence.lastStep, 1920);
}

// ---------------------------------------------------------------------------
// Re-timing of queued frames.

static void queue(d_List* list, const std::vector<int32_t>& numbers, int32_t repeat = 1, int32_t total = -1)
{
  for (int32_t n : numbers) {
    DFRAME* f = fakeFrame(n, repeat);
    ASSERT_NE(f, nullptr);
    if (total >= 0) devioSetRepeatTotal(f, total);
    ASSERT_TRUE(d_ListAddHead(list, f));
  }
}

static std::vector<int32_t> numbersOf(d_List* list)
{
  std::vector<int32_t> v;
  for (DFRAME* f : framesOldestFirst(list)) v.push_back(f->frameNumber);
  return v;
}

static std::vector<int32_t> repeatsOf(d_List* list)
{
  std::vector<int32_t> v;
  for (DFRAME* f : framesOldestFirst(list)) v.push_back(f->framesLeft);
  return v;
}

TEST_F(TimingTest, SpeedChangesClearOrThinTheQueue)
{
  struct Case {
    const char* name;
    int32_t stateSpeed, speed;
    std::vector<int32_t> left; // frame numbers left, oldest first
    int32_t answer;
  } const cases[] = {
    {"Reverse", 65520, -65520, {}, -1},
    {"SameSpeed", 65520, 65520, {}, -1},
    {"Slower", 65520, 32760, {}, -1},
    {"Doubled", 65520, 131040, {2, 4, 6}, 0},
    {"Tripled", 65520, 196560, {3, 6}, 0},
    {"FromPaused", 0, 65520, {1, 2, 3, 4, 5, 6}, 0},
    {"ToPaused", 65520, 0, {1, 2, 3, 4, 5, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoard b;
    b.m_state.speed = c.stateSpeed;
    queue(b.m_playQ, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(b.SetSpeed(c.speed, -1), c.answer);
    EXPECT_EQ(numbersOf(b.m_playQ), c.left);
  }
}

TEST_F(TimingTest, ThinningRemovesTheAudioOfDroppedFramesInStep)
{
  FakeBoard b;
  b.m_state.speed = 65520;
  queue(b.m_playQ, {1, 2, 3, 4});
  queue(b.m_audioPlayQ[0], {101, 102, 103, 104});
  uint64_t before = liveFrames();
  EXPECT_EQ(b.SetSpeed(131040, -1), 0);
  // Kept from the head (newest): positions 0 and 2.
  EXPECT_EQ(numbersOf(b.m_playQ), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(numbersOf(b.m_audioPlayQ[0]), (std::vector<int32_t>{102, 104}));
  EXPECT_EQ(liveFrames(), before - 4);
}

TEST_F(TimingTest, RepeatCountsFollowTheSpeed)
{
  // Up to about 2x a skipped frame whose count already matches its total
  // keeps it, one timed for another total is set to 0; above that the
  // transfer's count (0) is taken.
  struct Case {
    const char* name;
    int32_t speed;
    int32_t total; // repeat total of the queued entries (count 1)
    std::vector<int32_t> repeats;
  } const cases[] = {
    {"Normal", 65520, 1, {1, 1, 1, 1, 1, 1}},
    {"Half", 32760, 1, {2, 2, 2, 2, 2, 2}},
    {"OneAndAHalfTimedBefore", 98280, 1, {1, 1, 1, 1, 1, 1}},
    {"Double", 131040, 1, {1, 0, 1, 0, 1, 0}}, // above the skip range: counted 0
    {"DoubleTotal2", 131040, 2, {1, 0, 1, 0, 1, 0}},
    {"OneAndAHalf", 98280, 2, {1, 1, 0, 1, 1, 0}},
    {"Reverse", -65520, 1, {1, 1, 1, 1, 1, 1}},
    {"Paused", 0, 1, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoard b;
    b.m_state.speed = 0; // no thinning or clearing from a paused state
    queue(b.m_playQ, {1, 2, 3, 4, 5, 6}, 1, c.total);
    queue(b.m_audioPlayQ[0], {1, 2, 3, 4, 5, 6}, 1);
    EXPECT_EQ(b.SetSpeed(c.speed, -1), 0);
    EXPECT_EQ(repeatsOf(b.m_playQ), c.repeats);
    EXPECT_EQ(repeatsOf(b.m_audioPlayQ[0]), c.repeats) << "audio takes the video's counts";
    for (DFRAME* f : framesOldestFirst(b.m_playQ)) EXPECT_EQ(devioFrameSpeed(f), 0);
  }
}

TEST_F(TimingTest, FramesBeforeTheFirstFrameAreDropped)
{
  FakeBoard b;
  b.m_state.speed = 0;
  queue(b.m_playQ, {10, 11, 12, 13});
  queue(b.m_audioPlayQ[0], {10, 11, 12, 13});
  uint64_t before = liveFrames();
  EXPECT_EQ(b.SetSpeed(65520, 12), 0);
  EXPECT_EQ(numbersOf(b.m_playQ), (std::vector<int32_t>{12, 13}));
  EXPECT_EQ(d_ListCount(b.m_audioPlayQ[0]), 2u);
  EXPECT_EQ(liveFrames(), before - 4);

  // Every frame before the first: nothing kept, the answer is -1.
  EXPECT_EQ(b.SetSpeed(65520, 100), -1);
  EXPECT_EQ(d_ListCount(b.m_playQ), 0u);
}

TEST_F(TimingTest, ForeignFramesAreUnlinkedNeverFreed)
{
  FakeBoard b;
  b.m_state.speed = 65520;
  DFRAME* foreign = fakeFrame(2);
  foreign->flags |= DFRAME_F_FOREIGN;
  ASSERT_TRUE(d_ListAddHead(b.m_playQ, fakeFrame(1)));
  ASSERT_TRUE(d_ListAddHead(b.m_playQ, foreign));
  uint64_t before = liveFrames();
  EXPECT_EQ(b.SetSpeed(131040, -1), 0);
  EXPECT_EQ(numbersOf(b.m_playQ), (std::vector<int32_t>{2}));
  b.m_state.speed = 65520;
  EXPECT_EQ(b.SetSpeed(-65520, -1), -1); // reverse clears
  EXPECT_EQ(foreign->link[2], 0u);
  EXPECT_EQ(liveFrames(), before - 1);
  DFrameMem(DFM_FREE, 0, 0, &foreign);
}

TEST_F(TimingTest, SplitFrameHalvesLongEntries)
{
  FakeBoard b;
  b.m_maxFrameUnits = 5;
  DFRAME* f = fakeFrame(4, 7);
  ASSERT_TRUE(d_ListAddHead(b.m_playQ, f));
  EXPECT_EQ(b.SplitFrame(b.m_playQ, f), 0);
  ASSERT_EQ(d_ListCount(b.m_playQ), 2u);
  DFRAME* added = static_cast<DFRAME*>(d_ListHead(b.m_playQ));
  EXPECT_NE(added, f);
  EXPECT_EQ(f->framesLeft, 4);
  EXPECT_EQ(added->framesLeft, 3);
  EXPECT_EQ(added->frameNumber, 4);
  EXPECT_EQ(devioRepeatTotal(added), 7);
  EXPECT_EQ(added->positionFlags & DEVIO_POS_SPLIT_ENTRY, DEVIO_POS_SPLIT_ENTRY);
  EXPECT_EQ(f->positionFlags & DEVIO_POS_HAS_SPLITS, DEVIO_POS_HAS_SPLITS);
  uint8_t* addedData = added->data; // packed record: read by value
  uint8_t* frameData = f->data;
  EXPECT_EQ(addedData, frameData) << "the entry shares the frame's picture";

  DFRAME* g = fakeFrame(5, 5);
  ASSERT_TRUE(d_ListAddHead(b.m_playQ, g));
  EXPECT_EQ(b.SplitFrame(b.m_playQ, g), 0);
  EXPECT_EQ(d_ListCount(b.m_playQ), 3u) << "a count within the cap needs no split";
}

TEST_F(TimingTest, SetAllRepSpreadsATotalOverEntries)
{
  FakeBoard b;
  b.m_maxFrameUnits = 5;
  DFRAME* f = fakeFrame(9, 12);
  ASSERT_TRUE(d_ListAddHead(b.m_playQ, f));
  EXPECT_EQ(b.SetAllRep(b.m_playQ, nullptr, 12, 9, f), 0);
  std::vector<int32_t> reps = repeatsOf(b.m_playQ);
  std::sort(reps.begin(), reps.end());
  EXPECT_EQ(reps, (std::vector<int32_t>{2, 5, 5}));
  for (DFRAME* e : framesOldestFirst(b.m_playQ)) {
    EXPECT_EQ(e->frameNumber, 9);
    EXPECT_EQ(devioRepeatTotal(e), 12);
  }
}

TEST_F(TimingTest, SetAllRepWithASmallerTotalDropsSurplusEntries)
{
  FakeBoard b;
  b.m_maxFrameUnits = 5;
  queue(b.m_playQ, {8}, 1);
  DFRAME* first = fakeFrame(9, 5);
  ASSERT_TRUE(d_ListAddHead(b.m_playQ, first));
  ASSERT_TRUE(d_ListAddHead(b.m_playQ, fakeFrame(9, 5)));
  queue(b.m_playQ, {10}, 1);
  uint64_t before = liveFrames();
  EXPECT_EQ(b.SetAllRep(b.m_playQ, nullptr, 3, 9, first), 0);
  EXPECT_EQ(numbersOf(b.m_playQ), (std::vector<int32_t>{8, 9, 10}));
  EXPECT_EQ(first->framesLeft, 3);
  EXPECT_EQ(liveFrames(), before - 1);
}

TEST_F(TimingTest, SetAllRepWalksFromTheOtherListIntoTheList)
{
  FakeBoard b;
  b.m_maxFrameUnits = 5;
  d_List other;
  ASSERT_NE(d_ListInit(&other), nullptr);
  DFRAME* first = fakeFrame(3, 4);
  ASSERT_TRUE(d_ListAddHead(&other, first));
  DFRAME* second = fakeFrame(3, 4);
  ASSERT_TRUE(d_ListAddHead(b.m_playQ, second));
  EXPECT_EQ(b.SetAllRep(b.m_playQ, &other, 6, 3, first), 0);
  EXPECT_EQ(first->framesLeft, 5);
  EXPECT_EQ(second->framesLeft, 1);
  EXPECT_EQ(devioRepeatTotal(second), 6);
  b.m_clearQ(&other);
  d_ListClose(&other);
}

} // namespace
