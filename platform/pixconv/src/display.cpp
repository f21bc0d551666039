// Display conversions: 4:2:2 YCbCr (8-bit packed, 10-bit v210) to and from
// 32-bit RGB, in 16.16 fixed point with no branch per pixel.
#include "pixconv_display.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kvpool.h"
#include "pc_internal.h"

namespace {

constexpr int kMaxDim = 32768;

struct Matrix {
  double kr, kb;
};
constexpr Matrix kMatrices[3] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}};

// Chroma is sited with the even pixels (co-sited 4:2:2): an even pixel
// takes its pair's chroma, an odd one the mean of its pair's and the
// next pair's (kept as the sum, so no half code is lost) (the last pair of a row has no next one and keeps its own).
// A row is first spread into 16-bit planes of one sample a pixel, then
// converted by one straight loop the compiler vectorises (with AVX2 where
// the processor has it).

// Factors (<< 16) of one matrix, range and depth: per luma code, and per
// half chroma code (the planes hold chroma doubled).
struct ToRgbCoef {
  int32_t yOff, ky, cOff, rv, gu, gv, bu;
};

ToRgbCoef makeToRgb(uint32_t matrix, bool full, bool tenBit)
{
  const Matrix& m = kMatrices[matrix];
  const double k = tenBit ? 4.0 : 1.0, maxCode = tenBit ? 1023.0 : 255.0;
  const double yRange = full ? maxCode : 219.0 * k, cRange = full ? maxCode : 224.0 * k;
  const double kg = 1.0 - m.kr - m.kb, f = 65536.0 * 255.0;
  auto q = [](double v) { return int32_t(std::lround(v)); };
  ToRgbCoef c;
  c.yOff = full ? 0 : int32_t(16 * k);
  c.ky = q(f / yRange);
  c.cOff = int32_t(256 * k);
  c.rv = q((1.0 - m.kr) * f / cRange);
  c.bu = q((1.0 - m.kb) * f / cRange);
  c.gu = q(-(1.0 - m.kb) * m.kb / kg * f / cRange);
  c.gv = q(-(1.0 - m.kr) * m.kr / kg * f / cRange);
  return c;
}

// Not under ThreadSanitizer: the clones' resolver runs while the library is
// relocated, before the sanitizer's run time has started, and its
// instrumented entry would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PC_DISPLAY_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PC_DISPLAY_CLONES
#endif

PC_DISPLAY_CLONES
void planesToRgb(const int16_t* __restrict y, const int16_t* __restrict u, const int16_t* __restrict v,
                 uint32_t* __restrict out, int n, ToRgbCoef c, int sr, int sb)
{
  for (int i = 0; i < n; ++i) {
    const int32_t yy = (y[i] - c.yOff) * c.ky + (1 << 15);
    const int32_t uu = u[i] - c.cOff, vv = v[i] - c.cOff;
    int32_t r = (yy + vv * c.rv) >> 16;
    int32_t g = (yy + uu * c.gu + vv * c.gv) >> 16;
    int32_t b = (yy + uu * c.bu) >> 16;
    r = std::min(255, std::max(0, r));
    g = std::min(255, std::max(0, g));
    b = std::min(255, std::max(0, b));
    out[i] = (uint32_t(r) << sr) | (uint32_t(g) << 8) | (uint32_t(b) << sb) | 0xFF000000u;
  }
}

// Scratch planes of the calling thread; they only grow, so steady
// conversions do not allocate.
struct RowPlanes {
  std::vector<int16_t> y, u, v;
  std::vector<uint32_t> out;
  void fit(int width)
  {
    if (int(y.size()) < width + 8) {
      y.resize(size_t(width) + 8);
      u.resize(size_t(width) + 8);
      v.resize(size_t(width) + 8);
      out.resize(size_t(width) + 8);
    }
  }
};
RowPlanes& rowPlanes(int width)
{
  thread_local RowPlanes p;
  p.fit(width);
  return p;
}

