// A minute of 625i25 into a simulated DeckLink card on the real-time clock:
// 1500 frames recorded with their eight pairs, none repeated or missing,
// each timed in its own frame slot of the card's clock.
#include <gtest/gtest.h>

#include <vector>

#include "boardsim.h"
#include "boardsimstore.h"
#include "decklink.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "mediacmd.h"
#include "realtimerun.h"

using namespace boardsim;
using realtime::CardFrame;

namespace {

constexpr size_t kPicture = 720 * 576 * 2;   // 8-bit 4:2:2
constexpr size_t kSamples = 1920;            // 48 kHz at 25

// Frame n: its number in the picture, channel c's samples counting from
// (c << 24) + n * 1000.
SimFrame frameOf(int n)
{
  SimFrame f;
  f.video = realtime::NumberedPicture(n, kPicture);
  f.audioChannels = 16;
  f.audio = realtime::NumberedSound(n, kSamples, 16);
  return f;
}

// Shared with the play minute's file: one fixture type per test suite.
using RealTimeDeckLink = BoardSimStoreTest;

} // namespace

TEST_F(RealTimeDeckLink, RecordsAMinuteInTheCardsFrameSlots)
{
  DeviceDesc d;
  d.kit = Kit::DeckLink;
  d.modelId = 0x44;
  d.sdiInputs = 1;
  BoardSimAdd(d);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x11A04219);   // 625i25
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
  const std::shared_ptr<Device> dev = BoardSimDevice(Kit::DeckLink, 0);
  ASSERT_TRUE(dev);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(dynamic_cast<CBMDeckLink*>(h->videoBoards[0]), nullptr);
  std::vector<CardFrame> got;
  {
    realtime::Clock clock;
    realtime::InputFeeder feed(dev, 1, realtime::kFrames * 2, frameOf);
    MEDIACMD rec;
    initMediaCmd(&rec, MCMD_RECORD);
    avSetMode(&h, &rec);
    got = realtime::RecordRun(h, realtime::kFrames, 8,
                              [](int number, uint32_t p) { return int32_t((int(2 * p) << 24) + number * 1000); },
                              [](size_t n, const DFRAME* v) { EXPECT_EQ(v->length, kPicture) << "frame " << n; });
    MEDIACMD stop;
    initMediaCmd(&stop, MCMD_STOP);
    avSetMode(&h, &stop);
  }
  EXPECT_TRUE(realtime::EachFrameAtItsTick(got, got.empty() ? 0 : got[0].number, realtime::kFrames));
  avClose(&h);
}
