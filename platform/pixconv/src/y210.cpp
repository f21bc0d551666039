// Y210 (16-bit Y0 U Y1 V words, the capture cards' 10-bit 4:2:2) to v210,
// one pass a row.
#include <string.h>

#include "pixconv.h"
#include "pixconv_planar.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// v210 words carry SDI samples: 0-3 and 1020-1023 are the interface's
// timing codes, so samples are held to 4-1019 (as ffmpeg's v210 encoder).
inline uint32_t legal(uint16_t top10)
{
  const uint32_t v = top10 >> 6;
  return v < 4 ? 4 : v > 1019 ? 1019 : v;
}

// Twelve samples of one 6-pixel block (Y0 U0 Y1 V0 ... V4, values in the
// top ten bits) to v210's four words: U0 Y0 V0 | Y1 U2 Y2 | V2 Y3 U4 |
// Y4 V4 Y5, ten bits each, lowest first.
inline void packBlock(uint8_t* out, const uint16_t s[12], uint32_t count)
{
  auto at = [&](int i) { return uint32_t(i) < count ? legal(s[i]) : 0u; };
  auto w = [&](int a, int b, int c) { return at(a) | at(b) << 10 | at(c) << 20; };
  const uint32_t words[4] = {w(1, 0, 3), w(2, 5, 4), w(7, 6, 9), w(8, 11, 10)};
  memcpy(out, words, sizeof(words));
}

inline void loadSamples(uint16_t s[12], const uint8_t* in, uint32_t count)
{
  memset(s, 0, 12 * sizeof(uint16_t));
  memcpy(s, in, count * sizeof(uint16_t));
}

void rowScalar(uint8_t* out, const uint8_t* in, uint32_t blocks)
{
  uint16_t s[12];
  for (uint32_t b = 0; b < blocks; ++b, in += 24, out += 16) {
    memcpy(s, in, sizeof(s));
    packBlock(out, s, 12);
  }
}

