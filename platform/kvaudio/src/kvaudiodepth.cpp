// Sample-depth splits and merges between a card's block of 32-bit words and
// stereo pairs (kvaudiopairs.h). The 16-channel forms, the ones a card
// moves every frame, go four (or two) sample frames at a time through
// SSE2 transposes; other channel counts and the tails take the plain loop.
#include "kvaudiopairs.h"

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline uint32_t load32(const uint8_t* p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Two words of one block frame into a pair's sample frame.
template <bool Narrow>
inline void putPair(uint8_t* out, const uint8_t* words)
{
  if (Narrow) store32(out, (load32(words) >> 16) | (load32(words + 4) & 0xFFFF0000u));
  else memcpy(out, words, 8);
}

template <bool Narrow>
void split(const uint8_t* src, uint8_t* const* p, uint32_t channels, uint32_t from, uint32_t count)
{
  constexpr size_t kOut = Narrow ? 4 : 8;
  const uint32_t pairs = channels / 2;
  for (uint32_t k = 0; k < pairs; ++k) {
    uint8_t* out = p[k];
    if (!out) continue;
    const uint8_t* in = src + size_t(k) * 8;
    for (uint32_t i = from; i < count; ++i) putPair<Narrow>(out + size_t(i) * kOut, in + size_t(i) * channels * 4);
  }
}

// A pair's sample frame into two words of a block frame.
template <bool Wide>
inline void getPair(uint8_t* words, const uint8_t* in)
{
  if (Wide) {
    const uint32_t v = load32(in);
    store32(words, v << 16);
    store32(words + 4, v & 0xFFFF0000u);
  } else {
    memcpy(words, in, 8);
  }
}

template <bool Wide>
void merge(uint8_t* buf, const uint8_t* const* f, uint32_t pairs, uint32_t channels, uint32_t from, uint32_t n)
{
  constexpr size_t kIn = Wide ? 4 : 8;
  const uint32_t used = pairs < (channels + 1) / 2 ? pairs : (channels + 1) / 2;
  for (uint32_t k = 0; k < used; ++k) {
    const uint8_t* in = f[k];
    uint8_t* out = buf + size_t(k) * 8;
    const bool both = 2 * k + 1 < channels;
    for (uint32_t i = from; i < n; ++i) {
      uint8_t* w = out + size_t(i) * channels * 4;
      uint8_t two[8] = {};
      if (in) getPair<Wide>(two, in + size_t(i) * kIn);
      memcpy(w, two, both ? 8 : 4);
    }
  }
}

// The channel count the four-pair forms read: twice the last pair given.
uint32_t channelsOf(uint8_t* const* p)
{
  for (uint32_t k = 4; k > 0; --k)
    if (p[k - 1]) return 2 * k;
  return 0;
}

#if defined(__SSE2__)
inline __m128i loadu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 4x4 transpose of 32-bit lanes.
inline void transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// Four block frames of 16 channels: for each half (pairs 0-3, 4-7) the
// upper halves of the words packed, one register per frame, transposed to
// one register per pair.
uint32_t split16Narrow(const uint8_t* src, uint8_t* const* p, uint32_t count)
{
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint8_t* s = src + size_t(i) * 64;
    for (int half = 0; half < 2; ++half) {
      __m128i r[4];
      for (int f = 0; f < 4; ++f) {
        const uint8_t* w = s + f * 64 + half * 32;
        r[f] = _mm_packs_epi32(_mm_srai_epi32(loadu(w), 16), _mm_srai_epi32(loadu(w + 16), 16));
      }
      transpose(r[0], r[1], r[2], r[3]);
      for (int k = 0; k < 4; ++k)
        if (uint8_t* out = p[half * 4 + k]) storeu(out + size_t(i) * 4, r[k]);
    }
  }
  return i;
}

// Two block frames of 16 channels: each register holds two pairs of one
// frame; the 64-bit halves of the two frames' registers make the pairs'.
uint32_t split16Wide(const uint8_t* src, uint8_t* const* p, uint32_t count)
{
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const uint8_t* s = src + size_t(i) * 64;
    for (int k = 0; k < 4; ++k) {
      const __m128i a = loadu(s + k * 16), b = loadu(s + 64 + k * 16);
      if (uint8_t* out = p[2 * k]) storeu(out + size_t(i) * 8, _mm_unpacklo_epi64(a, b));
      if (uint8_t* out = p[2 * k + 1]) storeu(out + size_t(i) * 8, _mm_unpackhi_epi64(a, b));
    }
  }
  return i;
}

