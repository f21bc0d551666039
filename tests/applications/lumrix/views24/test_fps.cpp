// The surfaces' frame-rate counter on a clock the test moves: rates and
// averages over a window of the last 50 frames that follows new frames.
#include <gtest/gtest.h>

#include "kv_ctrl_base/videosurface/cfpscalc.h"

namespace {

uint32_t g_now = 1000;
uint32_t clockNow() { return g_now; }

TEST(FpsCalc, RateAndAveragesFollowTheLastFiftyFrames)
{
  g_now = 1000;
  cFpsCalc c(clockNow);
  EXPECT_EQ(c.fps(), 1.0);  // nothing ended yet
  EXPECT_EQ(c.drawTime(), 1);
  for (int i = 0; i < 60; ++i) {
    g_now += 15;
    c.startFrame();
    g_now += 5;
    c.endFrame();
  }
  EXPECT_EQ(c.count(), 50u);
  EXPECT_DOUBLE_EQ(c.fps(), 50.0);
  EXPECT_EQ(c.frameTime(), 20);
  EXPECT_EQ(c.drawTime(), 5);
  // Slower frames, read between every two: the window follows them.
  for (int i = 0; i < 60; ++i) {
    g_now += 40;
    c.endFrame();  // no start mark: the interval counts as the draw time
    c.fps();
  }
  EXPECT_DOUBLE_EQ(c.fps(), 25.0);
  EXPECT_EQ(c.frameTime(), 40);
  EXPECT_EQ(c.drawTime(), 40);
}

TEST(FpsCalc, EndsInTheSameMillisecondGiveNoRate)
{
  g_now = 5;
  cFpsCalc c(clockNow);
  c.endFrame();
  c.endFrame();
  c.endFrame();
  EXPECT_EQ(c.fps(), 0.0);
  EXPECT_EQ(c.frameTime(), 0);
  g_now += 10;
  c.endFrame();
  EXPECT_NEAR(c.fps(), 300.0, 1e-9);  // three intervals in 10 ms
}

}  // namespace
