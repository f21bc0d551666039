// 8-bit edge filters on byte lanes, for the SSE4.1 and AVX2 files (each
// builds its own copy for its instruction set; the AVX2 one moves partly
// filtered rows by masked loads and stores). Sixteen lines fill a 128-bit
// register, no widening. The clipped delta of p0 and q0 is built from byte
// averages offset by 161 and applied with saturating byte steps, which are
// the clip to [0, 255]; p1 and q1 are a halved average between saturated
// bounds; the strength-4 sums of up to eight samples, which exceed a byte,
// come from averages set right by the low bit of their sum modulo 256.
// Lines of strength 0 are neither read nor written, except inside a
// macroblock whose vertical luma edges go through one transpose (every row
// has a strength there). Same results as the portable filters, sample for
// sample.
#pragma once

#include <smmintrin.h>
#include <stdint.h>
#include <string.h>

#include "deblock.h"

// Inlined whole into each entry: as calls, the lines' registers would
// pass through memory. The loops over rows, groups and columns are
// unrolled for the same reason (GCC kept several of them as loops at -O2,
// their registers indexed in memory).
#define DEBLOCK_BYTES_INLINE inline __attribute__((always_inline))

namespace intradec {
namespace deblockbytes {
namespace {


inline __m128i absDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// All ones where d >= t.
inline __m128i notBelow(__m128i d, __m128i t) { return _mm_cmpeq_epi8(_mm_subs_epu8(t, d), _mm_setzero_si128()); }

struct Lines {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// (p2 + ((p0 + q0 + 1) >> 1)) >> 1 clipped to p1 ± tc0.
DEBLOCK_BYTES_INLINE __m128i sideTap(__m128i p1, __m128i p2, __m128i mid, __m128i tc0)
{
  const __m128i one = _mm_set1_epi8(1);
  const __m128i half = _mm_subs_epu8(_mm_avg_epu8(p2, mid), _mm_and_si128(_mm_xor_si128(p2, mid), one));
  return _mm_min_epu8(_mm_max_epu8(half, _mm_subs_epu8(p1, tc0)), _mm_adds_epu8(p1, tc0));
}

// p0 += Clip3(-tc, tc, (4 (q0 - p0) + (p1 - q1) + 4) >> 3), q0 -= the same,
// both saturated; tc is 0 on lines left alone.
DEBLOCK_BYTES_INLINE void filterP0Q0(__m128i& p0, __m128i& q0, __m128i p1, __m128i q1, __m128i tc)
{
  const __m128i ones = _mm_set1_epi8(-1), bias = _mm_set1_epi8((char)0xA1);
  const __m128i parity = _mm_and_si128(_mm_xor_si128(p0, q0), _mm_set1_epi8(1));
  __m128i s = _mm_avg_epu8(_mm_xor_si128(q1, ones), p1); // (p1 - q1 + 256) >> 1
  s = _mm_avg_epu8(s, _mm_set1_epi8(3));
  s = _mm_avg_epu8(s, parity);
  s = _mm_adds_epu8(s, _mm_avg_epu8(_mm_xor_si128(p0, ones), q0)); // + (q0 - p0 + 256) >> 1: delta + 161
  const __m128i up = _mm_min_epu8(_mm_subs_epu8(s, bias), tc), down = _mm_min_epu8(_mm_subs_epu8(bias, s), tc);
  p0 = _mm_adds_epu8(_mm_subs_epu8(p0, down), up);
  q0 = _mm_adds_epu8(_mm_subs_epu8(q0, up), down);
}

// An edge's thresholds and strengths, one byte a line.
struct EdgeLanes {
  __m128i alpha, beta, tc0, any, bs4, close; // close: (alpha >> 2) + 2
};

// The average `est` of a sum's terms is its rounded eighth (Bits 3) or
// quarter (2) or one above; `sum` is the exact sum plus the rounding, modulo
// 256, whose bit Bits is the rounded value's lowest bit.
template <int Bits> DEBLOCK_BYTES_INLINE __m128i settle(__m128i est, __m128i sum)
{
  const __m128i bit = _mm_set1_epi8(1 << Bits);
  const __m128i wrong = _mm_and_si128(_mm_xor_si128(sum, _mm_slli_epi16(est, Bits)), bit);
  return _mm_sub_epi8(est, _mm_srli_epi16(wrong, Bits));
}

// Strength 4 on one side (p; the q side with the roles swapped), where
// `strong` holds (ap and |p0 - q0| < (alpha >> 2) + 2):
// p0 (p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4) >> 3, p1 (p2 + p1 + p0 + q0 + 2) >> 2,
// p2 (2 p3 + 3 p2 + p1 + p0 + q0 + 4) >> 3; otherwise p0 (2 p1 + p0 + q1 + 2) >> 2.
// Each from averages at most one above, set right by the exact sum's bit.
DEBLOCK_BYTES_INLINE void strongSide(__m128i p3, __m128i p2, __m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i mid,
                       __m128i strong, __m128i& n0, __m128i& n1, __m128i& n2)
{
  const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2), four = _mm_set1_epi8(4);
  const __m128i sum = _mm_add_epi8(_mm_add_epi8(p2, p1), _mm_add_epi8(p0, q0)); // modulo 256
  const __m128i s1 = settle<2>(_mm_avg_epu8(_mm_avg_epu8(p2, p1), mid), _mm_add_epi8(sum, two));
  const __m128i h = _mm_subs_epu8(_mm_avg_epu8(p2, q1), _mm_and_si128(_mm_xor_si128(p2, q1), one));
  const __m128i s0 = settle<3>(_mm_avg_epu8(_mm_avg_epu8(h, p1), mid),
                               _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(sum, sum), _mm_sub_epi8(q1, p2)), four));
  const __m128i s2 = settle<3>(_mm_avg_epu8(_mm_avg_epu8(p3, p2), s1),
                               _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(p3, p2), _mm_add_epi8(p3, p2)),
                                            _mm_add_epi8(sum, four)));
  const __m128i w0 = _mm_avg_epu8(p1, _mm_subs_epu8(_mm_avg_epu8(p0, q1), _mm_and_si128(_mm_xor_si128(p0, q1), one)));
  n0 = _mm_blendv_epi8(w0, s0, strong);
  n1 = s1, n2 = s2;
}

