// The decoder's lock: taken within a time limit, and released for a wait on
// one of kvutil's events. Waiters never spin: a lock held by another thread
// is waited for on a condition variable.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kvos.h"

namespace intradec {

class TimedLock {
public:
  void lock()
  {
    std::unique_lock<std::mutex> g(m_);
    free_.wait(g, [this] { return !held_; });
    held_ = true;
  }

  bool try_lock()
  {
    std::lock_guard<std::mutex> g(m_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& limit)
  {
    std::unique_lock<std::mutex> g(m_);
    if (!free_.wait_for(g, limit, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

  void unlock()
  {
    {
      std::lock_guard<std::mutex> g(m_);
      held_ = false;
    }
    free_.notify_one();
  }

  // With the lock held: releases it, waits at most `ms` for `event` and takes
  // the lock back. The events it is used with are manual-reset and are reset
  // only under this lock, so a set between the release and the wait is seen
  // by the wait, as if both were one step. Answers KV_WAIT_OBJECT_0 when the
  // event came, KV_WAIT_TIMEOUT or KV_WAIT_FAILED otherwise.
  uint32_t releaseAndWait(KVHANDLE event, uint32_t ms)
  {
    unlock();
    const uint32_t r = kvOSWaitForSingleObject(event, ms);
    lock();
    return r;
  }

private:
  std::mutex m_;
  std::condition_variable free_;
  bool held_ = false;
};

} // namespace intradec
