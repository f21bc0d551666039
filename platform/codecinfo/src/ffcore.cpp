// Codec look-up by code and the picture layout conversions.
#include "ffcore.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codecinfo.h"
#include "kvfcc.h"
#include "kvpool.h"

extern "C" {
}

namespace codecinfo {

namespace {

constexpr uint32_t L(const char (&s)[5])
{
  return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
         (uint32_t)(uint8_t)s[3];
}
uint32_t swapped(uint32_t c) { return __builtin_bswap32(c); }

struct CodeId {
  uint32_t code;
  AVCodecID id;
};
// Codes the family tests do not cover.
constexpr CodeId kExtra[] = {
    {L("CFHD"), AV_CODEC_ID_CFHD}, {L("CF3D"), AV_CODEC_ID_CFHD}, {L("MPG1"), AV_CODEC_ID_MPEG1VIDEO},
    {L("mpg1"), AV_CODEC_ID_MPEG1VIDEO}, {L("PIM1"), AV_CODEC_ID_MPEG1VIDEO},
    // Compressed RGB of QuickTime files.
    {L("png "), AV_CODEC_ID_PNG},
};

inline uint16_t clip10(int v) { return (uint16_t)(v < 4 ? 4 : v > 1019 ? 1019 : v); }

// Packs rows [r0, r1) of 4:2:2 10-bit planes into v210 rows; pixels past
// the width are 0. Whole groups take a straight loop the vectoriser turns
// into SIMD.
void packV210Rows(const uint16_t* y, int yPitch, const uint16_t* u, const uint16_t* v, int cPitch, int width, int r0,
                  int r1, uint8_t* out, uint32_t outPitch)
{
  const int groups = (width + 5) / 6, whole = width / 6;
  for (int r = r0; r < r1; ++r) {
    const uint16_t* __restrict Y = y + (size_t)r * yPitch;
    const uint16_t* __restrict U = u + (size_t)r * cPitch;
    const uint16_t* __restrict V = v + (size_t)r * cPitch;
    uint32_t* __restrict o = reinterpret_cast<uint32_t*>(out + (size_t)r * outPitch);
    for (int g = 0; g < whole; ++g) {
      const uint16_t* Yg = Y + 6 * g;
      const uint16_t* Ug = U + 3 * g;
      const uint16_t* Vg = V + 3 * g;
      o[4 * g] = uint32_t(clip10(Ug[0])) | uint32_t(clip10(Yg[0])) << 10 | uint32_t(clip10(Vg[0])) << 20;
      o[4 * g + 1] = uint32_t(clip10(Yg[1])) | uint32_t(clip10(Ug[1])) << 10 | uint32_t(clip10(Yg[2])) << 20;
      o[4 * g + 2] = uint32_t(clip10(Vg[1])) | uint32_t(clip10(Yg[3])) << 10 | uint32_t(clip10(Ug[2])) << 20;
      o[4 * g + 3] = uint32_t(clip10(Yg[4])) | uint32_t(clip10(Vg[2])) << 10 | uint32_t(clip10(Yg[5])) << 20;
    }
    for (int g = whole; g < groups; ++g) {
      const int x = g * 6;
      auto ys = [&](int i) -> uint32_t { return x + i < width ? clip10(Y[x + i]) : 0; };
      auto us = [&](int i) -> uint32_t { return x + 2 * i < width ? clip10(U[x / 2 + i]) : 0; };
      auto vs = [&](int i) -> uint32_t { return x + 2 * i < width ? clip10(V[x / 2 + i]) : 0; };
      o[4 * g] = us(0) | ys(0) << 10 | vs(0) << 20;
      o[4 * g + 1] = ys(1) | us(1) << 10 | ys(2) << 20;
      o[4 * g + 2] = vs(1) | ys(3) << 10 | us(2) << 20;
      o[4 * g + 3] = ys(4) | vs(2) << 10 | ys(5) << 20;
    }
    if (outPitch > 16u * groups) memset(o + 4 * groups, 0, outPitch - 16u * groups);
  }
}

// Band runner on the shared pool: the calling thread does the work alone
// when the frame is small or the pool is busy.
// Repacking is bound by memory, not arithmetic: a few threads saturate it,
// and each thread more is one more wake-up a frame.
constexpr int kPackThreads = 4;
// 4:2:0 -> UYVY filters the chroma on the way, a little arithmetic more.
constexpr int kChromaThreads = 4;

template <class Fn>
void inBands(int rows, int64_t pixels, int align, int maxThreads, Fn fn)
{
  struct Ctx {
    Fn* fn;
    int rows, bandRows;
  };
  const int parts = std::min(kvPoolParticipants(), maxThreads);
  if (pixels >= 1280 * 720 && parts > 1 && rows >= 32) {
    const int bands = std::min(parts, rows / 16);
    int bandRows = (rows + bands - 1) / bands;
    bandRows = (bandRows + align - 1) / align * align;
    Ctx c{&fn, rows, bandRows};
    const int count = (rows + bandRows - 1) / bandRows;
    auto task = [](void* p, int t, int participant) {
      const Ctx& c = *static_cast<const Ctx*>(p);
      const int r0 = t * c.bandRows, r1 = std::min(c.rows, r0 + c.bandRows);
      if (r0 < r1) (*c.fn)(r0, r1, participant);
    };
    if (kvPoolTryRun(count, task, &c, parts)) return;
  }
  fn(0, rows, 0);
}

void packV210(const uint16_t* y, int yPitch, const uint16_t* u, const uint16_t* v, int cPitch, int width, int height,
              uint8_t* out, uint32_t outPitch)
{
  inBands(height, (int64_t)width * height, 1, kPackThreads, [&](int r0, int r1, int) {
    packV210Rows(y, yPitch, u, v, cPitch, width, r0, r1, out, outPitch);
  });
}

void unpackV210(const uint8_t* in, uint32_t inPitch, int width, int height, uint16_t* y, int yPitch, uint16_t* u,
                uint16_t* v, int cPitch)
{
  const int groups = (width + 5) / 6;
  for (int r = 0; r < height; ++r) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(in + (size_t)r * inPitch);
    uint16_t* Y = y + (size_t)r * yPitch;
    uint16_t* U = u + (size_t)r * cPitch;
    uint16_t* V = v + (size_t)r * cPitch;
    for (int g = 0; g < groups; ++g, w += 4) {
      const int x = g * 6;
      uint16_t s[12] = {
          (uint16_t)(w[0] & 1023), (uint16_t)(w[0] >> 10 & 1023), (uint16_t)(w[0] >> 20 & 1023),
          (uint16_t)(w[1] & 1023), (uint16_t)(w[1] >> 10 & 1023), (uint16_t)(w[1] >> 20 & 1023),
          (uint16_t)(w[2] & 1023), (uint16_t)(w[2] >> 10 & 1023), (uint16_t)(w[2] >> 20 & 1023),
          (uint16_t)(w[3] & 1023), (uint16_t)(w[3] >> 10 & 1023), (uint16_t)(w[3] >> 20 & 1023)};
      // U0 Y0 V0 Y1 U1 Y2 V1 Y3 U2 Y4 V2 Y5
      const uint16_t ys[6] = {s[1], s[3], s[5], s[7], s[9], s[11]};
      const uint16_t us[3] = {s[0], s[4], s[8]};
      const uint16_t vs[3] = {s[2], s[6], s[10]};
      for (int i = 0; i < 6 && x + i < width; ++i) Y[x + i] = ys[i];
      for (int i = 0; i < 3 && x + 2 * i < width; ++i) {
        U[x / 2 + i] = us[i];
        V[x / 2 + i] = vs[i];
      }
    }
  }
}

#if defined(__x86_64__)
// 64 pixels a step on 256-bit registers, which unpack within their two
// 128-bit halves: the luma halves are paired to the chroma sites they go
// with and the results put back in order. About a third faster than the
// 128-bit loop on pictures out of the caches. Returns the chroma sites done.
template <bool nt>
__attribute__((target("avx2"))) int uyvyAvx2(const uint8_t* __restrict Y, const uint8_t* __restrict U,
                                             const uint8_t* __restrict V, uint8_t* __restrict o, int w)
{
  int x = 0;
  if (nt && (reinterpret_cast<uintptr_t>(o) & 31) == 16) {
    // A 256-bit streaming store faults off a 32-byte line. A row 16 bytes
    // off (a buffer from the heap) takes its first four sites with one
    // 128-bit store; one too short for a 256-bit step after that is left
    // to the 128-bit loop.
    if (w < 72) return 0;
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(U));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(V));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y));
    _mm_stream_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(_mm_unpacklo_epi8(u, v), y));
    x = 4;
  }
  for (; 2 * x + 64 <= w; x += 32) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(U + x));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(V + x));
    const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Y + 2 * x));
    const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Y + 2 * x + 32));
    // Sites 0-7 | 16-23 and 8-15 | 24-31, with the luma of the same sites.
    const __m256i uvl = _mm256_unpacklo_epi8(u, v), uvh = _mm256_unpackhi_epi8(u, v);
    const __m256i ya = _mm256_permute2x128_si256(y0, y1, 0x20), yb = _mm256_permute2x128_si256(y0, y1, 0x31);
    const __m256i a = _mm256_unpacklo_epi8(uvl, ya), b = _mm256_unpackhi_epi8(uvl, ya);
    const __m256i c = _mm256_unpacklo_epi8(uvh, yb), e = _mm256_unpackhi_epi8(uvh, yb);
    __m256i* d = reinterpret_cast<__m256i*>(o + 4 * x);
    const __m256i out[4] = {_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(c, e, 0x20),
                            _mm256_permute2x128_si256(a, b, 0x31), _mm256_permute2x128_si256(c, e, 0x31)};
    for (int i = 0; i < 4; ++i) {
      if (nt)
        _mm256_stream_si256(d + i, out[i]);
      else
        _mm256_storeu_si256(d + i, out[i]);
    }
  }
  return x;
}