// False when no line passes the thresholds (nothing to store). Strong:
// some line has strength 4.
template <bool Strong> DEBLOCK_BYTES_INLINE bool filterLuma(Lines& L, const EdgeLanes& E)
{
  const __m128i fail =
      _mm_or_si128(notBelow(absDiff(L.p0, L.q0), E.alpha),
                   _mm_or_si128(notBelow(absDiff(L.p1, L.p0), E.beta), notBelow(absDiff(L.q1, L.q0), E.beta)));
  const __m128i on = _mm_andnot_si128(fail, E.any);
  if (_mm_testz_si128(on, on)) return false;
  const __m128i ap = _mm_andnot_si128(notBelow(absDiff(L.p2, L.p0), E.beta), on);
  const __m128i aq = _mm_andnot_si128(notBelow(absDiff(L.q2, L.q0), E.beta), on);
  const __m128i mid = _mm_avg_epu8(L.p0, L.q0);
  // The normal filter on the lines of strengths 1 to 3.
  const __m128i normal = Strong ? _mm_andnot_si128(E.bs4, on) : on;
  const __m128i apN = _mm_and_si128(ap, normal), aqN = _mm_and_si128(aq, normal);
  const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(_mm_and_si128(E.tc0, normal), apN), aqN); // masks are -1
  const __m128i p1 = sideTap(L.p1, L.p2, mid, _mm_and_si128(E.tc0, apN));
  const __m128i q1 = sideTap(L.q1, L.q2, mid, _mm_and_si128(E.tc0, aqN));
  __m128i p0 = L.p0, q0 = L.q0;
  filterP0Q0(p0, q0, L.p1, L.q1, tc);
  if (Strong) {
    const __m128i on4 = _mm_and_si128(on, E.bs4);
    const __m128i close = _mm_andnot_si128(notBelow(absDiff(L.p0, L.q0), E.close), on4);
    const __m128i strongP = _mm_and_si128(close, ap), strongQ = _mm_and_si128(close, aq);
    __m128i sp0, sp1, sp2, sq0, sq1, sq2;
    strongSide(L.p3, L.p2, L.p1, L.p0, L.q0, L.q1, mid, strongP, sp0, sp1, sp2);
    strongSide(L.q3, L.q2, L.q1, L.q0, L.p0, L.p1, mid, strongQ, sq0, sq1, sq2);
    L.p0 = _mm_blendv_epi8(p0, sp0, on4), L.q0 = _mm_blendv_epi8(q0, sq0, on4);
    L.p1 = _mm_blendv_epi8(p1, sp1, strongP), L.q1 = _mm_blendv_epi8(q1, sq1, strongQ);
    L.p2 = _mm_blendv_epi8(L.p2, sp2, strongP), L.q2 = _mm_blendv_epi8(L.q2, sq2, strongQ);
  } else {
    L.p0 = p0, L.q0 = q0, L.p1 = p1, L.q1 = q1;
  }
  return true;
}

// Whether one of an edge's four strength bytes is 4 (a zero byte of word ^ 4s).
inline bool hasStrength4(uint32_t word)
{
  const uint32_t x = word ^ 0x04040404u;
  return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

// An edge's four bytes (strengths or clipping values) to its sixteen lines.
inline __m128i spread(__m128i quad)
{
  return _mm_shuffle_epi8(quad, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
}

// 16 rows of 8 bytes (q0 - 4 .. q0 + 3) into 8 columns of 16 and back.
DEBLOCK_BYTES_INLINE void toColumns(const __m128i r[16], __m128i c[8])
{
  __m128i b[8], w[8];
#pragma GCC unroll 16
  for (int k = 0; k < 8; ++k) b[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    w[2 * k] = _mm_unpacklo_epi16(b[2 * k], b[2 * k + 1]);     // columns 0-3 of rows 4k..4k+3
    w[2 * k + 1] = _mm_unpackhi_epi16(b[2 * k], b[2 * k + 1]); // columns 4-7
  }
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h) {
    const __m128i lo0 = _mm_unpacklo_epi32(w[h], w[2 + h]), hi0 = _mm_unpackhi_epi32(w[h], w[2 + h]);
    const __m128i lo1 = _mm_unpacklo_epi32(w[4 + h], w[6 + h]), hi1 = _mm_unpackhi_epi32(w[4 + h], w[6 + h]);
    c[4 * h] = _mm_unpacklo_epi64(lo0, lo1);
    c[4 * h + 1] = _mm_unpackhi_epi64(lo0, lo1);
    c[4 * h + 2] = _mm_unpacklo_epi64(hi0, hi1);
    c[4 * h + 3] = _mm_unpackhi_epi64(hi0, hi1);
  }
}

DEBLOCK_BYTES_INLINE void toRows(const __m128i c[8], __m128i r[16])
{
  __m128i b[8], w[8];
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    b[2 * k] = _mm_unpacklo_epi8(c[2 * k], c[2 * k + 1]);     // rows 0-7, columns 2k, 2k + 1
    b[2 * k + 1] = _mm_unpackhi_epi8(c[2 * k], c[2 * k + 1]); // rows 8-15
  }
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h) {
    w[4 * h] = _mm_unpacklo_epi16(b[h], b[2 + h]); // columns 0-3 of rows 8h..8h+3
    w[4 * h + 1] = _mm_unpackhi_epi16(b[h], b[2 + h]);
    w[4 * h + 2] = _mm_unpacklo_epi16(b[4 + h], b[6 + h]); // columns 4-7
    w[4 * h + 3] = _mm_unpackhi_epi16(b[4 + h], b[6 + h]);
  }
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h)
    for (int k = 0; k < 2; ++k) {
      const __m128i lo = _mm_unpacklo_epi32(w[4 * h + k], w[4 * h + 2 + k]);
      const __m128i hi = _mm_unpackhi_epi32(w[4 * h + k], w[4 * h + 2 + k]);
      r[8 * h + 4 * k] = lo;
      r[8 * h + 4 * k + 1] = _mm_unpackhi_epi64(lo, lo);
      r[8 * h + 4 * k + 2] = hi;
      r[8 * h + 4 * k + 3] = _mm_unpackhi_epi64(hi, hi);
    }
}

// Eight rows of eight bytes, two a register (rows 2k and 2k + 1 in x[k]),
// into eight columns, two a register the same way; and back, the same
// shuffle. An 8x8 byte transpose in 12 unpacks.
DEBLOCK_BYTES_INLINE void transposePairs(__m128i x[4])
{
  const __m128i a0 = _mm_unpacklo_epi8(x[0], x[1]), a1 = _mm_unpackhi_epi8(x[0], x[1]);
  const __m128i a2 = _mm_unpacklo_epi8(x[2], x[3]), a3 = _mm_unpackhi_epi8(x[2], x[3]);
  // Columns 0-3 (d0, d2) and 4-7 (d1, d3) of rows 0-3 (d0, d1) and 4-7, four bytes a column.
  const __m128i d0 = _mm_unpacklo_epi8(a0, a1), d1 = _mm_unpackhi_epi8(a0, a1);
  const __m128i d2 = _mm_unpacklo_epi8(a2, a3), d3 = _mm_unpackhi_epi8(a2, a3);
  x[0] = _mm_unpacklo_epi32(d0, d2);
  x[1] = _mm_unpackhi_epi32(d0, d2);
  x[2] = _mm_unpacklo_epi32(d1, d3);
  x[3] = _mm_unpackhi_epi32(d1, d3);
}

