// Sound samples per video frame without drift: a rate of numerator /
// divisor samples a frame handed out in whole steps whose sum over every
// `divisor` steps is exactly the numerator (48 kHz at 29.97: 1601 or 1602,
// 8008 every five frames).
#pragma once

#include <cstdint>

struct SampleCadence {
  int64_t total = 0;      // samples stepped so far
  int64_t remainder = 0;  // the fraction carried, in 1 / divisor
  int64_t divisor = 0;
  int64_t numerator = 0;
  int64_t last = 0;       // the last step

  static void Set(SampleCadence* c, int64_t numerator, int64_t divisor)
  {
    c->total = c->last = 0;
    if (numerator % 100 == 0 && divisor % 100 == 0) numerator /= 100, divisor /= 100;
    else if (numerator % 10 == 0 && divisor % 10 == 0) numerator /= 10, divisor /= 10;
    c->remainder = 0;
    c->numerator = numerator;
    c->divisor = divisor;
  }

  // Samples a frame of `rate` / `scale` frames a second. The NTSC rates
  // count exactly in 1001ths.
  static void SetRates(SampleCadence* c, uint32_t sampleRate, uint32_t rate, uint32_t scale)
  {
    c->total = c->remainder = c->last = 0;
    if (!rate || !scale) {
      Set(c, 0, 0);
      return;
    }
    const int64_t f = int64_t(double(rate) / double(scale));
    if (f == 28 || f == 29) Set(c, int64_t(sampleRate) * 1001 / 10, 3000);
    else if (f == 23) Set(c, int64_t(sampleRate) * 1001 / 10, 2400);
    else if (rate <= 100) Set(c, int64_t(sampleRate) * scale, rate);
    else Set(c, int64_t(scale) * (sampleRate / 100), rate / 100);
  }

  static int64_t Step(SampleCadence* c)
  {
    if (c->divisor == 0) {
      c->last = 0;
      return 0;
    }
    const int64_t carry = c->remainder + c->numerator % c->divisor;
    const int64_t step = c->numerator / c->divisor + carry / c->divisor;
    c->remainder = carry % c->divisor;
    c->total += step;
    c->last = step;
    return step;
  }
};