bool hasAvx2()
{
  __builtin_cpu_init(); // this runs among the library's constructors
  return __builtin_cpu_supports("avx2");
}
const bool kAvx2 = hasAvx2();
#endif

// 8-bit planar 4:2:2 to UYVY without the scaler (a repacking), in bands of
// rows on the shared pool when it is free. With `stream`, rows whose start
// is aligned are written around the caches: a whole picture does not stay
// in them, and streaming saves reading each line before its write (the
// caller fences before the rows are handed on).
// An odd width's last pair holds one pixel; its second luma is Y[past].
template <bool stream>
void uyvyRowT(const uint8_t* __restrict Y, const uint8_t* __restrict U, const uint8_t* __restrict V,
              uint8_t* __restrict o, int w, int past)
{
  const int cw = (w + 1) / 2;
  int x = 0; // chroma sites done
#if defined(__x86_64__)
  if (kAvx2) {
    if (!stream)
      x = uyvyAvx2<false>(Y, U, V, o, w);
    else if ((reinterpret_cast<uintptr_t>(o) & 15) == 0)
      x = uyvyAvx2<true>(Y, U, V, o, w);
  }
#endif
#if defined(__SSE2__)
  const bool nt = stream && (reinterpret_cast<uintptr_t>(o) & 15) == 0;
  auto put = [nt](__m128i* d, __m128i v) {
    if (nt)
      _mm_stream_si128(d, v);
    else
      _mm_storeu_si128(d, v);
  };
  // 32 pixels a step: (U V) pairs interleaved, then with the luma.
  for (; 2 * x + 32 <= w; x += 16) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(U + x));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(V + x));
    const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + 2 * x));
    const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + 2 * x + 16));
    const __m128i uvl = _mm_unpacklo_epi8(u, v), uvh = _mm_unpackhi_epi8(u, v);
    __m128i* d = reinterpret_cast<__m128i*>(o + 4 * x);
    put(d, _mm_unpacklo_epi8(uvl, y0));
    put(d + 1, _mm_unpackhi_epi8(uvl, y0));
    put(d + 2, _mm_unpacklo_epi8(uvh, y1));
    put(d + 3, _mm_unpackhi_epi8(uvh, y1));
  }
