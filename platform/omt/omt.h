// Open Media Transport: the calls of the OMT runtime (libomt) the media
// plug-in makes, bound at run time to an installed runtime (libomt.so) found
// at the path LUMRIX_OMT_RUNTIME names, in the program's own folder, its
// ../lib, or the system's library folders. Without a runtime nothing can be created: the
// create calls answer null and omtHasRuntime() says why.
#ifndef LUMRIX_OMT_H
#define LUMRIX_OMT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Frame types (a mask in the receive calls).
#define OMT_FRAME_VIDEO 2
#define OMT_FRAME_AUDIO 4
#define OMT_FRAME_METADATA 8

// Frame-format codes, first character in the lowest byte.
#define OMT_CODEC_UYVY 0x59565955
#define OMT_CODEC_YUY2 0x32595559
#define OMT_CODEC_NV12 0x3231564E
#define OMT_CODEC_YV12 0x32315659
#define OMT_CODEC_BGRA 0x41524742
#define OMT_CODEC_P216 0x36313250
#define OMT_CODEC_PA16 0x36314150
#define OMT_CODEC_VMX1 0x31584D56
#define OMT_CODEC_FPA1 0x31415046  // planar 32-bit float audio

#define OMT_FLAG_INTERLACED 1

typedef void* omt_receive_t;
typedef void* omt_send_t;

// One video or audio frame, as the runtime hands it out and takes it in.
typedef struct OMTMediaFrame {
  int32_t type;
  int64_t timestamp;       // -1: the runtime stamps it
  int32_t codec;
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t flags;
  int32_t frameRateN;
  int32_t frameRateD;
  float aspectRatio;
  int32_t colorSpace;      // 601 or 709
  int32_t sampleRate;
  int32_t channels;
  int32_t samplesPerChannel;
  void* data;
  int32_t dataLength;
  void* compressedData;
  int32_t compressedLength;
  char* frameMetadata;     // zero-terminated XML, or null
  int32_t frameMetadataLength;  // bytes with the terminating zero
} OMTMediaFrame;

// What a sender tells receivers about itself.
typedef struct OMTSenderInfo {
  char productName[1024];
  char manufacturer[1024];
  char version[1024];
  char reserved1[1024];
  char reserved2[1024];
  char reserved3[1024];
} OMTSenderInfo;

void omt_settings_set_string(const char* name, const char* value);
// The sources discovery knows now (owned by the runtime); *count set, 0 and
// null without a runtime.
char** omt_discovery_getaddresses(int* count);
omt_receive_t omt_receive_create(const char* address, int frameTypes, int format, int flags);
// The next frame of the asked types within ms, or null; valid until the next
// call on the receiver.
OMTMediaFrame* omt_receive(omt_receive_t receiver, int frameTypes, int ms);
void omt_receive_destroy(omt_receive_t receiver);
omt_send_t omt_send_create(const char* name, int quality);
void omt_send_setsenderinformation(omt_send_t sender, OMTSenderInfo* info);
// Negative on failure.
int omt_send(omt_send_t sender, OMTMediaFrame* frame);
int omt_send_getaddress(omt_send_t sender, char* address, int capacity);
void omt_send_destroy(omt_send_t sender);

// Non-zero once a runtime is bound (searched at the first call).
int omtHasRuntime(void);
// Why no runtime is bound (the library not found, or the call it lacks), ""
// once one is.
const char* omtRuntimeError(void);

#ifdef __cplusplus
}
#endif

#endif
