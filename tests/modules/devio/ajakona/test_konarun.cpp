// A minute of 1080p25 through an AJA channel on a simulated KONA 4 whose
// clock is stepped, the channel's task thread moving each frame at its
// interrupt: 1500 frames recorded, each stamped 40 ms of the card's clock
// after the one before, none repeated or missing, avFrame naming each as
// the recording reaches it; 1500 played, one a tick, each named by avFrame
// while it is on the output.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "konaboard.h"
#include "numberedframes.h"

using namespace boardsim;

namespace {

constexpr int kFrames = 1500;        // 60 s at 25 frames a second
constexpr uint32_t kPeriodMs = 40;
using konaframes::frameOf;
using konaframes::kPicture;
using konaframes::kSamples;
using konaframes::numberOf;
const uint32_t kPassWaitMs = 5000;

class KonaRun : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    addKona4({0x2380B219u});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);  // 1920x1080 at 25
    ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    stepTimingClock(m_b->m_framePeriodUs);
  }
  void TearDown() override
  {
    m_clock.reset();
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  int32_t command(int code)
  {
    MEDIACMD c;
    initMediaCmd(&c, code);
    avSetMode(&m_h, &c);
    // A record starts a few frames on: the input is fed from there.
    if (code == 3) tickToRecordStart(m_b, true);
    return m_aja->m_state.command;
  }
  // One tick of the card, until the task thread's pass is over.
  void tick() { ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)); }
  // Frame n into the play queues: its picture and its eight pairs, at the
  // given speed (0: no speed, which while paused is a still).
  void queue(int n, uint32_t speed = 0)
  {
    const SimFrame s = frameOf(n);
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(kPicture)), 0u);
    ASSERT_NE(f, nullptr);
    memcpy(f->data, s.video.data(), kPicture);
    f->length = uint32_t(kPicture);
    f->frameNumber = n;
    f->ms = 7;   // the caller's time: never the card's report
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, speed), 0u);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, uint32_t(kSamples * 8)), 0u) << p;
      ASSERT_NE(a, nullptr);
      int32_t* d = reinterpret_cast<int32_t*>(a->data);
      for (size_t i = 0; i < kSamples; ++i) {
        d[2 * i] = s.audio[i * 16 + 2 * p];
        d[2 * i + 1] = s.audio[i * 16 + 2 * p + 1];
      }
      a->length = uint32_t(kSamples * 8);
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, speed), 0u) << p;
    }
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

} // namespace

// Record: each frame the input brings is recorded once, in order, with its
// sound; its time is the first one's plus n periods; avFrame names the
// frame the recording reached.
TEST_F(KonaRun, RecordsAMinuteFrameForFrame)
{
  ASSERT_EQ(command(3), 3);
  int got = 0;
  uint32_t firstMs = 0;
  for (int n = 0; n < kFrames; ++n) {
    m_dev->FeedInput(1, {frameOf(n)});
    ASSERT_NO_FATAL_FAILURE(tick()) << "tick " << n;
    DFRAME* v = nullptr;
    while (avGetRecFrame(&m_h, 1, 1, &v) == 0 && v) {
      ASSERT_EQ(v->length, kPicture) << got;
      ASSERT_EQ(numberOf(v->data), got) << "a frame repeated or missing";
      EXPECT_EQ(v->frameNumber, got);
      EXPECT_EQ(v->tc1, uint32_t(got));
      if (got == 0) firstMs = v->ms;
      EXPECT_EQ(v->ms, firstMs + uint32_t(got) * kPeriodMs) << "frame " << got;
      avFreeFrame(&m_h, 1, 1, v);
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p << " frame " << got;
        ASSERT_EQ(a->length, kSamples * 8) << "pair " << p << " frame " << got;
        const int32_t* d = reinterpret_cast<const int32_t*>(a->data);
        const int32_t want = int32_t((int(2 * p) << 24) + got * 1000);
        EXPECT_EQ(d[0], want) << "pair " << p << " frame " << got;
        EXPECT_EQ(d[2 * kSamples - 1], int32_t(want + (1 << 24) + int(kSamples) - 1)) << "pair " << p;
        avFreeFrame(&m_h, 3u << (2 * p), 0, a);
      }
      AvFrameStatus st;
      memset(&st, 0, sizeof st);
      EXPECT_EQ(int32_t(avFrame(m_h, 1, 1, &st, 0)), got) << "frame " << got;
      ++got;
      v = nullptr;
    }
  }
  EXPECT_EQ(got, kFrames);
  ASSERT_EQ(command(4), 4);
}

