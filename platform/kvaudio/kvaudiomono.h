// Sample pairs out of the layouts recorders store sound in: two mono
// tracks (left and right apart) into one interleaved stereo pair, and one
// pair out of an interleaved multi-channel frame. 24-bit (and 20-bit in 24)
// samples come out left-justified in 32 bits, the layout of every other
// 32-bit pair in the suite. bigEndian: the stored samples are big-endian
// (as QuickTime's "in24" without its little-endian flag); else little.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// n 16-bit samples of each mono buffer into n 16-bit stereo frames; a null
// right repeats the left. Answers n.
uint32_t AudioInterleaveDualMono2Stereo16(uint8_t* dst, const uint8_t* left, const uint8_t* right, uint32_t n,
                                          int bigEndian);
// n 32-bit samples of each mono buffer into n 32-bit stereo frames.
uint32_t AudioInterleaveDualMono2Stereo32(uint8_t* dst, const uint8_t* left, const uint8_t* right, uint32_t n,
                                          int bigEndian);
// n 3-byte samples of each mono buffer into n left-justified 32-bit frames.
uint32_t KVAudioConvertAES324DualMonoto32(uint8_t* dst, const uint8_t* left, const uint8_t* right, uint32_t n,
                                          int bigEndian);
// Channels `first` and `first + 1` of n frames of `channels` 3-byte
// samples into n left-justified 32-bit stereo frames; a pair past the
// frame's channels gives silence. Answers n.
uint32_t ExtractStereoPair24(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t channels, uint32_t first,
                             int bigEndian);
// The same for 2-byte samples into 16-bit stereo frames.
uint32_t ExtractStereoPair16(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t channels, uint32_t first,
                             int bigEndian);
// The same for 4-byte samples into 32-bit stereo frames.
uint32_t ExtractStereoPair32(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t channels, uint32_t first,
                             int bigEndian);

#ifdef __cplusplus
}
#endif
