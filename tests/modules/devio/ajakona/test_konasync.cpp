// Sync frames, the pause flush and the multi-board lock of the AJA back-end
// on simulated KONA 4 cards whose clock is stepped; the millisecond clock
// is a test clock wherever the lock reads it.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "konaboard.h"
#include "vclock.h"

using namespace boardsim;

namespace {

constexpr size_t kPicture = 64;
constexpr size_t kSamples = 1600;
const uint32_t kPassWaitMs = 5000;

// The millisecond clock the lock reads: it stands at `now` and moves on by
// `step` at each reading.
// The task thread reads it too.
struct TestClock {
  std::atomic<uint32_t> now{100000};
  std::atomic<uint32_t> step{0};
  static uint32_t read(void* c)
  {
    TestClock& t = *static_cast<TestClock*>(c);
    return t.now.fetch_add(t.step.load());
  }
};

// Frame n's picture: its number in every word.
std::vector<uint8_t> pictureOf(int n)
{
  std::vector<uint8_t> v(kPicture);
  for (size_t i = 0; i < kPicture; i += 4) memcpy(&v[i], &n, 4);
  return v;
}

int numberOf(const SimFrame& f)
{
  int n = -1;
  if (f.video.size() >= 4) memcpy(&n, f.video.data(), 4);
  return n;
}

bool allZero(const std::vector<uint8_t>& v)
{
  for (uint8_t b : v)
    if (b) return false;
  return true;
}

// Frame n into the play queues of the board at `mask`: its picture and one
// pair of sound (speed 0: a still while paused).
void queueFrame(AvHandle*& h, uint32_t mask, int n, uint32_t speed)
{
  DFRAME* f = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, mask, 1, &f, uint32_t(kPicture)), 0u);
  ASSERT_NE(f, nullptr);
  const std::vector<uint8_t> p = pictureOf(n);
  memcpy(f->data, p.data(), kPicture);
  f->length = uint32_t(kPicture);
  f->frameNumber = n;
  ASSERT_EQ(avPutPlayFrame(&h, mask, 1, &f, speed), 0u);
  if (mask != 1) return;
  DFRAME* a = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(kSamples * 8)), 0u);
  ASSERT_NE(a, nullptr);
  int32_t* d = reinterpret_cast<int32_t*>(a->data);
  for (size_t i = 0; i < 2 * kSamples; ++i) d[i] = int32_t(n * 100000 + int(i) + 1);
  a->length = uint32_t(kSamples * 8);
  ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, speed), 0u);
}

// What the channel's playout sent: the routing picks its SDI output, and
// only that output sends (no input is fed for an E-E one).
std::vector<SimFrame> played(const std::shared_ptr<Device>& d)
{
  std::vector<SimFrame> most;
  for (int k = 1; k <= 4; ++k) {
    std::vector<SimFrame> out = d->OutputDump(k);
    if (out.size() > most.size()) most = std::move(out);
  }
  return most;
}

int32_t command(AvHandle*& h, int code)
{
  MEDIACMD c;
  initMediaCmd(&c, code);
  avSetMode(&h, &c);
  return static_cast<CAjaKona*>(h->videoBoards[0])->m_state.command;
}

class KonaSync : public KonaChannelTest {
protected:
  void TearDown() override
  {
    vsyncSetMsSource(nullptr, nullptr);
    KonaChannelTest::TearDown();
  }
  void useClock(uint32_t step)
  {
    m_clock.step = step;
    vsyncSetMsSource(&TestClock::read, &m_clock);
  }
  // The channel driven by hand, turned to playout and paused there.
  void byHandPaused()
  {
    ASSERT_NO_FATAL_FAILURE(driveByHand(m_b));
    ASSERT_EQ(command(m_h, 1), 1);
  }
  uint32_t level()
  {
    AUTOCIRCULATE_STATUS st;
    EXPECT_TRUE(m_b->AutoCirculateGetStatus(m_b->m_channel, st));
    return st.acBufferLevel;
  }
  // The card's ticks, with nothing of the host's in between.
  std::vector<SimFrame> sendAll(int ticks)
  {
    for (int t = 0; t < ticks; ++t) BoardSimTick();
    return played(m_dev);
  }
  TestClock m_clock;
};

} // namespace

