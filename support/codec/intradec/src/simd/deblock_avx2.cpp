// AVX2 edge filters: sixteen lines at once, one line a 16-bit lane (a luma
// edge's sixteen, or two chroma edges of eight side by side). To 12 bits
// every sum fits a lane (the largest, of the strong filter, is 8 max + 4 =
// 32764); deeper samples go to the SSE4.1 filters. The lanes' strengths and
// clipping values are spread from the edge's four once per edge. Lines of
// strength 0 are neither read nor written: rows of a vertical edge are
// loaded group by group, a horizontal edge's columns through a mask when
// some group has strength 0. 8-bit horizontal edges filter on byte lanes
// instead (simd/deblock_bytes.h); 8-bit vertical edges stay here, their
// rows widened on load and narrowed on store: this transpose of 256-bit
// words costs fewer instructions than the byte transposes of 128-bit ones.
// Same results as the portable filters, sample for sample.
#include <immintrin.h>
#include <string.h>

#include "deblock.h"
#include "dispatch.h"
#include "simd/deblock_bytes.h"

namespace intradec {
namespace avx2 {

namespace {

constexpr int32_t kNarrowDepth = 12; // deepest bit depth of the 16-bit lanes

struct Lines {
  __m256i p3, p2, p1, p0, q0, q1, q2, q3;
};

inline __m256i absDiff(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
inline __m256i less(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); }
inline __m256i clamp(__m256i v, __m256i lo, __m256i hi) { return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi); }
inline __m256i pick(__m256i no, __m256i yes, __m256i mask) { return _mm256_blendv_epi8(no, yes, mask); }

// Filters the lanes in place; false when no lane passes the thresholds
// (nothing changed, nothing to store). `any`: lanes of a non-zero strength,
// `bs4` those of strength 4. Inlined: as a call, the lines would pass
// through memory.
inline __attribute__((always_inline)) bool filterLanes(Lines& L, __m256i alpha, __m256i beta, __m256i tc0,
                                                       __m256i bs4, __m256i any, __m256i maxValue)
{
  const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
  const __m256i on = _mm256_and_si256(
      any, _mm256_and_si256(less(absDiff(L.p0, L.q0), alpha),
                            _mm256_and_si256(less(absDiff(L.p1, L.p0), beta), less(absDiff(L.q1, L.q0), beta))));
  if (_mm256_testz_si256(on, on)) return false;
  const __m256i apSmall = less(absDiff(L.p2, L.p0), beta), aqSmall = less(absDiff(L.q2, L.q0), beta);
  // Normal filter (bS 1 to 3): delta = Clip3(-tc, tc, (4 (q0 - p0) + (p1 - q1) + 4) >> 3), within ±5 max + 4.
  const __m256i d0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(L.q0, L.p0), 2),
                                        _mm256_sub_epi16(L.p1, L.q1)),
                       four),
      3);
  const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, apSmall), aqSmall); // masks are -1
  const __m256i delta = clamp(d0, _mm256_sub_epi16(zero, tc), tc);
  const __m256i mid = _mm256_avg_epu16(L.p0, L.q0); // (p0 + q0 + 1) >> 1
  const __m256i negTc0 = _mm256_sub_epi16(zero, tc0);
  const __m256i nP1 = _mm256_add_epi16(
      L.p1, clamp(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(L.p2, mid), _mm256_slli_epi16(L.p1, 1)), 1),
                  negTc0, tc0));
  const __m256i nQ1 = _mm256_add_epi16(
      L.q1, clamp(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(L.q2, mid), _mm256_slli_epi16(L.q1, 1)), 1),
                  negTc0, tc0));
  const __m256i normP0 = clamp(_mm256_add_epi16(L.p0, delta), zero, maxValue);
  const __m256i normQ0 = clamp(_mm256_sub_epi16(L.q0, delta), zero, maxValue);
  const __m256i normP1 = pick(L.p1, nP1, apSmall), normQ1 = pick(L.q1, nQ1, aqSmall);
  // Strong filter (bS 4); its weak half (2 p1 + p0 + q1 + 2) >> 2. All sums non-negative: logical shifts.
  const __m256i weakP0 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(L.p1, 1), L.p0), _mm256_add_epi16(L.q1, two)), 2);
  const __m256i weakQ0 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(L.q1, 1), L.q0), _mm256_add_epi16(L.p1, two)), 2);
  const __m256i close = less(absDiff(L.p0, L.q0), _mm256_add_epi16(_mm256_srli_epi16(alpha, 2), two));
  const __m256i strongP = _mm256_and_si256(close, apSmall), strongQ = _mm256_and_si256(close, aqSmall);
  const __m256i pq0 = _mm256_add_epi16(L.p0, L.q0);
  const __m256i sP0 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(L.p2, _mm256_slli_epi16(_mm256_add_epi16(L.p1, pq0), 1)),
                       _mm256_add_epi16(L.q1, four)),
      3);
  const __m256i sP1 =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(L.p2, L.p1), _mm256_add_epi16(pq0, two)), 2);
  const __m256i sP2 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(L.p3, L.p2), 1), L.p2),
                       _mm256_add_epi16(_mm256_add_epi16(L.p1, pq0), four)),
      3);
  const __m256i sQ0 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(L.q2, _mm256_slli_epi16(_mm256_add_epi16(L.q1, pq0), 1)),
                       _mm256_add_epi16(L.p1, four)),
      3);
  const __m256i sQ1 =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(L.q2, L.q1), _mm256_add_epi16(pq0, two)), 2);
  const __m256i sQ2 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(L.q3, L.q2), 1), L.q2),
                       _mm256_add_epi16(_mm256_add_epi16(L.q1, pq0), four)),
      3);
  const __m256i on4 = _mm256_and_si256(on, bs4);
  L.p0 = pick(L.p0, pick(normP0, pick(weakP0, sP0, strongP), bs4), on);
  L.q0 = pick(L.q0, pick(normQ0, pick(weakQ0, sQ0, strongQ), bs4), on);
  L.p1 = pick(L.p1, pick(normP1, pick(L.p1, sP1, strongP), bs4), on);
  L.q1 = pick(L.q1, pick(normQ1, pick(L.q1, sQ1, strongQ), bs4), on);
  L.p2 = pick(L.p2, sP2, _mm256_and_si256(on4, strongP));
  L.q2 = pick(L.q2, sQ2, _mm256_and_si256(on4, strongQ));
  return true;
}

