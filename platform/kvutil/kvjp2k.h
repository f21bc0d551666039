// JPEG 2000 frames of two fields: each field is a codestream of its own,
// the second following the first's end-of-codestream marker.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the second codestream of a frame of `size` bytes starts: the first
// is walked from its SOC through its main header and tile-parts (SOT
// lengths) to its EOC, never past `size`; 0 when the frame does not start
// with a codestream, a length leads outside it, or no second codestream
// (SOC, SIZ) follows the first.
uint32_t FindSecondFieldJp2k(const uint8_t* data, uint32_t size);

#ifdef __cplusplus
}
#endif
