// Kernels that measure 8-bit UYVY pictures straight from their packed rows:
// each line of both pictures is split into its three components in a
// line buffer (it stays in the first-level cache) and goes at once into the
// squared differences and the 4x4 block sums of the square-window SSIM, so
// no picture-sized planes are written or read again. The sums are taken in
// the order of the plane kernels, so the figures are the same to the bit.
#include <string.h>

#include <algorithm>

#include "kv_internal.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KV_HAVE_AVX2_PATH 1
#endif

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KV_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KV_CLONES
#endif
#define KV_INLINE inline __attribute__((always_inline))

namespace kvvideo {

namespace {

// One packed line of both pictures, split.
struct Lines {
  uint16_t* a[3];
  uint16_t* b[3];
};

KV_INLINE void split(const uint8_t* __restrict s, int cw, uint16_t* __restrict y, uint16_t* __restrict u,
                     uint16_t* __restrict v)
{
  for (int i = 0; i < cw; ++i) {
    u[i] = s[4 * i];
    y[2 * i] = s[4 * i + 1];
    v[i] = s[4 * i + 2];
    y[2 * i + 1] = s[4 * i + 3];
  }
}

KV_INLINE uint32_t ssdLine(const uint16_t* __restrict a, const uint16_t* __restrict b, int n)
{
  // 8-bit samples: a line of 16384 squares stays below 2^32.
  uint32_t acc = 0;
  for (int x = 0; x < n; ++x) {
    const int32_t d = int32_t(a[x]) - int32_t(b[x]);
    acc += uint32_t(d * d);
  }
  return acc;
}

struct Layout {
  const uint8_t* a;
  const uint8_t* b;
  size_t pitchA, pitchB;
  int pw[3];
  int w4[3];
};

KV_INLINE void splitLine(const Layout& L, int line, const Lines& l)
{
  split(L.a + size_t(line) * L.pitchA, L.pw[1], l.a[0], l.a[1], l.a[2]);
  split(L.b + size_t(line) * L.pitchB, L.pw[1], l.b[0], l.b[1], l.b[2]);
}

struct Cols {
  int32_t* c1;
  int32_t* c2;
  int32_t* css;
  int32_t* c12;
};

struct Blocks {
  int32_t* s1;
  int32_t* s2;
  int32_t* ss;
  int32_t* s12;
};

// Sums of the 4x4 blocks of lines [line, line + 4) of all three planes; with
// `own` the squared differences of those lines are added to ssd.
KV_INLINE void blockSums3(const Layout& L, int line, const Lines& l, const Cols* col, const Blocks* out, bool own,
                          uint64_t* ssd)
{
  for (int r = 0; r < 4; ++r) {
    splitLine(L, line + r, l);
    for (int k = 0; k < 3; ++k) {
      const uint16_t* __restrict pa = l.a[k];
      const uint16_t* __restrict pb = l.b[k];
      const Cols& c = col[k];
      const int n = 4 * L.w4[k];
      if (r == 0) {
        for (int x = 0; x < n; ++x) {
          const int32_t A = pa[x], B = pb[x];
          c.c1[x] = A;
          c.c2[x] = B;
          c.css[x] = A * A + B * B;
          c.c12[x] = A * B;
        }
      } else {
        for (int x = 0; x < n; ++x) {
          const int32_t A = pa[x], B = pb[x];
          c.c1[x] += A;
          c.c2[x] += B;
          c.css[x] += A * A + B * B;
          c.c12[x] += A * B;
        }
      }
      if (own) ssd[k] += ssdLine(pa, pb, L.pw[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    const Cols& c = col[k];
    const Blocks& o = out[k];
    for (int z = 0; z < L.w4[k]; ++z) {
      o.s1[z] = c.c1[4 * z] + c.c1[4 * z + 1] + c.c1[4 * z + 2] + c.c1[4 * z + 3];
      o.s2[z] = c.c2[4 * z] + c.c2[4 * z + 1] + c.c2[4 * z + 2] + c.c2[4 * z + 3];
      o.ss[z] = c.css[4 * z] + c.css[4 * z + 1] + c.css[4 * z + 2] + c.css[4 * z + 3];
      o.s12[z] = c.c12[4 * z] + c.c12[4 * z + 1] + c.c12[4 * z + 2] + c.c12[4 * z + 3];
    }
  }
}

#ifdef KV_HAVE_AVX2_PATH
// AVX2 form for widths that are a multiple of 16: every 16 bytes of a line
// (8 pixels) hold two luma blocks of 4 and one block of each chroma
// component. Shuffles spread a 16-byte lane into its 8 luma and its 4 + 4
// chroma samples, multiply-adds take the pair sums, and one horizontal add
// gives the lane's four block sums (Y, Y, Cb, Cr), which the four lines of
// a block row add up; they are sorted into planes per block row.
__attribute__((target("avx2"))) void blockRowAvx2(const Layout& L, int line, int32_t* acc, const Blocks* out,
                                                  bool own, uint64_t* ssd)
{
  const int units = L.pw[0] / 8;
  const size_t n = size_t(units) * 4;
  int32_t* a1 = acc;
  int32_t* a2 = acc + n;
  int32_t* ass = acc + 2 * n;
  int32_t* a12 = acc + 3 * n;
  const __m256i mY = _mm256_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1, 1, -1, 3, -1, 5, -1,
                                      7, -1, 9, -1, 11, -1, 13, -1, 15, -1);
  const __m256i mC = _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 2, -1, 6, -1, 10, -1, 14, -1, 0, -1, 4, -1, 8, -1,
                                      12, -1, 2, -1, 6, -1, 10, -1, 14, -1);
  const __m256i ones = _mm256_set1_epi16(1);
  for (int r = 0; r < 4; ++r) {
    const uint8_t* pa = L.a + size_t(line + r) * L.pitchA;
    const uint8_t* pb = L.b + size_t(line + r) * L.pitchB;
    __m256i dY = _mm256_setzero_si256(), dC = _mm256_setzero_si256();
    for (int u = 0; u < units; u += 2) {
      const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + 16 * size_t(u)));
      const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + 16 * size_t(u)));
      const __m256i ay = _mm256_shuffle_epi8(A, mY), ac = _mm256_shuffle_epi8(A, mC);
      const __m256i by = _mm256_shuffle_epi8(B, mY), bc = _mm256_shuffle_epi8(B, mC);
      __m256i s1 = _mm256_hadd_epi32(_mm256_madd_epi16(ay, ones), _mm256_madd_epi16(ac, ones));
      __m256i s2 = _mm256_hadd_epi32(_mm256_madd_epi16(by, ones), _mm256_madd_epi16(bc, ones));
      __m256i ss = _mm256_hadd_epi32(_mm256_add_epi32(_mm256_madd_epi16(ay, ay), _mm256_madd_epi16(by, by)),
                                     _mm256_add_epi32(_mm256_madd_epi16(ac, ac), _mm256_madd_epi16(bc, bc)));
      __m256i s12 = _mm256_hadd_epi32(_mm256_madd_epi16(ay, by), _mm256_madd_epi16(ac, bc));
      __m256i* p1 = reinterpret_cast<__m256i*>(a1 + 4 * size_t(u));
      __m256i* p2 = reinterpret_cast<__m256i*>(a2 + 4 * size_t(u));
      __m256i* pss = reinterpret_cast<__m256i*>(ass + 4 * size_t(u));
      __m256i* p12 = reinterpret_cast<__m256i*>(a12 + 4 * size_t(u));
      if (r) {
        s1 = _mm256_add_epi32(s1, _mm256_loadu_si256(p1));
        s2 = _mm256_add_epi32(s2, _mm256_loadu_si256(p2));
        ss = _mm256_add_epi32(ss, _mm256_loadu_si256(pss));
        s12 = _mm256_add_epi32(s12, _mm256_loadu_si256(p12));
      }
      _mm256_storeu_si256(p1, s1);
      _mm256_storeu_si256(p2, s2);
      _mm256_storeu_si256(pss, ss);
      _mm256_storeu_si256(p12, s12);
      if (own) {
        const __m256i dy = _mm256_sub_epi16(ay, by), dc = _mm256_sub_epi16(ac, bc);
        dY = _mm256_add_epi32(dY, _mm256_madd_epi16(dy, dy));
        dC = _mm256_add_epi32(dC, _mm256_madd_epi16(dc, dc));
      }
    }
    if (own) {
      alignas(32) int32_t y[8], c[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(y), dY);
      _mm256_store_si256(reinterpret_cast<__m256i*>(c), dC);
      ssd[0] += uint64_t(uint32_t(y[0] + y[1] + y[2] + y[3])) + uint64_t(uint32_t(y[4] + y[5] + y[6] + y[7]));
      ssd[1] += uint64_t(uint32_t(c[0] + c[1] + c[4] + c[5]));
      ssd[2] += uint64_t(uint32_t(c[2] + c[3] + c[6] + c[7]));
    }
  }
  for (int u = 0; u < units; ++u) {
    const size_t i = 4 * size_t(u);
    out[0].s1[2 * u] = a1[i];
    out[0].s1[2 * u + 1] = a1[i + 1];
    out[1].s1[u] = a1[i + 2];
    out[2].s1[u] = a1[i + 3];
    out[0].s2[2 * u] = a2[i];
    out[0].s2[2 * u + 1] = a2[i + 1];
    out[1].s2[u] = a2[i + 2];
    out[2].s2[u] = a2[i + 3];
    out[0].ss[2 * u] = ass[i];
    out[0].ss[2 * u + 1] = ass[i + 1];
    out[1].ss[u] = ass[i + 2];
    out[2].ss[u] = ass[i + 3];
    out[0].s12[2 * u] = a12[i];
    out[0].s12[2 * u + 1] = a12[i + 1];
    out[1].s12[u] = a12[i + 2];
    out[2].s12[u] = a12[i + 3];
  }
}

