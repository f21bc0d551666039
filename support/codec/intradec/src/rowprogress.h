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
    records_.store(0, std::memory_order_relaxed);
    nearestRows_ = nearestRecords_ = kComplete;
  }

  // The first `rows` luma rows (and the chroma rows and macroblock records
  // under them) are final; never goes back.
  void publish(int32_t rows) { publish(rows, rows); }

  // The first `rows` luma rows are final, and the macroblock records of the
  // first `records` (at least as many: deblocking trails decoding, and
  // direct prediction reads only the records).
  void publish(int32_t rows, int32_t records)
  {
    {
      std::lock_guard<std::mutex> lk(m_);
      const bool moreRows = rows > rows_.load(std::memory_order_relaxed);
      const bool moreRecords = records > records_.load(std::memory_order_relaxed);
      if (moreRows) rows_.store(rows, std::memory_order_release);
      if (moreRecords) records_.store(records, std::memory_order_release);
      // Published a row at a time: waiters further down sleep on.
      const bool wake = (moreRows && rows >= nearestRows_) || (moreRecords && records >= nearestRecords_);
      if (!wake) return;
      nearestRows_ = nearestRecords_ = kComplete;
    }
    cv_.notify_all();
  }

  int32_t rows() const { return rows_.load(std::memory_order_acquire); }

  // Return once the first `rows` rows (or their records) are final. The
  // picture is decoded by a running worker, which always ends by
  // publishing kComplete (also when it fails), so the wait ends.
  void waitFor(int32_t rows) const { wait(rows_, nearestRows_, rows); }
  void waitForRecords(int32_t rows) const { wait(records_, nearestRecords_, rows); }

private:
  void wait(const std::atomic<int32_t>& count, int32_t& nearest, int32_t rows) const
  {
    if (count.load(std::memory_order_acquire) >= rows) return;
    std::unique_lock<std::mutex> lk(m_);
    // Each waiter that sleeps on brings the nearest row waited for back to
    // its own (a wake resets it), so a publication wakes only when a
    // waiter's row is there.
    while (count.load(std::memory_order_relaxed) < rows) {
      nearest = std::min(nearest, rows);
      cv_.wait(lk);
    }
  }

  std::atomic<int32_t> rows_{kComplete};
  std::atomic<int32_t> records_{kComplete};
  mutable std::mutex m_;
  // The lowest row a sleeping waiter wants, of each count.
  mutable int32_t nearestRows_ = kComplete, nearestRecords_ = kComplete;
  mutable std::condition_variable cv_;
};

} // namespace intradec
