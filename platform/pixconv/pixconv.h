// Own layer standing in for the maker's pixel-conversion library PixConv: a
// frame-description entry (pcConvertFrame) over the pixel layouts the media
// host and the plug-ins exchange, and the few PixConv routines our callers
// name (cycbcr_fromplanar, cycbcr_toplanar, ccnvt_flip_vert,
// ccnvt_change_field_rgb, ccnvt_change_field_yuv, ccnvt_copy_dissolve,
// ccnvt_2vuy_scale). Not
// provided: the rest of PixConv (RGB to YCbCr, scaling, de-interlacing
// filters other than ccnvt_deinterlace_rgb of pixconv_fields.h, the
// cycbcr_<a>_to_<b> family).
//
// Layouts (fourcc field of PCFRAMEDESC, values as the host's records hold them):
//   PC_FMT_BGRA  0           32-bit B, G, R, A bytes. Like a bitmap: height > 0
//                            stores the bottom row first, height < 0 the top row.
//   PC_FMT_UYVY  'UYVY'      8-bit 4:2:2 packed, bytes U Y0 V Y1 per pixel pair.
//   PC_FMT_2VUY  'yuv2'      the same layout under its QuickTime code ('2vuy').
//   PC_FMT_V210  'v210'      10-bit 4:2:2 packed: each 32-bit little-endian word
//                            holds three samples (bits 0-9, 10-19, 20-29) in the
//                            order U0 Y0 V0 | Y1 U1 Y2 | V1 Y3 U2 | Y4 V2 Y5 for
//                            six pixels; rows padded to 48 pixels (128 bytes).
//   PC_FMT_I420 / YV12       8-bit planar 4:2:0, planes Y U V / Y V U.
//   PC_FMT_I422 / YV16       8-bit planar 4:2:2, planes Y U V / Y V U.
//   PC_FMT_I444              8-bit planar 4:4:4, planes Y U V.
//   PC_FMT_I010/I210/I410    planar 4:2:0 / 4:2:2 / 4:4:4 with every sample in a
//                            16-bit little-endian word, 10 significant low bits
//                            (the names libyuv gives these layouts).
// YCbCr layouts are always stored top row first; the sign of their height is
// ignored.
//
// Planes follow each other without gaps: the luma plane (bytesPerLine x
// height), then the two chroma planes. A chroma plane of a horizontally
// subsampled layout has rows of ceil(bytesPerLine / 2) bytes (rounded up to
// whole 16-bit samples for the 16-bit layouts) and ceil(width / 2) samples;
// 4:2:0 chroma planes have ceil(height / 2) rows. bytesPerLine 0 means the
// tightest row: width x 4 (BGRA), 2 x ceil(width / 2) x 2 (UYVY), 128 x
// ceil(width / 48) (v210), width x sample bytes (planar).
//
// Conversions and the choices they make:
//   - 4:2:0 to 4:2:2: each output line's chroma is interpolated 3:1 between the
//     two nearest chroma lines (chroma sited between line pairs, as MPEG-2 and
//     y4m store it); the first and last lines repeat the edge line.
//   - 4:4:4 to 4:2:2: each pair's chroma is the mean of its two pixels' (sited
//     between them, as ffmpeg's scaler places it).
//   - 8 to 10 bits: value x 4; 10 to 8 bits: rounded, (v + 2) / 4, at most 255.
//   - v210 output never holds the SDI-reserved codes 0-3 and 1020-1023: samples
//     are kept within 4..1019; samples past the width are written as 0, as is
//     the rest of the 128-byte padded row.
//   - An odd width leaves half a pixel pair: in packed 4:2:2 output its second
//     luma repeats the last pixel's.
//   - YCbCr to BGRA: legal range (Y 16-235, C 16-240), BT.601 unless either
//     description carries PC_FLAG_BT709; both pixels of a pair share its
//     chroma; alpha 255.
//   - BGRA to UYVY / 2vuy / v210: legal range, the same matrix choice; each
//     pair's chroma is the mean of its two pixels'.
// The display's conversions (UYVY / v210 to and from BGRA or RGBA with the
// BT.601, BT.709 or BT.2020 matrix, legal or full range) are in
// pixconv_display.h.
// Large frames (1280 x 720 pixels and up) are split into bands of rows run
// on a small pool of named threads ("pixconv"); PC_FLAG_NO_THREADS keeps a
// conversion on the calling thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define PC_FOURCC(a, b, c, d)                                                                              \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |           \
   ((uint32_t)(uint8_t)(d) << 24))

