// The 8x8 inverse transform of clause 8.5.13 in AVX2 registers, for the
// files built for AVX2: one block row per lane, an 8x8 transpose between
// the passes; integer operations as in the portable one.
#pragma once

#include <immintrin.h>

#include "idct8_lanes.h"

namespace intradec {
namespace idct8avx2 {

struct Ops {
  using V = __m256i;
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V sra(V a, int n) { return _mm256_srai_epi32(a, n); }
};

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

} // namespace idct8avx2

// r[j] holds the block's coefficients c + 8 * j as InverseTransform8x8
// takes them; after, r[m] is output row m before its rounding.
inline void idct8x8Avx2(__m256i* r)
{
  idct8Lanes<idct8avx2::Ops>(r);  // r[k] lane i: rows[i][k]
  idct8avx2::transpose8(r);       // r[m] lane j: rows[m][j]
  idct8Lanes<idct8avx2::Ops>(r);  // r[m]: output row m
}

} // namespace intradec
