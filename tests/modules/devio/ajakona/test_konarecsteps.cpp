// The record step's start rules through av* on a simulated KONA 4 carrying
// the ffmpeg clip: a late first frame of a timed record, the production
// mode that gives such a take up, and an edit (record while playing) whose
// start empties the play queues.
#include "konaclip.h"

#include <atomic>

#include "kvlist.h"
#include "vclock.h"

using namespace boardsim;

namespace {

const uint32_t kPassWaitMs = 5000;

// The owner's millisecond clock follows the farm's stepped clock: tick n is
// n frame periods, so frame times and targets are on one clock.
uint32_t periodUs() { return FarmClock::periodUsRef().load(); }

class KonaRecSteps : public KonaClipTest {
protected:
  void SetUp() override
  {
    KonaClipTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_GT(periodUs(), 0u);
    m_savedMode = g_devioSettings.productionMode;
  }
  void TearDown() override
  {
    g_devioSettings.productionMode = m_savedMode;
    vsyncSetMsSource(nullptr, nullptr);
    KonaClipTest::TearDown();
  }
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)) << "tick " << i;
  }
  // A timed record (flags 0x10006) whose target is `offsetMs` from the
  // time the first fed frame is captured at (a few frames on, so a target
  // before it is still a time of the clock).
  void timedRecord(int command, int32_t offsetMs)
  {
    ticks(8);
    const int64_t first = BoardSimNow() + 1;
    MEDIACMD c;
    initMediaCmd(&c, command);
    c.flags = 0x10006;
    c.item = int32_t(uint64_t(first) * periodUs() / 1000) + offsetMs;
    avSetMode(&m_h, &c);
  }
  uint32_t m_savedMode = 0;
};

} // namespace

// The first frame of a timed record more than a period after its target
// (the input brought frames before it, then none until after the target):
// out of production mode the take starts there, numbered on by the whole
// frames it missed; with production mode bit 1 it is given up ("Start
// Frame Missed Aborting Record.", the channel stopped, nothing recorded).
// Within a period of the target the take starts numbered from 0 either way,
// and so does a take whose input brought no frame at all before it (no
// start frame to miss). Each row on a card of its own.
struct LateRow {
  const char* what;
  uint32_t productionMode;
  int32_t latePeriods100;   // lateness asked for, in hundredths of a period
  bool framesBefore;        // the input brings frames before the target
  bool late;                // the first frame comes more than a period late
};
const LateRow kLateRows[] = {
    {"ProductionMode2ThreeFramesLate", 2, 330, true, true},
    {"ProductionMode3TwoFramesLate", 3, 205, true, true},
    {"ProductionMode2WithinAPeriod", 2, 50, true, false},
    {"NoProductionModeTwoAndAHalfLate", 0, 250, true, true},
    {"Bit0AloneFiveFramesLate", 1, 510, true, true},
    {"ProductionMode3NoSignalBefore", 3, 330, false, true},
};

class KonaRecStepsLate : public KonaRecSteps, public ::testing::WithParamInterface<LateRow> {};

