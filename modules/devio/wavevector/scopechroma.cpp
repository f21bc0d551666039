// Chromaticity diagram (scope type 7): the CIE 1931 xy locus filled with
// the colours it stands for, the gamut triangles the settings select, and
// the density of the active picture's pixels.
//
// The locus comes from the colour-matching functions of the 2-degree
// observer in the multi-lobe form of Wyman, Sloan and Shirley (2013),
// within about 1 % of the CIE table; it only bounds the fill and the
// plotted points. The background is cached per slot; rows are written
// only inside the picture (the locus edges of a row are those of the same
// row).
#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "wavevector.h"

namespace {

struct Set {
  float rx, ry, gx, gy, bx, by;
};
const Set k601{0.640f, 0.330f, 0.290f, 0.600f, 0.150f, 0.060f};
const Set k709{0.640f, 0.330f, 0.300f, 0.600f, 0.150f, 0.060f};
const Set k2020{0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f};
const float kWhiteX = 0.3127f, kWhiteY = 0.329f;

struct Triangle {
  uint32_t bit;
  Set set;
};
const Triangle kTriangles[] = {
    {0x1000000, k601},
    {0x2000000, k709},
    {0x4000000, k2020},
    {0x8000000, {0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f}},
    {0x400000, {0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, 0.0f}},
    {0x100, {0.713f, 0.293f, 0.165f, 0.830f, 0.128f, 0.044f}},
    {0x200, {0.715f, 0.285f, 0.195f, 0.745f, 0.125f, 0.065f}},
    {0x1000, {0.725f, 0.275f, 0.180f, 0.795f, 0.130f, 0.065f}},
    {0x2000, {0.742f, 0.258f, 0.179f, 0.813f, 0.126f, 0.059f}},
    {0x4000, {0.740f, 0.260f, 0.170f, 0.830f, 0.135f, 0.065f}},
    {0x8000, {0.724f, 0.276f, 0.189f, 0.799f, 0.135f, 0.065f}},
    {0x10000, {0.704f, 0.296f, 0.208f, 0.709f, 0.137f, 0.053f}},
    {0x20000, {0.742f, 0.258f, 0.169f, 0.842f, 0.070f, 0.025f}},
    {0x40000, {0.739f, 0.261f, 0.158f, 0.842f, 0.070f, 0.025f}},
    {0x80000, {0.640f, 0.360f, 0.210f, 0.710f, 0.150f, 0.060f}},
};

double lobe(double l, double mu, double s1, double s2)
{
  const double t = (l - mu) / (l < mu ? s1 : s2);
  return exp(-0.5 * t * t);
}

// Where the fit follows the locus, and the red end the locus keeps from
// there to 830 nm.
constexpr int kLocusFirst = 420, kLocusLast = 644;
constexpr double kRedEndX = 0.7347, kRedEndY = 0.2653;

void cmf(double l, double* x, double* y, double* z)
{
  *x = 1.056 * lobe(l, 599.8, 37.9, 31.0) + 0.362 * lobe(l, 442.0, 16.0, 26.7) - 0.065 * lobe(l, 501.1, 20.4, 26.2);
  *y = 0.821 * lobe(l, 568.8, 46.9, 40.5) + 0.286 * lobe(l, 530.9, 16.3, 31.1);
  *z = 1.217 * lobe(l, 437.0, 11.8, 36.0) + 0.681 * lobe(l, 459.0, 26.0, 13.8);
}

// Barycentric weights of (x, y) against the primaries, by Cramer's rule in
// x, y, z = 1 - x - y.
void weights(const Set& s, double x, double y, double* r, double* g, double* b)
{
  const double m[3][3] = {{s.rx, s.gx, s.bx}, {s.ry, s.gy, s.by}, {1 - s.rx - s.ry, 1 - s.gx - s.gy, 1 - s.bx - s.by}};
  const double v[3] = {x, y, 1 - x - y};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double out[3];
  for (int c = 0; c < 3; ++c) {
    double t[3][3];
    memcpy(t, m, sizeof t);
    for (int rr = 0; rr < 3; ++rr) t[rr][c] = v[rr];
    out[c] = d != 0 ? det(t) / d : 0;
  }
  *r = out[0];
  *g = out[1];
  *b = out[2];
}

} // namespace

struct ChromaCache {
  uint32_t flags = 0xFFFFFFFFu, w = 0, h = 0, matrix = 0;
  std::vector<uint32_t> full, band;
  std::vector<int32_t> left, right;
  std::vector<uint32_t> counts;
};

void WvFreeChromaCache(ChromaCache* c) { delete c; }