#ifdef __AVX2__
// Rows 2k and 2k + 1 of x[k] as in transposePairs, in each 128-bit half
// (rows 0-7 in the low halves, 8-15 in the high): both halves transposed
// at once.
DEBLOCK_BYTES_INLINE void transposePairs(__m256i x[4])
{
  const __m256i a0 = _mm256_unpacklo_epi8(x[0], x[1]), a1 = _mm256_unpackhi_epi8(x[0], x[1]);
  const __m256i a2 = _mm256_unpacklo_epi8(x[2], x[3]), a3 = _mm256_unpackhi_epi8(x[2], x[3]);
  const __m256i d0 = _mm256_unpacklo_epi8(a0, a1), d1 = _mm256_unpackhi_epi8(a0, a1);
  const __m256i d2 = _mm256_unpacklo_epi8(a2, a3), d3 = _mm256_unpackhi_epi8(a2, a3);
  x[0] = _mm256_unpacklo_epi32(d0, d2);
  x[1] = _mm256_unpackhi_epi32(d0, d2);
  x[2] = _mm256_unpacklo_epi32(d1, d3);
  x[3] = _mm256_unpackhi_epi32(d1, d3);
}

// Two rows of eight bytes as a register's halves; zeros (nothing read) for
// a group of strength 0.
inline __m128i rowPair(const uint8_t* s, int32_t step, bool on)
{
  if (!on) return _mm_setzero_si128();
  const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
  return _mm_castps_si128(_mm_loadh_pi(lo, reinterpret_cast<const __m64*>(s + step)));
}

inline void putRowPair(uint8_t* s, int32_t step, __m128i v, bool on)
{
  if (!on) return;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(s), v);
  _mm_storeh_pi(reinterpret_cast<__m64*>(s + step), _mm_castsi128_ps(v));
}

// A vertical luma edge's sixteen rows, two a 128-bit half: the 8x8 byte
// transposes of rows 0-7 and 8-15 side by side, then each column's two
// halves joined by a quadword permute (cheaper than the 16-row transpose
// of 128-bit words, and than widening to 16-bit lanes).
template <bool Strong> DEBLOCK_BYTES_INLINE void edgeVer(uint8_t* q0, int32_t step, const uint8_t* bS, const EdgeLanes& E)
{
  uint8_t* s = q0 - 4;
  __m256i x[4];
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) // groups 0 and 1 (rows 0-7), 2 and 3 (rows 8-15)
    x[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(rowPair(s + 2 * k * step, step, bS[k >> 1])),
                                   rowPair(s + (2 * k + 8) * step, step, bS[2 + (k >> 1)]), 1);
  transposePairs(x);
  __m128i c[8];
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    const __m256i y = _mm256_permute4x64_epi64(x[k], _MM_SHUFFLE(3, 1, 2, 0)); // column 2k low, 2k + 1 high
    c[2 * k] = _mm256_castsi256_si128(y);
    c[2 * k + 1] = _mm256_extracti128_si256(y, 1);
  }
  Lines L{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
  if (!filterLuma<Strong>(L, E)) return;
  c[1] = L.p2, c[2] = L.p1, c[3] = L.p0, c[4] = L.q0, c[5] = L.q1, c[6] = L.q2;
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k)
    x[k] = _mm256_permute4x64_epi64(_mm256_inserti128_si256(_mm256_castsi128_si256(c[2 * k]), c[2 * k + 1], 1),
                                    _MM_SHUFFLE(3, 1, 2, 0));
  transposePairs(x);
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    putRowPair(s + 2 * k * step, step, _mm256_castsi256_si128(x[k]), bS[k >> 1]);
    putRowPair(s + (2 * k + 8) * step, step, _mm256_extracti128_si256(x[k], 1), bS[2 + (k >> 1)]);
  }
}
#else
template <bool Strong> DEBLOCK_BYTES_INLINE void edgeVer(uint8_t* q0, int32_t step, const uint8_t* bS, const EdgeLanes& E)
{
  __m128i r[16], c[8];
  for (int row = 0; row < 16; ++row)
    r[row] = bS[row >> 2] ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + row * step - 4)) : _mm_setzero_si128();
  toColumns(r, c);
  Lines L{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
  if (!filterLuma<Strong>(L, E)) return;
  c[1] = L.p2, c[2] = L.p1, c[3] = L.p0, c[4] = L.q0, c[5] = L.q1, c[6] = L.q2;
  toRows(c, r);
  for (int row = 0; row < 16; ++row)
    if (bS[row >> 2]) _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + row * step - 4), r[row]);
}

#endif

// A row of sixteen lines; Masked: only the groups of four set in `mask`
// (the lines of the rest may lie outside the picture's allocation).
template <bool Masked> inline __m128i load(const uint8_t* s, __m128i mask)
{
  if (!Masked) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
#ifdef __AVX2__
  return _mm_maskload_epi32(reinterpret_cast<const int*>(s), mask);
#else
  const int groups = _mm_movemask_ps(_mm_castsi128_ps(mask));
  alignas(16) uint8_t b[16] = {};
  for (int g = 0; g < 4; ++g)
    if (groups >> g & 1) memcpy(b + 4 * g, s + 4 * g, 4);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
#endif
}

template <bool Masked> inline void store(uint8_t* s, __m128i v, __m128i mask)
{
  if (!Masked) return _mm_storeu_si128(reinterpret_cast<__m128i*>(s), v);
#ifdef __AVX2__
  _mm_maskstore_epi32(reinterpret_cast<int*>(s), mask, v);
#else
  const int groups = _mm_movemask_ps(_mm_castsi128_ps(mask));
  alignas(16) uint8_t b[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(b), v);
  for (int g = 0; g < 4; ++g)
    if (groups >> g & 1) memcpy(s + 4 * g, b + 4 * g, 4);
#endif
}

// A horizontal edge: its rows are the lines side by side; `any` (a 32-bit
// lane a group) keeps lines of strength 0 out of loads and stores.
template <bool Masked, bool Strong> DEBLOCK_BYTES_INLINE void edgeHor(uint8_t* q0, int32_t step, const EdgeLanes& E)
{
  Lines L;
  if (Strong) L.p3 = load<Masked>(q0 - 4 * step, E.any);
  L.p2 = load<Masked>(q0 - 3 * step, E.any);
  L.p1 = load<Masked>(q0 - 2 * step, E.any);
  L.p0 = load<Masked>(q0 - step, E.any);
  L.q0 = load<Masked>(q0, E.any);
  L.q1 = load<Masked>(q0 + step, E.any);
  L.q2 = load<Masked>(q0 + 2 * step, E.any);
  if (Strong) L.q3 = load<Masked>(q0 + 3 * step, E.any);
  if (!filterLuma<Strong>(L, E)) return;
  if (Strong) store<Masked>(q0 - 3 * step, L.p2, E.any);
  store<Masked>(q0 - 2 * step, L.p1, E.any);
  store<Masked>(q0 - step, L.p0, E.any);
  store<Masked>(q0, L.q0, E.any);
  store<Masked>(q0 + step, L.q1, E.any);
  if (Strong) store<Masked>(q0 + 2 * step, L.q2, E.any);
}