TEST_P(KonaRecStepsLate, LateFirstFrameMovesTheStartOrGivesTheTakeUp)
{
  const LateRow& r = GetParam();
  g_devioSettings.productionMode = r.productionMode;
  const std::vector<SimFrame> cable = clip()->cableFrames();
  const int lead = r.framesBefore ? 2 : 0, gap = 6;
  ticks(8);
  // The clip's first frame is captured at tick `first`; the target lies
  // the asked lateness before it, inside the gap after the lead frames.
  const int64_t first = BoardSimNow() + 1 + lead + gap;
  LogCapture log;
  MEDIACMD c;
  initMediaCmd(&c, 3);
  c.flags = 0x10006;
  c.item = int32_t(uint64_t(first) * periodUs() / 1000) - int32_t(int64_t(periodUs()) * r.latePeriods100 / 100000);
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_aja->m_state.command, 3);
  // The channel aims at the frame time the asked one falls in: the
  // lateness is counted from there, in whole frames of whole milliseconds.
  const uint32_t firstMs = uint32_t(uint64_t(first) * periodUs() / 1000);
  const int32_t lateMs = int32_t(firstMs - m_b->m_recWaitMs);
  const bool late = int64_t(lateMs) * 1000 > int64_t(periodUs()) + 1000;
  ASSERT_EQ(late, r.late) << lateMs << " ms late";
  const bool counted = late && r.framesBefore;
  const bool aborted = counted && (r.productionMode & 2u);
  const int32_t firstNumber = counted && !aborted ? lateMs / int32_t(periodUs() / 1000) : 0;
  if (lead) {
    m_dev->FeedInput(1, std::vector<SimFrame>(cable.begin(), cable.begin() + lead));
  }
  ticks(lead + gap);
  ASSERT_EQ(BoardSimNow() + 1, first);
  m_dev->FeedInput(1, cable);
  ticks(kFrames + 2);
  const bool abortLogged = log.text().find("Start Frame Missed Aborting Record.") != std::string::npos;
  EXPECT_EQ(abortLogged, aborted) << log.text();
  if (aborted) {
    EXPECT_EQ(m_b->m_transportMode.load(), 0);
    DFRAME* none = nullptr;
    EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u) << "a given-up take recorded a frame";
    EXPECT_NE(avGetRecFrame(&m_h, 3, 0, &none), 0u) << "a given-up take recorded sound";
  } else {
    EXPECT_EQ(m_b->m_transportMode.load(), 3);
    if (counted) {
      EXPECT_GE(firstNumber, 2);
    }
    expectRecordedClip(firstNumber);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, KonaRecStepsLate, ::testing::ValuesIn(kLateRows),
                         [](const ::testing::TestParamInfo<LateRow>& i) { return std::string(i.param.what); });

// A frame's age: its whole frames on the card's clock, and where in the
// current period the host stands from the host clock of its arrival (a
// host late to transfer a frame on time must not read it a period late);
// a host clock beyond the period or behind the whole frames is held to
// them; a card without it, or a millisecond clock set by a test, gives the
// whole frames.
TEST(KonaFrameAge, WholeFramesAndThePartOfThePeriodTheHostClockGives)
{
  constexpr uint32_t kPeriod = 16683;   // 59.94
  const int64_t perMs = int64_t(vsyncGetFrequency() / 1000);
  struct Row {
    int64_t frames;     // current tick less the frame's
    int64_t clockMs;    // how long ago the host clock says it came; -1 none
    uint32_t want;
  } rows[] = {
      {0, 12, 12},  {1, 28, 28}, {2, 5, 33}, {1, 40, 33}, {3, -1, 50}, {0, -1, 0},
  };
  auto stamp = [&](int64_t frames, int64_t clockMs) {
    FRAME_STAMP st;
    st.acCurrentTime = 100 + frames;
    st.acFrameTime = 100;
    st.acFrameClock = clockMs < 0 ? 0 : int64_t(vsyncGetCounter()) - clockMs * perMs - perMs / 2;
    return st;
  };
  vsyncSetMsSource(nullptr, nullptr);
  for (const Row& r : rows)
    EXPECT_EQ(KonaFrameAgeMs(stamp(r.frames, r.clockMs), kPeriod), r.want) << r.frames << " frames, " << r.clockMs << " ms";
  // A millisecond clock of the test's own keeps no host time: whole frames.
  vsyncSetMsSource([](void*) { return uint32_t(5000); }, nullptr);
  EXPECT_EQ(KonaFrameAgeMs(stamp(1, 28), kPeriod), 16u);
  vsyncSetMsSource(nullptr, nullptr);
}

namespace {
size_t countOf(d_List* l) { return l ? d_ListCount(l) : 0; }
} // namespace

