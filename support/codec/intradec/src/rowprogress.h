// How far a picture's samples and records are final, so that pictures
// predicting from it can start while it is still being decoded.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace intradec {

class RowProgress {
public:
  // Rows of the whole frame: every row, and every macroblock record.
  static constexpr int32_t kComplete = INT32_MAX;

  // A picture about to be decoded: nothing of it is final yet.
  void restart()
  {
    std::lock_guard<std::mutex> lk(m_);
    rows_.store(0, std::memory_order_relaxed);
    nearest_ = kComplete;
  }

  // The first `rows` luma rows (and the chroma rows and macroblock records
  // under them) are final; never goes back.
  void publish(int32_t rows)
  {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (rows <= rows_.load(std::memory_order_relaxed)) return;
      rows_.store(rows, std::memory_order_release);
      // Published a row at a time: waiters further down sleep on.
      if (rows < nearest_) return;
      nearest_ = kComplete;
    }
    cv_.notify_all();
  }

  int32_t rows() const { return rows_.load(std::memory_order_acquire); }

  // Returns once the first `rows` rows are final. The picture is decoded by
  // a running worker, which always ends by publishing kComplete (also when
  // it fails), so the wait ends.
  void waitFor(int32_t rows) const
  {
    if (rows_.load(std::memory_order_acquire) >= rows) return;
    std::unique_lock<std::mutex> lk(m_);
    // Each waiter that sleeps on brings the nearest row waited for back to
    // its own (a wake resets it), so a publication wakes only when a
    // waiter's row is there.
    while (rows_.load(std::memory_order_relaxed) < rows) {
      nearest_ = std::min(nearest_, rows);
      cv_.wait(lk);
    }
  }

private:
  std::atomic<int32_t> rows_{kComplete};
  mutable std::mutex m_;
  mutable int32_t nearest_ = kComplete;  // the lowest row a sleeping waiter wants
  mutable std::condition_variable cv_;
};

} // namespace intradec
