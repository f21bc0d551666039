// Weaving of pictures whose two fields are stored one after the other.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Weaves two separately stored fields into one interleaved picture of
// |height| rows: row 2k comes from row k of fieldA, row 2k + 1 from row k of
// fieldB (fieldA holds the extra row of an odd height). Each row is `width`
// 32-bit units (4 x width bytes) read every srcPitch bytes and written
// every dstPitch bytes. dst must not overlap either field. Answers PC_OK,
// PC_ERR_ARG (a null pointer, overlapping buffers) or PC_ERR_SIZE.
uint32_t ccnvt_fld_sep_to_mix32(void* dst, int32_t dstPitch, const void* fieldA, const void* fieldB,
                                int32_t srcPitch, int32_t width, int32_t height);

// Motion-adaptive de-interlace of |height| rows of bytesPerLine bytes from
// src into dst (dst may be src): one field is kept and the other field's rows
// are rebuilt where the picture moved between the two fields. The picture is
// taken as 32-bit units (a BGRA pixel, a 2vuy pixel pair, a v210 word); a
// unit is either kept or replaced whole, so any packed layout stays valid.
// A unit of a rebuilt row "deviates" by how far its bytes lie outside the
// range spanned by the same bytes of the kept rows above and below (the one
// kept neighbour at the picture's edge); its deviation is its worst byte's.
//   motion   (25): a unit deviating by more than this starts moving;
//   hold     (22): once moving, following units along the row stay moving
//                  while they deviate by more than this (hysteresis, so the
//                  edge of a moving object is not ragged); hold <= motion;
//   rowShare (20): when more than this percentage of a row's units move, the
//                  whole row is rebuilt (a pan or a cut between the fields);
//   keepField (1): 1 keeps rows 0, 2, 4 ..., 2 keeps rows 1, 3, 5 ....
// A moving unit takes the kept row above it (below for a first row). The
// bytes past the last whole unit follow the source. width must be positive
// and bytesPerLine at least 4. Answers PC_OK, PC_ERR_ARG (a null pointer,
// partly overlapping pictures), PC_ERR_SIZE (also a row too long for the
// per-thread row buffer) or PC_ERR_MODE (a keepField or threshold out of
// range: motion and hold 0..255, rowShare 0..100).
uint32_t ccnvt_deinterlace_rgb(void* dst, const void* src, int32_t width, int32_t height, int32_t bytesPerLine,
                               int32_t motion, int32_t hold, int32_t rowShare, int32_t keepField);

#ifdef __cplusplus
}
#endif
