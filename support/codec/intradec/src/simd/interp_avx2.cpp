// AVX2 luma and chroma interpolation. To 10 bits the six-tap sums run in
// 16-bit lanes, sixteen samples a step: a sum lies in [-10 max, 42 max], so
// with the bias 10240 (320 * 32) added it is never negative and never above
// 65535, and a logical shift gives the rounded half sample plus 320. Deeper
// samples take 32-bit lanes. Chroma multiplies sample pairs by weight pairs
// (pmaddwd), two rows a step. Nothing outside a block's reference region is
// read: tails narrower than a vector are done one by one.
#include <immintrin.h>
#include <string.h>

#include "byte_lanes.h"
#include "interp.h"

namespace intradec {
namespace avx2 {

namespace {

inline int32_t clip1(int32_t v, int32_t maxv) { return v < 0 ? 0 : (v > maxv ? maxv : v); }

inline int32_t tap6(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j)
{
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

constexpr int32_t kBias = 10240;
constexpr int32_t kNarrowDepth = 10; // deepest bit depth of the 16-bit lanes

// e - 5f + 20g + 20h - 5i + j: modulo 2^16 in each lane (y, x) or in 32-bit lanes (d).
#define INTRADEC_TAP6(name, V, add, sub, shl)                                                                  \
  inline V name(V e, V f, V g, V h, V i, V j)                                                                  \
  {                                                                                                            \
    const V t = add(g, h), u = add(f, i);                                                                      \
    const V t20 = add(shl(t, 4), shl(t, 2));                                                                   \
    const V u5 = add(shl(u, 2), u);                                                                            \
    return sub(add(add(e, j), t20), u5);                                                                       \
  }
INTRADEC_TAP6(tap6y, __m256i, _mm256_add_epi16, _mm256_sub_epi16, _mm256_slli_epi16)
INTRADEC_TAP6(tap6x, __m128i, _mm_add_epi16, _mm_sub_epi16, _mm_slli_epi16)
INTRADEC_TAP6(tap6d, __m256i, _mm256_add_epi32, _mm256_sub_epi32, _mm256_slli_epi32)
#undef INTRADEC_TAP6

inline __m256i ld16(const uint16_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
inline __m128i ld8(const uint16_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline __m128i ld4(const uint16_t* p) { return _mm_loadl_epi64((const __m128i*)p); }
inline __m256i ld8d(const uint16_t* p) { return _mm256_cvtepu16_epi32(ld8(p)); }

// The biased sum (bias and rounding 16 already in) to the clipped half sample.
inline __m256i finishY(__m256i biased, __m256i vmax)
{
  const __m256i v = _mm256_sub_epi16(_mm256_srli_epi16(biased, 5), _mm256_set1_epi16(kBias >> 5));
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), vmax);
}
inline __m128i finishX(__m128i biased, __m128i vmax)
{
  const __m128i v = _mm_sub_epi16(_mm_srli_epi16(biased, 5), _mm_set1_epi16(kBias >> 5));
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), vmax);
}

// 32-bit lanes to clipped samples: eight outputs stored.
inline void store8d(uint16_t* d, __m256i sum, __m256i round, int shift, __m256i vmax)
{
  __m256i v = _mm256_sra_epi32(_mm256_add_epi32(sum, round), _mm_cvtsi32_si128(shift));
  v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), vmax);
  const __m128i p = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storeu_si128((__m128i*)d, p);
}

