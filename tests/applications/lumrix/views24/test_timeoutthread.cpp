// The surfaces' interval thread: a stop of a thread never started answers
// at once; a start stopped at once, and a restart, end cleanly.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>

#include "placeholders/qtimeoutthread.h"

namespace {

TEST(TimeoutThread, StopBeforeAndRightAfterStartEndsCleanly)
{
  QTimeoutThread idle(nullptr);
  EXPECT_FALSE(idle.stop());
  EXPECT_FALSE(idle.isRunning());
  for (int round = 0; round < 20; ++round) {
    QTimeoutThread t(nullptr);
    std::atomic<int> ticks{0};
    QObject::connect(&t, &QTimeoutThread::timeout, &t, [&] { ++ticks; }, Qt::DirectConnection);
    t.startInterval(0);
    EXPECT_EQ(t.interval(), 15u);
    // Stopped before its loop may even have begun: the stop is kept.
    EXPECT_TRUE(t.stop()) << round;
    EXPECT_FALSE(t.isRunning());
    // Started again after the stop, then destroyed running: the destructor
    // stops and joins it.
    t.startInterval(15);
    EXPECT_TRUE(t.isRunning() || t.isFinished());
  }
}

}  // namespace
