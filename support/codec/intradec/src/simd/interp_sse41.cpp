// SSE4.1 luma interpolation: the six-tap filters and the averaging four or
// eight samples at a time, in 32-bit lanes so every bit depth to 14 fits;
// 16-bit samples and bytes (8-bit pictures) alike.
// Columns past the last group of four are done one by one, so nothing
// outside the block's reference region is read.
#include <smmintrin.h>
#include <string.h>

#include "byte_lanes.h"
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

const McKernelFn kChromaKernels[kMcChromaKernels] = {
    copyBlock, chromaKernel<uint16_t, true, false>, chromaKernel<uint16_t, false, true>,
    chromaKernel<uint16_t, true, true>, copyBlockMean, chromaMean<chromaKernel<uint16_t, true, false>>,
    chromaMean<chromaKernel<uint16_t, false, true>>, chromaMean<chromaKernel<uint16_t, true, true>>};

// Bytes of 8-bit pictures in byte lanes (SSSE3 shuffles and pmaddubsw):
// six-tap sums from sample pairs times the tap pairs (1, -5), (20, 20),
// (-5, 1), in [-2550, 10710], so exact in signed 16-bit lanes; eight
// outputs a step, the saturating pack the clip. Horizontal pairs come from
// one shuffle of a row's offsets 0..7 and 5..12 (two small loads, so
// nothing past the reference region is read), vertical ones from two rows
// interleaved. Chroma pairs are multiplied by their weight pairs the same way.
namespace pel8 {

namespace {

using namespace bytelanes;
using bytelanes::store4; // over the four-lane store4 of this file

// The first n (<= 16) bytes of v.
inline void storeN(uint8_t* d, __m128i v, int32_t n)
{
  if (n == 16) return _mm_storeu_si128((__m128i*)d, v);
  if (n == 8) return _mm_storel_epi64((__m128i*)d, v);
  if (n == 4) return store4(d, v);
  alignas(16) uint8_t part[16];
  _mm_store_si128((__m128i*)part, v);
  memcpy(d, part, (size_t)n);
}

struct Taps {
  __m128i t15 = _mm_set1_epi16(bytePair(1, -5)), t20 = _mm_set1_epi16(bytePair(20, 20)),
          t51 = _mm_set1_epi16(bytePair(-5, 1));
  __m128i sum(__m128i ef, __m128i gh, __m128i ij) const
  {
    return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(ef, t15), _mm_maddubs_epi16(gh, t20)),
                         _mm_maddubs_epi16(ij, t51));
  }
  static __m128i round(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5); }
};

// Output k's pair m of a row held as offsets 0..7, then 5..12.
struct ByteShuffle {
  alignas(16) int8_t b[16];
};
constexpr ByteShuffle pairShuffle(int m)
{
  ByteShuffle s{};
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 2; ++i) {
      const int o = k + 2 * m + i;
      s.b[2 * k + i] = (int8_t)(o >= 8 ? o + 3 : o);
    }
  return s;
}
constexpr ByteShuffle kPairs[3] = {pairShuffle(0), pairShuffle(1), pairShuffle(2)};

void halfH(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t)
{
  const Taps t;
  auto pick = [](__m128i v, int m) { return _mm_shuffle_epi8(v, _mm_load_si128((const __m128i*)kPairs[m].b)); };
  auto eight = [&](__m128i v) {
    const __m128i r = Taps::round(t.sum(pick(v, 0), pick(v, 1), pick(v, 2)));
    return _mm_packus_epi16(r, r);
  };
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    int32_t x = 0;
    for (; x + 8 <= w; x += 8)
      _mm_storel_epi64((__m128i*)(d + x), eight(_mm_unpacklo_epi64(ldq(s + x - 2), ldq(s + x + 3))));
    if (x + 4 <= w) {
      store4(d + x, eight(_mm_unpacklo_epi64(ldq(s + x - 2), ldd(s + x + 3))));
      x += 4;
    }
    for (; x < w; ++x)
      d[x] = (uint8_t)clip1((tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5, 255);
  }
}