// One luma edge's lanes from its four strengths, thresholds and clipping values.
DEBLOCK_BYTES_INLINE EdgeLanes edgeLanes(uint32_t word, uint16_t alpha, uint16_t beta, const uint16_t* tc0)
{
  const __m128i strength = spread(_mm_cvtsi32_si128((int)word));
  EdgeLanes E;
  E.alpha = _mm_set1_epi8((char)alpha), E.beta = _mm_set1_epi8((char)beta);
  E.tc0 = spread(_mm_packus_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tc0)), _mm_setzero_si128()));
  E.any = _mm_xor_si128(_mm_cmpeq_epi8(strength, _mm_setzero_si128()), _mm_set1_epi8(-1));
  E.bs4 = _mm_cmpeq_epi8(strength, _mm_set1_epi8(4));
  E.close = _mm_set1_epi8((char)((alpha >> 2) + 2));
  return E;
}

// One 8-bit luma edge, from its four strengths.
DEBLOCK_BYTES_INLINE void lumaEdge(uint8_t* q0, int32_t step, bool vertical, const uint8_t* bS, uint32_t word, uint16_t alpha,
                     uint16_t beta, const uint16_t* tc0)
{
  const EdgeLanes E = edgeLanes(word, alpha, beta, tc0);
  const bool strong = hasStrength4(word), masked = !_mm_test_all_ones(E.any);
  if (vertical)
    strong ? edgeVer<true>(q0, step, bS, E) : edgeVer<false>(q0, step, bS, E);
  else if (strong)
    masked ? edgeHor<true, true>(q0, step, E) : edgeHor<false, true>(q0, step, E);
  else
    masked ? edgeHor<true, false>(q0, step, E) : edgeHor<false, false>(q0, step, E);
}

// 8-bit chroma edges on byte lanes, strength 4 included: (2 p1 + p0 + q1 + 2) >> 2
// is the average of p1 and the floored half of p0 + q1. Two edges of eight
// lines share a register (the first in the low eight bytes); 4:2:2's
// vertical edges have sixteen lines each.

// Lines 2g and 2g + 1 of each half take byte g of its edge's four.
inline __m128i spreadPair(__m128i eight)
{
  return _mm_shuffle_epi8(eight, _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7));
}

inline __m128i pairQuads(uint32_t a, uint32_t b) { return _mm_cvtsi64_si128((long long)(a | (uint64_t)b << 32)); }
inline __m128i pairTc0(const uint16_t* a, const uint16_t* b)
{
  return _mm_packus_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))),
                          _mm_setzero_si128());
}
inline __m128i pairOf(uint16_t a, uint16_t b) { return _mm_unpacklo_epi64(_mm_set1_epi8((char)a), _mm_set1_epi8((char)b)); }

DEBLOCK_BYTES_INLINE bool filterChroma(__m128i& p0, __m128i& q0, __m128i p1, __m128i q1, __m128i alpha, __m128i beta,
                         __m128i tc0, __m128i strength)
{
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  const __m128i fail = _mm_or_si128(_mm_or_si128(notBelow(absDiff(p0, q0), alpha), _mm_cmpeq_epi8(strength, zero)),
                                    _mm_or_si128(notBelow(absDiff(p1, p0), beta), notBelow(absDiff(q1, q0), beta)));
  if (_mm_test_all_ones(fail)) return false;
  const __m128i strong = _mm_andnot_si128(fail, _mm_cmpeq_epi8(strength, _mm_set1_epi8(4)));
  const __m128i tc = _mm_andnot_si128(_mm_or_si128(fail, strong), _mm_add_epi8(tc0, one));
  const __m128i wP0 = _mm_avg_epu8(p1, _mm_subs_epu8(_mm_avg_epu8(p0, q1), _mm_and_si128(_mm_xor_si128(p0, q1), one)));
  const __m128i wQ0 = _mm_avg_epu8(q1, _mm_subs_epu8(_mm_avg_epu8(q0, p1), _mm_and_si128(_mm_xor_si128(q0, p1), one)));
  filterP0Q0(p0, q0, p1, q1, tc);
  p0 = _mm_blendv_epi8(p0, wP0, strong);
  q0 = _mm_blendv_epi8(q0, wQ0, strong);
  return true;
}

// One edge's eight samples of a row: mode 0 none, 1 all, 2 the groups of
// two lines set in `groups` one by one (below any masked move's grain).
inline __m128i loadEight(const uint8_t* s, int mode, int groups)
{
  if (mode == 1) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  if (mode == 0) return _mm_setzero_si128();
  alignas(16) uint8_t b[16] = {};
#pragma GCC unroll 16
  for (int g = 0; g < 4; ++g)
    if (groups >> g & 1) memcpy(b + 2 * g, s + 2 * g, 2);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
}

inline void storeEight(uint8_t* s, __m128i v, int mode, int groups)
{
  if (mode == 1) return _mm_storel_epi64(reinterpret_cast<__m128i*>(s), v);
  if (mode == 0) return;
  alignas(16) uint8_t b[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(b), v);
#pragma GCC unroll 16
  for (int g = 0; g < 4; ++g)
    if (groups >> g & 1) memcpy(s + 2 * g, b + 2 * g, 2);
}

inline int groupsSet(uint32_t word)
{
  int g = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) g |= (word >> 8 * i & 0xFF ? 1 : 0) << i;
  return g;
}
inline int modeOf(int groups) { return groups == 0 ? 0 : groups == 15 ? 1 : 2; }

