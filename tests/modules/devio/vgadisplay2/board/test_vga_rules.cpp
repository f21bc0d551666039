// The display board's pure rules: the display-rate map, the monitor refresh
// wanted for a source rate, and the drop rules of frames put for play.
#include <gtest/gtest.h>

#include "vgaboard.h"

namespace {

// The first four fields go in, the last four are expected back. In these rows relation is the sign
// of displayFrameRate against the source rate cut to a whole number: 30 against 29 gives 1, 25
// against 60 gives -1, equal rates give 0.
struct RateCase {
  uint32_t rate, scale;
  bool monitor;
  uint32_t refresh;
  uint32_t dispRate, displayFrameRate;
  int32_t relation;
  // Milliseconds, rounded down: half a refresh period when the monitor counts (1000 / 60 / 2 = 8),
  // a whole period when it does not (1000 / 29 = 34).
  uint32_t drawWait;
};

TEST(VgaDisplayRate, MapsRefreshToDisplayFrameRateAndRelation)
{
  const RateCase cases[] = {
    {30000, 1001, true, 60, 60, 30, 1, 8},   // 29.97 on 60 Hz
    {50, 1, true, 60, 60, 60, 1, 8},
    {25, 1, true, 50, 50, 25, 0, 10},
    {50, 1, true, 144, 144, 72, 1, 3},       // divided by 2
    {25, 1, true, 144, 144, 36, 1, 3},       // divided by 4, still above 30
    {24000, 1001, true, 48, 48, 24, 1, 10},  // whole rate 23 against 24
    {24, 1, true, 72, 72, 24, 0, 6},
    {60, 1, true, 75, 75, 25, -1, 6},
    {25, 1, true, 70, 70, 35, 1, 7},
    {50, 1, true, 70, 70, 70, 1, 7},
    {25, 1, true, 85, 85, 42, 1, 5},
    {60, 1, true, 100, 100, 50, -1, 5},
    {25, 1, true, 55, 55, 55, 1, 9},         // slow source, monitor below 62 Hz: no division
    {60, 1, true, 240, 60, 60, 0, 8},        // refresh outside 20..200 counts as 60
    {25, 1, false, 60, 25, 25, 0, 40},       // monitor rate not used
    {30000, 1001, false, 60, 29, 29, 0, 34},
  };
  for (const RateCase& c : cases) {
    VgaRateResult r = VgaComputeDisplayRate(c.rate, c.scale, c.monitor, c.refresh);
    // Names the row in a failure message, as the checks below are the same for every row.
    SCOPED_TRACE(testing::Message() << c.rate << "/" << c.scale << " on " << c.refresh << " Hz");
    EXPECT_EQ(r.dispRate, c.dispRate);
    EXPECT_EQ(r.displayFrameRate, c.displayFrameRate);
    EXPECT_EQ(r.relation, c.relation);
    EXPECT_EQ(r.drawWaitMs, c.drawWait);
  }
}

TEST(VgaDisplayRate, SourcePeriodFollowsRateAndScale)
{
  VgaRateResult r = VgaComputeDisplayRate(30000, 1001, false, 60);
  EXPECT_EQ(r.srcRate, 29u);
  // The whole rate is cut to 29, but the period keeps the fraction: 1000 * 1001 / 30000 = 33.3667.
  // Taken from 29 it would be 34.48, far outside the tolerance.
  EXPECT_NEAR(r.srcPeriodMs, 33.3667, 1e-3);
  r = VgaComputeDisplayRate(0, 0, false, 60); // no rate: NTSC period, never a division by zero
  EXPECT_GT(r.srcPeriodMs, 0.0);
}

TEST(VgaDisplayRate, WantedRefreshBySourceRate)
{
  const uint32_t freq[8] = {48, 48, 50, 60, 60, 50, 60, 60};
  const struct {
    uint32_t fps;
    // With -1 the rate alone decides; in the last row 75 replaces the 80 that 40 fps gets
    // otherwise.
    int32_t def;
    // Rates such as 12, 18, 20 and 40 expect a whole multiple of themselves (12 * 5 = 60, 18 * 3 =
    // 54).
    uint32_t want;
  } cases[] = {
    {23, -1, 48}, {24, -1, 48}, {48, -1, 48}, {25, -1, 50}, {29, -1, 60}, {30, -1, 60},
    {50, -1, 50}, {59, -1, 60}, {60, -1, 60}, {12, -1, 60}, {40, -1, 80}, {20, -1, 60},
    {18, -1, 54}, {72, -1, 72}, {40, 75, 75},
  };
  for (const auto& c : cases) EXPECT_EQ(VgaWantedRefresh(c.fps, freq, c.def), c.want) << c.fps << " fps";
}

struct DropCase {
  const char* what;
  // Filled by position: follow mode, display rate, the two reduce values, command (2 playing, 1
  // paused), speed, running count, frame number, frames queued.
  VgaDropInput in;
  VgaDropReason want;
};

TEST(VgaDropRules, FollowAndNormalModes)
{
  const int32_t N = MEDIACMD_SPEED_UNIT;
  // Rows on either side of a limit pin it: 60 queued stay and 61 drop, or 30 and 31 when slow. The
  // slow rows pick count and frame number to isolate one rule: count 3 with frame 7 can only fail
  // as odd, count 4 with frame 8 only by the count, and 6 with 8 passes both, leaving the queue
  // length to decide.
  const DropCase cases[] = {
    {"follow, fast display, room", {true, 60, {0, 0}, 2, N, 7, 7, 60}, VGA_KEEP},
    {"follow, fast display, 61 queued", {true, 60, {0, 0}, 2, N, 7, 7, 61}, VGA_DROP_FOLLOW_FULL},
    {"follow, slow renderer without reduce value is not slow", {true, 15, {0, 0}, 2, N, 7, 7, 40}, VGA_KEEP},
    {"follow, slow, odd frame at normal speed", {true, 15, {3, 0}, 2, N, 3, 7, 0}, VGA_DROP_SLOW_ODD},
    {"follow, slow, odd frame at half speed", {true, 15, {0, 2}, 2, 32761, 3, 7, 0}, VGA_DROP_SLOW_ODD},
    {"follow, slow, odd frame below half speed", {true, 15, {3, 0}, 2, 32760, 3, 7, 0}, VGA_KEEP},
    {"follow, slow, odd frame paused, count not by 3", {true, 15, {3, 0}, 1, 0, 4, 7, 0}, VGA_DROP_SLOW_EVERY3},
    {"follow, slow, even frame, count not by 3", {true, 15, {3, 0}, 2, N, 4, 8, 0}, VGA_DROP_SLOW_EVERY3},
    {"follow, slow, even frame, count by 3", {true, 15, {3, 0}, 2, N, 6, 8, 30}, VGA_KEEP},
    {"follow, slow, 31 queued", {true, 15, {3, 0}, 2, N, 6, 8, 31}, VGA_DROP_SLOW_FULL},
    {"normal, reduce 3, third frame playing", {false, 60, {3, 0}, 2, N, 3, 1, 0}, VGA_DROP_REDUCE},
    {"normal, reduce 3, fourth frame playing", {false, 60, {3, 0}, 2, N, 4, 1, 0}, VGA_KEEP},
    {"normal, reduce 3, paused", {false, 60, {3, 0}, 1, 0, 3, 1, 0}, VGA_KEEP},
    {"normal, reduce 3, quarter speed", {false, 60, {3, 0}, 2, N / 4, 3, 1, 0}, VGA_KEEP},
    {"normal, reduce 3, reverse normal speed", {false, 60, {3, 0}, 2, -N, 6, 1, 0}, VGA_DROP_REDUCE},
    {"normal, reduce 1 never drops", {false, 60, {1, 0}, 2, N, 3, 1, 0}, VGA_KEEP},
    {"normal, reduce -2 drops every second", {false, 60, {0xFFFFFFFEu, 0}, 2, N, 4, 1, 0}, VGA_DROP_REDUCE},
    {"normal, many queued are kept", {false, 60, {0, 0}, 2, N, 5, 1, 200}, VGA_KEEP},
  };
  for (const DropCase& c : cases) EXPECT_EQ(VgaDropRule(c.in), c.want) << c.what;
}

} // namespace
