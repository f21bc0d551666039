// Timecode and film data in a picture's blanking lines: VITC (SMPTE 12M
// vertical interval timecode, read from one line's luma) and the RP 215
// film-data packet (an ancillary packet of a VANC line).
//
// VITC: 90 bits across the line, each `width` / 96 samples wide (7.5 at
// 720, 20 at 1920): nine groups of a "1 0" sync pair and eight bits, least
// significant first; the ninth group is the CRC (x^8 + 1 over the 82 bits
// before it: CRC bit i is the parity of the bits at places i mod 8). The 64
// data bits are those of LTC: frame, second, minute and hour digits with the
// drop-frame, colour-frame, field-mark and binary-group flags, and the
// eight user-bit groups. The decoder finds the first sync edge by itself
// (anywhere in the line's first third) and reads levels against the line's
// own black and white.
#pragma once

#include <stdint.h>

#include "dframe.h"

#ifdef __cplusplus
extern "C" {
#endif

// Line formats (four-character codes, first character most significant).
#define KVVITC_FMT_2VUY 0x32767579u  // 8-bit 4:2:2, bytes Cb Y Cr Y
#define KVVITC_FMT_YUY2 0x59555932u  // 8-bit 4:2:2, bytes Y Cb Y Cr
#define KVVITC_FMT_V210 0x76323130u  // 10-bit 4:2:2, six pixels in 16 bytes
#define KVVITC_FMT_Y800 0x59383030u  // 8-bit luma only

// Reads the VITC of one line of `width` pixels. *type is the timecode
// type (TCConv's codes) the count is made in; for the 30-frame types 2 and
// 4 it is set to 4 or 2 by the line's drop-frame flag. On success *frames
// gets the timecode as a frame count of that type and *userBits the eight
// user-bit groups (group 1 in bits 0-3). Answers 1 when the line held a
// VITC word whose syncs and CRC are right, 0 otherwise (outputs untouched).
// Any output pointer may be null.
int vitcDecode(const void* line, uint32_t format, uint32_t width, uint32_t* frames, uint32_t* userBits,
               uint32_t* type);

// The 90-bit VITC word of a frame count of `type` (the drop-frame flag set
// for the drop-frame types, field mark `field2`) written into one line of
// `width` pixels: black (16, 64 in 10 bits) with the 1 bits at luma 192
// (768), from sample `start` on. Samples outside the word keep their
// value. Answers 1, or 0 for a line too short for the word or an unknown
// format.
int vitcEncode(void* line, uint32_t format, uint32_t width, uint32_t start, uint32_t frames, uint32_t userBits,
               uint32_t type, int field2);

// RP 215 film data: finds the ancillary packet DID 0x51, SDID 0x01 in one
// VANC line of `width` pixels (`fourcc` 'v210': 8-bit lines lose the
// words' low bits; HD lines carry it in the luma samples, lines of 720
// pixels or fewer in the whole sample stream) and
// copies its user data words (their low eight bits) to `out`. *length is
// the room of `out` on entry and the bytes written on success. A packet
// with a wrong parity bit or checksum, or longer than the room, is not
// taken. `type`, `frame` and `work` are accepted for the caller's sake and
// not needed here (may be 0 / null). Answers 1 when a packet was taken, 0
// otherwise.
int rp215Decode(const void* line, uint32_t type, uint32_t fourcc, uint32_t width, DFRAME* frame, void* work,
                uint8_t* out, uint32_t* length);

#ifdef __cplusplus
}
#endif
