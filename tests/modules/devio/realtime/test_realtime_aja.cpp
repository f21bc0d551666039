// A minute of 1080p25 through an AJA channel of a simulated KONA 4 on the
// real-time clock: 1500 frames recorded, each stamped with the card's time
// of its capture, none repeated or missing; 1500 played, the output sending
// frame n at its n-th tick, avFrame naming the frame the card has reached.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "konaboard.h"
#include "kvconfigkeys.h"
#include "realtimerun.h"

using namespace boardsim;
using realtime::CardFrame;

namespace {

constexpr size_t kSamples = 1920;   // 48 kHz at 25 frames a second
constexpr size_t kPicture = 64;     // the card moves what it is given: a small picture keeps the work tiny
// The owner's channel 1 leaves on SDI output 3 of a KONA 4 (its crosspoint).
constexpr int kOutput = 3;

// Frame n: its number in the picture and in the first RP-188 word, channel
// c's samples counting from (c << 24) + n * 1000.
SimFrame frameOf(int n)
{
  SimFrame f;
  f.video = realtime::NumberedPicture(n, kPicture);
  f.audio = realtime::NumberedSound(n, kSamples, 16);
  f.rp188[0] = uint32_t(n);
  return f;
}

class RealTimeAja : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    addKona4({0x2380B219u});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    ASSERT_TRUE(m_dev);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);   // 1920x1080 at 25
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  void open(uint32_t flags)
  {
    m_h = avOpen(1, 0xFFFF, flags, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    m_aja = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    ASSERT_NE(m_aja, nullptr);
    ASSERT_NE(m_aja->Board(0), nullptr);
    ASSERT_EQ(m_aja->Board(0)->m_framePeriodUs, realtime::kPeriodUs);
  }
  void command(int code, int32_t speed = 0)
  {
    MEDIACMD c;
    initMediaCmd(&c, code);
    c.speed = speed;
    avSetMode(&m_h, &c);
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
};

} // namespace

// Record: the input brings frame after frame at the clock's rate; each one
// is recorded once, in order, its time the card's capture time, so frame n
// stands n periods after the first; its eight pairs carry its own samples
// and time. avFrame never names a frame behind one it named before, nor one
// the card has not captured yet.
TEST_F(RealTimeAja, RecordsAMinuteOnTheCardsClock)
{
  ASSERT_NO_FATAL_FAILURE(open(0));
  realtime::Clock clock;
  realtime::InputFeeder feed(m_dev, 1, realtime::kFrames * 2, frameOf);
  command(3);
  int32_t named = -1;
  int64_t firstTick = -1;
  uint32_t firstTc = 0;
  const std::vector<CardFrame> got = realtime::RecordRun(
      m_h, realtime::kFrames, 8, [](int number, uint32_t p) { return int32_t((int(2 * p) << 24) + number * 1000); },
      [&](size_t n, const DFRAME* v) {
        if (n == 0) {
          firstTick = int64_t(v->ms) * 1000 / realtime::kPeriodUs;
          firstTc = v->tc1;
        }
        EXPECT_EQ(v->frameNumber, int32_t(n));
        EXPECT_EQ(v->tc1, firstTc + uint32_t(n)) << "frame " << n;
        AvFrameStatus st;
        memset(&st, 0, sizeof st);
        const int32_t k = int32_t(avFrame(m_h, 1, 1, &st, 0));
        const int64_t captured = BoardSimNow() - firstTick + 1;
        EXPECT_GE(k, named) << "avFrame went back";
        EXPECT_LE(int64_t(k), captured) << "avFrame named a frame the card has not captured";
        named = k;
      });
  command(4);
  EXPECT_TRUE(realtime::EachFrameInItsSlot(got, got.empty() ? 0 : got[0].number, realtime::kFrames));
}

// Play: the host keeps its queue a few frames ahead; the output sends
// frame n at the first one's tick plus n, none repeated or skipped;
// avFrame names frame after frame, each time the one on the output.
TEST_F(RealTimeAja, PlaysAMinuteOnTheCardsClock)
{
  // Without sound: the output's record of a minute stays small.
  ASSERT_NO_FATAL_FAILURE(open(AV_OPEN_NO_AUDIO));
  int queued = 0;
  auto queue = [&] {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(kPicture)), 0u);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> pic = realtime::NumberedPicture(queued, kPicture);
    memcpy(f->data, pic.data(), kPicture);
    f->length = uint32_t(kPicture);
    f->frameNumber = queued;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    ++queued;
  };
  for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(queue());
  realtime::Clock clock;
  command(MCMD_PLAY, MEDIACMD_SPEED_UNIT);
  struct Named {
    int32_t frame;
    int64_t before, after;   // the clock around the avFrame that named it
  };
  std::vector<Named> namings;
  int64_t seen = BoardSimNow();
  const int64_t giveUp = seen + 3 * realtime::kFrames;
  int32_t named = -1;
  while (named < realtime::kFrames - 1 && seen < giveUp) {
    ASSERT_TRUE(realtime::NextTick(&seen));
    while (queued < realtime::kFrames && avBufsInPlayQ(&m_h, 1, 1) < 8) ASSERT_NO_FATAL_FAILURE(queue());
    AvFrameStatus st;
    memset(&st, 0, sizeof st);
    const int64_t before = BoardSimNow();
    const int32_t k = int32_t(avFrame(m_h, 1, 1, &st, 0));
    const int64_t after = BoardSimNow();
    if (k < 0 || (named < 0 && m_dev->OutputDump(kOutput).empty())) continue;
    EXPECT_GE(k, named) << "avFrame went back";
    named = k;
    namings.push_back({k, before, after});
  }
  command(0);
  EXPECT_EQ(named, realtime::kFrames - 1);

  const std::vector<SimFrame> out = m_dev->OutputDump(kOutput);
  std::vector<CardFrame> sent;
  std::vector<int64_t> tickOf(size_t(realtime::kFrames), -1);
  for (const SimFrame& f : out) {
    const int n = realtime::PictureNumber(f.video.data(), f.video.size());
    if (sent.empty() && n != 0) continue;   // black before the play
    if (sent.size() >= size_t(realtime::kFrames)) break;
    sent.push_back({n, f.tick * int64_t(realtime::kPeriodUs)});
    if (n >= 0 && n < realtime::kFrames && tickOf[size_t(n)] < 0) tickOf[size_t(n)] = f.tick;
  }
  EXPECT_TRUE(realtime::EachFrameInItsSlot(sent, 0, realtime::kFrames));
  // avFrame named the frame the output carried while it was asked: sent
  // by then, and its successor not sent before.
  for (const Named& m : namings) {
    ASSERT_GE(m.frame, 0);
    ASSERT_LT(m.frame, realtime::kFrames);
    const int64_t at = tickOf[size_t(m.frame)];
    ASSERT_GE(at, 0) << "frame " << m.frame << " named but never sent";
    EXPECT_LE(at, m.after) << "frame " << m.frame << " named before the output sent it";
    if (m.frame + 1 < realtime::kFrames && tickOf[size_t(m.frame) + 1] >= 0) {
      EXPECT_GE(tickOf[size_t(m.frame) + 1], m.before) << "frame " << m.frame << " named after the next one went";
    }
  }
}
