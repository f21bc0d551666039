// Queue status and frame access of an AJA channel on a simulated KONA 4:
// the frames waiting per list through avBufsInRecQ/avBufsInPlayQ, the
// eject command's dump, the circulation's level and run-out time, a timed
// start answered from the clock alone and loop recording's frame numbers.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "fakeboard.h"
#include "konaboard.h"
#include "kvlist.h"
#include "vclock.h"

namespace {

// A list of n bare elements standing in for frames; handed back (emptied)
// before the owner closes.
struct FakeList {
  explicit FakeList(uint32_t n) : items(n)
  {
    d_ListInit(&list);
    for (d_ListLink& l : items) d_ListAddHead(&list, &l);
  }
  ~FakeList()
  {
    while (d_ListRemoveTail(&list)) {
    }
    d_ListClose(&list);
  }
  d_List list{};
  std::vector<d_ListLink> items;
};

class KonaQueue : public KonaChannelTest {
protected:
  void TearDown() override
  {
    for (size_t p = 0; p < 8; ++p) {
      if (m_savedRec[p] != kUnset) m_aja->m_audioRecQ[p] = m_savedRec[p];
      if (m_savedPlay[p] != kUnset) m_aja->m_audioPlayQ[p] = m_savedPlay[p];
    }
    if (m_savedAux != kUnset) m_b->m_recAuxQ = m_savedAux;
    vsyncSetMsSource(nullptr, nullptr);
    KonaChannelTest::TearDown();
  }
  void useRec(uint32_t pair, FakeList* l)
  {
    if (m_savedRec[pair] == kUnset) m_savedRec[pair] = m_aja->m_audioRecQ[pair];
    m_aja->m_audioRecQ[pair] = l ? &l->list : nullptr;
  }
  void usePlay(uint32_t pair, FakeList* l)
  {
    if (m_savedPlay[pair] == kUnset) m_savedPlay[pair] = m_aja->m_audioPlayQ[pair];
    m_aja->m_audioPlayQ[pair] = l ? &l->list : nullptr;
  }
  d_List* const kUnset = reinterpret_cast<d_List*>(uintptr_t(1));
  d_List* m_savedRec[8] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  d_List* m_savedPlay[8] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  d_List* m_savedAux = kUnset;
};

uint32_t s_nowMs = 0;
uint32_t steppedMs(void*) { return s_nowMs; }

} // namespace

// Audio counts are the smallest of the pairs asked that the channel
// carries; a first pair that does not count makes the answer 0.
TEST_F(KonaQueue, AudioCountsAreTheSmallestCountedPair)
{
  driveByHand(m_b);
  FakeList five(5), seven(7), three(3);
  useRec(0, &five);
  useRec(1, &seven);
  useRec(2, nullptr);
  usePlay(0, &seven);
  usePlay(1, &three);
  usePlay(2, nullptr);
  m_b->m_audioMask = 0xF;
  m_aja->m_audioChannels |= 0xF;
  m_b->m_audioChannels = 8;
  struct Row {
    uint32_t mask;
    uint32_t rec, play;
  } rows[] = {
      {0x0F, 5, 3},   // pairs 1 and 2
      {0x0C, 0, 0},   // pair 2 alone: pair 1 does not count
      {0x03, 5, 7},   // pair 1 alone
      {0x3F, 5, 3},   // pair 3 has no list and is left out
  };
  for (const Row& r : rows) {
    EXPECT_EQ(avBufsInRecQ(&m_h, r.mask, 0), r.rec) << r.mask;
    EXPECT_EQ(avBufsInPlayQ(&m_h, r.mask, 0), r.play) << r.mask;
  }
  // The record side also needs the owner's channels; the play side does not.
  m_aja->m_audioChannels &= ~0xCu;
  EXPECT_EQ(avBufsInRecQ(&m_h, 0x0F, 0), 5u);   // pair 2 no longer counts
  EXPECT_EQ(avBufsInPlayQ(&m_h, 0x0F, 0), 3u);
  // Pair 4 needs eight embedded channels.
  FakeList one(1);
  useRec(3, &one);
  m_aja->m_audioChannels |= 0xC3u;
  m_b->m_audioMask = 0xC3u;
  EXPECT_EQ(avBufsInRecQ(&m_h, 0xC3, 0), 1u);
  m_b->m_audioChannels = 2;
  EXPECT_EQ(avBufsInRecQ(&m_h, 0xC3, 0), 5u);
}

TEST_F(KonaQueue, VideoCountsByList)
{
  driveByHand(m_b);
  FakeList aux(4);
  m_savedAux = m_b->m_recAuxQ;
  m_b->m_recAuxQ = &aux.list;
  const uint32_t main = d_ListCount(m_aja->GetRecQueue());
  EXPECT_EQ(avBufsInRecQ(&m_h, 1, 1), main);
  EXPECT_EQ(m_b->BufsInRecQ(1, 2, 0), 4u);   // the secondary record list
  EXPECT_EQ(m_b->BufsInRecQ(1, 3, 0), 0u);
  m_b->m_recAuxQ = nullptr;
  EXPECT_EQ(m_b->BufsInRecQ(1, 2, 0), 0u);
  EXPECT_EQ(avBufsInPlayQ(&m_h, 1, 1), d_ListCount(m_aja->GetPlayQueue()));
}