// The chroma filter (p0 and q0 only), as filterLanes.
inline bool filterChromaLanes(Lines& L, __m256i alpha, __m256i beta, __m256i tc0, __m256i bs4, __m256i any,
                              __m256i maxValue)
{
  const __m256i zero = _mm256_setzero_si256();
  const __m256i on = _mm256_and_si256(
      any, _mm256_and_si256(less(absDiff(L.p0, L.q0), alpha),
                            _mm256_and_si256(less(absDiff(L.p1, L.p0), beta), less(absDiff(L.q1, L.q0), beta))));
  if (_mm256_testz_si256(on, on)) return false;
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i d0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(L.q0, L.p0), 2),
                                        _mm256_sub_epi16(L.p1, L.q1)),
                       _mm256_set1_epi16(4)),
      3);
  const __m256i tc = _mm256_add_epi16(tc0, _mm256_set1_epi16(1));
  const __m256i delta = clamp(d0, _mm256_sub_epi16(zero, tc), tc);
  const __m256i weakP0 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(L.p1, 1), L.p0), _mm256_add_epi16(L.q1, two)), 2);
  const __m256i weakQ0 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(L.q1, 1), L.q0), _mm256_add_epi16(L.p1, two)), 2);
  const __m256i np0 = pick(clamp(_mm256_add_epi16(L.p0, delta), zero, maxValue), weakP0, bs4);
  const __m256i nq0 = pick(clamp(_mm256_sub_epi16(L.q0, delta), zero, maxValue), weakQ0, bs4);
  L.p0 = pick(L.p0, np0, on);
  L.q0 = pick(L.q0, nq0, on);
  return true;
}