// One direction of the six-tap filter: `tap` samples apart (1 horizontal,
// the row step vertical).
void halfDir(const uint16_t* s, int64_t ss, int64_t tap, uint16_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  if (bd <= kNarrowDepth) {
    const __m256i ymax = _mm256_set1_epi16((int16_t)maxv), ybias = _mm256_set1_epi16((int16_t)(kBias + 16));
    const __m128i xmax = _mm256_castsi256_si128(ymax), xbias = _mm256_castsi256_si128(ybias);
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
      int32_t x = 0;
      for (; x + 16 <= w; x += 16) {
        const uint16_t* p = s + x;
        const __m256i v = tap6y(ld16(p - 2 * tap), ld16(p - tap), ld16(p), ld16(p + tap), ld16(p + 2 * tap),
                                ld16(p + 3 * tap));
        _mm256_storeu_si256((__m256i*)(d + x), finishY(_mm256_add_epi16(v, ybias), ymax));
      }
      if (x + 8 <= w) {
        const uint16_t* p = s + x;
        const __m128i v =
            tap6x(ld8(p - 2 * tap), ld8(p - tap), ld8(p), ld8(p + tap), ld8(p + 2 * tap), ld8(p + 3 * tap));
        _mm_storeu_si128((__m128i*)(d + x), finishX(_mm_add_epi16(v, xbias), xmax));
        x += 8;
      }
      if (x + 4 <= w) {
        const uint16_t* p = s + x;
        const __m128i v =
            tap6x(ld4(p - 2 * tap), ld4(p - tap), ld4(p), ld4(p + tap), ld4(p + 2 * tap), ld4(p + 3 * tap));
        _mm_storel_epi64((__m128i*)(d + x), finishX(_mm_add_epi16(v, xbias), xmax));
        x += 4;
      }
      for (; x < w; ++x)
        d[x] = (uint16_t)clip1(
            (tap6(s[x - 2 * tap], s[x - tap], s[x], s[x + tap], s[x + 2 * tap], s[x + 3 * tap]) + 16) >> 5, maxv);
    }
    return;
  }
  const __m256i vmax = _mm256_set1_epi32(maxv), round = _mm256_set1_epi32(16);
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
      const uint16_t* p = s + x;
      store8d(d + x,
              tap6d(ld8d(p - 2 * tap), ld8d(p - tap), ld8d(p), ld8d(p + tap), ld8d(p + 2 * tap), ld8d(p + 3 * tap)),
              round, 5, vmax);
    }
    for (; x < w; ++x)
      d[x] = (uint16_t)clip1(
          (tap6(s[x - 2 * tap], s[x - tap], s[x], s[x + tap], s[x + 2 * tap], s[x + 3 * tap]) + 16) >> 5, maxv);
  }
}

void halfH(const uint16_t* s, int64_t ss, uint16_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  halfDir(s, ss, 1, d, ds, w, h, bd);
}

void halfV(const uint16_t* s, int64_t ss, uint16_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  halfDir(s, ss, ss, d, ds, w, h, bd);
}

// Centre half sample j: unrounded vertical sums of columns x-2..x+w+2 (to
// 10 bits biased in 16-bit lanes, deeper in 32-bit ones), then the
// horizontal filter over them in 32-bit lanes.
void halfJ(const uint16_t* s, int64_t ss, uint16_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  const __m256i vmax = _mm256_set1_epi32(maxv);
  const int32_t cols = w + 5;
  if (bd <= kNarrowDepth) {
    // The bias passes through the horizontal filter times 32 (its taps sum to 32).
    const __m256i round = _mm256_set1_epi32(512 - 32 * kBias);
    const __m256i ybias = _mm256_set1_epi16((int16_t)kBias);
    const __m128i xbias = _mm256_castsi256_si128(ybias);
    alignas(32) uint16_t mid[kMcMaxBlock + 16] = {};
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
      const uint16_t* c = s - 2;
      int32_t x = 0;
      for (; x + 16 <= cols; x += 16) {
        const uint16_t* p = c + x;
        const __m256i v =
            tap6y(ld16(p - 2 * ss), ld16(p - ss), ld16(p), ld16(p + ss), ld16(p + 2 * ss), ld16(p + 3 * ss));
        _mm256_store_si256((__m256i*)(mid + x), _mm256_add_epi16(v, ybias));
      }
      if (x + 8 <= cols) {
        const uint16_t* p = c + x;
        const __m128i v = tap6x(ld8(p - 2 * ss), ld8(p - ss), ld8(p), ld8(p + ss), ld8(p + 2 * ss), ld8(p + 3 * ss));
        _mm_storeu_si128((__m128i*)(mid + x), _mm_add_epi16(v, xbias));
        x += 8;
      }
      if (x + 4 <= cols) {
        const uint16_t* p = c + x;
        const __m128i v = tap6x(ld4(p - 2 * ss), ld4(p - ss), ld4(p), ld4(p + ss), ld4(p + 2 * ss), ld4(p + 3 * ss));
        _mm_storel_epi64((__m128i*)(mid + x), _mm_add_epi16(v, xbias));
        x += 4;
      }
      for (; x < cols; ++x)
        mid[x] = (uint16_t)(tap6(c[x - 2 * ss], c[x - ss], c[x], c[x + ss], c[x + 2 * ss], c[x + 3 * ss]) + kBias);
      for (x = 0; x < w; x += 8) {
        const uint16_t* m = mid + x;
        const __m256i sum = tap6d(ld8d(m), ld8d(m + 1), ld8d(m + 2), ld8d(m + 3), ld8d(m + 4), ld8d(m + 5));
        if (x + 8 <= w) {
          store8d(d + x, sum, round, 10, vmax);
        } else {
          alignas(16) uint16_t part[8];
          store8d(part, sum, round, 10, vmax);
          memcpy(d + x, part, (size_t)(w - x) * sizeof(uint16_t));
        }
      }
    }
    return;
  }
  const __m256i round = _mm256_set1_epi32(512);
  alignas(32) int32_t mid[kMcMaxBlock + 16] = {};
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    const uint16_t* c = s - 2;
    int32_t x = 0;
    for (; x + 8 <= cols; x += 8) {
      const uint16_t* p = c + x;
      _mm256_storeu_si256((__m256i*)(mid + x), tap6d(ld8d(p - 2 * ss), ld8d(p - ss), ld8d(p), ld8d(p + ss),
                                                     ld8d(p + 2 * ss), ld8d(p + 3 * ss)));
    }
    for (; x < cols; ++x) mid[x] = tap6(c[x - 2 * ss], c[x - ss], c[x], c[x + ss], c[x + 2 * ss], c[x + 3 * ss]);
    for (x = 0; x < w; x += 8) {
      const int32_t* m = mid + x;
      auto l = [](const int32_t* q) { return _mm256_loadu_si256((const __m256i*)q); };
      const __m256i sum = tap6d(l(m), l(m + 1), l(m + 2), l(m + 3), l(m + 4), l(m + 5));
      if (x + 8 <= w) {
        store8d(d + x, sum, round, 10, vmax);
      } else {
        alignas(16) uint16_t part[8];
        store8d(part, sum, round, 10, vmax);
        memcpy(d + x, part, (size_t)(w - x) * sizeof(uint16_t));
      }
    }
  }
}

