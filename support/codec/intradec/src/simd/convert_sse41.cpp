// Layout 0 rows with SSE4.1: 16 samples a step, unaligned on both sides
// (a crop window starts anywhere); the tail goes through the portable row.
#include <smmintrin.h>

#include "convert.h"

namespace intradec {
namespace sse41 {

void ConvertRow8(const uint16_t* src, uint8_t* dst, uint32_t samples)
{
  const __m128i top = _mm_set1_epi16(255);
  uint32_t c = 0;
  for (; c + 16 <= samples; c += 16) {
    // Unsigned minimum first: packus alone reads samples of 15 bits or more as negative.
    const __m128i a = _mm_min_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c)), top);
    const __m128i b = _mm_min_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c + 8)), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), _mm_packus_epi16(a, b));
  }
  intradec::ConvertRow8(src + c, dst + c, samples - c);
}

void ConvertRow16(const uint16_t* src, uint8_t* dst, uint32_t samples)
{
  uint32_t c = 0;
  for (; c + 16 <= samples; c += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * c), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * c + 16), b);
  }
  intradec::ConvertRow16(src + c, dst + 2 * c, samples - c);
}

} // namespace sse41
} // namespace intradec
