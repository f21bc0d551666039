// Ancillary data carried in an audio pair: the de-embedder of the maker's
// audio library KVAudio (`audEvertzDeEmbed`). Our stand-in reads the bytes
// as one SMPTE 337 data burst in 24-bit mode on 32-bit stereo frames
// (samples left-justified, the 24 bits in bits 8-31; left and right
// subframes alternate): preamble Pa 0x96F872 and Pb 0xA54E1F, Pc with data
// type 29 in bits 0-4, data mode 2 (24-bit) in bits 5-6 and
// the error flag in bit 7, Pd the payload length in bits, then the payload
// three bytes a word, most significant first. It does not read 16- or
// 20-bit bursts, bursts split over two calls or more than one burst.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVAUDIO_ANC_DATA_TYPE 29u

// Results of audEvertzDeEmbed.
#define KVAUDIO_ANC_OK 0
#define KVAUDIO_ANC_BAD_ARGS (-1)
#define KVAUDIO_ANC_NONE (-2)       // no burst of ancillary data in the pair
#define KVAUDIO_ANC_ERROR (-3)      // a burst with its error flag, or a length that is not whole bytes
#define KVAUDIO_ANC_TOO_LONG (-4)   // the payload does not fit the output
#define KVAUDIO_ANC_CUT (-5)        // the pair ends inside the payload

// The burst's payload out of `bytes` bytes of 32-bit stereo frames:
// *length gives the room at out on entry and the bytes written on
// success; *status (when given) gets the burst's Pc word, 0 without one.
// Answers KVAUDIO_ANC_OK or one of the failures above (nothing written).
int32_t audEvertzDeEmbed(const uint8_t* audio, uint32_t bytes, uint8_t* out, uint32_t* length, uint32_t* status);

#ifdef __cplusplus
}
#endif
