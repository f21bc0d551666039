// The AJA capture step through avGetRecFrame: an ffmpeg clip on SDI input 1
// of a simulated KONA 4, recorded frame by frame; pictures and each stereo
// pair compared with ffmpeg's decode of the clip.
#include "konaclip.h"

using namespace boardsim;

namespace {

const lumrixtest::SimClip* s_clip = nullptr;

class KonaRec : public KonaClipTest {
protected:
  void SetUp() override
  {
    KonaClipTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    s_clip = clip();
    driveByHand(m_b);
    ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  }
  void record()
  {
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&m_h, &c);
  }
  // Ticks the card and runs the step n times; the step's answers.
  std::vector<int32_t> step(int n)
  {
    std::vector<int32_t> r;
    for (int i = 0; i < n; ++i) {
      BoardSimTick();
      r.push_back(m_b->RecordStep());
    }
    return r;
  }
};

} // namespace

TEST_F(KonaRec, RecordedFramesAndPairsAreFfmpegsDecode)
{
  record();
  ASSERT_EQ(m_aja->m_state.command, 3);
  ASSERT_EQ(m_b->RecStartCirc(), 0);
  tickToRecordStart(m_b, false);
  m_dev->FeedInput(1, s_clip->cableFrames());
  EXPECT_EQ(step(kFrames), std::vector<int32_t>(kFrames, 0));
  expectRecordedClip();
  m_b->RecStopCirc();
}

// A late step after bunched ticks (the card captured several frames before
// the step ran, as on a loaded host): each recorded picture keeps the time
// of its own capture, one frame period after the one before, and each pair
// goes with its own picture, numbered and timed alike. Pictures and pairs
// are ffmpeg's decode, none missing, none twice.
TEST_F(KonaRec, LateStepsAfterBunchedTicksKeepEachFramesOwnTime)
{
  record();
  ASSERT_EQ(m_b->RecStartCirc(), 0);
  tickToRecordStart(m_b, false);
  const int64_t first = BoardSimNow() + 1;
  m_dev->FeedInput(1, s_clip->cableFrames());
  // Ticks before each late step: one, a bunch, two, the rest at once.
  int fed = 0;
  for (int bunch : {1, 3, 2, kFrames}) {
    for (int i = 0; i < bunch && fed < kFrames; ++i, ++fed) BoardSimTick();
    while (m_b->RecordStep() == 0) {
    }
  }
  ASSERT_EQ(fed, kFrames);
  std::vector<DFRAME*> pictures;
  for (DFRAME* f = nullptr; avGetRecFrame(&m_h, 1, 1, &f) == 0 && f; f = nullptr) pictures.push_back(f);
  ASSERT_EQ(pictures.size(), size_t(kFrames));
  const uint32_t periodUs = m_b->m_framePeriodUs;
  std::vector<std::string> pairs(8);
  for (int n = 0; n < kFrames; ++n) {
    DFRAME* v = pictures[size_t(n)];
    EXPECT_EQ(v->frameNumber, n);
    EXPECT_EQ(v->ms, uint32_t(uint64_t(first + n) * periodUs / 1000)) << "picture " << n;
    EXPECT_EQ(memcmp(v->data, s_clip->video[size_t(n)].data(), s_clip->frameBytes), 0) << "picture " << n;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p << " frame " << n;
      EXPECT_EQ(a->frameNumber, v->frameNumber) << "pair " << p;
      EXPECT_EQ(a->ms, v->ms) << "pair " << p;
      pairs[p].append(reinterpret_cast<const char*>(a->data), a->length);
      avFreeFrame(&m_h, 3u << (2 * p), 0, a);
    }
  }
  for (DFRAME* v : pictures) avFreeFrame(&m_h, 1, 1, v);
  for (int p = 0; p < 8; ++p) EXPECT_TRUE(pairs[size_t(p)] == s_clip->pairs[size_t(p)]) << "pair " << p;
  DFRAME* none = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 3, 0, &none), 0u) << "a pair without its picture";
  m_b->RecStopCirc();
}

// A record of a given length (flags 0x400, its end frame): that many
// frames are recorded, ffmpeg's first pictures in order, and the frame
// after the last ends the record and is only shown.
TEST_F(KonaRec, ARecordOfAGivenLengthTakesThatManyFramesAndStops)
{
  constexpr int kLength = 4;
  MEDIACMD c;
  initMediaCmd(&c, 3);
  c.flags |= 0x400;
  c.end = kLength;
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_aja->m_state.command, 3);
  ASSERT_EQ(m_b->RecStartCirc(), 0);
  tickToRecordStart(m_b, false);
  m_dev->FeedInput(1, s_clip->cableFrames());
  std::vector<int32_t> want(kFrames, 1);
  for (int n = 0; n < kLength; ++n) want[size_t(n)] = 0;
  EXPECT_EQ(step(kFrames), want);
  EXPECT_EQ(m_b->m_transportMode.load(), 0);
  std::vector<DFRAME*> got;
  for (DFRAME* f = nullptr; avGetRecFrame(&m_h, 1, 1, &f) == 0 && f; f = nullptr) got.push_back(f);
  ASSERT_EQ(got.size(), size_t(kLength));
  for (int n = 0; n < kLength; ++n) {
    EXPECT_EQ(got[size_t(n)]->frameNumber, n);
    EXPECT_EQ(memcmp(got[size_t(n)]->data, s_clip->video[size_t(n)].data(), s_clip->frameBytes), 0) << "picture " << n;
    avFreeFrame(&m_h, 1, 1, got[size_t(n)]);
  }
  m_b->RecStopCirc();
}

