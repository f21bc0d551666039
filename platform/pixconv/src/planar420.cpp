// 2vuy to and from contiguous 4:2:0 pictures (pixconv_420.h).
#include "pixconv_420.h"
#include "pixconv_planar.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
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
    for (uint32_t x = linePair(s, n, y0, y1, ur, vr, cw, second); x < cw; ++x) {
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
