// The media clocks: exact frame times for whole and NTSC rates, rates
// below one a second refused, Start/Stop/Start, the pair started and
// stopped together, and reads while another thread advances.
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "webrtc_stream.h"

namespace {

TEST(WebRTCClock, StepsAreExactFrameTimes)
{
  struct Case {
    uint32_t num, den;
    uint64_t first;       // µs after Start
    uint64_t steps;       // steps after Start
    uint64_t atSteps;     // µs then
  } cases[] = {
      {30, 1, 33333, 30, 1000000},
      {25, 1, 40000, 250, 10000000},
      {50, 1, 20000, 50, 1000000},
      // 29.97: 33,366.7 µs a frame, 1001 s after 30000 frames; not 34,482.
      {30000, 1001, 33367, 30000, 1001000000},
      {24000, 1001, 41708, 24000, 1001000000},
      {60000, 1001, 16683, 3, 50050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    H264_Stream clock(c.num, c.den);
    EXPECT_EQ(clock.TimeUs(), 0u);
    clock.Start();
    EXPECT_EQ(clock.TimeUs(), c.first);
    EXPECT_EQ(clock.PeriodUs(), c.first);
    for (uint64_t i = 1; i < c.steps; ++i) clock.Advance();
    EXPECT_EQ(clock.TimeUs(), c.atSteps);
    clock.Stop();
    EXPECT_EQ(clock.TimeUs(), 0u);
    clock.Start();
    EXPECT_EQ(clock.TimeUs(), c.first);
  }
  Opus_Stream audio;
  audio.Start();
  audio.Advance();
  EXPECT_EQ(audio.TimeUs(), 40000u);
}

TEST(WebRTCClock, RatesBelowOneAreRefused)
{
  for (auto r : {std::pair<uint32_t, uint32_t>{0, 1}, {1, 2}, {999, 1000}, {30, 0}}) {
    EXPECT_FALSE(CWebRTC_Stream::RateAccepted(r.first, r.second));
    EXPECT_THROW(H264_Stream(r.first, r.second), std::invalid_argument);
  }
  EXPECT_NO_THROW(H264_Stream(1, 1));
}

TEST(WebRTCClock, FrameRatesBecomeExactFractions)
{
  struct Case {
    double fps;
    bool ok;
    uint32_t num, den;
  } cases[] = {
      {30.0, true, 30, 1},         {25.0, true, 25, 1},          {29.97, true, 30000, 1001},
      {29.97002997, true, 30000, 1001}, {23.976, true, 24000, 1001}, {59.94, true, 60000, 1001},
      {12.5, true, 12500, 1000},   {0.5, false, 0, 0},           {0.0, false, 0, 0},
      {-30.0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    uint32_t num = 0, den = 0;
    EXPECT_EQ(CWebRTC_Stream::RateOf(c.fps, &num, &den), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
  }
}

TEST(WebRTCClock, StreamStartsAndStopsBothClocksOnce)
{
  auto video = std::make_shared<H264_Stream>(30000, 1001);
  auto audio = std::make_shared<Opus_Stream>();
  Stream s(video, audio);
  EXPECT_FALSE(s.Running());
  s.Start();
  EXPECT_TRUE(s.Running());
  video->Advance();
  audio->Advance();
  // A second Start changes nothing.
  s.Start();
  EXPECT_EQ(video->TimeUs(), 66733u);
  EXPECT_EQ(audio->TimeUs(), 40000u);
  s.Stop();
  EXPECT_FALSE(s.Running());
  EXPECT_EQ(video->TimeUs(), 0u);
  EXPECT_EQ(audio->TimeUs(), 0u);
  s.Stop();
  s.Start();
  EXPECT_EQ(video->TimeUs(), 33367u);
  EXPECT_EQ(audio->TimeUs(), 20000u);
}

TEST(WebRTCClock, ReadsWhileAnotherThreadAdvancesAreWholeFrameTimes)
{
  H264_Stream clock(30000, 1001);
  clock.Start();
  constexpr int kSteps = 200000;
  std::thread writer([&] {
    for (int i = 0; i < kSteps; ++i) clock.Advance();
  });
  uint64_t last = 0;
  bool rising = true, onFrames = true;
  for (int i = 0; i < kSteps; ++i) {
    const uint64_t t = clock.TimeUs();
    if (t < last) rising = false;
    // Every value read is the time of some whole frame count.
    const uint64_t n = (t * 30000 + 500000000ull) / 1001000000ull;
    if (clock.TimeOfStep(n) != t) onFrames = false;
    last = t;
  }
  writer.join();
  EXPECT_TRUE(rising);
  EXPECT_TRUE(onFrames);
  EXPECT_EQ(clock.TimeUs(), clock.TimeOfStep(kSteps + 1));
}

} // namespace