// One 16-bit lane per line from an edge's four strengths (or clipping
// values) as 16-bit words: lanes 4g to 4g + 3 take word g.
inline __m256i spread(__m128i words)
{
  const __m256i order = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4, 5, 6, 7,
                                         6, 7, 6, 7, 6, 7);
  return _mm256_shuffle_epi8(_mm256_broadcastq_epi64(words), order);
}

// Two edges of eight lines side by side (edge A in lanes 0-7, B in 8-15),
// from their four words each (A's in 0-3, B's in 4-7): lanes 2g and 2g + 1
// of a half take its word g.
inline __m256i spreadPair(__m128i words)
{
  const __m256i order = _mm256_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7, 8, 9, 8, 9, 10, 11, 10, 11,
                                         12, 13, 12, 13, 14, 15, 14, 15);
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(words), order);
}

// Eight columns of sixteen rows (a[i]: row i low, row i + 8 high) into
// sixteen-row columns, and back: the same shuffle both ways.
inline void transpose(__m256i a[8])
{
  const __m256i t0 = _mm256_unpacklo_epi16(a[0], a[1]), t1 = _mm256_unpackhi_epi16(a[0], a[1]);
  const __m256i t2 = _mm256_unpacklo_epi16(a[2], a[3]), t3 = _mm256_unpackhi_epi16(a[2], a[3]);
  const __m256i t4 = _mm256_unpacklo_epi16(a[4], a[5]), t5 = _mm256_unpackhi_epi16(a[4], a[5]);
  const __m256i t6 = _mm256_unpacklo_epi16(a[6], a[7]), t7 = _mm256_unpackhi_epi16(a[6], a[7]);
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
  a[0] = _mm256_unpacklo_epi64(u0, u4);
  a[1] = _mm256_unpackhi_epi64(u0, u4);
  a[2] = _mm256_unpacklo_epi64(u1, u5);
  a[3] = _mm256_unpackhi_epi64(u1, u5);
  a[4] = _mm256_unpacklo_epi64(u2, u6);
  a[5] = _mm256_unpackhi_epi64(u2, u6);
  a[6] = _mm256_unpacklo_epi64(u3, u7);
  a[7] = _mm256_unpackhi_epi64(u3, u7);
}

// Eight samples of a row into 16-bit lanes and back: bytes are widened on
// load and narrowed by a saturating pack on store (filtered values never
// leave [0, 255]).
inline __m128i loadRow(const uint16_t* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
inline __m128i loadRow(const uint8_t* s)
{
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
}
inline void storeRow(uint16_t* s, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(s), v); }
inline void storeRow(uint8_t* s, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(s), _mm_packus_epi16(v, v)); }
// Four samples (the low half of the lanes).
inline __m128i loadQuad(const uint16_t* s) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)); }
inline __m128i loadQuad(const uint8_t* s)
{
  int32_t v;
  memcpy(&v, s, 4);
  return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
}
inline void storeQuad(uint16_t* s, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(s), v); }
inline void storeQuad(uint8_t* s, __m128i v)
{
  const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  memcpy(s, &b, 4);
}

// Rows 0..15 of a vertical edge, samples q0 - 4 .. q0 + 3; rows of a group
// of strength 0 are not read.
// Whole: every group has a strength (no test per group). One test a group
// and the loops unrolled, so that the rows stay in registers (a test per
// row kept them in memory, about a third of the edge's work).
template <bool Whole, typename Pel>
inline __attribute__((always_inline)) void loadVer(const Pel* q0, int32_t step, const uint8_t* bS, Lines& L)
{
  __m128i r[16];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const Pel* s = q0 + 4 * g * step - 4;
    if (Whole || bS[g]) {
#pragma GCC unroll 4
      for (int n = 0; n < 4; ++n) r[4 * g + n] = loadRow(s + n * step);
    } else {
#pragma GCC unroll 4
      for (int n = 0; n < 4; ++n) r[4 * g + n] = _mm_setzero_si128();
    }
  }
  __m256i a[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) a[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(r[i]), r[i + 8], 1);
  transpose(a);
  L.p3 = a[0], L.p2 = a[1], L.p1 = a[2], L.p0 = a[3], L.q0 = a[4], L.q1 = a[5], L.q2 = a[6], L.q3 = a[7];
}

