// VClock on the monotonic clock.
#include "vclock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <sched.h>

namespace {

constexpr uint64_t kNsPerSecond = 1000000000u;
constexpr uint64_t kNsPerMs = 1000000u;

std::atomic<uint32_t> g_timerCode{0xFFFFFFFFu};

uint64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * kNsPerSecond + uint64_t(ts.tv_nsec);
}

}  // namespace

extern "C" {

uint32_t vsyncGetCurMs(void) { return static_cast<uint32_t>(monotonicNs() / kNsPerMs); }

uint32_t sgetMsQPC(void) { return vsyncGetCurMs(); }

uint64_t vsyncGetCounter(void) { return monotonicNs(); }

uint64_t vsyncGetFrequency(void) { return kNsPerSecond; }

void vsyncSleepExact(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms > 0x7FFFFFFFu) return;  // a negative difference: the time has passed
  const uint64_t deadline = monotonicNs() + uint64_t(ms) * kNsPerMs;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(deadline / kNsPerSecond);
  ts.tv_nsec = static_cast<long>(deadline % kNsPerSecond);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

uint32_t vsyncSetTimer(uint32_t code) { return g_timerCode.exchange(code); }

}  // extern "C"
