// Row kernels of the analysis. Inner loops run over whole rows without
// branches so that the compiler vectorises them; on x86-64 the hot ones are
// also built for AVX2 and picked at load time. Sums that decide a result
// are taken in a fixed order, so results do not depend on the thread count
// or on the instruction set.
#include <string.h>

#include <algorithm>

#include "kv_internal.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KV_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KV_CLONES
#endif
#define KV_INLINE inline __attribute__((always_inline))

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "v210 words are read in host order; a big-endian host needs a byte swap here"
#endif

namespace kvvideo {

namespace {

// 11-tap Gaussian, sigma 1.5, normalised to sum 1 (the 2-D window is its
// outer product).
constexpr int kTaps = 11;
constexpr float kGauss[kTaps] = {1.028380084e-03f, 7.598758135e-03f, 3.600077213e-02f, 1.093606895e-01f,
                                 2.130055377e-01f, 2.660117249e-01f, 2.130055377e-01f, 1.093606895e-01f,
                                 3.600077213e-02f, 7.598758135e-03f, 1.028380084e-03f};

inline uint32_t rd32(const uint8_t* p)
{
  uint32_t x;
  memcpy(&x, p, 4);
  return x;
}

} // namespace

// ---- Unpacking ------------------------------------------------------------

KV_CLONES void unpackYuv2Row(const uint8_t* s, int w, int cw, uint16_t* y, uint16_t* u, uint16_t* v)
{
  const int pairs = w / 2;
  for (int i = 0; i < pairs; ++i) {
    u[i] = s[4 * i];
    y[2 * i] = s[4 * i + 1];
    v[i] = s[4 * i + 2];
    y[2 * i + 1] = s[4 * i + 3];
  }
  if (w & 1) {
    y[w - 1] = s[2 * w - 1];
    if (cw > pairs) {
      u[pairs] = s[4 * pairs];
      v[pairs] = s[4 * pairs + 2];
    }
  }
}

void unpackV210Row(const uint8_t* s, int w, int cw, uint16_t* y, uint16_t* u, uint16_t* v)
{
  const int groups = w / 6;
  for (int g = 0; g < groups; ++g) {
    const uint8_t* p = s + 16 * g;
    const uint32_t w0 = rd32(p), w1 = rd32(p + 4), w2 = rd32(p + 8), w3 = rd32(p + 12);
    uint16_t* yy = y + 6 * g;
    uint16_t* uu = u + 3 * g;
    uint16_t* vv = v + 3 * g;
    uu[0] = uint16_t(w0 & 0x3FF);
    yy[0] = uint16_t((w0 >> 10) & 0x3FF);
    vv[0] = uint16_t((w0 >> 20) & 0x3FF);
    yy[1] = uint16_t(w1 & 0x3FF);
    uu[1] = uint16_t((w1 >> 10) & 0x3FF);
    yy[2] = uint16_t((w1 >> 20) & 0x3FF);
    vv[1] = uint16_t(w2 & 0x3FF);
    yy[3] = uint16_t((w2 >> 10) & 0x3FF);
    uu[2] = uint16_t((w2 >> 20) & 0x3FF);
    yy[4] = uint16_t(w3 & 0x3FF);
    vv[2] = uint16_t((w3 >> 10) & 0x3FF);
    yy[5] = uint16_t((w3 >> 20) & 0x3FF);
  }
  const int rest = w - 6 * groups;
  if (rest) {
    const uint8_t* p = s + 16 * groups;
    const uint32_t w0 = rd32(p), w1 = rd32(p + 4), w2 = rd32(p + 8), w3 = rd32(p + 12);
    const uint16_t ty[6] = {uint16_t((w0 >> 10) & 0x3FF), uint16_t(w1 & 0x3FF),         uint16_t((w1 >> 20) & 0x3FF),
                            uint16_t((w2 >> 10) & 0x3FF), uint16_t(w3 & 0x3FF),         uint16_t((w3 >> 20) & 0x3FF)};
    const uint16_t tu[3] = {uint16_t(w0 & 0x3FF), uint16_t((w1 >> 10) & 0x3FF), uint16_t((w2 >> 20) & 0x3FF)};
    const uint16_t tv[3] = {uint16_t((w0 >> 20) & 0x3FF), uint16_t(w2 & 0x3FF), uint16_t((w3 >> 10) & 0x3FF)};
    const int crest = std::min(3, cw - 3 * groups);
    memcpy(y + 6 * groups, ty, sizeof(uint16_t) * size_t(rest));
    memcpy(u + 3 * groups, tu, sizeof(uint16_t) * size_t(crest));
    memcpy(v + 3 * groups, tv, sizeof(uint16_t) * size_t(crest));
  }
}

// ---- PSNR -----------------------------------------------------------------

KV_CLONES uint64_t ssdSamples(const uint16_t* a, const uint16_t* b, size_t n)
{
  // 4096 squares of 10-bit differences stay below 2^32.
  uint64_t total = 0;
  for (size_t i = 0; i < n; i += 4096) {
    const size_t m = std::min<size_t>(4096, n - i);
    const uint16_t* pa = a + i;
    const uint16_t* pb = b + i;
    uint32_t acc = 0;
    for (size_t k = 0; k < m; ++k) {
      const int32_t d = int32_t(pa[k]) - int32_t(pb[k]);
      acc += uint32_t(d * d);
    }
    total += acc;
  }
  return total;
}

// ---- Square windows -------------------------------------------------------

size_t squareScratchInts(int w) { return 4 * size_t(w) + 8 * (size_t(w) / 4 + 1); }
size_t squareScratchDoubles(int w) { return size_t(w) / 4 + 1; }

namespace {

struct BlockRow {
  int32_t* s1;
  int32_t* s2;
  int32_t* ss;
  int32_t* s12;
};

// Sums of the 4x4 blocks of lines [line, line + 4).
KV_INLINE void blockSums(const uint16_t* a, const uint16_t* b, int stride, int w4, int line, int32_t* col,
                         const BlockRow& out)
{
  const int n = 4 * w4;
  int32_t* c1 = col;
  int32_t* c2 = col + n;
  int32_t* css = col + 2 * n;
  int32_t* c12 = col + 3 * n;
  {
    const uint16_t* pa = a + size_t(line) * size_t(stride);
    const uint16_t* pb = b + size_t(line) * size_t(stride);
    for (int x = 0; x < n; ++x) {
      const int32_t A = pa[x], B = pb[x];
      c1[x] = A;
      c2[x] = B;
      css[x] = A * A + B * B;
      c12[x] = A * B;
    }
  }
  for (int r = 1; r < 4; ++r) {
    const uint16_t* pa = a + size_t(line + r) * size_t(stride);
    const uint16_t* pb = b + size_t(line + r) * size_t(stride);
    for (int x = 0; x < n; ++x) {
      const int32_t A = pa[x], B = pb[x];
      c1[x] += A;
      c2[x] += B;
      css[x] += A * A + B * B;
      c12[x] += A * B;
    }
  }
  for (int z = 0; z < w4; ++z) {
    out.s1[z] = c1[4 * z] + c1[4 * z + 1] + c1[4 * z + 2] + c1[4 * z + 3];
    out.s2[z] = c2[4 * z] + c2[4 * z + 1] + c2[4 * z + 2] + c2[4 * z + 3];
    out.ss[z] = css[4 * z] + css[4 * z + 1] + css[4 * z + 2] + css[4 * z + 3];
    out.s12[z] = c12[4 * z] + c12[4 * z + 1] + c12[4 * z + 2] + c12[4 * z + 3];
  }
}

} // namespace

KV_CLONES double ssimSquareRows(const uint16_t* a, const uint16_t* b, int stride, int w, int j0, int j1,
                                uint32_t peak, const SsimScratch& s)
{
  const int w4 = w / 4;
  const int nw = w4 - 1;
  int32_t* col = s.i;
  int32_t* blk = s.i + 4 * size_t(w);
  const size_t bw = size_t(w) / 4 + 1;
  BlockRow rows[2] = {{blk, blk + bw, blk + 2 * bw, blk + 3 * bw},
                      {blk + 4 * bw, blk + 5 * bw, blk + 6 * bw, blk + 7 * bw}};
  double* val = s.d;
  // The constants of the 64-sample sums, rounded as the x264 measure does.
  const double p2 = double(peak) * double(peak);
  const double c1 = double(int64_t(.01 * .01 * p2 * 64 + .5));
  const double c2 = double(int64_t(.03 * .03 * p2 * 64 * 63 + .5));
  double sum = 0;
  int cur = 0;
  blockSums(a, b, stride, w4, 4 * j0, col, rows[cur]);
  for (int j = j0; j < j1; ++j) {
    const BlockRow& p = rows[cur];
    const BlockRow& q = rows[cur ^ 1];
    blockSums(a, b, stride, w4, 4 * (j + 1), col, q);
    for (int z = 0; z < nw; ++z) {
      // Every term is an integer below 2^53: exact in double.
      const double S1 = double(p.s1[z] + p.s1[z + 1] + q.s1[z] + q.s1[z + 1]);
      const double S2 = double(p.s2[z] + p.s2[z + 1] + q.s2[z] + q.s2[z + 1]);
      const double SS = double(p.ss[z] + p.ss[z + 1] + q.ss[z] + q.ss[z + 1]);
      const double S12 = double(p.s12[z] + p.s12[z + 1] + q.s12[z] + q.s12[z + 1]);
      const double vars = SS * 64 - S1 * S1 - S2 * S2;
      const double covar = S12 * 64 - S1 * S2;
      val[z] = (2 * S1 * S2 + c1) * (2 * covar + c2) / ((S1 * S1 + S2 * S2 + c1) * (vars + c2));
    }
    double line = 0;
    for (int z = 0; z < nw; ++z) line += val[z];
    sum += line;
    cur ^= 1;
  }
  return sum;
}

// ---- Gaussian windows -----------------------------------------------------

size_t gaussScratchFloats(int w) { return 12 * size_t(w); }

namespace {

// Vertical pass: the five weighted sums over the 11 lines of one window row.
template <class T>
KV_INLINE void gaussVertical(const T* a, const T* b, size_t stride, int w, float sub, float* __restrict va,
                             float* __restrict vb, float* __restrict vaa, float* __restrict vbb,
                             float* __restrict vab)
{
  const T* ra[kTaps];
  const T* rb[kTaps];
  for (int k = 0; k < kTaps; ++k) {
    ra[k] = a + size_t(k) * stride;
    rb[k] = b + size_t(k) * stride;
  }
  for (int x = 0; x < w; ++x) {
    float sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int k = 0; k < kTaps; ++k) {
      const float g = kGauss[k];
      const float fa = float(ra[k][x]) - sub, fb = float(rb[k][x]) - sub;
      sa += g * fa;
      sb += g * fb;
      saa += g * (fa * fa);
      sbb += g * (fb * fb);
      sab += g * (fa * fb);
    }
    va[x] = sa;
    vb[x] = sb;
    vaa[x] = saa;
    vbb[x] = sbb;
    vab[x] = sab;
  }
}

// Horizontal pass of one of the sums.
KV_INLINE void gaussHorizontal(const float* __restrict v, float* __restrict h, int ow)
{
  for (int x = 0; x < ow; ++x) {
    float s = 0;
    for (int k = 0; k < kTaps; ++k) s += kGauss[k] * v[x + k];
    h[x] = s;
  }
}

KV_INLINE void ssimTerms(const float* __restrict ha, const float* __restrict hb, const float* __restrict haa,
                         const float* __restrict hbb, const float* __restrict hab, float* __restrict os,
                         float* __restrict oc, int ow, float centre, float c1, float c2)
{
  for (int x = 0; x < ow; ++x) {
    // Means were taken of samples offset by -centre: variances are
    // unaffected, the luminance term wants the true means.
    const float m1c = ha[x], m2c = hb[x];
    const float m1 = m1c + centre, m2 = m2c + centre;
    const float s11 = haa[x] - m1c * m1c;
    const float s22 = hbb[x] - m2c * m2c;
    const float s12 = hab[x] - m1c * m2c;
    const float l = (2 * m1 * m2 + c1) / (m1 * m1 + m2 * m2 + c1);
    const float cs = (2 * s12 + c2) / (s11 + s22 + c2);
    os[x] = l * cs;
    oc[x] = cs;
  }
}

template <class T>
KV_INLINE void gaussBody(const T* a, const T* b, int stride, int w, int r0, int r1, float sub, float centre,
                         float c1, float c2, float* f, double* sumSsim, double* sumCs)
{
  const int ow = w - (kTaps - 1);
  float* v[5];
  float* h[5];
  for (int m = 0; m < 5; ++m) {
    v[m] = f + size_t(m) * size_t(w);
    h[m] = f + size_t(5 + m) * size_t(w);
  }
  float* os = f + 10 * size_t(w);
  float* oc = f + 11 * size_t(w);
  double ss = 0, sc = 0;
  for (int r = r0; r < r1; ++r) {
    gaussVertical(a + size_t(r) * size_t(stride), b + size_t(r) * size_t(stride), size_t(stride), w, sub, v[0],
                  v[1], v[2], v[3], v[4]);
    for (int m = 0; m < 5; ++m) gaussHorizontal(v[m], h[m], ow);
    ssimTerms(h[0], h[1], h[2], h[3], h[4], os, oc, ow, centre, c1, c2);
    double ls = 0, lc = 0;
    for (int x = 0; x < ow; ++x) {
      ls += os[x];
      lc += oc[x];
    }
    ss += ls;
    sc += lc;
  }
  *sumSsim = ss;
  *sumCs = sc;
}

} // namespace

