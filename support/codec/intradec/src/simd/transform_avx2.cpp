// The 8x8 inverse transform with AVX2: one block row per lane, an 8x8
// transpose between the passes; integer operations as in the portable one.
#include <immintrin.h>

#include "dispatch.h"
#include "idct8_lanes.h"

namespace intradec {

namespace {

struct Ops {
  using V = __m256i;
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V sra(V a, int n) { return _mm256_srai_epi32(a, n); }
};

inline void idct8(__m256i* s) { idct8Lanes<Ops>(s); }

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