// The flush empties the card's playout ring; asked to, it empties the play
// and record lists first. Nothing queued before it is sent afterwards.
TEST_F(KonaSync, PauseFlushEmptiesTheRingAndOnRequestTheLists)
{
  ASSERT_NO_FATAL_FAILURE(byHandPaused());
  for (uint8_t clear : {0, 1}) {
    SCOPED_TRACE(int(clear));
    ASSERT_EQ(m_b->PlayStopCirc(), 0);
    ASSERT_EQ(m_b->PlayStartCirc(), 0);
    for (int n = 0; n < 5; ++n) ASSERT_NO_FATAL_FAILURE(queueFrame(m_h, 1, n, MEDIACMD_SPEED_UNIT));
    for (int n = 0; n < 3; ++n) ASSERT_EQ(m_b->PlayStep(), 0);
    ASSERT_EQ(level(), 3u);
    const size_t sentBefore = played(m_dev).size();
    const int flushes = m_dev->CountCalls("AutoCirculateFlush 0 0");
    EXPECT_EQ(m_b->PauseFlush(clear), 0);
    EXPECT_EQ(m_dev->CountCalls("AutoCirculateFlush 0 0"), flushes + 1);
    EXPECT_EQ(level(), 0u);
    EXPECT_EQ(avBufsInPlayQ(&m_h, 1, 1), clear ? 0u : 2u);
    EXPECT_EQ(avBufsInPlayQ(&m_h, 3, 0), clear ? 0u : 2u);
    EXPECT_EQ(sendAll(3).size(), sentBefore) << "a flushed frame went out";
    m_aja->ClearPlayQ();
  }
}

// Sync frames: none still logs, starts the stopped playout and leaves the
// channel playing at normal speed; without a frame played they carry a
// 128-byte black stub; after one they repeat its picture; all are silent;
// a full ring takes no more.
TEST_F(KonaSync, SyncFramesRepeatTheLastPictureInSilence)
{
  ASSERT_NO_FATAL_FAILURE(byHandPaused());
  m_aja->m_state.speed = 0;
  EXPECT_EQ(m_b->InsertSyncFrames(1, 0, 1), 0);
  EXPECT_EQ(m_b->IsCircRunning(), 1) << "the paused playout was started";
  EXPECT_EQ(m_b->m_syncRestartCount, 1u);
  EXPECT_EQ(m_b->m_transportMode.load(), 2);
  EXPECT_EQ(m_aja->m_state.speed, 65520);
  EXPECT_EQ(level(), 0u) << "0 sync frames transfer nothing";

  ASSERT_EQ(m_b->InsertSyncFrames(1, 2, 1), 0);
  EXPECT_EQ(level(), 2u);
  EXPECT_EQ(m_b->m_syncRestartCount, 1u) << "playout runs: not restarted";
  std::vector<SimFrame> out = sendAll(2);
  ASSERT_EQ(out.size(), 2u);
  for (const SimFrame& f : out) {
    EXPECT_EQ(f.video.size(), 128u);
    EXPECT_TRUE(allZero(f.video));
    EXPECT_FALSE(f.audio.empty()) << "a frame's worth of sound";
    for (int32_t s : f.audio) ASSERT_EQ(s, 0);
  }

  ASSERT_NO_FATAL_FAILURE(queueFrame(m_h, 1, 5, MEDIACMD_SPEED_UNIT));
  ASSERT_EQ(m_b->PlayStep(), 0);
  ASSERT_EQ(m_b->InsertSyncFrames(1, 3, 0), 0);
  out = sendAll(4);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(numberOf(out[2]), 5);
  EXPECT_FALSE(out[2].audio.empty());
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_TRUE(out[i].video == pictureOf(5)) << "filler " << i;
    for (int32_t s : out[i].audio) ASSERT_EQ(s, 0) << "filler " << i;
  }
  EXPECT_EQ(m_b->m_insertedSyncFrames, 5u);

  // The ring holds the channel's frame range: the rest are refused, without harm.
  const uint32_t ring = m_b->m_outEndFrame - m_b->m_outStartFrame + 1;
  ASSERT_LT(ring, 40u);
  ASSERT_EQ(m_b->InsertSyncFrames(1, 40, 0), 0);
  EXPECT_EQ(level(), ring);
}

