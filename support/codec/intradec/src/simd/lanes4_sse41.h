// Four samples in 32-bit lanes and back, for 16-bit samples and bytes
// alike (files built for SSE4.1 only).
#pragma once

#include <smmintrin.h>
#include <stdint.h>
#include <string.h>

namespace intradec {
namespace sse41 {
namespace lanes {

inline __m128i load4(const uint16_t* p) { return _mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)p)); }
inline __m128i load4(const uint8_t* p)
{
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}
// Four lanes within the sample range to samples.
inline void put4(uint16_t* d, __m128i v) { _mm_storel_epi64((__m128i*)d, _mm_packus_epi32(v, v)); }
inline void put4(uint8_t* d, __m128i v)
{
  const __m128i w = _mm_packus_epi32(v, v);
  const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  memcpy(d, &b, 4);
}

} // namespace lanes
} // namespace sse41
} // namespace intradec
