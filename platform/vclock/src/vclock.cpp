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

struct MsSource {
  VClockMsSource now;
  void* context;
};
std::atomic<const MsSource*> g_msSource{nullptr};
// Sources handed out stay valid for readers on other threads: a replaced
// one is kept (a test sets a handful at most).
MsSource g_sources[64];
std::atomic<uint32_t> g_sourceCount{0};

uint64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * kNsPerSecond + uint64_t(ts.tv_nsec);
}

}  // namespace

extern "C" {

uint32_t vsyncGetCurMs(void) {
  const MsSource* s = g_msSource.load(std::memory_order_acquire);
  if (s) return s->now(s->context);
  return static_cast<uint32_t>(monotonicNs() / kNsPerMs);
}

void vsyncSetMsSource(VClockMsSource now, void* context) {
  if (!now) {
    g_msSource.store(nullptr, std::memory_order_release);
    return;
  }
  const uint32_t i = g_sourceCount.fetch_add(1) % 64u;
  g_sources[i] = MsSource{now, context};
  g_msSource.store(&g_sources[i], std::memory_order_release);
}

int vsyncMsIsHostClock(void) { return g_msSource.load(std::memory_order_acquire) ? 0 : 1; }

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
