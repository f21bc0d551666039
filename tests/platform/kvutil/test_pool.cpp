#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kvpool.h"

namespace {

struct Tally {
  std::vector<std::atomic<int>> hits;
  std::vector<std::atomic<int>> busy; // per participant: more than one thread at once is a fault
  std::atomic<int> overlaps{0};
  std::atomic<int> badParticipant{0};
  int participants;
  explicit Tally(int tasks, int parts) : hits(size_t(tasks)), busy(size_t(parts)), participants(parts) {}
};

void countTask(void* context, int task, int participant)
{
  auto& t = *static_cast<Tally*>(context);
  if (participant < 0 || participant >= t.participants) {
    ++t.badParticipant;
    return;
  }
  if (t.busy[size_t(participant)].fetch_add(1) != 0) ++t.overlaps;
  ++t.hits[size_t(task)];
  t.busy[size_t(participant)].fetch_sub(1);
}

TEST(KvPool, EveryTaskRunsOnceOnExclusiveParticipants)
{
  const int parts = kvPoolParticipants();
  ASSERT_GE(parts, 1);
  for (int limit : {1, 2, parts}) {
    Tally t(1000, limit);
    kvPoolRun(1000, countTask, &t, limit);
    for (auto& h : t.hits) ASSERT_EQ(h.load(), 1);
    EXPECT_EQ(t.overlaps.load(), 0);
    EXPECT_EQ(t.badParticipant.load(), 0) << limit;
  }
  Tally none(1, 1);
  kvPoolRun(0, countTask, &none, parts); // nothing to do is not an error
  EXPECT_EQ(none.hits[0].load(), 0);
}

TEST(KvPool, ConcurrentCallersAllFinish)
{
  const int parts = kvPoolParticipants();
  std::atomic<int> ranOnPool{0}, ranAlone{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < 50; ++i) {
        Tally t(64, parts);
        if (c % 2) {
          kvPoolRun(64, countTask, &t, parts);
          ++ranOnPool;
        } else if (kvPoolTryRun(64, countTask, &t, parts)) {
          ++ranOnPool;
        } else {
          for (int k = 0; k < 64; ++k) countTask(&t, k, 0); // the caller's own fallback
          ++ranAlone;
        }
        for (auto& h : t.hits) ASSERT_EQ(h.load(), 1);
      }
    });
  }
  for (auto& th : callers) th.join();
  EXPECT_EQ(ranOnPool.load() + ranAlone.load(), 200);
}

} // namespace
