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

#ifdef __cplusplus
}
#endif
