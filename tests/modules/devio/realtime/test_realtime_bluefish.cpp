// A minute of 625i25 through a simulated Bluefish card on the real-time
// clock: 1500 frames recorded with their eight pairs, and 1500 played out,
// none repeated or missing, each in its own interval of the card's clock.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <thread>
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
constexpr int kOutput = 5;          // SDI output 5 sends channel 0 (display channel 4)
constexpr int kDisplay = 4;
constexpr int kAhead = 8;           // frames the host keeps on the card ahead of the output

class RealTimeBlueFish : public BoardSimStoreTest {
protected:
  void SetUp() override
  {
    BoardSimStoreTest::SetUp();
    BlueSimReset();
    BlueFishRegistryReset();
  }
  // A card with one SDI input and one output, set to 625i25 8-bit.
  static std::shared_ptr<Device> addCard()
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
    return BoardSimDevice(Kit::Bluefish, 0);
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
  const std::shared_ptr<Device> dev = addCard();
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

// The host keeps its queue a few frames ahead on the clock; each interval
// the card's output sends the next picture: the run's pictures in order,
// picture n at the first one's tick plus n (the card's own intervals), and
// the output never short of a frame meanwhile.
TEST_F(RealTimeBlueFish, PlaysAMinuteInTheCardsIntervals)
{
  const std::shared_ptr<Device> dev = addCard();
  ASSERT_TRUE(dev);
  // No sound: the start is the pictures' own and the output's record small.
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  CBlueFish444* b = dynamic_cast<CBlueFish444*>(h->videoBoards[0]);
  ASSERT_NE(b, nullptr);
  const size_t picture = b->m_bytesPerFrame;
  ASSERT_GT(picture, 0u);
  // The number a sent picture carries, read at both ends so a picture cut
  // short or mixed from two reads as none (-1).
  auto numberOf = [picture](const SimFrame& f) {
    if (f.video.size() != picture) return -1;
    const int head = realtime::PictureNumber(f.video.data(), 4);
    const int tail = realtime::PictureNumber(f.video.data() + picture - 4, 4);
    return head == tail ? head : -1;
  };
  // The board takes one video frame at a time (its play list holds one
  // waiting frame, the card's FIFO the rest): the host offers the next
  // until the board takes it.
  int queued = 0;
  auto offer = [&] {
    DFRAME* f = nullptr;
    if (avGetPlayFrame(&h, 1, 1, &f, uint32_t(picture)) != 0 || !f) return false;
    const std::vector<uint8_t> pic = realtime::NumberedPicture(queued, picture);
    memcpy(f->data, pic.data(), picture);
    f->length = uint32_t(picture);
    f->frameNumber = queued;
    f->framesLeft = 1;
    EXPECT_EQ(avPutPlayFrame(&h, 1, 1, &f, MEDIACMD_SPEED_UNIT), 0u);
    ++queued;
    return true;
  };
  auto fifoLevel = [&dev] {
    CircStatus st;
    return dev->CircStatusOf(kDisplay, &st) ? st.bufferLevel : 0u;
  };
  // Keeps the card kAhead frames ahead. The worker takes an offered frame
  // within its pass, except while it cues the play's first picture: then it
  // waits for the card's next interval, which the clock (holding back for
  // the test, a follower) gives only once the test is done with this tick.
  auto topUp = [&](int64_t tick) {
    while (queued < realtime::kFrames) {
      if (offer()) continue;
      if (fifoLevel() >= uint32_t(kAhead) || b->m_playTarget.load() != -1 || BoardSimNow() > tick) break;
      std::this_thread::yield();
    }
  };

  std::vector<CardFrame> sent;
  size_t dryBefore = 0, dryAfter = 0;   // the output's under-runs around the run
  {
    realtime::Clock clock;
    MEDIACMD play;
    initMediaCmd(&play, MCMD_PLAY);
    play.speed = MEDIACMD_SPEED_UNIT;
    // Play empties the queue for its target (the frames come after it);
    // picture 0 stands as a still until then.
    avSetMode(&h, &play);
    // The test follows the clock: while it takes the output's record of a
    // tick and clears it, the clock (and so the output) waits for it.
    const int64_t start = BoardSimNow();
    auto follow = std::make_unique<TickFollower>(start);
    auto more = [&] { return sent.size() < size_t(realtime::kFrames); };
    realtime::FollowClock(*follow, start, more, [&](int64_t seen) {
      topUp(seen);
      const std::vector<SimFrame> out = dev->OutputDump(kOutput);
      dev->ClearOutputDumps();
      for (const SimFrame& f : out) {
        const int n = numberOf(f);
        if (sent.empty() && n != 0) continue;   // before the play
        if (sent.empty()) dryBefore = dev->UnderrunTicks(kDisplay).size();
        // The still of picture 0 before the target: the run starts at its
        // last interval, the target.
        if (n == 0 && sent.size() == 1) {
          sent[0].cardUs = f.tick * int64_t(realtime::kPeriodUs);
          continue;
        }
        if (sent.size() < size_t(realtime::kFrames)) sent.push_back({n, f.tick * int64_t(realtime::kPeriodUs)});
      }
      if (sent.size() < size_t(realtime::kFrames)) dryAfter = dev->UnderrunTicks(kDisplay).size();
      return true;
    });
    EXPECT_EQ(sent.size(), size_t(realtime::kFrames)) << "frames sent";
    // The board's threads wait for the card's intervals as it stops: the
    // clock no longer waits for the test, nor for the host's next frame.
    follow.reset();
    BoardSimSetClockHold(0);
    MEDIACMD stop;
    initMediaCmd(&stop, MCMD_STOP);
    avSetMode(&h, &stop);
    avClose(&h);
  }
  EXPECT_TRUE(realtime::EachFrameInItsSlot(sent, 0, realtime::kFrames));
  EXPECT_EQ(dryAfter, dryBefore) << "the output ran dry during the run";
}
