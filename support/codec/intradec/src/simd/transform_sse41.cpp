// Inverse transforms with SSE4.1: the 1-D transforms run across registers
// (one block column per lane), transposes between the passes; the same
// integer operations as the portable versions, so the results are equal.
#include <smmintrin.h>
#include <string.h>

#include "dispatch.h"
#include "idct8_lanes.h"

namespace intradec {

namespace {

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

inline void idct4(__m128i& s0, __m128i& s1, __m128i& s2, __m128i& s3)
{
  const __m128i e0 = _mm_add_epi32(s0, s2), e1 = _mm_sub_epi32(s0, s2);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(s1, 1), s3), e3 = _mm_add_epi32(s1, _mm_srai_epi32(s3, 1));
  s0 = _mm_add_epi32(e0, e3);
  s1 = _mm_add_epi32(e1, e2);
  s2 = _mm_sub_epi32(e1, e2);
  s3 = _mm_sub_epi32(e0, e3);
}

struct Ops {
  using V = __m128i;
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  static V sra(V a, int n) { return _mm_srai_epi32(a, n); }
};

inline void idct8(__m128i* s) { idct8Lanes<Ops>(s); }

// (x + 32) >> 6 of two registers, saturated to 16 bits.
inline __m128i narrow(__m128i lo, __m128i hi)
{
  const __m128i r = _mm_set1_epi32(32);
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, r), 6), _mm_srai_epi32(_mm_add_epi32(hi, r), 6));
}

inline __m128i load(const int32_t* p) { return _mm_loadu_si128((const __m128i*)p); }

} // namespace

uint32_t InverseTransform4x4Sse41(const int32_t* c, int16_t* out)
{
  __m128i r0 = load(c), r1 = load(c + 4), r2 = load(c + 8), r3 = load(c + 12);
  transpose4(r0, r1, r2, r3);  // lane i: row i of the block
  idct4(r0, r1, r2, r3);       // horizontal pass
  transpose4(r0, r1, r2, r3);
  idct4(r0, r1, r2, r3);       // vertical pass: r_k is output row k
  _mm_storeu_si128((__m128i*)out, narrow(r0, r1));
  _mm_storeu_si128((__m128i*)(out + 8), narrow(r2, r3));
  return 0;
}

uint32_t InverseTransform8x8Sse41(const int32_t* c, int16_t* out)
{
  // c is column-major: c[8 j .. 8 j + 7] is column j, so lane i of a load
  // holds row i and the first pass runs along the rows.
  __m128i lo[8], hi[8];
  for (int j = 0; j < 8; ++j) {
    lo[j] = load(c + 8 * j);
    hi[j] = load(c + 8 * j + 4);
  }
  idct8(lo);  // lo[k] lane i: rows[i][k], i < 4
  idct8(hi);  // i >= 4
  // Transpose so that lane j of register m holds rows[m][j].
  __m128i t[8], u[8];  // t: lanes j 0-3, u: lanes j 4-7
  for (int h = 0; h < 2; ++h) {
    __m128i* src = h ? hi : lo;
    __m128i a = src[0], b = src[1], cc = src[2], d = src[3];
    transpose4(a, b, cc, d);
    t[4 * h] = a, t[4 * h + 1] = b, t[4 * h + 2] = cc, t[4 * h + 3] = d;
    a = src[4], b = src[5], cc = src[6], d = src[7];
    transpose4(a, b, cc, d);
    u[4 * h] = a, u[4 * h + 1] = b, u[4 * h + 2] = cc, u[4 * h + 3] = d;
  }
  idct8(t);
  idct8(u);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128((__m128i*)(out + 16 * r), narrow(t[r], u[r]));
  return 0;
}

// Samples below 2^15 add to the residual as signed words: a sum past the
// word saturates, then lands on the same bound as the exact sum.
void AddResidualSse41(uint16_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size,
                      int32_t maxValue)
{
  const __m128i top = _mm_set1_epi16((int16_t)maxValue), zero = _mm_setzero_si128();
  if (size == 4) {
    for (int y = 0; y < 4; ++y, dst += stride, res += resStride) {
      const __m128i s = _mm_adds_epi16(_mm_loadl_epi64((const __m128i*)dst), _mm_loadl_epi64((const __m128i*)res));
      _mm_storel_epi64((__m128i*)dst, _mm_min_epi16(_mm_max_epi16(s, zero), top));
    }
    return;
  }
  for (int y = 0; y < 8; ++y, dst += stride, res += resStride) {
    const __m128i s = _mm_adds_epi16(_mm_loadu_si128((const __m128i*)dst), _mm_loadu_si128((const __m128i*)res));
    _mm_storeu_si128((__m128i*)dst, _mm_min_epi16(_mm_max_epi16(s, zero), top));
  }
}

// Bytes: widened, added with saturation, narrowed by a saturating pack (the
// clip to [0, 255]).
void AddResidual8Sse41(uint8_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size, int32_t)
{
  if (size == 4) {
    for (int y = 0; y < 4; ++y, dst += stride, res += resStride) {
      int32_t d;
      memcpy(&d, dst, 4);
      const __m128i s = _mm_adds_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(d)), _mm_loadl_epi64((const __m128i*)res));
      d = _mm_cvtsi128_si32(_mm_packus_epi16(s, s));
      memcpy(dst, &d, 4);
    }
    return;
  }
  for (int y = 0; y < 8; ++y, dst += stride, res += resStride) {
    const __m128i s = _mm_adds_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)dst)),
                                     _mm_loadu_si128((const __m128i*)res));
    _mm_storel_epi64((__m128i*)dst, _mm_packus_epi16(s, s));
  }
}

} // namespace intradec