// A thousand timed records in a row (flags 0x10006, the time in the item
// word), one to eight frames ahead and at phases from 7 ms before a frame's
// time to 32 ms after it: each record's first frame is the one the card
// captured at the frame nearest its target, numbered 0, with its own sound;
// no frame before it is recorded.
TEST_F(KonaRun, ATimedRecordLandsOnItsFrameAThousandTimes)
{
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(testing::Message() << "start " << i);
    const int lead = 1 + i % 8;
    const int32_t phase = (i * 7) % 40 - 7;
    const uint32_t target = FarmClock::msOf(BoardSimNow() + lead) + uint32_t(phase);
    // The frame nearest the target (half way: the later one).
    int64_t lands = BoardSimNow() + 1;
    for (int64_t t = lands; t <= BoardSimNow() + lead + 2; ++t)
      if (std::abs(vsyncMsDiff(FarmClock::msOf(t), target)) <= std::abs(vsyncMsDiff(FarmClock::msOf(lands), target)))
        lands = t;
    MEDIACMD c;
    initMediaCmd(&c, 3);
    c.flags = 0x10006;
    c.item = int32_t(target);
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_aja->m_state.command, 3);
    // Each fed frame is numbered by the tick that captures it.
    for (int64_t t = BoardSimNow() + 1; t <= lands + 1; ++t) {
      m_dev->FeedInput(1, {frameOf(int(t))});
      ASSERT_NO_FATAL_FAILURE(tick());
    }
    for (int k = 0; k < 2; ++k) {
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &v), 0u) << "recorded frame " << k;
      EXPECT_EQ(numberOf(v->data), int(lands) + k) << "recorded frame " << k;
      EXPECT_EQ(v->frameNumber, k);
      avFreeFrame(&m_h, 1, 1, v);
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 3, 0, &a), 0u) << "sound of recorded frame " << k;
      EXPECT_EQ(reinterpret_cast<const int32_t*>(a->data)[0], int32_t((int(lands) + k) * 1000));
      avFreeFrame(&m_h, 3, 0, a);
    }
    DFRAME* none = nullptr;
    ASSERT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u) << "a frame before the start was recorded";
    ASSERT_EQ(command(4), 4);
    for (uint32_t p = 1; p < 8; ++p)
      while (avGetRecFrame(&m_h, 3u << (2 * p), 0, &none) == 0 && none) avFreeFrame(&m_h, 3u << (2 * p), 0, none);
    ASSERT_NE(avGetRecFrame(&m_h, 3, 0, &none), 0u) << "a pair before the start was recorded";
  }
}

// Every 50th task pass compares the owner's rate (25 here) with the rate
// the channel's format runs at: only a channel at exactly twice it (50) is
// flagged for half rate; the other faster rates of the kit's 50/60/48/120
// Hz family codes are not, nor any code the check does not know (taken as
// the owner's own rate, so 30 Hz is no mismatch). A transport command puts
// the next check 50 passes off.
TEST_F(KonaRun, TheFrameRateCheckFlagsAChannelAtTwiceTheConfiguredRate)
{
  ASSERT_EQ(m_aja->m_vid.rate / m_aja->m_vid.scale, 25u);
  struct Row {
    ULWord format;   // the channel's video format (kit numbering)
    bool half;
  };
  const Row rows[] = {
      {23, true},    // 1080p50
      {10, false},   // 1080p25
      {23, true},
      {24, false},   // 1080p59.94
      {23, true},
      {9, false},    // 1080p30: not a code the check knows
      {23, true},
      {25, false},   // 1080p60
      {23, true},
      {106, false},  // 2K 47.95
      {23, true},
      {107, false},  // 2K 48
      {23, true},
      {109, false},  // 120
      {23, true},
      {108, false},  // 119.88
  };
  ASSERT_FALSE(m_b->m_rateMismatch.load());
  // Passes off the 50s: only the commands' reset brings the checks back.
  for (int i = 0; i < 7; ++i) ASSERT_NO_FATAL_FAILURE(tick());
  bool before = false;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "format " << r.format);
    ASSERT_EQ(command(1), 1);
    ASSERT_TRUE(m_b->SetVideoFormat(r.format, false, false, m_b->m_channel));
    for (int i = 0; i < 49; ++i) ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(m_b->m_rateMismatch.load(), before) << "checked before 50 passes";
    ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(m_b->m_rateMismatch.load(), r.half);
    before = r.half;
  }
  ASSERT_EQ(command(0), 0);
}

