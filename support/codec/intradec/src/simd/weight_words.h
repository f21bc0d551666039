// Weighted prediction of byte blocks (8-bit pictures) in 16-bit lanes:
// eight samples a register where the 32-bit forms take four. Only where
// the weights keep every sum inside a signed word: one list always (|w| up
// to 128 and logWD up to 7 give at most 32,704), two lists when
// 255 * (|w0| + |w1|) and the rounding fit, which implicit weights always
// do. Internal to each file, as byte_lanes.h.
#pragma once

#include <emmintrin.h>
#include <stdint.h>
#include <tmmintrin.h>
#include <string.h>

#include "inter_weight.h"

namespace intradec {
namespace weightwords {
namespace {

struct Words {
  __m128i w0, w1, round, offset, shift;
  // Two lists whose weights are both signed bytes (implicit weights but
  // 128, most explicit ones): w0 and w1 side by side in each word, for
  // one pmaddubsw over interleaved samples in place of two multiplies.
  __m128i bytePair;
  bool bytes;
};

// Whether one list's weighting stays inside signed words; fills `k` then.
inline bool wordsOne(int32_t logWD, PredWeight w, int32_t bitDepth, Words* k)
{
  const int64_t round = logWD >= 1 ? (int64_t)1 << (logWD - 1) : 0;
  const int64_t mag = w.weight < 0 ? -(int64_t)w.weight : (int64_t)w.weight;
  if (bitDepth != 8 || logWD < 0 || logWD > 15 || 255 * mag + round > 32767 || w.offset < -32768 ||
      w.offset > 32767)
    return false;
  k->w0 = _mm_set1_epi16((int16_t)w.weight);
  k->w1 = _mm_setzero_si128();
  k->bytePair = _mm_setzero_si128();
  k->bytes = false;
  k->round = _mm_set1_epi16((int16_t)round);
  k->offset = _mm_set1_epi16((int16_t)w.offset);
  k->shift = _mm_cvtsi32_si128(logWD);
  return true;
}

// The same for two lists: the largest and smallest weighted sum of two
// bytes with the rounding added, the offsets' mean after the shift.
inline bool wordsBi(int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth, Words* k)
{
  if (bitDepth != 8 || logWD < 0 || logWD > 14) return false;
  const int64_t a = w0.weight, b = w1.weight, round = (int64_t)1 << logWD;
  const int64_t most = 255 * ((a > 0 ? a : 0) + (b > 0 ? b : 0)) + round;
  const int64_t least = 255 * ((a < 0 ? a : 0) + (b < 0 ? b : 0));
  const int64_t o = ((int64_t)w0.offset + w1.offset + 1) >> 1;
  if (most > 32767 || least < -32768 || o < -32768 || o > 32767) return false;
  k->w0 = _mm_set1_epi16((int16_t)a);
  k->w1 = _mm_set1_epi16((int16_t)b);
  // The bounds above keep pmaddubsw's pair sums from saturating.
  k->bytes = a >= -128 && a <= 127 && b >= -128 && b <= 127;
  k->bytePair = _mm_set1_epi16((int16_t)(uint16_t)((uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8));
  k->round = _mm_set1_epi16((int16_t)round);
  k->offset = _mm_set1_epi16((int16_t)o);
  k->shift = _mm_cvtsi32_si128(logWD + 1);
  return true;
}

// Eight samples (and their list-1 partners) weighted: the offset added
// with saturation, which the final unsigned pack clips to [0, 255] as
// the clause clips.
template <bool bi> inline __m128i weigh(__m128i a, __m128i b, const Words& k)
{
  __m128i v = _mm_mullo_epi16(a, k.w0);
  if constexpr (bi) v = _mm_add_epi16(v, _mm_mullo_epi16(b, k.w1));
  return _mm_adds_epi16(_mm_sra_epi16(_mm_add_epi16(v, k.round), k.shift), k.offset);
}

// Eight list-0 samples interleaved with their list-1 partners (bytes
// a0 b0 a1 b1 ...) weighted by the byte pair: the same sums as weigh<true>.
inline __m128i weighPairs(__m128i ab, const Words& k)
{
  const __m128i v = _mm_maddubs_epi16(ab, k.bytePair);
  return _mm_adds_epi16(_mm_sra_epi16(_mm_add_epi16(v, k.round), k.shift), k.offset);
}

inline __m128i words(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64((const __m128i*)p); }

// Rows narrower than eight: as many rows as fit go side by side into one
// register through a small buffer (nothing past a row is read or written).
template <bool bi, int width>
inline void narrowRows(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t w, int32_t height,
                       const Words& k)
{
  const int32_t rowWidth = width ? width : w, per = 8 / rowWidth;
  for (int32_t y = 0; y < height; y += per) {
    const int32_t n = height - y < per ? height - y : per;
    alignas(16) uint8_t a[8] = {}, b[8] = {};
    for (int32_t r = 0; r < n; ++r) {
      memcpy(a + r * rowWidth, dst + (y + r) * dstStep, (size_t)rowWidth);
      if constexpr (bi) memcpy(b + r * rowWidth, src + (y + r) * srcStep, (size_t)rowWidth);
    }
    const __m128i v = bi && k.bytes ? weighPairs(_mm_unpacklo_epi8(load8(a), load8(b)), k)
                                    : weigh<bi>(words(load8(a)), words(load8(b)), k);
    _mm_storel_epi64((__m128i*)a, _mm_packus_epi16(v, v));
    for (int32_t r = 0; r < n; ++r) memcpy(dst + (y + r) * dstStep, a + r * rowWidth, (size_t)rowWidth);
  }
}

// Two lists of byte weights over the block widths of prediction (16 and
// 8 a row, 4 two rows a register), the constants held in registers for
// the whole block.
// List 0 read from s0 (dst itself when weighing in place).
template <int width>
inline void pairRowsOf(uint8_t* dst, int64_t dstStep, const uint8_t* s0, int64_t s0Step, const uint8_t* src,
                       int64_t srcStep, int32_t height, const Words& k)
{
  const __m128i pair = k.bytePair, round = k.round, shift = k.shift, offset = k.offset;
  auto weigh8 = [&](__m128i ab) {
    return _mm_adds_epi16(_mm_sra_epi16(_mm_add_epi16(_mm_maddubs_epi16(ab, pair), round), shift), offset);
  };
  if constexpr (width == 16) {
    for (int32_t y = 0; y < height; ++y, dst += dstStep, s0 += s0Step, src += srcStep) {
      const __m128i a = _mm_loadu_si128((const __m128i*)s0), b = _mm_loadu_si128((const __m128i*)src);
      _mm_storeu_si128((__m128i*)dst,
                       _mm_packus_epi16(weigh8(_mm_unpacklo_epi8(a, b)), weigh8(_mm_unpackhi_epi8(a, b))));
    }
  } else if constexpr (width == 8) {
    for (int32_t y = 0; y < height; ++y, dst += dstStep, s0 += s0Step, src += srcStep) {
      const __m128i v = weigh8(_mm_unpacklo_epi8(load8(s0), load8(src)));
      _mm_storel_epi64((__m128i*)dst, _mm_packus_epi16(v, v));
    }
  } else {
    auto load4 = [](const uint8_t* p) {
      int32_t v;
      memcpy(&v, p, 4);
      return _mm_cvtsi32_si128(v);
    };
    for (int32_t y = 0; y < height; y += 2, dst += 2 * dstStep, s0 += 2 * s0Step, src += 2 * srcStep) {
      const __m128i a = _mm_unpacklo_epi32(load4(s0), load4(s0 + s0Step));
      const __m128i b = _mm_unpacklo_epi32(load4(src), load4(src + srcStep));
      const __m128i v = weigh8(_mm_unpacklo_epi8(a, b));
      const __m128i r = _mm_packus_epi16(v, v);
      const int32_t r0 = _mm_cvtsi128_si32(r), r1 = _mm_cvtsi128_si32(_mm_srli_si128(r, 4));
      memcpy(dst, &r0, 4);
      memcpy(dst + dstStep, &r1, 4);
    }
  }
}

inline void pairRows(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width,
                     int32_t height, const Words& k)
{
  if (width == 16) return pairRowsOf<16>(dst, dstStep, dst, dstStep, src, srcStep, height, k);
  if (width == 8) return pairRowsOf<8>(dst, dstStep, dst, dstStep, src, srcStep, height, k);
  pairRowsOf<4>(dst, dstStep, dst, dstStep, src, srcStep, height, k);
}

// dst weighted in place (with src, the list-1 block, for two lists).
template <bool bi>
inline void weightBytes(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width,
                        int32_t height, const Words& k)
{
  if (bi && k.bytes && (width == 16 || width == 8 || (width == 4 && !(height & 1))))
    return pairRows(dst, dstStep, src, srcStep, width, height, k);
  if (width < 8) {
    if (width == 4) return narrowRows<bi, 4>(dst, dstStep, src, srcStep, width, height, k);
    if (width == 2) return narrowRows<bi, 2>(dst, dstStep, src, srcStep, width, height, k);
    return narrowRows<bi, 0>(dst, dstStep, src, srcStep, width, height, k);
  }
  const __m128i z = _mm_setzero_si128();
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += bi ? srcStep : 0) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m128i a = _mm_loadu_si128((const __m128i*)(dst + x));
      const __m128i b = bi ? _mm_loadu_si128((const __m128i*)(src + x)) : z;
      const __m128i lo = weigh<bi>(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), k);
      const __m128i hi = weigh<bi>(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), k);
      _mm_storeu_si128((__m128i*)(dst + x), _mm_packus_epi16(lo, hi));
    }
    for (; x + 8 <= width; x += 8) {
      const __m128i v = weigh<bi>(words(load8(dst + x)), bi ? words(load8(src + x)) : z, k);
      _mm_storel_epi64((__m128i*)(dst + x), _mm_packus_epi16(v, v));
    }
    if (x < width) narrowRows<bi, 0>(dst + x, dstStep, src + x, srcStep, width - x, 1, k);
  }
}

// Both lists read from their references and weighed into dst, without
// list 0's copy first: widths 16 and 8, byte weights only (false, nothing
// written, otherwise).
inline bool weighTwoBytes(uint8_t* dst, int64_t dstStep, const uint8_t* s0, int64_t s0Step, const uint8_t* s1,
                          int64_t s1Step, int32_t width, int32_t height, const Words& k)
{
  if (!k.bytes) return false;
  if (width == 16) return pairRowsOf<16>(dst, dstStep, s0, s0Step, s1, s1Step, height, k), true;
  if (width == 8) return pairRowsOf<8>(dst, dstStep, s0, s0Step, s1, s1Step, height, k), true;
  return false;
}

} // namespace
} // namespace weightwords
} // namespace intradec
