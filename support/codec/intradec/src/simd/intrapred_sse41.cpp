// Intra predictors with SSE4.1 on 16-bit samples or bytes (widened to the
// same lanes on load, narrowed by a saturating pack on store): whole rows per store,
// DC sums and the 8x8 neighbour filter across lanes. Samples are at most
// 14 bits, so a + 2b + c + 2 of the three-tap filter fits an unsigned
// 16-bit lane; DC sums widen to 32 bits. The same arithmetic as the
// portable predictors, so the results are equal.
#include <smmintrin.h>
#include <string.h>

#include "dispatch.h"

namespace intradec {
namespace sse41 {

namespace {

inline __m128i load8(const uint16_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline void store8(uint16_t* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }
inline __m128i load8(const uint8_t* p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)p)); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64((__m128i*)p, _mm_packus_epi16(v, v)); }
// Four samples (the low lanes).
inline __m128i load4(const uint16_t* p) { return _mm_loadl_epi64((const __m128i*)p); }
inline void store4(uint16_t* p, __m128i v) { _mm_storel_epi64((__m128i*)p, v); }
inline __m128i load4(const uint8_t* p)
{
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
}
inline void store4(uint8_t* p, __m128i v)
{
  const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  memcpy(p, &b, 4);
}
inline __m128i splat(uint32_t v) { return _mm_set1_epi16((short)v); }

// (a + 2b + c + 2) >> 2 and (a + b + 1) >> 1 per lane.
inline __m128i avg3(__m128i a, __m128i b, __m128i c)
{
  const __m128i s = _mm_add_epi16(_mm_add_epi16(a, c), _mm_add_epi16(b, b));
  return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(2)), 2);
}
inline __m128i avg2(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }

// Sum of the eight lanes, in 32 bits.
inline uint32_t sum8(__m128i v)
{
  __m128i s = _mm_madd_epi16(v, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return (uint32_t)_mm_cvtsi128_si32(s);
}

template <typename Pel> inline __m128i leftColumn8(const Pel* b, int32_t s)
{
  __m128i v = _mm_cvtsi32_si128(b[-1]);
  v = _mm_insert_epi16(v, b[s - 1], 1);
  v = _mm_insert_epi16(v, b[2 * s - 1], 2);
  v = _mm_insert_epi16(v, b[3 * s - 1], 3);
  v = _mm_insert_epi16(v, b[4 * s - 1], 4);
  v = _mm_insert_epi16(v, b[5 * s - 1], 5);
  v = _mm_insert_epi16(v, b[6 * s - 1], 6);
  return _mm_insert_epi16(v, b[7 * s - 1], 7);
}

inline uint32_t dcOf(uint32_t avail, uint32_t top, uint32_t left, int shift, uint32_t depth)
{
  const bool t = avail & kAvailTop, l = avail & kAvailLeft;
  if (t && l) return (top + left + (1u << shift)) >> (shift + 1);
  if (l) return (left + (1u << (shift - 1))) >> shift;
  if (t) return (top + (1u << (shift - 1))) >> shift;
  return 1u << (depth - 1);
}

// ---- 8x8 -------------------------------------------------------------

// The filtered neighbours (8.3.2.2.1) in lanes: top[0..1] = p'[0..15, -1],
// left = p'[-1, 0..7], corner = p'[-1, -1]. Only what the mode reads.
struct Edge8 {
  __m128i top[2], left;
  uint32_t corner;
};

template <bool kTop, bool kRight, bool kLeft, typename Pel>
inline Edge8 edge8(uint32_t avail, const Pel* b, int32_t s)
{
  Edge8 e;
  const Pel* up = b - s;
  const uint32_t c = up[-1];
  const bool haveCorner = avail & kAvailTopLeft, haveRight = avail & kAvailTopRight;
  if (kTop) {
    const __m128i p = load8(up);
    // p[-1..6]: the corner, or p[0] again without it.
    __m128i prev = _mm_slli_si128(p, 2);
    prev = _mm_insert_epi16(prev, haveCorner ? c : up[0], 0);
    // p[1..8]: p[8] is p[7] without the above-right samples.
    __m128i next = _mm_insert_epi16(_mm_srli_si128(p, 2), haveRight ? up[8] : up[7], 7);
    e.top[0] = avg3(prev, p, next);
    if (kRight) {
      const __m128i q = haveRight ? load8(up + 8) : splat(up[7]);
      const __m128i qPrev = _mm_alignr_epi8(q, p, 14);
      const __m128i qNext = _mm_insert_epi16(_mm_srli_si128(q, 2), _mm_extract_epi16(q, 7), 7);
      e.top[1] = avg3(qPrev, q, qNext);
    }
  }
  if (kLeft) {
    const __m128i q = leftColumn8(b, s);
    __m128i prev = _mm_insert_epi16(_mm_slli_si128(q, 2), haveCorner ? c : b[-1], 0);
    __m128i next = _mm_insert_epi16(_mm_srli_si128(q, 2), b[7 * s - 1], 7);
    e.left = avg3(prev, q, next);
  }
  if (kTop && kLeft) {
    const uint32_t p0 = up[0], q0 = b[-1];
    const bool haveTop = avail & kAvailTop, haveLeft = avail & kAvailLeft;
    if (haveTop && haveLeft)
      e.corner = (p0 + 2 * c + q0 + 2) >> 2;
    else if (haveTop)
      e.corner = (3 * c + p0 + 2) >> 2;
    else if (haveLeft)
      e.corner = (3 * c + q0 + 2) >> 2;
    else
      e.corner = c;
  }
  return e;
}

// Row y of the window w[k..k+7] of a 16-lane line lo:hi, k = first + step * y.
template <int first, int step, int y = 0, typename Pel>
inline void storeWindows(Pel* b, int32_t s, __m128i lo, __m128i hi)
{
  if constexpr (y < 8) {
    constexpr int k = first + step * y;
    store8(b + y * s, _mm_alignr_epi8(hi, lo, 2 * k));
    storeWindows<first, step, y + 1>(b, s, lo, hi);
  }
}

template <typename Pel> void pred8Vertical(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const __m128i t = edge8<true, false, false>(avail, b, s).top[0];
  for (int y = 0; y < 8; ++y) store8(b + y * s, t);
}

template <typename Pel> void pred8Horizontal(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  alignas(16) uint16_t l[8];
  _mm_store_si128((__m128i*)l, edge8<false, false, true>(avail, b, s).left);
  for (int y = 0; y < 8; ++y) store8(b + y * s, splat(l[y]));
}

template <typename Pel> void pred8Dc(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  const Edge8 e = edge8<true, false, true>(avail, b, s);
  // With both edges (most blocks), one sum of the two: a lane's pair stays
  // under 2^15 for samples of up to 14 bits.
  const bool both = (avail & (kAvailTop | kAvailLeft)) == (kAvailTop | kAvailLeft);
  const __m128i v = splat(both ? (sum8(_mm_add_epi16(e.top[0], e.left)) + 8) >> 4
                               : dcOf(avail, sum8(e.top[0]), sum8(e.left), 3, depth));
  for (int y = 0; y < 8; ++y) store8(b + y * s, v);
}

template <typename Pel> void pred8DiagonalDownLeft(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Edge8 e = edge8<true, true, false>(avail, b, s);
  const __m128i t0 = e.top[0], t1 = e.top[1];
  // d[k] = avg3(t[k], t[k + 1], t[k + 2]) with t[16] = t[15]: d[14] is the
  // clause's (t[14] + 3 t[15] + 2) >> 2 for the last sample.
  const __m128i t1n = _mm_insert_epi16(_mm_srli_si128(t1, 2), _mm_extract_epi16(t1, 7), 7);
  const __m128i t1nn = _mm_insert_epi16(_mm_srli_si128(t1n, 2), _mm_extract_epi16(t1, 7), 7);
  const __m128i d0 = avg3(t0, _mm_alignr_epi8(t1, t0, 2), _mm_alignr_epi8(t1, t0, 4));
  const __m128i d1 = avg3(t1, t1n, t1nn);
  storeWindows<0, 1>(b, s, d0, d1);
}

template <typename Pel> void pred8DiagonalDownRight(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Edge8 e = edge8<true, false, true>(avail, b, s);
  // The line l[7] .. l[0], corner, t[0] .. t[6]; lane k of the line is
  // the sample at x - y = k - 8 before filtering along it.
  const __m128i rev = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  const __m128i lo = _mm_shuffle_epi8(e.left, rev);                        // l7 .. l0
  const __m128i hi = _mm_insert_epi16(_mm_slli_si128(e.top[0], 2), e.corner, 0);  // corner, t0 .. t6
  const __m128i t7 = _mm_srli_si128(e.top[0], 14);                                  // t7
  // d[k] = avg3(line[k - 1], line[k], line[k + 1]) for k = 1 .. 15.
  const __m128i loPrev = _mm_slli_si128(lo, 2), hiPrev = _mm_alignr_epi8(hi, lo, 14);
  const __m128i loNext = _mm_alignr_epi8(hi, lo, 2), hiNext = _mm_alignr_epi8(t7, hi, 2);
  const __m128i d0 = avg3(loPrev, lo, loNext), d1 = avg3(hiPrev, hi, hiNext);
  // Row y, column x: d[8 + x - y].
  storeWindows<8, -1>(b, s, d0, d1);
}

// Vertical-right, horizontal-down, vertical-left and horizontal-up read the
// filtered neighbours sample by sample: the edge in lanes, the clause's
// selection on scalars.
struct Line8 {
  alignas(16) uint16_t t[16], l[8];
  uint32_t corner;
  uint32_t top(int x) const { return x < 0 ? corner : t[x]; }
  uint32_t left(int y) const { return y < 0 ? corner : l[y]; }
};

inline uint32_t a3(uint32_t a, uint32_t b, uint32_t c) { return (a + 2 * b + c + 2) >> 2; }
inline uint32_t a2(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

template <bool kTop, bool kRight, bool kLeft, typename Pel>
inline Line8 line8(uint32_t avail, const Pel* b, int32_t s)
{
  const Edge8 e = edge8<kTop, kRight, kLeft>(avail, b, s);
  Line8 L;
  if (kTop) _mm_store_si128((__m128i*)L.t, e.top[0]);
  if (kRight) _mm_store_si128((__m128i*)(L.t + 8), e.top[1]);
  if (kLeft) _mm_store_si128((__m128i*)L.l, e.left);
  L.corner = kTop && kLeft ? e.corner : 0;
  return L;
}

template <typename Pel> void pred8VerticalRight(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Line8 e = line8<true, false, true>(avail, b, s);
  alignas(16) uint16_t r[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int z = 2 * x - y, k = x - (y >> 1);
      uint32_t v;
      if (z >= 0 && !(z & 1))
        v = a2(e.top(k - 1), e.top(k));
      else if (z > 0)
        v = a3(e.top(k - 2), e.top(k - 1), e.top(k));
      else if (z == -1)
        v = a3(e.left(0), e.corner, e.top(0));
      else
        v = a3(e.left(y - 2 * x - 1), e.left(y - 2 * x - 2), e.left(y - 2 * x - 3));
      r[y][x] = (uint16_t)v;
    }
  for (int y = 0; y < 8; ++y) store8(b + y * s, _mm_load_si128((const __m128i*)r[y]));
}

template <typename Pel> void pred8HorizontalDown(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Line8 e = line8<true, false, true>(avail, b, s);
  alignas(16) uint16_t r[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int z = 2 * y - x, k = y - (x >> 1);
      uint32_t v;
      if (z >= 0 && !(z & 1))
        v = a2(e.left(k - 1), e.left(k));
      else if (z > 0)
        v = a3(e.left(k - 2), e.left(k - 1), e.left(k));
      else if (z == -1)
        v = a3(e.left(0), e.corner, e.top(0));
      else
        v = a3(e.top(x - 2 * y - 1), e.top(x - 2 * y - 2), e.top(x - 2 * y - 3));
      r[y][x] = (uint16_t)v;
    }
  for (int y = 0; y < 8; ++y) store8(b + y * s, _mm_load_si128((const __m128i*)r[y]));
}

template <typename Pel> void pred8VerticalLeft(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Edge8 e = edge8<true, true, false>(avail, b, s);
  const __m128i t0 = e.top[0], t1 = e.top[1];
  const __m128i t1n = _mm_srli_si128(t1, 2), t1nn = _mm_srli_si128(t1, 4);
  // Even rows: avg2(t[k], t[k + 1]); odd rows: avg3(t[k], t[k + 1], t[k + 2]),
  // k = x + y / 2 up to 10: the zeros shifted in at the end are never stored.
  const __m128i a0 = avg2(t0, _mm_alignr_epi8(t1, t0, 2)), a1 = avg2(t1, t1n);
  const __m128i d0 = avg3(t0, _mm_alignr_epi8(t1, t0, 2), _mm_alignr_epi8(t1, t0, 4)), d1 = avg3(t1, t1n, t1nn);
  store8(b, a0);
  store8(b + s, d0);
  store8(b + 2 * s, _mm_alignr_epi8(a1, a0, 2));
  store8(b + 3 * s, _mm_alignr_epi8(d1, d0, 2));
  store8(b + 4 * s, _mm_alignr_epi8(a1, a0, 4));
  store8(b + 5 * s, _mm_alignr_epi8(d1, d0, 4));
  store8(b + 6 * s, _mm_alignr_epi8(a1, a0, 6));
  store8(b + 7 * s, _mm_alignr_epi8(d1, d0, 6));
}

template <typename Pel> void pred8HorizontalUp(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Line8 e = line8<false, false, true>(avail, b, s);
  alignas(16) uint16_t r[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int z = x + 2 * y, k = y + (x >> 1);
      uint32_t v;
      if (z > 13)
        v = e.l[7];
      else if (z == 13)
        v = (e.l[6] + 3u * e.l[7] + 2) >> 2;
      else if (z & 1)
        v = a3(e.l[k], e.l[k + 1], e.l[k + 2]);
      else
        v = a2(e.l[k], e.l[k + 1]);
      r[y][x] = (uint16_t)v;
    }
  for (int y = 0; y < 8; ++y) store8(b + y * s, _mm_load_si128((const __m128i*)r[y]));
}

// ---- 16x16 -----------------------------------------------------------

template <typename Pel> void pred16Vertical(uint32_t, uint32_t, Pel* b, int32_t s)
{
  const __m128i t0 = load8(b - s), t1 = load8(b - s + 8);
  for (int y = 0; y < 16; ++y) {
    store8(b + y * s, t0);
    store8(b + y * s + 8, t1);
  }
}

template <typename Pel> void pred16Horizontal(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < 16; ++y) {
    const __m128i v = splat(b[y * s - 1]);
    store8(b + y * s, v);
    store8(b + y * s + 8, v);
  }
}

template <typename Pel> void pred16Dc(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  const uint32_t top = sum8(load8(b - s)) + sum8(load8(b - s + 8));
  const uint32_t left = sum8(leftColumn8(b, s)) + sum8(leftColumn8(b + 8 * s, s));
  const __m128i v = splat(dcOf(avail, top, left, 4, depth));
  for (int y = 0; y < 16; ++y) {
    store8(b + y * s, v);
    store8(b + y * s + 8, v);
  }
}

// Rows of a plane: (a + bb (x - x0) + c (y - y0) + 16) >> 5 clipped to the
// sample range, `cols` (8 or 16) columns.
template <int cols, typename Pel>
inline void planeRows(Pel* b, int32_t s, int rows, int32_t a, int32_t bb, int32_t c, int x0, int y0,
                      uint32_t depth)
{
  const __m128i maxv = _mm_set1_epi32((1 << depth) - 1), zero = _mm_setzero_si128();
  const __m128i step = _mm_set1_epi32(4 * bb), cStep = _mm_set1_epi32(c);
  // Row 0's value at x = 0..3, including the rounding.
  __m128i row = _mm_add_epi32(_mm_set1_epi32(a + bb * (0 - x0) + c * (0 - y0) + 16),
                              _mm_mullo_epi32(_mm_set1_epi32(bb), _mm_setr_epi32(0, 1, 2, 3)));
  for (int y = 0; y < rows; ++y) {
    __m128i v = row;
    for (int g = 0; g < cols / 8; ++g) {
      const __m128i lo = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(v, 5), zero), maxv);
      v = _mm_add_epi32(v, step);
      const __m128i hi = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(v, 5), zero), maxv);
      v = _mm_add_epi32(v, step);
      store8(b + y * s + 8 * g, _mm_packus_epi32(lo, hi));
    }
    row = _mm_add_epi32(row, cStep);
  }
}

