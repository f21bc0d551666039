// The display board's play thread, driven pass by pass on a virtual clock:
// order and pacing of played frames, and the edge cases of the frame choice
// and the present.
#include <math.h>

#include "vgaboardtest.h"

namespace {

using namespace vgatest;

TEST_F(VgaBoardTest, QueuedFramesAreShownInOrderAtTheSourceRate)
{
  open();
  play();
  // The play command arms a start after the pre-roll delay.
  EXPECT_NE(board->m_startAtMs.load(), 0u);
  for (int i = 0; i < 12; ++i) queue(i);
  const uint64_t before = liveFrames();
  for (int i = 0; i < 400 && draw->shown.size() < 12; ++i) board->PlayPass();
  ASSERT_EQ(draw->shown.size(), 12u);
  for (size_t i = 0; i < draw->shown.size(); ++i) {
    EXPECT_EQ(draw->shown[i].frame, (int32_t)i);
    if (i > 0) {
      // One source period (40 ms at 25 fps) between targets, and each frame
      // presented within a few ms of its target.
      EXPECT_EQ(draw->shown[i].target - draw->shown[i - 1].target, 40u) << i;
    }
    // Handed to the renderer no earlier than the draw wait before its target
    // (the renderer waits for the target itself) and at most a few ms late.
    const int32_t d = (int32_t)(draw->shown[i].at - draw->shown[i].target);
    EXPECT_GE(d, -(int32_t)board->m_drawWaitMs) << i;
    EXPECT_LE(d, 4) << i;
  }
  EXPECT_EQ(board->m_curStatus->frameNumber, 11);
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 0u);
  // Every presented frame left the thread's hands (freed by the preview step).
  EXPECT_LE(liveFrames(), before);
  EXPECT_EQ(board->previewed.size(), 12u);
}

// A pause that comes while the play thread waits to show its next frame:
// the queued frames go, the frame already held is the last one shown, and
// the status names it from the moment of the pause (a caller reading the
// position after the pause reads the picture it will see). The viewer's
// picture follows; a still sent after the pause is shown.
TEST_F(VgaBoardTest, PauseWhilePlayingNamesTheLastFrameItShows)
{
  for (const int32_t speed : {-MEDIACMD_SPEED_UNIT, MEDIACMD_SPEED_UNIT}) {
    SCOPED_TRACE(speed);
    open();
    board->TakeStatusWord(); // a viewer asked: the preview queue is fed
    setState(2, speed);
    const int32_t step = speed < 0 ? -1 : 1;
    for (int32_t i = 0; i < 6; ++i) queue(40 + step * i);
    for (int i = 0; i < 40 && draw->shown.size() < 2; ++i) board->PlayPass();
    ASSERT_EQ(draw->shown.size(), 2u);
    int32_t atPause = -1;
    clock.duringSleep = [&] {
      MEDIACMD c;
      initMediaCmd(&c, MCMD_PAUSE);
      board->SetMode(&c);
      atPause = board->m_curStatus->frameNumber;
    };
    for (int i = 0; i < 10 && clock.duringSleep; ++i) board->PlayPass();
    ASSERT_FALSE(clock.duringSleep) << "the play thread never waited";
    passes(3);
    ASSERT_GE(draw->shown.size(), 2u);
    EXPECT_LE(draw->shown.size(), 3u) << "more than the held frame shown after the pause";
    EXPECT_EQ(draw->shown.back().frame, atPause);
    EXPECT_EQ(board->m_curStatus->frameNumber, atPause);
    EXPECT_EQ(board->BufsInPlayQ(1, 0), 0u);
    DFRAME* viewed = nullptr;
    ASSERT_EQ(board->PreviewQueueRemove(&viewed), 0);
    ASSERT_NE(viewed, nullptr);
    EXPECT_EQ(viewed->frameNumber, atPause);
    DFrameMem(DFM_FREE, 0, 0, &viewed);

    // The still of a seek made while paused.
    queue(7);
    passes(2);
    EXPECT_EQ(draw->shown.back().frame, 7);
    EXPECT_EQ(board->m_curStatus->frameNumber, 7);
    delete board;
    board = nullptr;
    VgaBoard().openCount = 0;
  }
}

// A still put while the play thread waits on its empty queue (an open's
// first picture, a seek while paused) is shown in the same pass, after that
// one wait: the pass does not wait a second time with the picture queued.
TEST_F(VgaBoardTest, AStillPutDuringTheWaitOnAnEmptyQueueIsShownInThatPass)
{
  open();
  setState(1, 0);
  passes(2);
  ASSERT_TRUE(draw->shown.empty());
  clock.sleeps.clear();
  clock.duringSleep = [&] { queue(9); };
  board->PlayPass();
  ASSERT_FALSE(clock.duringSleep) << "the play thread never waited";
  ASSERT_EQ(draw->shown.size(), 1u);
  EXPECT_EQ(draw->shown[0].frame, 9);
  EXPECT_EQ(board->m_curStatus->frameNumber, 9);
  // The empty queue's wait, a third of the 40 ms frame; none after it.
  ASSERT_FALSE(clock.sleeps.empty());
  EXPECT_EQ(clock.sleeps[0], 13u);
  for (size_t i = 1; i < clock.sleeps.size(); ++i) EXPECT_LT(clock.sleeps[i], 10u) << i;
}

