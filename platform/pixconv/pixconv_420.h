// 8-bit 4:2:2 '2vuy' (bytes Cb Y0 Cr Y1) to and from contiguous 4:2:0
// pictures: a Y plane of width x height bytes, then two chroma planes of
// (width / 2) x ((height + 1) / 2) bytes, U first (I420, IYUV) or V first
// (YV12). Going to 4:2:0, each chroma sample is the rounded mean of its
// two lines (the last line of an odd height alone); going back, each
// chroma line serves two lines. Widths are even; the 2vuy row pitch is in
// bytes (0: width x 2).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of the 4:2:0 picture of a size (0 for an odd or zero width).
uint32_t ccnvt_420_bytes(uint32_t width, uint32_t height);
// 2vuy rows of srcPitch bytes into I420 or YV12 at dst. Answers the bytes
// written, 0 for an odd width or a pitch shorter than a row.
uint32_t ccnvt_2vuy_i420(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcPitch);
uint32_t ccnvt_2vuy_yv12(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcPitch);
// I420 or YV12 at src into 2vuy rows of dstPitch bytes; the last argument
// of the YV12 form is not read. Answers the bytes written (as above).
uint32_t ccnvt_i420_2vuy(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t dstPitch);
uint32_t ccnvt_yv12_2vuy(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t dstPitch,
                         uint32_t unused);

#ifdef __cplusplus
}
#endif