// An edit (record while playing) that starts at its target empties the
// play queues it records over: the eight audio play queues when the owner
// records sound, the video play queue alone when it records none. Before
// the start nothing is taken from them but what the playout plays.
TEST_F(KonaRecSteps, EditStartEmptiesThePlayQueues)
{
  m_b->m_simultaneousRecPlay = 1;
  struct Row {
    const char* what;
    uint32_t activeAudio;
    bool videoEmptied, audioEmptied;
  };
  const Row rows[] = {
      {"sound recorded", 0xFFFFu, false, true},
      {"no sound recorded", 0, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Playing (its masks are those the edit sets the channel up from),
    // then recording on top of it.
    MEDIACMD play;
    initMediaCmd(&play, 2);
    play.flags = MCMDF_MASKS;
    play.videoMask = 0xFFFFFFFFu;
    avSetMode(&m_h, &play);
    LogCapture log;
    timedRecord(20, 3 * int32_t(periodUs() / 1000));
    ASSERT_EQ(m_b->m_transportMode.load(), 20);
    m_aja->m_activeAudio = r.activeAudio;   // what the record command's masks leave
    EXPECT_EQ(log.text().find("Starting Record ="), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(queueClip(0, 65520));
    ASSERT_NO_FATAL_FAILURE(queueClip(kFrames, 65520));
    m_dev->FeedInput(1, clip()->cableFrames());
    // Two frames before the target: the queues keep what they had, less
    // what was played.
    ticks(2);
    EXPECT_EQ(log.text().find("Starting Record ="), std::string::npos) << log.text();
    const size_t videoBefore = countOf(m_aja->m_playQ);
    EXPECT_GT(videoBefore, 0u);
    for (int p = 0; p < 8; ++p) EXPECT_GT(countOf(m_aja->m_audioPlayQ[p]), 0u) << "pair " << p;
    ticks(2);
    ASSERT_NE(log.text().find("Starting Record ="), std::string::npos) << log.text();
    if (r.videoEmptied) EXPECT_EQ(countOf(m_aja->m_playQ), 0u);
    else EXPECT_GT(countOf(m_aja->m_playQ), 0u);
    for (int p = 0; p < 8; ++p) {
      if (r.audioEmptied) EXPECT_EQ(countOf(m_aja->m_audioPlayQ[p]), 0u) << "pair " << p;
      else EXPECT_GT(countOf(m_aja->m_audioPlayQ[p]), 0u) << "pair " << p;
    }
    EXPECT_EQ(log.text().find("DFrameFreeFail"), std::string::npos);
    // The take starts with the frame captured at its target.
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u);
    EXPECT_EQ(f->frameNumber, 0);
    ASSERT_EQ(f->length, clip()->frameBytes);
    int which = -1;
    for (int n = 0; n < kFrames; ++n)
      if (memcmp(f->data, clip()->video[size_t(n)].data(), clip()->frameBytes) == 0) which = n;
    EXPECT_EQ(which, 3);
    avFreeFrame(&m_h, 1, 1, f);
    ticks(kFrames);   // the rest of the feed, so the next row starts on its own
    MEDIACMD stop;
    initMediaCmd(&stop, 4);
    avSetMode(&m_h, &stop);
    avSetMode(&m_h, &stop);
    m_aja->ClearPlayQ();
    m_aja->ClearRecQ();
  }
}

// "SwapFields": 1 exchanges the captured picture's fields line for line,
// 2 moves it up a line with a black line (the word 0x10801080) at the
// bottom, 0 leaves it. Each recorded picture is ffmpeg's decode of its clip
// frame changed so, by hand, line for line; the sound is untouched.
class KonaRecStepsFields : public KonaRecSteps, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(KonaRecStepsFields, RecordedPictureHasItsFieldsChanged)
{
  const uint32_t mode = GetParam();
  const size_t line = m_b->m_bytesPerLine;
  const size_t bytes = clip()->frameBytes;
  ASSERT_GT(line, 0u);
  ASSERT_EQ(bytes % line, 0u);
  const size_t rows = bytes / line;
  ASSERT_EQ(rows, 1080u);
  m_aja->SwapFields = mode;
  timedRecord(3, 0);
  ASSERT_EQ(m_aja->m_state.command, 3);
  m_dev->FeedInput(1, clip()->cableFrames());
  ticks(kFrames + 2);
  size_t sample = 0;
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t>& src = clip()->video[size_t(n)];
    std::vector<uint8_t> want(bytes);
    for (size_t r = 0; r < rows; ++r) {
      const uint8_t* from = nullptr;
      if (mode == 1) from = src.data() + (r ^ 1u) * line;
      else if (mode == 2) from = r + 1 < rows ? src.data() + (r + 1) * line : nullptr;
      else from = src.data() + r * line;
      if (from) {
        memcpy(want.data() + r * line, from, line);
      } else {
        static const uint8_t kBlack[4] = {0x80, 0x10, 0x80, 0x10};
        for (size_t i = 0; i < line; ++i) want[r * line + i] = kBlack[i & 3];
      }
    }
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
    EXPECT_EQ(f->frameNumber, n);
    ASSERT_EQ(f->length, bytes);
    size_t firstBad = bytes;
    for (size_t i = 0; i < bytes && firstBad == bytes; ++i)
      if (f->data[i] != want[i]) firstBad = i;
    EXPECT_EQ(firstBad, bytes) << "frame " << n << " differs first in line " << firstBad / line;
    avFreeFrame(&m_h, 1, 1, f);
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_h, 3, 0, &a), 0u) << n;
    ASSERT_EQ(a->length, size_t(clip()->cadence[size_t(n)]) * 8) << n;
    ASSERT_LE(sample * 8 + a->length, clip()->pairs[0].size());
    EXPECT_EQ(memcmp(a->data, clip()->pairs[0].data() + sample * 8, a->length), 0) << n;
    sample += size_t(clip()->cadence[size_t(n)]);
    avFreeFrame(&m_h, 3, 0, a);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KonaRecStepsFields, ::testing::Values(0u, 1u, 2u));