#define PC_FMT_BGRA 0u
#define PC_FMT_UYVY 0x59565955u // "UYVY"
#define PC_FMT_2VUY 0x32767579u // bytes "yuv2", the code '2vuy'
#define PC_FMT_V210 0x76323130u // bytes "012v", the code 'v210'
#define PC_FMT_I420 0x30323449u // "I420"
#define PC_FMT_YV12 0x32315659u // "YV12"
#define PC_FMT_I422 0x32323449u // "I422"
#define PC_FMT_YV16 0x36315659u // "YV16"
#define PC_FMT_I444 0x34343449u // "I444"
#define PC_FMT_I010 0x30313049u // "I010"
#define PC_FMT_I210 0x30313249u // "I210"
#define PC_FMT_I410 0x30313449u // "I410"

// PCFRAMEDESC.flags
#define PC_FLAG_BT709 0x1u      // YCbCr <-> RGB through the BT.709 matrix (else BT.601)
#define PC_FLAG_NO_THREADS 0x2u // convert on the calling thread only

// Results.
#define PC_OK 0u
#define PC_ERR_ARG 1u         // null description or data pointer
#define PC_ERR_UNSUPPORTED 2u // layout unknown, or no conversion between the two
#define PC_ERR_SIZE 3u        // width or height out of range, sizes differ, rows too short
#define PC_ERR_MODE 4u        // unknown mode or chroma kind

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PCFRAMEDESC {
  uint32_t fourcc;       // PC_FMT_*
  int32_t width;         // pixels, 1..32768
  int32_t height;        // rows, 1..32768 in magnitude; sign: see BGRA
  uint32_t bytesPerLine; // luma (or only) plane row pitch; 0 = tightest
  uint32_t bitDepth;     // 16-bit planar layouts: significant bits, 0 or 10; otherwise not read
  uint32_t flags;        // PC_FLAG_*
} PCFRAMEDESC;

// Bytes of one frame in the described layout; 0 when the description is
// unusable (unknown layout, bad size, rows too short, over 4 GiB).
uint32_t pcFrameBytes(const PCFRAMEDESC* desc);

// Converts one frame. srcData holds pcFrameBytes(src) bytes and dstData
// pcFrameBytes(dst) bytes; nothing outside them is read or written. Widths and
// heights (in magnitude) must agree. Answers PC_OK or a PC_ERR_* code; on an
// error nothing is written.
uint32_t pcConvertFrame(const PCFRAMEDESC* src, const void* srcData, const PCFRAMEDESC* dst, void* dstData);

// Fixed English text of a result code.
const char* pcResultText(uint32_t result);

// Joins three planes into packed 8-bit 4:2:2. The output sample positions
// are given by the three output pointers (luma every 2 bytes, each chroma
// every 4 bytes): (data + 1, data, data + 2) writes UYVY, (data, data + 1,
// data + 3) YUY2. chromaKind: 0 4:2:0, 1 4:2:2, 2 4:4:4; the chroma planes'
// row pitch is ceil(srcPitch / 2) for 0 and 1, srcPitch for 2. dstPitch must
// hold ceil(width / 2) whole pairs (an odd width with a pitch of 2 x width is
// refused rather than written past the row). height's sign is ignored.
// Answers PC_OK or PC_ERR_*.
uint32_t cycbcr_fromplanar(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, uint8_t* dstY,
                           uint8_t* dstCb, uint8_t* dstCr, int32_t width, int32_t height, int32_t dstPitch,
                           int32_t srcPitch, int32_t chromaKind);

