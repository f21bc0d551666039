// Row kernels. Each handles one row of at most 32768 pixels, has no branch
// per pixel in its main loop, and touches only the bytes its row owns. The
// SSE2 paths (every x86-64 has SSE2) and the plain loops give identical
// results; the plain loops also finish each row's tail.
#include <string.h>

#include <algorithm>

#include "pc_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// Where this stays undefined, #if PC_SSE2 reads it as 0 and the plain loops, starting from p = 0,
// do the whole row.
#define PC_SSE2 1
#endif

namespace pixconv {

namespace {

// Rounds half away from zero: the cast truncates, so the 0.5 has to follow the sign of v. The
// scaled value must fit int16_t.
constexpr int16_t fix(double v, double scale) { return int16_t(v * scale + (v >= 0 ? 0.5 : -0.5)); }

// Legal-range YCbCr to RGB factors of a matrix with luma weights kr, kb.
constexpr YuvToRgb makeMatrix(double kr, double kb)
{
  const double kg = 1.0 - kr - kb;
  // Chroma spans 224 steps and luma 219, so each is stretched to 255 by its own factor.
  const double c = 255.0 / 224.0;
  const double rv = 2.0 * (1.0 - kr) * c;
  const double bu = 2.0 * (1.0 - kb) * c;
  const double gu = -2.0 * (1.0 - kb) * kb / kg * c;
  const double gv = -2.0 * (1.0 - kr) * kr / kg * c;
  // The luma and blue factors are stored less 1 because they would not fit int16_t whole: 255/219
  // * 32768 is about 38155, and the BT.601 blue factor, about 2.017 * 16384, is about 33050.
  // pairToBgra and uyvyToBgra add the missing 1 back with a shift.
  return YuvToRgb{fix(255.0 / 219.0 - 1.0, 32768.0), fix(rv, 16384.0), fix(gu, 16384.0), fix(gv, 16384.0),
                  fix(bu - 1.0, 16384.0)};
}

// Same result as one lane of _mm_mulhi_epi16: the high half of the product, rounded down for
// negative values too.
inline int mulhi(int a, int k) { return (a * k) >> 16; }
// Mirrors _mm_adds_epi16. A bright luma plus a strong blue can pass 32767; it has to stick there,
// since a wrapped sum would turn negative and clamp to 0 instead of 255.
inline int sadd(int a, int b) { return std::min(32767, std::max(-32768, a + b)); }
inline uint8_t clampByte(int v) { return uint8_t(std::min(255, std::max(0, v))); }

// 10-bit sample kept out of the SDI-reserved codes.
inline uint32_t clip10(uint32_t v) { return std::min<uint32_t>(1019u, std::max<uint32_t>(4u, v)); }
// 8-bit sample widened to 10 bits, within the same bounds.
inline uint32_t widen8(uint32_t v) { return std::min<uint32_t>(254u, std::max<uint32_t>(1u, v)) << 2; }
// The mask lets a caller pass a word shifted down with other samples still above. Rounding can
// reach 256, as 1023 + 2 = 1025 and 1025 >> 2 = 256, hence the cap at 255.
inline uint8_t narrow10(uint32_t v) { return uint8_t(std::min<uint32_t>(255u, ((v & 0x3FFu) + 2u) >> 2)); }

// memcpy allows p any alignment. The word keeps the host's byte order, which on x86 is the
// little-endian one.
inline void storeLe32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
inline uint32_t loadLe32(const uint8_t* p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Nothing is masked here: a sample above 1023 would spill into its neighbour, so callers clip
// first. The top two bits stay 0.
inline uint32_t word3(uint32_t a, uint32_t b, uint32_t c) { return a | (b << 10) | (c << 20); }

// One pixel pair through the fixed-point steps the SSE2 path takes.
inline void pairToBgra(int u, int y0, int y1, int v, uint8_t* out, const YuvToRgb& m)
{
  // Chroma is scaled by 256 and its factors by 16384, so mulhi leaves results in 1/64 steps: 256 *
  // 16384 / 65536 = 64.
  const int cu = (u - 128) * 256, cv = (v - 128) * 256; // products: the values may be negative
  const int rt = mulhi(cv, m.krv);
  const int gt = sadd(mulhi(cu, m.kgu), mulhi(cv, m.kgv));
  // cu >> 2 is (u - 128) * 64, the whole 1 taken off the blue factor in makeMatrix.
  const int bt = sadd(mulhi(cu, m.kbu1), cu >> 2);
  const int ys[2] = {y0, y1};
  for (int i = 0; i < 2; ++i) {
    const int a = (ys[i] - 16) * 128;
    // Also in 1/64 steps, with the + 64 * (y - 16) term restoring the 1 missing from ky. For y =
    // 235, ky is 5387: 28032 * 5387 >> 16 = 2304, plus 14016 gives 16320, and (16320 + 32) >> 6 =
    // 255.
    const int yy = mulhi(a, m.ky) + (ys[i] - 16) * 64;
    out[4 * i + 0] = clampByte(sadd(sadd(yy, bt), 32) >> 6);
    out[4 * i + 1] = clampByte(sadd(sadd(yy, gt), 32) >> 6);
    out[4 * i + 2] = clampByte(sadd(sadd(yy, rt), 32) >> 6);
    out[4 * i + 3] = 255;
  }
}

} // namespace

const YuvToRgb kBt601 = makeMatrix(0.299, 0.114);
const YuvToRgb kBt709 = makeMatrix(0.2126, 0.0722);

// Writes 4 bytes per pair, an odd last pixel counting as a pair, so u and v must hold (width + 1)
// / 2 samples.
void packUyvy8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
  const int pairs = width / 2;
  int p = 0;
#if PC_SSE2
  for (; p + 8 <= pairs; p += 8) {
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * p));
    const __m128i uu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + p));
    const __m128i vv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + p));
    // Two interleaves build the order: u0 v0 u1 v1 first, then luma in between to give u0 y0 v0
    // y1. Each round takes 16 pixels and writes 32 bytes.
    const __m128i uv = _mm_unpacklo_epi8(uu, vv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * p), _mm_unpacklo_epi8(uv, yy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * p + 16), _mm_unpackhi_epi8(uv, yy));
  }
