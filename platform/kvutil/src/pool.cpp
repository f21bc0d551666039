// The shared worker pool. Workers ("kvpool") start on first use and stop by a
// flag and a join when the library is unloaded.
//
// A run hands out as many tickets as it has workers to use and signals one
// sleeper per ticket, so a small run or a low participant limit leaves the
// other workers asleep. Tickets nobody has taken by the time the caller ran
// out of tasks are withdrawn: a worker that the scheduler is slow to wake on
// a loaded machine never holds the caller up.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kvpool.h"

namespace {

struct Run {
  KV_POOL_TASK task;
  void* context;
  int count;
  int limit; // participants allowed, caller included
  std::atomic<int> next{0};
};

void doTasks(Run& r, int participant)
{
  for (;;) {
    const int t = r.next.fetch_add(1, std::memory_order_relaxed);
    if (t >= r.count) return;
    r.task(r.context, t, participant);
  }
}

int cpuCount()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw ? int(hw) : 1;
}

class Pool {
public:
  Pool()
  {
    const int n = cpuCount() - 1;
    for (int i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (...) {
        break; // fewer workers; the caller still does its share
      }
    }
  }

  ~Pool()
  {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  int workers() const { return int(threads_.size()); }

  // Runs while holding `busy`, which the caller has locked.
  void run(Run& r)
  {
    const int wake = std::min({r.limit - 1, r.count - 1, workers()});
    {
      std::lock_guard<std::mutex> lk(m_);
      cur_ = &r;
      tickets_ = wake;
      taken_ = 0;
    }
    for (int i = 0; i < wake; ++i) cv_.notify_one();
    doTasks(r, 0);
    std::unique_lock<std::mutex> lk(m_);
    tickets_ = 0; // late workers find nothing to do
    done_.wait(lk, [&] { return active_ == 0; });
    cur_ = nullptr;
  }

  std::mutex busy;

private:
  void loop()
  {
    pthread_setname_np(pthread_self(), "kvpool");
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || tickets_ > 0; });
      if (stop_) return;
      --tickets_;
      const int participant = ++taken_; // 1.., below the run's limit
      Run* r = cur_;
      ++active_;
      lk.unlock();
      doTasks(*r, participant);
      lk.lock();
      if (--active_ == 0) done_.notify_one();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable done_;
  Run* cur_ = nullptr;
  int tickets_ = 0;
  int taken_ = 0;
  int active_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

Pool& pool()
{
  static Pool p;
  return p;
}

bool runAlone(int count, KV_POOL_TASK task, void* context, int participants)
{
  if (count <= 0 || !task) return true;
  if (participants <= 1 || count == 1) {
    for (int t = 0; t < count; ++t) task(context, t, 0);
    return true;
  }
  return false;
}

} // namespace

int kvCpuCount(void)
{
  static const int n = cpuCount();
  return n;
}

int kvPoolParticipants(void) { return pool().workers() + 1; }

int kvPoolTryRun(int count, KV_POOL_TASK task, void* context, int participants)
{
  if (runAlone(count, task, context, participants)) return 1;
  Pool& p = pool();
  std::unique_lock<std::mutex> busy(p.busy, std::try_to_lock);
  if (!busy.owns_lock()) return 0;
  Run r;
  r.task = task;
  r.context = context;
  r.count = count;
  r.limit = std::min(participants, p.workers() + 1);
  p.run(r);
  return 1;
}

void kvPoolRun(int count, KV_POOL_TASK task, void* context, int participants)
{
  if (runAlone(count, task, context, participants)) return;
  Pool& p = pool();
  std::lock_guard<std::mutex> busy(p.busy);
  Run r;
  r.task = task;
  r.context = context;
  r.count = count;
  r.limit = std::min(participants, p.workers() + 1);
  p.run(r);
}