void averageBlock(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width,
                  int32_t height)
{
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
      _mm256_storeu_si256((__m256i*)(dst + x), _mm256_avg_epu16(ld16(dst + x), ld16(src + x)));
    if (x + 8 <= width) {
      _mm_storeu_si128((__m128i*)(dst + x), _mm_avg_epu16(ld8(dst + x), ld8(src + x)));
      x += 8;
    }
    if (x + 4 <= width) {
      _mm_storel_epi64((__m128i*)(dst + x), _mm_avg_epu16(ld4(dst + x), ld4(src + x)));
      x += 4;
    }
    for (; x < width; ++x) dst[x] = (uint16_t)((dst[x] + src[x] + 1) >> 1);
  }
}

// Two rows of 128-bit loads (row at p in the low half, row at p + step in the high one).
inline __m256i rows8(const uint16_t* p, int64_t step)
{
  return _mm256_inserti128_si256(_mm256_castsi128_si256(ld8(p)), ld8(p + step), 1);
}
inline __m256i rows4(const uint16_t* p, int64_t step)
{
  return _mm256_inserti128_si256(_mm256_castsi128_si256(ld4(p)), ld4(p + step), 1);
}

// Chroma: the bilinear weights of clause 8.4.2.2.2 (A, B, C, D at (x, y),
// (x+1, y), (x, y+1), (x+1, y+1)): w0 and w1 for the pair (A, B), or (A, C)
// for the vertical kernel, wc and wd for (C, D). Single-direction kernels
// carry weights of 8, divided back out (shift 3 instead of 6).
template <bool horizontal, bool vertical> struct ChromaTaps {
  static constexpr bool both = horizontal && vertical;
  static constexpr int shift = both ? 6 : 3;
  int32_t w0, w1, wc, wd;
  int64_t ss, pair; // row step; the second operand of a pair: right neighbour or the sample below
  explicit ChromaTaps(const McJob<uint16_t>& j) : ChromaTaps(j.fracX, j.fracY, j.srcStep) {}
  explicit ChromaTaps(const McJob<uint8_t>& j) : ChromaTaps(j.fracX, j.fracY, j.srcStep) {}
  ChromaTaps(int32_t fracX, int32_t fracY, int64_t step) : ss(step), pair(horizontal ? 1 : step)
  {
    const int32_t dx = horizontal ? fracX : 0, dy = vertical ? fracY : 0;
    constexpr int32_t div = both ? 1 : 8;
    w0 = (8 - dx) * (8 - dy) / div;
    w1 = (horizontal ? dx * (8 - dy) : (8 - dx) * dy) / div;
    wc = (8 - dx) * dy;
    wd = dx * dy;
  }
  // One output at column x of the row at q.
  template <typename Pel> Pel one(const Pel* q, int32_t x) const
  {
    int32_t sum = (1 << (shift - 1)) + q[x] * w0 + q[x + pair] * w1;
    if (both) sum += q[x + ss] * wc + q[x + ss + 1] * wd;
    return (Pel)(sum >> shift);
  }
};

