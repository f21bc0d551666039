/* VClock: stands in for the maker's timing library. It gives the system's
 * millisecond clock, a high-resolution tick counter and its frequency, and
 * an exact sleep, all on the monotonic clock (CLOCK_MONOTONIC), so readings
 * never step back when the wall clock is set. The house clock's command
 * entry (vclockCmd) answers its timecode type and the time of day of the
 * local wall clock; it reads no reference input (LTC, IRIG, genlock) and
 * does not provide the AJA card clock. Timer requests are recorded only, as
 * Linux needs no timer resolution set.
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

/* ---------------------------------------------------------------------------
 * House clock. vclockCmd(VCLOCK_CMD_BLOCK, block) takes a command block
 * (marker 0xFA250200, size at least 4188) and answers 0 when it handled it:
 *   command 15 (set item), item 8: the clock's timecode type := value;
 *   command 14 (get item), item 8: value := the clock's timecode type
 *     (2 until one is set);
 *   command 12 (status): value := the time of day as a frame count of the
 *     clock's timecode type (TCConv counting; a drop-frame label that does
 *     not exist becomes the minute's first label), start := the date,
 *     day << 24 | month << 16 | year.
 * Anything else (another code, a bad block, another item or command)
 * answers -1 and leaves the block as sent. Safe from any thread. */
#define VCLOCK_CMD_BLOCK 0x10001u
struct MEDIACMD;
int32_t vclockCmd(uint32_t code, struct MEDIACMD* block);

/* The wall-clock reading the house clock answers. */
typedef struct VClockTimeOfDay {
  int32_t year, month, day;                    /* 2027, 1 to 12, 1 to 31 */
  int32_t hour, minute, second, millisecond;
} VClockTimeOfDay;
/* Replaces the local wall clock by now(context, out) (tests fix the time of
 * day with it); null returns to the wall clock. */
typedef void (*VClockTimeOfDaySource)(void* context, VClockTimeOfDay* out);
void vclockSetTimeOfDaySource(VClockTimeOfDaySource now, void* context);

#ifdef __cplusplus
}
#endif

#endif /* LUMRIX_PLATFORM_VCLOCK_H */
