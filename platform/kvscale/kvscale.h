// Own layer standing in for the maker's picture-scaling library kvscale:
// bilinear scaling of 32-bit pixel pictures (kvscale_rgb), the one routine
// the thumbnail path calls, and the resizers of the rendition writer (4:2:0
// two-plane and 32-bit pictures over libswscale). Not provided: the other
// YCbCr resizers, the width expanders and the library's other filters; rows
// are scaled on the calling thread.
#pragma once

#include <stdint.h>

#include "xjqrecords.h"

#define KVSCALE_OK 0
#define KVSCALE_ERR_ARG 1  // null picture pointer
#define KVSCALE_ERR_SIZE 2 // width or height out of range, pitch shorter than a row

#define KVSCALE_MAX_DIM 32768

#ifdef __cplusplus
extern "C" {
#endif

// Scales a picture of srcWidth x srcHeight 4-byte pixels (rows srcPitch
// bytes apart) to dstWidth x dstHeight (rows dstPitch bytes apart). Each of
// the four bytes of a pixel is filtered on its own, so the byte order (BGRA,
// RGBA ...) is kept. mode 0 takes the nearest pixel; any other mode
// interpolates bilinearly between the four nearest pixel centres (edges
// repeat). Sizes 1..KVSCALE_MAX_DIM; heights are magnitudes (rows are
// scaled in the order they are stored). Source and destination must not
// overlap. Answers KVSCALE_OK or an error, writing nothing on an error.
int32_t kvscale_rgb(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, void* dst,
                    int32_t dstWidth, int32_t dstHeight, int32_t dstPitch, int32_t mode);

// The YCbCr 4:2:0 resizer: two-plane 8-bit pictures (a luma plane of
// width x height bytes, then interleaved Cb Cr at half width and height, no
// padding) scaled with area averaging when the picture shrinks both ways,
// else with a two-lobe Lanczos filter. Even sizes 2..KVSCALE_MAX_DIM.
int32_t kvscale_resizeNv12(const void* src, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstWidth,
                           int32_t dstHeight);
// 32-bit pictures between two video records' sizes (rows of width x 4
// bytes, each byte filtered on its own), with the filters of the 4:2:0
// resizer.
int32_t kvscale_resizeRgbFast(const void* src, void* dst, const XJQVIDEO* srcRecord, const XJQVIDEO* dstRecord);

#ifdef __cplusplus
}
#endif
