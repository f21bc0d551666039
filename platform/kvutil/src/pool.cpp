// The shared worker pool. Workers ("kvpool") start on first use and stop by a
// flag and a join when the library is unloaded.
//
// A run hands out as many tickets as it has workers to use; the caller wakes
// one sleeper and each worker that takes a ticket wakes the next, so the
// caller starts on its own share at once and a small run or a low
// participant limit leaves the other workers asleep. Tasks are claimed from
// one counter, and the caller waits only for tasks somebody claimed and has
// not finished: tickets nobody has taken by the time the caller ran out of
// tasks are withdrawn, and a worker the scheduler is slow to run that holds
// a ticket but no task never holds the caller up (the run it joins lives on
// until it lets go, and has no task left for it).
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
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
  pthread_t owner;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
};

// Claims and runs tasks until none is left; true when this thread finished
// the run's last task. A task is only started while its run is live, so
// the caller's context is never touched after the caller returned.
bool doTasks(Run& r, int participant)
{
  bool last = false;
  for (;;) {
    const int t = r.next.fetch_add(1, std::memory_order_relaxed);
    if (t >= r.count) return last;
    r.task(r.context, t, participant);
    last = r.done.fetch_add(1, std::memory_order_acq_rel) + 1 == r.count;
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
  void run(const std::shared_ptr<Run>& r)
  {
    const int wake = std::min({r->limit - 1, r->count - 1, workers()});
    {
      std::lock_guard<std::mutex> lk(m_);
      cur_ = r;
      tickets_ = wake;
      taken_ = 0;
    }
    if (wake > 0) cv_.notify_one();
    doTasks(*r, 0);
    std::unique_lock<std::mutex> lk(m_);
    tickets_ = 0; // late workers find nothing to do
    cur_.reset();
    done_.wait(lk, [&] { return r->done.load(std::memory_order_acquire) == r->count; });
  }

  // A thread outside the pool takes a ticket of the run in progress.
  bool help(pthread_t owner)
  {
    std::unique_lock<std::mutex> lk(m_);
    if (!(tickets_ > 0 && cur_ && pthread_equal(cur_->owner, owner))) return false;
    --tickets_;
    const int participant = ++taken_;
    std::shared_ptr<Run> r = cur_;
    lk.unlock();
    if (doTasks(*r, participant)) {
      lk.lock();
      done_.notify_one();
    }
    return true;
  }

  std::mutex busy;

private:
  void loop()
  {
    pthread_setname_np(pthread_self(), "kvpool");
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || (tickets_ > 0 && cur_); });
      if (stop_) return;
      const bool more = --tickets_ > 0;
      const int participant = ++taken_; // 1.., below the run's limit
      std::shared_ptr<Run> r = cur_;
      lk.unlock();
      if (more) cv_.notify_one();
      if (doTasks(*r, participant)) {
        lk.lock();
        done_.notify_one();
      } else {
        lk.lock();
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable done_;
  std::shared_ptr<Run> cur_;
  int tickets_ = 0;
  int taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

Pool& pool()
{
  // Never destroyed: the threads of an engine a program never closed still
  // hand it work while exit runs.
  static Pool* p = new Pool;
  return *p;
}

thread_local bool t_inline = false;

bool runAlone(int count, KV_POOL_TASK task, void* context, int participants)
{
  if (count <= 0 || !task) return true;
  if (participants <= 1 || count == 1 || t_inline) {
    for (int t = 0; t < count; ++t) task(context, t, 0);
    return true;
  }
  return false;
}

// The run is shared with the workers that join it, so one the scheduler
// runs late finds it still there.
void runShared(Pool& p, int count, KV_POOL_TASK task, void* context, int participants)
{
  std::shared_ptr<Run> r;
  try {
    r = std::make_shared<Run>();
  } catch (const std::bad_alloc&) {
    for (int t = 0; t < count; ++t) task(context, t, 0);
    return;
  }
  r->task = task;
  r->context = context;
  r->count = count;
  r->limit = std::min(participants, p.workers() + 1);
  r->owner = pthread_self();
  p.run(r);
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
  runShared(p, count, task, context, participants);
  return 1;
}

int kvPoolHelp(pthread_t owner) { return pool().help(owner) ? 1 : 0; }

int kvPoolRunInline(int on)
{
  const bool was = t_inline;
  t_inline = on != 0;
  return was ? 1 : 0;
}

void kvPoolRun(int count, KV_POOL_TASK task, void* context, int participants)
{
  if (runAlone(count, task, context, participants)) return;
  Pool& p = pool();
  std::lock_guard<std::mutex> busy(p.busy);
  runShared(p, count, task, context, participants);
}
