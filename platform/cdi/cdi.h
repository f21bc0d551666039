// Cloud Digital Interface: the calls of the CDI runtime (libcdisdk) the media
// plug-in makes, bound at run time to an installed runtime (libcdisdk.so) at
// the path LUMRIX_CDI_RUNTIME names, in the program's own folder, its ../lib,
// or the system's library folders. Without a runtime every call answers
// kCdiStatusNoRuntime and cdiHasRuntime() is 0.
#ifndef LUMRIX_CDI_H
#define LUMRIX_CDI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int CdiReturnStatus;
#define kCdiStatusOk 0
#define kCdiStatusQueueFull 8
#define kCdiStatusNoRuntime 1000

typedef void* CdiAdapterHandle;
typedef void* CdiConnectionHandle;

// Profile identifiers of the three baseline profiles; a received profile is
// recognised when it begins with one of them.
#define CDI_BASELINE_VIDEO "https://cdi.elemental.com/specs/baseline-video"
#define CDI_BASELINE_AUDIO "https://cdi.elemental.com/specs/baseline-audio"
#define CDI_BASELINE_ANC "https://cdi.elemental.com/specs/baseline-ancillary-data"

typedef struct CdiPtpTimestamp {
  uint32_t seconds;
  uint32_t nanoseconds;
} CdiPtpTimestamp;

typedef struct CdiSglEntry {
  void* address;
  int size;
  struct CdiSglEntry* next;
} CdiSglEntry;

typedef struct CdiSgList {
  int totalSize;
  CdiSglEntry* head;
  CdiSglEntry* tail;
  void* internal;  // the runtime's
} CdiSgList;

// A stream's configuration: profile identifier and its text.
typedef struct CdiAvmConfig {
  char profileId[256];
  uint8_t data[1024];
  int dataSize;
} CdiAvmConfig;

typedef enum { kCdiAvmNotBaseline = 0, kCdiAvmVideo = 1, kCdiAvmAudio = 2, kCdiAvmAncillary = 3 } CdiBaselineAvmPayloadType;
typedef enum { kCdiAvmVidYCbCr444 = 0, kCdiAvmVidYCbCr422 = 1, kCdiAvmVidRGB = 2 } CdiAvmVideoSampling;
typedef enum { kCdiAvmVidBitDepth8 = 0, kCdiAvmVidBitDepth10 = 1, kCdiAvmVidBitDepth12 = 2 } CdiAvmVideoBitDepth;

typedef struct CdiAvmVideoConfig {
  int versionMajor, versionMinor;
  int width, height;
  CdiAvmVideoSampling sampling;
  int alphaChannel;  // 0 unused, 1 used
  CdiAvmVideoBitDepth depth;
  uint32_t frameRateNum, frameRateDen;
  int colorimetry;   // 1 BT.709
  int interlace, segmented;
  int tcs;           // 0 SDR
  int range;         // 0 narrow
  int parWidth, parHeight;
} CdiAvmVideoConfig;

typedef struct CdiAvmAudioConfig {
  int versionMajor, versionMinor;
  int grouping;      // 2 stereo
  int sampleRate;    // 0 48 kHz
  char language[3];
} CdiAvmAudioConfig;

typedef struct CdiAvmBaselineConfig {
  CdiBaselineAvmPayloadType payloadType;
  CdiAvmVideoConfig video;
  CdiAvmAudioConfig audio;
} CdiAvmBaselineConfig;

typedef struct CdiAdapterData {
  const char* adapterIpAddr;
  uint64_t txBufferSize;   // 0 for a receiver
  void* retTxBuffer;       // set by the runtime
  int adapterType;         // 0 the runtime's default, 1 sockets
} CdiAdapterData;

typedef struct CdiCoreConnectionCbData {
  int status;              // non-zero: connected
  void* param;
} CdiCoreConnectionCbData;
typedef void (*CdiCoreConnectionCallback)(const CdiCoreConnectionCbData* data);

typedef struct CdiAvmRxCbData {
  CdiReturnStatus status;
  void* param;
  uint16_t streamIdentifier;
  const CdiAvmConfig* config;  // null when the payload carries none
  CdiSgList sgl;
} CdiAvmRxCbData;
typedef void (*CdiAvmRxCallback)(const CdiAvmRxCbData* data);

typedef struct CdiAvmTxCbData {
  CdiReturnStatus status;
  void* userData;
  uint64_t completionMicroseconds;
} CdiAvmTxCbData;
typedef void (*CdiAvmTxCallback)(const CdiAvmTxCbData* data);

typedef struct CdiTxConfigData {
  CdiAdapterHandle adapter;
  const char* destIpAddr;
  int destPort;
  const char* connectionName;
  const char* sourceIp;
  int preferredCore;
  CdiCoreConnectionCallback connectionCb;
  void* connectionParam;
} CdiTxConfigData;

typedef struct CdiRxConfigData {
  CdiAdapterHandle adapter;
  int destPort;
  const char* bindIpAddr;
  void* userParam;
  const char* connectionName;
  int preferredCore;
  CdiCoreConnectionCallback connectionCb;
  void* connectionParam;
} CdiRxConfigData;

typedef struct CdiAvmTxPayloadConfig {
  CdiPtpTimestamp timestamp;
  void* userData;
  int unitSize;            // bits: 40 video, 48 audio
  uint16_t streamIdentifier;
} CdiAvmTxPayloadConfig;

CdiReturnStatus CdiCoreInitialize(void);
CdiReturnStatus CdiCoreShutdown(void);
CdiReturnStatus CdiCoreNetworkAdapterInitialize(CdiAdapterData* data, CdiAdapterHandle* adapter);
CdiReturnStatus CdiCoreNetworkAdapterDestroy(CdiAdapterHandle adapter);
CdiReturnStatus CdiAvmTxCreate(CdiTxConfigData* config, CdiAvmTxCallback done, CdiConnectionHandle* connection);
CdiReturnStatus CdiAvmRxCreate(CdiRxConfigData* config, CdiAvmRxCallback received, CdiConnectionHandle* connection);
CdiReturnStatus CdiCoreConnectionDestroy(CdiConnectionHandle connection);
CdiReturnStatus CdiAvmTxPayload(CdiConnectionHandle connection, const CdiAvmTxPayloadConfig* payload,
                                const CdiAvmConfig* config, const CdiSgList* sgl, int maxLatencyMicroseconds);
CdiReturnStatus CdiCoreRxFreeBuffer(const CdiSgList* sgl);
// Bytes copied from the list at offset into dest, at most size.
int CdiCoreGather(const CdiSgList* sgl, int offset, void* dest, int size);
CdiReturnStatus CdiAvmParseBaselineConfiguration(const CdiAvmConfig* config, CdiAvmBaselineConfig* baseline);
CdiReturnStatus CdiAvmMakeBaselineConfiguration(const CdiAvmBaselineConfig* baseline, CdiAvmConfig* config,
                                                int* unitSize);
CdiReturnStatus CdiCoreGetPtpTimestamp(CdiPtpTimestamp* timestamp);
const char* CdiCoreStatusToString(CdiReturnStatus status);

int cdiHasRuntime(void);
// Why no runtime is bound (the library not found, or the call it lacks), ""
// once one is.
const char* cdiRuntimeError(void);

#ifdef __cplusplus
}
#endif

#endif