template <bool Whole, typename Pel>
inline __attribute__((always_inline)) void storeVer(Pel* q0, int32_t step, const uint8_t* bS, const Lines& L)
{
  __m256i a[8] = {L.p3, L.p2, L.p1, L.p0, L.q0, L.q1, L.q2, L.q3};
  transpose(a);
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    if (!Whole && !bS[g]) continue;
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
      const int row = 4 * g + n;
      const __m128i v = row < 8 ? _mm256_castsi256_si128(a[row]) : _mm256_extracti128_si256(a[row - 8], 1);
      storeRow(q0 + row * step - 4, v);
    }
  }
}

// A horizontal edge's rows hold its sixteen lines side by side. `mask`
// (32-bit lanes, two lines each) keeps out the lines of strength 0.
template <bool Masked> inline __m256i loadRow16(const uint16_t* s, __m256i mask)
{
  if (Masked) return _mm256_maskload_epi32(reinterpret_cast<const int*>(s), mask);
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

template <bool Masked> inline void storeRow16(uint16_t* s, __m256i v, __m256i mask)
{
  if (Masked)
    _mm256_maskstore_epi32(reinterpret_cast<int*>(s), mask, v);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s), v);
}

template <bool Masked, typename Pel>
inline void filterHor(Pel* q0, int32_t step, __m256i alpha, __m256i beta, __m256i tc0, __m256i bs4,
                      __m256i any, __m256i maxValue)
{
  Lines L;
  L.p3 = loadRow16<Masked>(q0 - 4 * step, any);
  L.p2 = loadRow16<Masked>(q0 - 3 * step, any);
  L.p1 = loadRow16<Masked>(q0 - 2 * step, any);
  L.p0 = loadRow16<Masked>(q0 - step, any);
  L.q0 = loadRow16<Masked>(q0, any);
  L.q1 = loadRow16<Masked>(q0 + step, any);
  L.q2 = loadRow16<Masked>(q0 + 2 * step, any);
  L.q3 = loadRow16<Masked>(q0 + 3 * step, any);
  if (!filterLanes(L, alpha, beta, tc0, bs4, any, maxValue)) return;
  storeRow16<Masked>(q0 - 3 * step, L.p2, any);
  storeRow16<Masked>(q0 - 2 * step, L.p1, any);
  storeRow16<Masked>(q0 - step, L.p0, any);
  storeRow16<Masked>(q0, L.q0, any);
  storeRow16<Masked>(q0 + step, L.q1, any);
  storeRow16<Masked>(q0 + 2 * step, L.q2, any);
}