// A thousand timed plays in a row from pause (flags 0x10016, the time in
// the item word), four to eleven frames ahead: the output sends each
// play's first frame on the tick its time names and the next one on the
// tick after, none of the play's frames before; avFrame names them on
// those ticks. The channel is opened without sound, so that a thousand
// starts' output stays small (the sound of a timed start is
// KonaTransport.TimedPlaySendsTheClipsFirstFrameOnTheNamedTick's).
// ("OverwriteFrameAtPreroll" off: with it every start is a frame later.)
TEST_F(KonaRun, ATimedPlayLandsOnItsFrameAThousandTimes)
{
  avClose(&m_h);
  m_h = avOpen(1, 0, AV_OPEN_NO_AUDIO, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(m_h, nullptr);
  m_aja = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
  ASSERT_NE(m_aja, nullptr);
  m_b = m_aja->Board(0);
  ASSERT_NE(m_b, nullptr);
  stepTimingClock(m_b->m_framePeriodUs);
  m_aja->OverwriteFrameAtPreroll = 0;
  auto queuePicture = [&](int n) {
    const SimFrame s = frameOf(n);
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(kPicture)), 0u);
    ASSERT_NE(f, nullptr);
    memcpy(f->data, s.video.data(), kPicture);
    f->length = uint32_t(kPicture);
    f->frameNumber = n;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
  };
  auto named = [&] {
    AvFrameStatus st;
    memset(&st, 0, sizeof st);
    uint32_t ms = 0;
    return m_aja->Frame(&st, &ms, 0);
  };
  constexpr int kStarts = 1000;
  std::vector<int64_t> ats;
  for (int i = 0; i < kStarts; ++i) {
    SCOPED_TRACE(testing::Message() << "start " << i);
    const int lead = 4 + i % 8;
    const int base = 1 + 3 * i;   // the play's frames: base, base + 1, base + 2
    ASSERT_EQ(command(1), 1);
    ASSERT_NO_FATAL_FAILURE(tick());
    const int64_t at = BoardSimNow() + lead;
    ats.push_back(at);
    MEDIACMD c;
    initMediaCmd(&c, MCMD_PLAY);
    c.speed = MEDIACMD_SPEED_UNIT;
    c.flags = 0x10016;
    c.item = int32_t(FarmClock::msOf(at));
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_aja->m_state.command, 2);
    for (int k = 0; k < 3; ++k) ASSERT_NO_FATAL_FAILURE(queuePicture(base + k));
    while (BoardSimNow() < at) ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_EQ(named(), base) << "lead " << lead;
    ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_EQ(named(), base + 1) << "lead " << lead;
  }
  ASSERT_EQ(command(0), 0);
  // What the output sent: each play's first frame on its tick, the next
  // one after it, none of its frames before.
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  std::vector<int64_t> firstTick(size_t(3 * kStarts + 1), -1);
  for (const SimFrame& f : out) {
    const int n = f.video.size() >= 4 ? numberOf(f.video.data()) : 0;
    if (n < 1 || n > 3 * kStarts) continue;
    if (firstTick[size_t(n)] < 0) firstTick[size_t(n)] = f.tick;
  }
  for (int i = 0; i < kStarts; ++i) {
    const int base = 1 + 3 * i;
    ASSERT_EQ(firstTick[size_t(base)], ats[size_t(i)]) << "start " << i;
    ASSERT_EQ(firstTick[size_t(base + 1)], ats[size_t(i)] + 1) << "start " << i;
    ASSERT_TRUE(firstTick[size_t(base + 2)] < 0 || firstTick[size_t(base + 2)] >= ats[size_t(i)] + 2) << "start " << i;
  }
}

// A timed play after a pause: until its start the output holds the
// picture it stood on at the pause, the sync frames repeating it in
// silence, and avFrame names that frame; none of the frames the pause
// flushed from the card goes out, and the play's first frame goes out on
// its tick with its sound.
TEST_F(KonaRun, BeforeATimedPlaysStartTheOutputHoldsThePausedPicture)
{
  m_aja->OverwriteFrameAtPreroll = 0;
  constexpr int kFirst = 100;
  for (int n = 0; n < 6; ++n) ASSERT_NO_FATAL_FAILURE(queue(n));
  ASSERT_EQ(command(2), 2);
  int shown = -1;
  for (int t = 0; t < 20 && shown < 2; ++t) {
    ASSERT_NO_FATAL_FAILURE(tick());
    shown = int32_t(avFrame(m_h, 1, 1, nullptr, 0));
  }
  ASSERT_EQ(shown, 2);
  ASSERT_GT(m_b->GetCircBufferLevel(), 0u) << "frames after it wait in the card's ring";
  ASSERT_EQ(command(1), 1);
  ASSERT_NO_FATAL_FAILURE(tick());
  const int stood = int32_t(avFrame(m_h, 1, 1, nullptr, 0));
  const int64_t paused = BoardSimNow();
  const int64_t at = paused + 6;
  MEDIACMD c;
  initMediaCmd(&c, MCMD_PLAY);
  c.speed = MEDIACMD_SPEED_UNIT;
  c.flags = 0x10016;
  c.item = int32_t(FarmClock::msOf(at));
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_aja->m_state.command, 2);
  for (int k = 0; k < 3; ++k) ASSERT_NO_FATAL_FAILURE(queue(kFirst + k));
  while (BoardSimNow() < at) {
    ASSERT_NO_FATAL_FAILURE(tick());
    AvFrameStatus st;
    memset(&st, 0, sizeof st);
    if (BoardSimNow() < at) {
      EXPECT_EQ(int32_t(avFrame(m_h, 1, 1, &st, 0)), stood) << "tick " << BoardSimNow();
    }
  }
  EXPECT_EQ(int32_t(avFrame(m_h, 1, 1, nullptr, 0)), kFirst);
  ASSERT_EQ(command(0), 0);

  const SimFrame held = frameOf(stood);
  const SimFrame first = frameOf(kFirst);
  bool firstSeen = false;
  int holds = 0;
  for (const SimFrame& f : m_dev->OutputDump(3)) {
    if (f.tick <= paused || f.tick > at) continue;
    SCOPED_TRACE(testing::Message() << "output tick " << f.tick);
    ASSERT_GE(f.video.size(), kPicture);
    if (f.tick < at) {
      EXPECT_EQ(memcmp(f.video.data(), held.video.data(), kPicture), 0)
          << "picture " << numberOf(f.video.data()) << " where " << stood << " stood";
      for (int32_t a : f.audio) ASSERT_EQ(a, 0) << "a held picture is silent";
      ++holds;
    } else {
      EXPECT_EQ(memcmp(f.video.data(), first.video.data(), kPicture), 0) << "the play's first frame on its tick";
      ASSERT_EQ(f.audio.size(), first.audio.size());
      EXPECT_TRUE(f.audio == first.audio) << "with its sound";
      firstSeen = true;
    }
  }
  EXPECT_GE(holds, 1) << "the sync frames before the start";
  EXPECT_TRUE(firstSeen);
}