inline uint32_t le32(const uint8_t* p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// One pass over the pairs as 32-bit words (U Y0 V Y1 from the low byte), so
// loads, shifts and the interleaved stores vectorise.
PC_DISPLAY_CLONES
void uyvySpread(const uint8_t* __restrict s, int16_t* __restrict y, int16_t* __restrict u, int16_t* __restrict v,
                int width)
{
  const int pairs = (width + 1) / 2;
  for (int p = 0; p + 1 < pairs; ++p) {
    const uint32_t w = le32(s + 4 * p), n = le32(s + 4 * p + 4);
    const int16_t u0 = int16_t(w & 0xFF), v0 = int16_t((w >> 16) & 0xFF);
    y[2 * p] = int16_t((w >> 8) & 0xFF);
    y[2 * p + 1] = int16_t(w >> 24);
    u[2 * p] = int16_t(2 * u0);
    u[2 * p + 1] = int16_t(u0 + int16_t(n & 0xFF));
    v[2 * p] = int16_t(2 * v0);
    v[2 * p + 1] = int16_t(v0 + int16_t((n >> 16) & 0xFF));
  }
  const uint8_t* last = s + 4 * (pairs - 1);
  y[2 * pairs - 2] = last[1];
  y[2 * pairs - 1] = last[3];
  u[2 * pairs - 2] = u[2 * pairs - 1] = int16_t(2 * last[0]);
  v[2 * pairs - 2] = v[2 * pairs - 1] = int16_t(2 * last[2]);
}

// Samples of one v210 group into the planes at pixel 6g; chroma doubled at
// the even pixels, the odd ones the sums with the next site (nu, nv: the
// next group's first site).
inline void v210GroupSpread(const uint8_t* p, int16_t* y, int16_t* u, int16_t* v, int32_t nu, int32_t nv)
{
  const uint32_t w0 = le32(p), w1 = le32(p + 4), w2 = le32(p + 8), w3 = le32(p + 12);
  y[0] = int16_t((w0 >> 10) & 0x3FF), y[1] = int16_t(w1 & 0x3FF), y[2] = int16_t((w1 >> 20) & 0x3FF);
  y[3] = int16_t((w2 >> 10) & 0x3FF), y[4] = int16_t(w3 & 0x3FF), y[5] = int16_t((w3 >> 20) & 0x3FF);
  const int32_t u0 = w0 & 0x3FF, u1 = (w1 >> 10) & 0x3FF, u2 = (w2 >> 20) & 0x3FF;
  const int32_t v0 = (w0 >> 20) & 0x3FF, v1 = w2 & 0x3FF, v2 = (w3 >> 10) & 0x3FF;
  u[0] = int16_t(2 * u0), u[1] = int16_t(u0 + u1), u[2] = int16_t(2 * u1), u[3] = int16_t(u1 + u2);
  u[4] = int16_t(2 * u2), u[5] = int16_t(u2 + nu);
  v[0] = int16_t(2 * v0), v[1] = int16_t(v0 + v1), v[2] = int16_t(2 * v1), v[3] = int16_t(v1 + v2);
  v[4] = int16_t(2 * v2), v[5] = int16_t(v2 + nv);
}

PC_DISPLAY_CLONES
void v210Spread(const uint8_t* __restrict s, int16_t* __restrict y, int16_t* __restrict u, int16_t* __restrict v,
                int width)
{
  // Whole groups (the row holds them: rows are whole 48-pixel blocks).
  const int groups = (width + 5) / 6;
  for (int g = 0; g + 1 < groups; ++g) {
    const uint32_t n = le32(s + 16 * (g + 1));
    v210GroupSpread(s + 16 * g, y + 6 * g, u + 6 * g, v + 6 * g, int32_t(n & 0x3FF), int32_t((n >> 20) & 0x3FF));
  }
  // The row's last group: its last used site has no next one.
  const int g = groups - 1;
  v210GroupSpread(s + 16 * g, y + 6 * g, u + 6 * g, v + 6 * g, 0, 0);
  const int pairs = (width + 1) / 2;
  u[2 * pairs - 1] = u[2 * pairs - 2];
  v[2 * pairs - 1] = v[2 * pairs - 2];
}

// RGB to YCbCr factors (<< 16) of one matrix, range and depth.
struct FromRgb {
  int32_t yr, yg, yb, yOff;
  int32_t ur, ug, ub, vr, vg, vb, cOff;
  int32_t lo, hi;
};

FromRgb makeFromRgb(uint32_t matrix, bool full, bool tenBit)
{
  const Matrix& m = kMatrices[matrix];
  const double kg = 1.0 - m.kr - m.kb;
  const double k = tenBit ? 4.0 : 1.0, maxCode = tenBit ? 1023.0 : 255.0;
  const double ys = (full ? maxCode : 219.0 * k) / 255.0, cs = (full ? maxCode : 224.0 * k) / 255.0;
  const double f = 65536.0;
  auto q = [f](double v) { return int32_t(std::lround(v * f)); };
  FromRgb r;
  r.yr = q(ys * m.kr), r.yg = q(ys * kg), r.yb = q(ys * m.kb);
  r.yOff = q((full ? 0.0 : 16.0 * k) + 0.5);
  const double ub = cs / (2.0 * (1.0 - m.kb)), vr = cs / (2.0 * (1.0 - m.kr));
  r.ur = q(-m.kr * ub), r.ug = q(-kg * ub), r.ub = q((1.0 - m.kb) * ub);
  r.vr = q((1.0 - m.kr) * vr), r.vg = q(-kg * vr), r.vb = q(-m.kb * vr);
  r.cOff = q(128.0 * k + 0.5);
  r.lo = tenBit ? 4 : 1;
  r.hi = tenBit ? 1019 : 254;
  return r;
}

struct Rgb {
  int r, g, b;
};

inline Rgb readRgb(const uint8_t* p, bool rgba) { return rgba ? Rgb{p[0], p[1], p[2]} : Rgb{p[2], p[1], p[0]}; }

inline int32_t lumaOf(const FromRgb& c, const Rgb& p)
{
  const int32_t v = (c.yr * p.r + c.yg * p.g + c.yb * p.b + c.yOff) >> 16;
  return std::min(c.hi, std::max(c.lo, v));
}

// Chroma of a pair from the sums of its two pixels' components.
inline void chromaOf(const FromRgb& c, int r2, int g2, int b2, int32_t* u, int32_t* v)
{
  const int32_t uu = (c.ur * r2 + c.ug * g2 + c.ub * b2 + 2 * c.cOff) >> 17;
  const int32_t vv = (c.vr * r2 + c.vg * g2 + c.vb * b2 + 2 * c.cOff) >> 17;
  *u = std::min(c.hi, std::max(c.lo, uu));
  *v = std::min(c.hi, std::max(c.lo, vv));
}

// Whole pairs of a row: one straight loop over the pixel pairs, the byte
// order fixed at compile time, so the vectoriser takes it.
template <bool Rgba>
void rgbPairsToUyvy(const uint8_t* __restrict s, uint8_t* __restrict o, int pairs, const FromRgb c)
{
  constexpr int R = Rgba ? 0 : 2, B = Rgba ? 2 : 0;
  for (int p = 0; p < pairs; ++p) {
    const uint8_t* a = s + 8 * p;
    const int32_t ra = a[R], ga = a[1], ba = a[B], rb = a[4 + R], gb = a[5], bb = a[4 + B];
    const int32_t y0 = (c.yr * ra + c.yg * ga + c.yb * ba + c.yOff) >> 16;
    const int32_t y1 = (c.yr * rb + c.yg * gb + c.yb * bb + c.yOff) >> 16;
    const int32_t r2 = ra + rb, g2 = ga + gb, b2 = ba + bb;
    const int32_t u = (c.ur * r2 + c.ug * g2 + c.ub * b2 + 2 * c.cOff) >> 17;
    const int32_t v = (c.vr * r2 + c.vg * g2 + c.vb * b2 + 2 * c.cOff) >> 17;
    o[4 * p] = uint8_t(std::min(c.hi, std::max(c.lo, u)));
    o[4 * p + 1] = uint8_t(std::min(c.hi, std::max(c.lo, y0)));
    o[4 * p + 2] = uint8_t(std::min(c.hi, std::max(c.lo, v)));
    o[4 * p + 3] = uint8_t(std::min(c.hi, std::max(c.lo, y1)));
  }
}

void rgbRowToUyvy(const uint8_t* s, uint8_t* o, int width, const FromRgb& c, bool rgba)
{
  const int whole = width / 2;
  if (rgba) rgbPairsToUyvy<true>(s, o, whole, c);
  else rgbPairsToUyvy<false>(s, o, whole, c);
  // An odd width's last pair repeats its pixel.
  const int pairs = (width + 1) / 2;
  o += 4 * whole;
  for (int p = whole; p < pairs; ++p, o += 4) {
    const int x0 = 2 * p, x1 = std::min(2 * p + 1, width - 1);
    const Rgb a = readRgb(s + 4 * x0, rgba), b = readRgb(s + 4 * x1, rgba);
    int32_t u, v;
    chromaOf(c, a.r + b.r, a.g + b.g, a.b + b.b, &u, &v);
    o[0] = uint8_t(u);
    o[1] = uint8_t(lumaOf(c, a));
    o[2] = uint8_t(v);
    o[3] = uint8_t(lumaOf(c, b));
  }
}

void rgbRowToV210(const uint8_t* s, uint8_t* o, int width, int rowBytes, const FromRgb& c, bool rgba)
{
  const int groups = (width + 5) / 6;
  for (int g = 0; g < groups; ++g) {
    uint32_t y[6] = {0, 0, 0, 0, 0, 0}, u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const int x0 = 6 * g + 2 * k;
      if (x0 >= width) break;
      const int x1 = std::min(x0 + 1, width - 1);
      const Rgb a = readRgb(s + 4 * x0, rgba), b = readRgb(s + 4 * x1, rgba);
      int32_t uu, vv;
      chromaOf(c, a.r + b.r, a.g + b.g, a.b + b.b, &uu, &vv);
      u[k] = uint32_t(uu), v[k] = uint32_t(vv);
      y[2 * k] = uint32_t(lumaOf(c, a));
      // Past the width the second sample of a pair is 0, not a copy.
      y[2 * k + 1] = x0 + 1 < width ? uint32_t(lumaOf(c, b)) : 0u;
    }
    const uint32_t w[4] = {u[0] | y[0] << 10 | v[0] << 20, y[1] | u[1] << 10 | y[2] << 20,
                           v[1] | y[3] << 10 | u[2] << 20, y[4] | v[2] << 10 | y[5] << 20};
    memcpy(o + 16 * g, w, 16);
  }
  if (rowBytes > 16 * groups) memset(o + 16 * groups, 0, size_t(rowBytes - 16 * groups));
}