// "RecordStartType" 1 (item 1044): a stopped channel starts recording with
// the frame whose timecode is "RecordStartTime"; the frames before it are
// only monitored, the take is ffmpeg's decode of the clip from that frame.
TEST_F(KonaRecSteps, TimecodeTriggerStartsTheRecordOnItsFrame)
{
  const int32_t at = 4;
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.flags = 0x40 | 0x100;
  c.item = 1044;
  c.value = 1;
  c.start = at;
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_aja->m_recordStartType, 1u);
  ASSERT_EQ(m_aja->m_recordStartTime, uint32_t(at));
  // Out of record, and capturing for the monitors (E-E): a record ended
  // by its record stop.
  MEDIACMD rec;
  initMediaCmd(&rec, 3);
  avSetMode(&m_h, &rec);
  ticks(2);
  initMediaCmd(&rec, 4);
  avSetMode(&m_h, &rec);
  ticks(2);
  ASSERT_EQ(m_b->m_transportMode.load(), 4);
  m_dev->FeedInput(1, clip()->cableFrames());
  ticks(kFrames + 2);
  EXPECT_EQ(m_b->m_transportMode.load(), 3);
  EXPECT_TRUE(m_b->m_triggerFired);
  for (int n = at; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
    EXPECT_EQ(f->frameNumber, n - at);
    ASSERT_EQ(f->length, clip()->frameBytes);
    EXPECT_EQ(memcmp(f->data, clip()->video[size_t(n)].data(), clip()->frameBytes), 0) << "clip frame " << n;
    avFreeFrame(&m_h, 1, 1, f);
  }
  DFRAME* none = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u);
}