template <bool Vertical, typename Pel> int32_t filterLumaEdges(const EdgeFilterParamsT<Pel>* p)
{
  if (!p || !p->plane || !p->alpha || !p->beta || !p->tc0 || !p->bS) return -8;
  if constexpr (sizeof(Pel) == 2)
    if (p->bitDepth > kNarrowDepth)
      return Vertical ? sse41::DeblockLumaVerEdges(p) : sse41::DeblockLumaHorEdges(p);
  const __m256i maxValue = _mm256_set1_epi16((int16_t)((1 << p->bitDepth) - 1));
  ForEachLumaEdge<Vertical>(p, [p, maxValue](Pel* q0, const uint8_t* bS, uint32_t word, int t) {
    const __m256i alpha = _mm256_set1_epi16((int16_t)p->alpha[t]), beta = _mm256_set1_epi16((int16_t)p->beta[t]);
    const __m256i strength = spread(_mm_cvtepu8_epi16(_mm_cvtsi32_si128((int)word)));
    const __m256i tc0 = spread(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p->tc0 + (bS - p->bS))));
    const __m256i bs4 = _mm256_cmpeq_epi16(strength, _mm256_set1_epi16(4));
    const __m256i none = _mm256_cmpeq_epi16(strength, _mm256_setzero_si256());
    const __m256i any = _mm256_xor_si256(none, _mm256_set1_epi32(-1));
    if constexpr (Vertical) {
      Lines L;
      if (_mm256_testz_si256(none, none)) {
        loadVer<true>(q0, p->step, bS, L);
        if (filterLanes(L, alpha, beta, tc0, bs4, any, maxValue)) storeVer<true>(q0, p->step, bS, L);
      } else {
        loadVer<false>(q0, p->step, bS, L);
        if (filterLanes(L, alpha, beta, tc0, bs4, any, maxValue)) storeVer<false>(q0, p->step, bS, L);
      }
    } else if (_mm256_testz_si256(none, none)) {
      filterHor<false>(q0, p->step, alpha, beta, tc0, bs4, any, maxValue);
    } else {
      filterHor<true>(q0, p->step, alpha, beta, tc0, bs4, any, maxValue);
    }
  });
  return 0;
}