enum class Dir { ToRgb, FromRgb };

struct Work {
  Dir dir;
  bool tenBit;
  bool rgba;
  const uint8_t* src;
  uint8_t* dst;
  size_t srcPitch, dstPitch;
  int width, height;
  int rowBytes; // v210 output row written (padding zeroed)
  ToRgbCoef to;
  FromRgb from;
  int sr, sb; // bit positions of red and blue in a stored RGB word
};

void runRows(const Work& w, int y0, int y1)
{
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = w.src + size_t(y) * w.srcPitch;
    uint8_t* o = w.dst + size_t(y) * w.dstPitch;
    if (w.dir == Dir::ToRgb) {
      RowPlanes& p = rowPlanes(w.width);
      if (w.tenBit) v210Spread(s, p.y.data(), p.u.data(), p.v.data(), w.width);
      else uyvySpread(s, p.y.data(), p.u.data(), p.v.data(), w.width);
      // Aligned rows are written in place; others by way of a scratch row.
      const bool aligned = (reinterpret_cast<uintptr_t>(o) & 3u) == 0;
      uint32_t* out = aligned ? reinterpret_cast<uint32_t*>(o) : p.out.data();
      planesToRgb(p.y.data(), p.u.data(), p.v.data(), out, w.width, w.to, w.sr, w.sb);
      if (!aligned) memcpy(o, out, size_t(w.width) * 4);
    } else {
      if (w.tenBit) rgbRowToV210(s, o, w.width, w.rowBytes, w.from, w.rgba);
      else rgbRowToUyvy(s, o, w.width, w.from, w.rgba);
    }
  }
}

