// Tests of the VClock layer: wrap-safe millisecond arithmetic, a clock that
// never steps back, and a sleep that never returns early.
#include "vclock.h"

#include "mediacmd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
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

namespace {

struct FixedDay {
  VClockTimeOfDay t;
};
void fixedDay(void* ctx, VClockTimeOfDay* out) { *out = static_cast<FixedDay*>(ctx)->t; }

MEDIACMD clockCmd(int command, int32_t value)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, command);
  cmd.item = 8;
  cmd.value = value;
  cmd.start = -1;
  return cmd;
}

} // namespace

// The house clock keeps the timecode type it is given and answers the time
// of day as a frame count of that type with the date beside it. The counts
// are the SMPTE 12M frame counts of those labels (drop-frame: two labels
// skipped each minute but the tenth; a skipped label answers the minute's
// first).
TEST(VclockHouseClock, TimeOfDayInTheClocksType) {
  struct Row {
    int32_t type;
    VClockTimeOfDay t;
    int32_t frames;
  } rows[] = {
      {8, {2027, 1, 2, 10, 2, 30, 600}, ((10 * 3600 + 2 * 60 + 30) * 25) + 15},
      {2, {2026, 12, 31, 23, 59, 59, 999}, (23 * 3600 + 59 * 60 + 59) * 30 + 29},
      {4, {2027, 7, 4, 1, 0, 0, 0}, 107892},
      {4, {2027, 7, 4, 0, 1, 0, 10}, 1800},        // 00:01:00;00 does not exist: ;02
      {4, {2027, 7, 4, 0, 10, 0, 10}, 17982},      // the tenth minute keeps ;00
      {16, {2027, 3, 9, 0, 0, 1, 500}, 75},
      {1, {2027, 3, 9, 0, 0, 2, 999}, 71},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    FixedDay day{r.t};
    vclockSetTimeOfDaySource(fixedDay, &day);
    MEDIACMD set = clockCmd(MCMD_SET_ITEM, r.type);
    EXPECT_EQ(vclockCmd(VCLOCK_CMD_BLOCK, &set), 0);
    MEDIACMD get = clockCmd(MCMD_GET_ITEM, -1);
    EXPECT_EQ(vclockCmd(VCLOCK_CMD_BLOCK, &get), 0);
    EXPECT_EQ(get.value, r.type);
    MEDIACMD status = clockCmd(MCMD_STATUS, -1);
    EXPECT_EQ(vclockCmd(VCLOCK_CMD_BLOCK, &status), 0);
    EXPECT_EQ(status.value, r.frames);
    EXPECT_EQ(status.start, (r.t.day << 24) | (r.t.month << 16) | r.t.year);
  }
  vclockSetTimeOfDaySource(nullptr, nullptr);
}

// Bad blocks and requests the clock does not know are refused and left as
// they were sent.
TEST(VclockHouseClock, RefusedRequestsLeaveTheBlock) {
  MEDIACMD ok = clockCmd(MCMD_GET_ITEM, 77);
  struct Row {
    const char* what;
    uint32_t code;
    MEDIACMD cmd;
  } rows[] = {
      {"other code", 0x10002u, ok},
      {"no marker", VCLOCK_CMD_BLOCK, ok},
      {"short block", VCLOCK_CMD_BLOCK, ok},
      {"other item", VCLOCK_CMD_BLOCK, ok},
      {"other command", VCLOCK_CMD_BLOCK, clockCmd(MCMD_PLAY, 77)},
  };
  rows[1].cmd.marker = 0;
  rows[2].cmd.size = 100;
  rows[3].cmd.item = 9;
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    const MEDIACMD before = r.cmd;
    EXPECT_EQ(vclockCmd(r.code, &r.cmd), -1);
    EXPECT_EQ(memcmp(&before, &r.cmd, sizeof before), 0);
  }
  EXPECT_EQ(vclockCmd(VCLOCK_CMD_BLOCK, nullptr), -1);
}

// Without a source the clock reads the local wall clock.
TEST(VclockHouseClock, WallClockDate) {
  MEDIACMD status = clockCmd(MCMD_STATUS, -1);
  time_t now = time(nullptr);
  tm before{};
  localtime_r(&now, &before);
  ASSERT_EQ(vclockCmd(VCLOCK_CMD_BLOCK, &status), 0);
  now = time(nullptr);
  tm after{};
  localtime_r(&now, &after);
  const int32_t want = (before.tm_mday << 24) | ((before.tm_mon + 1) << 16) | (before.tm_year + 1900);
  const int32_t wantAfter = (after.tm_mday << 24) | ((after.tm_mon + 1) << 16) | (after.tm_year + 1900);
  EXPECT_TRUE(status.start == want || status.start == wantAfter) << std::hex << status.start;
}