template <typename Pel> void pred16Plane(uint32_t depth, uint32_t, Pel* b, int32_t s)
{
  auto top = [&](int x) { return (int32_t)b[-s + x]; };
  auto left = [&](int y) { return (int32_t)(y < 0 ? b[-s - 1] : b[y * s - 1]); };
  int32_t H = 0, V = 0;
  for (int i = 0; i < 8; ++i) {
    H += (i + 1) * (top(8 + i) - top(6 - i));
    V += (i + 1) * (left(8 + i) - left(6 - i));
  }
  const int32_t a = 16 * (left(15) + top(15)), bb = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
  planeRows<16>(b, s, 16, a, bb, c, 7, 7, depth);
}

// ---- chroma (8 columns, 8 or 16 rows) ---------------------------------

// Chroma DC with a side missing (slice and picture edges): out of line, so
// that the usual case below stays a leaf without register saves.
template <typename Pel, int rows>
__attribute__((noinline)) void chromaDcEdge(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  const bool haveTop = avail & kAvailTop, haveLeft = avail & kAvailLeft;
  const __m128i ts = _mm_madd_epi16(load8(b - s), _mm_set1_epi16(1));  // pairs
  const __m128i t2 = _mm_add_epi32(ts, _mm_srli_si128(ts, 4));
  const uint32_t top[2] = {(uint32_t)_mm_cvtsi128_si32(t2), (uint32_t)_mm_extract_epi32(t2, 2)};
  const uint32_t none = 1u << (depth - 1);
  for (int by = 0; by < rows / 4; ++by) {
    const Pel* l = b + 4 * by * s - 1;
    const uint32_t left = (uint32_t)l[0] + l[s] + l[2 * s] + l[3 * s];
    uint32_t v[2];
    for (int bx = 0; bx < 2; ++bx) {
      const uint32_t both = (top[bx] + left + 4) >> 3, tv = (top[bx] + 2) >> 2, lv = (left + 2) >> 2;
      if ((bx == 0 && by == 0) || (bx > 0 && by > 0))
        v[bx] = haveTop && haveLeft ? both : haveTop ? tv : haveLeft ? lv : none;
      else if (bx > 0)
        v[bx] = haveTop ? tv : haveLeft ? lv : none;
      else
        v[bx] = haveLeft ? lv : haveTop ? tv : none;
    }
    const __m128i fill = _mm_unpacklo_epi64(splat(v[0]), splat(v[1]));
    for (int y = 4 * by; y < 4 * by + 4; ++y) store8(b + y * s, fill);
  }
}