// Squared differences of one line in the same lanes.
__attribute__((target("avx2"))) void ssdLineAvx2(const Layout& L, int line, uint64_t* ssd)
{
  const int units = L.pw[0] / 8;
  const uint8_t* pa = L.a + size_t(line) * L.pitchA;
  const uint8_t* pb = L.b + size_t(line) * L.pitchB;
  const __m256i mY = _mm256_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1, 1, -1, 3, -1, 5, -1,
                                      7, -1, 9, -1, 11, -1, 13, -1, 15, -1);
  const __m256i mC = _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 2, -1, 6, -1, 10, -1, 14, -1, 0, -1, 4, -1, 8, -1,
                                      12, -1, 2, -1, 6, -1, 10, -1, 14, -1);
  __m256i dY = _mm256_setzero_si256(), dC = _mm256_setzero_si256();
  for (int u = 0; u < units; u += 2) {
    const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + 16 * size_t(u)));
    const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + 16 * size_t(u)));
    const __m256i dy = _mm256_sub_epi16(_mm256_shuffle_epi8(A, mY), _mm256_shuffle_epi8(B, mY));
    const __m256i dc = _mm256_sub_epi16(_mm256_shuffle_epi8(A, mC), _mm256_shuffle_epi8(B, mC));
    dY = _mm256_add_epi32(dY, _mm256_madd_epi16(dy, dy));
    dC = _mm256_add_epi32(dC, _mm256_madd_epi16(dc, dc));
  }
  alignas(32) int32_t y[8], c[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(y), dY);
  _mm256_store_si256(reinterpret_cast<__m256i*>(c), dC);
  ssd[0] += uint64_t(uint32_t(y[0] + y[1] + y[2] + y[3])) + uint64_t(uint32_t(y[4] + y[5] + y[6] + y[7]));
  ssd[1] += uint64_t(uint32_t(c[0] + c[1] + c[4] + c[5]));
  ssd[2] += uint64_t(uint32_t(c[2] + c[3] + c[6] + c[7]));
}