// Play: the host queue kept a few frames ahead, avFrame names a new frame
// at every tick, the next one each time, its time never before the one
// before (the host's clock at the tick: stepped ticks come well under a
// millisecond apart); the output sent frame n at the
// n-th tick after the first, one a tick, with its sound.
TEST_F(KonaRun, PlaysAMinuteOneFrameATick)
{
  int queued = 0;
  for (; queued < 6; ++queued) ASSERT_NO_FATAL_FAILURE(queue(queued));
  ASSERT_EQ(command(2), 2);
  uint32_t lastMs = 0;
  int named = -1;
  for (int t = 0; t < kFrames + 20 && named < kFrames - 1; ++t) {
    ASSERT_NO_FATAL_FAILURE(tick()) << "tick " << t;
    while (queued < kFrames && avBufsInPlayQ(&m_h, 1, 1) < 4) ASSERT_NO_FATAL_FAILURE(queue(queued++));
    AvFrameStatus st;
    memset(&st, 0, sizeof st);
    uint32_t ms = 0;
    const int k = m_aja->Frame(&st, &ms, 0);
    if (named < 0 && k <= 0 && ms == 0) continue;   // nothing on the output yet
    if (named >= 0) {
      ASSERT_EQ(k, named + 1) << "tick " << t << ": a frame repeated or skipped";
      EXPECT_GE(ms, lastMs) << "frame " << k;
    }
    named = k;
    lastMs = ms;
  }
  EXPECT_EQ(named, kFrames - 1);
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_GE(out.size(), size_t(kFrames));
  for (size_t i = 0; i < size_t(kFrames); ++i) {
    ASSERT_EQ(out[i].video.size() >= 4 ? numberOf(out[i].video.data()) : -1, int(i)) << "output " << i;
    if (i) {
      ASSERT_EQ(out[i].tick, out[i - 1].tick + 1) << "output " << i;
    }
    ASSERT_EQ(out[i].audio.size(), kSamples * 16) << "output " << i;
    EXPECT_EQ(out[i].audio[1], int32_t((1 << 24) + int(i) * 1000)) << "output " << i;
  }
  ASSERT_EQ(command(0), 0);
}

// The card's ring in play: at normal speed the task thread keeps all of
// the play range but two frames in it (never fewer than the owner's
// minimum play level, never the whole range); each frame still goes out
// once, in order, one a tick, with its sound.
TEST_F(KonaRun, PlayKeepsTheRingLessTwoFramesAhead)
{
  const struct {
    uint32_t first, last, minimum, ahead;
  } rows[] = {{7, 13, 5, 5}, {1, 12, 5, 10}, {1, 4, 5, 3}, {3, 11, 8, 8}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "range " << r.first << "-" << r.last << " minimum " << r.minimum);
    m_b->m_playFirst = r.first;
    m_b->m_playLast = r.last;
    m_aja->m_minPlayLevel = r.minimum;
    m_dev->ClearOutputDumps();
    const int frames = int(r.last - r.first) + 6;
    for (int n = 0; n < frames; ++n) ASSERT_NO_FATAL_FAILURE(queue(n));
    ASSERT_EQ(command(2), 2);
    uint32_t most = 0;
    for (int t = 0; t < frames + 20 && m_dev->OutputDump(3).size() < size_t(frames); ++t) {
      ASSERT_NO_FATAL_FAILURE(tick()) << "tick " << t;
      std::lock_guard<std::recursive_mutex> g(m_b->m_boardLock);
      most = std::max<uint32_t>(most, m_b->GetCircBufferLevel());
    }
    EXPECT_EQ(most, r.ahead);
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    ASSERT_GE(out.size(), size_t(frames));
    for (size_t i = 0; i < size_t(frames); ++i) {
      ASSERT_EQ(out[i].video.size() >= 4 ? numberOf(out[i].video.data()) : -1, int(i)) << "output " << i;
      if (i) {
        ASSERT_EQ(out[i].tick, out[i - 1].tick + 1) << "output " << i;
      }
      ASSERT_EQ(out[i].audio.size(), kSamples * 16) << "output " << i;
      EXPECT_EQ(out[i].audio[1], int32_t((1 << 24) + int(i) * 1000)) << "output " << i;
    }
    ASSERT_EQ(command(0), 0);
  }
}