#endif
  for (; p < pairs; ++p) {
    uint8_t* o = out + 4 * p;
    o[0] = u[p];
    o[1] = y[2 * p];
    o[2] = v[p];
    o[3] = y[2 * p + 1];
  }
  if (width & 1) {
    uint8_t* o = out + 4 * p;
    o[0] = u[p];
    // The lone last luma fills both slots, so the half pair shows no foreign value.
    o[1] = o[3] = y[2 * p];
    o[2] = v[p];
  }
}

// The three start pointers choose the byte order: oy = out + 1, ou = out, ov = out + 2 gives the
// layout of packUyvy8, while oy = out, ou = out + 1, ov = out + 3 gives Y U Y V.
void packUyvy8Scatter(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* oy, uint8_t* ou, uint8_t* ov,
                      int width)
{
  const int pairs = width / 2;
  int p = 0;
  for (; p < pairs; ++p) {
    ou[4 * p] = u[p];
    ov[4 * p] = v[p];
    oy[4 * p] = y[2 * p];
    oy[4 * p + 2] = y[2 * p + 1];
  }
  if (width & 1) {
    ou[4 * p] = u[p];
    ov[4 * p] = v[p];
    oy[4 * p] = oy[4 * p + 2] = y[2 * p];
  }
}

// Weights near by 3 and far by 1, rounded to nearest: 100 and 200 give (300 + 200 + 2) >> 2 = 125.
void chromaBlend31_8(const uint8_t* near, const uint8_t* far, uint8_t* out, int n)
{
  int i = 0;
#if PC_SSE2
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far + i));
    __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
    // Three times near is made by adding. The largest sum, 4 * 255 + 2 = 1022, fits a 16-bit lane
    // easily, and after the shift the pack has nothing to saturate.
    lo = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(lo, lo), lo), _mm_add_epi16(_mm_unpacklo_epi8(b, zero), two));
    hi = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(hi, hi), hi), _mm_add_epi16(_mm_unpackhi_epi8(b, zero), two));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
  }
#endif
  for (; i < n; ++i) out[i] = uint8_t((3u * near[i] + far[i] + 2u) >> 2);
}

