// Display conversions: 4:2:2 YCbCr (8-bit packed, 10-bit v210) to and from
// 32-bit RGB. The YCbCr-to-RGB side runs on lookup tables: per-sample terms
// of each matrix, range and bit depth, summed in fixed point and clamped
// through a byte table, so the inner loops have no branch per pixel.
#include "pixconv_display.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "kvpool.h"
#include "pc_internal.h"

namespace {

constexpr int kMaxDim = 32768;
constexpr int kShift = 14;          // fixed-point bits of the RGB terms
constexpr int kClipOffset = 1024;   // sums stay well within +-1024 codes

struct Matrix {
  double kr, kb;
};
constexpr Matrix kMatrices[3] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}};

// Per-sample terms (8-bit output units << kShift) for one matrix, range and
// bit depth. y holds the rounding half.
struct ToRgb {
  int32_t y[1024];
  int32_t rv[1024];
  int32_t gu[1024];
  int32_t gv[1024];
  int32_t bu[1024];
};

struct ClipTable {
  uint8_t v[2 * kClipOffset];
  ClipTable()
  {
    for (int i = 0; i < 2 * kClipOffset; ++i) v[i] = uint8_t(std::min(255, std::max(0, i - kClipOffset)));
  }
};
const ClipTable kClip;

void buildToRgb(ToRgb* t, const Matrix& m, bool full, int bits)
{
  const int n = 1 << bits;
  const double k = double(1 << (bits - 8));
  const double yOff = full ? 0.0 : 16.0 * k, yRange = full ? double(n - 1) : 219.0 * k;
  const double cOff = 128.0 * k, cRange = full ? double(n - 1) : 224.0 * k;
  const double kg = 1.0 - m.kr - m.kb;
  const double one = double(1 << kShift) * 255.0;
  for (int i = 0; i < 1024; ++i) {
    const int s = std::min(i, n - 1);
    const double yn = (s - yOff) / yRange, c = (s - cOff) / cRange;
    t->y[i] = int32_t(std::lround(yn * one)) + (1 << (kShift - 1));
    t->rv[i] = int32_t(std::lround(2.0 * (1.0 - m.kr) * c * one));
    t->bu[i] = int32_t(std::lround(2.0 * (1.0 - m.kb) * c * one));
    t->gu[i] = int32_t(std::lround(-2.0 * (1.0 - m.kb) * m.kb / kg * c * one));
    t->gv[i] = int32_t(std::lround(-2.0 * (1.0 - m.kr) * m.kr / kg * c * one));
  }
}

// Tables of every matrix x range x depth, built once on first use.
const ToRgb& toRgbTables(uint32_t matrix, bool full, bool tenBit)
{
  struct All {
    ToRgb t[3][2][2];
    All()
    {
      for (int m = 0; m < 3; ++m)
        for (int f = 0; f < 2; ++f)
          for (int b = 0; b < 2; ++b) buildToRgb(&t[m][f][b], kMatrices[m], f != 0, b ? 10 : 8);
    }
  };
  static const All* all = new All; // kept for the process: conversions may run during exit
  return all->t[matrix][full ? 1 : 0][tenBit ? 1 : 0];
}

struct Pixel {
  int sr, sb; // bit positions of red and blue in the stored word
  inline void put(uint8_t* o, int32_t a, int32_t rc, int32_t gc, int32_t bc) const
  {
    const uint32_t r = kClip.v[((a + rc) >> kShift) + kClipOffset];
    const uint32_t g = kClip.v[((a + gc) >> kShift) + kClipOffset];
    const uint32_t b = kClip.v[((a + bc) >> kShift) + kClipOffset];
    const uint32_t w = (r << sr) | (g << 8) | (b << sb) | 0xFF000000u;
    memcpy(o, &w, 4);
  }
};