// Four frames of eight 16-bit pairs into four block frames of 16 words.
uint32_t merge16Wide(uint8_t* buf, const uint8_t* const* f, uint32_t n)
{
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint8_t* d = buf + size_t(i) * 64;
    for (int half = 0; half < 2; ++half) {
      __m128i r[4];
      for (int k = 0; k < 4; ++k) {
        const uint8_t* in = f[half * 4 + k];
        r[k] = in ? loadu(in + size_t(i) * 4) : zero;
      }
      transpose(r[0], r[1], r[2], r[3]);
      for (int fr = 0; fr < 4; ++fr) {
        uint8_t* w = d + fr * 64 + half * 32;
        storeu(w, _mm_unpacklo_epi16(zero, r[fr]));
        storeu(w + 16, _mm_unpackhi_epi16(zero, r[fr]));
      }
    }
  }
  return i;
}

// Two frames of eight 32-bit pairs into two block frames of 16 words.
uint32_t merge16(uint8_t* buf, const uint8_t* const* f, uint32_t n)
{
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    uint8_t* d = buf + size_t(i) * 64;
    for (int k = 0; k < 4; ++k) {
      const uint8_t* l = f[2 * k];
      const uint8_t* r = f[2 * k + 1];
      const __m128i a = l ? loadu(l + size_t(i) * 8) : zero;
      const __m128i b = r ? loadu(r + size_t(i) * 8) : zero;
      storeu(d + k * 16, _mm_unpacklo_epi64(a, b));
      storeu(d + 64 + k * 16, _mm_unpackhi_epi64(a, b));
    }
  }
  return i;
}
#else
uint32_t split16Narrow(const uint8_t*, uint8_t* const*, uint32_t) { return 0; }
uint32_t split16Wide(const uint8_t*, uint8_t* const*, uint32_t) { return 0; }
uint32_t merge16Wide(uint8_t*, const uint8_t* const*, uint32_t) { return 0; }
uint32_t merge16(uint8_t*, const uint8_t* const*, uint32_t) { return 0; }
#endif

} // namespace

uint32_t AudioDeinterleave32to16(const uint8_t* src, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4,
                                 uint32_t count)
{
  uint8_t* const p[4] = {p1, p2, p3, p4};
  if (!src) return 0;
  split<true>(src, p, channelsOf(p), 0, count);
  return count;
}

extern "C" {

uint32_t AudioDeinterleave32to32(const uint8_t* src, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4,
                                 uint32_t count)
{
  uint8_t* const p[4] = {p1, p2, p3, p4};
  if (!src) return 0;
  split<false>(src, p, channelsOf(p), 0, count);
  return count;
}

uint32_t AudioDeinterleave32to32_16(const uint8_t* src, uint8_t* const* p, uint32_t count)
{
  if (!src || !p) return 0;
  split<false>(src, p, 16, split16Wide(src, p, count), count);
  return count;
}

uint32_t AudioDeinterleave32to16_16(const uint8_t* src, uint8_t* const* p, uint32_t count)
{
  if (!src || !p) return 0;
  split<true>(src, p, 16, split16Narrow(src, p, count), count);
  return count;
}

uint32_t AudioInterleave16to32(uint8_t* buf, const uint8_t* f0, const uint8_t* f1, const uint8_t* f2,
                               const uint8_t* f3, uint32_t n, uint32_t channels)
{
  if (!buf || channels == 0 || channels > 8) return 0;
  const uint8_t* f[4] = {f0, f1, f2, f3};
  merge<true>(buf, f, 4, channels, 0, n);
  return n;
}

uint32_t AudioInterleave16to32_16(uint8_t* buf, const uint8_t* const* f, uint32_t n, uint32_t channels)
{
  if (!buf || !f || channels == 0 || channels > 16) return 0;
  merge<true>(buf, f, 8, channels, channels == 16 ? merge16Wide(buf, f, n) : 0, n);
  return n;
}

uint32_t AudioInterleave24to32_16(uint8_t* buf, const uint8_t* const* f, uint32_t n, uint32_t channels)
{
  if (!buf || !f || channels == 0 || channels > 16) return 0;
  merge<false>(buf, f, 8, channels, channels == 16 ? merge16(buf, f, n) : 0, n);
  return n;
}

} // extern "C"
