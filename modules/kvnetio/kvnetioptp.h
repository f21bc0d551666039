// PTPv2 (IEEE 1588-2008) follower of the network media library: a thread
// ("kvnetioPTP") takes Sync and Follow_Up from the master, asks the path
// delay with Delay_Req / Delay_Resp and keeps the offset of the local
// clock, so callers read the master's time. Event messages on port 319,
// general on 320 (LUMRIX_PTP_EVENT_PORT moves both: event, event + 1).
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include "kvnetio.h"

typedef struct PtpClockState PtpClockState;

// The clock block of the last complete round, as kvPTPGetStats copies it.
// Master stamps are seconds-low x 2^32 + nanoseconds; local values are
// the monotonic clock (kvOSGetNano) in ns.
typedef struct PtpClockStats {
  uint16_t refSecondsHigh;  // the Delay_Resp's receive time
  uint16_t pad0;
  uint32_t refSecondsLow;
  uint32_t refNanoseconds;
  uint32_t pad1;
  int64_t pathDelay;  // filtered, as kvPTPGetOffset_Nano
  int64_t spare;
  int64_t secondsCorrection;
  int64_t localReference;  // midpoint of the Delay_Req round trip
  uint64_t t1;             // the Sync's origin time
  int64_t t2Local;         // the Sync's arrival
  int64_t t3Local;         // just after the Delay_Req left
  uint64_t t4;             // the Delay_Req's arrival at the master
} PtpClockStats;

// What the followed master's last Announce says of its grandmaster and
// time (kvPTPGetAnnounce).
typedef struct PtpAnnounceInfo {
  int32_t priority1, priority2;
  int32_t clockClass;               // 6 locked to a primary reference ... 248 default, 255 follower only
  int32_t clockAccuracy;            // 0x20 within 25 ns ... 0xFE unknown
  int32_t offsetScaledLogVariance;  // 0xFFFF not computed
  int32_t stepsRemoved;             // between the master and its grandmaster
  int32_t timeSource;               // 0x10 atomic clock, 0x20 GPS ... 0xA0 internal oscillator
  int32_t currentUtcOffset;         // TAI - UTC, seconds
  int32_t utcOffsetValid, ptpTimescale, timeTraceable, frequencyTraceable;
  uint8_t grandmaster[8];  // clock identity
} PtpAnnounceInfo;

// Time comparison between two stations of our own over UDP: 20-byte
// packets "PTP", type, t, t2 (ns of ptp_get_time, machine byte order).
enum { PTPM_START = 0, PTPM_SYNC = 1, PTPM_TIMES = 2, PTPM_DELAY = 3, PTPM_NEXT = 4, PPTS_HELLO = 5 };
enum { PTP_SM_RESET = 1, PTP_SM_PACKET = 2 };

// The caller owns it; the means are the sums divided by roundsDone.
typedef struct PtpMasterContext {
  int64_t maxOffset, minOffset, sumOffset;
  int64_t minDelay, maxDelay, sumDelay;
  int32_t roundsDone;  // set when the wanted rounds are complete
  int32_t state;       // 0 to 8
  int32_t roundsWanted;
  const struct sockaddr* peer;
  int32_t peerLength;
  int32_t round;
  int64_t masterToSlave, slaveToMaster;
  int64_t unused0, unused1;
  int64_t hwReceiveTime;  // 0: the system time is taken
  int64_t syncSendTime;
  int32_t socket;
} PtpMasterContext;

typedef struct PtpSlaveContext {
  uint32_t unused;
  int32_t socket;
  const struct sockaddr* peer;
  int32_t peerLength;
  int64_t hwReceiveTime;  // 0: the system time is taken
  int64_t lastReply;      // our time in the last SYNC or DELAY answered
  int64_t spare;
  int64_t* helloTime;
  int64_t compensation;  // subtracted from our times
} PtpSlaveContext;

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
// 0: copies the clock block (PtpClockStats, 80 bytes).
KVNETIO_API int32_t kvPTPGetStats(PtpClockState* h, void* block);
// The PTP time as local calendar time: "Wednesday, December 30, 2026 " and
// "07:01:02.34 " (hundredths). Either text may be null.
KVNETIO_API int32_t kvPTPGetTime_DateTimeString(PtpClockState* h, char* date, char* time);
// text: 24 bytes or more. The grandmaster's clock identity
// ("00-0C-17-FF-FE-88-1A-23") from the Announce messages of the port whose
// Sync is followed; -1 and an empty text before one arrived.
KVNETIO_API int32_t kvPTPGetGrandmasterID(PtpClockState* h, char* text);
// For display, from the followed master's Announce: a its grandmaster's
// time source, b its clock class, c its clock accuracy. Before an Announce
// arrived: -1 with the values that say nothing is known (160 internal
// oscillator, 255 class of a follower, 254 accuracy unknown).
KVNETIO_API int32_t kvPTPGetInfo(PtpClockState* h, int32_t* a, int32_t* b, int32_t* c);
// The whole of that Announce; -1 (and *info untouched) before one arrived.
KVNETIO_API int32_t kvPTPGetAnnounce(PtpClockState* h, PtpAnnounceInfo* info);
// Kept (127 characters at most) for later starts and in the handle; only
// stored and returned.
KVNETIO_API int32_t kvPTPSetTargetMacAddress(PtpClockState* h, const char* text);
KVNETIO_API const char* kvPTPGetTargetMacAddress(PtpClockState* h);
// A 44-byte Delay_Req (in a 54-byte buffer) answering the last Sync, from
// our own port identity; null without a handle.
KVNETIO_API uint8_t* kvPTPInit_DelayRequestPacket(PtpClockState* h, uint16_t sequenceId, uint8_t* buffer);
// The follower's two sockets (event, general) on the named interface.
KVNETIO_API int32_t kvPTPInit_Net(PtpClockState* h, int* event, int* general, const char* interfaceName);
KVNETIO_API uint32_t kvPTPGetFrameLocal_Nano(PtpClockState* h, uint64_t* seconds, uint64_t* nanoseconds,
                                             int64_t frameDuration);
KVNETIO_API int32_t kvPTPCalcClock_Offset(PtpClockState* h, int64_t a, int64_t b, int64_t c, int64_t d);
KVNETIO_API uint32_t kvSecNanoToMs(uint32_t seconds, uint64_t nanoseconds);
// System time (UTC ns since 1970) plus test_extra_offset_ns.
KVNETIO_API uint64_t kvGetTime_Nano64(void);
KVNETIO_API uint64_t ptp_get_time(uint64_t* out);
KVNETIO_API extern int64_t test_extra_offset_ns;
// Nothing to start on this system; 0.
KVNETIO_API int32_t ptp_init_socket(void);

// 1 once the wanted rounds are complete. Not thread-safe per context.
KVNETIO_API int32_t ptp_master_sm(PtpMasterContext* c, int32_t event, const uint8_t* packet, int32_t length);
KVNETIO_API int32_t ptp_slave_sm(PtpSlaveContext* c, int32_t event, const uint8_t* packet, int32_t length);
KVNETIO_API int32_t ptp_send_packet(int32_t socket, const uint8_t* packet, int32_t length, const struct sockaddr* to,
                                    int32_t toLength);

#ifdef __cplusplus
}
#endif
