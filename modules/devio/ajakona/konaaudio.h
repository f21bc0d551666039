// The sound half of an AJA channel's frame: the card's block of 32-bit
// words (6, 8 or 16 channels a sample frame) split into the stereo pair
// frames a record hands on, and the pair frames a play takes merged into
// the block, both at the owner's sample depth.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct DFRAME;

namespace kona {

constexpr uint32_t kAudioCombineBytes = 0x100000;   // the board's combine buffer
constexpr uint32_t kMaxPairBytes = 33400;           // one pair's audio of one frame
// Room before a capture's sound in the combine buffer: the words of a
// sample frame begun in the last transfer go there, before the words that
// complete it.
constexpr uint32_t kAudioLeadBytes = 64;

// The card's block layout: 16, 8, else 6 channels.
uint32_t blockChannels(uint32_t cardChannels);
// Pairs carry 32-bit samples at 20, 24 and 32 bits, 16-bit otherwise.
bool widePairs(uint32_t audioBits);
// Bytes of one pair's sample frame at that depth.
inline uint32_t pairSampleBytes(uint32_t audioBits) { return widePairs(audioBits) ? 8 : 4; }

// Sample frames of a record pair from a block of `bytes` (whole sample
// frames only; none from 128 bytes or less), cut to what a pair frame may
// hold ("Too many audio bytes for supplied disk buffer").
uint32_t recordPairSamples(uint32_t bytes, uint32_t channels, uint32_t audioBits, uint32_t boardNumber);

// Splits n sample frames of the block into the pair frames (pairs[0..7]),
// each written from its current length on and grown by the pair's bytes.
// Pairs without a frame go to `scratch` (room for n pair samples); with 6
// channels pair 4 and with fewer than 16 pairs 5-8 get nothing. Every
// present frame must hold n more samples (the caller allocates them so).
void splitRecordAudio(const uint8_t* block, uint32_t channels, uint32_t audioBits, uint32_t n,
                      DFRAME* const* pairs, uint8_t* scratch);

// Silences, in the pair frames pairs[0..pairCount-1] (pairs without a
// frame skipped), each channel whose bit in `active` is clear (bit 2k the
// left of pair k + 1, bit 2k + 1 its right).
void muteInactiveChannels(DFRAME* const* pairs, uint32_t pairCount, uint32_t audioBits, uint32_t active);

// The block of a play: sample frames from pair 1 (its length at the depth),
// or `silentSamples` without it; every pair without data, or past the
// block's channels, is silence, and a pair shorter than the block ends in
// silence. -1 (with the log "Too many bytes for audio combine buffer")
// when the block would pass `capacity` bytes: nothing is written. Else 0
// and *samples the block's sample frames.
int32_t mergePlayAudio(uint8_t* block, size_t capacity, uint32_t channels, uint32_t audioBits,
                       DFRAME* const* pairs, uint32_t silentSamples, uint32_t boardNumber, size_t* samples);

} // namespace kona