// Stopped: frames are shown, not recorded, and nothing reaches the queue.
TEST_F(KonaRec, StoppedFramesAreNotRecorded)
{
  ASSERT_EQ(m_b->RecStartCirc(), 0);
  m_dev->FeedInput(1, s_clip->cableFrames());
  EXPECT_EQ(step(3), std::vector<int32_t>(3, 1));
  DFRAME* f = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &f), 0u);
  m_b->RecStopCirc();
}

// Faults: busy transfers with a frame waiting answer -1 and keep it; the
// input going dark answers 1 (nothing to take); a vanished card answers -1.
TEST_F(KonaRec, BusyDarkAndVanishedCards)
{
  record();
  ASSERT_EQ(m_b->RecStartCirc(), 0);
  tickToRecordStart(m_b, false);
  std::vector<SimFrame> two = s_clip->cableFrames();
  two.resize(2);
  m_dev->FeedInput(1, two);
  BoardSimTick();
  m_dev->FailTransfers(m_b->m_channel, 8);  // a step tries twice
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m_b->RecordStep(), -1) << i;
  EXPECT_EQ(m_b->m_transferFails, 4u);
  // One empty transfer with a frame waiting (it came between the transfer
  // and the status) is no failure: the second try takes the frame.
  m_dev->FailTransfers(m_b->m_channel, 1);
  EXPECT_EQ(step(3), (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(m_b->m_transferFails, 4u);
  m_dev->Vanish();
  EXPECT_EQ(step(1), std::vector<int32_t>{-1});
  DFRAME* f = nullptr;
  ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u);   // what was recorded stays readable
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(memcmp(f->data, s_clip->video[0].data(), s_clip->frameBytes), 0);
  avFreeFrame(&m_h, 1, 1, f);
}

// Playout: pictures and pairs handed to avPutPlayFrame leave the channel's
// routed output as given, one a clock tick, with the pairs in their card
// channels. A KONA 4 used one channel at a time plays out of SDI output 3
// (SDI 1 and 2 are its inputs).
TEST_F(KonaRec, PlayedFramesLeaveTheOutputAsGiven)
{
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  queueClip();
  const std::vector<SimFrame> clip = s_clip->cableFrames();
  std::vector<int32_t> steps;
  for (int n = 0; n < kFrames + 2; ++n) {
    steps.push_back(m_b->PlayStep());
    BoardSimTick();
  }
  std::vector<int32_t> want(kFrames, 0);
  want.push_back(1);
  want.push_back(1);
  EXPECT_EQ(steps, want);
  EXPECT_TRUE(m_dev->OutputDump(1).empty());
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_EQ(out.size(), size_t(kFrames));
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_TRUE(out[size_t(n)].video == s_clip->video[size_t(n)]) << "frame " << n;
    EXPECT_TRUE(out[size_t(n)].audio == clip[size_t(n)].audio) << "sound of frame " << n;
    if (n) {
      EXPECT_EQ(out[size_t(n)].tick, out[size_t(n) - 1].tick + 1);
    }
  }
  m_b->PlayStopCirc();
}