// Chroma: the two or four edges of an operation lie 4 samples apart and
// never share a sample, so two go at once. Vertical edges: each row's
// samples -2 to 5 hold edge 0's four (p1 p0 q0 q1) and edge 1's; a part is
// read and written only where its edge's group of that row has a strength.
inline __m256i halves(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// Strengths of two eight-line edges, their words side by side.
inline __m256i pairStrengths(uint32_t wordA, uint32_t wordB)
{
  return spreadPair(_mm_cvtepu8_epi16(_mm_cvtsi64_si128((long long)(wordA | (uint64_t)wordB << 32))));
}

// Vertical chroma edges 0 and 1 (strengths 8 apart, thresholds by edge):
// Rows 8 (4:2:0, two lines a strength) or 16 (4:2:2, four).
// Whole: every group of both edges has a strength, so each row is read
// and written whole, without a test per row.
template <int Rows, bool Whole, typename Pel>
inline __attribute__((always_inline)) int32_t filterChromaVer(const EdgeFilterParamsT<Pel>* p, uint32_t wordA,
                                                              uint32_t wordB)
{
  constexpr int kPerGroup = Rows / 4;
  const uint8_t *bA = p->bS, *bB = p->bS + 8;
  const __m256i maxValue = _mm256_set1_epi16((int16_t)((1 << p->bitDepth) - 1));
  Pel* q0 = p->plane;
  const int32_t step = p->step;
  // One test a group for both edges' parts, the loops unrolled (the rows
  // then stay in registers).
  __m128i r[16];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const Pel* s = q0 + g * kPerGroup * step - 2;
    const bool inA = Whole || bA[g], inB = Whole || bB[g];
    __m128i* out = r + g * kPerGroup;
    if (inA && inB) {
#pragma GCC unroll 4
      for (int n = 0; n < kPerGroup; ++n) out[n] = loadRow(s + n * step);
    } else if (inA) {
#pragma GCC unroll 4
      for (int n = 0; n < kPerGroup; ++n) out[n] = loadQuad(s + n * step);
    } else if (inB) {
#pragma GCC unroll 4
      for (int n = 0; n < kPerGroup; ++n) out[n] = _mm_unpacklo_epi64(_mm_setzero_si128(), loadQuad(s + n * step + 4));
    } else {
#pragma GCC unroll 4
      for (int n = 0; n < kPerGroup; ++n) out[n] = _mm_setzero_si128();
    }
  }
#pragma GCC unroll 8
  for (int row = Rows; row < 16; ++row) r[row] = _mm_setzero_si128();
  __m256i a[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) a[i] = halves(r[i], r[i + 8]);
  transpose(a);
  bool changed = false;
  if (Rows == 16) {
    for (int e = 0; e < 2; ++e) {
      const uint32_t word = e ? wordB : wordA;
      if (word == 0) continue;
      const __m256i strength = spread(_mm_cvtepu8_epi16(_mm_cvtsi32_si128((int)word)));
      const __m256i tc0 = spread(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p->tc0 + 4 * e)));
      const __m256i none = _mm256_cmpeq_epi16(strength, _mm256_setzero_si256());
      Lines L;
      L.p1 = a[4 * e], L.p0 = a[4 * e + 1], L.q0 = a[4 * e + 2], L.q1 = a[4 * e + 3];
      if (filterChromaLanes(L, _mm256_set1_epi16((int16_t)p->alpha[e]), _mm256_set1_epi16((int16_t)p->beta[e]), tc0,
                            _mm256_cmpeq_epi16(strength, _mm256_set1_epi16(4)),
                            _mm256_xor_si256(none, _mm256_set1_epi32(-1)), maxValue)) {
        a[4 * e + 1] = L.p0, a[4 * e + 2] = L.q0;
        changed = true;
      }
    }
  } else {
    // Eight rows: edge 0's columns in the low halves, edge 1's in the high.
    const __m256i strength = pairStrengths(wordA, wordB);
    const __m256i tc0 = spreadPair(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p->tc0)),
                                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p->tc0 + 4))));
    const __m256i none = _mm256_cmpeq_epi16(strength, _mm256_setzero_si256());
    Lines L;
    L.p1 = _mm256_permute2x128_si256(a[0], a[4], 0x20);
    L.p0 = _mm256_permute2x128_si256(a[1], a[5], 0x20);
    L.q0 = _mm256_permute2x128_si256(a[2], a[6], 0x20);
    L.q1 = _mm256_permute2x128_si256(a[3], a[7], 0x20);
    const __m256i alpha = halves(_mm_set1_epi16((int16_t)p->alpha[0]), _mm_set1_epi16((int16_t)p->alpha[1]));
    const __m256i beta = halves(_mm_set1_epi16((int16_t)p->beta[0]), _mm_set1_epi16((int16_t)p->beta[1]));
    if (filterChromaLanes(L, alpha, beta, tc0, _mm256_cmpeq_epi16(strength, _mm256_set1_epi16(4)),
                          _mm256_xor_si256(none, _mm256_set1_epi32(-1)), maxValue)) {
      a[1] = L.p0, a[5] = _mm256_permute2x128_si256(L.p0, L.p0, 0x01);
      a[2] = L.q0, a[6] = _mm256_permute2x128_si256(L.q0, L.q0, 0x01);
      changed = true;
    }
  }
  if (!changed) return 0;
  transpose(a);
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    Pel* s = q0 + g * kPerGroup * step - 2;
    const bool inA = Whole || bA[g], inB = Whole || bB[g];
    auto row = [&a](int i) {
      return i < 8 ? _mm256_castsi256_si128(a[i]) : _mm256_extracti128_si256(a[i - 8], 1);
    };
    if (inA && inB) {
#pragma GCC unroll 4
      for (int n = 0; n < kPerGroup; ++n) storeRow(s + n * step, row(g * kPerGroup + n));
    } else if (inA) {
#pragma GCC unroll 4
      for (int n = 0; n < kPerGroup; ++n) storeQuad(s + n * step, row(g * kPerGroup + n));
    } else if (inB) {
#pragma GCC unroll 4
      for (int n = 0; n < kPerGroup; ++n) {
        const __m128i v = row(g * kPerGroup + n);
        storeQuad(s + n * step + 4, _mm_unpackhi_epi64(v, v));
      }
    }
  }
  return 0;
}

