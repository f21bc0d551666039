// JPEG 2000 helpers. Frames of two fields: each field is a codestream of
// its own, the second following the first's end-of-codestream marker.
// TR-01 (JPEG 2000 in MPEG transport streams): the access-unit header in
// front of each codestream and the J2K video descriptor of the PMT.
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

// The J2K access-unit header (elsm with frat, brat, fiel, tcod and bcol)
// followed by the `length` bytes of `codestream` into `out` (`room`
// bytes). An interlaced frame holds two codestreams, one a field
// (FindSecondFieldJp2k). `timecode` is the tcod word
// (HHMMSSFF, all ones when unknown), `dataRate` in kbit/s. The bytes
// written, or 0 when `room` is too small or the codestream is empty.
uint32_t AddHeaderJp2kTR01(uint8_t* out, uint32_t room, const uint8_t* codestream, uint32_t length, uint32_t height,
                           uint32_t rate, uint32_t scale, uint32_t dataRate, uint32_t timecode, int32_t interlaced);

// The J2K video descriptor (tag 0x32) into `out` (`room` bytes); its
// length, or 0 when it does not fit.
uint32_t BuildESInfoJp2kTR01(uint8_t* out, uint32_t room, uint32_t width, uint32_t height, uint32_t rate,
                             uint32_t scale, uint32_t dataRate, int32_t interlaced);


#ifdef __cplusplus
}
#endif
