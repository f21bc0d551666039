// A minute of 625i25 into a simulated Bluefish card on the real-time
// clock: 1500 frames recorded with their eight pairs, none repeated or
// missing, each timed in its own interval of the card's clock.
#include <gtest/gtest.h>

#include <vector>

#include "bluefish444.h"
#include "bluevelvet.h"
#include "boardsim.h"
#include "boardsimstore.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "mediacmd.h"
#include "realtimerun.h"

using namespace boardsim;
using realtime::CardFrame;

namespace {

constexpr size_t kSamples = 1920;   // 48 kHz at 25
constexpr uint32_t kPalMode = 0;    // the card's 625i25 video mode

class RealTimeBlueFish : public BoardSimStoreTest {
protected:
  void SetUp() override
  {
    BoardSimStoreTest::SetUp();
    BlueSimReset();
    BlueFishRegistryReset();
  }
  void TearDown() override
  {
    BlueFishRegistryReset();
    BoardSimStoreTest::TearDown();
  }
};

} // namespace

TEST_F(RealTimeBlueFish, RecordsAMinuteInTheCardsIntervals)
{
  DeviceDesc d;
  d.kit = Kit::Bluefish;
  d.modelId = 26;
  d.serial = 1026;
  d.driver[0] = 6;
  d.sdiInputs = d.sdiOutputs = 1;
  BoardSimAdd(d);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x11A04219);   // 625i25
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
  const std::shared_ptr<Device> dev = BoardSimDevice(Kit::Bluefish, 0);
  ASSERT_TRUE(dev);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  CBlueFish444* b = dynamic_cast<CBlueFish444*>(h->videoBoards[0]);
  ASSERT_NE(b, nullptr);
  const size_t picture = b->m_bytesPerFrame;
  ASSERT_GT(picture, 0u);
  // Frame n: its number in the picture, channel c's samples counting from
  // (c << 24) + n * 1000, the card's payload identifier of its mode.
  auto frameOf = [picture](int n) {
    SimFrame f;
    f.video = realtime::NumberedPicture(n, picture);
    f.audioChannels = 16;
    f.audio = realtime::NumberedSound(n, kSamples, 16);
    f.hasVpid = true;
    f.vpid[0] = kBlueSimModeTag | kPalMode;
    return f;
  };
  std::vector<CardFrame> got;
  {
    realtime::Clock clock;
    realtime::InputFeeder feed(dev, 1, realtime::kFrames * 2, frameOf);
    MEDIACMD rec;
    initMediaCmd(&rec, MCMD_RECORD);
    avSetMode(&h, &rec);
    got = realtime::RecordRun(
        h, realtime::kFrames, 8, [](int number, uint32_t p) { return int32_t((int(2 * p) << 24) + number * 1000); },
        [picture](size_t n, const DFRAME* v) { EXPECT_EQ(v->length, picture) << "frame " << n; },
        realtime::PairTime::PictureBefore);
    MEDIACMD stop;
    initMediaCmd(&stop, MCMD_STOP);
    avSetMode(&h, &stop);
    // Closed while the clock still ticks: the sync thread's interval wait
    // ends at the next interval, as on a card.
    avClose(&h);
  }
  EXPECT_TRUE(realtime::EachFrameAtItsTick(got, got.empty() ? 0 : got[0].number, realtime::kFrames));
}