// In play avFrame's record carries the time the frame on the output went
// out on the card, not the time its caller gave it: moving on with each
// frame, and the same while the output stands on its last frame with
// nothing more queued. A player waits on the card's clock with it.
TEST_F(KonaRun, PlayReportsTheCardsTimeOfTheFrameOnTheOutput)
{
  constexpr int kPlayed = 8;
  constexpr uint32_t kCallersMs = 7;
  for (int n = 0; n < kPlayed; ++n) ASSERT_NO_FATAL_FAILURE(queue(n));
  ASSERT_EQ(command(2), 2);
  int named = -1;
  uint32_t namedMs = 0;
  int stood = 0;
  for (int t = 0; t < kPlayed + 20 && stood < 3; ++t) {
    ASSERT_NO_FATAL_FAILURE(tick()) << "tick " << t;
    AvFrameStatus st;
    memset(&st, 0, sizeof st);
    const int k = int32_t(avFrame(m_h, 1, 1, &st, 0));
    if (named < 0 && st.ms == 0) continue;   // nothing on the output yet
    ASSERT_NE(st.ms, 0u) << "tick " << t;
    EXPECT_NE(st.ms, kCallersMs);
    EXPECT_EQ(st.frameNumber, k);
    if (named >= 0 && k == named) {
      EXPECT_EQ(st.ms, namedMs) << "frame " << k << " stands: its time stays";
      if (k == kPlayed - 1) ++stood;
    } else if (named >= 0) {
      ASSERT_EQ(k, named + 1) << "tick " << t;
      EXPECT_GE(st.ms, namedMs) << "frame " << k;
    }
    named = k;
    namedMs = st.ms;
  }
  EXPECT_EQ(named, kPlayed - 1);
  EXPECT_EQ(stood, 3) << "the last frame stood on the output";
}

// Input frames lost in a record (the card's ring overran while the host
// took nothing): production mode bit 1 stops the record and logs
// "Stopping Record."; production mode 0 logs "NPM: Ignoring." and the
// record goes on with the frames that came after. (The simulated card
// counts a drop for each frame its full ring could not take.)
TEST_F(KonaRun, InputDropsInARecordFollowTheProductionMode)
{
  struct Case {
    uint32_t productionMode;
    const char* logged;
    bool stops;
  };
  const Case cases[] = {{2, "Stopping Record.", true}, {0, "NPM: Ignoring.", false}};
  const uint32_t saved = g_devioSettings.productionMode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    LogCapture log;
    g_devioSettings.productionMode = c.productionMode;
    ASSERT_EQ(command(3), 3);
    CircStatus cs;
    ASSERT_TRUE(m_dev->CircStatusOf(int(m_b->m_channel), &cs));
    const int ring = int(cs.last - cs.first + 1);
    ASSERT_GT(ring, 1);
    int fed = 0, got = 0;
    auto drain = [&] {
      DFRAME* v = nullptr;
      while (avGetRecFrame(&m_h, 1, 1, &v) == 0 && v) {
        ++got;
        avFreeFrame(&m_h, 1, 1, v);
        for (uint32_t p = 0; p < 8; ++p) {
          DFRAME* a = nullptr;
          if (avGetRecFrame(&m_h, 3u << (2 * p), 0, &a) == 0 && a) avFreeFrame(&m_h, 3u << (2 * p), 0, a);
        }
        v = nullptr;
      }
    };
    for (; fed < 100; ++fed) {
      m_dev->FeedInput(1, {frameOf(fed)});
      ASSERT_NO_FATAL_FAILURE(tick());
    }
    drain();
    ASSERT_EQ(got, 100);
    // The host stalls: the card's ring fills and overruns by five frames.
    ASSERT_TRUE(m_b->StopTaskThread(2000));
    for (int n = 0; n < ring + 5; ++n, ++fed) {
      m_dev->FeedInput(1, {frameOf(fed)});
      BoardSimTick();
    }
    ASSERT_TRUE(m_b->StartTaskThread());
    for (int n = 0; n < 10; ++n, ++fed) {
      m_dev->FeedInput(1, {frameOf(fed)});
      ASSERT_NO_FATAL_FAILURE(tick());
    }
    drain();
    EXPECT_EQ(log.count(c.logged), 1u) << log.text();
    EXPECT_EQ(log.count("input dropped"), 1u);
    if (c.stops) {
      EXPECT_EQ(m_b->m_transportMode, 0);
      EXPECT_LT(got, 100 + ring + 10) << "frames recorded after the stop";
    } else {
      EXPECT_EQ(m_b->m_transportMode, 3);
      EXPECT_GE(got, 110) << "the frames after the stall are recorded";
      EXPECT_LT(got, fed) << "the frames the card lost are not there";
    }
    // Monitoring takes what is left in the card's ring, recording none.
    command(0);
    for (int n = 0; n < ring + 2; ++n) ASSERT_NO_FATAL_FAILURE(tick());
    drain();
  }
  g_devioSettings.productionMode = saved;
}

