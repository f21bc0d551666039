// Sine-burst finder: windows of the samples are tested for one tone (its
// frequency from the interpolated zero crossings, its share of the energy
// by a Goertzel filter at that frequency); in the first tonal window the
// burst's start is the zero crossing before its first large sample.
#include "kvaudiofind.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <new>

struct KVAudioFind {
  double rate, minFrequency, tonality;
  uint32_t block;
  int32_t minLevel;
  int64_t hit;
};

namespace {

// Frequency of the tone in s[0..n) from its first and last zero crossing
// (interpolated), 0 with fewer than three crossings.
double crossingFrequency(const int16_t* s, uint32_t n, double rate)
{
  double first = -1, last = -1;
  uint32_t crossings = 0;
  for (uint32_t i = 1; i < n; ++i) {
    const int32_t a = s[i - 1], b = s[i];
    if ((a < 0 && b >= 0) || (a >= 0 && b < 0)) {
      const double t = (i - 1) + (b == a ? 0.0 : double(a) / double(a - b));
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 3 || last <= first) return 0;
  return (crossings - 1) / 2.0 * rate / (last - first);
}

// The share of the energy of s[0..n) that a tone of frequency f carries.
double toneShare(const int16_t* s, uint32_t n, double f, double rate)
{
  const double w = 2 * M_PI * f / rate, c = 2 * cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double x = s[i];
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x * x;
  }
  if (energy <= 0) return 0;
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * power / n / energy;
}

} // namespace

extern "C" {

KVAudioFind* kvAudioFindOpen(float rate, float minFrequency, int32_t blockSamples, float tonality, int32_t minLevel)
{
  if (!(rate > 0) || blockSamples <= 0 || minLevel <= 0) return nullptr;
  KVAudioFind* h = new (std::nothrow) KVAudioFind();
  if (!h) return nullptr;
  h->rate = rate;
  h->minFrequency = std::max(0.0f, minFrequency);
  h->block = uint32_t(blockSamples);
  h->tonality = std::min(std::max(double(tonality), 0.0), 1.0);
  h->minLevel = minLevel;
  h->hit = -1;
  return h;
}

int32_t kvAudioFindSineBursts(KVAudioFind* h, const int16_t* s, uint32_t count)
{
  if (!h) return -1;
  h->hit = -1;
  if (!s || count == 0) return -1;
  const uint32_t span = 4 * h->block;
  for (uint32_t b = 0; b < count; b += h->block) {
    const uint32_t n = std::min(span, count - b);
    if (n < h->block) break;
    int32_t peak = 0;
    for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(int32_t(s[b + i])));
    if (peak < h->minLevel) continue;
    const double f = crossingFrequency(s + b, n, h->rate);
    if (f < h->minFrequency || f <= 0 || f >= h->rate / 2) continue;
    if (toneShare(s + b, n, f, h->rate) < h->tonality) continue;
    // The window is mostly tone: its start lies at most a fifth of the
    // window before it. Its first large sample is within a quarter period
    // of the start; the start is the sample after the crossing before it.
    const uint32_t from = b > h->block ? b - h->block : 0;
    uint32_t i = from;
    while (i < b + n && std::abs(int32_t(s[i])) * 2 < peak) ++i;
    if (i >= b + n) continue;
    const bool up = s[i] > 0;
    while (i > 0 && (up ? s[i - 1] > 0 : s[i - 1] < 0)) --i;
    h->hit = int64_t(i);
    return 0;
  }
  return -1;
}

int64_t kvAudioFindGetHit(const KVAudioFind* h) { return h ? h->hit : -1; }

void kvAudioFindClose(KVAudioFind* h) { delete h; }

} // extern "C"