void chromaBlend31_16(const uint16_t* near, const uint16_t* far, uint16_t* out, int n)
{
  // The 3u makes the sum 32-bit unsigned, so full 16-bit samples cannot overflow it.
  for (int i = 0; i < n; ++i) out[i] = uint16_t((3u * near[i] + far[i] + 2u) >> 2);
}

// 4:4:4 chroma to 4:2:2: the mean of each pixel pair (chroma sited between
// the two, as ffmpeg places it); an odd width's last sample stands alone.
template <typename T>
static void halvePairs(const T* in, T* out, int width)
{
  const int pairs = width / 2;
  // The sum is formed in unsigned int, wider than T, and a half rounds up: 10 and 13 give 12.
  for (int i = 0; i < pairs; ++i) out[i] = T((in[2 * i] + in[2 * i + 1] + 1u) >> 1);
  if (width & 1) out[pairs] = in[width - 1];
}

void chromaHalve8(const uint8_t* in, uint8_t* out, int width) { halvePairs(in, out, width); }
void chromaHalve16(const uint16_t* in, uint16_t* out, int width) { halvePairs(in, out, width); }

// Six pixels are 12 samples, three to a word, so a group takes 16 bytes. rowBytes must cover 16
// bytes for every started group.
void packV210(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint8_t* out, int width, int rowBytes)
{
  const int groups = width / 6;
  uint8_t* o = out;
  for (int g = 0; g < groups; ++g, o += 16) {
    const uint16_t* gy = y + 6 * g;
    const uint16_t* gu = u + 3 * g;
    const uint16_t* gv = v + 3 * g;
    storeLe32(o, word3(clip10(gu[0]), clip10(gy[0]), clip10(gv[0])));
    storeLe32(o + 4, word3(clip10(gy[1]), clip10(gu[1]), clip10(gy[2])));
    storeLe32(o + 8, word3(clip10(gv[1]), clip10(gy[3]), clip10(gu[2])));
    storeLe32(o + 12, word3(clip10(gy[4]), clip10(gv[2]), clip10(gy[5])));
  }
  const int rest = width - 6 * groups;
  if (rest) {
    // Samples past the width stay 0.
    uint32_t ly[6] = {0, 0, 0, 0, 0, 0}, lu[3] = {0, 0, 0}, lv[3] = {0, 0, 0};
    for (int i = 0; i < rest; ++i) ly[i] = clip10(y[6 * groups + i]);
    // An odd pixel still brings its own chroma pair: rest = 3 takes three lumas and two of each
    // chroma.
    for (int i = 0; i < (rest + 1) / 2; ++i) {
      lu[i] = clip10(u[3 * groups + i]);
      lv[i] = clip10(v[3 * groups + i]);
    }
    storeLe32(o, word3(lu[0], ly[0], lv[0]));
    storeLe32(o + 4, word3(ly[1], lu[1], ly[2]));
    storeLe32(o + 8, word3(lv[1], ly[3], lu[2]));
    storeLe32(o + 12, word3(ly[4], lv[2], ly[5]));
    o += 16;
  }
  // Clears the row's padding. With width 1280 and rowBytes 3456, 213 full groups and one partial
  // one take 3424 bytes, leaving 32 to zero. A smaller rowBytes than the groups need would go
  // negative and become a huge size_t.
  memset(o, 0, size_t(rowBytes - (o - out)));
}

namespace {
// widen8 of every byte, already in place for each of a word's three fields.
struct WidenTables {
  uint32_t t[3][256];
  WidenTables()
  {
    for (uint32_t b = 0; b < 256; ++b)
      for (int k = 0; k < 3; ++k) t[k][b] = widen8(b) << (10 * k);
  }
};
// Filled once during static initialisation and only read afterwards, so threads can share it
// without a lock.
const WidenTables kWiden;
} // namespace