// Horizontal chroma edges, two at once: 4:2:0's two (strengths 8 apart,
// thresholds by edge), 4:2:2's four (4 apart, the first edge's thresholds
// then the internal ones).
inline int32_t chromaHor(const EdgeFilterParams8* p, int edges, int bsStride)
{
  const int32_t step = p->step;
  ForEachChromaEdgePair(p, edges, bsStride, [p, step](int e, uint32_t wordA, uint32_t wordB) {
    const int gA = groupsSet(wordA), gB = groupsSet(wordB), mA = modeOf(gA), mB = modeOf(gB);
    uint8_t* qA = p->plane + 4 * e * step;
    uint8_t* qB = qA + 4 * step;
    const auto rows = [&](int k) {
      return _mm_unpacklo_epi64(loadEight(qA + k * step, mA, gA), loadEight(qB + k * step, mB, gB));
    };
    const __m128i p1 = rows(-2), q1 = rows(1);
    __m128i p0 = rows(-1), q0 = rows(0);
    const int tA = e ? 1 : 0;
    if (!filterChroma(p0, q0, p1, q1, pairOf(p->alpha[tA], p->alpha[1]), pairOf(p->beta[tA], p->beta[1]),
                      spreadPair(pairTc0(p->tc0 + 4 * e, p->tc0 + 4 * (e + 1))),
                      spreadPair(pairQuads(wordA, wordB))))
      return;
    storeEight(qA - step, p0, mA, gA);
    storeEight(qA, q0, mA, gA);
    storeEight(qB - step, _mm_unpackhi_epi64(p0, p0), mB, gB);
    storeEight(qB, _mm_unpackhi_epi64(q0, q0), mB, gB);
  });
  return 0;
}

// Each row's samples -2 to 5 hold edge 0's p1 p0 q0 q1 and edge 1's; a
// part is read and written only where its edge's group of that row has a
// strength.
inline __m128i loadParts(const uint8_t* s, bool a, bool b)
{
  if (a && b) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  int32_t v = 0;
  if (a) memcpy(&v, s, 4);
  if (b) memcpy(&v, s + 4, 4);
  const __m128i quad = _mm_cvtsi32_si128(v);
  return b ? _mm_slli_epi64(quad, 32) : quad;
}

inline void storeParts(uint8_t* s, __m128i v, bool a, bool b)
{
  if (a && b) return _mm_storel_epi64(reinterpret_cast<__m128i*>(s), v);
  if (a) {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(s, &x, 4);
  } else if (b) {
    const int32_t x = _mm_extract_epi32(v, 1);
    memcpy(s + 4, &x, 4);
  }
}

// No byte of an edge's four strengths is 0.
inline bool allGroups(uint32_t word) { return ((word - 0x01010101u) & ~word & 0x80808080u) == 0; }

// 4:2:0's vertical chroma edges 0 and 1 (strengths 8 apart, thresholds by
// edge, two lines a strength): eight rows of eight bytes, edge 0's p1 p0 q0
// q1 then edge 1's, transposed by the 8x8 shuffle alone (no 16-row one
// half of zeros), edge 0's lines in the low halves, edge 1's in the high.
DEBLOCK_BYTES_INLINE int32_t chroma420Ver(const EdgeFilterParams8* p)
{
  const uint8_t *bA = p->bS, *bB = p->bS + 8;
  uint32_t wordA, wordB;
  memcpy(&wordA, bA, 4);
  memcpy(&wordB, bB, 4);
  if ((wordA | wordB) == 0) return 0;
  uint8_t* s = p->plane - 2;
  const int32_t step = p->step;
  const bool whole = allGroups(wordA) && allGroups(wordB);
  __m128i x[4];
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    const uint8_t* r = s + 2 * k * step;
    if (whole)
      x[k] = _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r))),
                                           reinterpret_cast<const __m64*>(r + step)));
    else
      x[k] = _mm_unpacklo_epi64(loadParts(r, bA[k], bB[k]), loadParts(r + step, bA[k], bB[k]));
  }
  transposePairs(x); // columns (0 1) (2 3) (4 5) (6 7)
  const __m128i p1 = _mm_unpacklo_epi64(x[0], x[2]), q1 = _mm_unpackhi_epi64(x[1], x[3]);
  __m128i p0 = _mm_unpackhi_epi64(x[0], x[2]), q0 = _mm_unpacklo_epi64(x[1], x[3]);
  if (!filterChroma(p0, q0, p1, q1, pairOf(p->alpha[0], p->alpha[1]), pairOf(p->beta[0], p->beta[1]),
                    spreadPair(pairTc0(p->tc0, p->tc0 + 4)), spreadPair(pairQuads(wordA, wordB))))
    return 0;
  x[0] = _mm_unpacklo_epi64(p1, p0);
  x[1] = _mm_unpacklo_epi64(q0, q1);
  x[2] = _mm_unpackhi_epi64(p1, p0);
  x[3] = _mm_unpackhi_epi64(q0, q1);
  transposePairs(x); // rows (0 1) (2 3) (4 5) (6 7)
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    uint8_t* r = s + 2 * k * step;
    if (whole) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(r), x[k]);
      _mm_storeh_pi(reinterpret_cast<__m64*>(r + step), _mm_castsi128_ps(x[k]));
    } else {
      storeParts(r, x[k], bA[k], bB[k]);
      storeParts(r + step, _mm_unpackhi_epi64(x[k], x[k]), bA[k], bB[k]);
    }
  }
  return 0;
}

#ifdef __AVX2__
// Cb and Cr of 4:2:0 at once: Cb's lines in the low 128-bit halves, Cr's
// in the high, each half as the one-plane filter has them, each plane with
// its own thresholds and clipping values (both take the strengths).
inline __m256i absDiff(__m256i a, __m256i b)
{
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}
inline __m256i notBelow(__m256i d, __m256i t)
{
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(t, d), _mm256_setzero_si256());
}

// filterP0Q0 on 32 lines.
DEBLOCK_BYTES_INLINE void filterP0Q0(__m256i& p0, __m256i& q0, __m256i p1, __m256i q1, __m256i tc)
{
  const __m256i ones = _mm256_set1_epi8(-1), bias = _mm256_set1_epi8((char)0xA1);
  const __m256i parity = _mm256_and_si256(_mm256_xor_si256(p0, q0), _mm256_set1_epi8(1));
  __m256i s = _mm256_avg_epu8(_mm256_xor_si256(q1, ones), p1);
  s = _mm256_avg_epu8(s, _mm256_set1_epi8(3));
  s = _mm256_avg_epu8(s, parity);
  s = _mm256_adds_epu8(s, _mm256_avg_epu8(_mm256_xor_si256(p0, ones), q0));
  const __m256i up = _mm256_min_epu8(_mm256_subs_epu8(s, bias), tc);
  const __m256i down = _mm256_min_epu8(_mm256_subs_epu8(bias, s), tc);
  p0 = _mm256_adds_epu8(_mm256_subs_epu8(p0, down), up);
  q0 = _mm256_adds_epu8(_mm256_subs_epu8(q0, up), down);
}

