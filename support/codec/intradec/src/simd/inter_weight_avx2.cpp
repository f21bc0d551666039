// AVX2 weighted prediction: each sample is paired with a second operand (a
// constant 1 for one list, the list-1 sample for two) and multiplied by its
// pair of weights in one pmaddwd. Samples to 14 bits and weights in
// [-128, 128] fit the signed 16-bit operands; sixteen samples a step,
// groups of eight and four for narrow blocks, tails one by one.
#include <immintrin.h>

#include "inter_weight.h"
#include "weight_words.h"

namespace intradec {
namespace avx2 {

namespace {

inline int32_t pairOf(int32_t lo, int32_t hi)
{
  return (int32_t)((uint32_t)(uint16_t)lo | ((uint32_t)(uint16_t)hi << 16));
}

// The weighted sums of one register of pairs: rounded, shifted, offset and
// clipped, packed back to samples in order.
struct Finish {
  __m256i weights, round, offset, maxv;
  __m128i shift;
  __m256i sums(__m256i lo, __m256i hi) const
  {
    auto one = [&](__m256i p) {
      __m256i v = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(p, weights), round), shift);
      return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(v, offset), _mm256_setzero_si256()), maxv);
    };
    return _mm256_packus_epi32(one(lo), one(hi));
  }
  __m128i sums(__m128i lo, __m128i hi) const
  {
    auto one = [&](__m128i p) {
      __m128i v = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(p, _mm256_castsi256_si128(weights)),
                                              _mm256_castsi256_si128(round)),
                                shift);
      return _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(v, _mm256_castsi256_si128(offset)), _mm_setzero_si128()),
                           _mm256_castsi256_si128(maxv));
    };
    return _mm_packus_epi32(one(lo), one(hi));
  }
};

// dst = finish(pairs of (dst, second)); `second` is the list-1 block, or
// null for the constant 1.
inline void weightRows(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width,
                       int32_t height, const Finish& f)
{
  const __m256i ones = _mm256_set1_epi16(1);
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += src ? srcStep : 0) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m256i a = _mm256_loadu_si256((const __m256i*)(dst + x));
      const __m256i b = src ? _mm256_loadu_si256((const __m256i*)(src + x)) : ones;
      _mm256_storeu_si256((__m256i*)(dst + x), f.sums(_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b)));
    }
    if (x + 8 <= width) {
      const __m128i a = _mm_loadu_si128((const __m128i*)(dst + x));
      const __m128i b = src ? _mm_loadu_si128((const __m128i*)(src + x)) : _mm256_castsi256_si128(ones);
      _mm_storeu_si128((__m128i*)(dst + x), f.sums(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)));
      x += 8;
    }
    if (x + 4 <= width) {
      const __m128i a = _mm_loadl_epi64((const __m128i*)(dst + x));
      const __m128i b = src ? _mm_loadl_epi64((const __m128i*)(src + x)) : _mm256_castsi256_si128(ones);
      const __m128i lo = _mm_unpacklo_epi16(a, b);
      _mm_storel_epi64((__m128i*)(dst + x), f.sums(lo, lo));
      x += 4;
    }
    if (x < width) {
      // Fewer than four left: through a small buffer, so nothing past the row is read or written.
      alignas(16) uint16_t a4[4] = {}, b4[4] = {1, 1, 1, 1};
      for (int32_t k = 0; k < width - x; ++k) {
        a4[k] = dst[x + k];
        if (src) b4[k] = src[x + k];
      }
      const __m128i lo = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i*)a4), _mm_loadl_epi64((const __m128i*)b4));
      _mm_storel_epi64((__m128i*)a4, f.sums(lo, lo));
      for (int32_t k = 0; k < width - x; ++k) dst[x + k] = a4[k];
    }
  }
}

// The same on bytes: widened to 16-bit lanes on load, narrowed by a
// saturating pack (the sums are clipped to [0, 255] already).
inline void weightRows(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width,
                       int32_t height, const Finish& f)
{
  const __m256i ones = _mm256_set1_epi16(1);
  const __m128i ones8 = _mm256_castsi256_si128(ones);
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += src ? srcStep : 0) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(dst + x)));
      const __m256i b = src ? _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(src + x))) : ones;
      const __m256i r = f.sums(_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b));
      _mm_storeu_si128((__m128i*)(dst + x),
                       _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08)));
    }
    if (x + 8 <= width) {
      const __m128i a = _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)(dst + x)));
      const __m128i b = src ? _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)(src + x))) : ones8;
      const __m128i r = f.sums(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b));
      _mm_storel_epi64((__m128i*)(dst + x), _mm_packus_epi16(r, r));
      x += 8;
    }
    if (x < width) {
      // Fewer than eight left: through a small buffer, so nothing past the row is read or written.
      alignas(16) uint16_t a8[8] = {}, b8[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      for (int32_t k = 0; k < width - x; ++k) {
        a8[k] = dst[x + k];
        if (src) b8[k] = src[x + k];
      }
      const __m128i a = _mm_load_si128((const __m128i*)a8), b = _mm_load_si128((const __m128i*)b8);
      _mm_store_si128((__m128i*)a8, f.sums(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)));
      for (int32_t k = 0; k < width - x; ++k) dst[x + k] = (uint8_t)a8[k];
    }
  }
}

