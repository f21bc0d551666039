// intradec: an H.264 decoder for Annex B byte streams. A caller reads the
// stream information from the first sequence parameter set, opens a decoder
// for an output layout, feeds byte-stream data call by call and gets at most
// one picture per call. Plain C entries over an opaque handle; every record
// that crosses the interface is little-endian with fixed offsets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define IDEC_API __attribute__((visibility("default")))
#else
#define IDEC_API
#endif

typedef void* IdecHandle;

// Filled by idecGetStreamInfo from the first sequence parameter set; the
// caller completes the first four fields and hands it to idecOpenDecoder.
typedef struct IdecStreamInfo {
  uint8_t threadCount;          // 0 = one per processor of the affinity mask
  uint8_t reserved1;
  uint16_t width;               // luma samples after cropping
  uint16_t height;
  uint16_t reserved6;
  uint32_t layout;              // output layout code
  uint32_t openFlags;           // IDEC_OPEN_*
  uint32_t timeoutMs;           // 0 = no time-out
  uint16_t levelIdc;
  uint16_t profileIdc;
  uint8_t chromaFormatIdc;
  uint8_t reserved25[3];
  uint32_t picWidthInMbsMinus1;
  uint32_t picHeightInMapUnitsMinus1;
  uint8_t frameMbsOnlyFlag;
  uint8_t mbAdaptiveFrameFieldFlag;
  uint8_t bitDepthLumaMinus8;
  uint8_t bitDepthChromaMinus8;
  uint32_t numUnitsInTick;      // 0 without timing information
  uint32_t timeScale;
  uint8_t fixedFrameRateFlag;
  uint8_t reserved49[3];
  uint32_t frameCropLeftOffset;
  uint32_t frameCropRightOffset;
  uint32_t frameCropTopOffset;
  uint32_t frameCropBottomOffset;
  uint8_t constraintFlags;      // bit n = constraint_set<n>_flag
  uint8_t reserved69[27];
} IdecStreamInfo;

// Input of a decode call; the two stream-information calls read only the
// data pointer and size.
typedef struct IdecDecodeCall {
  IdecHandle decoder;
  const uint8_t* data;          // Annex B, start codes included
  uint32_t size;                // 0 = no new data
  uint8_t mode;                 // IDEC_MODE_*
  uint8_t reserved21[3];
  uint64_t tag;                 // handed back with the picture started from this data
} IdecDecodeCall;

typedef struct IdecOutput {
  void* frame;                  // caller's frame buffer (input)
  uint8_t* metadata;            // optional 80-byte metadata buffer (input)
  uint64_t tag;                 // tag of the delivered picture, 0 without one (output)
} IdecOutput;

enum {
  IDEC_OPEN_COMPLETE_UNITS = 0x00000001,
  IDEC_OPEN_DECODE_ORDER = 0x00000002,
  IDEC_OPEN_SINGLE_FIELDS = 0x00000004,
  IDEC_OPEN_REPORT_INPUT_USED = 0x00000008,
  // Every input buffer ends with a complete access unit (so also with a
  // complete NAL unit, as 0x1): a picture goes to the workers as soon as the
  // buffer that completes it is parsed, not when the next buffer begins. A
  // first field still waits for its second field's buffer.
  IDEC_OPEN_WHOLE_ACCESS_UNITS = 0x00000010,
  IDEC_OPEN_MEDIA_SDK = 0x00000100,
  IDEC_OPEN_SKIP_B = 0x40000000,
  IDEC_OPEN_NO_DEBLOCK = 0x80000000u,
};

enum { IDEC_MODE_NORMAL = 0, IDEC_MODE_DRAIN = 1, IDEC_MODE_COMPLETE_UNIT = 2 };

// Output layout codes of IdecStreamInfo.layout beside 0 (planar) and 1
// (planar R, G, B of 12-bit values): four-character codes, first character
// in the highest byte ('v210' is 0x76323130).
#define IDEC_FOURCC(a, b, c, d) ((uint32_t)(a) << 24 | (uint32_t)(b) << 16 | (uint32_t)(c) << 8 | (uint32_t)(d))
enum {
  IDEC_LAYOUT_PLANAR = 0,
  IDEC_LAYOUT_RGB_PLANAR = 1,
  IDEC_LAYOUT_V210 = IDEC_FOURCC('v', '2', '1', '0'),
  IDEC_LAYOUT_YV12 = IDEC_FOURCC('y', 'v', '1', '2'),
  IDEC_LAYOUT_UYVY = IDEC_FOURCC('u', 'y', 'v', 'y'),
  IDEC_LAYOUT_B64A = IDEC_FOURCC('b', '6', '4', 'a'),
  IDEC_LAYOUT_Y416 = IDEC_FOURCC('y', '4', '1', '6'),
  IDEC_LAYOUT_P422 = IDEC_FOURCC('p', '4', '2', '2'),
};