// A play command and its frames that come while the play thread waits on
// its empty queue (a play thread slow to wake): the first frame waits for
// the armed start like the rest rather than being shown as a paused still,
// which would throw the frames queued behind it away.
TEST_F(VgaBoardTest, FramesPutWithAPlayDuringTheWaitOnAnEmptyQueueAreAllPlayed)
{
  open();
  setState(1, 0);
  passes(2);
  ASSERT_TRUE(draw->shown.empty());
  clock.duringSleep = [&] {
    play();
    for (int i = 0; i < 6; ++i) queue(i);
  };
  for (int i = 0; i < 400 && draw->shown.size() < 6; ++i) board->PlayPass();
  ASSERT_FALSE(clock.duringSleep) << "the play thread never waited";
  ASSERT_EQ(draw->shown.size(), 6u);
  for (size_t i = 0; i < draw->shown.size(); ++i) {
    EXPECT_EQ(draw->shown[i].frame, (int32_t)i);
    if (i > 0) {
      EXPECT_EQ(draw->shown[i].target - draw->shown[i - 1].target, 40u) << i;
    }
  }
  EXPECT_EQ(board->m_state.command, 2);
  EXPECT_EQ(board->m_curStatus->frameNumber, 5);
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 0u);
}

TEST_F(VgaBoardTest, SuspendedDisplayNeverPresentsAndKeepsTheClockOrigin)
{
  open();
  setState(2, MEDIACMD_SPEED_UNIT);
  for (int i = 0; i < 4; ++i) queue(i);
  board->m_bSuspended = 1;
  const uint32_t origin = board->m_clockOrigin.load();
  passes(400);
  EXPECT_TRUE(draw->shown.empty());
  EXPECT_EQ(board->m_clockOrigin.load(), origin);
  // Frames are still chosen and handed on.
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 0u);
  EXPECT_EQ(board->previewed.size(), 4u);
}

TEST_F(VgaBoardTest, ReferenceFramesAreNeverFreedNorHandedOn)
{
  open();
  play();
  DFRAME* ref = picture(0);
  ASSERT_NE(ref, nullptr);
  ref->flags |= DFRAME_F_FOREIGN;
  ASSERT_TRUE(d_ListAddHead(board->m_playQ, ref));
  for (int i = 0; i < 400 && draw->shown.empty(); ++i) board->PlayPass();
  ASSERT_EQ(draw->shown.size(), 1u);
  EXPECT_TRUE(board->previewed.empty());
  // Still ours to free: the record is alive.
  EXPECT_EQ(ref->frameNumber, 0);
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &ref), 0);
}

TEST_F(VgaBoardTest, AncillaryBytesUpTo1024AreCopiedIntoTheStatus)
{
  open();
  play();
  std::vector<uint8_t> anc(2048, 0x5A);
  const struct {
    uint32_t bytes;
    uint32_t copied;
  } cases[] = {{1024, 1024}, {1025, 0}, {1, 1}, {0, 0}};
  int32_t n = 0;
  for (const auto& c : cases) {
    DFRAME* f = picture(n);
    f->flags |= 0x8000u;
    f->aux = anc.data();
    f->auxSize = c.bytes;
    ASSERT_TRUE(d_ListAddHead(board->m_playQ, f));
    const size_t had = draw->shown.size();
    for (int i = 0; i < 200 && draw->shown.size() == had; ++i) board->PlayPass();
    ASSERT_EQ(draw->shown.size(), had + 1);
    EXPECT_EQ(board->m_curStatus->ancillaryLength, c.copied) << c.bytes;
    if (c.copied) {
      EXPECT_EQ(board->m_curStatus->ancillary[c.copied - 1], 0x5A);
    }
    ++n;
  }
}

TEST_F(VgaBoardTest, RepeatCountMovesTheFreeRunTimeByThatManyPeriods)
{
  open();
  setState(2, MEDIACMD_SPEED_UNIT / 2); // not normal speed: free run
  DFRAME* f = picture(0);
  f->framesLeft = 40;
  ASSERT_TRUE(d_ListAddHead(board->m_playQ, f));
  board->m_play.M = -1.0;
  const uint32_t t0 = clock.now;
  board->PlayPass();
  ASSERT_EQ(draw->shown.size(), 1u);
  // M started at the clock when the frame was taken and moved 40 periods.
  EXPECT_NEAR(board->m_play.M - t0, 40 * 40.0, 10.0);
}

