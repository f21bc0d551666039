// The capture library's pictures to the record's layouts (Y210 to v210 is
// the pixel layer's cycbcr_y210_to_012v).
#include <string.h>

#include "magewell.h"

#include <vector>

#include "pixconv.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// YUY2 (Y0 U Y1 V) to I420: luma as it is, chroma of two lines averaged
// (rounded up, as _mm_avg_epu8), in one pass over each pair of lines.
void MagewellYuy2ToI420(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height)
{
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t pitch = size_t(cw) * 4;
  uint8_t* const y = dst;
  uint8_t* const u = y + size_t(width) * height;
  uint8_t* const v = u + size_t(cw) * ch;
  for (uint32_t r = 0; r < ch; ++r) {
    const uint8_t* a = src + size_t(2 * r) * pitch;
    const bool pair = 2 * r + 1 < height;
    const uint8_t* b = pair ? a + pitch : a;
    uint8_t* ya = y + size_t(2 * r) * width;
    uint8_t* yb = ya + width;
    uint8_t* ur = u + size_t(r) * cw;
    uint8_t* vr = v + size_t(r) * cw;
    uint32_t x = 0;   // chroma samples done (two pixels each)
#if defined(__x86_64__)
    if (!(width & 1)) {
      const __m128i lo = _mm_set1_epi16(0xFF);
      for (; x + 8 <= cw; x += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4 + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ya + x * 2),
                         _mm_packus_epi16(_mm_and_si128(a0, lo), _mm_and_si128(a1, lo)));
        if (pair)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(yb + x * 2),
                           _mm_packus_epi16(_mm_and_si128(b0, lo), _mm_and_si128(b1, lo)));
        const __m128i c = _mm_packus_epi16(_mm_srli_epi16(_mm_avg_epu8(a0, b0), 8),
                                           _mm_srli_epi16(_mm_avg_epu8(a1, b1), 8));
        const __m128i z = _mm_setzero_si128();
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ur + x), _mm_packus_epi16(_mm_and_si128(c, lo), z));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(vr + x), _mm_packus_epi16(_mm_srli_epi16(c, 8), z));
      }
    }
#endif
    for (; x < cw; ++x) {
      const uint8_t* p = a + x * 4;
      const uint8_t* q = b + x * 4;
      ya[x * 2] = p[0];
      if (x * 2 + 1 < width) ya[x * 2 + 1] = p[2];
      if (pair) {
        yb[x * 2] = q[0];
        if (x * 2 + 1 < width) yb[x * 2 + 1] = q[2];
      }
      ur[x] = uint8_t((p[1] + q[1] + 1) / 2);
      vr[x] = uint8_t((p[3] + q[3] + 1) / 2);
    }
  }
}