// Status word of idecDecodeStream.
enum {
  IDEC_STATUS_FRAME = 0x0001,
  IDEC_STATUS_INPUT_USED = 0x0002,
  IDEC_STATUS_NOT_TAKEN = 0x0004,
  IDEC_STATUS_END = 0x0008,
  IDEC_STATUS_LOCK_TIMEOUT = 0x1000,
  IDEC_STATUS_SEEK_PENDING = 0x2000,
  IDEC_STATUS_ERROR = 0x8000,
};

// Result codes of the other calls.
enum {
  IDEC_OK = 0,
  IDEC_SEEK_QUEUED = 1,
  IDEC_SEEK_NOT_HELD = 2,
  IDEC_ERR_LAYOUT = 3,
  IDEC_ERR_CPU = 4,
  IDEC_ERR_MEMORY = 5,
  IDEC_ERR_NULL = 6,
  IDEC_ERR_NULL_DATA = 7,
  IDEC_ERR_NO_SPS = 8,
  IDEC_ERR_NO_PPS = 9,
  IDEC_ERR_SEEK_REFUSED = 10,
  IDEC_ERR_TIMEOUT = 12,
  IDEC_ERR_SEI = 13,
  IDEC_ERR_DECODE = 15,
};

IDEC_API uint32_t idecGetDecVer(uint8_t version[4]);
IDEC_API uint32_t idecGetStreamInfo(const IdecDecodeCall* call, IdecStreamInfo* info);
IDEC_API uint32_t idecDecGetVideoSignalType(const IdecDecodeCall* call, uint8_t* videoFullRangeFlag,
                                            uint8_t* colourPrimaries, uint8_t* transferCharacteristics,
                                            uint8_t* matrixCoefficients);

IDEC_API uint32_t idecOpenDecoder(const IdecStreamInfo* info, IdecHandle* decoder);
IDEC_API uint32_t idecCloseDecoder(IdecHandle decoder);
// Returns the status word (IDEC_STATUS_*).
IDEC_API uint32_t idecDecodeStream(const IdecDecodeCall* call, IdecOutput* output);
IDEC_API uint32_t idecResetDecoder(IdecHandle decoder);
IDEC_API uint32_t idecSeekStream(IdecHandle decoder, int32_t frames);
IDEC_API uint32_t idecDecSetThreadAffinityMask(IdecHandle decoder, uint32_t mask);
IDEC_API uint32_t idecGetDecErrCode(IdecHandle decoder);

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(IdecStreamInfo) == 96, "IdecStreamInfo is 96 bytes");
static_assert(offsetof(IdecStreamInfo, width) == 2 && offsetof(IdecStreamInfo, layout) == 8 &&
                  offsetof(IdecStreamInfo, levelIdc) == 20 && offsetof(IdecStreamInfo, chromaFormatIdc) == 24 &&
                  offsetof(IdecStreamInfo, picWidthInMbsMinus1) == 28 &&
                  offsetof(IdecStreamInfo, frameMbsOnlyFlag) == 36 && offsetof(IdecStreamInfo, numUnitsInTick) == 40 &&
                  offsetof(IdecStreamInfo, fixedFrameRateFlag) == 48 &&
                  offsetof(IdecStreamInfo, frameCropLeftOffset) == 52 &&
                  offsetof(IdecStreamInfo, constraintFlags) == 68,
              "IdecStreamInfo offsets");
static_assert(sizeof(IdecDecodeCall) == 32 && offsetof(IdecDecodeCall, size) == 16 &&
                  offsetof(IdecDecodeCall, mode) == 20 && offsetof(IdecDecodeCall, tag) == 24,
              "IdecDecodeCall layout");
static_assert(sizeof(IdecOutput) == 24 && offsetof(IdecOutput, tag) == 16, "IdecOutput layout");
#endif