// Play that runs dry at normal speed: once the output stands on the last
// frame sent with nothing queued, the thirteenth such pass pauses the
// channel (logged "Going to Pause"); with production mode 0 it plays on.
TEST_F(KonaRun, AnEmptyPlayQueuePausesAfterThirteenPasses)
{
  const uint32_t saved = g_devioSettings.productionMode;
  for (const uint32_t mode : {3u, 0u}) {
    SCOPED_TRACE(mode);
    LogCapture log;
    g_devioSettings.productionMode = mode;
    for (int n = 0; n < 10; ++n) ASSERT_NO_FATAL_FAILURE(queue(n));
    ASSERT_EQ(command(2), 2);
    int standing = -1;   // passes after the one that put the last frame out
    int pausedAt = -1;
    for (int t = 0; t < 40 && pausedAt < 0; ++t) {
      ASSERT_NO_FATAL_FAILURE(tick());
      if (standing >= 0) ++standing;
      if (standing < 0 && m_dev->OutputDump(3).size() >= 10) standing = 0;
      if (m_b->m_transportMode == 1) pausedAt = standing;
    }
    if (mode) {
      // The pass that put the last frame out is the first of the thirteen.
      EXPECT_EQ(pausedAt, 12) << "passes with the last frame out before the pause";
      EXPECT_EQ(log.count("Going to Pause"), 1u);
    } else {
      EXPECT_EQ(pausedAt, -1);
      EXPECT_EQ(m_b->m_transportMode, 2);
      EXPECT_EQ(log.count("Going to Pause"), 0u);
    }
    ASSERT_EQ(command(0), 0);
  }
  g_devioSettings.productionMode = saved;
}

// A busy card: the play step tries a frame four times; after the third
// failure it goes without its sound; four failures answer -66 and leave the
// frame and its pairs queued for the next pass, which sends them.
TEST_F(KonaRun, BusyTransfersGetFourAttempts)
{
  struct Case {
    int fails;
    int32_t answer;
    bool sent, sound;
  };
  const Case cases[] = {{0, 0, true, true}, {2, 0, true, true}, {3, 0, true, false}, {4, -66, false, false}};
  ASSERT_TRUE(m_b->StopTaskThread(2000));
  ASSERT_EQ(command(2), 2);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    ASSERT_NO_FATAL_FAILURE(queue(n));
    m_dev->ClearCalls();
    m_dev->FailTransfers(int(m_b->m_channel), c.fails);
    const size_t before = m_dev->OutputDump(3).size();
    EXPECT_EQ(m_b->PlayStep(), c.answer);
    EXPECT_EQ(m_dev->CountCalls("AutoCirculateTransfer"), std::min(c.fails, 4)) << "busy answers";
    EXPECT_EQ(avBufsInPlayQ(&m_h, 1, 1), c.sent ? 0u : 1u);
    if (!c.sent) {
      ASSERT_EQ(m_b->PlayStep(), 0) << "the next pass sends the frame kept";
    }
    BoardSimTick();
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    ASSERT_EQ(out.size(), before + 1);
    EXPECT_EQ(numberOf(out.back().video.data()), n);
    EXPECT_EQ(out.back().audio.empty(), !c.sound && c.sent);
    ++n;
  }
}

