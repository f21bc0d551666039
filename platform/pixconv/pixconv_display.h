// Display conversions of the pixel layer: 8-bit UYVY / yuv2 and 10-bit v210
// 4:2:2 pictures to 32-bit BGRA or RGBA for the screen, and back, with the
// BT.601, BT.709 or BT.2020 matrix in legal or full range.
//
//   - YCbCr to RGB: chroma is co-sited with the even pixels; an odd pixel
//     takes the mean of the chroma on either side (the last of a row its
//     own); 10-bit samples are converted at their full precision; results
//     are rounded and clamped to 0..255; alpha 255.
//   - RGB to YCbCr: each pair's chroma is computed from the mean of its two
//     pixels; 8-bit results keep clear of 0 and 255, v210 results of the
//     SDI-reserved 0-3 and 1020-1023; v210 samples past the width and the
//     rest of a padded row are 0. An odd width's last pair repeats its pixel.
//   - Pictures are top row first; rows are `pitch` bytes apart and every row
//     must lie within the byte count given for the picture. Rows are shared
//     among the utility library's worker pool for pictures from 1280 x 720
//     pixels up (PC_DISP_NO_THREADS keeps the work on the calling thread).
// Results are the PC_OK / PC_ERR_* codes of pixconv.h; on an error nothing is
// written.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pixconv.h"

// Option bits.
#define PC_DISP_BT601 0x0u
#define PC_DISP_BT709 0x1u
#define PC_DISP_BT2020 0x2u
#define PC_DISP_MATRIX_MASK 0x3u    // value 3 is refused (PC_ERR_MODE)
#define PC_DISP_FULL_RANGE 0x4u     // YCbCr side uses the full code range
#define PC_DISP_RGBA 0x8u           // RGB side bytes R G B A (else B G R A)
#define PC_DISP_NO_THREADS 0x10u    // convert on the calling thread only

#ifdef __cplusplus
extern "C" {
#endif

// Tightest row of a picture of `width` pixels: UYVY / yuv2 2 x width rounded
// up to pairs, v210 128 x ceil(width / 48), BGRA (fourcc PC_FMT_BGRA) 4 x
// width; 0 for another fourcc or a width outside 1..32768.
uint32_t pcDisplayRowBytes(uint32_t fourcc, int32_t width);

// 4:2:2 picture (PC_FMT_UYVY, PC_FMT_2VUY or PC_FMT_V210) to 32-bit RGB.
uint32_t pcDisplayToRgb(uint32_t srcFourcc, const void* src, uint32_t srcPitch, size_t srcBytes, void* dst,
                        uint32_t dstPitch, size_t dstBytes, int32_t width, int32_t height, uint32_t options);

// 32-bit RGB (byte order by PC_DISP_RGBA) to a 4:2:2 picture.
uint32_t pcDisplayFromRgb(const void* src, uint32_t srcPitch, size_t srcBytes, uint32_t dstFourcc, void* dst,
                          uint32_t dstPitch, size_t dstBytes, int32_t width, int32_t height, uint32_t options);

// 32-bit B G R A pictures to v210 ('012v') rows for a board's output, with
// the matrix codes of the display and of GetMatrixBySize: 0 BT.601, 4 BT.709,
// 6 BT.2020 in legal range, 1, 5 and 7 the same in full range. Pitches in
// bytes (0: the tightest); the mode word is taken for the callers' sake.
// Answers 0, or -1 (nothing written) for another code, a null pointer, a
// size out of range or a pitch too small.
int32_t cycbcr_RGB32_to_012v(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch,
                             int32_t dstPitch, int32_t matrix, int32_t mode);

#ifdef __cplusplus
}
#endif