template <typename Pel, int rows>
void chromaDc(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  if ((avail & (kAvailTop | kAvailLeft)) != (kAvailTop | kAvailLeft))
    return chromaDcEdge<Pel, rows>(depth, avail, b, s);
  // Both (the usual case): the top-left and lower-right blocks from both
  // edges, the top-right one from above, the lower-left ones from the left.
  // The four-sample sums in lanes: above {t0, t1, t0, t1}, the left groups
  // {l0, l1, l2, l3} (4:2:0: {l0, l1, l0, l1}).
  const __m128i one = _mm_set1_epi16(1);
  const __m128i ts = _mm_madd_epi16(load8(b - s), one);
  const __m128i top = _mm_hadd_epi32(ts, ts);
  const __m128i l0 = _mm_madd_epi16(leftColumn8(b, s), one);
  const __m128i left = _mm_hadd_epi32(l0, rows == 16 ? _mm_madd_epi16(leftColumn8(b + 8 * s, s), one) : l0);
  const __m128i t0 = _mm_shuffle_epi32(top, 0), t1 = _mm_shuffle_epi32(top, 0x55);
  const __m128i two = _mm_set1_epi32(2), four = _mm_set1_epi32(4);
  // Column 0: group 0 from both edges, the others from the left alone;
  // column 1: group 0 from above alone, the others from both.
  const __m128i v0 = _mm_blend_epi16(_mm_srli_epi32(_mm_add_epi32(left, two), 2),
                                     _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(left, t0), four), 3), 0x03);
  const __m128i v1 = _mm_blend_epi16(_mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(left, t1), four), 3),
                                     _mm_srli_epi32(_mm_add_epi32(t1, two), 2), 0x03);
  // Words v0[g], v1[g] side by side; group g's rows repeat the first pair
  // after g steps of one pair.
  __m128i pairs = _mm_packus_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1));
  const __m128i repeat = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
  for (int g = 0; g < rows / 4; ++g, pairs = _mm_srli_si128(pairs, 4)) {
    const __m128i fill = _mm_shuffle_epi8(pairs, repeat);
    Pel* r = b + 4 * g * s;
    store8(r, fill);
    store8(r + s, fill);
    store8(r + 2 * s, fill);
    store8(r + 3 * s, fill);
  }
}

