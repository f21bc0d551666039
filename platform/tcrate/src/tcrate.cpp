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

namespace {

uint64_t gcd(uint64_t a, uint64_t b)
{
  while (b) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// n/d as a whole part and a reduced remainder over its modulus.
void split(uint64_t n, uint64_t d, uint32_t* whole, uint32_t* remainder, uint32_t* modulus)
{
  if (d == 0) {
    *whole = *remainder = 0;
    *modulus = 1;
    return;
  }
  const uint64_t g = gcd(n, d);
  n /= g;
  d /= g;
  *whole = uint32_t(n / d);
  *remainder = uint32_t(n % d);
  *modulus = uint32_t(d);
}

// One step of a whole-plus-fraction cadence.
uint32_t step(uint32_t whole, uint32_t remainder, uint32_t modulus, uint32_t* accumulator)
{
  *accumulator += remainder;
  if (*accumulator >= modulus) {
    *accumulator -= modulus;
    return whole + 1;
  }
  return whole;
}

} // namespace

void AudioCadence::SetRate()
{
  uint64_t a = 30, b = 1;
  switch (typeCode) {
  case 1: case 128: a = 24; break;
  case 2: case 4: case 32: case 64: a = 30000, b = 1001; break;
  case 8: case 16: a = 25; break;
  default: break;
  }
  split(uint64_t(sampleRate) * b, a, &samplesPerFrame, &frameRemainder, &frameModulus);
  frameAccumulator = 0;
  split(uint64_t(sampleRate) * b, a * 80, &samplesPerBit, &bitRemainder, &bitModulus);
  samplesPerBit2 = samplesPerBit;
  for (BitClock& c : channels) {
    c.samplesPerBit = samplesPerBit;
    c.accumulator = 0;
    c.remainder = bitRemainder;
    c.modulus = bitModulus;
    c.bitIndex = 81;
  }
  lastTimecode = lastType = -1;
}

uint32_t AudioCadence::NextFrame() { return step(samplesPerFrame, frameRemainder, frameModulus, &frameAccumulator); }

uint32_t AudioCadence::NextBit(int ch)
{
  BitClock& c = channels[ch == 1 ? 1 : 0];
  return step(c.samplesPerBit, c.remainder, c.modulus, &c.accumulator);
}

void SetTypeCode(AudioCadence& record, uint32_t code)
{
  switch (code) {
  case 1: record.typeCode = 1; break;
  case 2: case 64: record.typeCode = 2; break;
  case 4: case 32: record.typeCode = 4; break;
  case 8: case 16: record.typeCode = 8; break;
  case 128: case 132: record.typeCode = 128; break;
  default: break;
  }
}
