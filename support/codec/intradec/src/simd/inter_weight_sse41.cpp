// SSE4.1 weighted prediction: four samples a step in 32-bit lanes (weights
// and offsets are signed, so the products need them), tails one by one;
// 16-bit samples and bytes (8-bit pictures) alike.
#include <smmintrin.h>
#include <string.h>

#include "inter_weight.h"
#include "weight_words.h"
#include "lanes4_sse41.h"

namespace intradec {
namespace sse41 {

namespace {

using lanes::load4;
using lanes::put4;
inline int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

// Weights dst in place from one list. With logWD 5, weight 40, offset 3 and 8 bits, a sample of
// 100 gives (4000 + 16) >> 5 = 125, then 128.
template <typename Pel>
void weightBlock(Pel* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth)
{
  // Bytes go through weightBytes when wordsOne accepts the parameters; otherwise they fall through
  // to the 32-bit lanes below, like 16-bit samples.
  if constexpr (sizeof(Pel) == 1) {
    weightwords::Words k;
    if (weightwords::wordsOne(logWD, w, bitDepth, &k))
      return weightwords::weightBytes<false>(dst, dstStep, (const uint8_t*)nullptr, 0, width, height, k);
  }
  // Offsets are in 8-bit units: at 10 bits an offset of 3 becomes 12. The shift needs bitDepth to
  // be at least 8.
  const int32_t maxv = (1 << bitDepth) - 1, o = w.offset * (1 << (bitDepth - 8));
  // Half the divisor; logWD 0 divides by nothing, and the test avoids a shift by -1.
  const int32_t round = logWD >= 1 ? 1 << (logWD - 1) : 0;
  const __m128i vw = _mm_set1_epi32(w.weight), vr = _mm_set1_epi32(round), vo = _mm_set1_epi32(o),
                vmax = _mm_set1_epi32(maxv), sh = _mm_cvtsi32_si128(logWD);
  for (int32_t y = 0; y < height; ++y, dst += dstStep) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
      __m128i v = _mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(load4(dst + x), vw), vr), sh);
      put4(dst + x, _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(v, vo), _mm_setzero_si128()), vmax));
    }
    // Goes on from the x the vector loop left (width 6: two samples) and must keep the same
    // arithmetic, or block edges would differ.
    for (; x < width; ++x) dst[x] = (Pel)clip3(0, maxv, ((dst[x] * w.weight + round) >> logWD) + o);
  }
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
  // The mean of both offsets, halves rounded up: 3 and 4 give 4, -3 and -4 give -3.
  const int32_t o = (w0.offset * scale + w1.offset * scale + 1) >> 1;
  // The shift is logWD + 1 because two weighted samples are summed, so 1 << logWD is half the
  // divisor even at logWD 0.
  const __m128i v0 = _mm_set1_epi32(w0.weight), v1 = _mm_set1_epi32(w1.weight), vr = _mm_set1_epi32(1 << logWD),
                vo = _mm_set1_epi32(o), vmax = _mm_set1_epi32(maxv), sh = _mm_cvtsi32_si128(logWD + 1);
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
      __m128i v = _mm_add_epi32(_mm_mullo_epi32(load4(dst + x), v0), _mm_mullo_epi32(load4(src + x), v1));
      v = _mm_sra_epi32(_mm_add_epi32(v, vr), sh);
      put4(dst + x, _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(v, vo), _mm_setzero_si128()), vmax));
    }
    for (; x < width; ++x)
      dst[x] = (Pel)clip3(0, maxv, ((dst[x] * w0.weight + src[x] * w1.weight + (1 << logWD)) >> (logWD + 1)) + o);
  }
}

} // namespace

INTRADEC_WEIGHT_ENTRIES(weightBlock, weightBlockBi)

} // namespace sse41
} // namespace intradec
