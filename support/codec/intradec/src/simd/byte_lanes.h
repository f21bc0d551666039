// Small loads and stores of byte rows for the SSE4.1 and AVX2 byte
// kernels: 16, 8 or 4 bytes, never more than asked for. Internal to each
// file: the files are built for different instruction sets, and one
// shared out-of-line copy would be the other set's.
#pragma once

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

namespace intradec {
namespace bytelanes {
namespace {

inline __m128i ldo(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline __m128i ldq(const uint8_t* p) { return _mm_loadl_epi64((const __m128i*)p); }
inline __m128i ldd(const uint8_t* p)
{
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void store4(uint8_t* d, __m128i bytes)
{
  const int32_t v = _mm_cvtsi128_si32(bytes);
  memcpy(d, &v, 4);
}

// Tap pairs of the six-tap filter (1 -5, 20 20, -5 1): as two signed bytes
// (pmaddubsw on sample pairs) and as two 16-bit words (pmaddwd on sums).
constexpr int16_t bytePair(int a, int b) { return (int16_t)((a & 0xFF) | ((b & 0xFF) << 8)); }
constexpr int32_t wordPair(int a, int b) { return (int32_t)((uint32_t)(a & 0xFFFF) | ((uint32_t)(b & 0xFFFF) << 16)); }

} // namespace
} // namespace bytelanes
} // namespace intradec
