// The 8x8 inverse transform with AVX2 (see idct8_avx2.h).
#include <immintrin.h>

#include "dispatch.h"
#include "idct8_avx2.h"

namespace intradec {

uint32_t InverseTransform8x8Avx2(const int32_t* c, int16_t* out)
{
  __m256i r[8];
  for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_si256((const __m256i*)(c + 8 * j));  // lane i: row i
  idct8x8Avx2(r);
  const __m256i round = _mm256_set1_epi32(32);
  for (int m = 0; m < 8; ++m) {
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(r[m], round), 6);
    const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128((__m128i*)(out + 16 * m), p);
  }
  return 0;
}

} // namespace intradec
