// Layout 0 rows with AVX2: 32 samples a step; packus works within 128-bit
// halves, so the quarters are put back in order after it.
#include <immintrin.h>

#include "convert.h"

namespace intradec {
namespace avx2 {

void ConvertRow8(const uint16_t* src, uint8_t* dst, uint32_t samples)
{
  const __m256i top = _mm256_set1_epi16(255);
  uint32_t c = 0;
  for (; c + 32 <= samples; c += 32) {
    const __m256i a = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c)), top);
    const __m256i b = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c + 16)), top);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c), packed);
  }
  sse41::ConvertRow8(src + c, dst + c, samples - c);
}

void ConvertRow16(const uint16_t* src, uint8_t* dst, uint32_t samples)
{
  uint32_t c = 0;
  for (; c + 32 <= samples; c += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * c), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * c + 32), b);
  }
  sse41::ConvertRow16(src + c, dst + 2 * c, samples - c);
}

} // namespace avx2
} // namespace intradec