// The rows of a chroma block two at a time: eight and then four outputs of
// both rows by `eight` and `four` (source, destination), the rest and an
// odd last row one by one. Nothing past a row's width is read or written.
template <bool mean = false, typename Pel, typename Taps, typename Eight, typename Four>
inline void chromaRowPairs(const McJob<Pel>* j, const Taps& t, Eight eight, Four four)
{
  const int64_t ss = j->srcStep, ds = j->dstStep;
  const int32_t w = j->width;
  const Pel* s = j->src;
  Pel* d = j->dst;
  // An averaging form means each sample with the destination's.
  auto put = [](Pel* at, Pel v) { *at = mean ? (Pel)((*at + v + 1) >> 1) : v; };
  int32_t y = 0;
  for (; y + 2 <= j->height; y += 2, s += 2 * ss, d += 2 * ds) {
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) eight(s + x, d + x);
    if (x + 4 <= w) {
      four(s + x, d + x);
      x += 4;
    }
    for (; x < w; ++x) {
      put(d + x, t.one(s, x));
      put(d + ds + x, t.one(s + ss, x));
    }
  }
  if (y < j->height)
    for (int32_t x = 0; x < w; ++x) put(d + x, t.one(s, x));
}

// 16-bit samples: the pairs interleaved and multiplied by their weight
// pairs (pmaddwd); samples to 14 bits fit the signed 16-bit operands.
template <bool horizontal, bool vertical> void chromaKernel(const McKernelJob* j)
{
  const ChromaTaps<horizontal, vertical> t(*j);
  constexpr bool both = t.both;
  constexpr int shift = t.shift;
  const __m256i first = _mm256_set1_epi32((int32_t)((uint32_t)(uint16_t)t.w0 | ((uint32_t)(uint16_t)t.w1 << 16)));
  const __m256i second = _mm256_set1_epi32((int32_t)((uint32_t)(uint16_t)t.wc | ((uint32_t)(uint16_t)t.wd << 16)));
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const int64_t ss = j->srcStep, ds = j->dstStep, pair = t.pair;
  auto mul = [&](__m256i a, __m256i b, __m256i c, __m256i e) {
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), first);
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), first);
    if (both) {
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(c, e), second));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(c, e), second));
    }
    lo = _mm256_srli_epi32(_mm256_add_epi32(lo, round), shift);
    hi = _mm256_srli_epi32(_mm256_add_epi32(hi, round), shift);
    return _mm256_packus_epi32(lo, hi);
  };
  chromaRowPairs(
      j, t,
      [&](const uint16_t* p, uint16_t* d) {
        const __m256i v = both ? mul(rows8(p, ss), rows8(p + 1, ss), rows8(p + ss, ss), rows8(p + ss + 1, ss))
                               : mul(rows8(p, ss), rows8(p + pair, ss), __m256i{}, __m256i{});
        _mm_storeu_si128((__m128i*)d, _mm256_castsi256_si128(v));
        _mm_storeu_si128((__m128i*)(d + ds), _mm256_extracti128_si256(v, 1));
      },
      [&](const uint16_t* p, uint16_t* d) {
        const __m256i v = both ? mul(rows4(p, ss), rows4(p + 1, ss), rows4(p + ss, ss), rows4(p + ss + 1, ss))
                               : mul(rows4(p, ss), rows4(p + pair, ss), __m256i{}, __m256i{});
        _mm_storel_epi64((__m128i*)d, _mm256_castsi256_si128(v));
        _mm_storel_epi64((__m128i*)(d + ds), _mm256_extracti128_si256(v, 1));
      });
}

} // namespace