struct Bands {
  const Work* w;
  int bandRows;
};

void runBand(void* context, int band, int /*participant*/)
{
  const Bands& b = *static_cast<const Bands*>(context);
  const int y0 = band * b.bandRows, y1 = std::min(b.w->height, y0 + b.bandRows);
  if (y0 < y1) runRows(*b.w, y0, y1);
}

// Large pictures are split into bands on the shared pool; when the pool is
// busy the caller converts alone rather than waiting.
void run(const Work& w, bool threads)
{
  constexpr long kThreadedPixels = 1280L * 720L;
  constexpr int kMaxBands = 16;
  constexpr int kMinBandRows = 16;
  if (threads && long(w.width) * w.height >= kThreadedPixels) {
    const int parts = std::min(kvPoolParticipants(), kMaxBands);
    const int bands = std::max(1, std::min(parts, w.height / kMinBandRows));
    if (bands > 1) {
      Bands b{&w, (w.height + bands - 1) / bands};
      const int count = (w.height + b.bandRows - 1) / b.bandRows;
      if (kvPoolTryRun(count, runBand, &b, parts)) return;
    }
  }
  runRows(w, 0, w.height);
}

bool is422(uint32_t f) { return f == PC_FMT_UYVY || f == PC_FMT_2VUY || f == PC_FMT_V210; }

