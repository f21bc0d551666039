// A minute of 625i25 scheduled out of a simulated DeckLink card on the
// real-time clock: 1500 pictures, each on the output at the first one's
// tick plus n, none repeated or missing, the card never short of a frame.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "boardsim.h"
#include "boardsimstore.h"
#include "decklink.h"
#include "decklinkapi.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "mediacmd.h"
#include "realtimerun.h"

using namespace boardsim;
using realtime::CardFrame;

namespace {

constexpr size_t kPicture = 720 * 576 * 2;   // 8-bit 4:2:2
constexpr int kQueued = 8;                   // what the host keeps queued ahead

// One fixture type for the suite, as the record minute's file has it.
using RealTimeDeckLink = BoardSimStoreTest;

// The number frame n's picture carries, read at both ends of the picture so
// a frame cut short or mixed from two shows as no number (-1).
int numberOf(const SimFrame& f)
{
  if (f.video.size() != kPicture) return -1;
  const int head = realtime::PictureNumber(f.video.data(), 4);
  const int tail = realtime::PictureNumber(f.video.data() + kPicture - 4, 4);
  return head == tail ? head : -1;
}

} // namespace

// The host keeps its queue a few frames ahead on the clock; every tick the
// card's output shows the next picture: the run's pictures in order, each
// in its own tick (the card's frame slot), and no tick of the run without
// one.
TEST_F(RealTimeDeckLink, PlaysAMinuteInTheCardsFrameSlots)
{
  DeviceDesc d;
  d.kit = Kit::DeckLink;
  d.modelId = 0x44;
  d.sdiInputs = 1;
  d.sdiOutputs = 1;
  const int id = BoardSimAdd(d);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x11A04219);   // 625i25
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
  decklink::SimClearShown(id);
  // No sound: the start is the pictures' own and the output's record small.
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(dynamic_cast<CBMDeckLink*>(h->videoBoards[0]), nullptr);
  int queued = 0;
  auto queue = [&] {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &f, uint32_t(kPicture)), 0u);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> pic = realtime::NumberedPicture(queued, kPicture);
    memcpy(f->data, pic.data(), kPicture);
    f->length = uint32_t(kPicture);
    f->frameNumber = queued;
    f->framesLeft = 1;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &f, 65520), 0u);
    ++queued;
  };
  for (int i = 0; i < kQueued; ++i) ASSERT_NO_FATAL_FAILURE(queue());

  std::vector<CardFrame> sent;
  std::vector<int64_t> dryTicks;   // ticks of the run the card had nothing to show
  {
    realtime::Clock clock;
    MEDIACMD play;
    initMediaCmd(&play, MCMD_PLAY);
    play.speed = MEDIACMD_SPEED_UNIT;
    ASSERT_EQ(int32_t(avSetMode(&h, &play)), 0);
    // The test follows the clock too: while it takes the output's record of
    // a tick and clears it, the clock (and so the output) waits for it, so
    // no picture goes out between the two.
    const int64_t start = BoardSimNow();
    TickFollower follow(start);
    uint64_t outTicks = decklink::SimOutputTicks(id);
    auto more = [&] { return sent.size() < size_t(realtime::kFrames); };
    realtime::FollowClock(follow, start, more, [&](int64_t) {
      while (queued < realtime::kFrames && avBufsInPlayQ(&h, 1, 1) < uint32_t(kQueued)) {
        queue();
        if (HasFatalFailure()) return false;
      }
      // The output's pass of this tick (none before the start).
      if (!decklink::SimWaitOutputTicks(id, outTicks + 1, 1000)) return true;
      outTicks = decklink::SimOutputTicks(id);
      const std::vector<SimFrame> shown = decklink::SimShown(id);
      const std::vector<int64_t> dry = decklink::SimUnderrunTicks(id);
      decklink::SimClearShown(id);
      for (const SimFrame& f : shown) {
        if (sent.size() < size_t(realtime::kFrames)) sent.push_back({numberOf(f), f.tick * int64_t(realtime::kPeriodUs)});
      }
      for (const int64_t t : dry)
        if (!sent.empty() && sent.size() < size_t(realtime::kFrames)) dryTicks.push_back(t);
      return true;
    });
    EXPECT_EQ(sent.size(), size_t(realtime::kFrames)) << "frames sent";
    MEDIACMD stop;
    initMediaCmd(&stop, MCMD_STOP);
    avSetMode(&h, &stop);
  }
  EXPECT_TRUE(realtime::EachFrameInItsSlot(sent, 0, realtime::kFrames));
  EXPECT_TRUE(dryTicks.empty()) << dryTicks.size() << " ticks without a frame, the first " << dryTicks[0];
  avClose(&h);
}