// filterChroma on 32 lines.
DEBLOCK_BYTES_INLINE bool filterChroma(__m256i& p0, __m256i& q0, __m256i p1, __m256i q1, __m256i alpha, __m256i beta,
                                       __m256i tc0, __m256i strength)
{
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
  const __m256i fail =
      _mm256_or_si256(_mm256_or_si256(notBelow(absDiff(p0, q0), alpha), _mm256_cmpeq_epi8(strength, zero)),
                      _mm256_or_si256(notBelow(absDiff(p1, p0), beta), notBelow(absDiff(q1, q0), beta)));
  if (_mm256_testc_si256(fail, _mm256_set1_epi8(-1))) return false;
  const __m256i strong = _mm256_andnot_si256(fail, _mm256_cmpeq_epi8(strength, _mm256_set1_epi8(4)));
  const __m256i tc = _mm256_andnot_si256(_mm256_or_si256(fail, strong), _mm256_add_epi8(tc0, one));
  const __m256i wP0 = _mm256_avg_epu8(
      p1, _mm256_subs_epu8(_mm256_avg_epu8(p0, q1), _mm256_and_si256(_mm256_xor_si256(p0, q1), one)));
  const __m256i wQ0 = _mm256_avg_epu8(
      q1, _mm256_subs_epu8(_mm256_avg_epu8(q0, p1), _mm256_and_si256(_mm256_xor_si256(q0, p1), one)));
  filterP0Q0(p0, q0, p1, q1, tc);
  p0 = _mm256_blendv_epi8(p0, wP0, strong);
  q0 = _mm256_blendv_epi8(q0, wQ0, strong);
  return true;
}

inline __m256i planes(__m128i cb, __m128i cr) { return _mm256_inserti128_si256(_mm256_castsi128_si256(cb), cr, 1); }

// The two planes' thresholds of 4:2:0 (edge 0's and edge 1's by halves of
// each plane's lines), clipping values and the shared strengths.
struct PairLanes {
  __m256i alpha, beta, tc0, strength;
};
inline PairLanes pairLanes(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr, int tA, int e, uint32_t wordA,
                           uint32_t wordB)
{
  PairLanes L;
  L.alpha = planes(pairOf(cb->alpha[tA], cb->alpha[1]), pairOf(cr->alpha[tA], cr->alpha[1]));
  L.beta = planes(pairOf(cb->beta[tA], cb->beta[1]), pairOf(cr->beta[tA], cr->beta[1]));
  L.tc0 = planes(spreadPair(pairTc0(cb->tc0 + 4 * e, cb->tc0 + 4 * (e + 1))),
                 spreadPair(pairTc0(cr->tc0 + 4 * e, cr->tc0 + 4 * (e + 1))));
  L.strength = _mm256_broadcastsi128_si256(spreadPair(pairQuads(wordA, wordB)));
  return L;
}

// chromaHor for 4:2:0 on both planes (strengths from cb).
inline int32_t chroma420HorPair(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr)
{
  ForEachChromaEdgePair(cb, 2, 8, [cb, cr](int e, uint32_t wordA, uint32_t wordB) {
    const int gA = groupsSet(wordA), gB = groupsSet(wordB), mA = modeOf(gA), mB = modeOf(gB);
    const int32_t sb = cb->step, sr = cr->step;
    uint8_t* bA = cb->plane + 4 * e * sb;
    uint8_t* bB = bA + 4 * sb;
    uint8_t* rA = cr->plane + 4 * e * sr;
    uint8_t* rB = rA + 4 * sr;
    // Every group of both edges filtered (the usual case): the rows moved
    // whole, without a test per row.
    const bool whole = (gA & gB) == 15;
    const auto wholeRows = [&](int k) __attribute__((always_inline)) {
      const auto eight = [](const uint8_t* s) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)); };
      return planes(_mm_unpacklo_epi64(eight(bA + k * sb), eight(bB + k * sb)),
                    _mm_unpacklo_epi64(eight(rA + k * sr), eight(rB + k * sr)));
    };
    const auto rows = [&](int k) __attribute__((always_inline)) {
      return planes(_mm_unpacklo_epi64(loadEight(bA + k * sb, mA, gA), loadEight(bB + k * sb, mB, gB)),
                    _mm_unpacklo_epi64(loadEight(rA + k * sr, mA, gA), loadEight(rB + k * sr, mB, gB)));
    };
    // Only the macroblock edge, all of it (a skipped macroblock beside a
    // moving one): its rows alone, the internal edge's lanes left zero.
    const bool edgeOnly = gA == 15 && gB == 0;
    const auto edgeRows = [&](int k) __attribute__((always_inline)) {
      return planes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bA + k * sb)),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rA + k * sr)));
    };
    __m256i p1, q1, p0, q0;
    if (whole)
      p1 = wholeRows(-2), q1 = wholeRows(1), p0 = wholeRows(-1), q0 = wholeRows(0);
    else if (edgeOnly)
      p1 = edgeRows(-2), q1 = edgeRows(1), p0 = edgeRows(-1), q0 = edgeRows(0);
    else
      p1 = rows(-2), q1 = rows(1), p0 = rows(-1), q0 = rows(0);
    const PairLanes L = pairLanes(cb, cr, e ? 1 : 0, e, wordA, wordB);
    if (!filterChroma(p0, q0, p1, q1, L.alpha, L.beta, L.tc0, L.strength)) return;
    const __m128i cbP0 = _mm256_castsi256_si128(p0), cbQ0 = _mm256_castsi256_si128(q0);
    const __m128i crP0 = _mm256_extracti128_si256(p0, 1), crQ0 = _mm256_extracti128_si256(q0, 1);
    if (whole) {
      const auto eight = [](uint8_t* s, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(s), v); };
      eight(bA - sb, cbP0);
      eight(bA, cbQ0);
      eight(bB - sb, _mm_unpackhi_epi64(cbP0, cbP0));
      eight(bB, _mm_unpackhi_epi64(cbQ0, cbQ0));
      eight(rA - sr, crP0);
      eight(rA, crQ0);
      eight(rB - sr, _mm_unpackhi_epi64(crP0, crP0));
      eight(rB, _mm_unpackhi_epi64(crQ0, crQ0));
      return;
    }
    if (edgeOnly) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bA - sb), cbP0);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bA), cbQ0);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rA - sr), crP0);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rA), crQ0);
      return;
    }
    storeEight(bA - sb, cbP0, mA, gA);
    storeEight(bA, cbQ0, mA, gA);
    storeEight(bB - sb, _mm_unpackhi_epi64(cbP0, cbP0), mB, gB);
    storeEight(bB, _mm_unpackhi_epi64(cbQ0, cbQ0), mB, gB);
    storeEight(rA - sr, crP0, mA, gA);
    storeEight(rA, crQ0, mA, gA);
    storeEight(rB - sr, _mm_unpackhi_epi64(crP0, crP0), mB, gB);
    storeEight(rB, _mm_unpackhi_epi64(crQ0, crQ0), mB, gB);
  });
  return 0;
}