#define INTERP_PEL uint16_t
#define INTERP_LUMA_TABLE kLumaKernels
#include "interp_kernels.inc"
#undef INTERP_LUMA_TABLE
#undef INTERP_PEL

const McKernelFn kChromaKernels[kMcChromaKernels] = {
    copyBlock, chromaKernel<true, false>, chromaKernel<false, true>, chromaKernel<true, true>, copyBlockMean,
    chromaMean<chromaKernel<true, false>>, chromaMean<chromaKernel<false, true>>,
    chromaMean<chromaKernel<true, true>>};

// Bytes of 8-bit streams, in byte lanes: sample pairs times tap pairs
// (1, -5), (20, 20), (-5, 1) in one pmaddubsw each, so a six-tap sum
// (in [-2550, 10710]) lands in a signed 16-bit lane without saturating;
// a saturating pack is the clip to [0, 255]. Horizontal pairs come from
// one byte shuffle of a row, vertical ones from interleaving two rows, and
// narrow blocks put two rows in one register.
namespace pel8 {

namespace {

using namespace bytelanes;

// Stores of the plain kernels, or of their averaging forms, which mean
// each sample with the destination's as they store it (pavgb: the rounded
// mean (d + p + 1) >> 1).
template <bool mean> inline void put16(uint8_t* d, __m128i v)
{
  if (mean) v = _mm_avg_epu8(v, ldo(d));
  _mm_storeu_si128((__m128i*)d, v);
}
template <bool mean> inline void put8(uint8_t* d, __m128i v)
{
  if (mean) v = _mm_avg_epu8(v, ldq(d));
  _mm_storel_epi64((__m128i*)d, v);
}
template <bool mean> inline void put4(uint8_t* d, __m128i v)
{
  if (mean) v = _mm_avg_epu8(v, ldd(d));
  store4(d, v);
}
template <bool mean> inline void put1(uint8_t* d, uint8_t v) { *d = mean ? (uint8_t)((*d + v + 1) >> 1) : v; }

inline __m256i pair(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
// Sixteen 16-bit lanes to bytes in order.
inline __m128i narrow16(__m256i v)
{
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

struct Taps {
  __m256i t15 = _mm256_set1_epi16(bytePair(1, -5)), t20 = _mm256_set1_epi16(bytePair(20, 20)),
          t51 = _mm256_set1_epi16(bytePair(-5, 1));
  // The six-tap sums of three pair vectors (E F, G H, I J).
  __m256i sum(__m256i ef, __m256i gh, __m256i ij) const
  {
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(ef, t15), _mm256_maddubs_epi16(gh, t20)),
                            _mm256_maddubs_epi16(ij, t51));
  }
  // Rounded and shifted (still 16-bit lanes, clipped by the pack).
  static __m256i round(__m256i v) { return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5); }
};

// Byte shuffles picking, for output k of a lane, the pairs at source
// offsets (k + 2m, k + 2m + 1), m = 0, 1, 2. Wide: lane 0 holds offsets
// 0..15 (from x - 2), lane 1 offsets 5..20 (outputs 8..15). Narrow: each
// lane holds a row's offsets 0..7 then 5..12 (two small loads).
struct ByteShuffle {
  alignas(32) int8_t b[32];
};
constexpr ByteShuffle pairShuffle(int m, bool narrow)
{
  ByteShuffle s{};
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 2; ++i) {
      const int o = k + 2 * m + i;
      s.b[2 * k + i] = (int8_t)(narrow && o >= 8 ? o + 3 : o);
      s.b[16 + 2 * k + i] = (int8_t)(narrow ? s.b[2 * k + i] : o + 3);
    }
  return s;
}
constexpr ByteShuffle kWidePairs[3] = {pairShuffle(0, false), pairShuffle(1, false), pairShuffle(2, false)};
constexpr ByteShuffle kNarrowPairs[3] = {pairShuffle(0, true), pairShuffle(1, true), pairShuffle(2, true)};

// The three pair vectors of a shuffle set, summed.
inline __m256i shuffledSum(const Taps& t, __m256i v, const ByteShuffle* set)
{
  auto pick = [&](int m) { return _mm256_shuffle_epi8(v, _mm256_load_si256((const __m256i*)set[m].b)); };
  return Taps::round(t.sum(pick(0), pick(1), pick(2)));
}