KV_CLONES void gaussRowsU16(const uint16_t* a, const uint16_t* b, int stride, int w, int r0, int r1, float centre,
                            float c1, float c2, const SsimScratch& s, double* sumSsim, double* sumCs)
{
  gaussBody(a, b, stride, w, r0, r1, centre, centre, c1, c2, s.f, sumSsim, sumCs);
}

KV_CLONES void gaussRowsF32(const float* a, const float* b, int stride, int w, int r0, int r1, float centre,
                            float c1, float c2, const SsimScratch& s, double* sumSsim, double* sumCs)
{
  gaussBody(a, b, stride, w, r0, r1, 0.0f, centre, c1, c2, s.f, sumSsim, sumCs);
}

// ---- Scales of MS-SSIM ----------------------------------------------------

KV_CLONES void downsampleU16(const uint16_t* src, int srcStride, int outW, int r0, int r1, float centre, float* dst)
{
  for (int r = r0; r < r1; ++r) {
    const uint16_t* p0 = src + size_t(2 * r) * size_t(srcStride);
    const uint16_t* p1 = p0 + srcStride;
    float* d = dst + size_t(r) * size_t(outW);
    for (int x = 0; x < outW; ++x)
      d[x] = 0.25f * float(int32_t(p0[2 * x]) + p0[2 * x + 1] + p1[2 * x] + p1[2 * x + 1]) - centre;
  }
}