// Channel 1 of the card plays the clip out of SDI output 1, cabled back to
// SDI input 2, which channel 2 records: what avGetRecFrame gives on the
// second channel is ffmpeg's decode of the clip, picture and every pair.
TEST_F(KonaRec, PlayOutCabledBackAndRecordedOnTheSecondChannel)
{
  avClose(&m_h);
  AjaRegistryReset();   // the device is scanned again, split into its channels
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", 1);
  m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  AvHandle* rec = avOpen(1, 0xFFFF, 1, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(m_h, nullptr);
  ASSERT_NE(rec, nullptr);
  CKonaBoard* player = dynamic_cast<CAjaKona*>(m_h->videoBoards[0])->Board(0);
  CAjaKona* recOwner = dynamic_cast<CAjaKona*>(rec->videoBoards[0]);
  CKonaBoard* recorder = recOwner->Board(0);
  ASSERT_NE(player->m_channel, recorder->m_channel);
  // With both channels in use, channel n captures SDI input n+1 and plays
  // out of SDI output n+1.
  BoardSimCable(0, int(player->m_channel) + 1, 0, int(recorder->m_channel) + 1);
  ASSERT_EQ(player->SetChannelDirection(0, true), 0);
  ASSERT_EQ(recorder->SetChannelDirection(1, true), 0);
  startPlayAndRecord(player, recorder, &rec);
  if (HasFatalFailure()) return;

  const std::vector<SimFrame> clip = s_clip->cableFrames();
  for (const SimFrame& cf : clip) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(s_clip->frameBytes)), 0u);
    memcpy(f->data, cf.video.data(), s_clip->frameBytes);
    f->length = uint32_t(s_clip->frameBytes);
    f->tc1 = 100;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    const size_t samples = cf.audio.size() / 16;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, uint32_t(samples * 8)), 0u);
      int32_t* s = reinterpret_cast<int32_t*>(a->data);
      for (size_t i = 0; i < samples; ++i) {
        s[2 * i] = cf.audio[i * 16 + 2 * p];
        s[2 * i + 1] = cf.audio[i * 16 + 2 * p + 1];
      }
      a->length = uint32_t(samples * 8);
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u);
    }
  }
  // Play, tick, record: a frame sent on one tick is captured on the next.
  int recorded = 0;
  for (int t = 0; t < kFrames + 3; ++t) {
    player->PlayStep();
    BoardSimTick();
    if (recorder->RecordStep() == 0) ++recorded;
  }
  EXPECT_EQ(recorded, kFrames);
  std::vector<std::string> pairs(8);
  for (int n = 0; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&rec, 1, 1, &f), 0u) << n;
    ASSERT_EQ(f->length, s_clip->frameBytes);
    EXPECT_EQ(memcmp(f->data, s_clip->video[size_t(n)].data(), s_clip->frameBytes), 0) << "frame " << n;
    EXPECT_EQ(f->frameNumber, n);
    avFreeFrame(&rec, 1, 1, f);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&rec, 3u << (2 * p), 0, &a), 0u) << "pair " << p;
      pairs[p].append(reinterpret_cast<const char*>(a->data), a->length);
      avFreeFrame(&rec, 3u << (2 * p), 0, a);
    }
  }
  for (int p = 0; p < 8; ++p) EXPECT_TRUE(pairs[size_t(p)] == s_clip->pairs[size_t(p)]) << "pair " << p;
  recorder->RecStopCirc();
  player->PlayStopCirc();
  avClose(&rec);
}

namespace {

// A simulated KONA 4 whose SDI input 1 carries 1080p at 50 or 60 frames
// from one 3G source, recorded through av*.
class KonaRecOneLink : public AjaStoreTest {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    m_clip = lumrixtest::sharedSimClip(kFrames);
    ASSERT_NE(m_clip, nullptr);
    AjaStoreTest::SetUp();
  }
  void TearDown() override
  {
    m_clock.reset();
    if (m_h) avClose(&m_h);
    if (!IsSkipped()) AjaStoreTest::TearDown();
  }
  static constexpr int kFrames = 10;
  const lumrixtest::SimClip* m_clip = nullptr;
  AvHandle* m_h = nullptr;
};

} // namespace

// Every frame of ffmpeg's clip on input 1 alone is recorded, picture and
// pairs, at each 1080p high rate: the record takes one link and waits for
// no second one (it took SMPTE 372's two links and recorded nothing).
TEST_F(KonaRecOneLink, Progressive1080At50And60FromOneLinkIsRecordedWhole)
{
  const struct {
    uint32_t code, samples;
  } rows[] = {{0x2380B23Cu, 800}, {0x2380B232u, 960}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.code));
    BoardSimReset();
    AjaRegistryReset();
    addKona4({r.code});
    CAjaKona* aja = nullptr;
    CKonaBoard* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(openFirstChannel(m_h, aja, b, r.code));
    EXPECT_EQ(aja->IsDualLinkMode(), 0);
    stepTimingClock(aja->m_sys.framePeriodUs);
    ASSERT_NO_FATAL_FAILURE(driveByHand(b));
    ASSERT_EQ(b->SetChannelDirection(1, true), 0);
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&m_h, &c);
    ASSERT_EQ(aja->m_state.command, 3);
    ASSERT_EQ(b->RecStartCirc(), 0);
    tickToRecordStart(b, false);
    // The clip's pictures, each with the next `samples` of its sound.
    std::vector<SimFrame> feed;
    for (int n = 0; n < kFrames; ++n) {
      SimFrame f;
      f.video = m_clip->video[size_t(n)];
      const auto at = m_clip->audio.begin() + long(size_t(n) * r.samples * 16);
      f.audio.assign(at, at + long(r.samples * 16));
      feed.push_back(std::move(f));
    }
    BoardSimDevice(Kit::Aja, 0)->FeedInput(1, feed);
    for (int n = 0; n < kFrames; ++n) {
      BoardSimTick();
      EXPECT_EQ(b->RecordStep(), 0) << "frame " << n;
    }
    for (int n = 0; n < kFrames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << "frame " << n;
      ASSERT_EQ(f->length, m_clip->frameBytes);
      EXPECT_EQ(memcmp(f->data, m_clip->video[size_t(n)].data(), m_clip->frameBytes), 0) << "frame " << n;
      avFreeFrame(&m_h, 1, 1, f);
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p << " frame " << n;
        const std::string want = m_clip->pairs[p].substr(size_t(n) * r.samples * 8, size_t(r.samples) * 8);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(a->data), a->length) == want)
            << "pair " << p << " frame " << n;
        avFreeFrame(&m_h, 3u << (2 * p), 0, a);
      }
    }
    b->RecStopCirc();
    avClose(&m_h);
  }
}
