// Stereo pairs to interleaved multi-channel buffers and per-channel peak
// levels, for the scope engine's meters and its monitor output. A pair
// buffer holds frames of two samples (16-bit, or 32-bit left-justified);
// a null pair reads as silence. Peaks are on the 0..65535 scale (full
// scale 65535: a 16-bit sample counts twice its magnitude, a 32-bit one its
// magnitude >> 15), saturating.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// count 32-bit stereo frames of src to 16-bit stereo frames (the upper 16
// bits of each sample) in dst; the extra outputs are not written (pass
// null, 0). Answers count.
uint32_t AudioDeinterleave32to16(const uint8_t* src, uint8_t* dst, uint8_t* unused, uint32_t unusedCount,
                                 uint32_t count);
// n frames of 16-bit pairs f0..f3 (channels C, 2 to 8) interleaved into buf
// as C 16-bit samples a frame; _16: pairs f[0..7], C up to 16.
uint32_t AudioInterleave16to16(uint8_t* buf, const uint8_t* f0, const uint8_t* f1, const uint8_t* f2,
                               const uint8_t* f3, uint32_t n, uint32_t channels);
uint32_t AudioInterleave16to16_16(uint8_t* buf, const uint8_t* const* f, uint32_t n, uint32_t channels);
// n frames of 32-bit pairs (20- or 24-bit samples left-justified) into buf
// as 8 32-bit samples a frame (4 pairs).
uint32_t AudioInterleave24to32(uint8_t* buf, const uint8_t* f0, const uint8_t* f1, const uint8_t* f2,
                               const uint8_t* f3, uint32_t n);
// n frames of 32-bit pairs into buf as C 32-bit samples a frame (C up to 8;
// _16: pairs f[0..7], C up to 16).
uint32_t AudioInterleave32to32(uint8_t* buf, const uint8_t* f0, const uint8_t* f1, const uint8_t* f2,
                               const uint8_t* f3, uint32_t n, uint32_t channels);
uint32_t AudioInterleave32to32_16(uint8_t* buf, const uint8_t* const* f, uint32_t n, uint32_t channels);
// Sample-depth conversions between a card's interleaved block of 32-bit
// words and stereo pairs. Counts are sample frames. In the four-pair forms
// the block's channel count is twice the number of the last pair given
// (p4 given: 8, p4 null: 6, only p1: 2); a null pair before it is skipped.
// The _16 forms work on 16-channel blocks; null pairs are skipped (split)
// or read as silence (interleave). 32to16: the upper 16 bits of each word;
// 16to32: each sample into the upper 16 bits of a word. Answer count, 0
// for a null block.
uint32_t AudioDeinterleave32to32(const uint8_t* src, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4,
                                 uint32_t count);
uint32_t AudioDeinterleave32to32_16(const uint8_t* src, uint8_t* const* p, uint32_t count);
uint32_t AudioDeinterleave32to16_16(const uint8_t* src, uint8_t* const* p, uint32_t count);
// n frames of 16-bit pairs f0..f3 into buf as C 32-bit words a frame (C up
// to 8; _16: pairs f[0..7], C up to 16).
uint32_t AudioInterleave16to32(uint8_t* buf, const uint8_t* f0, const uint8_t* f1, const uint8_t* f2,
                               const uint8_t* f3, uint32_t n, uint32_t channels);
uint32_t AudioInterleave16to32_16(uint8_t* buf, const uint8_t* const* f, uint32_t n, uint32_t channels);
// n frames of 32-bit pairs f[0..7] (20- or 24-bit samples left-justified)
// into buf as C 32-bit words a frame, C up to 16.
uint32_t AudioInterleave24to32_16(uint8_t* buf, const uint8_t* const* f, uint32_t n, uint32_t channels);
// Peaks of n frames of an interleaved buffer of C channels (at most 16)
// whose bytes are bounded by `bytes`: levels[c] for each channel whose bit
// table entry is non-zero, 0 for the others. Answers the frames measured.
uint32_t AudioChannelPeaks16(const uint8_t* buf, uint32_t channels, uint32_t bytes, uint32_t n,
                             const uint32_t* channelBits, uint16_t* levels);
uint32_t AudioChannelPeaks32(const uint8_t* buf, uint32_t channels, uint32_t bytes, uint32_t n,
                             const uint32_t* channelBits, uint16_t* levels);
// count samples of two float planes (full scale +-1.0; a null right plane
// is silence) into stereo frames of dst, step frames apart (1: packed):
// 16-bit when bits is 16, else 32-bit. Rounded to nearest and saturated,
// as ffmpeg converts float to s16/s32. Answers count.
uint32_t KVAudioConvertFloatToStereoPcm(const float* left, const float* right, uint8_t* dst, uint32_t bits,
                                        uint32_t count, uint32_t step);
// Multiplies count 16-bit (or 32-bit) samples by gain, truncating toward
// zero and saturating at the sample range.
void AudioGain16(int16_t* s, uint32_t count, float gain);
void AudioGain32(int32_t* s, uint32_t count, float gain);

#ifdef __cplusplus
}

// The four-pair split to 16-bit pairs (channel count as for
// AudioDeinterleave32to32). The C name above keeps its stereo form.
uint32_t AudioDeinterleave32to16(const uint8_t* src, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4,
                                 uint32_t count);
#endif