// Unrounded vertical sums of one row at the columns of p (16, 8 or 4 by
// the load): columns 0..7 in lo, 8..15 in hi.
template <typename Load>
inline void vSums(const Taps& t, const uint8_t* p, int64_t ss, Load load, __m128i& lo, __m128i& hi)
{
  __m128i r[6];
  for (int k = 0; k < 6; ++k) r[k] = load(p + (k - 2) * ss);
  lo = t.sum(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]), _mm_unpacklo_epi8(r[4], r[5]));
  hi = t.sum(_mm_unpackhi_epi8(r[0], r[1]), _mm_unpackhi_epi8(r[2], r[3]), _mm_unpackhi_epi8(r[4], r[5]));
}

inline int32_t vScalar(const uint8_t* c, int64_t ss)
{
  return tap6(c[-2 * ss], c[-ss], c[0], c[ss], c[2 * ss], c[3 * ss]);
}

void halfV(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t)
{
  const Taps t;
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    int32_t x = 0;
    __m128i lo, hi;
    for (; x + 16 <= w; x += 16) {
      vSums(t, s + x, ss, ldo, lo, hi);
      _mm_storeu_si128((__m128i*)(d + x), _mm_packus_epi16(Taps::round(lo), Taps::round(hi)));
    }
    if (x + 8 <= w) {
      vSums(t, s + x, ss, ldq, lo, hi);
      lo = Taps::round(lo);
      _mm_storel_epi64((__m128i*)(d + x), _mm_packus_epi16(lo, lo));
      x += 8;
    }
    if (x + 4 <= w) {
      vSums(t, s + x, ss, ldd, lo, hi);
      lo = Taps::round(lo);
      store4(d + x, _mm_packus_epi16(lo, lo));
      x += 4;
    }
    for (; x < w; ++x) d[x] = (uint8_t)clip1((vScalar(s + x, ss) + 16) >> 5, 255);
  }
}

// Centre half sample j: the vertical sums of columns x-2..x+w+2 (as
// halfV, unrounded), then the horizontal filter over them by pmaddwd on
// 16-bit pairs, even outputs from the sums at x, x+2, x+4 and odd ones
// from x+1, x+3, x+5, eight a step (sums past the columns feed only
// outputs that are not stored).
void halfJ(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t)
{
  const Taps t;
  const int32_t cols = w + 5;
  const __m128i p15 = _mm_set1_epi32(wordPair(1, -5)), p20 = _mm_set1_epi32(wordPair(20, 20)),
                p51 = _mm_set1_epi32(wordPair(-5, 1));
  const __m128i round = _mm_set1_epi32(512), vmax = _mm_set1_epi32(255);
  alignas(16) int16_t mid[kMcMaxBlock + 16] = {};
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    const uint8_t* c = s - 2;
    int32_t x = 0;
    __m128i lo, hi;
    // Groups of 16 and 8, a last part group ending at the last column (as
    // the AVX2 form): columns one by one only in regions under 8 wide.
    while (x < cols) {
      const int32_t left = cols - x;
      if (left >= 16 || (cols >= 16 && left > 8)) {
        const int32_t at = left >= 16 ? x : cols - 16;
        vSums(t, c + at, ss, ldo, lo, hi);
        _mm_storeu_si128((__m128i*)(mid + at), lo);
        _mm_storeu_si128((__m128i*)(mid + at + 8), hi);
        x = at + 16;
      } else if (cols >= 8) {
        const int32_t at = left >= 8 ? x : cols - 8;
        vSums(t, c + at, ss, ldq, lo, hi);
        _mm_storeu_si128((__m128i*)(mid + at), lo);
        x = at + 8;
      } else if (left >= 4) {
        vSums(t, c + x, ss, ldd, lo, hi);
        _mm_storel_epi64((__m128i*)(mid + x), lo);
        x += 4;
      } else {
        mid[x] = (int16_t)vScalar(c + x, ss);
        ++x;
      }
    }
    for (x = 0; x < w; x += 8) {
      auto l = [&](int k) { return _mm_loadu_si128((const __m128i*)(mid + x + k)); };
      auto finish = [&](__m128i a, __m128i b, __m128i e) {
        const __m128i v =
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(a, p15), _mm_madd_epi16(b, p20)), _mm_madd_epi16(e, p51));
        const __m128i r = _mm_srai_epi32(_mm_add_epi32(v, round), 10);
        return _mm_min_epi32(_mm_max_epi32(r, _mm_setzero_si128()), vmax);
      };
      const __m128i words = _mm_or_si128(finish(l(0), l(2), l(4)), _mm_slli_epi32(finish(l(1), l(3), l(5)), 16));
      storeN(d + x, _mm_packus_epi16(words, words), w - x < 8 ? w - x : 8);
    }
  }
}

