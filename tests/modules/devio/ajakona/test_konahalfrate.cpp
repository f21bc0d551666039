// Half-rate record through av*: two channels of a simulated KONA 4 record
// the ffmpeg clip at once, a channel running faster than the owner's rate
// keeping one picture of each two with the sound of both.
#include "konaclip.h"

using namespace boardsim;

namespace {

class KonaHalfRate : public KonaClipTest {
protected:
  void TearDown() override
  {
    for (AvHandle*& h : m_recs)
      if (h) avClose(&h);
    KonaClipTest::TearDown();
  }
  // Both channels of the card, each its own owner, set up to capture its
  // own SDI input (channel n: input n + 1).
  void openBothChannels()
  {
    avClose(&m_h);
    AjaRegistryReset();   // the device is scanned again, split into its channels
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", 1);
    for (uint32_t n = 0; n < 2; ++n) {
      m_recs[n] = avOpen(1, 0xFFFF, n, nullptr, nullptr, 0, nullptr);
      ASSERT_NE(m_recs[n], nullptr);
      CAjaKona* owner = dynamic_cast<CAjaKona*>(m_recs[n]->videoBoards[0]);
      ASSERT_NE(owner, nullptr);
      m_boards[n] = owner->Board(0);
      ASSERT_NE(m_boards[n], nullptr);
      ASSERT_NO_FATAL_FAILURE(driveByHand(m_boards[n]));
      ASSERT_EQ(m_boards[n]->SetChannelDirection(1, true), 0);
    }
    ASSERT_NE(m_boards[0]->m_channel, m_boards[1]->m_channel);
    stepTimingClock(m_boards[0]->m_framePeriodUs);
  }
  // One recorded picture: ffmpeg's decode of clip frame `last`, numbered
  // `number`, standing for `repeats` frames, with the sound of clip frames
  // `first` to `last`.
  struct Kept {
    int first, last, number, repeats;
  };
  // Every `keep`-th clip picture (the last of each `keep`), numbered from
  // 0, each with the sound of the `keep` clip frames it stands for.
  static std::vector<Kept> everyOther(int keep)
  {
    std::vector<Kept> kept;
    for (int last = keep - 1, number = 0; last < kFrames; last += keep, ++number)
      kept.push_back({last + 1 - keep, last, number, 1});
    return kept;
  }
  // The take of handle h is `kept`, pictures and pairs byte for byte
  // against ffmpeg's decode and pan; nothing more is queued.
  void expectTake(AvHandle*& h, const std::vector<Kept>& kept)
  {
    const lumrixtest::SimClip* s = clip();
    std::vector<size_t> at(size_t(kFrames) + 1, 0);   // each clip frame's first sample
    for (int n = 0; n < kFrames; ++n) at[size_t(n) + 1] = at[size_t(n)] + size_t(s->cadence[size_t(n)]);
    for (const Kept& k : kept) {
      SCOPED_TRACE(testing::Message() << "clip frame " << k.last);
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 1, 1, &f), 0u);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->frameNumber, k.number);
      ASSERT_EQ(f->length, s->frameBytes);
      EXPECT_EQ(memcmp(f->data, s->video[size_t(k.last)].data(), s->frameBytes), 0) << "picture";
      avFreeFrame(&h, 1, 1, f);
      const size_t from = at[size_t(k.first)] * 8, bytes = (at[size_t(k.last) + 1] - at[size_t(k.first)]) * 8;
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * p), 0, &a), 0u) << "pair " << p + 1;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->frameNumber, k.number) << "pair " << p + 1;
        EXPECT_EQ(a->framesLeft, k.repeats) << "pair " << p + 1;
        ASSERT_EQ(a->length, bytes) << "pair " << p + 1;
        EXPECT_EQ(s->pairs[p].compare(from, bytes, reinterpret_cast<const char*>(a->data), a->length), 0)
            << "pair " << p + 1;
        avFreeFrame(&h, 3u << (2 * p), 0, a);
      }
    }
    DFRAME* none = nullptr;
    EXPECT_NE(avGetRecFrame(&h, 1, 1, &none), 0u) << "more pictures recorded";
    EXPECT_NE(avGetRecFrame(&h, 3, 0, &none), 0u) << "more sound recorded";
  }
  // Channel n records from the next tick, its card at 1080p59.94 when
  // `fast`; true when the rate check flags it.
  bool startTake(int n, bool fast)
  {
    constexpr ULWord k1080p5994 = 24;
    CKonaBoard* b = m_boards[n];
    if (fast) {
      EXPECT_TRUE(b->SetVideoFormat(k1080p5994, false, false, b->m_channel));
    }
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&m_recs[n], &c);
    EXPECT_EQ(b->m_transportMode.load(), 3);
    b->checkFrameRate();
    EXPECT_EQ(b->RecStartCirc(), 0);
    return b->m_rateMismatch.load();
  }
  AvHandle* m_recs[2] = {};
  CKonaBoard* m_boards[2] = {};
};

} // namespace