#if defined(__x86_64__)
// One block from two overlapping 16-byte loads (bytes 0-15 and 8-23),
// each sample brought down to ten bits and held to 4-1019; each output
// word's three samples are gathered into their own 32-bit lanes by byte
// shuffles and shifted into place.
__attribute__((target("ssse3"))) void rowSsse3(uint8_t* out, const uint8_t* in, uint32_t blocks)
{
  const char z = char(0x80);
  // Samples a (bits 0-9): 1 2 7 | 8; b (10-19): 0 5 6 | 11; c (20-29): 3 4 | 9 10.
  const __m128i aLo = _mm_setr_epi8(2, 3, z, z, 4, 5, z, z, 14, 15, z, z, z, z, z, z);
  const __m128i aHi = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 8, 9, z, z);
  const __m128i bLo = _mm_setr_epi8(0, 1, z, z, 10, 11, z, z, 12, 13, z, z, z, z, z, z);
  const __m128i bHi = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 14, 15, z, z);
  const __m128i cLo = _mm_setr_epi8(6, 7, z, z, 8, 9, z, z, z, z, z, z, z, z, z, z);
  const __m128i cHi = _mm_setr_epi8(z, z, z, z, z, z, z, z, 10, 11, z, z, 12, 13, z, z);
  const __m128i low = _mm_set1_epi16(4), high = _mm_set1_epi16(1019);
  auto load = [&](const uint8_t* p) {
    const __m128i v = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 6);
    return _mm_min_epi16(_mm_max_epi16(v, low), high);
  };
  for (uint32_t b = 0; b < blocks; ++b, in += 24, out += 16) {
    const __m128i lo = load(in), hi = load(in + 8);
    const __m128i a = _mm_or_si128(_mm_shuffle_epi8(lo, aLo), _mm_shuffle_epi8(hi, aHi));
    const __m128i bb = _mm_or_si128(_mm_shuffle_epi8(lo, bLo), _mm_shuffle_epi8(hi, bHi));
    const __m128i c = _mm_or_si128(_mm_shuffle_epi8(lo, cLo), _mm_shuffle_epi8(hi, cHi));
    const __m128i v = _mm_or_si128(a, _mm_or_si128(_mm_slli_epi32(bb, 10), _mm_slli_epi32(c, 20)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  }
}

// The same on two blocks at once, one a 128-bit lane.
#define MW_TWICE(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)
__attribute__((target("avx2"))) inline __m256i loadTwo(const uint8_t* p)
{
  const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24), reinterpret_cast<const __m128i*>(p));
  return _mm256_min_epi16(_mm256_max_epi16(_mm256_srli_epi16(v, 6), _mm256_set1_epi16(4)), _mm256_set1_epi16(1019));
}
__attribute__((target("avx2"))) void rowAvx2(uint8_t* out, const uint8_t* in, uint32_t blocks)
{
  const char z = char(0x80);
  const __m256i aLo = MW_TWICE(2, 3, z, z, 4, 5, z, z, 14, 15, z, z, z, z, z, z);
  const __m256i aHi = MW_TWICE(z, z, z, z, z, z, z, z, z, z, z, z, 8, 9, z, z);
  const __m256i bLo = MW_TWICE(0, 1, z, z, 10, 11, z, z, 12, 13, z, z, z, z, z, z);
  const __m256i bHi = MW_TWICE(z, z, z, z, z, z, z, z, z, z, z, z, 14, 15, z, z);
  const __m256i cLo = MW_TWICE(6, 7, z, z, 8, 9, z, z, z, z, z, z, z, z, z, z);
  const __m256i cHi = MW_TWICE(z, z, z, z, z, z, z, z, 10, 11, z, z, 12, 13, z, z);
  uint32_t b = 0;
  for (; b + 2 <= blocks; b += 2, in += 48, out += 32) {
    const __m256i lo = loadTwo(in), hi = loadTwo(in + 8);
    const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(lo, aLo), _mm256_shuffle_epi8(hi, aHi));
    const __m256i bb = _mm256_or_si256(_mm256_shuffle_epi8(lo, bLo), _mm256_shuffle_epi8(hi, bHi));
    const __m256i c = _mm256_or_si256(_mm256_shuffle_epi8(lo, cLo), _mm256_shuffle_epi8(hi, cHi));
    const __m256i v = _mm256_or_si256(a, _mm256_or_si256(_mm256_slli_epi32(bb, 10), _mm256_slli_epi32(c, 20)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  }
  if (b < blocks) rowSsse3(out, in, blocks - b);
}
#undef MW_TWICE
const bool kSsse3 = __builtin_cpu_supports("ssse3");
const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

extern "C" uint32_t cycbcr_y210_to_012v(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                                        int32_t srcPitch, uint32_t options)
{
  if (!dst || !src) return PC_ERR_ARG;
  if (w < 1 || w > 32768 || h < 1 || h > 32768 || dstPitch < 0 || srcPitch < 0) return PC_ERR_SIZE;
  const uint32_t width = uint32_t(w), height = uint32_t(h);
  const uint32_t dstLineBytes = dstPitch ? uint32_t(dstPitch) : pc012vPitch(width);
  const uint32_t srcLineBytes = srcPitch ? uint32_t(srcPitch) : width * 4u;
  // Whole 16-byte blocks are written, the last one partly filled.
  if (dstLineBytes < (width + 5) / 6 * 16 || srcLineBytes < width * 4u) return PC_ERR_SIZE;
  const bool simd = !(options & PC_Y210_PLAIN);
  const uint32_t blocks = width / 6, rest = width % 6;
  for (uint32_t y = 0; y < height; ++y, src += srcLineBytes, dst += dstLineBytes) {
#if defined(__x86_64__)
    if (simd && kAvx2) rowAvx2(dst, src, blocks);
    else if (simd && kSsse3) rowSsse3(dst, src, blocks);
    else rowScalar(dst, src, blocks);
#else
    (void)simd;
    rowScalar(dst, src, blocks);
#endif
    uint32_t done = blocks * 16;
    if (rest) {
      // The last, partial block: its missing samples are zero, as is the
      // row past it.
      uint16_t s[12];
      loadSamples(s, src + size_t(blocks) * 24, rest * 2);
      packBlock(dst + done, s, rest * 2);
      done += 16;
    }
    if (done < dstLineBytes) memset(dst + done, 0, dstLineBytes - done);
  }
  return PC_OK;
}