// A picture the play step has taken off the play list but not yet handed
// to the card is still queued for avBufsInPlayQ: a player that finds the
// queue and the card's ring empty takes the play as over and pauses, and
// the pause drops the picture on its way. Looked at between the take and
// the transfer; a transfer that fails puts it back, counted once.
TEST_F(KonaRun, APictureOnItsWayToTheCardStillCountsAsQueued)
{
  struct Case {
    int fails;
    uint32_t queuedAfter, onCardAfter;
  };
  const Case cases[] = {{0, 0, 1}, {4, 1, 0}};
  ASSERT_TRUE(m_b->StopTaskThread(2000));
  ASSERT_EQ(command(2), 2);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    ASSERT_NO_FATAL_FAILURE(queue(n));
    ASSERT_EQ(avBufsInPlayQ(&m_h, 1, 1), 1u);
    const uint32_t levelBefore = m_b->GetCircBufferLevel();
    uint32_t seenQueued = 99, seenLevel = 99;
    m_b->m_beforePlayTransfer = [&] {
      seenQueued = avBufsInPlayQ(&m_h, 1, 1);
      seenLevel = m_b->GetCircBufferLevel();
    };
    m_dev->FailTransfers(int(m_b->m_channel), c.fails);
    m_b->PlayStep();
    m_b->m_beforePlayTransfer = nullptr;
    EXPECT_EQ(seenQueued, 1u) << "the picture between the play list and the card";
    EXPECT_EQ(seenLevel, levelBefore) << "not on the card yet";
    EXPECT_EQ(avBufsInPlayQ(&m_h, 1, 1), c.queuedAfter);
    EXPECT_EQ(m_b->GetCircBufferLevel(), levelBefore + c.onCardAfter);
    if (c.queuedAfter) {
      ASSERT_EQ(m_b->PlayStep(), 0) << "the next pass sends the frame kept";
    }
    ASSERT_EQ(avBufsInPlayQ(&m_h, 1, 1), 0u);
    const size_t before = m_dev->OutputDump(3).size();
    BoardSimTick();
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    ASSERT_EQ(out.size(), before + 1);
    const SimFrame want = frameOf(n);
    ASSERT_GE(out.back().video.size(), want.video.size());
    EXPECT_EQ(memcmp(out.back().video.data(), want.video.data(), want.video.size()), 0) << "picture " << n;
    ++n;
  }
}

// The card vanishes in the middle of a record: the frames recorded before
// are still handed out, the record step logs that the card does not
// answer, the transport commands answer -1 and the close is clean.
TEST_F(KonaRun, TheCardVanishingMidRecord)
{
  LogCapture log;
  ASSERT_EQ(command(3), 3);
  for (int n = 0; n < 10; ++n) {
    m_dev->FeedInput(1, {frameOf(n)});
    ASSERT_NO_FATAL_FAILURE(tick());
  }
  m_dev->Vanish();
  for (int n = 10; n < 15; ++n) {
    m_dev->FeedInput(1, {frameOf(n)});
    BoardSimTick();
  }
  int got = 0;
  DFRAME* v = nullptr;
  while (avGetRecFrame(&m_h, 1, 1, &v) == 0 && v) {
    EXPECT_EQ(numberOf(v->data), got);
    avFreeFrame(&m_h, 1, 1, v);
    ++got;
    v = nullptr;
  }
  EXPECT_EQ(got, 10);
  // The channel's thread finds the card gone at its next interrupt wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (log.count("does not answer") == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(log.count("does not answer"), 1u) << log.text();
  MEDIACMD c;
  initMediaCmd(&c, 0);
  EXPECT_EQ(int32_t(avSetMode(&m_h, &c)), -1);
  avClose(&m_h);
  EXPECT_EQ(m_h, nullptr);
}

// Play pressed right after open: the engine paused the output and queued
// the still of the frame it shows (picture and sound at speed 0), perhaps
// one more after a seek, and then the play's frames at normal speed; the
// card's task thread has not run in between. The play drops the stills:
// the output's first picture is frame 0 with frame 0's sound, the next
// frame 1, none twice. Frames queued at speed 0 while stopped are no stills
// (the minute's play above queues its first ones so).
TEST_F(KonaRun, PlayAfterAPauseDropsTheStillsQueuedWhilePaused)
{
  ASSERT_EQ(command(1), 1);
  ASSERT_NO_FATAL_FAILURE(queue(7));   // the still before a seek
  ASSERT_NO_FATAL_FAILURE(queue(0));   // the still of the first frame
  constexpr int kPlayed = 6;
  for (int n = 0; n < kPlayed; ++n) ASSERT_NO_FATAL_FAILURE(queue(n, MEDIACMD_SPEED_UNIT));
  ASSERT_EQ(avBufsInPlayQ(&m_h, 1, 1), uint32_t(kPlayed + 2));
  ASSERT_EQ(command(2), 2);
  EXPECT_EQ(avBufsInPlayQ(&m_h, 1, 1), uint32_t(kPlayed)) << "the stills stay queued";
  for (int t = 0; t < kPlayed + 4; ++t) ASSERT_NO_FATAL_FAILURE(tick()) << "tick " << t;
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_GE(out.size(), size_t(kPlayed));
  for (size_t i = 0; i < size_t(kPlayed); ++i) {
    ASSERT_EQ(out[i].video.size() >= 4 ? numberOf(out[i].video.data()) : -1, int(i)) << "output " << i;
    ASSERT_EQ(out[i].audio.size(), kSamples * 16) << "output " << i;
    for (int c = 0; c < 16; c += 5)
      EXPECT_EQ(out[i].audio[size_t(c)], int32_t((c << 24) + int(i) * 1000)) << "output " << i << " channel " << c;
  }
  EXPECT_EQ(out.size(), size_t(kPlayed)) << "a still went out";
  ASSERT_EQ(command(0), 0);
}

