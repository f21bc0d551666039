// Tests of the VClock layer: wrap-safe millisecond arithmetic, a clock that
// never steps back, and a sleep that never returns early.
#include "vclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

namespace {

TEST(VclockArithmetic, ElapsedIsRightAcrossTheWrap) {
  struct Row {
    uint32_t now, then, elapsed;
  };
  const Row rows[] = {{100, 40, 60},         {5, 0xFFFFFFF0u, 21}, {0, 0xFFFFFFFFu, 1},
                      {0x80000000u, 0x7FFFFFFFu, 1}, {7, 7, 0}};
  for (const Row& r : rows) EXPECT_EQ(vsyncMsElapsed(r.now, r.then), r.elapsed) << r.now << " " << r.then;
}

TEST(VclockArithmetic, SignedDifferenceTellsBeforeFromAfter) {
  struct Row {
    uint32_t a, b;
    int32_t diff;
  };
  const Row rows[] = {{10, 0xFFFFFFF6u, 20},          {0xFFFFFFF6u, 10, -20},
                      {0x7FFFFFFFu, 0, INT32_MAX},    {0x80000000u, 0, INT32_MIN},
                      {0, 1, -1},                     {1000, 1000, 0}};
  for (const Row& r : rows) EXPECT_EQ(vsyncMsDiff(r.a, r.b), r.diff) << r.a << " " << r.b;
}

TEST(VclockClock, CounterNeverStepsBack) {
  uint64_t prev = vsyncGetCounter();
  for (int i = 0; i < 200000; ++i) {
    const uint64_t now = vsyncGetCounter();
    ASSERT_GE(now, prev);
    prev = now;
  }
}

TEST(VclockClock, MillisecondsAreTheCounterInMilliseconds) {
  const uint64_t perMs = vsyncGetFrequency() / 1000;
  ASSERT_GT(perMs, 0u);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t before = static_cast<uint32_t>(vsyncGetCounter() / perMs);
    const uint32_t ms = vsyncGetCurMs();
    const uint32_t after = static_cast<uint32_t>(vsyncGetCounter() / perMs);
    ASSERT_LE(vsyncMsElapsed(ms, before), vsyncMsElapsed(after, before));
    const uint32_t qpc = sgetMsQPC();
    ASSERT_GE(vsyncMsDiff(qpc, ms), 0);
  }
}

TEST(VclockSleep, ReturnsNoEarlierThanAsked) {
  const uint64_t perMs = vsyncGetFrequency() / 1000;
  for (uint32_t ms : {1u, 2u, 5u, 12u}) {
    const uint64_t t0 = vsyncGetCounter();
    const uint32_t m0 = vsyncGetCurMs();
    vsyncSleepExact(ms);
    const uint64_t t1 = vsyncGetCounter();
    const uint32_t m1 = vsyncGetCurMs();
    EXPECT_GE(t1 - t0, uint64_t(ms) * perMs) << ms;
    EXPECT_GE(vsyncMsElapsed(m1, m0), ms) << ms;
  }
  vsyncSleepExact(0);  // yields and returns
}

TEST(VclockSleep, NegativeDifferenceReturnsInsteadOfSleepingForWeeks) {
  // A caller's "target - now" that has gone negative arrives as 2^31 or more.
  std::promise<void> done;
  std::future<void> f = done.get_future();
  std::thread([&done] {
    vsyncSleepExact(static_cast<uint32_t>(-5));
    vsyncSleepExact(0x80000000u);
    done.set_value();
  }).detach();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(VclockTimer, SetTimerAnswersThePreviousCode) {
  const uint32_t first = vsyncSetTimer(0x10000);
  EXPECT_EQ(vsyncSetTimer(4096), 0x10000u);
  EXPECT_EQ(vsyncSetTimer(0xFFFFFFFFu), 4096u);
  vsyncSetTimer(first);
}

} // namespace
