// KVJpeg: Motion-JPEG frames of the capture cards', servers' and editing
// systems' record layouts (plain JPEG, two fields per record, AVI1/AVR1/
// "mjpg"/"AVID"/"Imix" tagged headers, markerless blocks, unstuffed or
// word-reversed data) decoded to 2vuy or 32-bit B, G, R, X pixels, encoded
// from them, rewrapped between layouts and rearranged field by field.
// Stateless but for the "FirstField" setting; every call is thread-safe.
#pragma once

#include <stdint.h>

#include "dframe.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results.
#define KVJPEG_OK 0u
#define KVJPEG_E_INVALID 0xFFFFFFFFu // unusable record or argument, no memory, output too small
#define KVJPEG_E_IJG 0xE80AF004u     // libjpeg failed on the data

// Layout flags: bits 8..15 the layout class, bit 0 the uncompressed side is
// 2vuy (else 32-bit pixels).
#define KVJPEG_F_2VUY 0x1u
#define KVJPEG_CLASS(flags) ((flags) & 0xFF00u)

// Decodes the JPEG record src (data, length) into dst. flags bit 0: 2vuy
// output, else 32-bit B, G, R, X. blackLines: coded lines above the picture
// (0, 1..8, 10, 13, 16, 26, 32). width, height: the whole frame. dst gets
// width x lines x (2 or 4) bytes and must have that capacity (248 lines give
// 243). 0, KVJPEG_E_INVALID ("Not a valid JPEG frame"), KVJPEG_E_IJG.
uint32_t KVJPEG_Decode(DFRAME* src, DFRAME* dst, uint32_t flags, int32_t blackLines, uint32_t width,
                       uint32_t height);

// Encodes the frame src into dst (bounded by dst's capacity) in the layout of
// flags. quality is libjpeg quality x 100 (below 100: 100). lumaTable and
// chromaTable (64 entries, zigzag order) replace the scaled tables when
// codecCode is 0x88000000 or above. `ignored` is not read.
uint32_t KVJPEG_Encode(DFRAME* src, DFRAME* dst, uint32_t flags, uint32_t width, uint32_t height, uint32_t ignored,
                       uint8_t* lumaTable, uint8_t* chromaTable, int32_t blackLines, int32_t fieldCount,
                       uint32_t codecCode, uint32_t quality, uint32_t singleFieldHeight);

// Converts the record src into the layout of dstFlags (rewrap, or through
// DCT coefficients when either side is an AVR layout 0x2100 / 0x2300).
uint32_t KVJPEG_Transcode(DFRAME* src, DFRAME* dst, uint32_t srcFlags, uint32_t dstFlags, uint32_t width,
                          uint32_t height, uint8_t* lumaTable, uint8_t* chromaTable, int32_t linesRemoved,
                          int32_t linesAdded, int32_t fieldCount);

// Rebuilds src into dst with its fields rearranged: 1 first field twice, 2
// and 4 second field twice, 3 swap, 5..8 a field of src2 (5: slot 1 := src2
// slot 1, 6: slot 1 := src2 slot 0, 7: slot 0 := src2 slot 1, 8: slot 0 :=
// src2 slot 0). dstFlags 0xFFFFFFFF keeps src's layout.
uint32_t KVJPEG_ChangeField(DFRAME* dst, uint32_t operation, DFRAME* src, uint32_t dstFlags, DFRAME* src2);

// Layout flags for a compression code (0 for codes it does not know).
uint32_t KVJPEG_FCC2JpgFlags(uint32_t fourcc, uint32_t subType);

#ifdef __cplusplus
}
#endif