// Chroma is sited with the even pixels (co-sited 4:2:2): an even pixel
// takes its pair's chroma, an odd one the mean of its pair's and the next
// pair's (the last pair of a row has no next one and keeps its own). The
// tables are linear in the sample, so the mean of two terms is the term of
// the mean.
struct Terms {
  int32_t r, g, b;
};
inline Terms termsOf(const ToRgb& t, int u, int v) { return Terms{t.rv[v], t.gu[u] + t.gv[v], t.bu[u]}; }
inline Terms mid(const Terms& a, const Terms& b) { return Terms{(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1}; }

void uyvyRowToRgb(const uint8_t* s, uint8_t* o, int width, const ToRgb& t, const Pixel& px)
{
  const int pairs = (width + 1) / 2;
  Terms cur = termsOf(t, s[0], s[2]);
  for (int p = 0; p + 1 < pairs; ++p, s += 4, o += 8) {
    const Terms next = termsOf(t, s[4], s[6]);
    const Terms m = mid(cur, next);
    px.put(o, t.y[s[1]], cur.r, cur.g, cur.b);
    px.put(o + 4, t.y[s[3]], m.r, m.g, m.b);
    cur = next;
  }
  px.put(o, t.y[s[1]], cur.r, cur.g, cur.b);
  if (!(width & 1)) px.put(o + 4, t.y[s[3]], cur.r, cur.g, cur.b);
}

inline uint32_t le32(const uint8_t* p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Up to six pixels of one v210 group; `next` is the chroma of the site after
// the group's last (the next group's first, or the last site again at the
// end of a row).
inline void v210Group(const uint8_t* g, uint8_t* o, const ToRgb& t, const Pixel& px, int count, const Terms* next)
{
  const uint32_t w0 = le32(g), w1 = le32(g + 4), w2 = le32(g + 8), w3 = le32(g + 12);
  const uint32_t y[6] = {(w0 >> 10) & 0x3FF, w1 & 0x3FF, (w1 >> 20) & 0x3FF,
                         (w2 >> 10) & 0x3FF, w3 & 0x3FF, (w3 >> 20) & 0x3FF};
  Terms c[4] = {termsOf(t, w0 & 0x3FF, (w0 >> 20) & 0x3FF), termsOf(t, (w1 >> 10) & 0x3FF, w2 & 0x3FF),
                termsOf(t, (w2 >> 20) & 0x3FF, (w3 >> 10) & 0x3FF), Terms{0, 0, 0}};
  if (count == 6) {
    c[3] = next ? *next : c[2];
    for (int k = 0; k < 3; ++k) {
      const Terms m = mid(c[k], c[k + 1]);
      px.put(o + 8 * k, t.y[y[2 * k]], c[k].r, c[k].g, c[k].b);
      px.put(o + 8 * k + 4, t.y[y[2 * k + 1]], m.r, m.g, m.b);
    }
    return;
  }
  // The row's last, part-filled group: its last used site has no next one.
  const int sites = (count + 1) / 2;
  c[sites] = c[sites - 1];
  for (int i = 0; i < count; ++i) {
    const int k = i >> 1;
    const Terms m = (i & 1) ? mid(c[k], c[k + 1]) : c[k];
    px.put(o + 4 * i, t.y[y[i]], m.r, m.g, m.b);
  }
}

void v210RowToRgb(const uint8_t* s, uint8_t* o, int width, const ToRgb& t, const Pixel& px)
{
  const int groups = width / 6, rest = width % 6;
  for (int g = 0; g < groups; ++g) {
    const bool last = g + 1 == groups && rest == 0;
    Terms next{0, 0, 0};
    if (!last) {
      const uint32_t w0 = le32(s + 16 * (g + 1));
      next = termsOf(t, w0 & 0x3FF, (w0 >> 20) & 0x3FF);
    }
    v210Group(s + 16 * g, o + 24 * g, t, px, 6, last ? nullptr : &next);
  }
  if (rest) v210Group(s + 16 * groups, o + 24 * groups, t, px, rest, nullptr);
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

void rgbRowToUyvy(const uint8_t* s, uint8_t* o, int width, const FromRgb& c, bool rgba)
{
  const int pairs = (width + 1) / 2;
  for (int p = 0; p < pairs; ++p, o += 4) {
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
  const ToRgb* to;
  FromRgb from;
  Pixel px;
};

void runRows(const Work& w, int y0, int y1)
{
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = w.src + size_t(y) * w.srcPitch;
    uint8_t* o = w.dst + size_t(y) * w.dstPitch;
    if (w.dir == Dir::ToRgb) {
      if (w.tenBit) v210RowToRgb(s, o, w.width, *w.to, w.px);
      else uyvyRowToRgb(s, o, w.width, *w.to, w.px);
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
  if (dir == Dir::ToRgb) w.to = &toRgbTables(matrix, full, w.tenBit);
  else w.from = makeFromRgb(matrix, full, w.tenBit);
  w.px = rgba ? Pixel{0, 16} : Pixel{16, 0};
  run(w, (options & PC_DISP_NO_THREADS) == 0);
  return PC_OK;
}

} // namespace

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