int32_t CWaveVector::DrawChromaticity(uint32_t w, uint32_t h, int32_t slot, ScopePicture* out, const ScopeSource* src)
{
  if (!out || !src || !src->data || slot < 0 || slot >= WV_SLOTS || out->kind != 1 || w == 0 || h == 0 ||
      w > out->width || h > out->height)
    return -1;
  switch (src->pixelType) {
  case 1: case 11: case 14: case 31: case 20: case 32: break;
  default: return -1;
  }
  ScopeSlot& s = m_slots[slot];
  m_scopeW = w;
  m_scopeH = h;
  m_scopeK = 1000;
  const uint32_t settings = s.settings;
  // The source's matrix and the primaries of its standard.
  const WvColour colour = ColourOf(src->height);
  const uint32_t code = WvCanvasMatrix(colour.standard, colour.full);
  const Set& prim = colour.standard == WV_BT601 ? k601 : colour.standard == WV_BT709 ? k709 : k2020;
  KVDrawSurface* reader = nullptr;
  if (GetDrawType(src->pixelType == 31 ? 14 : src->pixelType, src->width, src->height, src->pitch,
                  const_cast<uint8_t*>(src->data), &reader) != 0 || !reader)
    return -1;
  kvdrawSetMatrix(reader, code);

  ChromaCache*& cache = s.chromaCache;
  if (!cache) cache = new (std::nothrow) ChromaCache;
  if (!cache) {
    ReleaseDraw(reader);
    return -1;
  }
  ChromaCache& c = *cache;
  if (c.flags != settings || c.w != w || c.h != h || c.matrix != code) {
    c.flags = settings;
    c.w = w;
    c.h = h;
    c.matrix = code;
    c.full.assign(size_t(w) * h, 0xFF000000u);
    c.band.assign(size_t(w) * h, 0xFF000000u);
    c.left.assign(h, int32_t(w));
    c.right.assign(h, 0);
    std::vector<uint32_t> outline(size_t(w) * h, 0);
    KVDrawSurface* t = nullptr;
    if (GetDrawType(1, w, h, 4 * w, outline.data(), &t) == 0 && t) {
      kvdrawSetColor(t, 1, 1, 1, 1, 1);
      const int32_t x0 = int32_t(w * 0.17556022), y0 = int32_t(h) - int32_t(h * 0.0052938364);
      kvdrawMoveTo(t, x0, y0);
      for (int l = 360; l <= 829; ++l) {
        // The fit's tails are ratios of vanishing lobes that drift far from
        // the locus (towards x 0, y 1 past 650 nm, and x 0 below 405 nm),
        // which would cut the blue and magenta corner out of the diagram:
        // below 420 nm the locus stays at its 360 nm point and beyond the
        // fit's reddest point (644 nm) at the red end of the spectrum.
        if (l < kLocusFirst) continue;
        if (l > kLocusLast) {
          kvdrawLineTo(t, int32_t(floor(w * kRedEndX)), int32_t(h) - int32_t(floor(h * kRedEndY)));
          break;
        }
        double X, Y, Z;
        cmf(l, &X, &Y, &Z);
        const double S = X + Y + Z;
        if (S <= 0) continue;
        kvdrawLineTo(t, int32_t(floor(w * (X / S))), int32_t(h) - int32_t(floor(h * (Y / S))));
      }
      kvdrawLineTo(t, x0, y0);
      ReleaseDraw(t);
    }
    for (uint32_t m = 0; m < h; ++m) {
      const uint32_t row = h - 1 - m;
      const uint32_t* line = outline.data() + size_t(row) * w;
      int32_t i = int32_t(w), k = 0;
      for (uint32_t x = 0; x < w; ++x)
        if (line[x] == 0xFFFFFFFFu) {
          i = std::min(i, int32_t(x));
          k = int32_t(x);
        }
      c.left[m] = i;
      c.right[m] = k;
      for (int32_t x = i; x <= k; ++x) {
        double r, g, b;
        weights(prim, double(x) / w, double(m) / h, &r, &g, &b);
        r = std::min(1.0, std::max(0.0, r));
        g = std::min(1.0, std::max(0.0, g));
        b = std::min(1.0, std::max(0.0, b));
        const double top = std::max(r, std::max(g, b));
        if (top > 0) {
          r /= top;
          g /= top;
          b /= top;
        }
        const uint32_t px = 0xFF000000u + uint32_t(255 * r) * 65536u + uint32_t(255 * g) * 256u + uint32_t(255 * b);
        c.full[size_t(row) * w + x] = px;
        if (x < i + 6 || x > k - 6) c.band[size_t(row) * w + x] = px;
      }
    }
  }
  const bool invert = (settings & 0x100000u) != 0;
  const std::vector<uint32_t>& bg = invert ? c.band : c.full;
  for (uint32_t y = 0; y < h; ++y) memcpy(out->buf + size_t(y) * out->pitch, bg.data() + size_t(y) * w, size_t(w) * 4);

  // Triangles.
  KVDrawSurface* o = nullptr;
  if (GetDrawType(1, out->width, out->height, out->pitch, out->buf, &o) == 0 && o) {
    const float sc = invert ? 1.f : 0.f;
    kvdrawSetColor(o, 0, sc, sc, 1, 1);
    // The picture is shown scaled down to a tile (1024 rows into two or
    // three hundred): a line one pixel wide would be filtered away. Edges
    // are a pen of a 160th of the picture.
    const int32_t pen = int32_t(std::max<uint32_t>(1, std::min(w, h) / 160));
    for (const Triangle& t : kTriangles) {
      if (!(settings & t.bit)) continue;
      auto pt = [&](float x, float y, int32_t* px, int32_t* py) {
        *px = int32_t(floor(w * x));
        *py = int32_t(h) - int32_t(floor(h * y));
      };
      int32_t xy[6];
      pt(t.set.bx, t.set.by, &xy[0], &xy[1]);
      pt(t.set.gx, t.set.gy, &xy[2], &xy[3]);
      pt(t.set.rx, t.set.ry, &xy[4], &xy[5]);
      for (int32_t oy = -(pen / 2); oy < pen - pen / 2; ++oy)
        for (int32_t ox = -(pen / 2); ox < pen - pen / 2; ++ox) {
          kvdrawMoveTo(o, xy[0] + ox, xy[1] + oy);
          kvdrawLineTo(o, xy[2] + ox, xy[3] + oy);
          kvdrawLineTo(o, xy[4] + ox, xy[5] + oy);
          kvdrawLineTo(o, xy[0] + ox, xy[1] + oy);
        }
    }
    ReleaseDraw(o);
  }

  // Density of the active area's pixels. Each primary counts with its
  // share of the white point (XYZ of the primaries scaled so that equal
  // weights give the white point), so neutral pixels land on the white
  // point rather than on the centroid of the three primaries.
  double P[3][3]; // XYZ of red, green, blue at full weight
  {
    const double px[3] = {prim.rx, prim.gx, prim.bx}, py[3] = {prim.ry, prim.gy, prim.by};
    double scale[3];
    weights(prim, kWhiteX, kWhiteY, &scale[0], &scale[1], &scale[2]); // white = sum of scale_i (x_i, y_i, z_i)
    for (int i = 0; i < 3; ++i) {
      P[i][0] = scale[i] * px[i];
      P[i][1] = scale[i] * py[i];
      P[i][2] = scale[i] * (1 - px[i] - py[i]);
    }
  }
  c.counts.assign(size_t(w) * h, 0);
  const uint32_t top = std::min(m_activeT.load(), src->height), bottom = std::min(m_activeB.load(), src->height);
  const uint32_t left = std::min(m_activeL.load(), src->width), right = std::min(m_activeR.load(), src->width);
  for (uint32_t y = top; y < bottom; ++y)
    for (uint32_t x = left; x < right; ++x) {
      float c1, c2, c3, a;
      if (kvdrawGetPixelRGB(reader, int32_t(x), int32_t(y), &c1, &c2, &c3, &a) != 0) continue;
      const double X = c1 * P[0][0] + c2 * P[1][0] + c3 * P[2][0];
      const double Y = c1 * P[0][1] + c2 * P[1][1] + c3 * P[2][1];
      const double Z = c1 * P[0][2] + c2 * P[1][2] + c3 * P[2][2];
      const double S = X + Y + Z, sx = X, sy = Y;
      double px = kWhiteX, py = kWhiteY;
      if (S >= 0.1) {
        px = sx / S;
        py = sy / S;
      }
      if (!(px > 0 && px < 1 && py > 0 && py < 1)) continue;
      const int32_t r = std::min(int32_t(h) - 1, int32_t(floor(h - h * py)));
      const int32_t col = int32_t(floor(w * px));
      const uint32_t m = uint32_t(int32_t(h) - 1 - r);
      if (m >= h || !(c.left[m] < c.right[m]) || col < c.left[m] || col > c.right[m]) continue;
      static const int32_t d[5][2] = {{0, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}};
      for (const auto& n : d) {
        const int32_t xx = col + n[0], yy = r + n[1];
        if (xx >= 0 && yy >= 0 && xx < int32_t(w) && yy < int32_t(h)) ++c.counts[size_t(yy) * w + size_t(xx)];
      }
    }
  ReleaseDraw(reader);
  const bool black = (settings & 0x200000u) != 0;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(out->buf + size_t(y) * out->pitch);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t n = c.counts[size_t(y) * w + x];
      if (!n) continue;
      if (invert) {
        row[x] = c.full[size_t(y) * w + x];
        continue;
      }
      uint32_t v = uint32_t(std::min(1.0, n * 499.99997 / (double(w) * h)) * 255);
      if (black) v = 255 - v;
      row[x] = 0xFF000000u | v << 16 | v << 8 | v;
    }
  }
  return 0;
}
