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

// A JPEG 2000 access unit as TR-01 carries it: the elementary stream
// header ("elsm": frame rate, maximum bit rate and each field's code
// stream size, for an interlaced picture the field order, the time code,
// the colour) followed by the code stream(s) of `length` bytes. For an
// interlaced picture `firstField` is the first field's bytes (0: the
// picture is split where the first code stream ends). `dataRate` in
// kilobits per second (0: 200 Mb/s); `timecode` as 0xHHMMSSFF in binary
// bytes (all ones when unknown); `upperFirst` non-zero when the upper
// field leads. The bytes written to `dest`, 0 when they do not fit
// `capacity` or an interlaced picture holds no second code stream.
uint32_t AddHeaderJp2kTR01(uint8_t* dest, uint32_t capacity, const uint8_t* codestream, uint32_t length,
                           uint32_t firstField, int32_t height, uint32_t rate, uint32_t scale, uint32_t dataRate,
                           uint32_t timecode, int interlaced, int upperFirst);

// The J2K video descriptor (tag 0x32) into `out` (`room` bytes); its
// length, or 0 when it does not fit.
uint32_t BuildESInfoJp2kTR01(uint8_t* out, uint32_t room, uint32_t width, uint32_t height, uint32_t rate,
                             uint32_t scale, uint32_t dataRate, int32_t interlaced);


#ifdef __cplusplus
}
#endif
