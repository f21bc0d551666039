// The channel's work queue: tasks in the order their appends took the
// lock, one at a time on a worker named after the queue, a failing task
// not stopping the next, queued tasks dropped at destruction, posts during
// destruction refused, and a queue ended from its own worker.
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc_workqueue.h"

namespace {

TEST(WebRTCWorkQueue, TasksFromTwoThreadsRunInAppendOrderOneAtATime)
{
  constexpr int kEach = 2000;
  std::vector<int> ran;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> done;
  {
    WorkQueue q("WebRTCThread", 1);
    std::mutex ticketLock;
    int ticket = 0;
    auto poster = [&] {
      for (int i = 0; i < kEach; ++i) {
        // The ticket and the append under one lock: the ticket order is
        // the order the appends took the queue's lock.
        std::lock_guard<std::mutex> g(ticketLock);
        const int t = ticket++;
        q.Post([&, t] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          ran.push_back(t);
          inside.fetch_sub(1);
          if (t == 2 * kEach - 1) done.set_value();
        });
      }
    };
    std::thread a(poster), b(poster);
    a.join();
    b.join();
    done.get_future().wait();
  }
  ASSERT_EQ(ran.size(), size_t(2 * kEach));
  for (int i = 0; i < 2 * kEach; ++i) ASSERT_EQ(ran[size_t(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(WebRTCWorkQueue, WorkerCarriesTheQueueNameAndAFailingTaskDoesNotStopTheNext)
{
  WorkQueue q("WebRTCThread", 1);
  std::promise<std::string> name;
  std::promise<void> after;
  q.Post([&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name.set_value(buf);
  });
  q.Post([] { throw std::runtime_error("peer gone"); });
  q.Post([] { throw 7; });
  q.Post([&] { after.set_value(); });
  EXPECT_EQ(name.get_future().get(), "WebRTCThread");
  after.get_future().wait();
}

TEST(WebRTCWorkQueue, DestructionFinishesTheRunningTaskAndDropsTheRest)
{
  auto q = std::make_unique<WorkQueue>("WebRTCThread", 1);
  std::promise<void> started;
  std::atomic<bool> firstFinished{false}, laterRan{false}, lateRan{false};
  std::atomic<int> latePost{-1};
  WorkQueue* raw = q.get();
  q->Post([&] {
    started.set_value();
    // Runs on until the destructor has begun, then posts once more.
    while (!raw->Quitting()) std::this_thread::yield();
    latePost = raw->Post([&] { lateRan = true; }) ? 1 : 0;
    firstFinished = true;
  });
  q->Post([&] { laterRan = true; });
  started.get_future().wait();
  q.reset();
  EXPECT_TRUE(firstFinished);
  EXPECT_FALSE(laterRan);
  EXPECT_EQ(latePost.load(), 0);
  EXPECT_FALSE(lateRan);
}

TEST(WebRTCWorkQueue, AQueueEndedFromItsOwnWorkerDoesNotHang)
{
  auto q = std::make_shared<std::unique_ptr<WorkQueue>>(std::make_unique<WorkQueue>("WebRTCThread", 1));
  std::promise<void> ended;
  std::promise<void> posted;
  std::shared_future<void> bothPosted = posted.get_future().share();
  std::atomic<bool> laterRan{false};
  // The first task waits for the second to be queued: the test thread must
  // not touch the queue once the worker may be destroying it.
  (*q)->Post([q, &ended, bothPosted] {
    bothPosted.wait();
    q->reset();
    ended.set_value();
  });
  (*q)->Post([&] { laterRan = true; });
  posted.set_value();
  ended.get_future().wait();
  EXPECT_FALSE(laterRan);
}

TEST(WebRTCWorkQueue, SeveralWorkersRunEveryTask)
{
  std::atomic<int> count{0};
  std::promise<void> all;
  {
    WorkQueue q("WebRTCPool", 4);
    for (int i = 0; i < 1000; ++i)
      q.Post([&] {
        if (count.fetch_add(1) == 999) all.set_value();
      });
    all.get_future().wait();
  }
  EXPECT_EQ(count.load(), 1000);
}

} // namespace