#endif
  for (; x < cw; ++x) {
    o[4 * x] = U[x];
    o[4 * x + 1] = Y[2 * x];
    o[4 * x + 2] = V[x];
    o[4 * x + 3] = 2 * x + 1 < w ? Y[2 * x + 1] : Y[past];
  }
}

void uyvyRow(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* o, int w)
{
  // The scaler's writer repeats the last luma.
  uyvyRowT<false>(Y, U, V, o, w, w - 1);
}

// libswscale's 4:2:2 packer takes an odd width's second luma from the
// decoder's column past the width (coded pictures are whole blocks wide),
// so ours does where the frame's buffer holds that column in every row.
// It leaves the last pair unwritten when the whole pairs are a multiple
// of 8 (widths 17, 33, 49...): that pixel is real and is written here.
int pastColumn(const AVFrame* f)
{
  const int w = f->width;
  const AVBufferRef* b = f->buf[0];
  if (!(w & 1) || f->linesize[0] <= w || !b || f->data[0] < b->data) return w - 1;
  const size_t end = (size_t)(f->data[0] - b->data) + (size_t)(f->height - 1) * (size_t)f->linesize[0] + (size_t)w;
  return end < b->size ? w : w - 1;
}

void uyvyRows(const AVFrame* f, int r0, int r1, uint8_t* out, uint32_t pitch)
{
  const int w = f->width;
  const int past = pastColumn(f);
  for (int r = r0; r < r1; ++r)
    uyvyRowT<true>(f->data[0] + (size_t)r * f->linesize[0], f->data[1] + (size_t)r * f->linesize[1],
                   f->data[2] + (size_t)r * f->linesize[2], out + (size_t)r * pitch, w, past);
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

bool fastUyvy(const AVFrame* f, uint8_t* out, uint32_t pitch, int threads)
{
  if ((AVPixelFormat)f->format != AV_PIX_FMT_YUV422P) return false;
  inBands(f->height, (int64_t)f->width * f->height, 1, threads,
          [&](int r0, int r1, int) { uyvyRows(f, r0, r1, out, pitch); });
  return true;
}

#if defined(__x86_64__)
// verticalRow's sums 32 samples a step (the unpacks and packs keep to their
// 128-bit halves, so the order comes out as it went in); returns the
// samples done.
__attribute__((target("avx2"))) int verticalAvx2(const uint8_t* const* row, const int16_t* c, int pairs, uint8_t* dst,
                                                 int n)
{
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(2048);
  __m256i k[(kChromaTaps + 1) / 2];
  for (int p = 0; p < pairs; ++p)
    k[p] = _mm256_set1_epi32((int32_t)(uint16_t)c[2 * p] | (int32_t)((uint32_t)(uint16_t)c[2 * p + 1] << 16));
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i acc[4] = {half, half, half, half};
    for (int p = 0; p < pairs; ++p) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[2 * p] + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[2 * p + 1] + x));
      const __m256i al = _mm256_unpacklo_epi8(a, zero), ah = _mm256_unpackhi_epi8(a, zero);
      const __m256i bl = _mm256_unpacklo_epi8(b, zero), bh = _mm256_unpackhi_epi8(b, zero);
      acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(al, bl), k[p]));
      acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(al, bl), k[p]));
      acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi16(ah, bh), k[p]));
      acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi16(ah, bh), k[p]));
    }
    const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(acc[0], 12), _mm256_srai_epi32(acc[1], 12));
    const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(acc[2], 12), _mm256_srai_epi32(acc[3], 12));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_packus_epi16(lo, hi));
  }
  return x;
}
#endif

// One row of a vertical filter over 8-bit rows: taps coefficients (sum 4096)
// from row `first` on, rounded and clipped as the scaler's accurate 8-bit
// writer does (its intermediates are the samples times 128, so the shifts
// fold into one).
void verticalRow(const uint8_t* src, size_t pitch, int first, int taps, const int16_t* coef, uint8_t* dst, int n)
{
  const uint8_t* row[kChromaTaps + 1] = {};
  int16_t c[kChromaTaps + 1] = {};
  for (int j = 0; j < taps; ++j) {
    row[j] = src + (size_t)(first + j) * pitch;
    c[j] = coef[j];
  }
  const int pairs = (taps + 1) / 2;
  if (taps & 1) { // a zero tap pairs the last one
    row[taps] = row[taps - 1];
    c[taps] = 0;
  }
  int x = 0;
#if defined(__x86_64__)
  if (kAvx2) x = verticalAvx2(row, c, pairs, dst, n);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(2048);
  __m128i k[(kChromaTaps + 1) / 2];
  for (int p = 0; p < pairs; ++p)
    k[p] = _mm_set1_epi32((int32_t)(uint16_t)c[2 * p] | (int32_t)((uint32_t)(uint16_t)c[2 * p + 1] << 16));
  for (; x + 16 <= n; x += 16) {
    __m128i acc[4] = {half, half, half, half};
    for (int p = 0; p < pairs; ++p) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[2 * p] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[2 * p + 1] + x));
      const __m128i al = _mm_unpacklo_epi8(a, zero), ah = _mm_unpackhi_epi8(a, zero);
      const __m128i bl = _mm_unpacklo_epi8(b, zero), bh = _mm_unpackhi_epi8(b, zero);
      acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(al, bl), k[p]));
      acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(al, bl), k[p]));
      acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi16(ah, bh), k[p]));
      acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi16(ah, bh), k[p]));
    }
    const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(acc[0], 12), _mm_srai_epi32(acc[1], 12));
    const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(acc[2], 12), _mm_srai_epi32(acc[3], 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < n; ++x) {
    int v = 2048;
    for (int j = 0; j < taps; ++j) v += c[j] * row[j][x];
    v >>= 12;
    dst[x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// 10-bit RGB words <-> 12-bit G, B, R planes, one pass a row. Ten bits
// widen by repeating their top bits (1023 is 4095), and narrow by dropping
// the two lowest, so a picture goes there and back unchanged.
void r01lToPlanes(const uint8_t* in, int32_t width, int32_t height, uint16_t* g, uint16_t* b, uint16_t* r,
                  size_t planePitch, uint16_t* a)
{
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = in + (size_t)y * (size_t)width * 4;
    uint16_t* gr = g + (size_t)y * planePitch;
    uint16_t* br = b + (size_t)y * planePitch;
    uint16_t* rr = r + (size_t)y * planePitch;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t w;
      memcpy(&w, s + 4 * (size_t)x, 4);
      w = __builtin_bswap32(w);
      const uint32_t rv = (w >> 22) & 1023u, gv = (w >> 12) & 1023u, bv = (w >> 2) & 1023u;
      rr[x] = (uint16_t)(rv << 2 | rv >> 8);
      gr[x] = (uint16_t)(gv << 2 | gv >> 8);
      br[x] = (uint16_t)(bv << 2 | bv >> 8);
    }
    if (a)
      for (int32_t x = 0; x < width; ++x) a[(size_t)y * planePitch + (size_t)x] = 4095;
  }
}