// Checks one picture: pitch holds the row, every row lies within the bytes.
uint32_t checkPicture(const void* p, uint32_t pitch, size_t bytes, uint32_t row, int height)
{
  if (!p) return PC_ERR_ARG;
  if (pitch < row) return PC_ERR_SIZE;
  if (uint64_t(pitch) * uint64_t(height - 1) + row > bytes) return PC_ERR_SIZE;
  return PC_OK;
}

uint32_t convert(Dir dir, uint32_t yuvFourcc, const void* src, uint32_t srcPitch, size_t srcBytes, void* dst,
                 uint32_t dstPitch, size_t dstBytes, int32_t width, int32_t height, uint32_t options)
{
  if (!src || !dst) return PC_ERR_ARG;
  if (!is422(yuvFourcc)) return PC_ERR_UNSUPPORTED;
  const uint32_t matrix = options & PC_DISP_MATRIX_MASK;
  if (matrix > 2) return PC_ERR_MODE;
  if (width < 1 || width > kMaxDim || height < 1 || height > kMaxDim) return PC_ERR_SIZE;
  const uint32_t yuvRow = pcDisplayRowBytes(yuvFourcc, width), rgbRow = uint32_t(width) * 4;
  const uint32_t srcRow = dir == Dir::ToRgb ? yuvRow : rgbRow, dstRow = dir == Dir::ToRgb ? rgbRow : yuvRow;
  uint32_t rc = checkPicture(src, srcPitch, srcBytes, srcRow, height);
  if (rc == PC_OK) rc = checkPicture(dst, dstPitch, dstBytes, dstRow, height);
  if (rc != PC_OK) return rc;
  const uint64_t srcSpan = uint64_t(srcPitch) * uint64_t(height - 1) + srcRow;
  const uint64_t dstSpan = uint64_t(dstPitch) * uint64_t(height - 1) + dstRow;
  if (pixconv::overlaps(src, srcSpan, dst, dstSpan)) return PC_ERR_ARG;

  const bool full = (options & PC_DISP_FULL_RANGE) != 0;
  const bool rgba = (options & PC_DISP_RGBA) != 0;
  Work w{};
  w.dir = dir;
  w.tenBit = yuvFourcc == PC_FMT_V210;
  w.rgba = rgba;
  w.src = static_cast<const uint8_t*>(src);
  w.dst = static_cast<uint8_t*>(dst);
  w.srcPitch = srcPitch;
  w.dstPitch = dstPitch;
  w.width = width;
  w.height = height;
  w.rowBytes = int(yuvRow);
  if (dir == Dir::ToRgb) w.to = makeToRgb(matrix, full, w.tenBit);
  else w.from = makeFromRgb(matrix, full, w.tenBit);
  w.sr = rgba ? 0 : 16;
  w.sb = rgba ? 16 : 0;
  run(w, (options & PC_DISP_NO_THREADS) == 0);
  return PC_OK;
}

} // namespace