// Horizontal half samples: sixteen outputs of a row a step, or eight or
// four outputs of two rows.
template <bool mean> void halfHT(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t)
{
  const Taps t;
  auto scalar = [](const uint8_t* r, int32_t x) {
    return (uint8_t)clip1((tap6(r[x - 2], r[x - 1], r[x], r[x + 1], r[x + 2], r[x + 3]) + 16) >> 5, 255);
  };
  auto wide = [&](const uint8_t* p) { return narrow16(shuffledSum(t, pair(ldo(p - 2), ldo(p + 3)), kWidePairs)); };
  auto narrow = [&](__m256i v) {
    const __m256i r = shuffledSum(t, v, kNarrowPairs);
    return _mm256_packus_epi16(r, r);
  };
  for (int32_t y = 0; y < h; y += 2, s += 2 * ss, d += 2 * ds) {
    // An odd last row is computed twice in one register and stored once.
    const bool two = y + 1 < h;
    const int64_t s1 = two ? ss : 0;
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
      put16<mean>(d + x, wide(s + x));
      if (two) put16<mean>(d + ds + x, wide(s + ss + x));
    }
    if (x + 8 <= w) {
      const uint8_t* p = s + x - 2;
      const __m256i v =
          narrow(pair(_mm_unpacklo_epi64(ldq(p), ldq(p + 5)), _mm_unpacklo_epi64(ldq(p + s1), ldq(p + s1 + 5))));
      put8<mean>(d + x, _mm256_castsi256_si128(v));
      if (two) put8<mean>(d + ds + x, _mm256_extracti128_si256(v, 1));
      x += 8;
    }
    if (x + 4 <= w) {
      const uint8_t* p = s + x - 2;
      const __m256i v =
          narrow(pair(_mm_unpacklo_epi64(ldq(p), ldd(p + 5)), _mm_unpacklo_epi64(ldq(p + s1), ldd(p + s1 + 5))));
      put4<mean>(d + x, _mm256_castsi256_si128(v));
      if (two) put4<mean>(d + ds + x, _mm256_extracti128_si256(v, 1));
      x += 4;
    }
    for (; x < w; ++x) {
      put1<mean>(d + x, scalar(s, x));
      if (two) put1<mean>(d + ds + x, scalar(s + ss, x));
    }
  }
}

// Vertical six-tap sums of two output rows (lane 0 the first, lane 1 the
// second) at the columns of p, rows interleaved pairwise; `load` reads the
// columns of one row, `next` is the second output row's step (0 for one row).
template <typename Load>
inline void vSums(const Taps& t, const uint8_t* p, int64_t ss, int64_t next, Load load, __m256i& lo, __m256i& hi)
{
  __m256i r[6];
  for (int k = 0; k < 6; ++k) {
    const uint8_t* q = p + (k - 2) * ss;
    r[k] = pair(load(q), load(q + next));
  }
  lo = t.sum(_mm256_unpacklo_epi8(r[0], r[1]), _mm256_unpacklo_epi8(r[2], r[3]), _mm256_unpacklo_epi8(r[4], r[5]));
  hi = t.sum(_mm256_unpackhi_epi8(r[0], r[1]), _mm256_unpackhi_epi8(r[2], r[3]), _mm256_unpackhi_epi8(r[4], r[5]));
}

// Vertical half samples, two rows a step, sixteen, eight or four columns.
template <bool mean> void halfVT(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t)
{
  const Taps t;
  for (int32_t y = 0; y < h; y += 2, s += 2 * ss, d += 2 * ds) {
    const bool two = y + 1 < h;
    const int64_t next = two ? ss : 0;
    int32_t x = 0;
    __m256i lo, hi;
    for (; x + 16 <= w; x += 16) {
      vSums(t, s + x, ss, next, ldo, lo, hi);
      const __m256i v = _mm256_packus_epi16(Taps::round(lo), Taps::round(hi));
      put16<mean>(d + x, _mm256_castsi256_si128(v));
      if (two) put16<mean>(d + ds + x, _mm256_extracti128_si256(v, 1));
    }
    if (x + 8 <= w) {
      vSums(t, s + x, ss, next, ldq, lo, hi);
      const __m256i r = Taps::round(lo), v = _mm256_packus_epi16(r, r);
      put8<mean>(d + x, _mm256_castsi256_si128(v));
      if (two) put8<mean>(d + ds + x, _mm256_extracti128_si256(v, 1));
      x += 8;
    }
    if (x + 4 <= w) {
      vSums(t, s + x, ss, next, ldd, lo, hi);
      const __m256i r = Taps::round(lo), v = _mm256_packus_epi16(r, r);
      put4<mean>(d + x, _mm256_castsi256_si128(v));
      if (two) put4<mean>(d + ds + x, _mm256_extracti128_si256(v, 1));
      x += 4;
    }
    for (; x < w; ++x)
      for (int32_t r = 0; r < (two ? 2 : 1); ++r) {
        const uint8_t* c = s + r * ss + x;
        put1<mean>(d + r * ds + x,
                   (uint8_t)clip1((tap6(c[-2 * ss], c[-ss], c[0], c[ss], c[2 * ss], c[3 * ss]) + 16) >> 5, 255));
      }
  }
}