// Dual link: the partner channel is pre-rolled by the sync frames taken,
// then the channel with the lower level by the difference, so both links
// hold as many frames; a single link pre-rolls nothing.
TEST_F(KonaSync, DualLinkSyncFramesPreRollThePartnerToTheSameLevel)
{
  ASSERT_NO_FATAL_FAILURE(byHandPaused());
  const uint32_t compression = m_aja->m_compression, transfer = m_aja->m_transferType;
  for (bool dual : {false, true}) {
    SCOPED_TRACE(dual);
    m_aja->m_compression = dual ? 2 : compression;
    m_aja->m_transferType = dual ? 1 : transfer;
    ASSERT_EQ(m_b->IsDualLinkMode(), dual);
    ASSERT_EQ(m_b->PlayStopCirc(), 0);
    ASSERT_EQ(m_b->PlayStartCirc(), 0);
    ASSERT_EQ(level(), 0u);
    // The partner holds one frame of its own before the sync frames.
    if (dual) {
      std::vector<ULWord> stub(32, 0);
      AUTOCIRCULATE_TRANSFER x;
      x.acVideoBuffer = stub.data();
      x.acVideoBufferSize = 128;
      x.acFrameBufferFormat = m_b->m_frameBufferFormat;
      x.acFrameRepeatCount = 1;
      x.acDesiredFrame = -1;
      ASSERT_TRUE(m_b->AutoCirculateTransfer(NTV2Channel(1), x));
    }
    const int partner = m_dev->CountCalls("AutoCirculatePreRoll 1 3");
    const int own = m_dev->CountCalls("AutoCirculatePreRoll 0 1");
    const int any = m_dev->CountCalls("AutoCirculatePreRoll");
    ASSERT_EQ(m_b->InsertSyncFrames(1, 3, 0), 0);
    AUTOCIRCULATE_STATUS a, b;
    ASSERT_TRUE(m_b->AutoCirculateGetStatus(NTV2Channel(0), a));
    ASSERT_TRUE(m_b->AutoCirculateGetStatus(NTV2Channel(1), b));
    if (dual) {
      EXPECT_EQ(m_dev->CountCalls("AutoCirculatePreRoll 1 3"), partner + 1);
      EXPECT_EQ(m_dev->CountCalls("AutoCirculatePreRoll 0 1"), own + 1);
      EXPECT_EQ(a.acBufferLevel, 4u) << "3 sync frames, then 1 to the partner's level";
      EXPECT_EQ(b.acBufferLevel, 4u) << "its own frame and 3 pre-rolled";
    } else {
      EXPECT_EQ(m_dev->CountCalls("AutoCirculatePreRoll"), any);
      EXPECT_EQ(a.acBufferLevel, 3u);
    }
  }
  m_aja->m_compression = compression;
  m_aja->m_transferType = transfer;
  ASSERT_EQ(m_b->PlayStopCirc(), 0);
}

