// Circulation control of an AJA channel opened through avOpen on a
// simulated KONA 4: record and play start, stop, pause and resume, their
// levels and the answers when the card cannot be asked.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "fakeboard.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "konaboard.h"

using namespace boardsim;

namespace {

class KonaCirc : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    addKona4();
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
    m_h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    CAjaKona* a = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    ASSERT_NE(a, nullptr);
    m_b = a->Board(0);
    ASSERT_NE(m_b, nullptr);
    driveByHand(m_b);
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  void feed(int input, int frames)
  {
    std::vector<SimFrame> f(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) f[size_t(n)].video.assign(64, uint8_t(n));
    m_dev->FeedInput(input, f);
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CKonaBoard* m_b = nullptr;
};

} // namespace

TEST_F(KonaCirc, RecordStartsStopsAndReportsItsLevel)
{
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  EXPECT_EQ(m_b->IsCaptureActive(), 0);
  ASSERT_EQ(m_b->RecStartCirc(), 0);
  EXPECT_EQ(m_b->m_circStarted, 1);
  EXPECT_EQ(m_b->IsCaptureActive(), 1);
  EXPECT_EQ(m_b->IsCircRunning(), 0);   // a capture channel never counts as playing
  feed(1, 3);
  for (int t = 0; t < 3; ++t) BoardSimTick();
  EXPECT_EQ(m_b->GetRecCircBufferLevel(), 3);
  // A second start while capturing does not re-initialise (the frames stay).
  ASSERT_EQ(m_b->RecStartCirc(), 0);
  EXPECT_EQ(m_dev->CountCalls("AutoCirculateInitForInput"), 1);
  EXPECT_EQ(m_b->GetRecCircBufferLevel(), 3);
  m_b->RecStopCirc();
  EXPECT_EQ(m_b->IsCaptureActive(), 0);
  EXPECT_EQ(m_b->GetRecCircBufferLevel(), 0);
  EXPECT_EQ(m_b->m_recCursor, m_b->m_recFirst);
}

// Channels 3 and 4 are judged by their own control register: channel 3's
// capture bit set while channel 2's is clear, with circulation initialised
// but not yet running, is an active capture.
TEST_F(KonaCirc, ChannelsThreeAndFourReadTheirOwnControlRegister)
{
  struct Row {
    uint32_t crosspoint;
    NTV2Channel channel;
    ULWord reg;
  } rows[] = {{2, 0, kRegCh1Control}, {3, 1, kRegCh2Control}, {8, 2, kRegCh3Control}, {9, 3, kRegCh4Control}};
  for (const Row& r : rows) {
    for (ULWord reg : {kRegCh1Control, kRegCh2Control, kRegCh3Control, kRegCh4Control}) m_b->WriteRegister(reg, 0);
    m_b->m_recCrosspoint = r.crosspoint;
    m_b->m_channel = r.channel;
    m_b->m_recStatus.acState = NTV2_AUTOCIRCULATE_INIT;
    EXPECT_EQ(m_b->IsCaptureActive(), 0) << r.crosspoint;
    m_b->WriteRegister(r.reg, 1, 0x1u, 0);
    EXPECT_EQ(m_b->IsCaptureActive(), 1) << r.crosspoint;
  }
  m_b->m_channel = 0;
  m_b->m_recCrosspoint = 2;
  m_b->m_recStatus = AUTOCIRCULATE_STATUS();
}

TEST_F(KonaCirc, PlayPausesAndResumesWithoutANewInit)
{
  ASSERT_TRUE(m_b->SetMode(m_b->m_channel, NTV2_MODE_DISPLAY));
  m_b->WriteRegister(kRegRP188InOut2DBB, 1, 0x800000u, 23);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  EXPECT_EQ(m_b->IsCircRunning(), 1);
  EXPECT_EQ(m_b->IsPlayPaused(), 0);
  ULWord bypass = 1;
  ASSERT_TRUE(m_b->ReadRegister(kRegRP188InOut2DBB, bypass, 0x800000u, 23));
  EXPECT_EQ(bypass, 0u);
  m_b->PlayPauseCirc();
  EXPECT_EQ(m_b->IsPlayPaused(), 1);
  EXPECT_EQ(m_b->IsCircRunning(), 0);
  ULWord paused = 0;
  m_b->ReadRegister(kRegAud1Control, paused, 0x800u, 11);
  EXPECT_EQ(paused, 1u);   // pausing halts the audio output
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  EXPECT_EQ(m_b->IsCircRunning(), 1);
  EXPECT_EQ(m_dev->CountCalls("AutoCirculateInitForOutput"), 1);
  EXPECT_EQ(m_dev->CountCalls("AutoCirculateResume"), 1);
  m_b->PlayStopCirc();
  EXPECT_EQ(m_b->IsCircRunning(), 0);
  EXPECT_EQ(m_b->m_circStarted, 0);
}

// Starting record stops play first, except in the combined mode 20.
TEST_F(KonaCirc, RecordStopsPlayUnlessCombined)
{
  for (int mode : {0, 20}) {
    m_b->m_transportMode = mode;
    ASSERT_TRUE(m_b->SetMode(0, NTV2_MODE_DISPLAY));
    m_b->PlayStartCirc();
    ASSERT_EQ(m_b->IsCircRunning(), 1);
    m_dev->ClearCalls();
    m_b->RecStartCirc();
    EXPECT_EQ(m_dev->CountCalls("AutoCirculateStop"), mode == 20 ? 0 : 1) << mode;
    m_b->RecStopCirc();
    m_b->PlayStopCirc();
  }
  m_b->m_transportMode = 0;
}

// A card that cannot be asked: record init fails with -1 and its warning,
// levels answer their defaults, running answers the started flag.
TEST_F(KonaCirc, AGoneCardGivesTheDefaults)
{
  m_dev->Vanish();
  EXPECT_EQ(m_b->RecStartCirc(), -1);
  ASSERT_FALSE(m_b->m_warnings.empty());
  EXPECT_EQ(m_b->m_warnings.back(), "RecStartCircInit FAILED ");
  EXPECT_EQ(m_b->GetRecCircBufferLevel(), 4);
  EXPECT_EQ(m_b->GetCircBufferLevel(), 0u);
  EXPECT_EQ(m_b->IsPlayPaused(), 0);
  m_b->m_circStarted = 1;
  EXPECT_EQ(m_b->IsCircRunning(), 1);
  m_b->m_circStarted = 0;
  EXPECT_EQ(m_b->IsCircRunning(), 0);
}
