// The surfaces' frame clock without an engine: the period it takes from a
// rate and scale (0 and -1 keep the last good one), a stop before the
// thread runs, and the destruction of a running one.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/videosurface/glvideodraw.h"

namespace {

TEST(GLVideoDraw, PeriodFromRateAndScale)
{
  const struct {
    uint32_t rate, scale;
    uint64_t period;
  } rows[] = {
      {30000, 1001, 33366666},  {25, 1, 40000000}, {60000, 1001, 16683333}, {24000, 1001, 41708333},
      {0, 1, 0},                {25, 0, 0},        {0xFFFFFFFFu, 1, 0},     {25, 0xFFFFFFFFu, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, {1, 100, 0},  {100000, 1, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(GLVideoDraw::periodFor(r.rate, r.scale), r.period) << r.rate << "/" << r.scale;
}

TEST(GLVideoDraw, AStopBeforeTheThreadRunsIsKept)
{
  ASSERT_EQ(g_previewEngine, nullptr);
  GLVideoDraw t;
  t.setRunning(0);
  t.start();
  EXPECT_TRUE(t.wait(60000));
  EXPECT_EQ(t.ticks(), 0u);
}

TEST(GLVideoDraw, DestroyingARunningThreadStopsItFirst)
{
  for (int round = 0; round < 3; ++round) {
    auto* t = new GLVideoDraw;
    t->start();
    // Without an engine it sleeps in one-second naps; the destructor wakes
    // it and waits for it.
    t->setInterval(0);
    delete t;
  }
  GLVideoDraw never;  // never started: destroyed at once
  SUCCEED();
}

}  // namespace
