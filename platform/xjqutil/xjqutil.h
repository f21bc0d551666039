// Own layer standing in for the maker's structure library xjqUtil: signal
// formats of the usual picture sizes and rates, aspect ratios and timecode
// types of video records, channel counts of masks, and the freeing of the
// texts of an information record. Not provided: the rest of the library.
//
// Signal-format code (32 bits):
//   bits 0-8    frame rate in whole frames per second, rounded down for the
//               1000/1001 rates (29 is 29.97, 59 is 59.94, 23 is 23.976)
//   bits 12-19  picture size: index into the size table (1-based)
//   0x10000000  interlaced (a picture of two fields)
// -1 (0xFFFFFFFF) means no format.
#pragma once

#include <stdint.h>

#include "xjqrecords.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XJQ_SIGNAL_INTERLACED 0x10000000u
#define XJQ_SIGNAL_RATE_MASK 0x1FFu
#define XJQ_SIGNAL_NONE 0xFFFFFFFFu

// Code for a rate/scale, a picture size and the scan (interlaced non-zero);
// XJQ_SIGNAL_NONE when the size is none of the table's or the rate is 0.
uint32_t vidGetSignalFormat(uint32_t rate, uint32_t scale, int32_t width, int32_t height, int32_t interlaced);
// Fills width, height, rate, scale, frame type and the sizes of a 16-bit
// "yuv2" record for a code; 0, or -1 for an unknown code (record unchanged).
int32_t vidSignalFormatToXJQVid(uint32_t code, XJQVIDEO* vid);
// Aspect code (numerator << 16 | denominator) of the picture a record
// describes: 4:3 for the standard-definition sizes, else the reduced ratio
// of width to height (16:9 for 1920 x 1080). 0 for an empty record.
uint32_t vidGetAspectRatio(const XJQVIDEO* vid);
// Timecode type code for a frame rate (fps = rate / scale as a double):
// 1 (24), 2 (30), 4 (29.97 drop), 8 (25), 16 (50), 32 (59.94), 64 (60),
// 128 (23.976), 68 for a rate that fits none.
uint32_t vidGetTCType(double fps);
// Number of set bits of a channel mask.
uint32_t totalChannels(uint32_t mask);
// Frees every text of an information record (with KVFree) and clears it.
void xjqInfoDelete(XJQINFO* info);

#ifdef __cplusplus
}
#endif
