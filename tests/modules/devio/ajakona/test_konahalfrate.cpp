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
  // The take of handle h: every `keep`-th clip picture (the last of each
  // `keep`), ffmpeg's decode, numbered from 0, each with the sound of the
  // `keep` clip frames it stands for; the pairs joined are ffmpeg's pan of
  // the whole clip. Nothing more is queued.
  void expectTake(AvHandle*& h, int keep)
  {
    const lumrixtest::SimClip* s = clip();
    std::vector<std::string> pairs(8);
    int number = 0;
    for (int last = keep - 1; last < kFrames; last += keep, ++number) {
      SCOPED_TRACE(testing::Message() << "clip frame " << last);
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 1, 1, &f), 0u);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->frameNumber, number);
      ASSERT_EQ(f->length, s->frameBytes);
      EXPECT_EQ(memcmp(f->data, s->video[size_t(last)].data(), s->frameBytes), 0) << "picture";
      avFreeFrame(&h, 1, 1, f);
      size_t samples = 0;
      for (int n = last + 1 - keep; n <= last; ++n) samples += size_t(s->cadence[size_t(n)]);
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * p), 0, &a), 0u) << "pair " << p + 1;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->frameNumber, number) << "pair " << p + 1;
        EXPECT_EQ(a->length, samples * 8) << "pair " << p + 1;
        pairs[p].append(reinterpret_cast<const char*>(a->data), a->length);
        avFreeFrame(&h, 3u << (2 * p), 0, a);
      }
    }
    for (uint32_t p = 0; p < 8; ++p) EXPECT_TRUE(pairs[p] == s->pairs[p]) << "pair " << p + 1;
    DFRAME* none = nullptr;
    EXPECT_NE(avGetRecFrame(&h, 1, 1, &none), 0u) << "more pictures recorded";
    EXPECT_NE(avGetRecFrame(&h, 3, 0, &none), 0u) << "more sound recorded";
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
  constexpr ULWord k1080p5994 = 24;
  const struct Row {
    bool fast[2];
  } rows[] = {{{true, true}}, {{false, true}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "fast " << r.fast[0] << r.fast[1]);
    ASSERT_NO_FATAL_FAILURE(openBothChannels());
    for (int n = 0; n < 2; ++n) {
      CKonaBoard* b = m_boards[n];
      if (r.fast[n]) {
        ASSERT_TRUE(b->SetVideoFormat(k1080p5994, false, false, b->m_channel));
      }
      MEDIACMD c;
      initMediaCmd(&c, 3);
      avSetMode(&m_recs[n], &c);
      ASSERT_EQ(b->m_transportMode.load(), 3);
      b->checkFrameRate();
      ASSERT_EQ(b->m_rateMismatch.load(), r.fast[n]);
      ASSERT_EQ(b->RecStartCirc(), 0);
    }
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
      ASSERT_NO_FATAL_FAILURE(expectTake(m_recs[n], r.fast[n] ? 2 : 1));
      m_boards[n]->RecStopCirc();
      avClose(&m_recs[n]);
    }
  }
}
