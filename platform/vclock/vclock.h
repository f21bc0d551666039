/* VClock: stands in for the maker's timing library. It gives the system's
 * millisecond clock, a high-resolution tick counter and its frequency, and
 * an exact sleep, all on the monotonic clock (CLOCK_MONOTONIC), so readings
 * never step back when the wall clock is set. It does not provide the house
 * clock's command entry (time of day, vclockCmd) nor the AJA card clock;
 * timer requests are recorded only, as Linux needs no timer resolution set.
 */
#ifndef LUMRIX_PLATFORM_VCLOCK_H
#define LUMRIX_PLATFORM_VCLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds of the monotonic clock, kept in 32 bits: the reading wraps
 * every 49.7 days, so callers compare readings only through unsigned
 * differences (vsyncMsElapsed) or signed ones (vsyncMsDiff). */
uint32_t vsyncGetCurMs(void);

/* Replaces the millisecond clock of vsyncGetCurMs and sgetMsQPC by
 * now(context) (tests drive time-outs with it without waiting); null
 * returns to the monotonic clock. The tick counter and vsyncSleepExact keep
 * the real clock. */
typedef uint32_t (*VClockMsSource)(void* context);
void vsyncSetMsSource(VClockMsSource now, void* context);
/* 1 while the millisecond clock is the host's monotonic clock (no source
 * set), so host counter times may be taken onto it; 0 under a source. */
int vsyncMsIsHostClock(void);

/* The same clock under the performance-counter name the board base uses. */
uint32_t sgetMsQPC(void);

/* Ticks of the high-resolution clock and their number per second. */
uint64_t vsyncGetCounter(void);
uint64_t vsyncGetFrequency(void);

/* Sleeps at least ms milliseconds of the clock above (an absolute deadline,
 * resumed after signals). 0 yields the processor once. A value of 2^31 or
 * more is taken for a negative difference (a time already past) and
 * returns at once instead of sleeping for weeks. */
void vsyncSleepExact(uint32_t ms);

/* A timer request of the caller (a code such as 4096 or 0x10000; 0xFFFFFFFF
 * releases it). Kept for the caller's sake only; answers the previous code,
 * 0xFFFFFFFF at first. */
uint32_t vsyncSetTimer(uint32_t code);

/* Milliseconds from then to now, right across a wrap of the clock. */
static inline uint32_t vsyncMsElapsed(uint32_t now, uint32_t then) { return now - then; }

/* a - b as a signed number: positive when a lies after b (within 24.8
 * days), negative when before. */
static inline int32_t vsyncMsDiff(uint32_t a, uint32_t b) {
  uint32_t d = a - b;
  return d <= 0x7FFFFFFFu ? (int32_t)d : -(int32_t)(~d) - 1;
}

#ifdef __cplusplus
}
#endif

#endif /* LUMRIX_PLATFORM_VCLOCK_H */