// One board, nothing queued, no start time: the lock pads the ring to the
// lead (2) in one round and returns the start time as given; with a start
// time ahead it pads until the queued frames reach it (frame period 33366
// us, clock standing at 100000 ms), one frame later with
// "OverwriteFrameAtPreroll".
TEST_F(KonaSync, TheLockPadsTheRingToTheLeadAndTheStartTime)
{
  ASSERT_NO_FATAL_FAILURE(byHandPaused());
  // 1001/30 ms: the expected levels below hold for either rounding.
  ASSERT_GE(m_aja->m_sys.framePeriodUs, 33366u);
  ASSERT_LE(m_aja->m_sys.framePeriodUs, 33367u);
  ASSERT_EQ(m_aja->m_lockLeadFrames, 2u);
  useClock(0);
  const int flushes = m_dev->CountCalls("AutoCirculateFlush 0 0");
  EXPECT_EQ(m_aja->WaitForBoardLock(0xFFFFFFFFu, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(level(), 2u);
  EXPECT_EQ(m_dev->CountCalls("AutoCirculateFlush 0 0"), flushes + 1) << "each board is flushed first";
  EXPECT_EQ(m_aja->m_boardsOpened, 1u);

  struct Case {
    uint32_t overwrite, ahead, returned, level;
  } cases[] = {
      // latest = now + (level + 2) * 33: 2 sync frames, then 1 more.
      {0, 150, 150, 3},
      // The start a frame (33 ms) later: 3 sync frames, then 1 more.
      {1, 150, 183, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overwrite);
    m_aja->OverwriteFrameAtPreroll = c.overwrite;
    const uint32_t now = m_clock.now;
    EXPECT_EQ(m_aja->WaitForBoardLock(now + c.ahead, 0, 0), now + c.returned);
    EXPECT_EQ(level(), c.level);
  }
}

// A board whose level queries keep failing: the lock gives up after 6 s of
// its clock with the sync-source warning and returns the start time; flag
// 1 leaves one board counted.
TEST_F(KonaSync, TheLockEndsAfterSixSecondsWhenLevelsCannotBeRead)
{
  ASSERT_NO_FATAL_FAILURE(byHandPaused());
  LogCapture log;
  useClock(250);
  m_dev->FailStatusQueries(0, -1);
  const uint32_t begin = m_clock.now.load();
  EXPECT_EQ(m_aja->WaitForBoardLock(0xFFFFFFFFu, 0, 1), 0xFFFFFFFFu);
  m_dev->FailStatusQueries(0, 0);
  const uint32_t took = m_clock.now.load() - begin;
  EXPECT_GT(took, 6000u);
  EXPECT_LT(took, 6000u + 4 * 250u);
  EXPECT_EQ(log.count("Unable to lock boards, please check sync source"), 1u);
  EXPECT_EQ(m_aja->m_boardsOpened, 1u);
  EXPECT_EQ(level(), 0u) << "no sync frame without a level";
}

// The first board's task thread locks the boards once a start the mode
// command set is under 100 ms away, and clears it; a start further off, or
// already past, waits.
TEST_F(KonaSync, TheTaskThreadLocksTheBoardsBeforeAStart)
{
  ASSERT_EQ(command(m_h, 1), 1);
  useClock(0);
  for (uint32_t ahead : {2000u, 0xFFFFFF00u}) {
    m_aja->m_startTimeMs = m_clock.now + ahead;
    ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs));
    EXPECT_EQ(m_aja->m_startTimeMs.load(), m_clock.now + ahead);
    EXPECT_EQ(level(), 0u);
  }
  m_aja->OverwriteFrameAtPreroll = 0;
  m_aja->m_startTimeMs = m_clock.now + 50;
  ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs));
  EXPECT_EQ(m_aja->m_startTimeMs.load(), 0u);
  EXPECT_EQ(level(), 2u) << "padded to the lead";
}

// Two KONA 4 boards, the second with frames already on its card: after the
// lock both hold the lead of several boards (4) and the first frame each is
// given goes out at the same tick on both.
TEST_F(AjaStoreTest, TwoBoardsLockToOneStartFrame)
{
  addKona4({0x1380B21Du});
  boardsim::DeviceDesc s;
  s.modelId = DEVICE_ID_KONA4;
  s.serial = 2;
  s.driver[0] = 17;
  s.sdiInputs = s.sdiOutputs = 4;
  s.inputSignals = {0x1380B21Du};
  boardsim::BoardSimAdd(s);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "BoardsPerChannel", 2);
  AvHandle* h = avOpen(3, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  CAjaKona* aja = dynamic_cast<CAjaKona*>(h->videoBoards[0]);
  ASSERT_NE(aja, nullptr);
  ASSERT_EQ(aja->m_boardsOpened, 2u);
  ASSERT_EQ(aja->m_lockLeadFrames, 4u);
  CKonaBoard* b[2] = {aja->Board(0), aja->Board(1)};
  std::shared_ptr<Device> dev[2];
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(b[i] && b[i]->StopTaskThread());
  ASSERT_EQ(command(h, 1), 1);   // both turned to playout
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(b[i]->PlayStopCirc(), 0);
    ASSERT_EQ(b[i]->PlayStartCirc(), 0);
    dev[i] = BoardSimDevice(Kit::Aja, uint32_t(b[i]->GetIndexNumber()));
    ASSERT_NE(dev[i], nullptr);
  }
  ASSERT_NE(dev[0], dev[1]);
  for (int n = 0; n < 3; ++n) {
    ASSERT_NO_FATAL_FAILURE(queueFrame(h, 2, 90 + n, MEDIACMD_SPEED_UNIT));
    ASSERT_EQ(b[1]->PlayStep(), 0);
  }
  const size_t before[2] = {played(dev[0]).size(), played(dev[1]).size()};
  TestClock clock;
  vsyncSetMsSource(&TestClock::read, &clock);
  EXPECT_EQ(aja->WaitForBoardLock(0xFFFFFFFFu, 0, 0), 0xFFFFFFFFu);
  vsyncSetMsSource(nullptr, nullptr);
  for (int i = 0; i < 2; ++i) {
    AUTOCIRCULATE_STATUS st;
    ASSERT_TRUE(b[i]->AutoCirculateGetStatus(b[i]->m_channel, st));
    EXPECT_EQ(st.acBufferLevel, 4u) << "board " << i;
  }
  ASSERT_NO_FATAL_FAILURE(queueFrame(h, 1, 7, MEDIACMD_SPEED_UNIT));
  ASSERT_NO_FATAL_FAILURE(queueFrame(h, 2, 7, MEDIACMD_SPEED_UNIT));
  // The second board's picture list is the owner's too: each step takes
  // one of the two frames, the first board's first.
  ASSERT_EQ(b[0]->PlayStep(), 0);
  ASSERT_EQ(b[1]->PlayStep(), 0);
  for (int t = 0; t < 6; ++t) BoardSimTick();
  int64_t at[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const std::vector<SimFrame> out = played(dev[i]);
    ASSERT_EQ(out.size(), before[i] + 5) << "board " << i;
    EXPECT_EQ(numberOf(out.back()), 7) << "board " << i;
    at[i] = out.back().tick;
    for (int32_t v : out[before[i]].audio) ASSERT_EQ(v, 0) << "board " << i << ": a sync frame is silent";
  }
  EXPECT_EQ(at[0], at[1]) << "the boards start on different frames";
  avClose(&h);
}