// Two lists of 16-bit samples over the block widths of prediction (16 a
// row, 8 two rows a register, 4 a row in a half), the constants held in
// registers for the whole block: the sums of Finish, bit for bit.
template <int width>
inline void pairRows16(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t height,
                       const Finish& f)
{
  const __m256i weights = f.weights, round = f.round, offset = f.offset, maxv = f.maxv, zero = _mm256_setzero_si256();
  const __m128i shift = f.shift;
  auto one = [&](__m256i p) {
    const __m256i v = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(p, weights), round), shift);
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(v, offset), zero), maxv);
  };
  auto sums = [&](__m256i a, __m256i b) {
    return _mm256_packus_epi32(one(_mm256_unpacklo_epi16(a, b)), one(_mm256_unpackhi_epi16(a, b)));
  };
  if constexpr (width == 16) {
    for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep)
      _mm256_storeu_si256((__m256i*)dst, sums(_mm256_loadu_si256((const __m256i*)dst),
                                              _mm256_loadu_si256((const __m256i*)src)));
  } else if constexpr (width == 8) {
    for (int32_t y = 0; y < height; y += 2, dst += 2 * dstStep, src += 2 * srcStep) {
      const __m256i r = sums(_mm256_loadu2_m128i((const __m128i*)(dst + dstStep), (const __m128i*)dst),
                             _mm256_loadu2_m128i((const __m128i*)(src + srcStep), (const __m128i*)src));
      _mm256_storeu2_m128i((__m128i*)(dst + dstStep), (__m128i*)dst, r);
    }
  } else {
    for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep) {
      const __m256i a = _mm256_castsi128_si256(_mm_loadl_epi64((const __m128i*)dst));
      const __m256i b = _mm256_castsi128_si256(_mm_loadl_epi64((const __m128i*)src));
      _mm_storel_epi64((__m128i*)dst, _mm256_castsi256_si128(_mm256_packus_epi32(one(_mm256_unpacklo_epi16(a, b)), zero)));
    }
  }
}

template <typename Pel>
void weightBlock(Pel* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth)
{
  if constexpr (sizeof(Pel) == 1) {
    weightwords::Words k;
    if (weightwords::wordsOne(logWD, w, bitDepth, &k))
      return weightwords::weightBytes<false>(dst, dstStep, (const uint8_t*)nullptr, 0, width, height, k);
  }
  const int32_t maxv = (1 << bitDepth) - 1, o = w.offset * (1 << (bitDepth - 8));
  const int32_t round = logWD >= 1 ? 1 << (logWD - 1) : 0;
  // Weights outside the 16-bit operands (never from a conforming stream): the portable form.
  if (w.weight < -32768 || w.weight > 32767 || logWD > 14)
    return intradec::WeightBlock(dst, dstStep, width, height, logWD, w, bitDepth);
  const Finish f{_mm256_set1_epi32(pairOf(w.weight, round)), _mm256_setzero_si256(), _mm256_set1_epi32(o),
                 _mm256_set1_epi32(maxv), _mm_cvtsi32_si128(logWD)};
  weightRows(dst, dstStep, (const Pel*)nullptr, 0, width, height, f);
}

template <typename Pel>
void weightBlockBi(Pel* dst, int64_t dstStep, const Pel* src, int64_t srcStep, int32_t width, int32_t height,
                   int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth)
{
  if constexpr (sizeof(Pel) == 1) {
    weightwords::Words k;
    if (weightwords::wordsBi(logWD, w0, w1, bitDepth, &k))
      return weightwords::weightBytes<true>(dst, dstStep, src, srcStep, width, height, k);
  }
  const int32_t maxv = (1 << bitDepth) - 1, scale = 1 << (bitDepth - 8);
  const int32_t o = (w0.offset * scale + w1.offset * scale + 1) >> 1;
  if (w0.weight < -32768 || w0.weight > 32767 || w1.weight < -32768 || w1.weight > 32767 || logWD > 14)
    return intradec::WeightBlockBi(dst, dstStep, src, srcStep, width, height, logWD, w0, w1, bitDepth);
  const Finish f{_mm256_set1_epi32(pairOf(w0.weight, w1.weight)), _mm256_set1_epi32(1 << logWD), _mm256_set1_epi32(o),
                 _mm256_set1_epi32(maxv), _mm_cvtsi32_si128(logWD + 1)};
  if constexpr (sizeof(Pel) == 2) {
    if (width == 16) return pairRows16<16>(dst, dstStep, src, srcStep, height, f);
    if (width == 8 && !(height & 1)) return pairRows16<8>(dst, dstStep, src, srcStep, height, f);
    if (width == 4) return pairRows16<4>(dst, dstStep, src, srcStep, height, f);
  }
  weightRows(dst, dstStep, src, srcStep, width, height, f);
}

} // namespace

INTRADEC_WEIGHT_ENTRIES(weightBlock, weightBlockBi)

} // namespace avx2
} // namespace intradec
