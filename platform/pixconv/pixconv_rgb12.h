// 12-bit RGB as capture cards deliver it ('R12L', 'R12B') to 48-bit RGB.
//
// Card layout: eight pixels in nine 32-bit words (36 bytes). The 24 12-bit
// components R0 G0 B0 R1 ... B7 follow each other from bit 0 of the first
// word upward, component k in bits 12k to 12k + 11 of the group (crossing
// word boundaries). 'R12L' stores the words little-endian, 'R12B'
// big-endian; a row whose bytes end inside a word keeps that word's low
// bytes (most significant first for 'R12B'). Components are full range
// (0-4095).
//
// 48-bit RGB: per pixel R, G, B as 16-bit little-endian words (ffmpeg's
// rgb48le), rows of width x 6 bytes with no padding. A component x becomes
// x << 4 | x >> 8, so 0 stays 0 and 4095 becomes 65535.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// width x height pixels from src, whose rows are rowBytes apart (at least
// the row's 36 x width / 8 bytes, rounded up), into dst. Answers 0, or -1
// for a null buffer, a size below 1 or a row too short for its pixels
// (nothing written).
int32_t ccnvt_rgb12LE_rgb48(void* dst, const void* src, int32_t width, int32_t height, int32_t rowBytes);
int32_t ccnvt_rgb12BE_rgb48(void* dst, const void* src, int32_t width, int32_t height, int32_t rowBytes);

#ifdef __cplusplus
}
#endif
