// SNTP client of the network media library: a thread ("kvnetioNTP") asks
// up to four servers every 8 seconds and keeps a filtered offset, so
// callers read NTP-corrected time. A server is a host name or address,
// optionally with ":port" ("[v6]:port" for IPv6); the port is 123 unless
// given. With no server the configuration store's "XJQ\Config" "NtpServer"
// (default "pool.ntp.org") is used.
#pragma once

#include <stdint.h>

#include "kvnetio.h"

typedef struct NtpClientState NtpClientState;

#ifdef __cplusplus
extern "C" {
#endif

// Null when the first query or the thread fails.
KVNETIO_API NtpClientState* kvNTPStart(const char* server);
// Stops the thread (flag and join) and frees the handle; 0, or -1 for a
// null handle or one whose thread was not running (freed as well).
KVNETIO_API int32_t kvNTPEnd(NtpClientState* h);
KVNETIO_API int32_t kvNTPIsRunning(NtpClientState* h);
// 0; -1 for a null handle or empty name; -2 with four servers already.
KVNETIO_API int32_t kvNTPAddServer(NtpClientState* h, const char* server);
KVNETIO_API int32_t kvNTPGetTime_Nano(NtpClientState* h, uint64_t* seconds, int64_t* nanoseconds);
KVNETIO_API int32_t kvNTPGetTime_MS(NtpClientState* h, uint64_t* seconds, int32_t* milliseconds);
KVNETIO_API int32_t kvNTPGetTime_Micro(NtpClientState* h, uint64_t* seconds, int32_t* microseconds);
KVNETIO_API uint64_t kvNTPGetTime_Nano64(NtpClientState* h);
KVNETIO_API int32_t kvNTPGetOffset(NtpClientState* h, double* offset);
// text: at least 300 bytes.
KVNETIO_API int32_t kvNTPGetServerInfo(NtpClientState* h, char* text);
// 0 once a round was stored; -1 before (or for a null handle); -100 when
// the thread is not running. text (may be null): at least 128 bytes.
KVNETIO_API int32_t kvNTPGetStatus(NtpClientState* h, char* text);

// One SNTP query (for tests and tools): offset and delay in seconds; 0, or
// -1 when no valid reply came within timeoutMs.
KVNETIO_API int32_t kvNTPQuery(const char* server, uint32_t timeoutMs, double* offset, double* delay);

#ifdef __cplusplus
}
#endif