// Pause from play through the interface: the frames queued for the play
// and those already on the card are dropped, the output shows the still
// the pause is given, and play after it goes on with the frames queued
// then, never with the ones before.
TEST_F(KonaSync, APauseDropsWhatPlayHadQueued)
{
  auto tick = [&] { ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)); };
  for (int n = 0; n < 8; ++n) ASSERT_NO_FATAL_FAILURE(queueFrame(m_h, 1, n, MEDIACMD_SPEED_UNIT));
  ASSERT_EQ(command(m_h, 2), 2);
  for (int t = 0; t < 3; ++t) ASSERT_NO_FATAL_FAILURE(tick());   // the ring filled; 0 and 1 sent
  ASSERT_EQ(played(m_dev).size(), 2u);

  ASSERT_EQ(command(m_h, 1), 1);
  EXPECT_EQ(avBufsInPlayQ(&m_h, 1, 1), 0u) << "the pictures queued for play";
  EXPECT_EQ(avBufsInPlayQ(&m_h, 3, 0), 0u) << "their sound";
  EXPECT_EQ(level(), 0u) << "the frames on the card";
  ASSERT_NO_FATAL_FAILURE(queueFrame(m_h, 1, 1, 0));   // the still of where play stood
  for (int t = 0; t < 3; ++t) ASSERT_NO_FATAL_FAILURE(tick());

  for (int n = 2; n < 4; ++n) ASSERT_NO_FATAL_FAILURE(queueFrame(m_h, 1, n, MEDIACMD_SPEED_UNIT));
  ASSERT_EQ(command(m_h, 2), 2);
  for (int t = 0; t < 6; ++t) ASSERT_NO_FATAL_FAILURE(tick());
  const std::vector<SimFrame> out = played(m_dev);
  const int want[] = {0, 1, 1, 2, 3};
  ASSERT_EQ(out.size(), sizeof want / sizeof want[0]);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_TRUE(out[i].video == pictureOf(want[i])) << "output " << i << " shows " << numberOf(out[i]);
    EXPECT_EQ(out[i].audio.empty(), i == 2) << "output " << i << ": only the still is silent";
  }
  ASSERT_EQ(command(m_h, 0), 0);
}