// Splits packed 8-bit 4:2:2 (positions as above) into three planes.
// chromaKind 1 gives 4:2:2 planes; 0 gives 4:2:0 planes, each chroma line the
// rounded mean of a line pair (the last line alone when the height is odd);
// 2 gives 4:4:4 planes, each chroma sample repeated. Plane pitches as for
// cycbcr_fromplanar, with dstPitch the luma plane's.
uint32_t cycbcr_toplanar(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, uint8_t* dstY,
                         uint8_t* dstCb, uint8_t* dstCr, int32_t width, int32_t height, int32_t dstPitch,
                         int32_t srcPitch, int32_t chromaKind);

// Turns a picture of |height| rows of `pitch` bytes upside down from src into
// dst; dst may be src (in place). width (pixels) must be positive; the
// whole pitch of every row moves.
uint32_t ccnvt_flip_vert(void* dst, const void* src, int32_t width, int32_t height, int32_t pitch);

// Field conversions over |height| rows of bytesPerLine bytes, from src into
// dst (dst may be src). Rows 0, 2, 4 ... are the first field.
//   1, 10, 12: keep the first field; each second-field row becomes a copy of
//              the row above it (field duplication).
//   9, 11, 13: keep the second field; each first-field row becomes a copy of
//              the row below it (the last row of an odd height stays).
//   3:         swap the fields (rows 0 and 1, 2 and 3 ... change places).
// The picture keeps its size. width must be positive; flags are not read
// (callers pass 0).
uint32_t ccnvt_change_field_rgb(const void* src, int32_t mode, int32_t width, int32_t height,
                                int32_t bytesPerLine, void* dst, uint32_t flags);

// Field interleave of two pictures of |height| rows of bytesPerLine bytes
// into data (the monitor's still effects: live frame against a held still).
// Rows 0, 2, 4 ... are the first field.
//   8: data keeps its first field; its second-field rows are taken from other.
//   5: data keeps its second field; its first-field rows are taken from other.
// Whole rows (the full bytesPerLine) move. width must be positive and
// bytesPerLine must hold the packed 4:2:2 row, 4 x ceil(width / 2) bytes
// (every layout the monitor carries has rows at least that long). data and
// other are the same picture (nothing to do) or do not overlap. Answers PC_OK
// or PC_ERR_*; on an error nothing is written.
uint32_t ccnvt_change_field_yuv(void* data, int32_t mode, int32_t width, int32_t height, int32_t bytesPerLine,
                                const void* other);

// One step of a cross-fade from the picture in data towards the still: every
// sample of every row moves 1/8 of its distance to the still's sample, at
// least one code, so repeated calls reach the still. Answers 1 when after
// this step every sample is within 1 of the still's (the caller then copies
// the still over, ending the fade), 0 while the fade goes on. Samples per
// fourcc: PC_FMT_2VUY / PC_FMT_UYVY bytes of 2 x width (rounded to pairs),
// PC_FMT_BGRA bytes of 4 x width, PC_FMT_V210 the three 10-bit samples of
// each 32-bit word over 128 x ceil(width / 48) bytes (bits 30-31 are left
// as data holds them). Row padding past those bytes is not touched. Answers
// 0 and writes nothing for null pointers, a width or height outside
// 1..32768 (height's sign is ignored), a bytesPerLine shorter than the row,
// overlapping (but not identical) pictures or an unknown fourcc.
int32_t ccnvt_copy_dissolve(void* data, const void* still, int32_t bytesPerLine, int32_t width, uint32_t fourcc,
                            int32_t height);

// Rescales packed 4:2:2 samples (2vuy or UYVY byte order: C Y C Y) in place,
// byteCount bytes (a trailing odd byte is left alone). direction 0: full
// range to studio range (Y 0..255 to 16..235, C to 16..240, rounded);
// 1: studio range back to full range (rounded, clamped to 0..255). Other
// directions change nothing. Answers PC_OK, or PC_ERR_ARG for a null buffer.
uint32_t ccnvt_2vuy_scale(uint8_t* buffer, uint32_t byteCount, uint32_t direction);

#ifdef __cplusplus
}
#endif
