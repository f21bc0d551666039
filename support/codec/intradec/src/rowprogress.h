// How far a picture's samples and records are final, so that pictures
// predicting from it can start while it is still being decoded.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace intradec {

class RowProgress {
public:
  // Rows of the whole frame: every row, and every macroblock record.
  static constexpr int32_t kComplete = INT32_MAX;

  // A picture about to be decoded: nothing of it is final yet.
  void restart() { rows_.store(0, std::memory_order_relaxed); }

  // The first `rows` luma rows (and the chroma rows and macroblock records
  // under them) are final; never goes back.
  void publish(int32_t rows)
  {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (rows <= rows_.load(std::memory_order_relaxed)) return;
      rows_.store(rows, std::memory_order_release);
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
    cv_.wait(lk, [&] { return rows_.load(std::memory_order_acquire) >= rows; });
  }

private:
  std::atomic<int32_t> rows_{kComplete};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
};

} // namespace intradec
