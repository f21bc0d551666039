// SMPTE 12M linear timecode (LTC) frames, and a small LTC decoder over mono
// 16-bit samples for the board back-ends that read timecode out of an audio
// channel.
//
// An LTC frame is 80 bits sent in order bit 0 first:
//   0-3 frame units, 4-7 user group 1, 8-9 frame tens, 10 drop frame,
//   11 colour frame, 12-15 user 2, 16-19 second units, 20-23 user 3,
//   24-26 second tens, 27 flag (bi-phase correction at 30 and 24 fps),
//   28-31 user 4, 32-35 minute units, 36-39 user 5, 40-42 minute tens,
//   43 flag, 44-47 user 6, 48-51 hour units, 52-55 user 7, 56-57 hour tens,
//   58 flag, 59 flag (bi-phase correction at 25 fps), 60-63 user 8,
//   64-79 sync word 0011 1111 1111 1101.
// User bits as a 32-bit word hold group 1 in the low nibble, group 8 in the
// high one. Timecode type codes are those of TCConv (2 = 30, 4 = 29.97
// drop frame, 8 = 25, 1 and 128 = 24); the rates above 30 (16, 32, 64)
// count in frame pairs here, as LTC does, and read as their base rate.
#pragma once

#include <stdint.h>

class SMPTE_FRAME {
public:
  // Bit i of the frame is bit i % 16 of words[i / 16]. A reader shifts the
  // received bits in at the top (bit 79): after 80 of them the first one
  // sent is bit 0.
  uint16_t words[5] = {0, 0, 0, 0, 0};

  // Sync word as it lies in words[4] when the frame came in forwards, and
  // in words[0] when it came in backwards (bit order reversed).
  static constexpr uint16_t kSyncForward = 0xBFFC;
  static constexpr uint16_t kSyncBackward = 0x3FFD;

  // The start pattern: every bit 0.
  void Reset();
  // Shifts every bit one place down (bit 0 drops out) with a 0 at bit 79.
  void InsertZero();
  // Bit 79, the place a received 1 is set after InsertZero.
  void SetTopBit() { words[4] |= 0x8000; }
  int Bit(int i) const { return (words[i >> 4] >> (i & 15)) & 1; }
  // Bit order reversed (bit 0 <-> bit 79): a frame read backwards reads
  // forwards.
  void ReverseBits();
  // Forward sync word and every digit a timecode of the type (-1: any
  // type, frames below 30) can hold.
  bool IsValid(int32_t type) const;
  // The frame's timecode as a frame count of the type and its user bits.
  // type in: the type to count in (-1 or 0: from the frame, 4 when its
  // drop-frame bit is set, else 2); out: the type counted in. Answers 0,
  // or -1 (outputs untouched) for a frame that is not valid.
  int DecodeFrame(int32_t& frames, int32_t& userBits, int32_t& type) const;
  // Builds the frame of a frame count of the type (drop-frame bit for the
  // drop-frame types, the bi-phase correction bit so that every frame
  // starts on the same level) with the user bits. Answers 0, or -1 for a
  // count the type cannot hold (the frame is left as the start pattern).
  int SetFrame(int32_t frames, int32_t userBits, int32_t type);
};

// The base type the frame digits count in: 16 -> 8, 32 -> 4, 64 -> 2,
// 132 -> 128, 0 and unknown codes -> 2.
uint32_t smpteBaseType(uint32_t type);

extern "C" {

// Prepares the process-wide decoder: sample rate (Hz), bits per sample
// (only 16 is decoded), a reserved word, the channel of a pair the decode
// reads (kept for the caller) and the timecode type to count in. Answers 0,
// or -1 for a rate of 0 or a depth other than 16 (the decoder stays off).
int32_t smpteSetup(uint32_t sampleRate, uint32_t bits, uint32_t reserved, uint32_t channel, uint32_t tcType);
// The mono 16-bit samples the next smpteDecode calls read; the decoder's
// bit state carries over from the previous buffer.
void smpteDecodeSetBuffer(const void* samples, int32_t count);
// Reads on through the buffer: answers 0 with a complete frame's count,
// user bits and the type it counted in; 100 when the buffer is used up
// (outputs untouched); -1 when smpteSetup has not succeeded.
int32_t smpteDecode(int32_t* frames, int32_t* userBits, int32_t* type);

}
