// Planar YCbCr frames (as decoders hand them out) into the packed layouts
// the host exchanges: 8-bit '2vuy' (bytes Cb Y0 Cr Y1) and 10-bit '012v'
// (v210 words, rows padded to 48 pixels). Chroma is taken, not filtered:
// 4:4:4 keeps every second chroma sample, 4:1:1 and 4:1:0 repeat each one
// for four pixels; 4:2:0 takes chroma line y / 2 for a progressive picture
// and the own field's line, (y / 4) x 2 + y mod 2, for an interlaced one.
// Strides are in bytes; 12-bit samples keep their top 10 bits, and '012v'
// samples stay within 4..1019 (the codes outside are the serial
// interface's timing words).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 8-bit planes; hsub and vsub are the chroma subsampling (1, 2 or 4).
void cycbcr_planar_to_2vuy(uint8_t* dst, uint32_t dstPitch, const uint8_t* y, int32_t yStride, const uint8_t* cb,
                           int32_t cbStride, const uint8_t* cr, int32_t crStride, uint32_t width, uint32_t height,
                           uint32_t hsub, uint32_t vsub, int32_t interlaced);
// One contiguous 4:2:0 picture (camera samples) to UYVY: Y plane of
// height x srcPitch bytes, then the two chroma planes of ((height + 1) / 2)
// x ((srcPitch + 1) / 2) bytes, U first (I420, IYUV) or V first (YV12).
void cycbcr_i420_to_uyvy(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                         int32_t srcPitch);
void cycbcr_yv12_to_uyvy(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                         int32_t srcPitch);
// 16-bit 4:2:2 semi-planar (P216; PA16 without its alpha plane): a Y plane
// and a plane of Cb Cr pairs, strides in bytes, to 8-bit UYVY rounded to
// nearest.
void cycbcr_p216_to_uyvy(uint8_t* dst, uint32_t dstPitch, const uint16_t* y, int32_t yStride, const uint16_t* uv,
                         int32_t uvStride, uint32_t width, uint32_t height);
// 16-bit little-endian planes of 10 or 12 significant bits.
void cycbcr_yuv420p10_to_012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width,
                              uint32_t height, uint32_t dstPitch, int32_t yStride, int32_t cStride, int32_t interlaced);
void cycbcr_yuv422p10_to_012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width,
                              uint32_t height, uint32_t dstPitch, int32_t yStride, int32_t cStride);
void cycbcr_yuv422p12_to_012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width,
                              uint32_t height, uint32_t dstPitch, int32_t yStride, int32_t cStride);
void cycbcr_yuv444p12_to_012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width,
                              uint32_t height, uint32_t dstPitch, int32_t yStride, int32_t cStride);
// 10-bit 4:2:2 packed without padding bits (RFC 4175 groups of 5 bytes: Cb,
// Y0, Cr, Y1, most significant bit first; rows unpadded) into '012v' rows of
// dstPitch bytes (0: pc012vPitch). Answers the bytes written, 0 for an odd
// width, a pitch too small or a source shorter than the picture.
uint32_t ccnvt_4175_to_v210(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint64_t srcBytes, uint32_t width,
                            uint32_t height);
// The low 8 bits of `count` 10-bit words (most significant bit first, no
// padding: the RFC 4175 and RFC 8331 packing) that start at bit `firstBit`
// of src, one byte each into dst (an ancillary packet's user words as
// bytes). The caller makes sure src holds firstBit + 10 x count bits; only
// the bytes those bits fall in are read.
void ccnvt_YCbCr10Packed_to_low8_from10(uint8_t* dst, const uint8_t* src, uint32_t firstBit, uint32_t count);
// 8-bit 4:2:2 in UYVY byte order (Cb Y0 Cr Y1: the '2vuy' and NDI 'UYVY'
// pictures) into '012v' rows, each sample x 4 (the 8-bit timing codes 0
// and 255 taken as 1 and 254), the row's padding zero. Pitches in bytes, 0
// the tightest (2 x width, pc012vPitch).
// PC_OK; PC_ERR_ARG for a null buffer, PC_ERR_SIZE for an odd width, a
// size outside 1..32768 or a pitch shorter than its row (nothing written).
uint32_t cycbcr_yuy2_to_012v(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                             int32_t srcPitch);
// Y210 rows (16-bit little-endian Y0 U Y1 V words, the value in the top ten
// bits; the capture cards' 10-bit 4:2:2) to '012v' rows, samples held to
// 4..1019 (0-3 and 1020-1023 are SDI timing words), each row's tail past the
// last pixel zero. Pitches in bytes, 0 the tightest (4 x width,
// pc012vPitch). PC_Y210_PLAIN keeps to the plain loop (what machines
// without SSSE3 run). PC_OK; PC_ERR_ARG for a null buffer, PC_ERR_SIZE for
// a size outside 1..32768 or a pitch shorter than its row (nothing written).
#define PC_Y210_PLAIN 0x1u
uint32_t cycbcr_y210_to_012v(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                             int32_t srcPitch, uint32_t options);
// Bytes of one '012v' row of a width: 128 per started 48 pixels.
uint32_t pc012vPitch(uint32_t width);
// The row kernel of the planar 4:2:2 and 4:2:0 '012v' conversions for the
// whole process: 0 the plain loop, 1 SSSE3, 2 AVX2, held to what the
// processor has (its best unless set); a negative level only asks. Answers
// the level in use. The output is the same at every level.
int pc012vPlanarLevel(int level);

#ifdef __cplusplus
}
#endif