// Chroma: the pair (A, B), or (A, C) for the vertical kernel, and (C, D)
// times their weight pairs (weights to 64, sums to 64 * 255 fit the signed
// 16-bit results), eight or four outputs a step.
template <bool horizontal, bool vertical> void chromaKernel(const McKernelJob8* j)
{
  constexpr bool both = horizontal && vertical;
  constexpr int shift = both ? 6 : 3, div = both ? 1 : 8;
  const int32_t dx = horizontal ? j->fracX : 0, dy = vertical ? j->fracY : 0;
  const int32_t w0 = (8 - dx) * (8 - dy) / div, w1 = (horizontal ? dx * (8 - dy) : (8 - dx) * dy) / div,
                wc = (8 - dx) * dy, wd = dx * dy;
  const __m128i first = _mm_set1_epi16((int16_t)(w0 | (w1 << 8))), second = _mm_set1_epi16((int16_t)(wc | (wd << 8)));
  const __m128i round = _mm_set1_epi16(1 << (shift - 1));
  const int64_t ss = j->srcStep, pair = horizontal ? 1 : ss;
  const uint8_t* s = j->src;
  uint8_t* d = j->dst;
  auto mul = [&](auto load, const uint8_t* p) {
    __m128i v = _mm_maddubs_epi16(_mm_unpacklo_epi8(load(p), load(p + pair)), first);
    if (both) v = _mm_add_epi16(v, _mm_maddubs_epi16(_mm_unpacklo_epi8(load(p + ss), load(p + ss + 1)), second));
    v = _mm_srli_epi16(_mm_add_epi16(v, round), shift);
    return _mm_packus_epi16(v, v);
  };
  for (int32_t y = 0; y < j->height; ++y, s += ss, d += j->dstStep) {
    int32_t x = 0;
    for (; x + 8 <= j->width; x += 8) _mm_storel_epi64((__m128i*)(d + x), mul(ldq, s + x));
    if (x + 4 <= j->width) {
      store4(d + x, mul(ldd, s + x));
      x += 4;
    }
    for (; x < j->width; ++x) {
      int32_t sum = (1 << (shift - 1)) + s[x] * w0 + s[x + pair] * w1;
      if (both) sum += s[x + ss] * wc + s[x + ss + 1] * wd;
      d[x] = (uint8_t)(sum >> shift);
    }
  }
}

} // namespace

#define INTERP_PEL uint8_t
#define INTERP_LUMA_TABLE kLumaKernels
#include "interp_kernels.inc"
#undef INTERP_LUMA_TABLE
#undef INTERP_PEL

const McKernel8Fn kChromaKernels[kMcChromaKernels] = {
    copyBlock, chromaKernel<true, false>, chromaKernel<false, true>, chromaKernel<true, true>, copyBlockMean,
    chromaMean<chromaKernel<true, false>>, chromaMean<chromaKernel<false, true>>,
    chromaMean<chromaKernel<true, true>>};
} // namespace pel8

} // namespace sse41
} // namespace intradec