TEST_F(VgaBoardTest, StopInFollowModeShowsOnlyTheNewestFrame)
{
  open(VGA_OPEN_MEM_ONLY | VGA_OPEN_FOLLOW);
  VgaBoard().windowClosed = 0;
  setState(0, 0);
  for (int i = 0; i < 5; ++i) queue(i);
  board->PlayPass();
  ASSERT_EQ(draw->shown.size(), 1u);
  EXPECT_EQ(draw->shown[0].frame, 4);
  // The four oldest went on to the preview queue before it, then the shown one.
  ASSERT_EQ(board->previewed.size(), 5u);
  EXPECT_EQ(board->previewed[0], 0);
  EXPECT_EQ(board->previewed[3], 3);
  EXPECT_EQ(board->previewed[4], 4);
}

TEST_F(VgaBoardTest, StopOutsideFollowModeShowsTheTestSignal)
{
  open();
  setState(0, 0);
  for (int i = 0; i < 5; ++i) queue(i + 100);
  board->PlayPass();
  ASSERT_EQ(draw->shown.size(), 1u);
  // The test signal, not a queued frame, was loaded and presented.
  EXPECT_LT(draw->shown[0].frame, 100);
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 0u);
}

TEST_F(VgaBoardTest, TimedStartSleepsExactlyWhenNearAndPollsWhenFar)
{
  open(VGA_OPEN_MEM_ONLY, 50, 1); // 20 ms period, draw wait 20 ms
  ASSERT_EQ(board->m_drawWaitMs, 20u);
  queue(0);
  setState(1, 0);
  board->m_startAtMs = clock.now + 40;
  clock.exactSleeps.clear();
  board->ChooseFrame();
  ASSERT_FALSE(clock.exactSleeps.empty());
  EXPECT_EQ(clock.exactSleeps[0], 20u); // start - draw wait - now
  EXPECT_EQ(board->m_startAtMs.load(), 0u);
  EXPECT_EQ(board->m_state.command, 2);

  board->m_startAtMs = clock.now + 60;
  board->m_state.command = 1;
  clock.exactSleeps.clear();
  clock.sleeps.clear();
  const uint32_t at = board->m_startAtMs.load();
  // Polled every third of a period (7 ms) until within 50 ms, then exact.
  board->ChooseFrame();
  ASSERT_GE(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], 7u);
  EXPECT_EQ(board->m_clockOrigin.load(), at);
}

TEST_F(VgaBoardTest, FollowLoopWrapsTheWantedFrameAtTheOutPoint)
{
  open(VGA_OPEN_MEM_ONLY | VGA_OPEN_FOLLOW, 25, 1);
  FakeBoard master;
  master.answerSync = true;
  master.syncFrame = 99;
  master.syncMs = clock.now - 2 * 40 - 5; // two whole periods late
  board->SetMasterBoard(&master);
  board->m_state.command = 2;
  board->m_state.speed = MEDIACMD_SPEED_UNIT;
  board->m_state.flags = 0x400000u | 0x10u;
  board->m_state.start = 0;
  board->m_state.end = 100;
  board->m_curStatus->frameNumber = 98;
  DFRAME* f = picture(99);
  EXPECT_EQ(board->WantedNumber(f), 1);
  EXPECT_EQ(board->m_play.late, 2u);
  // A frame 16 or more ahead of the shown one becomes the wanted frame and
  // the in-point.
  f->frameNumber = 98 + 16;
  EXPECT_EQ(board->WantedNumber(f), 98 + 16);
  EXPECT_EQ(board->m_state.start, 98 + 16);
  DFrameMem(DFM_FREE, 0, 0, &f);
  board->SetMasterBoard(nullptr);
}

TEST_F(VgaBoardTest, ReversePlaySkipsNearFramesAndPutsBackFarOnesSixTimes)
{
  open(VGA_OPEN_MEM_ONLY | VGA_OPEN_FOLLOW, 25, 1);
  VgaBoard().windowClosed = 0;
  FakeBoard master;
  master.answerSync = true;
  master.syncFrame = 10;
  master.syncMs = clock.now;
  board->SetMasterBoard(&master);
  setState(2, -MEDIACMD_SPEED_UNIT, 0x10u);

  // Ahead by 3 with more queued: skipped at once (no put-back).
  queue(13);
  queue(10);
  clock.sleeps.clear();
  board->PlayPass();
  ASSERT_GE(board->previewed.size(), 1u);
  EXPECT_EQ(board->previewed[0], 13);
  ASSERT_FALSE(draw->shown.empty());
  EXPECT_EQ(draw->shown[0].frame, 10);

  // Ahead by 8: put back six times, then skipped.
  board->previewed.clear();
  draw->shown.clear();
  queue(18);
  queue(10);
  clock.sleeps.clear();
  board->PlayPass();
  ASSERT_GE(board->previewed.size(), 1u);
  EXPECT_EQ(board->previewed[0], 18);
  size_t thirds = 0;
  // Follow mode takes its rate from the signal format: a third of its period.
  const uint32_t third = (uint32_t)llround(board->m_srcPeriodMs / 3);
  for (uint32_t s : clock.sleeps) thirds += s == third;
  EXPECT_EQ(thirds, 6u);
  board->SetMasterBoard(nullptr);
}

} // namespace