// Rows of 8-bit BGRA to limited-range UYVY or v210 (pcConvertFrame's pairs).
namespace pixconv {
void bgraRowTo422(const uint8_t* s, uint8_t* o, int width, int rowBytes, bool tenBit, bool bt709)
{
  static const FromRgb kTables[2][2] = {{makeFromRgb(0, false, false), makeFromRgb(0, false, true)},
                                        {makeFromRgb(1, false, false), makeFromRgb(1, false, true)}};
  const FromRgb& c = kTables[bt709 ? 1 : 0][tenBit ? 1 : 0];
  if (tenBit) rgbRowToV210(s, o, width, rowBytes, c, false);
  else rgbRowToUyvy(s, o, width, c, false);
}
} // namespace pixconv

extern "C" uint32_t pcDisplayRowBytes(uint32_t fourcc, int32_t width)
{
  if (width < 1 || width > kMaxDim) return 0;
  switch (fourcc) {
  case PC_FMT_UYVY:
  case PC_FMT_2VUY: return uint32_t((width + 1) / 2) * 4;
  case PC_FMT_V210: return uint32_t((width + 47) / 48) * 128;
  case PC_FMT_BGRA: return uint32_t(width) * 4;
  default: return 0;
  }
}

extern "C" uint32_t pcDisplayToRgb(uint32_t srcFourcc, const void* src, uint32_t srcPitch, size_t srcBytes, void* dst,
                                   uint32_t dstPitch, size_t dstBytes, int32_t width, int32_t height, uint32_t options)
{
  return convert(Dir::ToRgb, srcFourcc, src, srcPitch, srcBytes, dst, dstPitch, dstBytes, width, height, options);
}

extern "C" uint32_t pcDisplayFromRgb(const void* src, uint32_t srcPitch, size_t srcBytes, uint32_t dstFourcc,
                                     void* dst, uint32_t dstPitch, size_t dstBytes, int32_t width, int32_t height,
                                     uint32_t options)
{
  return convert(Dir::FromRgb, dstFourcc, src, srcPitch, srcBytes, dst, dstPitch, dstBytes, width, height, options);
}

extern "C" int32_t cycbcr_RGB32_to_012v(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch,
                                        int32_t dstPitch, int32_t matrix, int32_t mode)
{
  (void)mode;
  uint32_t options;
  switch (matrix) {
  case 0: options = PC_DISP_BT601; break;
  case 1: options = PC_DISP_BT601 | PC_DISP_FULL_RANGE; break;
  case 4: options = PC_DISP_BT709; break;
  case 5: options = PC_DISP_BT709 | PC_DISP_FULL_RANGE; break;
  case 6: options = PC_DISP_BT2020; break;
  case 7: options = PC_DISP_BT2020 | PC_DISP_FULL_RANGE; break;
  default: return -1;
  }
  if (!dst || !src || w < 1 || h < 1 || srcPitch < 0 || dstPitch < 0) return -1;
  const uint32_t row = pcDisplayRowBytes(PC_FMT_V210, w);
  const uint32_t dp = dstPitch ? uint32_t(dstPitch) : row, sp = srcPitch ? uint32_t(srcPitch) : uint32_t(w) * 4u;
  const uint32_t r = pcDisplayFromRgb(src, sp, size_t(sp) * size_t(h), PC_FMT_V210, dst, dp, size_t(dp) * size_t(h), w,
                                      h, options);
  return r == PC_OK ? 0 : -1;
}
