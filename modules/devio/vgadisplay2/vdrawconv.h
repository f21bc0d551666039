// Picture conversions of the renderers (see vdrawcopy.cpp).
#pragma once

#include <stdint.h>

// Colour-matrix codes: 0 BT.601 legal, 1 BT.601 full, 4 BT.709 legal,
// 5 BT.709 full, 6 BT.2020 legal, 7 BT.2020 full.
#define VDRAW_MATRIX_601 0u
#define VDRAW_MATRIX_601_FULL 1u
#define VDRAW_MATRIX_709 4u
#define VDRAW_MATRIX_709_FULL 5u
#define VDRAW_MATRIX_2020 6u
#define VDRAW_MATRIX_2020_FULL 7u

// Matrix for a picture size: BT.709 above 576 lines, else BT.601.
uint32_t VDrawMatrixBySize(int32_t width, int32_t height);
// The board's colour-space value (item 64016) over the size's code; values
// that name no colour space keep sizeCode.
uint32_t VDrawMatrixForColorSpace(uint32_t sizeCode, uint32_t colorSpace);
// The matrix a picture of width x height is shown with under the settings'
// colour space: the chosen one at every size, except that the code the
// "Default/Auto" choice sends keeps the picture's own matrix below UHD.
uint32_t VDrawMatrixFor(int32_t width, int32_t height, uint32_t colorSpace);
// Tightest row of a 4:2:2 picture: UYVY/yuv2 2 bytes a pixel, "012v" rows of
// whole 48-pixel groups (128 bytes each).
uint32_t VDrawRowBytes422(uint32_t fourcc, int32_t width);
// UYVY, yuv2 or "012v" into top-down BGRA; every row of both pictures must
// lie within srcBytes and dstBytes. 0, or -1 without converting.
int32_t VDrawConvert422(uint32_t fourcc, const uint8_t* src, uint32_t srcRow, uint32_t srcBytes, int32_t width,
                        int32_t height, uint8_t* dst, uint32_t dstRow, uint32_t dstBytes, uint32_t matrix);

struct XJQVIDEO;
// Turns a format record into the 32-bit top-down RGB picture of the raster
// and memory renderers: negative height, masks 0xFF0000, 0xFF00, 0xFF,
// 0xFF000000 in the first palette entries, frame rectangle, 32 bits a pixel,
// image size and bytes per line of width x 4.
void VDrawMake32BitRecord(XJQVIDEO* v);
