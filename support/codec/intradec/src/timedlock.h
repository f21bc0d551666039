// The decoder's lock: taken within a time limit, and released for a wait on
// one of kvutil's events. Waiters never spin: a lock held by another thread
// is waited for in the kernel. A futex mutex, not a mutex and a condition
// variable: taking it free costs no call into the kernel, and a contended
// hand-over is one wake instead of a signal whose own lock the workers then
// queue on (the caller's parse waited ~0.6 ms a 2160p picture to get back in).
#pragma once

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "kvos.h"

namespace intradec {

class TimedLock {
public:
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }

  // Waited for on the system clock: a steady one takes
  // pthread_mutex_clocklock, which the thread checker does not see (it then
  // reports every later unlock). The limit itself is kept on the steady
  // clock, in slices, so a step of the system clock cannot end the wait
  // early and fail a call that would have got the lock.
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& limit)
  {
    if (m_.try_lock()) return true;
    using std::chrono::steady_clock;
    const steady_clock::time_point end = steady_clock::now() + limit;
    for (;;) {
      const steady_clock::duration left = end - steady_clock::now();
      if (left <= steady_clock::duration::zero()) return false;
      const auto slice = std::min<steady_clock::duration>(left, std::chrono::milliseconds(50));
      if (m_.try_lock_until(std::chrono::system_clock::now() +
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(slice)))
        return true;
    }
  }

  void unlock() { m_.unlock(); }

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
  std::timed_mutex m_;
};

} // namespace intradec
