// 2vuy to and from contiguous 4:2:0 pictures (pixconv_420.h).
#include "pixconv_420.h"
#include "pixconv_planar.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// One line pair's 16-pixel blocks: the luma of both lines and the rounded
// mean of their chroma (pavgb rounds as (a + b + 1) >> 1, the scalar form
// below). Answers the pixel pairs done; the caller finishes the rest.
uint32_t linePair(const uint8_t* s, const uint8_t* n, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                  uint32_t cw, bool second)
{
  uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i lo = _mm_set1_epi16(0x00FF);
  for (; x + 8 <= cw; x += 8) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 2 * x),
                     _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8)));
    __m128i c = _mm_packus_epi16(_mm_and_si128(a0, lo), _mm_and_si128(a1, lo));   // Cb Cr Cb Cr ...
    if (second) {
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + 4 * x));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + 4 * x + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 2 * x),
                       _mm_packus_epi16(_mm_srli_epi16(b0, 8), _mm_srli_epi16(b1, 8)));
      c = _mm_avg_epu8(c, _mm_packus_epi16(_mm_and_si128(b0, lo), _mm_and_si128(b1, lo)));
    }
    const __m128i cb = _mm_packus_epi16(_mm_and_si128(c, lo), _mm_setzero_si128());
    const __m128i cr = _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x), cb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x), cr);
  }
#else
  (void)s;
  (void)n;
  (void)y0;
  (void)y1;
  (void)u;
  (void)v;
  (void)cw;
  (void)second;
#endif
  return x;
}

#if defined(__x86_64__)
// 32 pixels of both lines a step. The packs work within 128-bit lanes, so
// the luma comes out in quarter order, put right by one qword permute;
// the chroma is averaged in its packed order and one dword permute gathers
// Cb into the low half and Cr into the high. Stream is for pictures too
// big for the cache: their planes would only evict the source and cost a
// read for every line written; its pointers are 16-byte aligned.
template <bool Stream> inline void put16(uint8_t* p, __m128i a)
{
  if (Stream) _mm_stream_si128(reinterpret_cast<__m128i*>(p), a);
  else _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
}
template <bool Stream>
__attribute__((target("avx2"))) inline void putLuma(uint8_t* p, __m256i a0, __m256i a1)
{
  const __m256i y =
      _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(a0, 8), _mm256_srli_epi16(a1, 8)), 0xD8);
  put16<Stream>(p, _mm256_castsi256_si128(y));
  put16<Stream>(p + 16, _mm256_extracti128_si256(y, 1));
}
template <bool Stream>
__attribute__((target("avx2"))) uint32_t linePairAvx2(const uint8_t* s, const uint8_t* n, uint8_t* y0, uint8_t* y1,
                                                      uint8_t* u, uint8_t* v, uint32_t cw, bool second)
{
  const __m256i lo = _mm256_set1_epi16(0x00FF);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint32_t x = 0;
  for (; x + 16 <= cw; x += 16) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x + 32));
    putLuma<Stream>(y0 + 2 * x, a0, a1);
    __m256i c = _mm256_packus_epi16(_mm256_and_si256(a0, lo), _mm256_and_si256(a1, lo));
    if (second) {
      const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + 4 * x));
      const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + 4 * x + 32));
      putLuma<Stream>(y1 + 2 * x, b0, b1);
      c = _mm256_avg_epu8(c, _mm256_packus_epi16(_mm256_and_si256(b0, lo), _mm256_and_si256(b1, lo)));
    }
    const __m256i uv = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_and_si256(c, lo), _mm256_srli_epi16(c, 8)), order);
    put16<Stream>(u + x, _mm256_castsi256_si128(uv));
    put16<Stream>(v + x, _mm256_extracti128_si256(uv, 1));
  }
  return x;
}
const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