void uyvyToV210(const uint8_t* in, uint8_t* out, int width, int rowBytes)
{
  // UYVY bytes run in v210's sample order: every three bytes make one word.
  const int groups = width / 6;
  uint8_t* o = out;
  const uint8_t* s = in;
  const uint32_t(&t)[3][256] = kWiden.t;
  for (int g = 0; g < groups; ++g, o += 16, s += 12) {
    // The entries are already shifted into separate fields, so OR alone does the work of word3.
    storeLe32(o, t[0][s[0]] | t[1][s[1]] | t[2][s[2]]);
    storeLe32(o + 4, t[0][s[3]] | t[1][s[4]] | t[2][s[5]]);
    storeLe32(o + 8, t[0][s[6]] | t[1][s[7]] | t[2][s[8]]);
    storeLe32(o + 12, t[0][s[9]] | t[1][s[10]] | t[2][s[11]]);
  }
  const int rest = width - 6 * groups;
  if (rest) {
    uint32_t w[12] = {0};
    const int pairs = (rest + 1) / 2;
    for (int i = 0; i < 4 * pairs; ++i) w[i] = widen8(s[i]);
    // Keeps the result in line with packV210, which leaves samples past the width at 0. With rest
    // = 3 this is w[7], the fourth luma.
    if (rest & 1) w[4 * (rest / 2) + 3] = 0; // the filler luma of a half pair
    for (int i = 0; i < 4; ++i) storeLe32(o + 4 * i, word3(w[3 * i], w[3 * i + 1], w[3 * i + 2]));
    o += 16;
  }
  memset(o, 0, size_t(rowBytes - (o - out)));
}

namespace {
struct NarrowTable {
  uint8_t t[1024];
  NarrowTable()
  {
    // 1024 entries cover every value the 0x3FF mask in v210ToUyvy can yield, so its lookups need
    // no bounds check.
    for (uint32_t v = 0; v < 1024; ++v) t[v] = narrow10(v);
  }
};
const NarrowTable kNarrow;
} // namespace

void v210ToUyvy(const uint8_t* in, uint8_t* out, int width)
{
  const int groups = width / 6;
  const uint8_t* s = in;
  uint8_t* o = out;
  const uint8_t* t = kNarrow.t;
  for (int g = 0; g < groups; ++g, s += 16, o += 12) {
    for (int i = 0; i < 4; ++i) {
      const uint32_t w = loadLe32(s + 4 * i);
      o[3 * i] = t[w & 0x3FF];
      o[3 * i + 1] = t[(w >> 10) & 0x3FF];
      o[3 * i + 2] = t[(w >> 20) & 0x3FF];
    }
  }
  const int rest = width - 6 * groups;
  if (rest) {
    // The padded row always holds the whole last group.
    uint8_t b[12];
    // The last group is unpacked whole into b, then only the pairs in use are copied, so out is
    // not written past its last pair.
    for (int i = 0; i < 4; ++i) {
      const uint32_t w = loadLe32(s + 4 * i);
      b[3 * i] = narrow10(w);
      b[3 * i + 1] = narrow10(w >> 10);
      b[3 * i + 2] = narrow10(w >> 20);
    }
    const int pairs = (rest + 1) / 2;
    // Repeats the last real luma, as packUyvy8 does for an odd width, in place of the padding
    // sample.
    if (rest & 1) b[4 * (rest / 2) + 3] = b[4 * (rest / 2) + 1];
    memcpy(o, b, size_t(4 * pairs));
  }
}

void uyvyToPlanar8(const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v, int width)
{
  const int pairs = width / 2;
  int p = 0;
#if PC_SSE2
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  for (; p + 8 <= pairs; p += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * p + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * p),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    // Masking leaves each chroma byte in a 16-bit lane below 256, so packing only narrows it. The
    // same mask and shift then part u from v.
    const __m128i c = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes)); // u v u v ...
    const __m128i cu = _mm_and_si128(c, lowBytes);
    const __m128i cv = _mm_srli_epi16(c, 8);
    // Only the low 8 bytes are stored, one per pair, though the pack fills 16.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + p), _mm_packus_epi16(cu, cu));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + p), _mm_packus_epi16(cv, cv));
  }
#endif
  for (; p < pairs; ++p) {
    const uint8_t* s = in + 4 * p;
    u[p] = s[0];
    y[2 * p] = s[1];
    v[p] = s[2];
    y[2 * p + 1] = s[3];
  }
  // The second luma of the half pair is filler and is dropped, so y receives exactly width
  // samples.
  if (width & 1) {
    const uint8_t* s = in + 4 * p;
    u[p] = s[0];
    y[2 * p] = s[1];
    v[p] = s[2];
  }
}