KV_CLONES void downsampleF32(const float* src, int srcStride, int outW, int r0, int r1, float* dst)
{
  for (int r = r0; r < r1; ++r) {
    const float* p0 = src + size_t(2 * r) * size_t(srcStride);
    const float* p1 = p0 + srcStride;
    float* d = dst + size_t(r) * size_t(outW);
    for (int x = 0; x < outW; ++x) d[x] = 0.25f * ((p0[2 * x] + p0[2 * x + 1]) + (p1[2 * x] + p1[2 * x + 1]));
  }
}

// ---- Small planes ---------------------------------------------------------

double ssimWholePlane(const uint16_t* a, const uint16_t* b, int w, int h, uint32_t peak)
{
  const size_t n = size_t(w) * size_t(h);
  double sa = 0, sb = 0;
  for (size_t i = 0; i < n; ++i) {
    sa += a[i];
    sb += b[i];
  }
  const double ma = sa / double(n), mb = sb / double(n);
  double vaa = 0, vbb = 0, vab = 0;
  for (size_t i = 0; i < n; ++i) {
    const double da = a[i] - ma, db = b[i] - mb;
    vaa += da * da;
    vbb += db * db;
    vab += da * db;
  }
  vaa /= double(n);
  vbb /= double(n);
  vab /= double(n);
  const double L = double(peak);
  const double c1 = (0.01 * L) * (0.01 * L), c2 = (0.03 * L) * (0.03 * L);
  return (2 * ma * mb + c1) * (2 * vab + c2) / ((ma * ma + mb * mb + c1) * (vaa + vbb + c2));
}

} // namespace kvvideo
