// SSE4.1 luma interpolation: the six-tap filters and the averaging four or
// eight samples at a time, in 32-bit lanes so every bit depth to 14 fits;
// 16-bit samples and bytes (8-bit pictures) alike.
// Columns past the last group of four are done one by one, so nothing
// outside the block's reference region is read.
#include <smmintrin.h>
#include <string.h>

#include "interp.h"
#include "lanes4_sse41.h"

namespace intradec {
namespace sse41 {

namespace {

inline int32_t clip1(int32_t v, int32_t maxv) { return v < 0 ? 0 : (v > maxv ? maxv : v); }

inline int32_t tap6(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j)
{
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

using lanes::load4;
using lanes::put4;

// e - 5f + 20g + 20h - 5i + j in 32-bit lanes.
inline __m128i tap6v(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j)
{
  const __m128i t = _mm_add_epi32(g, h), u = _mm_add_epi32(f, i);
  const __m128i t20 = _mm_add_epi32(_mm_slli_epi32(t, 4), _mm_slli_epi32(t, 2));
  const __m128i u5 = _mm_add_epi32(_mm_slli_epi32(u, 2), u);
  return _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(e, j), t20), u5);
}

template <typename Pel> inline void store4(Pel* d, __m128i sum, __m128i round, int shift, __m128i maxv)
{
  __m128i v = _mm_sra_epi32(_mm_add_epi32(sum, round), _mm_cvtsi32_si128(shift));
  put4(d, _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), maxv));
}

template <typename Pel> void halfH(const Pel* s, int64_t ss, Pel* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  const __m128i vmax = _mm_set1_epi32(maxv), round = _mm_set1_epi32(16);
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
      const Pel* p = s + x;
      store4(d + x, tap6v(load4(p - 2), load4(p - 1), load4(p), load4(p + 1), load4(p + 2), load4(p + 3)), round, 5,
             vmax);
    }
    for (; x < w; ++x)
      d[x] = (Pel)clip1((tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5, maxv);
  }
}

template <typename Pel> void halfV(const Pel* s, int64_t ss, Pel* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  const __m128i vmax = _mm_set1_epi32(maxv), round = _mm_set1_epi32(16);
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
      const Pel* p = s + x;
      store4(d + x,
             tap6v(load4(p - 2 * ss), load4(p - ss), load4(p), load4(p + ss), load4(p + 2 * ss), load4(p + 3 * ss)),
             round, 5, vmax);
    }
    for (; x < w; ++x)
      d[x] = (Pel)clip1(
          (tap6(s[x - 2 * ss], s[x - ss], s[x], s[x + ss], s[x + 2 * ss], s[x + 3 * ss]) + 16) >> 5, maxv);
  }
}

template <typename Pel> void halfJ(const Pel* s, int64_t ss, Pel* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  const __m128i vmax = _mm_set1_epi32(maxv), round = _mm_set1_epi32(512);
  alignas(16) int32_t mid[kMcMaxBlock + 8];
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    // Vertical sums of columns -2 .. w+2.
    int32_t x = 0;
    for (; x + 4 <= w + 5; x += 4) {
      const Pel* c = s + x - 2;
      _mm_storeu_si128((__m128i*)(mid + x), tap6v(load4(c - 2 * ss), load4(c - ss), load4(c), load4(c + ss),
                                                  load4(c + 2 * ss), load4(c + 3 * ss)));
    }
    for (; x < w + 5; ++x) {
      const Pel* c = s + x - 2;
      mid[x] = tap6(c[-2 * ss], c[-ss], c[0], c[ss], c[2 * ss], c[3 * ss]);
    }
    x = 0;
    for (; x + 4 <= w; x += 4) {
      const int32_t* m = mid + x;
      auto l = [](const int32_t* q) { return _mm_loadu_si128((const __m128i*)q); };
      store4(d + x, tap6v(l(m), l(m + 1), l(m + 2), l(m + 3), l(m + 4), l(m + 5)), round, 10, vmax);
    }
    for (; x < w; ++x)
      d[x] = (Pel)clip1((tap6(mid[x], mid[x + 1], mid[x + 2], mid[x + 3], mid[x + 4], mid[x + 5]) + 512) >> 10,
                             maxv);
  }
}

