// The record step's delay and decimation through av* on a simulated KONA 4
// carrying the ffmpeg clip: capture times taken back by the record delay,
// and a decimated record that keeps every n-th frame with its sound.
#include "konaclip.h"

#include <algorithm>
#include <atomic>

#include "vclock.h"

using namespace boardsim;

namespace {

const uint32_t kPassWaitMs = 5000;

// The owner's millisecond clock follows the farm's stepped clock: tick n is
// n frame periods, so frame times and targets are on one clock.
uint32_t periodUs() { return FarmClock::periodUsRef().load(); }

class KonaRecSteps2 : public KonaClipTest {
protected:
  void SetUp() override
  {
    KonaClipTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_GT(periodUs(), 0u);
  }
  void TearDown() override
  {
    vsyncSetMsSource(nullptr, nullptr);
    KonaClipTest::TearDown();
  }
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)) << "tick " << i;
  }
  // Reads the recorded frames back: clip frames `frames` in order, each
  // picture ffmpeg's decode with its frame number and time, each pair
  // ffmpeg's pan of that frame's sound; nothing more is queued.
  void expectRecorded(const std::vector<int>& frames, const std::vector<int32_t>& numbers,
                      const std::vector<uint32_t>& times)
  {
    const lumrixtest::SimClip* s = clip();
    for (size_t i = 0; i < frames.size(); ++i) {
      const int n = frames[i];
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << "recorded " << i;
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->frameNumber, numbers[i]) << "clip frame " << n;
      EXPECT_EQ(f->ms, times[i]) << "clip frame " << n;
      EXPECT_EQ(f->tc1, uint32_t(numbers[i])) << "the take's timecode counts from its start";
      ASSERT_EQ(f->length, s->frameBytes) << n;
      EXPECT_EQ(memcmp(f->data, s->video[size_t(n)].data(), s->frameBytes), 0) << "clip frame " << n;
      avFreeFrame(&m_h, 1, 1, f);
      expectClipFramePairs(n, numbers[i]);
    }
    expectNothingMoreRecorded();
  }
};

} // namespace

// A record delay takes every capture time back by its milliseconds, as it
// took the timed start's target back: the take starts with the frame
// captured at the time the command named (not the delay earlier), and each
// recorded frame's time, and the card's current time the step keeps, are
// the capture clock's less the delay.
TEST_F(KonaRecSteps2, RecordDelayTakesCaptureTimesBack)
{
  struct Row {
    int32_t delayFrames;
  } rows[] = {{0}, {2}, {5}};
  for (const Row& r : rows) {
    SCOPED_TRACE("delay " + std::to_string(r.delayFrames) + " frames");
    const uint32_t delayMs = uint32_t(int64_t(periodUs()) * r.delayFrames / 1000);
    m_b->m_recStartOffsetMs = int32_t(delayMs);
    ticks(4);
    // The clip comes in from tick `first`; the command names the time of
    // its frame 3.
    const int64_t first = BoardSimNow() + 2;
    const int at = 3;
    MEDIACMD c;
    initMediaCmd(&c, 3);
    c.flags = 0x10006;
    c.item = int32_t(FarmClock::msOf(first + at));
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_b->m_transportMode.load(), 3);
    ticks(1);
    ASSERT_EQ(BoardSimNow() + 1, first);
    m_dev->FeedInput(1, clip()->cableFrames());
    ticks(kFrames + 2);
    // The last capture came in at the clip's last frame.
    EXPECT_EQ(m_b->m_captureNowMs, FarmClock::msOf(first + kFrames - 1) - delayMs);
    std::vector<int> frames;
    std::vector<int32_t> numbers;
    std::vector<uint32_t> times;
    for (int n = at; n < kFrames; ++n) {
      frames.push_back(n);
      numbers.push_back(n - at);
      times.push_back(FarmClock::msOf(first + n) - delayMs);
    }
    expectRecorded(frames, numbers, times);
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_b->m_transportMode.load(), 0);
  }
}

// A record command with a decimation count (flag 0x200, the count in its
// start word) keeps the take's first frame and every count-th after it,
// each with its own sound; the frames between are counted in the take (the
// kept ones are numbered by their place in it) and recorded neither as
// picture nor as sound. Counts 0 and 1 keep every frame.
TEST_F(KonaRecSteps2, DecimatedRecordKeepsEveryNthFrame)
{
  for (const int32_t count : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE("count " + std::to_string(count));
    ticks(2);
    MEDIACMD c;
    initMediaCmd(&c, 3);
    c.flags = 0x200;
    c.start = count;
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_b->m_transportMode.load(), 3);
    ticks(4);   // past the start three frames on, with no input yet
    const int64_t first = BoardSimNow() + 1;
    m_dev->FeedInput(1, clip()->cableFrames());
    ticks(kFrames + 2);
    EXPECT_EQ(m_b->m_recFrames, kFrames);
    std::vector<int> frames;
    std::vector<int32_t> numbers;
    std::vector<uint32_t> times;
    for (int n = 0; n < kFrames; n += std::max(count, 1)) {
      frames.push_back(n);
      numbers.push_back(n);
      times.push_back(FarmClock::msOf(first + n));
    }
    expectRecorded(frames, numbers, times);
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_b->m_transportMode.load(), 0);
  }
}
