// TcRate: a rate accumulator (how many units, e.g. audio samples, belong to
// each video frame). Shared by the hardware layer and the file plug-ins
// that keep an audio cadence. Five signed 64-bit words, in this order.
#pragma once

#include <stdint.h>

struct TcRate {
  int64_t total;       // whole units accumulated
  int64_t remainder;   // carried fraction, in denominator units
  int64_t denominator;
  int64_t numerator;
  int64_t lastStep;    // units added by the last advance

  // numerator/denominator units per step; both reduced by 100 or 10 when
  // they share that factor. Total, remainder and last step become 0.
  void Set(int64_t numerator, int64_t denominator);
  // count units per second at rate/scale frames per second.
  void SetFromFps(uint32_t count, uint32_t rate, uint32_t scale);
  // Adds one step (numerator/denominator with the carried fraction) and
  // answers the units added; 0 with a denominator of 0.
  int64_t Advance();
};
static_assert(sizeof(TcRate) == 40, "TcRate is five 64-bit words");

// The LTC generator's cadence: whole samples per frame and per LTC bit (80
// a frame) handed out so that their sum never drifts, for a sample rate
// and the frame rate a timecode type names.
struct AudioCadence {
  // One render channel's bit clock.
  struct BitClock {
    uint32_t samplesPerBit = 0;
    uint32_t accumulator = 0;
    uint32_t remainder = 0;
    uint32_t modulus = 1;
    uint32_t bitIndex = 81;   // 81: no frame loaded
  };

  uint32_t sampleRate = 44100;
  uint8_t typeCode = 0;
  uint32_t samplesPerFrame = 0;   // whole part
  uint32_t frameRemainder = 0;    // the fraction over frameModulus
  uint32_t frameModulus = 1;
  uint32_t frameAccumulator = 0;
  uint32_t samplesPerBit = 0;     // whole part
  uint32_t samplesPerBit2 = 0;    // the same, kept for the second channel
  uint32_t bitRemainder = 0;
  uint32_t bitModulus = 1;
  BitClock channels[2];
  int32_t lastTimecode = -1;
  int32_t lastType = -1;

  // Frame and bit cadence from the sample rate and the type's frame rate
  // (1, 128: 24; 2, 4, 32, 64: 30000/1001; 8, 16: 25; else 30); both
  // channels' bit clocks start again and no frame is loaded.
  void SetRate();
  // This frame's samples: the whole part, one more when the carried
  // fraction reaches a whole sample.
  uint32_t NextFrame();
  // The next bit's samples on render channel ch (0 or 1).
  uint32_t NextBit(int ch);
};

// The base of a timecode type code (32 → 4, 64 → 2, 16 → 8, 132 → 128);
// a code that is not a timecode type leaves the record's type unchanged.
void SetTypeCode(AudioCadence& record, uint32_t code);