template <typename Pel, int rows>
void chromaHorizontal(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < rows; ++y) store8(b + y * s, splat(b[y * s - 1]));
}

template <typename Pel, int rows>
void chromaVertical(uint32_t, uint32_t, Pel* b, int32_t s)
{
  const __m128i t = load8(b - s);
  for (int y = 0; y < rows; ++y) store8(b + y * s, t);
}

template <typename Pel, int rows>
void chromaPlane(uint32_t depth, uint32_t, Pel* b, int32_t s)
{
  const int yCF = rows == 16 ? 4 : 0;
  auto top = [&](int x) { return (int32_t)b[-s + x]; };
  auto left = [&](int y) { return (int32_t)(y < 0 ? b[-s - 1] : b[y * s - 1]); };
  int32_t H = 0, V = 0;
  for (int i = 0; i <= 3; ++i) H += (i + 1) * (top(4 + i) - top(2 - i));
  for (int i = 0; i <= 3 + yCF; ++i) V += (i + 1) * (left(4 + yCF + i) - left(2 + yCF - i));
  const int32_t a = 16 * (left(rows - 1) + top(7));
  const int32_t bb = (34 * H + 32) >> 6;
  const int32_t c = ((34 - 29 * (rows == 16)) * V + 32) >> 6;
  planeRows<8>(b, s, rows, a, bb, c, 3, 3 + yCF, depth);
}

} // namespace