namespace {

// Area averages of n samples `step` bytes apart: 4 into 3 (weights 3 1,
// 2 2, 1 3 of 4) or 3 into 2 (2 1, 1 2 of 3).
void narrowRow(uint8_t* out, uint32_t outStep, const uint8_t* in, uint32_t inStep, uint32_t n, bool fourToThree)
{
  if (fourToThree) {
    for (uint32_t i = 0; i + 4 <= n; i += 4, in += 4 * inStep, out += 3 * outStep) {
      const uint32_t a = in[0], b = in[inStep], c = in[2 * inStep], d = in[3 * inStep];
      out[0] = uint8_t((3 * a + b + 2) >> 2);
      out[outStep] = uint8_t((b + c + 1) >> 1);
      out[2 * outStep] = uint8_t((c + 3 * d + 2) >> 2);
    }
  } else {
    for (uint32_t i = 0; i + 3 <= n; i += 3, in += 3 * inStep, out += 2 * outStep) {
      const uint32_t a = in[0], b = in[inStep], c = in[2 * inStep];
      out[0] = uint8_t((2 * a + b + 1) / 3);
      out[outStep] = uint8_t((b + 2 * c + 1) / 3);
    }
  }
}

#if defined(__x86_64__)
// 4 into 3 on 16 YUY2 pixels (32 bytes, two loads) at a time, giving 12
// UYVY pixels (24 bytes). Each output sample is (w0 p + w1 q + 2) >> 2 of
// two neighbours with weights 3 1, 2 2 or 1 3 (2 2 is the scalar loop's
// (b + c + 1) >> 1): the neighbours are shuffled into byte pairs and
// weighed by one multiply-add. Eight input pixels make six output pixels:
// U0' Y0' V0' Y1' U1' Y2' V1' Y3' U2' Y4' V2' Y5'.
__attribute__((target("ssse3"))) uint32_t narrowFourToThreeSsse3(uint8_t* out, const uint8_t* in, uint32_t width)
{
  const char z = char(0x80);
  // Pairs of outputs 0-7 of the first load; 8-11 of the first and 0-3 of
  // the second; 4-11 of the second.
  const __m128i m0 = _mm_setr_epi8(1, 5, 0, 2, 3, 7, 2, 4, 5, 9, 4, 6, 7, 11, 8, 10);
  const __m128i w0 = _mm_setr_epi8(3, 1, 3, 1, 3, 1, 2, 2, 2, 2, 1, 3, 2, 2, 3, 1);
  const __m128i m1a = _mm_setr_epi8(9, 13, 10, 12, 11, 15, 12, 14, z, z, z, z, z, z, z, z);
  const __m128i m1b = _mm_setr_epi8(z, z, z, z, z, z, z, z, 1, 5, 0, 2, 3, 7, 2, 4);
  const __m128i w1 = _mm_setr_epi8(1, 3, 2, 2, 1, 3, 1, 3, 3, 1, 3, 1, 3, 1, 2, 2);
  const __m128i m2 = _mm_setr_epi8(5, 9, 4, 6, 7, 11, 8, 10, 9, 13, 10, 12, 11, 15, 12, 14);
  const __m128i w2 = _mm_setr_epi8(2, 2, 1, 3, 2, 2, 3, 1, 1, 3, 2, 2, 1, 3, 1, 3);
  const __m128i two = _mm_set1_epi16(2);
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16, in += 32, out += 24) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i p0 = _mm_shuffle_epi8(a, m0);
    const __m128i p1 = _mm_or_si128(_mm_shuffle_epi8(a, m1a), _mm_shuffle_epi8(b, m1b));
    const __m128i p2 = _mm_shuffle_epi8(b, m2);
    const __m128i r0 = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(p0, w0), two), 2);
    const __m128i r1 = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(p1, w1), two), 2);
    const __m128i r2 = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(p2, w2), two), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(r0, r1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_packus_epi16(r2, r2));
  }
  return x;
}

// 3 into 2 on 12 pixels (24 bytes, loads at 0 and 8) at a time, giving 8
// UYVY pixels: (2a + b + 1) / 3 and (a + 2b + 1) / 3 of neighbours, the
// division a multiply by 65536 / 3 (exact below 32768; sums stay below 767).
// Six input pixels make four output pixels: U0' Y0' V0' Y1' U1' Y2' V1' Y3'.
__attribute__((target("ssse3"))) uint32_t narrowThreeToTwoSsse3(uint8_t* out, const uint8_t* in, uint32_t width)
{
  const __m128i m0 = _mm_setr_epi8(1, 5, 0, 2, 3, 7, 2, 4, 5, 9, 6, 8, 7, 11, 8, 10);
  const __m128i m1 = _mm_setr_epi8(5, 9, 4, 6, 7, 11, 6, 8, 9, 13, 10, 12, 11, 15, 12, 14);
  const __m128i w = _mm_setr_epi8(2, 1, 2, 1, 2, 1, 1, 2, 1, 2, 2, 1, 1, 2, 1, 2);
  const __m128i one = _mm_set1_epi16(1), third = _mm_set1_epi16(21846);
  uint32_t x = 0;
  for (; x + 12 <= width; x += 12, in += 24, out += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i s0 = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(a, m0), w), one);
    const __m128i s1 = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(b, m1), w), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_mulhi_epu16(s0, third), _mm_mulhi_epu16(s1, third)));
  }
  return x;
}
const bool kNarrowSsse3 = __builtin_cpu_supports("ssse3");
#endif

} // namespace