// Centre half sample j: the unrounded vertical sums of columns x-2..x+w+2
// of two rows (byte lanes, as halfV), then the horizontal filter over each
// row's sums by pmaddwd on 16-bit pairs: even outputs from the sums at
// x, x+2, x+4, odd ones from x+1, x+3, x+5, sixteen outputs a row at once
// (sums past the row's columns only feed outputs that are not stored).
template <bool mean> void halfJT(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t)
{
  const Taps t;
  const int32_t cols = w + 5;
  const __m256i p15 = _mm256_set1_epi32(wordPair(1, -5)), p20 = _mm256_set1_epi32(wordPair(20, 20)),
                p51 = _mm256_set1_epi32(wordPair(-5, 1));
  const __m256i round = _mm256_set1_epi32(512), vmax = _mm256_set1_epi32(255);
  alignas(32) int16_t mid[2][kMcMaxBlock + 16] = {};
  auto horizontal = [&](const int16_t* m, uint8_t* out) {
    auto l = [&](int k) { return _mm256_loadu_si256((const __m256i*)(m + k)); };
    auto finish = [&](__m256i a, __m256i b, __m256i c) {
      const __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, p15), _mm256_madd_epi16(b, p20)),
                                         _mm256_madd_epi16(c, p51));
      const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(v, round), 10);
      return _mm256_min_epi32(_mm256_max_epi32(r, _mm256_setzero_si256()), vmax);
    };
    const __m256i even = finish(l(0), l(2), l(4)), odd = finish(l(1), l(3), l(5));
    const __m128i bytes = narrow16(_mm256_or_si256(even, _mm256_slli_epi32(odd, 16)));
    if (w == 16) {
      put16<mean>(out, bytes);
    } else if (w == 8) {
      put8<mean>(out, bytes);
    } else if (w == 4) {
      put4<mean>(out, bytes);
    } else {
      alignas(16) uint8_t part[16];
      _mm_store_si128((__m128i*)part, bytes);
      for (int32_t x = 0; x < w; ++x) put1<mean>(out + x, part[x]);
    }
  };
  for (int32_t y = 0; y < h; y += 2, s += 2 * ss, d += 2 * ds) {
    const bool two = y + 1 < h;
    const int64_t next = two ? ss : 0;
    const uint8_t* c = s - 2;
    int32_t x = 0;
    __m256i lo, hi;
    // Sums of both rows (8 columns; past `cols` they are overwritten or unused).
    auto keep = [&](int32_t at, __m256i v) {
      _mm_storeu_si128((__m128i*)(mid[0] + at), _mm256_castsi256_si128(v));
      _mm_storeu_si128((__m128i*)(mid[1] + at), _mm256_extracti128_si256(v, 1));
    };
    // The columns by groups of 16 and 8; a last part group is the one
    // ending at the last column (overlapping columns get the same sums),
    // so no column goes one by one unless the region is under 8 wide.
    while (x < cols) {
      const int32_t left = cols - x;
      if (left >= 16 || (cols >= 16 && left > 8)) {
        const int32_t at = left >= 16 ? x : cols - 16;
        vSums(t, c + at, ss, next, ldo, lo, hi);
        keep(at, lo);
        keep(at + 8, hi);
        x = at + 16;
      } else if (cols >= 8) {
        const int32_t at = left >= 8 ? x : cols - 8;
        vSums(t, c + at, ss, next, ldq, lo, hi);
        keep(at, lo);
        x = at + 8;
      } else if (left >= 4) {
        vSums(t, c + x, ss, next, ldd, lo, hi);
        keep(x, lo);
        x += 4;
      } else {
        for (int32_t r = 0; r < (two ? 2 : 1); ++r) {
          const uint8_t* q = c + r * ss + x;
          mid[r][x] = (int16_t)tap6(q[-2 * ss], q[-ss], q[0], q[ss], q[2 * ss], q[3 * ss]);
        }
        ++x;
      }
    }
    horizontal(mid[0], d);
    if (two) horizontal(mid[1], d + ds);
  }
}
void halfH(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  halfHT<false>(s, ss, d, ds, w, h, bd);
}
void halfV(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  halfVT<false>(s, ss, d, ds, w, h, bd);
}
void halfJ(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  halfJT<false>(s, ss, d, ds, w, h, bd);
}
// The averaging forms of the half samples alone (the quarter samples mean
// their two parts and the destination in one pass of their own).
void halfHMean(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  halfHT<true>(s, ss, d, ds, w, h, bd);
}
void halfVMean(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  halfVT<true>(s, ss, d, ds, w, h, bd);
}
void halfJMean(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  halfJT<true>(s, ss, d, ds, w, h, bd);
}

