// The shared worker pool. Workers ("kvpool") start on first use and stop by a
// flag and a join when the library is unloaded.
#include <pthread.h>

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

class Pool {
public:
  Pool()
  {
    unsigned hw = std::thread::hardware_concurrency();
    int n = int(hw ? hw : 1) - 1;
    for (int i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this, i] { loop(i + 1); });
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
    {
      std::lock_guard<std::mutex> lk(m_);
      cur_ = &r;
      ++gen_;
    }
    cv_.notify_all();
    doTasks(r, 0);
    std::unique_lock<std::mutex> lk(m_);
    cur_ = nullptr; // late workers find nothing to do
    done_.wait(lk, [&] { return active_ == 0; });
  }

  std::mutex busy;

private:
  void loop(int index)
  {
    pthread_setname_np(pthread_self(), "kvpool");
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || gen_ != seen; });
      if (stop_) return;
      seen = gen_;
      Run* r = cur_;
      if (!r || index >= r->limit) continue;
      ++active_;
      lk.unlock();
      doTasks(*r, index);
      lk.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable done_;
  Run* cur_ = nullptr;
  uint64_t gen_ = 0;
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