// chroma420Ver on both planes (strengths from cb).
inline int32_t chroma420VerPair(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr)
{
  const uint8_t *bA = cb->bS, *bB = cb->bS + 8;
  uint32_t wordA, wordB;
  memcpy(&wordA, bA, 4);
  memcpy(&wordB, bB, 4);
  if ((wordA | wordB) == 0) return 0;
  uint8_t* const sb = cb->plane - 2;
  uint8_t* const sr = cr->plane - 2;
  const int32_t stepB = cb->step, stepR = cr->step;
  const bool whole = allGroups(wordA) && allGroups(wordB);
  // Only the macroblock edge, all of it: each row's first four bytes.
  const bool edgeOnly = !whole && wordB == 0 && allGroups(wordA);
  const auto load = [&](const uint8_t* r, int32_t step, int k) __attribute__((always_inline)) {
    if (whole)
      return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r))),
                                           reinterpret_cast<const __m64*>(r + step)));
    if (edgeOnly) {
      int32_t a, b;
      memcpy(&a, r, 4);
      memcpy(&b, r + step, 4);
      return _mm_unpacklo_epi64(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    }
    return _mm_unpacklo_epi64(loadParts(r, bA[k], bB[k]), loadParts(r + step, bA[k], bB[k]));
  };
  const auto store = [&](uint8_t* r, int32_t step, int k, __m128i v) __attribute__((always_inline)) {
    if (whole) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(r), v);
      _mm_storeh_pi(reinterpret_cast<__m64*>(r + step), _mm_castsi128_ps(v));
    } else if (edgeOnly) {
      const int32_t a = _mm_cvtsi128_si32(v), b = _mm_extract_epi32(v, 2);
      memcpy(r, &a, 4);
      memcpy(r + step, &b, 4);
    } else {
      storeParts(r, v, bA[k], bB[k]);
      storeParts(r + step, _mm_unpackhi_epi64(v, v), bA[k], bB[k]);
    }
  };
  __m256i x[4];
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k)
    x[k] = planes(load(sb + 2 * k * stepB, stepB, k), load(sr + 2 * k * stepR, stepR, k));
  transposePairs(x); // columns (0 1) (2 3) (4 5) (6 7) of each plane
  const __m256i p1 = _mm256_unpacklo_epi64(x[0], x[2]), q1 = _mm256_unpackhi_epi64(x[1], x[3]);
  __m256i p0 = _mm256_unpackhi_epi64(x[0], x[2]), q0 = _mm256_unpacklo_epi64(x[1], x[3]);
  const PairLanes L = pairLanes(cb, cr, 0, 0, wordA, wordB);
  if (!filterChroma(p0, q0, p1, q1, L.alpha, L.beta, L.tc0, L.strength)) return 0;
  x[0] = _mm256_unpacklo_epi64(p1, p0);
  x[1] = _mm256_unpacklo_epi64(q0, q1);
  x[2] = _mm256_unpackhi_epi64(p1, p0);
  x[3] = _mm256_unpackhi_epi64(q0, q1);
  transposePairs(x); // rows (0 1) (2 3) (4 5) (6 7) of each plane
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    store(sb + 2 * k * stepB, stepB, k, _mm256_castsi256_si128(x[k]));
    store(sr + 2 * k * stepR, stepR, k, _mm256_extracti128_si256(x[k], 1));
  }
  return 0;
}
#endif

// 4:2:2's vertical chroma edges 0 and 1 (strengths 8 apart, thresholds by
// edge) of 16 rows, four lines a strength.
inline int32_t chroma422Ver(const EdgeFilterParams8* p)
{
  const uint8_t *bA = p->bS, *bB = p->bS + 8;
  uint32_t wordA, wordB;
  memcpy(&wordA, bA, 4);
  memcpy(&wordB, bB, 4);
  if ((wordA | wordB) == 0) return 0;
  uint8_t* q0 = p->plane;
  const int32_t step = p->step;
  __m128i r[16], c[8];
#pragma GCC unroll 16
  for (int row = 0; row < 16; ++row) r[row] = loadParts(q0 + row * step - 2, bA[row / 4], bB[row / 4]);
  toColumns(r, c);
  bool changed = false;
  for (int e = 0; e < 2; ++e) {
    const uint32_t word = e ? wordB : wordA;
    if (word == 0) continue;
    const __m128i tc0 = spread(_mm_packus_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p->tc0 + 4 * e)),
                                                _mm_setzero_si128()));
    changed |= filterChroma(c[4 * e + 1], c[4 * e + 2], c[4 * e], c[4 * e + 3], _mm_set1_epi8((char)p->alpha[e]),
                            _mm_set1_epi8((char)p->beta[e]), tc0, spread(_mm_cvtsi32_si128((int)word)));
  }
  if (!changed) return 0;
  toRows(c, r);
#pragma GCC unroll 16
  for (int row = 0; row < 16; ++row) storeParts(q0 + row * step - 2, r[row], bA[row / 4], bB[row / 4]);
  return 0;
}

#ifdef __AVX2__
// Sixteen rows of sixteen bytes (row k in the low half of y[k], row k + 8
// in the high) into columns: z[j] holds column 2j in its low half and
// 2j + 1 in its high. Rows are columns of the transposed block, so the
// same shuffle takes z's columns, paired as y's rows, back to rows.
DEBLOCK_BYTES_INLINE void transpose16(const __m256i y[8], __m256i z[8])
{
  __m256i a[8], b[8];
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    a[k] = _mm256_unpacklo_epi8(y[2 * k], y[2 * k + 1]);     // columns 0-7 of rows 2k and 2k + 1
    a[4 + k] = _mm256_unpackhi_epi8(y[2 * k], y[2 * k + 1]); // columns 8-15
  }
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h)
    for (int m = 0; m < 2; ++m) { // b[4h + 2q + m]: columns 8h + 4q .. + 3 of rows 4m .. 4m + 3
      b[4 * h + m] = _mm256_unpacklo_epi16(a[4 * h + 2 * m], a[4 * h + 2 * m + 1]);
      b[4 * h + 2 + m] = _mm256_unpackhi_epi16(a[4 * h + 2 * m], a[4 * h + 2 * m + 1]);
    }
#pragma GCC unroll 16
  for (int j = 0; j < 8; j += 2) { // columns 2j .. 2j + 3 of rows 0-7, two a register, then their halves joined
    const __m256i lo = _mm256_unpacklo_epi32(b[j], b[j + 1]), hi = _mm256_unpackhi_epi32(b[j], b[j + 1]);
    z[j] = _mm256_permute4x64_epi64(lo, _MM_SHUFFLE(3, 1, 2, 0));
    z[j + 1] = _mm256_permute4x64_epi64(hi, _MM_SHUFFLE(3, 1, 2, 0));
  }
}