void planesToR01l(const uint16_t* g, const uint16_t* b, const uint16_t* r, size_t planePitch, int32_t width,
                  int32_t height, uint8_t* out)
{
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* gr = g + (size_t)y * planePitch;
    const uint16_t* br = b + (size_t)y * planePitch;
    const uint16_t* rr = r + (size_t)y * planePitch;
    uint8_t* d = out + (size_t)y * (size_t)width * 4;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t w = (uint32_t)(rr[x] >> 2) << 22 | (uint32_t)(gr[x] >> 2) << 12 | (uint32_t)(br[x] >> 2) << 2;
      const uint32_t be = __builtin_bswap32(w);
      memcpy(d + 4 * (size_t)x, &be, 4);
    }
  }
}

bool isRgb12(AVPixelFormat f) { return f == AV_PIX_FMT_GBRP12LE || f == AV_PIX_FMT_GBRAP12LE; }

AVPixelFormat packedFormat(uint32_t colorSpace)
{
  switch (colorSpace) {
  case KVCODEC_CS_2VUY: return AV_PIX_FMT_UYVY422;
  case KVCODEC_CS_RGB32:
  case 32: return AV_PIX_FMT_BGRA;
  case KVCODEC_CS_RGB24: return AV_PIX_FMT_BGR24;
  default: return AV_PIX_FMT_NONE;
  }
}

} // namespace

void QuietFfmpeg()
{
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
  });
}

AVCodecID CodecIdOf(uint32_t code)
{
  for (const CodeId& e : kExtra)
    if (e.code == code || swapped(e.code) == code) return e.id;
  if (fccIsMpeg(code)) return AV_CODEC_ID_MPEG2VIDEO;
  if (fccIsDv25(code) || fccIsDv50(code) || fccIsDv100(code)) return AV_CODEC_ID_DVVIDEO;
  if (fccIsDNxHD(code) || fccIsDNxHR(code)) return AV_CODEC_ID_DNXHD;
  if (fccIsProRes(code)) return AV_CODEC_ID_PRORES;
  if (fccIsAVCi(code) || fccIsh264(code)) return AV_CODEC_ID_H264;
  if (fccIsHEVC(code)) return AV_CODEC_ID_HEVC;
  if (fccIsJPEG2000(code)) return AV_CODEC_ID_JPEG2000;
  if (fccIsJpeg(code)) return AV_CODEC_ID_MJPEG;
  return AV_CODEC_ID_NONE;
}

bool IsIntraH264(uint32_t code) { return fccIsAVCi(code) != 0; }

bool IsSequentialCode(uint32_t code)
{
  const AVCodecID id = CodecIdOf(code);
  if (id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO) return !fccIsIMX(code);
  if (id == AV_CODEC_ID_H264) return !IsIntraH264(code);
  return id == AV_CODEC_ID_HEVC;
}