// The eject command logs every list of the channel with its count.
TEST_F(KonaQueue, EjectDumpsTheQueues)
{
  driveByHand(m_b);
  FakeList two(2);
  usePlay(1, &two);
  for (uint32_t p = 2; p < 8; ++p) usePlay(p, nullptr);
  LogCapture log;
  MEDIACMD c;
  initMediaCmd(&c, 5);
  avSetMode(&m_h, &c);
  const std::string t = log.text();
  EXPECT_GE(log.count("ctEject"), 1u) << t;
  EXPECT_EQ(log.count("Video Play Q (0x"), 1u) << t;
  EXPECT_EQ(log.count("Audio 12 Play Q (0x"), m_aja->m_audioPlayQ[0] ? 1u : 0u) << t;
  EXPECT_EQ(log.count(" - 2) Audio 34 Rec Q (0x"), 1u) << t;
  EXPECT_EQ(log.count("Audio 56 Play Q"), 0u) << t;
}

// The level the task thread last stored and the time its frames (two more
// for the card's own) run out, on the owner's clock.
TEST_F(KonaQueue, CircLevelsGiveTheRunOutTime)
{
  driveByHand(m_b);
  m_b->m_framePeriodUs = 40000;
  m_b->m_playStatus.acBufferLevel = 3;
  m_b->m_recStatus.acBufferLevel = 8;
  for (uint8_t side : {uint8_t(1), uint8_t(0)}) {
    uint32_t end = 0, level = 0;
    const uint32_t before = m_b->GetFrameStampMs();
    EXPECT_EQ(m_b->GetCircLevels(&end, &level, side), 0);
    const uint32_t after = m_b->GetFrameStampMs();
    const uint32_t frames = side == 1 ? 3 : 8;
    EXPECT_EQ(level, frames);
    EXPECT_GE(int32_t(end - before), int32_t((frames + 2) * 40)) << int(side);
    EXPECT_LE(int32_t(end - after), int32_t((frames + 2) * 40)) << int(side);
  }
  EXPECT_EQ(m_b->GetCircLevels(nullptr, nullptr, 1), 0);
}

// A timed start: the position comes from the clock, the state is the
// before-state up to the change frame and the after-state up to the end
// frame; from there the channel answers for itself again.
TEST_F(KonaQueue, TimedStartRunsOnTheClock)
{
  driveByHand(m_b);
  s_nowMs = 5000;
  vsyncSetMsSource(steppedMs, nullptr);
  m_b->m_framePeriodUs = 40000;
  m_b->m_transportMode = 0;
  CKonaBoard::TimedStart& e = m_b->m_timedStart;
  e.active = 1;
  e.startPosition = 90;
  e.startMs = 5000;
  e.changeFrame = 100;
  e.endFrame = 104;
  for (uint32_t k = 0; k < 14; ++k) {
    s_nowMs = 5000 + 40 * k + 7;
    EXPECT_EQ(m_b->UpdateFrameStatus(), k < 10 ? 2 : 3) << k;
    AvFrameStatus st;
    memset(&st, 0, sizeof st);
    uint32_t ms = 0;
    EXPECT_EQ(m_b->GetFrame(&st, &ms, 0), 90 + k);
    EXPECT_EQ(uint32_t(st.frameNumber), 90 + k);
    EXPECT_EQ(ms, 5000 + 40 * k);
  }
  s_nowMs = 5000 + 40 * 14;
  EXPECT_EQ(m_b->UpdateFrameStatus(), 0);
  EXPECT_EQ(e.active, 0u);
  EXPECT_EQ(e.endFrame, 0u);
  EXPECT_EQ(e.startMs, 0xFFFFFFFFu);
}

// A pause or stop through the hardware layer drops a scheduled start: the
// channel answers its own position again at once. A play keeps it.
TEST_F(KonaQueue, APauseOrStopCancelsATimedStart)
{
  auto frameNow = [&] {
    AvFrameStatus st;
    memset(&st, 0, sizeof st);
    return int32_t(avFrame(m_h, 1, 1, &st, 0));
  };
  driveByHand(m_b);
  s_nowMs = 5000;
  vsyncSetMsSource(steppedMs, nullptr);
  m_b->m_framePeriodUs = 40000;
  struct Case {
    int32_t command;
    bool cancels;
  };
  for (const Case& c : {Case{MCMD_PLAY, false}, Case{MCMD_PAUSE, true}, Case{MCMD_STOP, true}}) {
    SCOPED_TRACE(c.command);
    CKonaBoard::TimedStart& e = m_b->m_timedStart;
    e = CKonaBoard::TimedStart();
    e.active = 1;
    e.startPosition = 900;
    e.startMs = 5000;
    e.changeFrame = 1000;
    e.endFrame = 1004;
    s_nowMs = 5000 + 40 * 3;
    EXPECT_EQ(frameNow(), 903);
    MEDIACMD cmd;
    initMediaCmd(&cmd, c.command);
    if (c.command == MCMD_PLAY) cmd.speed = MEDIACMD_SPEED_UNIT;
    avSetMode(&m_h, &cmd);
    EXPECT_EQ(e.active, c.cancels ? 0u : 1u);
    if (c.cancels) {
      EXPECT_EQ(e.endFrame, 0u);
      EXPECT_EQ(e.startPosition, 0xFFFFFFFFu);
      EXPECT_EQ(e.startMs, 0xFFFFFFFFu);
      EXPECT_EQ(e.changeFrame, 0xFFFFFFFFu);
      EXPECT_LT(frameNow(), 900);
      // Nothing armed: nothing to cancel.
      EXPECT_EQ(m_b->CancelTimedStart(), 0u);
    } else {
      EXPECT_EQ(frameNow(), 903);
      EXPECT_EQ(m_b->CancelTimedStart(), 1u);
    }
  }
}