uint32_t to420(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcPitch, bool vFirst)
{
  if (!dst || !src || width == 0 || (width & 1u) || height == 0) return 0;
  if (srcPitch == 0) srcPitch = width * 2;
  if (srcPitch < width * 2) return 0;
  const uint32_t cw = width / 2, ch = (height + 1) / 2;
  uint8_t* y = dst;
  uint8_t* u = dst + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * ch;
  if (vFirst) {
    uint8_t* t = u;
    u = v;
    v = t;
  }
#if defined(__x86_64__)
  // Streaming pays once the planes outgrow the cache; below that the
  // caller reads them back from it. Whole 16-pixel chroma blocks on every
  // line keep each line's stores aligned.
  const bool stream = kAvx2 && ccnvt_420_bytes(width, height) >= (8u << 20) && width % 32 == 0 &&
                      (reinterpret_cast<uintptr_t>(dst) & 15) == 0 && (size_t(width) * height) % 16 == 0;
#endif
  // Two lines at a time: both lines' luma and their shared chroma line,
  // each chroma sample the pair's mean, rounded; a last line alone is
  // its own.
  for (uint32_t row = 0; row < height; row += 2) {
    const uint8_t* s = src + size_t(row) * srcPitch;
    const bool second = row + 1 < height;
    const uint8_t* n = second ? s + srcPitch : s;
    uint8_t* y0 = y + size_t(row) * width;
    uint8_t* y1 = second ? y0 + width : y0;
    uint8_t* ur = u + size_t(row / 2) * cw;
    uint8_t* vr = v + size_t(row / 2) * cw;
    uint32_t x = 0;
#if defined(__x86_64__)
    if (stream) x = linePairAvx2<true>(s, n, y0, y1, ur, vr, cw, second);
    else if (kAvx2) x = linePairAvx2<false>(s, n, y0, y1, ur, vr, cw, second);
#endif
    x += linePair(s + 4 * x, n + 4 * x, y0 + 2 * x, y1 + 2 * x, ur + x, vr + x, cw - x, second);
    for (; x < cw; ++x) {
      y0[2 * x] = s[4 * x + 1];
      y0[2 * x + 1] = s[4 * x + 3];
      if (second) {
        y1[2 * x] = n[4 * x + 1];
        y1[2 * x + 1] = n[4 * x + 3];
      }
      ur[x] = uint8_t((s[4 * x] + n[4 * x] + 1) >> 1);
      vr[x] = uint8_t((s[4 * x + 2] + n[4 * x + 2] + 1) >> 1);
    }
  }
#if defined(__x86_64__)
  if (stream) _mm_sfence();
#endif
  return ccnvt_420_bytes(width, height);
}

} // namespace

extern "C" {

uint32_t ccnvt_420_bytes(uint32_t width, uint32_t height)
{
  if (width == 0 || (width & 1u)) return 0;
  return width * height + 2 * (width / 2) * ((height + 1) / 2);
}

uint32_t ccnvt_2vuy_i420(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcPitch)
{
  return to420(dst, src, width, height, srcPitch, false);
}

uint32_t ccnvt_2vuy_yv12(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcPitch)
{
  return to420(dst, src, width, height, srcPitch, true);
}

uint32_t ccnvt_i420_2vuy(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t dstPitch)
{
  if (!dst || !src || width == 0 || (width & 1u) || height == 0) return 0;
  if (dstPitch == 0) dstPitch = width * 2;
  if (dstPitch < width * 2) return 0;
  cycbcr_i420_to_uyvy(dst, src, int32_t(width), int32_t(height), int32_t(dstPitch), int32_t(width));
  return dstPitch * height;
}

uint32_t ccnvt_yv12_2vuy(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t dstPitch, uint32_t)
{
  if (!dst || !src || width == 0 || (width & 1u) || height == 0) return 0;
  if (dstPitch == 0) dstPitch = width * 2;
  if (dstPitch < width * 2) return 0;
  cycbcr_yv12_to_uyvy(dst, src, int32_t(width), int32_t(height), int32_t(dstPitch), int32_t(width));
  return dstPitch * height;
}

} // extern "C"