// The first edge's p3 .. p0 (bytes -4 .. -1 of the sixteen rows from s,
// the rows of a group of strength 0 neither read nor written) as four
// columns and back: each group's four rows as dwords, the bytes of each
// dword group transposed, then the groups' dwords.
DEBLOCK_BYTES_INLINE void leftColumns(const uint8_t* s, int32_t step, const uint8_t* bS, __m128i c[4])
{
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                         13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m128i q[4];
#pragma GCC unroll 16
  for (int g = 0; g < 4; ++g) {
    const uint8_t* r = s + 4 * g * step;
    int32_t v[4] = {};
    if (bS[g]) {
#pragma GCC unroll 16
      for (int n = 0; n < 4; ++n) memcpy(&v[n], r + n * step, 4);
    }
    q[g] = _mm_setr_epi32(v[0], v[1], v[2], v[3]);
  }
  const __m256i x0 = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(q[0]), q[2], 1), order);
  const __m256i x1 = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(q[1]), q[3], 1), order);
  const __m256i c01 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(x0, x1), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i c23 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(x0, x1), _MM_SHUFFLE(3, 1, 2, 0));
  c[0] = _mm256_castsi256_si128(c01), c[1] = _mm256_extracti128_si256(c01, 1);
  c[2] = _mm256_castsi256_si128(c23), c[3] = _mm256_extracti128_si256(c23, 1);
}

DEBLOCK_BYTES_INLINE void putLeftColumns(uint8_t* s, int32_t step, const uint8_t* bS, const __m128i c[4])
{
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                         13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i lo = _mm256_permute4x64_epi64(_mm256_inserti128_si256(_mm256_castsi128_si256(c[0]), c[1], 1),
                                              _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i hi = _mm256_permute4x64_epi64(_mm256_inserti128_si256(_mm256_castsi128_si256(c[2]), c[3], 1),
                                              _MM_SHUFFLE(3, 1, 2, 0));
  const __m256 l = _mm256_castsi256_ps(lo), h = _mm256_castsi256_ps(hi);
  const __m256i x0 = _mm256_shuffle_epi8(_mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))), order);
  const __m256i x1 = _mm256_shuffle_epi8(_mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))), order);
  const __m128i q[4] = {_mm256_castsi256_si128(x0), _mm256_castsi256_si128(x1), _mm256_extracti128_si256(x0, 1),
                        _mm256_extracti128_si256(x1, 1)};
#pragma GCC unroll 16
  for (int g = 0; g < 4; ++g) {
    if (!bS[g]) continue;
    uint8_t* r = s + 4 * g * step;
    const int32_t v[4] = {_mm_cvtsi128_si32(q[g]), _mm_extract_epi32(q[g], 1), _mm_extract_epi32(q[g], 2),
                          _mm_extract_epi32(q[g], 3)};
#pragma GCC unroll 16
    for (int n = 0; n < 4; ++n) memcpy(r + n * step, &v[n], 4);
  }
}

// One edge on columns c[0] (p3) .. c[7] (q3); false when nothing changed.
template <bool Strong> DEBLOCK_BYTES_INLINE bool edgeOnColumns(__m128i* c, const EdgeLanes& E)
{
  Lines L{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
  if (!filterLuma<Strong>(L, E)) return false;
  c[1] = L.p2, c[2] = L.p1, c[3] = L.p0, c[4] = L.q0, c[5] = L.q1, c[6] = L.q2;
  return true;
}

// A macroblock's vertical luma edges with one transpose of its sixteen
// rows each way instead of one an edge: taken when two or three internal
// edges have a strength and every row has one on some internal edge (the
// rows' sixteen bytes all lie in the macroblock and are read and written
// whole; the first edge's p side only where it has a strength). False,
// with nothing done, otherwise.
inline bool lumaVerWhole(const EdgeFilterParams8* p)
{
  uint32_t w[4];
  memcpy(w, p->bS, 16);
  if ((w[1] != 0) + (w[2] != 0) + (w[3] != 0) < 2 || !allGroups(w[1] | w[2] | w[3])) return false;
  uint8_t* q0 = p->plane;
  const int32_t step = p->step;
  __m256i y[8], z[8];
#pragma GCC unroll 16
  for (int k = 0; k < 8; ++k)
    y[k] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + k * step))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + (k + 8) * step)), 1);
  transpose16(y, z);
  __m128i c[20]; // columns -4 .. 15
#pragma GCC unroll 16
  for (int j = 0; j < 8; ++j) c[4 + 2 * j] = _mm256_castsi256_si128(z[j]), c[5 + 2 * j] = _mm256_extracti128_si256(z[j], 1);
  bool left = false, changed = false;
  if (w[0]) {
    leftColumns(q0 - 4, step, p->bS, c);
    const EdgeLanes E = edgeLanes(w[0], p->alpha[0], p->beta[0], p->tc0);
    left = hasStrength4(w[0]) ? edgeOnColumns<true>(c, E) : edgeOnColumns<false>(c, E);
  }
  changed = left;
  for (int e = 1; e < 4; ++e) {
    if (!w[e]) continue;
    const EdgeLanes E = edgeLanes(w[e], p->alpha[1], p->beta[1], p->tc0 + 4 * e);
    changed |= hasStrength4(w[e]) ? edgeOnColumns<true>(c + 4 * e, E) : edgeOnColumns<false>(c + 4 * e, E);
  }
  if (left) putLeftColumns(q0 - 4, step, p->bS, c);
  if (!changed) return true;
#pragma GCC unroll 16
  for (int k = 0; k < 8; ++k)
    y[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(c[4 + k]), c[12 + k], 1);
  transpose16(y, z);
#pragma GCC unroll 16
  for (int j = 0; j < 8; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + 2 * j * step), _mm256_castsi256_si128(z[j]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + (2 * j + 1) * step), _mm256_extracti128_si256(z[j], 1));
  }
  return true;
}
#endif

template <bool Vertical> int32_t lumaEdges(const EdgeFilterParams8* p)
{
  if (!p || !p->plane || !p->alpha || !p->beta || !p->tc0 || !p->bS) return -8;
#ifdef __AVX2__
  if (Vertical && lumaVerWhole(p)) return 0;
#endif
  ForEachLumaEdge<Vertical>(p, [p](uint8_t* q0, const uint8_t* bS, uint32_t word, int t) {
    lumaEdge(q0, p->step, Vertical, bS, word, p->alpha[t], p->beta[t], p->tc0 + (bS - p->bS)); // tc0 as bS, 4 an edge
  });
  return 0;
}

inline bool valid(const EdgeFilterParams8* p) { return p && p->plane && p->alpha && p->beta && p->tc0 && p->bS; }

} // namespace
} // namespace deblockbytes
} // namespace intradec

#undef DEBLOCK_BYTES_INLINE
