// Plane conversions the scope engine feeds its waveform, vector and RGB
// scopes with: packed 4:2:2 (8-bit UYVY, 10-bit v210), 32-bit RGB, RGB30
// and 16-bit RGB pictures split into one plane per component.
//
//   - 8-bit planar 4:2:2 ("p422"): the luma plane (dstPitch x h bytes), then
//     the Cb plane and the Cr plane (dstPitch / 2 x h bytes each): the
//     layout of ffmpeg's yuv422p.
//   - 16-bit planes hold 10-bit samples shifted left by 6 (the full 16-bit
//     scale), little-endian, rows dstPitch bytes apart (chroma rows half).
//   - RGB planes: P0 red, P1 green, P2 blue, full range (0..255, or the
//     16-bit scale); YCbCr sources are narrow range unless the matrix code
//     says full. Chroma is co-sited with the even pixels; an odd pixel takes
//     the mean of the chroma on either side (the last of a row its own).
//   - Matrix codes: 1 BT.601, 5 BT.709, 7 BT.2020, narrow range; the even
//     codes 0, 4 and 6 the same matrices in full range; 2 and 3 read as 601.
//   - Rows are shared out over the utility library's worker pool for
//     pictures from 1280 x 720 up. Widths are rounded down to whole pixel
//     pairs for the 4:2:2 targets; w and h from 1 to 32768.
// Every function answers 0, or -1 (nothing written) for a null pointer, a
// size out of range or a pitch too small for the width.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// v210 row bytes for w pixels: w rounded up to 48, x 8 / 3.
uint32_t cycbcr_v210_pitch(int32_t w);

int32_t cycbcr_uyvy_to_p422(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                            int32_t srcPitch);
// Bytes 0, 1, 2 of each pixel are B, G, R.
int32_t cycbcr_RGB32_to_p422(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                             int32_t srcPitch, int32_t matrix, int32_t mode);
// Luma, Cb and Cr planes of 16-bit samples (dstPitch is the luma row).
int32_t cycbcr_012v_to_planar422_16(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t w, int32_t h,
                                    int32_t dstPitch, int32_t srcPitch);
int32_t cycbcr_012v_to_yuv422p16(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t w, int32_t h,
                                 int32_t dstPitch, int32_t srcPitch);
// RGB30 (one big-endian word a pixel: R bits 31-22, G 21-12, B 11-2) to
// 16-bit 4:2:2 planes written as luma, Cr, Cb (the caller's order).
int32_t cycbcr_RGB10_to_YCbCrPlanar16(uint8_t* y, uint8_t* cr, uint8_t* cb, const uint8_t* src, int32_t w, int32_t h,
                                      int32_t dstPitch, int32_t srcPitch, int32_t matrix, int32_t mode,
                                      int32_t bits);
// 16-bit R, G, B samples (bits 48) or R, G, B, A (bits 64) to 16-bit
// luma, Cb, Cr planes.
int32_t cycbcr_RGB64_to_YCbCrPlanar16(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t w, int32_t h,
                                      int32_t dstPitch, int32_t srcPitch, int32_t matrix, int32_t mode,
                                      int32_t bits);
// 8-bit 4:2:2 to three 8-bit RGB planes; the samples are read at srcY
// (every 2 bytes) and srcCb / srcCr (every 4 bytes), rows srcPitch apart.
int32_t cycbcr_ToRGBPlanar(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* srcY, const uint8_t* srcCb,
                           const uint8_t* srcCr, int32_t w, int32_t h, int32_t dstPitch, int32_t srcPitch,
                           int32_t matrix, int32_t mode, int32_t chromaKind, int32_t flags, int32_t width2);
// v210 to three 16-bit RGB planes.
int32_t cycbcr_v210ToRGBPlanarInt16(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* src, int32_t w, int32_t h,
                                    int32_t dstPitch, int32_t srcPitch, int32_t matrix, int32_t mode);
// 8-bit UYVY to one interleaved R G B plane.
int32_t cycbcr_uyvy_to_rgb24(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                             int32_t srcPitch, int32_t matrix, int32_t mode);
// 8-bit UYVY or v210 to 32-bit pixels (blue, green, red, opaque).
int32_t cycbcr_uyvy_to_rgb32(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                             int32_t srcPitch, int32_t matrix, int32_t mode);
int32_t cycbcr_012v_to_rgb32(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                             int32_t srcPitch, int32_t matrix, int32_t mode);

#ifdef __cplusplus
}
#endif