// The owner records 1080i 29.97; a channel whose card runs 1080p 59.94 is
// flagged by the rate check and records at half rate. Both channels' steps
// run by turns on each tick, so a count the two shared would give one of
// them only the frames it drops. A channel at the owner's own rate keeps
// every frame.
TEST_F(KonaHalfRate, EachChannelKeepsEveryOtherPictureWithTheSoundOfBoth)
{
  const struct Row {
    bool fast[2];
  } rows[] = {{{true, true}}, {{false, true}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "fast " << r.fast[0] << r.fast[1]);
    ASSERT_NO_FATAL_FAILURE(openBothChannels());
    for (int n = 0; n < 2; ++n) ASSERT_EQ(startTake(n, r.fast[n]), r.fast[n]);
    ASSERT_EQ(ticksToRecordStart(m_boards[0]), ticksToRecordStart(m_boards[1]));
    tickToRecordStart(m_boards[0], false);
    m_dev = BoardSimDevice(Kit::Aja, 0);
    for (int n = 0; n < 2; ++n) m_dev->FeedInput(int(m_boards[n]->m_channel) + 1, clip()->cableFrames());
    for (int t = 0; t < kFrames; ++t) {
      BoardSimTick();
      for (CKonaBoard* b : m_boards) ASSERT_EQ(b->RecordStep(), 0) << "tick " << t;
    }
    for (int n = 0; n < 2; ++n) {
      SCOPED_TRACE(testing::Message() << "channel " << m_boards[n]->m_channel);
      ASSERT_NO_FATAL_FAILURE(expectTake(m_recs[n], everyOther(r.fast[n] ? 2 : 1)));
      m_boards[n]->RecStopCirc();
      avClose(&m_recs[n]);
    }
  }
}

// The card drops a frame of a half-rate take (its input cut for the tick
// of clip frame 2, then clip frame 3 is the one not recorded): the kept
// frame after it stands for the drop too, so the take keeps its place:
// clip frame 4 repeats twice and the numbers after it move on by one.
TEST_F(KonaHalfRate, TheCardsDropBeforeAFrameNotRecordedMovesTheKeptOneOn)
{
  ASSERT_NO_FATAL_FAILURE(openBothChannels());
  // Out of production mode (the open reads it): a drop does not stop the take.
  const uint32_t mode = g_devioSettings.productionMode;
  g_devioSettings.productionMode = 1;
  struct Restore {
    uint32_t mode;
    ~Restore() { g_devioSettings.productionMode = mode; }
  } restore{mode};
  ASSERT_TRUE(startTake(0, true));
  tickToRecordStart(m_boards[0], false);
  m_dev = BoardSimDevice(Kit::Aja, 0);
  const int input = int(m_boards[0]->m_channel) + 1;
  m_dev->FeedInput(input, clip()->cableFrames());
  const int64_t first = BoardSimNow() + 1;   // the tick the clip's first frame is captured at
  m_dev->CutInput(input, first + 2, first + 3);
  for (int t = 0; t < kFrames; ++t) {
    BoardSimTick();
    ASSERT_EQ(m_boards[0]->RecordStep(), t == 2 ? 1 : 0) << "tick " << t;
  }
  ASSERT_NO_FATAL_FAILURE(expectTake(m_recs[0], {{0, 1, 0, 1}, {3, 4, 1, 2}, {5, 6, 3, 1}, {7, 8, 4, 1}}));
  m_boards[0]->RecStopCirc();
}

// A half-rate take whose circulation stops on a frame kept only for its
// sound, then starts again: the new circulation's first recorded frame
// holds the sound of its own two frames, none of the frame before the
// stop, and pairs up its frames from the first again.
TEST_F(KonaHalfRate, ANewCirculationHoldsNoSoundOfTheLastOne)
{
  ASSERT_NO_FATAL_FAILURE(openBothChannels());
  ASSERT_TRUE(startTake(0, true));
  tickToRecordStart(m_boards[0], false);
  m_dev = BoardSimDevice(Kit::Aja, 0);
  const int input = int(m_boards[0]->m_channel) + 1;
  std::vector<SimFrame> frames = clip()->cableFrames();
  m_dev->FeedInput(input, {frames.back()});
  BoardSimTick();
  ASSERT_EQ(m_boards[0]->RecordStep(), 0);
  m_boards[0]->RecStopCirc();
  ASSERT_EQ(m_boards[0]->RecStartCirc(), 0);
  m_dev->FeedInput(input, frames);
  for (int t = 0; t < kFrames; ++t) {
    BoardSimTick();
    ASSERT_EQ(m_boards[0]->RecordStep(), 0) << "tick " << t;
  }
  ASSERT_NO_FATAL_FAILURE(expectTake(m_recs[0], everyOther(2)));
  m_boards[0]->RecStopCirc();
}

// The rate check halves a take only for a channel at exactly twice the
// owner's rate, the 1000/1001 rates with their own; any other faster or
// equal channel records every frame.
TEST_F(KonaHalfRate, OnlyAChannelAtTwiceTheOwnersRateIsHalved)
{
  const struct Row {
    double owner;
    ULWord format;   // the channel's video format (kit numbering)
    bool half;
  } rows[] = {
      {25, 23, true},                 // 1080p50
      {25, 25, false},                // 1080p60
      {25, 24, false},                // 1080p59.94
      {30000.0 / 1001, 24, true},
      {29.97, 24, true},              // as an owner may give it
      {30000.0 / 1001, 25, false},
      {30, 25, true},
      {30, 24, false},
      {24, 107, true},                // 2K 48
      {24000.0 / 1001, 106, true},    // 2K 47.95
      {24, 106, false},
      {60000.0 / 1001, 108, true},    // 119.88
      {60, 109, true},                // 120
      {50, 109, false},
      {50, 23, false},                // the owner's own rate
      {25, 10, false},                // 1080p25
      {30000.0 / 1001, 8, false},     // 1080p29.97: not a code the check knows
  };
  CKonaBoard* b = m_b;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "owner " << r.owner << " format " << r.format);
    ASSERT_TRUE(b->SetVideoFormat(r.format, false, false, b->m_channel));
    b->m_configuredFps = r.owner;
    b->checkFrameRate();
    EXPECT_EQ(b->m_rateMismatch.load(), r.half);
  }
}
