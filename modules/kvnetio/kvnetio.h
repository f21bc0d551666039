// Network media library: senders that take the program's frames to URL
// outputs (through the media plug-ins) and TR-01, receivers, and the
// process-wide clock selection. Plain C entry points; every call on an
// object takes its handle first. Results are 0 for success, -1 (some -2) on
// failure, or handles (null on failure).
#pragma once

#include <stdint.h>

#include "dframe.h"
#include "ipflowconfig.h"
#include "xjqrecords.h"

#if defined(__GNUC__)
#define KVNETIO_API __attribute__((visibility("default")))
#else
#define KVNETIO_API
#endif

// Protocol codes (one bit each) of senders and receivers.
enum NetIOProtocol : uint32_t {
  NETIO_S2110 = 1,
  NETIO_S2022 = 2,
  NETIO_TR01 = 8,
  NETIO_RTMP = 16,
  NETIO_RTP = 32,
  NETIO_UDP = 64,
  NETIO_NDI = 128,
  NETIO_SRT = 256,
  NETIO_CDI = 512,
  NETIO_WEBRTC = 1024,
  NETIO_RIST = 2048,
  NETIO_TIVVA = 4096,
  NETIO_WHIP = 8192,
  NETIO_VCAM = 0x8000,
  NETIO_TCP = 0x40000,
  NETIO_HLSLIVE = 0x100000,
  NETIO_DASH = 0x200000,
  NETIO_OMT = 0x400000,
};

// Process-wide clock selector.
enum NetIOClockType : uint32_t {
  NETIO_CLOCK_LOCAL = 0,
  NETIO_CLOCK_PTP = 0x10000,
  NETIO_CLOCK_RIVERMAX = 0x20000,
  NETIO_CLOCK_LOCAL_FREERUN = 0x800000,
  NETIO_CLOCK_UNSET = 1,  // at load: no clock named, the local clock serves
};

#define NETIO_MAX_SENDERS 4
#define NETIO_AUDIO_PAIRS 16
#define NETIO_WAIT_TIMEOUT 258u

#ifdef __cplusplus
class CNetIOSend;
#else
typedef struct CNetIOSend CNetIOSend;
#endif

// One handle drives one sender (count is always 1).
typedef struct NetIOSenderHandle {
  uint64_t reserved;
  uint32_t count;
  CNetIOSend* sender[NETIO_MAX_SENDERS];
} NetIOSenderHandle;

typedef struct NetIORecvFrame NetIORecvFrame;

#ifdef __cplusplus
extern "C" {
#endif

// Senders. Flag bit 0 of the frame calls: the frame is handed over and the
// library frees it; clear: the library takes a copy.
KVNETIO_API NetIOSenderHandle* kvnetioCreateSender(const IpFlowConfig* video, const IpFlowConfig* audio,
                                                   const IpFlowConfig* anc, uint32_t protocol, const XJQVIDEO* vid,
                                                   const XJQAUDIO* aud, const XJQINFO* info);
KVNETIO_API int32_t kvnetioCloseSender(NetIOSenderHandle* handle);
KVNETIO_API int32_t kvnetioAddVideo(NetIOSenderHandle* handle, DFRAME* frame, uint32_t flags);
KVNETIO_API int32_t kvnetioAddAudio(NetIOSenderHandle* handle, DFRAME* frame, uint32_t pair, uint32_t flags);
KVNETIO_API int32_t kvnetioAddAudioFlowSender(NetIOSenderHandle* handle, const IpFlowConfig* audio);
KVNETIO_API int32_t kvnetioSetUncompressedType(NetIOSenderHandle* handle, uint32_t fourcc, uint32_t audioBits);
KVNETIO_API int32_t kvnetioSetWatermark(NetIOSenderHandle* handle, const char* path, int32_t x, int32_t y);
KVNETIO_API int32_t kvnetioSetTCBurnIn(NetIOSenderHandle* handle, int32_t on, int32_t x, int32_t y);
KVNETIO_API int32_t kvnetioSetCCBurnIn(NetIOSenderHandle* handle, int32_t type);
// Opens (or, with an existing handle in *reopen, re-opens) the output the
// streaming settings of that number describe. errorText, when given, holds
// at least 256 bytes.
KVNETIO_API NetIOSenderHandle* KVNetIO_AmbrelOpen(uint32_t settingsNumber, const XJQVIDEO* vid, const XJQAUDIO* aud,
                                                  const XJQINFO* info, uint32_t uncompressed, char* errorText);

// Senders and receivers.
KVNETIO_API int32_t kvnetioGetQueueLevels(void* object, uint8_t isReceiver, uint32_t* video, uint32_t* audio);
KVNETIO_API uint32_t kvnetioGetLastFrameMs(void* object, uint8_t isReceiver);

// Receivers (NetIORecvFrame: netiorecvframe.h).
KVNETIO_API void* kvnetioCreateReceiver(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc,
                                        uint32_t type);
KVNETIO_API int32_t kvnetioCloseReceiver(void* receiver);
KVNETIO_API int32_t kvnetioAddAudioFlowReciever(void* receiver, const IpFlowConfig* audio);
KVNETIO_API int32_t kvnetioGetFrame(void* receiver, NetIORecvFrame** frame);
KVNETIO_API int32_t kvnetioGetVideoFrame(void* receiver, NetIORecvFrame** frame);
KVNETIO_API int32_t kvnetioGetAudioFrame(void* receiver, NetIORecvFrame** frame);
KVNETIO_API int32_t kvnetioReleaseFrame(void* receiver, NetIORecvFrame** frame);

// Clocks and helpers.
KVNETIO_API int32_t kvnetioSetPtpClockType(uint32_t selector);
KVNETIO_API uint32_t kvnetioGetPtpClockType(void);
KVNETIO_API uint64_t kvnetioGetTimeNano(void);
KVNETIO_API int64_t kvnetioGetPtpClock(void);
KVNETIO_API int32_t kvnetioGetLastError(char* text);
KVNETIO_API uint8_t kvnetioIsMulticastAddress(uint32_t addressNetworkOrder);
KVNETIO_API int32_t kvnetioSignalConfigChange(void);
KVNETIO_API uint32_t kvnetioWaitForConfigChange(void);

// Reads the transmit keys of the shared configuration store into the three
// flow records (the store wins); missing keys are written with their
// defaults. Always 0.
KVNETIO_API int32_t kvnetioLoadTransmitKeys(IpFlowConfig* video, IpFlowConfig* audio, IpFlowConfig* anc,
                                           uint32_t* grandMasterDomain);

#ifdef __cplusplus
}
#endif