// A board closes once: stop, the output held and reset, and a second close
// that finds nothing more to do; while it opens it does not close.
TEST_F(KonaSync, CloseStopsTheChannelOnceAndRefusesWhileOpening)
{
  ASSERT_NO_FATAL_FAILURE(queueFrame(m_h, 1, 0, MEDIACMD_SPEED_UNIT));
  ASSERT_EQ(command(m_h, 2), 2);
  ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs));
  ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs));
  ASSERT_NE(m_b->m_lastPlayFrame, nullptr) << "the play step keeps the last picture";

  m_b->m_opening = 1;
  EXPECT_FALSE(m_b->Close());
  EXPECT_TRUE(m_b->TaskThreadRunning()) << "a refused close changes nothing";
  m_b->m_opening = 0;

  const int stops = m_dev->CountCalls("AutoCirculateStop 0");
  const int unsubscribed = m_dev->CountCalls("UnsubscribeOutputVerticalEvent 0");
  EXPECT_TRUE(m_b->Close());
  EXPECT_FALSE(m_b->TaskThreadRunning());
  EXPECT_GE(m_dev->CountCalls("AutoCirculateStop 0"), stops + 2);
  EXPECT_EQ(m_dev->CountCalls("UnsubscribeOutputVerticalEvent 0"), unsubscribed + 1);
  EXPECT_EQ(m_b->GetCircState(), uint32_t(NTV2_AUTOCIRCULATE_DISABLED));
  EXPECT_EQ(m_b->m_outputSelect, 1u);
  ULWord control = 0;
  ASSERT_TRUE(m_b->ReadRegister(kRegAud1Control, control));
  EXPECT_EQ(control & ((1u << 11) | (1u << 9)), (1u << 11) | (1u << 9)) << "the output held and disabled";
  EXPECT_EQ(m_b->m_lastPlayFrame, nullptr);

  const size_t calls = m_dev->Calls().size();
  EXPECT_TRUE(m_b->Close());
  EXPECT_EQ(m_dev->Calls().size(), calls) << "a second close touches nothing";
}

// The clock conversion: counts at the known rates as such, otherwise the
// card time less the line latency by picture height; the field count of
// the first board.
TEST_F(KonaSync, TimesAndFieldCounts)
{
  ASSERT_NO_FATAL_FAILURE(driveByHand(m_b));
  const uint64_t saved = m_aja->m_clockFrequency;
  m_aja->m_clockFrequency = 10000000u;
  const uint32_t period = m_aja->m_sys.framePeriodUs;
  m_aja->m_sys.framePeriodUs = 40000;
  struct Case {
    int32_t height;
    uint64_t time, count;
    uint32_t rate, lines, want;
  } cases[] = {
      {1080, 123456789, 0, 10000000, 1125, 12345 - 40},
      {1080, 123456789, 0, 10000000, 0, 12345},
      {720, 123456789, 0, 10000000, 750, 12345 - 40},
      {576, 123456789, 0, 10000000, 625, 12345 - 40},
      {1080, 0, 96000, 48000, 0, 2000},
      {1080, 0, 96000, 96000, 0, 1000},
      {1080, 0, 5000000, 1000000, 0, 5},
      {1080, 0, 50000, 10000, 0, 5},
      {1080, 0, 50, 10, 0, 5},
      {1080, 123456789, 777, 44100, 0, 12345},   // other rates: the time
  };
  const int32_t h = m_aja->m_vid.bmi.height;
  for (const Case& c : cases) {
    m_aja->m_vid.bmi.height = -c.height;
    EXPECT_EQ(m_aja->AudioPosToMs(c.time, c.rate, c.lines, c.count), c.want)
        << c.height << " " << c.rate << " " << c.count << " " << c.lines;
  }
  m_aja->m_vid.bmi.height = h;
  m_aja->m_clockFrequency = saved;
  m_aja->m_sys.framePeriodUs = period;

  uint32_t ms = 0, frameMs = 0;
  const int32_t frame = int32_t(m_b->GetFrame(nullptr, &frameMs, 1));
  for (uint32_t field : {0u, 1u}) {
    ASSERT_TRUE(m_b->WriteRegister(kRegStatus, field ? 0x800000u : 0u));
    const int32_t r = m_aja->SyncGetLocal(&ms, 1, 0);
    EXPECT_EQ(r, 2 * frame + int32_t(field)) << field;
    EXPECT_EQ(ms, frameMs + (field ? uint32_t(m_aja->m_framePeriodMs * 0.5) : 0u)) << field;
  }
  ASSERT_TRUE(m_b->WriteRegister(kRegStatus, 0xFF800000u));
  EXPECT_EQ(m_aja->SyncGetLocal(&ms, 1, 0) % 2, 0) << "bit 23 with higher bits is no second field";
}