// A paused output shows the still sent to it, as a card shows the frame
// buffer it stands on: the task thread's pass at a tick writes the still
// there and avFrame names it, and at the next tick the output sends its
// picture, without sound. Paused before any frame (the
// cue), after play (the end of play shown as a still: of two stills queued
// before the tick only the newer goes out) and again for a seek back; then
// play goes on with its own frames, no still replayed.
TEST_F(KonaRun, APausedOutputShowsTheStillSentToIt)
{
  size_t sent = 0;
  auto expectOut = [&](int n, bool sound, const char* when) {
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    ASSERT_EQ(out.size(), sent + 1) << when << ": frame " << n << " not sent";
    const SimFrame& f = out[sent++];
    EXPECT_TRUE(f.video == frameOf(n).video) << when << ": output shows picture "
                                             << (f.video.size() >= 4 ? numberOf(f.video.data()) : -1) << ", not " << n;
    if (sound) {
      ASSERT_EQ(f.audio.size(), kSamples * 16) << when;
      EXPECT_TRUE(f.audio == frameOf(n).audio) << when << ": frame " << n << "'s sound";
    } else {
      EXPECT_TRUE(f.audio.empty()) << when << ": a paused output is silent";
    }
  };
  auto expectNamed = [&](int n, const char* when) {
    AvFrameStatus st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(int32_t(avFrame(m_h, 1, 1, &st, 0)), n) << when;
  };
  // The pass of one tick writes the still, the next tick sends it.
  auto stillTicks = [&] {
    ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(m_dev->OutputDump(3).size(), sent) << "sent before the task thread wrote it";
    ASSERT_NO_FATAL_FAILURE(tick());
  };
  auto expectQueuesEmpty = [&](const char* when) {
    EXPECT_EQ(avBufsInPlayQ(&m_h, 1, 1), 0u) << when;
    for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(avBufsInPlayQ(&m_h, 3u << (2 * p), 0), 0u) << when << " pair " << p;
  };

  ASSERT_EQ(command(1), 1);
  ASSERT_NO_FATAL_FAILURE(queue(0));
  ASSERT_NO_FATAL_FAILURE(stillTicks());
  ASSERT_NO_FATAL_FAILURE(expectOut(0, false, "cue"));
  expectNamed(0, "cue");
  expectQueuesEmpty("cue");

  for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(queue(n, MEDIACMD_SPEED_UNIT));
  ASSERT_EQ(command(2), 2);
  ASSERT_NO_FATAL_FAILURE(tick());   // the pass fills the card's ring
  for (int n = 0; n < 3; ++n) {
    ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_NO_FATAL_FAILURE(expectOut(n, true, "play"));
  }

  ASSERT_EQ(command(1), 1);
  ASSERT_NO_FATAL_FAILURE(queue(8));
  ASSERT_NO_FATAL_FAILURE(queue(9));
  ASSERT_NO_FATAL_FAILURE(stillTicks());
  ASSERT_NO_FATAL_FAILURE(expectOut(9, false, "end of play"));
  expectNamed(9, "end of play");
  expectQueuesEmpty("end of play");
  ASSERT_NO_FATAL_FAILURE(tick());
  EXPECT_EQ(m_dev->OutputDump(3).size(), sent) << "the still stands: nothing more is sent";
  expectNamed(9, "a tick later");

  ASSERT_NO_FATAL_FAILURE(queue(4));
  ASSERT_NO_FATAL_FAILURE(stillTicks());
  ASSERT_NO_FATAL_FAILURE(expectOut(4, false, "seek back"));
  expectNamed(4, "seek back");

  for (int n = 10; n < 12; ++n) ASSERT_NO_FATAL_FAILURE(queue(n, MEDIACMD_SPEED_UNIT));
  ASSERT_EQ(command(2), 2);
  ASSERT_NO_FATAL_FAILURE(tick());   // the pass fills the card's ring
  for (int n = 10; n < 12; ++n) {
    ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_NO_FATAL_FAILURE(expectOut(n, true, "play again"));
  }
  for (int t = 0; t < 3; ++t) ASSERT_NO_FATAL_FAILURE(tick());
  EXPECT_EQ(m_dev->OutputDump(3).size(), sent) << "a still went out again";
  ASSERT_EQ(command(0), 0);
}
