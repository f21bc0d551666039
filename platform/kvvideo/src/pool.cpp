// Worker pool of the analysis: persistent threads named "kvvideo", one per
// core with the calling thread counted, that take tasks from a shared
// counter. Threads are started on first use and stopped by a flag and a
// join when the library is unloaded.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kv_internal.h"

namespace kvvideo {

namespace {

struct Run {
  TaskFn fn;
  int count;
  int limit; // participants allowed, caller included
  std::atomic<int> next{0};
};

void doTasks(Run& r, int participant)
{
  for (;;) {
    const int t = r.next.fetch_add(1, std::memory_order_relaxed);
    if (t >= r.count) return;
    r.fn.fn(r.fn.ctx, t, participant);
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

  void run(int count, TaskFn fn, int limit)
  {
    Run r;
    r.fn = fn;
    r.count = count;
    r.limit = limit;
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

private:
  void loop(int index)
  {
    pthread_setname_np(pthread_self(), "kvvideo");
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

std::atomic<uint32_t> g_limit{0};

} // namespace

int poolParticipants()
{
  const int all = pool().workers() + 1;
  const uint32_t limit = g_limit.load(std::memory_order_relaxed);
  return limit == 0 ? all : std::min<int>(all, int(std::min<uint32_t>(limit, 4096)));
}

void poolRun(int count, TaskFn fn, int parts)
{
  if (count <= 0) return;
  if (parts <= 1 || count == 1) {
    for (int t = 0; t < count; ++t) fn.fn(fn.ctx, t, 0);
    return;
  }
  pool().run(count, fn, parts);
}

uint32_t poolSetLimit(uint32_t limit) { return g_limit.exchange(limit); }

} // namespace kvvideo
