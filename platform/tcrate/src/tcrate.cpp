#include "tcrate.h"

void TcRate::Set(int64_t n, int64_t d)
{
  total = 0;
  lastStep = 0;
  if (n % 100 == 0 && d % 100 == 0) {
    n /= 100;
    d /= 100;
  } else if (n % 10 == 0 && d % 10 == 0) {
    n /= 10;
    d /= 10;
  }
  remainder = 0;
  numerator = n;
  denominator = d;
}

int64_t TcRate::Advance()
{
  if (denominator == 0) {
    lastStep = 0;
    return 0;
  }
  int64_t b = numerator % denominator + remainder;
  remainder = b % denominator;
  int64_t step = numerator / denominator + b / denominator;
  total += step;
  lastStep = step;
  return step;
}

void TcRate::SetFromFps(uint32_t count, uint32_t rate, uint32_t scale)
{
  total = remainder = lastStep = 0;
  if (rate == 0 || scale == 0) {
    // No frame rate: no units per frame.
    Set(0, 0);
    return;
  }
  uint32_t f = (uint32_t)((double)rate / (double)scale);
  if (f == 28 || f == 29) Set((int64_t)count * 1001 / 10, 3000); // 29.97 family
  else if (f == 23) Set((int64_t)count * 1001 / 10, 2400);        // 23.976 family
  // The exact fraction: a whole division here would drop 44100 Hz at 24 fps
  // to 1837 every frame instead of 1837/1838.
  else Set((int64_t)count * scale, rate);
}