// The reverse of packUyvy8Scatter: the three pointers say where the first sample of each kind
// lies, and each kind repeats every 4 bytes.
void uyvyToPlanar8Gather(const uint8_t* iy, const uint8_t* iu, const uint8_t* iv, uint8_t* y, uint8_t* u,
                         uint8_t* v, int width)
{
  const int pairs = width / 2;
  int p = 0;
  for (; p < pairs; ++p) {
    u[p] = iu[4 * p];
    v[p] = iv[4 * p];
    y[2 * p] = iy[4 * p];
    y[2 * p + 1] = iy[4 * p + 2];
  }
  if (width & 1) {
    u[p] = iu[4 * p];
    v[p] = iv[4 * p];
    y[2 * p] = iy[4 * p];
  }
}

// The vector path repeats the steps of pairToBgra in the same order; a change to rounding or
// saturation in one must be made in the other, or the pixels of the tail will differ from the rest
// of the row.
void uyvyToBgra(const uint8_t* in, uint8_t* out, int width, const YuvToRgb& m)
{
  const int pairs = width / 2;
  int p = 0;
#if PC_SSE2
  const __m128i lowBytes = _mm_set1_epi16(0x00FF), lowWords = _mm_set1_epi32(0xFFFF);
  const __m128i c16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128), c32 = _mm_set1_epi16(32);
  const __m128i ky = _mm_set1_epi16(m.ky), krv = _mm_set1_epi16(m.krv), kgu = _mm_set1_epi16(m.kgu),
                kgv = _mm_set1_epi16(m.kgv), kbu1 = _mm_set1_epi16(m.kbu1);
  const __m128i alpha = _mm_set1_epi8(char(0xFF));
  for (; p + 4 <= pairs; p += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * p));
    const __m128i yl = _mm_sub_epi16(_mm_srli_epi16(s, 8), c16); // y0..y7 - 16
    const __m128i c = _mm_sub_epi16(_mm_and_si128(s, lowBytes), c128); // u0 v0 u1 v1 .. - 128
    __m128i cu = _mm_and_si128(c, lowWords);
    // Each chroma value is copied into both words of its 32-bit lane, so the two pixels of a pair
    // share it and line up with the eight lumas.
    cu = _mm_or_si128(cu, _mm_slli_epi32(cu, 16));
    __m128i cv = _mm_srli_epi32(c, 16);
    cv = _mm_or_si128(cv, _mm_slli_epi32(cv, 16));
    cu = _mm_slli_epi16(cu, 8);
    cv = _mm_slli_epi16(cv, 8);
    const __m128i yy = _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(yl, 7), ky), _mm_slli_epi16(yl, 6));
    const __m128i rt = _mm_mulhi_epi16(cv, krv);
    const __m128i gt = _mm_adds_epi16(_mm_mulhi_epi16(cu, kgu), _mm_mulhi_epi16(cv, kgv));
    const __m128i bt = _mm_adds_epi16(_mm_mulhi_epi16(cu, kbu1), _mm_srai_epi16(cu, 2));
    // Rounds the 1/64 steps to whole values; the unsigned packs below then do the work of
    // clampByte.
    const __m128i r = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(yy, rt), c32), 6);
    const __m128i g = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(yy, gt), c32), 6);
    const __m128i b = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(yy, bt), c32), 6);
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
    const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * p), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * p + 16), _mm_unpackhi_epi16(bg, ra));
  }
#endif
  for (; p < pairs; ++p) {
    const uint8_t* s = in + 4 * p;
    pairToBgra(s[0], s[1], s[3], s[2], out + 8 * p, m);
  }
  if (width & 1) {
    const uint8_t* s = in + 4 * p;
    // pairToBgra writes two pixels, but the row owns only one more, so the pair goes to a local
    // buffer and 4 bytes are copied.
    uint8_t two[8];
    pairToBgra(s[0], s[1], s[1], s[2], two, m);
    memcpy(out + 8 * p, two, 4);
  }
}

} // namespace pixconv
