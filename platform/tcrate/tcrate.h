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
