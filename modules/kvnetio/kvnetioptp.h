// PTPv2 (IEEE 1588-2008) follower of the network media library: a thread
// ("kvnetioPTP") takes Sync and Follow_Up from the master, asks the path
// delay with Delay_Req / Delay_Resp and keeps the offset of the local
// clock, so callers read the master's time. Event messages on port 319,
// general on 320 (LUMRIX_PTP_EVENT_PORT moves both: event, event + 1).
#pragma once

#include <stdint.h>

#include "kvnetio.h"

typedef struct PtpClockState PtpClockState;

#ifdef __cplusplus
extern "C" {
#endif

// Every call taking a handle takes null for the last one started.
KVNETIO_API PtpClockState* kvPTPStart(const char* interfaceName);
// Stops the thread (flag and join); the handle stays allocated.
KVNETIO_API int32_t kvPTPEnd(PtpClockState* h);
KVNETIO_API int32_t kvPTPIsRunning(PtpClockState* h);
// The master's time once a round completed, the system time before.
KVNETIO_API int32_t kvPTPGetTime_Nano(PtpClockState* h, uint64_t* seconds, uint64_t* nanoseconds);
KVNETIO_API int32_t kvPTPGetTime_MS(PtpClockState* h, uint64_t* seconds, int32_t* milliseconds);
KVNETIO_API int32_t kvPTPGetTime_Micro(PtpClockState* h, uint64_t* seconds, int32_t* microseconds);
KVNETIO_API uint64_t kvPTPGetTime_Nano64(PtpClockState* h);
// The time at the start of its frame: nanoseconds a multiple of the
// duration (1000/1001 rates aligned on their whole frames since the
// epoch), always below 10^9; answers seconds x 1000 + ms (32 bits).
KVNETIO_API uint32_t kvPTPGetFrame_Nano(PtpClockState* h, uint64_t* seconds, uint64_t* nanoseconds,
                                        int64_t frameDuration);
// The filtered path delay (ns).
KVNETIO_API int32_t kvPTPGetOffset_Nano(PtpClockState* h, int64_t* delay);
// 0 and "PTPv2 Found" once a Sync was accepted, -1 and "PTP NOT Found"
// before, -100 when the thread is not running. text: 32 bytes or more.
KVNETIO_API int32_t kvPTPGetStatus(PtpClockState* h, char* text);
KVNETIO_API int32_t kvPTPGetVersion(PtpClockState* h, char* text);
KVNETIO_API int32_t kvPTPGetDomain(PtpClockState* h, char* text);
KVNETIO_API int32_t kvPTPGetSourcePortID(PtpClockState* h, char* text);
KVNETIO_API int32_t kvPTPGetIPAddress(PtpClockState* h, char* text);
// -1 follows any domain.
KVNETIO_API int32_t kvPTPSetTargetDomain(PtpClockState* h, int32_t domain);
KVNETIO_API int32_t kvPTPGetTargetDomain(PtpClockState* h);
KVNETIO_API int32_t kvPTPCalcClock_Offset(PtpClockState* h, int64_t a, int64_t b, int64_t c, int64_t d);
KVNETIO_API uint32_t kvSecNanoToMs(uint32_t seconds, uint64_t nanoseconds);
// System time (UTC ns since 1970) plus test_extra_offset_ns.
KVNETIO_API uint64_t kvGetTime_Nano64(void);
KVNETIO_API uint64_t ptp_get_time(uint64_t* out);
KVNETIO_API extern int64_t test_extra_offset_ns;

#ifdef __cplusplus
}
#endif
