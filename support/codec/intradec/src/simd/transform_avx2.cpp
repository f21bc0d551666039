// The 8x8 inverse transform with AVX2: one block row per lane, an 8x8
// transpose between the passes; integer operations as in the portable one.
#include <immintrin.h>

#include "dispatch.h"

namespace intradec {

namespace {

inline void idct8(__m256i* s)
{
  const __m256i a0 = _mm256_add_epi32(s[0], s[4]), a4 = _mm256_sub_epi32(s[0], s[4]);
  const __m256i a2 = _mm256_sub_epi32(_mm256_srai_epi32(s[2], 1), s[6]);
  const __m256i a6 = _mm256_add_epi32(s[2], _mm256_srai_epi32(s[6], 1));
  const __m256i b0 = _mm256_add_epi32(a0, a6), b2 = _mm256_add_epi32(a4, a2), b4 = _mm256_sub_epi32(a4, a2),
                b6 = _mm256_sub_epi32(a0, a6);
  const __m256i a1 =
      _mm256_sub_epi32(_mm256_sub_epi32(_mm256_sub_epi32(s[5], s[3]), s[7]), _mm256_srai_epi32(s[7], 1));
  const __m256i a3 =
      _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(s[1], s[7]), s[3]), _mm256_srai_epi32(s[3], 1));
  const __m256i a5 =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_sub_epi32(s[7], s[1]), s[5]), _mm256_srai_epi32(s[5], 1));
  const __m256i a7 =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(s[3], s[5]), s[1]), _mm256_srai_epi32(s[1], 1));
  const __m256i b1 = _mm256_add_epi32(a1, _mm256_srai_epi32(a7, 2)), b7 = _mm256_sub_epi32(a7, _mm256_srai_epi32(a1, 2));
  const __m256i b3 = _mm256_add_epi32(a3, _mm256_srai_epi32(a5, 2)), b5 = _mm256_sub_epi32(_mm256_srai_epi32(a3, 2), a5);
  s[0] = _mm256_add_epi32(b0, b7);
  s[1] = _mm256_add_epi32(b2, b5);
  s[2] = _mm256_add_epi32(b4, b3);
  s[3] = _mm256_add_epi32(b6, b1);
  s[4] = _mm256_sub_epi32(b6, b1);
  s[5] = _mm256_sub_epi32(b4, b3);
  s[6] = _mm256_sub_epi32(b2, b5);
  s[7] = _mm256_sub_epi32(b0, b7);
}

inline void transpose8(__m256i* r)
{
  __m256i t[8], u[8];
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k) {
    u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
    u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
    u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
    u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x20);
    r[4 + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x31);
  }
}

} // namespace

uint32_t InverseTransform8x8Avx2(const int32_t* c, int16_t* out)
{
  __m256i r[8];
  for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_si256((const __m256i*)(c + 8 * j));  // lane i: row i
  idct8(r);       // r[k] lane i: rows[i][k]
  transpose8(r);  // r[m] lane j: rows[m][j]
  idct8(r);       // r[m]: output row m
  const __m256i round = _mm256_set1_epi32(32);
  for (int m = 0; m < 8; ++m) {
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(r[m], round), 6);
    const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128((__m128i*)(out + 16 * m), p);
  }
  return 0;
}

} // namespace intradec