// A record at a given time (flags 0x10006) while the boards play arms each
// board's scheduled start when the time is within 2 s of now (the result
// word 0: start frame the current one, the aligned time, the value and its
// end 4 frames on) and leaves a board alone when farther (result word 1).
TEST_F(KonaQueue, ATimedRecordWhilePlayingArmsTheScheduledStart)
{
  driveByHand(m_b);
  s_nowMs = 5000;
  vsyncSetMsSource(steppedMs, nullptr);
  struct Case {
    uint32_t aheadMs;
    int32_t result;
    uint32_t armed;
  };
  for (const Case& c : {Case{1000, 0, 1}, Case{3000, 1, 0}}) {
    SCOPED_TRACE(c.aheadMs);
    m_b->CancelTimedStart();
    m_aja->m_state.command = MCMD_PLAY;
    m_aja->m_state.speed = MEDIACMD_SPEED_UNIT;
    MEDIACMD cmd;
    initMediaCmd(&cmd, MCMD_RECORD);
    cmd.flags = 0x10046;
    cmd.item = int32_t(s_nowMs + c.aheadMs);
    cmd.value = 100;
    EXPECT_EQ(int32_t(avSetMode(&m_h, &cmd)), c.result);
    const CKonaBoard::TimedStart e = m_b->m_timedStart;
    EXPECT_EQ(e.active, c.armed);
    // Aligned to the frame clock: within half a frame of the time named.
    EXPECT_LE(uint32_t(cmd.item) - (s_nowMs + c.aheadMs) + 17u, 34u);
    if (c.armed) {
      EXPECT_EQ(e.startMs, uint32_t(cmd.item));
      EXPECT_EQ(e.changeFrame, 100u);
      EXPECT_EQ(e.endFrame, 104u);
      EXPECT_EQ(e.before, 2);
      EXPECT_EQ(e.after, 3);
    }
  }
  m_b->CancelTimedStart();
}

// Frame times as the owner reports them after 1000 at 25 fps: within 2 ms
// the last, short of a frame by 2 ms or more one frame on, else the board's;
// well before the last (a restart), the board's too.
TEST(KonaFrameTimes, ReportedTimesRepeatOrMoveOnByAFrame)
{
  struct Case {
    uint32_t board, reported;
  };
  for (const Case& c : {Case{1000, 1000}, Case{1001, 1000}, Case{999, 1000}, Case{1002, 1040}, Case{1020, 1040},
                        Case{1038, 1040}, Case{1039, 1039}, Case{1040, 1040}, Case{1050, 1050}, Case{961, 1000},
                        Case{960, 960}, Case{100, 100}, Case{0, 0}})
    EXPECT_EQ(KonaSmoothFrameMs(c.board, 1000, 40000), c.reported) << c.board;
  // Nothing reported yet: the board's time. Across the clock's wrap.
  EXPECT_EQ(KonaSmoothFrameMs(1001, 0, 40000), 1001u);
  EXPECT_EQ(KonaSmoothFrameMs(5, 0xFFFFFFF0u, 40000), 0xFFFFFFF0u + 40);
}

// Loop recording names frames within the loop.
TEST_F(KonaQueue, LoopRecordingReportsTheFrameInTheLoop)
{
  driveByHand(m_b);
  m_b->m_transportMode = 0;
  ASSERT_FALSE(m_b->IsCircRunning());
  const uint32_t flags = m_aja->m_compressionFlags, loop = m_aja->m_loopFrames;
  m_aja->m_curStatus->frameNumber = 260;
  m_aja->m_compressionFlags = 8;
  m_aja->m_loopFrames = 250;
  AvFrameStatus st;
  memset(&st, 0, sizeof st);
  EXPECT_EQ(m_b->GetFrame(&st, nullptr, 0), 10u);
  EXPECT_EQ(st.frameNumber, 10);
  m_aja->m_compressionFlags = flags;
  EXPECT_EQ(m_b->GetFrame(nullptr, nullptr, 0), 260u);
  m_aja->m_loopFrames = loop;
}
