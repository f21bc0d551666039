// SMPTE 302M (AES3 audio in MPEG transport streams) and packed PCM pair
// extraction: the channel pair at `offset` of a multichannel unit into the
// reader's stereo output layouts.
//
// 302M packs each pair of channels into 5 (16-bit), 6 (20-bit) or 7 (24-bit)
// bytes, least significant bit first in every byte, with the AES3 V, U, C
// and F bits after each sample. The 16-bit form is written as 16-bit stereo
// (4-byte frames), the 20- and 24-bit forms as 32-bit stereo, left-justified.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `frames` sample frames of `channels` channels (2, 4, 6 or 8) from `src`,
// the pair starting at channel `offset` (even) into `dst`. Answers 0, or
// 0xFFFFFFFF for a channel count or offset that does not fit.
uint32_t KVAudioDeinterleaveAES_302_16bit_toStereo32(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                      uint32_t offset, uint32_t frames);
uint32_t KVAudioDeinterleaveAES_302_20bit_toStereo32(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                      uint32_t offset, uint32_t frames);
uint32_t KVAudioDeinterleaveAES_302_24bit_toStereo32(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                      uint32_t offset, uint32_t frames);
// The writing side: `frames` sample frames of `channels` interleaved
// channels (16-bit or 32-bit left-justified samples) at `src`, the pair
// starting at channel `offset` (even), into 302M 20-bit pair words (6 bytes
// a frame) at dst + 4, leaving the 4 bytes of the AES3 data header to the
// caller. `reserved` is 0. Answers 0, or 0xFFFFFFFF for a channel count or
// offset that does not fit.
uint32_t KVAudioInterleaveStereo16bitStereo_toAES_302_20bit(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                            uint32_t reserved, uint32_t offset, uint32_t frames);
uint32_t KVAudioInterleaveStereo32bitStereo_toAES_302_20bit(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                            uint32_t reserved, uint32_t offset, uint32_t frames);
// Big-endian 16-bit PCM of `stride` bytes a sample frame (stride / 2
// channels): the channels `offset` and `offset` + 1 (only `offset` when
// `outChannels` is 1) of `frames` frames into native 16-bit frames at dst.
uint32_t KVAudioConvert16Stereoto16(uint8_t* dst, const uint8_t* src, uint32_t frames, uint32_t outChannels,
                                    uint32_t offset, uint32_t stride);
// Big-endian 24-bit PCM, likewise, into 32-bit left-justified samples.
uint32_t KVAudioConvert24Stereoto32(uint8_t* dst, const uint8_t* src, uint32_t frames, uint32_t outChannels,
                                    uint32_t offset, uint32_t stride);
// An AES67 (RTP L24) payload: `frames` sample frames of `channels`
// big-endian 24-bit samples, the pair starting at channel `offset` into
// 32-bit left-justified stereo (8 bytes a frame, whatever the channel
// count). Answers 0, or 0xFFFFFFFF for a null buffer, a pair past the
// channels or more than 64 channels (nothing written).
uint32_t KVAudioAES67_24To32(const uint8_t* src, uint8_t* dst, uint32_t offset, uint32_t channels, uint32_t frames);

#ifdef __cplusplus
}
#endif
