#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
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

// The pool and the decoders size themselves from the CPUs the process may
// use; LUMRIX_POOL_EXPECT is set by the pinned run below.
TEST(KvPool, SizedFromAffinityMask)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(kvCpuCount(), CPU_COUNT(&set));
  EXPECT_EQ(kvPoolParticipants(), kvCpuCount());
  if (const char* want = std::getenv("LUMRIX_POOL_EXPECT")) {
    EXPECT_EQ(kvCpuCount(), std::atoi(want));
  }
}

// A process pinned to two CPUs (taskset, a cpuset) gets two participants,
// whatever the machine has.
TEST(KvPool, PinnedProcessGetsItsCpus)
{
  cpu_set_t set, two;
  CPU_ZERO(&set);
  CPU_ZERO(&two);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  int picked = 0;
  for (int c = 0; c < CPU_SETSIZE && picked < 2; ++c) {
    if (CPU_ISSET(c, &set)) {
      CPU_SET(c, &two);
      ++picked;
    }
  }
  if (picked < 2) GTEST_SKIP() << "one CPU only";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sched_setaffinity(0, sizeof(two), &two);
    setenv("LUMRIX_POOL_EXPECT", "2", 1);
    execl(self, self, "--gtest_filter=KvPool.SizedFromAffinityMask", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A run of few tasks, or with a low participant limit, uses only as many
// threads as it may; repeated small runs all finish (no worker is left
// holding a ticket of a finished run).
TEST(KvPool, SmallRunsUseOnlyTheirParticipants)
{
  for (int i = 0; i < 2000; ++i) {
    const int tasks = 1 + i % 5;
    const int limit = 1 + i % 3;
    Tally t(tasks, limit);
    kvPoolRun(tasks, countTask, &t, limit);
    for (auto& h : t.hits) ASSERT_EQ(h.load(), 1);
    ASSERT_EQ(t.badParticipant.load(), 0) << tasks << " " << limit;
    ASSERT_EQ(t.overlaps.load(), 0);
  }
}

// Threads waiting for another thread's runs join them: every task still
// runs once, on participants no two threads share and below the run's
// limit; a run is only joined for the thread that started it.
TEST(KvPool, HelpersJoinOnlyTheRunsOfTheThreadTheyWaitFor)
{
  EXPECT_EQ(kvPoolHelp(pthread_self()), 0); // no run
  const int parts = kvPoolParticipants();
  std::atomic<bool> owning{false}, done{false};
  std::atomic<pthread_t> ownerId{};
  std::atomic<int> joined{0}, strangers{0};
  std::vector<std::unique_ptr<Tally>> tallies;
  for (int i = 0; i < 300; ++i) tallies.emplace_back(new Tally(1 + i % 24, 1 + i % std::max(1, parts)));
  std::thread owner([&] {
    ownerId = pthread_self();
    owning = true;
    for (int i = 0; i < 300; ++i) {
      Tally& t = *tallies[size_t(i)];
      kvPoolRun(int(t.hits.size()), countTask, &t, t.participants);
    }
    done = true;
  });
  while (!owning) std::this_thread::yield();
  std::vector<std::thread> helpers;
  for (int h = 0; h < 3; ++h) {
    helpers.emplace_back([&, h] {
      while (!done) {
        if (h == 2) {
          strangers += kvPoolHelp(pthread_self()); // nobody waits for this one
        } else {
          joined += kvPoolHelp(ownerId.load());
        }
        std::this_thread::yield();
      }
    });
  }
  owner.join();
  for (auto& th : helpers) th.join();
  for (auto& t : tallies) {
    for (auto& hit : t->hits) ASSERT_EQ(hit.load(), 1);
    EXPECT_EQ(t->overlaps.load(), 0);
    EXPECT_EQ(t->badParticipant.load(), 0);
  }
  EXPECT_EQ(strangers.load(), 0);
  RecordProperty("runs joined", joined.load());
}

} // namespace