namespace {

// The owner's millisecond clock follows the farm's stepped clock: tick n is
// n frame periods.
std::atomic<uint32_t> g_farmPeriodUs{0};
uint32_t farmMs(void*) { return uint32_t(uint64_t(BoardSimNow()) * g_farmPeriodUs.load() / 1000); }
uint32_t msOfTick(int64_t tick) { return uint32_t(uint64_t(tick) * g_farmPeriodUs.load() / 1000); }

} // namespace

// A play at a given time from pause (flags 0x10006, the time in the item
// word): the first queued frame goes out at the tick the time names, after
// sync frames, and the block answers the aligned start. A time already
// passed, or more than 12.5 s ahead, is logged and replaced by the earliest
// start the play delay allows (6 frames after the current frame). Until the
// lock nothing queued goes out.
TEST_F(KonaSync, TimedPlayStartsOnTheNamedTick)
{
  auto tick = [&] { ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)); };
  g_farmPeriodUs = m_aja->m_sys.framePeriodUs;
  ASSERT_GT(g_farmPeriodUs.load(), 1000u);
  for (int t = 0; t < 2; ++t) ASSERT_NO_FATAL_FAILURE(tick());
  vsyncSetMsSource(farmMs, nullptr);
  ASSERT_EQ(m_aja->m_playDelay, 6);
  m_aja->OverwriteFrameAtPreroll = 0;   // with it, every start a frame later
  struct Case {
    int64_t ahead;         // ticks from now the command names
    int64_t startsAfter;   // ticks from now frame 0 goes out
    const char* logged;
  } cases[] = {
      // The lock's lead (2) and the output's two frames: 4 ahead at least.
      {5, 5, "TimePlayStartIsGood"},
      {9, 9, "TimePlayStartIsGood"},   // held in play until the lock
      {-5, 6, "TimePlayCmdTooLate"},
      {13000000 / int64_t(g_farmPeriodUs.load()) + 2, 6, "TimePlayCmdTooFar"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.logged);
    LogCapture log;
    ASSERT_EQ(command(m_h, 1), 1);
    ASSERT_NO_FATAL_FAILURE(tick());
    for (int n = 0; n < 8; ++n) ASSERT_NO_FATAL_FAILURE(queueFrame(m_h, 1, n, MEDIACMD_SPEED_UNIT));
    const size_t before = played(m_dev).size();
    const int64_t now = BoardSimNow();
    MEDIACMD c;
    initMediaCmd(&c, MCMD_PLAY);
    c.speed = MEDIACMD_SPEED_UNIT;
    c.flags = 0x10016;
    c.item = int32_t(msOfTick(now + k.ahead));
    EXPECT_EQ(int32_t(avSetMode(&m_h, &c)), 0);
    EXPECT_EQ(m_aja->m_state.command, 2);
    // To the millisecond the frame periods add up to.
    EXPECT_NEAR(double(uint32_t(c.item)), double(msOfTick(now + k.startsAfter)), 1.0) << "the start the block answers";
    EXPECT_NE(c.flags & 0x10000, 0u);
    EXPECT_EQ(log.count(k.logged), 1u) << log.text();
    for (int t = 0; t < k.startsAfter + 4; ++t) ASSERT_NO_FATAL_FAILURE(tick());
    const std::vector<SimFrame> out = played(m_dev);
    ASSERT_GT(out.size(), before);
    size_t first = before;
    while (first < out.size() && !(out[first].video == pictureOf(0))) ++first;
    ASSERT_LT(first, out.size()) << "frame 0 never went out";
    EXPECT_EQ(out[first].tick, now + k.startsAfter) << "frame 0 went out at the wrong tick";
    for (size_t i = before; i < first; ++i)
      for (int32_t v : out[i].audio) ASSERT_EQ(v, 0) << "output " << i << ": before the start only sync frames";
    for (size_t i = first; i < out.size(); ++i)
      EXPECT_TRUE(out[i].video == pictureOf(int(i - first))) << "output " << i << " shows " << numberOf(out[i]);
    EXPECT_EQ(m_aja->m_startTimeMs.load(), 0u) << "the start was taken";
  }
  ASSERT_EQ(command(m_h, 0), 0);
}