bool NarrowsRange(AVPixelFormat format)
{
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

AVPixelFormat FullRangeFormat(uint32_t code, int32_t bitDepth, int32_t chromaFormat)
{
  if (bitDepth != 8) return AV_PIX_FMT_NONE;
  switch (CodecIdOf(code)) {
  case AV_CODEC_ID_H264:
    // Monochrome comes as 4:2:0 with flat chroma.
    return chromaFormat == 3 ? AV_PIX_FMT_YUVJ444P : chromaFormat == 2 ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
  case AV_CODEC_ID_HEVC: return chromaFormat == 1 ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_NONE;
  // A JPEG picture is full range unless it says otherwise (ffmpeg's
  // "CS=ITU601" comment): the decoder's 8-bit YCbCr is then a "J" format.
  case AV_CODEC_ID_MJPEG:
    return chromaFormat == 3 ? AV_PIX_FMT_YUVJ444P
         : chromaFormat == 2 ? AV_PIX_FMT_YUVJ422P
         : chromaFormat == 1 ? AV_PIX_FMT_YUVJ420P
                             : AV_PIX_FMT_NONE;
  default: return AV_PIX_FMT_NONE;
  }
}

bool KnownColorSpace(uint32_t colorSpace)
{
  return colorSpace == KVCODEC_CS_V210 || colorSpace == KVCODEC_CS_NV12 || colorSpace == KVCODEC_CS_R01L ||
         packedFormat(colorSpace) != AV_PIX_FMT_NONE;
}

uint64_t PictureBytesOf(uint32_t colorSpace, int32_t width, int32_t height)
{
  if (width <= 0 || height <= 0) return 0;
  if (colorSpace == KVCODEC_CS_NV12)
    return (uint64_t)width * (uint64_t)height + (uint64_t)((width + 1) / 2) * 2 * (uint64_t)((height + 1) / 2);
  return (uint64_t)PitchOf(colorSpace, width) * (uint64_t)height;
}

uint32_t PitchOf(uint32_t colorSpace, int32_t width)
{
  if (width <= 0) return 0;
  switch (colorSpace) {
  case KVCODEC_CS_2VUY: return (uint32_t)((width + 1) / 2) * 4;
  case KVCODEC_CS_V210: return (uint32_t)((width + 47) / 48) * 128;
  case KVCODEC_CS_RGB32:
  case KVCODEC_CS_R01L:
  case 32: return (uint32_t)width * 4;
  case KVCODEC_CS_RGB24: return (uint32_t)width * 3;
  default: return 0;
  }
}

bool PackUyvyRows(const AVFrame* frame, int r0, int r1, uint8_t* out, uint32_t pitch)
{
  if ((AVPixelFormat)frame->format != AV_PIX_FMT_YUV422P || r0 < 0 || r1 > frame->height) return false;
  uyvyRows(frame, r0, r1, out, pitch);
  return true;
}

PictureConverter::~PictureConverter()
{
  sws_freeContext(m_sws);
  for (SwsContext* c : m_bandSws) sws_freeContext(c);
}

bool PictureConverter::scale(const AVFrame* frame, AVPixelFormat dstFmt, uint8_t* const dst[4], const int dstStride[4],
                             size_t dstBytes)
{
  const int w = frame->width, h = frame->height;
  const AVPixelFormat src = (AVPixelFormat)frame->format;
  const int parts = kvPoolParticipants();
  if ((int64_t)w * h < 1280 * 720 || parts < 2 || !frame->buf[0]) {
    m_sws = sws_getCachedContext(m_sws, w, h, src, w, h, dstFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_sws) return false;
    sws_scale(m_sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    return true;
  }
  // Each band's scaler reads the whole source and writes only its rows, so
  // the picture is the one a single pass gives.
  if ((int)m_bandSws.size() < parts) m_bandSws.resize((size_t)parts, nullptr);
  for (int p = 0; p < parts; ++p) {
    m_bandSws[(size_t)p] =
        sws_getCachedContext(m_bandSws[(size_t)p], w, h, src, w, h, dstFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_bandSws[(size_t)p]) return false;
  }
  const int align = (int)sws_receive_slice_alignment(m_bandSws[0]);
  if (align < 1 || h % align) {
    sws_scale(m_bandSws[0], frame->data, frame->linesize, 0, h, dst, dstStride);
    return true;
  }
  // The destination wraps the caller's memory; the scalers only write it.
  AVFrame* out = av_frame_alloc();
  if (!out) return false;
  out->format = dstFmt;
  out->width = w;
  out->height = h;
  for (int i = 0; i < 4; ++i) {
    out->data[i] = dst[i];
    out->linesize[i] = dst[i] ? dstStride[i] : 0;
  }
  out->buf[0] = av_buffer_create(dst[0], dstBytes, [](void*, uint8_t*) {}, nullptr, 0);
  if (!out->buf[0]) {
    av_frame_free(&out);
    return false;
  }
  std::atomic<bool> failed{false};
  inBands(h, (int64_t)w * h, align, parts, [&](int r0, int r1, int participant) {
    SwsContext* c = m_bandSws[(size_t)participant];
    if (sws_frame_start(c, out, frame) < 0 || sws_send_slice(c, 0, (unsigned)h) < 0 ||
        sws_receive_slice(c, (unsigned)r0, (unsigned)(r1 - r0)) < 0)
      failed = true;
    sws_frame_end(c);
  });
  av_frame_free(&out);
  return !failed;
}

// The scaler's own UYVY writer runs its vertical chroma filter in plain C.
// Here that filter is read out of the scaler once a geometry and run on
// the pool, each band's chroma rows filtered straight into the interleave
// with the luma: no chroma planes in between and none of the scaler's
// plain C vertical pass. The filter is taken only when it gives the bytes
// of the scaler's UYVY writer on a test picture; otherwise the writer does
// the pictures.
bool PictureConverter::chromaTaps(int w, int h)
{
  ChromaFilter& f = m_chroma;
  if (f.w == w && f.h == h) return f.ok;
  f = ChromaFilter{};
  f.w = w;
  f.h = h;
  const int ch = (h + 1) / 2;
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  // 16-bit output keeps each coefficient: the scaler gives round(S / 16)
  // for S the sum of samples times coefficients. On a grey of 64 one row
  // in 16 is raised by 127, a different one in each of 16 columns, so each
  // output row shows every coefficient near it once (the edge rows' come to
  // more than 4096, hence the low grey).
  constexpr int kCols = 16;
  SwsContext* wide = sws_getContext(kCols, ch, AV_PIX_FMT_GRAY8, kCols, h, AV_PIX_FMT_GRAY16,
                                    SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!wide) return false;
  std::vector<uint8_t> in((size_t)kCols * ch, 64);
  std::vector<uint16_t> base((size_t)kCols * h), probe((size_t)kCols * h);
  auto run16 = [&](std::vector<uint16_t>& o) {
    const uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {kCols, 0, 0, 0};
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(o.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {kCols * 2, 0, 0, 0};
    return sws_scale(wide, src, srcStride, 0, ch, dst, dstStride) == h;
  };
  bool ok = run16(base);
  for (int k = 0; k < ch; ++k) in[(size_t)k * kCols + (size_t)(k % kCols)] = 64 + 127;
  ok = ok && run16(probe);
  sws_freeContext(wide);
  if (!ok) return false;
  f.first.resize((size_t)h);
  f.taps.resize((size_t)h);
  f.coef.assign((size_t)h * kChromaTaps, 0);
  for (int r = 0; r < h; ++r) {
    const int b = base[(size_t)r * kCols];
    if (b % 4) return false;
    int16_t c[kCols] = {};
    int lo = -1, hi = -1, sum = 0;
    const int k0 = (int)((int64_t)r * ch / h) - kCols / 2;
    for (int i = 0; i < kCols; ++i) {
      const int k = k0 + i;
      if (k < 0 || k >= ch) continue;
      const int d = probe[(size_t)r * kCols + (size_t)(k % kCols)] - base[(size_t)r * kCols + (size_t)(k % kCols)];
      // The one whole coefficient whose 127 / 16 rounds to d.
      const int v = (int)((d * 16 + (d < 0 ? -63 : 63)) / 127);
      if (((254 * v + 16) >> 5) != d || v < -32768 || v > 32767) return false;
      c[i] = (int16_t)v;
      sum += v;
      if (v) {
        if (lo < 0) lo = i;
        hi = i;
      }
    }
    if (lo < 0 || sum != b / 4 || hi - lo + 1 > kChromaTaps) return false;
    f.first[(size_t)r] = k0 + lo;
    f.taps[(size_t)r] = hi - lo + 1;
    std::copy(c + lo, c + hi + 1, f.coef.begin() + (ptrdiff_t)r * kChromaTaps);
  }
  // The scaler's own UYVY output of a test picture (smooth and hard edges,
  // clipped overshoots) must be the filter's: grey and 4:2:0 chroma rows
  // are placed alike on most heights, not all (7 rows differ). Its columns
  // are scaled one to one, each alike, so a narrow picture of the height
  // and the width's parity (an odd width's last pair) decides: 40 or 41
  // chroma columns, a vector step of the filter and a tail, not a whole picture
  // (116 MB at 8K).
  const int tw = w <= 82 ? w : 80 + (w & 1), tcw = (tw + 1) / 2;
  const size_t rowBytes = (size_t)tcw * 4;
  std::vector<uint8_t> test((size_t)tw * h + 2 * (size_t)tcw * ch), want(rowBytes * h), got(rowBytes + 2 * (size_t)tcw);
  uint32_t x = 0x9E3779B9u;
  for (uint8_t& t : test) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    t = (x & 3) ? (uint8_t)(x >> 8) : (x & 4) ? 255 : 0;
  }
  const uint8_t* ty = test.data();
  const uint8_t* tu = ty + (size_t)tw * h;
  const uint8_t* tv = tu + (size_t)tcw * ch;
  SwsContext* writer =
      sws_getContext(tw, h, AV_PIX_FMT_YUV420P, tw, h, AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!writer) return false;
  const uint8_t* src[4] = {ty, tu, tv, nullptr};
  const int srcStride[4] = {tw, tcw, tcw, 0};
  uint8_t* dst[4] = {want.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {(int)rowBytes, 0, 0, 0};
  ok = sws_scale(writer, src, srcStride, 0, h, dst, dstStride) == h;
  sws_freeContext(writer);
  uint8_t* u = got.data() + rowBytes;
  uint8_t* v = u + tcw;
  for (int r = 0; ok && r < h; ++r) {
    const int16_t* c = &f.coef[(size_t)r * kChromaTaps];
    verticalRow(tu, (size_t)tcw, f.first[(size_t)r], f.taps[(size_t)r], c, u, tcw);
    verticalRow(tv, (size_t)tcw, f.first[(size_t)r], f.taps[(size_t)r], c, v, tcw);
    uyvyRow(ty + (size_t)r * tw, u, v, got.data(), tw);
    ok = memcmp(got.data(), want.data() + (size_t)r * rowBytes, rowBytes) == 0;
  }
  f.ok = ok;
  return ok;
}

bool PictureConverter::chroma420ToUyvy(const AVFrame* frame, uint8_t* out, uint32_t pitch)
{
  const int w = frame->width, h = frame->height;
  const int cw = (w + 1) / 2;
  if (chromaTaps(w, h)) {
    // Bands on the pool: each thread filters a U and a V row into its own
    // scratch, then interleaves them with the luma past the caches.
    const int parts = std::max(1, kvPoolParticipants());
    const size_t rowBytes = ((size_t)cw + 63) & ~(size_t)63;
    if (m_chromaRows.size() < 2 * rowBytes * (size_t)parts) m_chromaRows.resize(2 * rowBytes * (size_t)parts);
    const ChromaFilter& f = m_chroma;
    inBands(h, (int64_t)w * h, 1, kChromaThreads, [&](int r0, int r1, int participant) {
      uint8_t* u = m_chromaRows.data() + 2 * rowBytes * (size_t)participant;
      uint8_t* v = u + rowBytes;
      for (int r = r0; r < r1; ++r) {
        const int16_t* c = &f.coef[(size_t)r * kChromaTaps];
        verticalRow(frame->data[1], (size_t)frame->linesize[1], f.first[(size_t)r], f.taps[(size_t)r], c, u, cw);
        verticalRow(frame->data[2], (size_t)frame->linesize[2], f.first[(size_t)r], f.taps[(size_t)r], c, v, cw);
        uyvyRowT<true>(frame->data[0] + (size_t)r * frame->linesize[0], u, v, out + (size_t)r * pitch, w, w - 1);
      }
#if defined(__SSE2__)
      _mm_sfence();
#endif
    });
    return true;
  }
  // Otherwise the scaler's own UYVY writer.
  uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
  int dstStride[4] = {(int)pitch, 0, 0, 0};
  return scale(frame, AV_PIX_FMT_UYVY422, dst, dstStride, (size_t)pitch * h);
}

// Behind a frame-threaded decoder every processor is already decoding the
// pictures that follow: handing the repacking to pool workers only adds
// their wake-ups and switches (measured: 1.19x bare libavcodec's processor
// time a 1080i MPEG-2 picture with 4 threads, 1.09x on the caller's alone).
void PictureConverter::DecoderThreads(bool frameThreads) { m_packThreads = frameThreads ? 1 : kPackThreads; }

bool PictureConverter::ToPacked(const AVFrame* frame, uint32_t colorSpace, uint8_t* out)
{
  const int w = frame->width, h = frame->height;
  const uint32_t pitch = PitchOf(colorSpace, w);
  if (!pitch) return false;
  // The JPEG formats stay as they are: the scaler knows their range.
  const AVPixelFormat src = (AVPixelFormat)frame->format;
  if (colorSpace == KVCODEC_CS_V210) {
    if (src == AV_PIX_FMT_YUV422P10LE) {
      packV210(reinterpret_cast<const uint16_t*>(frame->data[0]), frame->linesize[0] / 2,
               reinterpret_cast<const uint16_t*>(frame->data[1]), reinterpret_cast<const uint16_t*>(frame->data[2]),
               frame->linesize[1] / 2, w, h, out, pitch);
      return true;
    }
    // Through 4:2:2 10-bit planes.
    const int cw = (w + 1) / 2;
    m_planes.resize((size_t)w * h + 2 * (size_t)cw * h);
    uint16_t* y = m_planes.data();
    uint16_t* u = y + (size_t)w * h;
    uint16_t* v = u + (size_t)cw * h;
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(y), reinterpret_cast<uint8_t*>(u), reinterpret_cast<uint8_t*>(v),
                       nullptr};
    int dstStride[4] = {w * 2, cw * 2, cw * 2, 0};
    if (!scale(frame, AV_PIX_FMT_YUV422P10LE, dst, dstStride, m_planes.size() * sizeof(uint16_t))) return false;
    packV210(y, w, u, v, cw, w, h, out, pitch);
    return true;
  }
  if (colorSpace == KVCODEC_CS_R01L) {
    if (isRgb12(src)) {
      planesToR01l(reinterpret_cast<const uint16_t*>(frame->data[0]), reinterpret_cast<const uint16_t*>(frame->data[1]),
                   reinterpret_cast<const uint16_t*>(frame->data[2]), (size_t)frame->linesize[0] / 2, w, h, out);
      return true;
    }
    // Through 12-bit RGB planes.
    m_planes.resize(3 * (size_t)w * h);
    uint16_t* g = m_planes.data();
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(g), reinterpret_cast<uint8_t*>(g + (size_t)w * h),
                       reinterpret_cast<uint8_t*>(g + 2 * (size_t)w * h), nullptr};
    int dstStride[4] = {w * 2, w * 2, w * 2, 0};
    if (!scale(frame, AV_PIX_FMT_GBRP12LE, dst, dstStride, m_planes.size() * sizeof(uint16_t))) return false;
    planesToR01l(g, g + (size_t)w * h, g + 2 * (size_t)w * h, (size_t)w, w, h, out);
    return true;
  }
  if (colorSpace == KVCODEC_CS_2VUY && fastUyvy(frame, out, pitch, m_packThreads)) return true;
  if (colorSpace == KVCODEC_CS_2VUY && src == AV_PIX_FMT_YUV420P) return chroma420ToUyvy(frame, out, pitch);
  uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
  int dstStride[4] = {(int)pitch, 0, 0, 0};
  return scale(frame, packedFormat(colorSpace), dst, dstStride, (size_t)pitch * h);
}

bool PictureConverter::FromPacked(const uint8_t* in, uint32_t colorSpace, int32_t width, int32_t height,
                                  AVFrame* frame)
{
  if (colorSpace == KVCODEC_CS_NV12) {
    // Two planes: luma, then interleaved Cb Cr at half size, into 4:2:0
    // planes (copied and split, no filtering).
    if (frame->width != width || frame->height != height || width <= 0 || height <= 0) return false;
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_NV12) return false;
    if (av_frame_make_writable(frame) < 0) return false;
    const int cw = (width + 1) / 2, chh = (height + 1) / 2;
    for (int r = 0; r < height; ++r)
      memcpy(frame->data[0] + (size_t)r * frame->linesize[0], in + (size_t)r * width, (size_t)width);
    const uint8_t* c = in + (size_t)width * height;
    for (int r = 0; r < chh; ++r) {
      const uint8_t* s = c + (size_t)r * cw * 2;
      if (frame->format == AV_PIX_FMT_NV12) {
        memcpy(frame->data[1] + (size_t)r * frame->linesize[1], s, (size_t)cw * 2);
        continue;
      }
      uint8_t* u = frame->data[1] + (size_t)r * frame->linesize[1];
      uint8_t* v = frame->data[2] + (size_t)r * frame->linesize[2];
      for (int x = 0; x < cw; ++x) {
        u[x] = s[2 * x];
        v[x] = s[2 * x + 1];
      }
    }
    return true;
  }
  const uint32_t pitch = PitchOf(colorSpace, width);
  if (!pitch || frame->width != width || frame->height != height) return false;
  if (av_frame_make_writable(frame) < 0) return false;
  const AVPixelFormat dstFmt = (AVPixelFormat)frame->format;
  if (colorSpace == KVCODEC_CS_R01L) {
    if (isRgb12(dstFmt)) {
      r01lToPlanes(in, width, height, reinterpret_cast<uint16_t*>(frame->data[0]),
                   reinterpret_cast<uint16_t*>(frame->data[1]), reinterpret_cast<uint16_t*>(frame->data[2]),
                   (size_t)frame->linesize[0] / 2,
                   dstFmt == AV_PIX_FMT_GBRAP12LE ? reinterpret_cast<uint16_t*>(frame->data[3]) : nullptr);
      return true;
    }
    m_planes.resize(3 * (size_t)width * height);
    uint16_t* g = m_planes.data();
    r01lToPlanes(in, width, height, g, g + (size_t)width * height, g + 2 * (size_t)width * height, (size_t)width,
                 nullptr);
    m_sws = sws_getCachedContext(m_sws, width, height, AV_PIX_FMT_GBRP12LE, width, height, dstFmt, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr);
    if (!m_sws) return false;
    const uint8_t* src[4] = {reinterpret_cast<uint8_t*>(g), reinterpret_cast<uint8_t*>(g + (size_t)width * height),
                             reinterpret_cast<uint8_t*>(g + 2 * (size_t)width * height), nullptr};
    int srcStride[4] = {width * 2, width * 2, width * 2, 0};
    sws_scale(m_sws, src, srcStride, 0, height, frame->data, frame->linesize);
    return true;
  }
  if (colorSpace == KVCODEC_CS_V210) {
    const int cw = (width + 1) / 2;
    if (dstFmt == AV_PIX_FMT_YUV422P10LE) {
      unpackV210(in, pitch, width, height, reinterpret_cast<uint16_t*>(frame->data[0]), frame->linesize[0] / 2,
                 reinterpret_cast<uint16_t*>(frame->data[1]), reinterpret_cast<uint16_t*>(frame->data[2]),
                 frame->linesize[1] / 2);
      return true;
    }
    m_planes.resize((size_t)width * height + 2 * (size_t)cw * height);
    uint16_t* y = m_planes.data();
    uint16_t* u = y + (size_t)width * height;
    uint16_t* v = u + (size_t)cw * height;
    unpackV210(in, pitch, width, height, y, width, u, v, cw);
    m_sws = sws_getCachedContext(m_sws, width, height, AV_PIX_FMT_YUV422P10LE, width, height, dstFmt, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr);
    if (!m_sws) return false;
    const uint8_t* src[4] = {reinterpret_cast<uint8_t*>(y), reinterpret_cast<uint8_t*>(u),
                             reinterpret_cast<uint8_t*>(v), nullptr};
    int srcStride[4] = {width * 2, cw * 2, cw * 2, 0};
    sws_scale(m_sws, src, srcStride, 0, height, frame->data, frame->linesize);
    return true;
  }
  const AVPixelFormat srcFmt = packedFormat(colorSpace);
  m_sws = sws_getCachedContext(m_sws, width, height, srcFmt, width, height, dstFmt, SWS_BICUBIC, nullptr, nullptr,
                               nullptr);
  if (!m_sws) return false;
  if (colorSpace == KVCODEC_CS_RGB32 || colorSpace == 32 || colorSpace == KVCODEC_CS_RGB24) {
    // RGB pictures become YCbCr through the matrix the host's own
    // conversions use: BT.709 above 576 lines, else BT.601.
    const int* matrix = sws_getCoefficients(height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Full-range RGB into legal-range YCbCr (the JPEG formats stay full).
    const bool fullOut = dstFmt == AV_PIX_FMT_YUVJ420P || dstFmt == AV_PIX_FMT_YUVJ422P;
    sws_setColorspaceDetails(m_sws, matrix, 1, matrix, fullOut ? 1 : 0, 0, 1 << 16, 1 << 16);
  }
  const uint8_t* src[4] = {in, nullptr, nullptr, nullptr};
  int srcStride[4] = {(int)pitch, 0, 0, 0};
  sws_scale(m_sws, src, srcStride, 0, height, frame->data, frame->linesize);
  return true;
}

namespace {

// Calls f(unit, bytes) for each NAL unit of a start-code stream.
template <typename F> void forEachNal(const uint8_t* d, int size, F f)
{
  int at = 0;
  const auto nextStart = [&](int from, int* codeLength) {
    for (int i = from; i + 2 < size; ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
        const bool four = i > from && d[i - 1] == 0;
        *codeLength = four ? 4 : 3;
        return four ? i - 1 : i;
      }
    *codeLength = 0;
    return size;
  };
  int code = 0;
  at = nextStart(0, &code);
  while (at < size) {
    const int begin = at + code;
    int nextCode = 0;
    int end = nextStart(begin, &nextCode);
    int last = end;
    while (last > begin && d[last - 1] == 0) --last; // trailing zero bytes belong to no unit
    if (last > begin) f(d + begin, last - begin);
    at = end;
    code = nextCode;
  }
}

} // namespace

std::vector<uint8_t> LengthPrefixedNals(const uint8_t* data, int size)
{
  std::vector<uint8_t> out;
  if (!data || size <= 0) return out;
  out.reserve((size_t)size + 16);
  forEachNal(data, size, [&](const uint8_t* u, int n) {
    const uint32_t len = (uint32_t)n;
    const uint8_t head[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
    out.insert(out.end(), head, head + 4);
    out.insert(out.end(), u, u + n);
  });
  return out;
}

std::vector<uint8_t> AvcConfigurationBox(const uint8_t* data, int size)
{
  std::vector<std::vector<uint8_t>> sps, pps;
  if (data && size > 0)
    forEachNal(data, size, [&](const uint8_t* u, int n) {
      const int type = u[0] & 0x1F;
      if (type == 7 && n >= 4 && n <= 0xFFFF) sps.emplace_back(u, u + n);
      else if (type == 8 && n <= 0xFFFF) pps.emplace_back(u, u + n);
    });
  std::vector<uint8_t> box;
  if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255) return box;
  box = {0, 0, 0, 0, 'a', 'v', 'c', 'C', 1, sps[0][1], sps[0][2], sps[0][3], 0xFF, uint8_t(0xE0 | sps.size())};
  for (const auto& u : sps) {
    box.push_back(uint8_t(u.size() >> 8));
    box.push_back(uint8_t(u.size()));
    box.insert(box.end(), u.begin(), u.end());
  }
  box.push_back(uint8_t(pps.size()));
  for (const auto& u : pps) {
    box.push_back(uint8_t(u.size() >> 8));
    box.push_back(uint8_t(u.size()));
    box.insert(box.end(), u.begin(), u.end());
  }
  const uint32_t n = (uint32_t)box.size();
  box[0] = uint8_t(n >> 24), box[1] = uint8_t(n >> 16), box[2] = uint8_t(n >> 8), box[3] = uint8_t(n);
  return box;
}

} // namespace codecinfo