// The mean of two predictions: the entry of interp.h (pavgb) serves.
void averageBlock(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width, int32_t height)
{
  AverageInto(dst, dstStep, src, srcStep, width, height);
}

// Chroma: byte pairs interleaved and multiplied by their weight pairs in
// one pmaddubsw each (weights to 64, sums to 64 * 255 fit the signed
// 16-bit results), two rows of eight a step.
template <bool horizontal, bool vertical, bool mean = false> void chromaKernel(const McKernelJob8* j)
{
  const ChromaTaps<horizontal, vertical> t(*j);
  constexpr bool both = t.both;
  constexpr int shift = t.shift;
  const __m256i first = _mm256_set1_epi16((int16_t)(t.w0 | (t.w1 << 8)));
  const __m256i second = _mm256_set1_epi16((int16_t)(t.wc | (t.wd << 8)));
  const __m256i round = _mm256_set1_epi16(1 << (shift - 1));
  const int64_t ss = j->srcStep, ds = j->dstStep, pair = t.pair;
  auto rows = [&](const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64((const __m128i*)p)),
                                   _mm_loadl_epi64((const __m128i*)(p + ss)), 1);
  };
  auto rows4 = [&](const uint8_t* p) {
    int32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + ss, 4);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi32_si128(a)), _mm_cvtsi32_si128(b), 1);
  };
  auto mul = [&](__m256i a, __m256i b, __m256i c, __m256i e) {
    __m256i v = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), first);
    if (both) v = _mm256_add_epi16(v, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, e), second));
    v = _mm256_srli_epi16(_mm256_add_epi16(v, round), shift);
    return _mm256_packus_epi16(v, v);
  };
  chromaRowPairs<mean>(
      j, t,
      [&](const uint8_t* p, uint8_t* d) {
        const __m256i v = both ? mul(rows(p), rows(p + 1), rows(p + ss), rows(p + ss + 1))
                               : mul(rows(p), rows(p + pair), __m256i{}, __m256i{});
        put8<mean>(d, _mm256_castsi256_si128(v));
        put8<mean>(d + ds, _mm256_extracti128_si256(v, 1));
      },
      [&](const uint8_t* p, uint8_t* d) {
        const __m256i v = both ? mul(rows4(p), rows4(p + 1), rows4(p + ss), rows4(p + ss + 1))
                               : mul(rows4(p), rows4(p + pair), __m256i{}, __m256i{});
        put4<mean>(d, _mm256_castsi256_si128(v));
        put4<mean>(d + ds, _mm256_extracti128_si256(v, 1));
      });
}

} // namespace

#define INTERP_PEL uint8_t
#define INTERP_LUMA_TABLE kLumaKernels
#define INTERP_HALF_MEAN 1
#include "interp_kernels.inc"
#undef INTERP_HALF_MEAN
#undef INTERP_LUMA_TABLE
#undef INTERP_PEL

// The averaging forms mean as they store.
const McKernel8Fn kChromaKernels[kMcChromaKernels] = {
    copyBlock,     chromaKernel<true, false>,       chromaKernel<false, true>,       chromaKernel<true, true>,
    copyBlockMean, chromaKernel<true, false, true>, chromaKernel<false, true, true>, chromaKernel<true, true, true>};

} // namespace pel8

} // namespace avx2
} // namespace intradec