namespace {

using namespace vgatest;

TEST_F(VgaBoardTest, FollowModeSkipsPresentsUnderSustainedCpuLoad)
{
  open(VGA_OPEN_MEM_ONLY | VGA_OPEN_FOLLOW);
  setState(2, MEDIACMD_SPEED_UNIT);
  const double fp = board->m_framePeriodMs;
  const struct {
    uint32_t cpu;
    uint32_t goodAgo; // ms since the CPU was last below 93 %
    bool skipped;
  } cases[] = {{95, (uint32_t)(5 * fp), true}, {95, (uint32_t)(2 * fp), false}, {50, (uint32_t)(5 * fp), false}};
  for (const auto& c : cases) {
    draw->shown.clear();
    board->m_play.skippedPresents = 0;
    board->m_play.held = picture(1);
    board->m_play.prepared = true;
    board->m_play.cpu = c.cpu;
    board->m_play.cpuGoodMs = clock.now - c.goodAgo;
    board->m_play.P2 = clock.now - 10;
    clock.cpu = c.cpu;
    board->Present();
    EXPECT_EQ(board->m_play.skippedPresents, c.skipped ? 1u : 0u) << c.cpu << " " << c.goodAgo;
    EXPECT_EQ(draw->shown.size(), c.skipped ? 0u : 1u);
    EXPECT_EQ(board->m_play.held, nullptr); // handed on either way
  }
}

TEST_F(VgaBoardTest, FollowFrameAskingForItDropsTheOlderQueuedFrames)
{
  open(VGA_OPEN_MEM_ONLY | VGA_OPEN_FOLLOW);
  for (int i = 0; i < 5; ++i) queue(i);
  DFRAME* f = picture(9);
  f->positionFlags |= 0x40000000u;
  EXPECT_EQ(board->PutPlayFrame(&f, 1, 0, 1), 0);
  std::vector<int32_t> left;
  for (DFRAME* q : framesOldestFirst(board->m_playQ)) left.push_back(q->frameNumber);
  EXPECT_EQ(left, (std::vector<int32_t>{4, 9}));
}

} // namespace

namespace {

using namespace vgatest;

TEST_F(VgaBoardTest, LateFramesAreSkippedUpToTheWantedOne)
{
  open();
  setState(2, MEDIACMD_SPEED_UNIT);
  board->m_state.start = board->m_state.end = 1000; // in and out points far away
  board->m_curStatus->frameNumber = 0;
  board->m_play.L = 0;
  board->m_clockOrigin = clock.now - 5 * 40 - 1; // five periods have passed
  for (int i = 0; i < 8; ++i) queue(i);
  board->PlayPass();
  ASSERT_EQ(draw->shown.size(), 1u);
  EXPECT_EQ(draw->shown[0].frame, 5);
  ASSERT_FALSE(board->previewed.empty());
  EXPECT_EQ(board->previewed[0], 0); // the late frame went on to the preview
  std::vector<int32_t> left;
  for (DFRAME* f : framesOldestFirst(board->m_playQ)) left.push_back(f->frameNumber);
  EXPECT_EQ(left, (std::vector<int32_t>{6, 7}));
}

// A play that fell further behind than all it has queued (a stalled
// machine): the older frames are skipped, the newest is shown, so the
// window ends on the last picture sent, not on the one before the stall.
TEST_F(VgaBoardTest, AllQueuedFramesLateShowTheNewest)
{
  open();
  setState(2, MEDIACMD_SPEED_UNIT);
  board->m_state.start = board->m_state.end = 1000;
  board->m_curStatus->frameNumber = 0;
  board->m_play.L = 0;
  board->m_clockOrigin = clock.now - 10 * 40 - 1; // ten periods have passed
  for (int i = 0; i < 4; ++i) queue(i);
  board->PlayPass();
  ASSERT_EQ(draw->shown.size(), 1u);
  EXPECT_EQ(draw->shown[0].frame, 3);
  EXPECT_TRUE(framesOldestFirst(board->m_playQ).empty());
}

} // namespace