bool avx2Rows(int w)
{
  static const bool has = __builtin_cpu_supports("avx2");
  return has && w % 16 == 0;
}
#else
bool avx2Rows(int) { return false; }
#endif

} // namespace

size_t packedScratchInts(int w)
{
  const size_t cw = size_t(w) / 2;
  const size_t lines = size_t(w) + 2 * cw + 9; // 16-bit line buffers of both pictures, as ints
  const size_t cols = 4 * (size_t(w) + 2 * cw);
  const size_t blocks = 2 * 4 * (size_t(w) / 4 + 1 + 2 * (cw / 4 + 1));
  const size_t acc = 4 * (size_t(w) / 2 + 8); // AVX2 lanes of a block row
  return lines + cols + blocks + acc;
}

size_t packedScratchDoubles(int w) { return size_t(w) / 4 + 1; }

KV_CLONES void packedSquareRows(const uint8_t* a, size_t pitchA, const uint8_t* b, size_t pitchB, int w, int h, int j0,
                                int j1, bool ssimToo, int32_t* scratch, double* dscratch, double ssim[3],
                                uint64_t ssd[3])
{
  const int cw = w / 2;
  Layout L{a, b, pitchA, pitchB, {w, cw, cw}, {w / 4, cw / 4, cw / 4}};
  // Line buffers first (16-bit), then the column sums, then the block rows.
  uint16_t* lb = reinterpret_cast<uint16_t*>(scratch);
  Lines l{};
  l.a[0] = lb;
  l.a[1] = l.a[0] + w;
  l.a[2] = l.a[1] + cw;
  l.b[0] = l.a[2] + cw;
  l.b[1] = l.b[0] + w;
  l.b[2] = l.b[1] + cw;
  int32_t* p = scratch + (size_t(w) + 2 * size_t(cw) + 9);
  Cols col[3];
  for (int k = 0; k < 3; ++k) {
    const size_t n = size_t(L.pw[k]);
    col[k] = Cols{p, p + n, p + 2 * n, p + 3 * n};
    p += 4 * n;
  }
  Blocks rows[2][3];
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 3; ++k) {
      const size_t bw = size_t(L.pw[k]) / 4 + 1;
      rows[s][k] = Blocks{p, p + bw, p + 2 * bw, p + 3 * bw};
      p += 4 * bw;
    }
  int32_t* acc = p;
  (void)acc; // the vector form's only
  for (int k = 0; k < 3; ++k) {
    ssim[k] = 0;
    ssd[k] = 0;
  }
  const bool wide = avx2Rows(w);
  auto ssdOnly = [&](int line) {
#ifdef KV_HAVE_AVX2_PATH
    if (wide) {
      ssdLineAvx2(L, line, ssd);
      return;
    }
#endif
    splitLine(L, line, l);
    for (int k = 0; k < 3; ++k) ssd[k] += ssdLine(l.a[k], l.b[k], L.pw[k]);
  };
  auto blockRow = [&](int line, const Blocks* out, bool own) {
#ifdef KV_HAVE_AVX2_PATH
    if (wide) {
      blockRowAvx2(L, line, acc, out, own, ssd);
      return;
    }
#endif
    blockSums3(L, line, l, col, out, own, ssd);
  };

  if (!ssimToo) {
    // Squared differences of lines [j0, j1) only.
    for (int line = j0; line < j1; ++line) ssdOnly(line);
    return;
  }

  // Window rows [j0, j1) of the (h / 4 - 1) rows; this band owns the lines
  // of blocks [j0, j1), the last band also block j1 and the lines below it.
  const int windowRows = h / 4 - 1;
  const bool last = j1 == windowRows;
  const double c1 = double(int64_t(.01 * .01 * 255.0 * 255.0 * 64 + .5));
  const double c2 = double(int64_t(.03 * .03 * 255.0 * 255.0 * 64 * 63 + .5));
  int cur = 0;
  blockRow(4 * j0, rows[cur], true);
  for (int j = j0; j < j1; ++j) {
    const bool ownNext = j + 1 < j1 || last;
    blockRow(4 * (j + 1), rows[cur ^ 1], ownNext);
    for (int k = 0; k < 3; ++k) {
      const Blocks& P = rows[cur][k];
      const Blocks& Q = rows[cur ^ 1][k];
      const int nw = L.w4[k] - 1;
      double* val = dscratch;
      for (int z = 0; z < nw; ++z) {
        const double S1 = double(P.s1[z] + P.s1[z + 1] + Q.s1[z] + Q.s1[z + 1]);
        const double S2 = double(P.s2[z] + P.s2[z + 1] + Q.s2[z] + Q.s2[z + 1]);
        const double SS = double(P.ss[z] + P.ss[z + 1] + Q.ss[z] + Q.ss[z + 1]);
        const double S12 = double(P.s12[z] + P.s12[z + 1] + Q.s12[z] + Q.s12[z + 1]);
        const double vars = SS * 64 - S1 * S1 - S2 * S2;
        const double covar = S12 * 64 - S1 * S2;
        val[z] = (2 * S1 * S2 + c1) * (2 * covar + c2) / ((S1 * S1 + S2 * S2 + c1) * (vars + c2));
      }
      double line = 0;
      for (int z = 0; z < nw; ++z) line += val[z];
      ssim[k] += line;
    }
    cur ^= 1;
  }
  if (last) {
    for (int line = 4 * (j1 + 1); line < h; ++line) ssdOnly(line);
  }
}

} // namespace kvvideo
