// Band runner: a small pool of named threads that share the rows of one large
// frame with the calling thread. One frame at a time: a caller that finds the
// pool busy converts on its own thread, so callers never wait for each other.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pc_internal.h"

namespace pixconv {

namespace {

// Frames from this many pixels up are split across threads; below it the
// hand-over costs more than it saves.
constexpr long kThreadedPixels = 1280L * 720L;
constexpr int kMaxThreads = 8;  // memory bandwidth is the limit well before this
constexpr int kMinBandRows = 16;

struct Work {
  const Job* job;
  RowFn fn;
  int rows;
  int bandRows;
  int bands;
  std::atomic<int> next{0};
};

class Pool {
public:
  Pool()
  {
    unsigned hw = std::thread::hardware_concurrency();
    int n = int(std::min<unsigned>(hw ? hw : 1, kMaxThreads)) - 1;
    for (int i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (...) {
        break; // fewer helpers; the caller still does its share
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

  int helpers() const { return int(threads_.size()); }

  // false when another frame holds the pool.
  bool run(const Job& job, RowFn fn, int rows, int bandRows, int bands)
  {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    Work w;
    w.job = &job;
    w.fn = fn;
    w.rows = rows;
    w.bandRows = bandRows;
    w.bands = bands;
    {
      std::lock_guard<std::mutex> lk(m_);
      cur_ = &w;
      ++gen_;
    }
    cv_.notify_all();
    doBands(w);
    std::unique_lock<std::mutex> lk(m_);
    cur_ = nullptr; // late helpers find nothing to do
    done_.wait(lk, [&] { return active_ == 0; });
    return true;
  }

private:
  static void doBands(Work& w)
  {
    for (;;) {
      const int b = w.next.fetch_add(1, std::memory_order_relaxed);
      if (b >= w.bands) return;
      const int y0 = b * w.bandRows;
      const int y1 = std::min(w.rows, y0 + w.bandRows);
      if (y0 < y1) w.fn(*w.job, y0, y1);
    }
  }

  void loop()
  {
    pthread_setname_np(pthread_self(), "pixconv");
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || gen_ != seen; });
      if (stop_) return;
      seen = gen_;
      Work* w = cur_;
      if (!w) continue;
      ++active_;
      lk.unlock();
      doBands(*w);
      lk.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex busy_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable done_;
  Work* cur_ = nullptr;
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

} // namespace

void runRows(const Job& job, RowFn fn, int align, bool threads)
{
  const int rows = job.height;
  if (threads && long(job.width) * rows >= kThreadedPixels) {
    Pool& p = pool();
    const int bands = std::max(1, std::min(p.helpers() + 1, rows / kMinBandRows));
    if (bands > 1) {
      int bandRows = (rows + bands - 1) / bands;
      bandRows = (bandRows + align - 1) / align * align;
      if (p.run(job, fn, rows, bandRows, bands)) return;
    }
  }
  fn(job, 0, rows);
}

} // namespace pixconv