bool MagewellYuy2ToNarrowUyvy(uint8_t* dst, uint32_t dstWidth, const uint8_t* src, uint32_t srcWidth, uint32_t height,
                              bool simd)
{
  const bool fourToThree = srcWidth * 3 == dstWidth * 4 && srcWidth % 8 == 0;
  const bool threeToTwo = srcWidth * 2 == dstWidth * 3 && srcWidth % 6 == 0;
  if (!fourToThree && !threeToTwo) return false;
  for (uint32_t y = 0; y < height; ++y, src += size_t(srcWidth) * 2, dst += size_t(dstWidth) * 2) {
    // Pixels done by the vector loop; the scalar one takes the rest (whole
    // groups of 8 or 6 pixels).
    uint32_t done = 0;
#if defined(__x86_64__)
    if (simd && kNarrowSsse3)
      done = fourToThree ? narrowFourToThreeSsse3(dst, src, srcWidth) : narrowThreeToTwoSsse3(dst, src, srcWidth);
#else
    (void)simd;
#endif
    const uint32_t outDone = fourToThree ? done / 4 * 3 : done / 3 * 2;
    const uint8_t* in = src + size_t(done) * 2;
    uint8_t* out = dst + size_t(outDone) * 2;
    const uint32_t n = srcWidth - done;
    narrowRow(out + 1, 2, in, 2, n, fourToThree);            // Y
    narrowRow(out, 4, in + 1, 4, n / 2, fourToThree);        // U
    narrowRow(out + 2, 4, in + 3, 4, n / 2, fourToThree);    // V
  }
  return true;
}

void MagewellHdDvRaster(uint32_t width, uint32_t height, uint32_t rate, uint32_t scale, uint32_t* codedWidth,
                        uint32_t* codedHeight)
{
  if (height == 720 || height == 740) {
    *codedWidth = 960;
    *codedHeight = 720;
  } else {
    const uint32_t s = scale ? scale : 1;
    *codedWidth = rate == 50 * s || rate == 25 * s ? 1440 : 1280;
    *codedHeight = 1080;
  }
  (void)width;
}

namespace {

constexpr uint32_t kMonitorYuv2 = 0x32767579u, kMonitorV210 = 0x76323130u, kMonitorRg48 = 0x52473438u;

uint32_t pixconvCode(uint32_t code)
{
  return code == kMonitorYuv2 ? PC_FMT_2VUY : code == kMonitorV210 ? PC_FMT_V210 : code == 0 ? PC_FMT_BGRA : 0xFFFFFFFFu;
}

} // namespace

bool MagewellMonitorPicture(uint8_t* dst, const MagewellMonitorFormat& m, const uint8_t* src, uint32_t srcCode,
                            uint32_t srcLineBytes, uint32_t width)
{
  const uint32_t from = pixconvCode(srcCode);
  if (!m.own || from == 0xFFFFFFFFu || !width || !m.height) return false;
  // HD pictures are BT.709, SD BT.601, as the source's.
  const uint32_t matrix = m.height >= 720 ? PC_FLAG_BT709 : 0u;
  if (m.code == kMonitorYuv2 || m.code == kMonitorV210 || (m.code == 0 && m.bitCount == 32)) {
    // BGRA here is top row first, as the pictures.
    const PCFRAMEDESC out{pixconvCode(m.code), int32_t(width), m.code == 0 ? -int32_t(m.height) : int32_t(m.height),
                          m.lineBytes, 0, matrix};
    const PCFRAMEDESC inTop{from, int32_t(width), from == PC_FMT_BGRA ? -int32_t(m.height) : int32_t(m.height),
                            srcLineBytes, 0, matrix};
    return pcConvertFrame(&inTop, src, &out, dst) == PC_OK;
  }
  if (!(m.code == 3 && m.bitCount == 24) && m.code != kMonitorRg48) return false;
  // BGR 24 and RG48 a row at a time from BGRA rows (the pictures' own, or
  // made from their YCbCr).
  std::vector<uint8_t> row(from == PC_FMT_BGRA ? 0 : size_t(width) * 4);
  const PCFRAMEDESC oneIn{from, int32_t(width), 1, srcLineBytes, 0, matrix | PC_FLAG_NO_THREADS};
  const PCFRAMEDESC oneOut{PC_FMT_BGRA, int32_t(width), -1, width * 4, 0, matrix | PC_FLAG_NO_THREADS};
  for (uint32_t y = 0; y < m.height; ++y) {
    const uint8_t* s = src + size_t(srcLineBytes) * y;
    if (from != PC_FMT_BGRA) {
      if (pcConvertFrame(&oneIn, s, &oneOut, row.data()) != PC_OK) return false;
      s = row.data();
    }
    uint8_t* d = dst + size_t(m.lineBytes) * y;
    if (m.code == 3) {
      for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
    } else {
      // 8 to 16 bits as v x 257 (the full range kept), big-endian R G B.
      for (uint32_t x = 0; x < width; ++x, s += 4, d += 6) {
        d[0] = d[1] = s[2];
        d[2] = d[3] = s[1];
        d[4] = d[5] = s[0];
      }
    }
  }
  return true;
}
