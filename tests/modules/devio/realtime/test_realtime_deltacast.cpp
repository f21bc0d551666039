// A minute of 625i25 into a simulated Deltacast board on the real-time
// clock: 1500 frames recorded, none repeated or missing, each frame and its
// pair timed at the tick the card captured it, however late the board's
// worker got to it.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "boardsim.h"
#include "boardsimstore.h"
#include "deltacast.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "mediacmd.h"
#include "realtimerun.h"

using namespace boardsim;
using realtime::CardFrame;

namespace {

constexpr uint32_t kStandard = 6;                 // 720x576 at 25 frames a second
constexpr size_t kPicture = 720 * 576 * 2;        // 8-bit 4:2:2
constexpr size_t kSamples = 1920;                 // 48 kHz at 25

// Frame n: its number in the picture, the pair's samples counting from
// n * 1000 (the right channel 1 << 24 above the left).
SimFrame frameOf(int n)
{
  SimFrame f;
  f.video = realtime::NumberedPicture(n, kPicture);
  f.audioChannels = 2;
  f.audio = realtime::NumberedSound(n, kSamples, 2);
  return f;
}

class RealTimeDeltacast : public BoardSimStoreTest {};

} // namespace

TEST_F(RealTimeDeltacast, RecordsAMinuteAtTheCardsCaptureTimes)
{
  DeviceDesc d;
  d.kit = Kit::Deltacast;
  d.modelId = 6;
  d.serial = 99;
  d.sdiInputs = 1;
  d.sdiOutputs = 1;
  d.inputSignals = {kStandard};
  BoardSimAdd(d);
  uint32_t bits = 32;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioBits", &bits, 1);
  const std::shared_ptr<Device> dev = BoardSimDevice(Kit::Deltacast, 0);
  ASSERT_TRUE(dev);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(dynamic_cast<CAVDeltaCast*>(h->videoBoards[0]), nullptr);
  std::vector<CardFrame> got;
  {
    realtime::Clock clock;
    realtime::InputFeeder feed(dev, 1, realtime::kFrames * 2, frameOf);
    MEDIACMD rec;
    initMediaCmd(&rec, 3);
    avSetMode(&h, &rec);
    got = realtime::RecordRun(h, realtime::kFrames, 1, [](int number, uint32_t) { return number * 1000; },
                              [](size_t n, const DFRAME* v) { EXPECT_EQ(v->length, kPicture) << "frame " << n; });
    MEDIACMD stop;
    initMediaCmd(&stop, 0);
    avSetMode(&h, &stop);
  }
  EXPECT_TRUE(realtime::EachFrameAtItsTick(got, got.empty() ? 0 : got[0].number, realtime::kFrames));
  avClose(&h);
}