// Bytes: the entry of interp.h (pavgb) serves.
void averageBlock(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width, int32_t height)
{
  AverageInto(dst, dstStep, src, srcStep, width, height);
}

void averageBlock(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width,
                  int32_t height)
{
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8)
      _mm_storeu_si128((__m128i*)(dst + x), _mm_avg_epu16(_mm_loadu_si128((const __m128i*)(dst + x)),
                                                         _mm_loadu_si128((const __m128i*)(src + x))));
    for (; x + 4 <= width; x += 4)
      _mm_storel_epi64((__m128i*)(dst + x), _mm_avg_epu16(_mm_loadl_epi64((const __m128i*)(dst + x)),
                                                         _mm_loadl_epi64((const __m128i*)(src + x))));
    for (; x < width; ++x) dst[x] = (uint16_t)((dst[x] + src[x] + 1) >> 1);
  }
}

// Chroma: the bilinear weights of clause 8.4.2.2.2 (A, B, C, D at (x, y),
// (x+1, y), (x, y+1), (x+1, y+1)) in 32-bit lanes, four samples a step.
template <typename Pel, bool horizontal, bool vertical> void chromaKernel(const McJob<Pel>* j)
{
  const int32_t dx = horizontal ? j->fracX : 0, dy = vertical ? j->fracY : 0;
  const int32_t wa = (8 - dx) * (8 - dy), wb = dx * (8 - dy), wc = (8 - dx) * dy, wd = dx * dy;
  const int shift = horizontal && vertical ? 6 : 3;
  // Single-direction kernels carry weights of 8: divide them back out.
  const int32_t div = horizontal && vertical ? 1 : 8;
  const __m128i va = _mm_set1_epi32(wa / div), vb = _mm_set1_epi32(wb / div), vc = _mm_set1_epi32(wc / div),
                vd = _mm_set1_epi32(wd / div), round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i vshift = _mm_cvtsi32_si128(shift);
  const Pel* s = j->src;
  Pel* d = j->dst;
  const int64_t ss = j->srcStep;
  for (int32_t y = 0; y < j->height; ++y, s += ss, d += j->dstStep) {
    int32_t x = 0;
    for (; x + 4 <= j->width; x += 4) {
      __m128i sum = _mm_add_epi32(round, _mm_mullo_epi32(load4(s + x), va));
      if (horizontal) sum = _mm_add_epi32(sum, _mm_mullo_epi32(load4(s + x + 1), vb));
      if (vertical) sum = _mm_add_epi32(sum, _mm_mullo_epi32(load4(s + x + ss), vc));
      if (horizontal && vertical) sum = _mm_add_epi32(sum, _mm_mullo_epi32(load4(s + x + ss + 1), vd));
      put4(d + x, _mm_srl_epi32(sum, vshift));
    }
    for (; x < j->width; ++x) {
      int32_t sum = (1 << (shift - 1)) + s[x] * (wa / div);
      if (horizontal) sum += s[x + 1] * (wb / div);
      if (vertical) sum += s[x + ss] * (wc / div);
      if (horizontal && vertical) sum += s[x + ss + 1] * wd;
      d[x] = (Pel)(sum >> shift);
    }
  }
}

} // namespace

#define INTERP_PEL uint16_t
#define INTERP_LUMA_TABLE kLumaKernels
#include "interp_kernels.inc"
#undef INTERP_LUMA_TABLE
#undef INTERP_PEL

const McKernelFn kChromaKernels[4] = {copyBlock, chromaKernel<uint16_t, true, false>,
                                      chromaKernel<uint16_t, false, true>, chromaKernel<uint16_t, true, true>};

namespace pel8 {
#define INTERP_PEL uint8_t
#define INTERP_LUMA_TABLE kLumaKernels
#include "interp_kernels.inc"
#undef INTERP_LUMA_TABLE
#undef INTERP_PEL

const McKernel8Fn kChromaKernels[4] = {copyBlock, chromaKernel<uint8_t, true, false>,
                                       chromaKernel<uint8_t, false, true>, chromaKernel<uint8_t, true, true>};
} // namespace pel8

} // namespace sse41
} // namespace intradec