// ---- 4x4 -------------------------------------------------------------

namespace {

template <typename Pel> void pred4Vertical(uint32_t, uint32_t, Pel* b, int32_t s)
{
  const __m128i t = load4(b - s);
  for (int y = 0; y < 4; ++y) store4(b + y * s, t);
}

template <typename Pel> void pred4Horizontal(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < 4; ++y) store4(b + y * s, splat(b[y * s - 1]));
}

template <typename Pel> void pred4Dc(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  const uint32_t top = (uint32_t)b[-s] + b[-s + 1] + b[-s + 2] + b[-s + 3];
  const uint32_t left = (uint32_t)b[-1] + b[s - 1] + b[2 * s - 1] + b[3 * s - 1];
  const __m128i v = splat(dcOf(avail, top, left, 2, depth));
  for (int y = 0; y < 4; ++y) store4(b + y * s, v);
}

} // namespace

void Pred4Vertical(uint32_t d, uint32_t a, uint16_t* b, int32_t s) { pred4Vertical(d, a, b, s); }
void Pred4Horizontal(uint32_t d, uint32_t a, uint16_t* b, int32_t s) { pred4Horizontal(d, a, b, s); }
void Pred4Dc(uint32_t d, uint32_t a, uint16_t* b, int32_t s) { pred4Dc(d, a, b, s); }
void Pred4Vertical8(uint32_t d, uint32_t a, uint8_t* b, int32_t s) { pred4Vertical(d, a, b, s); }
void Pred4Horizontal8(uint32_t d, uint32_t a, uint8_t* b, int32_t s) { pred4Horizontal(d, a, b, s); }
void Pred4Dc8(uint32_t d, uint32_t a, uint8_t* b, int32_t s) { pred4Dc(d, a, b, s); }

#define INTRADEC_PREDICTORS(P)                                                                                 \
  const IntraPredictorT<P> kIntra8x8Predictors[9] = {                                                           \
      pred8Vertical<P>,          pred8Horizontal<P>,    pred8Dc<P>,             pred8DiagonalDownLeft<P>,         \
      pred8DiagonalDownRight<P>, pred8VerticalRight<P>, pred8HorizontalDown<P>, pred8VerticalLeft<P>,             \
      pred8HorizontalUp<P>};                                                                                    \
  const IntraPredictorT<P> kIntra16x16Predictors[4] = {pred16Vertical<P>, pred16Horizontal<P>, pred16Dc<P>,     \
                                                       pred16Plane<P>};                                         \
  const IntraPredictorT<P> kChroma420Predictors[4] = {chromaDc<P, 8>, chromaHorizontal<P, 8>, chromaVertical<P, 8>, \
                                                      chromaPlane<P, 8>};                                       \
  const IntraPredictorT<P> kChroma422Predictors[4] = {chromaDc<P, 16>, chromaHorizontal<P, 16>,                  \
                                                      chromaVertical<P, 16>, chromaPlane<P, 16>};
INTRADEC_PREDICTORS(uint16_t)
namespace pel8 {
INTRADEC_PREDICTORS(uint8_t)
}
#undef INTRADEC_PREDICTORS

} // namespace sse41
} // namespace intradec