template <int Rows, typename Pel> int32_t filterChromaVer(const EdgeFilterParamsT<Pel>* p)
{
  uint32_t wordA, wordB;
  memcpy(&wordA, p->bS, 4);
  memcpy(&wordB, p->bS + 8, 4);
  if ((wordA | wordB) == 0) return 0;
  if (deblockbytes::allGroups(wordA) && deblockbytes::allGroups(wordB))
    return filterChromaVer<Rows, true>(p, wordA, wordB);
  return filterChromaVer<Rows, false>(p, wordA, wordB);
}

// One edge's eight samples of a row: 0 none (strength 0 on the whole edge),
// 1 all, 2 through the mask (a 32-bit lane is one group of two lines).
inline __m128i loadHalf(const uint16_t* s, int mode, __m128i mask)
{
  if (mode == 1) return loadRow(s);
  if (mode == 2) return _mm_maskload_epi32(reinterpret_cast<const int*>(s), mask);
  return _mm_setzero_si128();
}

inline void storeHalf(uint16_t* s, __m128i v, int mode, __m128i mask)
{
  if (mode == 1)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), v);
  else if (mode == 2)
    _mm_maskstore_epi32(reinterpret_cast<int*>(s), mask, v);
}

inline int halfMode(uint32_t zeroBytes) { return zeroBytes == 0xFFFF ? 0 : zeroBytes == 0 ? 1 : 2; }

// Horizontal chroma edges of eight lines, two at once: 4:2:0's two
// (strengths 8 apart, thresholds by edge), 4:2:2's four (4 apart, the
// first edge's thresholds then the internal ones).
template <typename Pel> int32_t filterChromaHor(const EdgeFilterParamsT<Pel>* p, int edges, int bsStride)
{
  const __m256i maxValue = _mm256_set1_epi16((int16_t)((1 << p->bitDepth) - 1));
  const int32_t step = p->step;
  ForEachChromaEdgePair(p, edges, bsStride, [p, step, maxValue](int e, uint32_t wordA, uint32_t wordB) {
    const int tA = e ? 1 : 0;
    const __m256i strength = pairStrengths(wordA, wordB);
    const __m256i none = _mm256_cmpeq_epi16(strength, _mm256_setzero_si256());
    const __m256i any = _mm256_xor_si256(none, _mm256_set1_epi32(-1));
    const uint32_t zeros = (uint32_t)_mm256_movemask_epi8(none);
    const int modeA = halfMode(zeros & 0xFFFF), modeB = halfMode(zeros >> 16);
    const __m128i maskA = _mm256_castsi256_si128(any), maskB = _mm256_extracti128_si256(any, 1);
    const __m256i tc0 = spreadPair(_mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p->tc0 + 4 * e)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p->tc0 + 4 * (e + 1)))));
    const __m256i alpha = halves(_mm_set1_epi16((int16_t)p->alpha[tA]), _mm_set1_epi16((int16_t)p->alpha[1]));
    const __m256i beta = halves(_mm_set1_epi16((int16_t)p->beta[tA]), _mm_set1_epi16((int16_t)p->beta[1]));
    Pel* qA = p->plane + 4 * e * step;
    Pel* qB = qA + 4 * step;
    Lines L;
    // Every group of both edges filtered (the usual case): whole rows, no
    // test per row.
    const bool whole = zeros == 0;
    if (whole) {
      L.p1 = halves(loadRow(qA - 2 * step), loadRow(qB - 2 * step));
      L.p0 = halves(loadRow(qA - step), loadRow(qB - step));
      L.q0 = halves(loadRow(qA), loadRow(qB));
      L.q1 = halves(loadRow(qA + step), loadRow(qB + step));
    } else {
      L.p1 = halves(loadHalf(qA - 2 * step, modeA, maskA), loadHalf(qB - 2 * step, modeB, maskB));
      L.p0 = halves(loadHalf(qA - step, modeA, maskA), loadHalf(qB - step, modeB, maskB));
      L.q0 = halves(loadHalf(qA, modeA, maskA), loadHalf(qB, modeB, maskB));
      L.q1 = halves(loadHalf(qA + step, modeA, maskA), loadHalf(qB + step, modeB, maskB));
    }
    if (!filterChromaLanes(L, alpha, beta, tc0, _mm256_cmpeq_epi16(strength, _mm256_set1_epi16(4)), any, maxValue))
      return;
    if (whole) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qA - step), _mm256_castsi256_si128(L.p0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qA), _mm256_castsi256_si128(L.q0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qB - step), _mm256_extracti128_si256(L.p0, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qB), _mm256_extracti128_si256(L.q0, 1));
      return;
    }
    storeHalf(qA - step, _mm256_castsi256_si128(L.p0), modeA, maskA);
    storeHalf(qA, _mm256_castsi256_si128(L.q0), modeA, maskA);
    storeHalf(qB - step, _mm256_extracti128_si256(L.p0, 1), modeB, maskB);
    storeHalf(qB, _mm256_extracti128_si256(L.q0, 1), modeB, maskB);
  });
  return 0;
}


