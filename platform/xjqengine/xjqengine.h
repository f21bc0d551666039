/* XJQ engine: stands in for the maker's legacy engine library, bound by
 * ordinal. This system has no legacy engine channels, so every channel
 * query answers "nothing" and the poll-ready query (185) answers 0: a
 * timecode poller never polls. Callers bind the entry points they use with
 * xjqEngineProc and cast them to the matching Fn type below.
 *
 *   ordinal  entry                                       no-channel answer
 *   39       current timecode of a channel, frames       -1
 *   41       first further value of a channel            -1
 *   42       second further value of a channel           -1
 *   43       fill a 12-byte channel record                -1, record untouched
 *   50       read a channel value with the record, a
 *            buffer, its size and flags                  -1, buffer untouched
 *   72       timecode type of a channel (TCConv codes)   4 (29.97 drop-frame)
 *   185      whether the engine has news for a poll      0
 *
 * Every entry is safe on any thread and keeps no state. */
#ifndef LUMRIX_PLATFORM_XJQENGINE_H
#define LUMRIX_PLATFORM_XJQENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XJQENGINE_CHANNEL_RECORD_SIZE 12

typedef void (*XjqEngineProc)(void);
typedef int32_t (*XjqChannelFn)(int32_t channel);                      /* 39, 41, 42, 72 */
typedef int32_t (*XjqChannelRecordFn)(int32_t channel, void* record);  /* 43 */
typedef int32_t (*XjqChannelReadFn)(int32_t channel, void* record, void* buffer, int32_t size,
                                    int32_t flags);                    /* 50 */
typedef int32_t (*XjqPollFn)(void);                                    /* 185 */

/* The entry point of an export by its ordinal, NULL when there is none. */
XjqEngineProc xjqEngineProc(int ordinal);

/* A lookup that answers in place of the built-in one (a test's own channel
 * table); NULL returns to the built-in entries. Set it before any caller
 * binds, from the thread that uses the callers. */
typedef XjqEngineProc (*XjqEngineLookup)(int ordinal);
void xjqEngineSetLookup(XjqEngineLookup lookup);

#ifdef __cplusplus
}
#endif

#endif /* LUMRIX_PLATFORM_XJQENGINE_H */