template <typename Pel> inline bool valid(const EdgeFilterParamsT<Pel>* p)
{
  return p && p->plane && p->alpha && p->beta && p->tc0 && p->bS;
}

} // namespace

int32_t DeblockLumaVerEdges(const EdgeFilterParams* p) { return filterLumaEdges<true>(p); }
int32_t DeblockLumaHorEdges(const EdgeFilterParams* p) { return filterLumaEdges<false>(p); }
int32_t DeblockLumaVerEdges8(const EdgeFilterParams8* p) { return deblockbytes::lumaEdges<true>(p); }
int32_t DeblockLumaHorEdges8(const EdgeFilterParams8* p) { return deblockbytes::lumaEdges<false>(p); }
int32_t DeblockChroma420VerEdges8(const EdgeFilterParams8* p)
{
  return deblockbytes::valid(p) ? deblockbytes::chroma420Ver(p) : -8;
}
int32_t DeblockChroma422VerEdges8(const EdgeFilterParams8* p) { return valid(p) ? filterChromaVer<16>(p) : -8; }
int32_t DeblockChroma420HorEdges8(const EdgeFilterParams8* p) { return deblockbytes::valid(p) ? deblockbytes::chromaHor(p, 2, 8) : -8; }
int32_t DeblockChroma422HorEdges8(const EdgeFilterParams8* p) { return deblockbytes::valid(p) ? deblockbytes::chromaHor(p, 4, 4) : -8; }

// Cr is checked as cb is, but takes cb's strengths.
inline bool validPair(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr)
{
  return deblockbytes::valid(cb) && cr && cr->plane && cr->alpha && cr->beta && cr->tc0;
}
int32_t DeblockChroma420VerPair8(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr)
{
  return validPair(cb, cr) ? deblockbytes::chroma420VerPair(cb, cr) : -8;
}
int32_t DeblockChroma420HorPair8(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr)
{
  return validPair(cb, cr) ? deblockbytes::chroma420HorPair(cb, cr) : -8;
}

int32_t DeblockChroma420VerEdges(const EdgeFilterParams* p)
{
  if (!valid(p)) return -8;
  return p->bitDepth > kNarrowDepth ? sse41::DeblockChroma420VerEdges(p) : filterChromaVer<8>(p);
}

int32_t DeblockChroma422VerEdges(const EdgeFilterParams* p)
{
  if (!valid(p)) return -8;
  return p->bitDepth > kNarrowDepth ? sse41::DeblockChroma422VerEdges(p) : filterChromaVer<16>(p);
}

int32_t DeblockChroma420HorEdges(const EdgeFilterParams* p)
{
  if (!valid(p)) return -8;
  return p->bitDepth > kNarrowDepth ? sse41::DeblockChroma420HorEdges(p) : filterChromaHor(p, 2, 8);
}

int32_t DeblockChroma422HorEdges(const EdgeFilterParams* p)
{
  if (!valid(p)) return -8;
  return p->bitDepth > kNarrowDepth ? sse41::DeblockChroma422HorEdges(p) : filterChromaHor(p, 4, 4);
}

} // namespace avx2
} // namespace intradec
