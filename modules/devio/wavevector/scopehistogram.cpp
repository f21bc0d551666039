// Histogram and hue scopes: counts of the code values of the active
// picture (RGB, luma, YUV or hue/saturation/value) drawn as bars into a
// 32-bit picture, or the hue/saturation scope with hue along x and
// saturation along y.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kvlog.h"
#include "kvpool.h"
#include "scopecurve.h"
#include "wavevector.h"

namespace {

// Pixel reads of a source picture: components on 0..1 where code / 2^bits
// (so 0.5 is neutral chroma exactly), RGB on 0..1 of full range.
struct Reader {
  const ScopeSource& s;
  double kr, kb;
  bool full;
  // Y, U, V of pixel (x, y).
  void yuv(uint32_t x, uint32_t y, double* Y, double* U, double* V) const
  {
    const uint8_t* row = s.data + size_t(y) * s.pitch;
    switch (s.pixelType) {
    case 11: {
      const uint8_t* p = row + 4 * (x / 2);
      *Y = row[2 * x + 1] / 256.0;
      *U = p[0] / 256.0;
      *V = p[2] / 256.0;
      return;
    }
    case 14: case 31: {
      uint32_t w[4];
      memcpy(w, row + (x / 6) * 16, 16);
      const int j = int(x % 6);
      // Component i sits in word i / 3 at bit 10 * (i % 3). Pixel 4 of a group takes Y from 9
      // (word 3, bits 0 to 9), U from 8 (word 2, bits 20 to 29) and V from 10 (word 3, bits 10 to
      // 19).
      auto at = [&](int i) { return (w[i / 3] >> (10 * (i % 3))) & 1023u; };
      static const int ys[6] = {1, 3, 5, 7, 9, 11}, cs[6] = {0, 0, 4, 4, 8, 8};
      *Y = at(ys[j]) / 1024.0;
      *U = at(cs[j]) / 1024.0;
      *V = at(cs[j] + 2) / 1024.0;
      return;
    }
    default: {
      double r, g, b;
      // RGB types convert here and YUV types convert back in the default of rgb(), so the two
      // defaults call each other. A type with a case in neither switch would recurse without end,
      // which is why DrawHistogramScope refuses it first.
      rgb(x, y, &r, &g, &b);
      const double kg = 1 - kr - kb;
      *Y = kr * r + kg * g + kb * b;
      *U = 0.5 + (b - *Y) / (2 * (1 - kb));
      *V = 0.5 + (r - *Y) / (2 * (1 - kr));
      return;
    }
    }
  }
  void rgb(uint32_t x, uint32_t y, double* r, double* g, double* b) const
  {
    const uint8_t* row = s.data + size_t(y) * s.pitch;
    switch (s.pixelType) {
    case 1:
      *b = row[4 * x] / 255.0;
      *g = row[4 * x + 1] / 255.0;
      *r = row[4 * x + 2] / 255.0;
      return;
    case 20: {
      const uint32_t v = uint32_t(row[4 * x]) << 24 | uint32_t(row[4 * x + 1]) << 16 | uint32_t(row[4 * x + 2]) << 8 |
                         row[4 * x + 3];
      *r = (v >> 22) / 1023.0;
      *g = ((v >> 12) & 1023) / 1023.0;
      *b = ((v >> 2) & 1023) / 1023.0;
      return;
    }
    case 32: {
      uint16_t c[3];
      memcpy(c, row + size_t(x) * 6, 6);
      *r = c[0] / 65535.0;
      *g = c[1] / 65535.0;
      *b = c[2] / 65535.0;
      return;
    }
    default: {
      double Y, U, V;
      yuv(x, y, &Y, &U, &V);
      const double scale = s.pixelType == 11 ? 256.0 : 1024.0, maxc = scale - 1;
      double yy = Y, u = U - 0.5, v = V - 0.5;
      // Limited range has black at 16 and white at 235 of 256, times 4 for 10-bit codes: 940 gives
      // (940 - 64) / 876 = 1. Full range only stretches luma so that the highest code becomes 1.
      if (!full) {
        yy = (Y * scale - 16 * scale / 256) / (219 * scale / 256);
        u = u * scale / (224 * scale / 256);
        v = v * scale / (224 * scale / 256);
      } else {
        yy = Y * scale / maxc;
      }
      const double kg = 1 - kr - kb;
      *r = std::min(1.0, std::max(0.0, yy + 2 * (1 - kr) * v));
      *b = std::min(1.0, std::max(0.0, yy + 2 * (1 - kb) * u));
      *g = std::min(1.0, std::max(0.0, yy - (2 * (1 - kb) * kb * u + 2 * (1 - kr) * kr * v) / kg));
      return;
    }
    }
  }
};

// Codes 1003 and 1004 give BT.709 weights, 1005 to 1007 BT.2020, anything else BT.601. Code 1007
// pairs BT.2020 weights with limited range.
void matrixOf(uint32_t code, double* kr, double* kb, bool* full)
{
  *full = code == 1002 || code == 1004 || code == 1006;
  if (code == 1003 || code == 1004) {
    *kr = 0.2126;
    *kb = 0.0722;
  } else if (code >= 1005 && code <= 1007) {
    *kr = 0.2627;
    *kb = 0.0593;
  } else {
    *kr = 0.299;
    *kb = 0.114;
  }
}

// Channels must lie on 0..1, as a larger value would carry into the next byte. Products are
// truncated: 0.5 gives 127.
inline uint32_t pixel(double c1, double c2, double c3)
{
  return 0xFF000000u + uint32_t(255 * c1) * 65536u + uint32_t(255 * c2) * 256u + uint32_t(255 * c3);
}

// Walks six 60-degree sectors with channels between 0.05 and 0.5: 90 degrees is sector 1 with f =
// 0.5, giving 0.275, 0.5, 0.05. Callers must bring negative angles into range first.
void hueColour(int d, double* c1, double* c2, double* c3)
{
  if (d >= 360) {
    *c1 = 0.5;
    *c2 = *c3 = 0.05;
    return;
  }
  const double x = d / 60.0, f = x - floor(x);
  switch (int(x)) {
  case 0: *c1 = 0.5; *c2 = 0.5 - (1 - f) * 0.45; *c3 = 0.05; break;
  case 1: *c1 = 0.5 - f * 0.45; *c2 = 0.5; *c3 = 0.05; break;
  case 2: *c1 = 0.05; *c2 = 0.5; *c3 = 0.5 - (1 - f) * 0.45; break;
  case 3: *c1 = 0.05; *c2 = 0.5 - f * 0.45; *c3 = 0.5; break;
  case 4: *c1 = 0.5 - (1 - f) * 0.45; *c2 = 0.05; *c3 = 0.5; break;
  default: *c1 = 0.5; *c2 = 0.05; *c3 = 0.5 - f * 0.45; break;
  }
}

struct Canvas {
  ScopePicture* p;
  void put(int x, int y, uint32_t c)
  {
    if (x < 0 || y < 0 || uint32_t(x) >= p->width || uint32_t(y) >= p->height) return;
    memcpy(p->buf + size_t(y) * p->pitch + 4 * size_t(x), &c, 4);
  }
  void vline(int x, int y0, int y1, uint32_t c)
  {
    if (y0 > y1) std::swap(y0, y1);
    y0 = std::max(0, y0);
    y1 = std::min(int(p->height) - 1, y1);
    for (int y = y0; y <= y1; ++y) put(x, y, c);
  }
  // Clipped line from (x0, y0) to (x1, y1), both ends drawn.
  void line(int x0, int y0, int x1, int y1, uint32_t c)
  {
    const int dx = abs(x1 - x0), dy = -abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Integer error stepping: err decides which axis advances, and both may in one pass. The end
    // test follows put(), so a line of one point is still drawn; points outside the picture are
    // stepped through but not stored.
    int err = dx + dy;
    for (;;) {
      put(x0, y0, c);
      if (x0 == x1 && y0 == y1) return;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  void fill(uint32_t c)
  {
    for (uint32_t y = 0; y < p->height; ++y)
      for (uint32_t x = 0; x < p->width; ++x) memcpy(p->buf + size_t(y) * p->pitch + 4 * size_t(x), &c, 4);
  }
};

// Approximates atan2(v, u) on -pi..pi: u = v > 0 gives pi / 2 - 1 / 1.28 = 0.7895 instead of
// 0.7854. The formula depends on which component is larger, and a shift by pi then picks the
// quadrant. A neutral pixel gives 0.
double hueAngle(double u, double v)
{
  const double pi = M_PI;
  if (u == 0) return v > 0 ? pi / 2 : v < 0 ? -pi / 2 : 0;
  const double r = v / u;
  double t;
  if (fabs(r) >= 1) {
    t = pi / 2 - r / (r * r + 0.28);
    if (v < 0) t -= pi;
  } else {
    t = r / (1 + 0.28 * r * r);
    if (u < 0 && v >= 0) t += pi;
    if (u < 0 && v < 0) t -= pi;
  }
  return t;
}

// All bands share one job and only read it. Each writes its own 3 x WV_HIST_BINS stretch of hist,
// so counting needs no locks.
struct DirectJob {
  const ScopeSource* src;
  uint32_t first, bottom, left, right, bands;
  bool yuv;
  uint32_t* hist; // bands x 3 x WV_HIST_BINS
  float kr, kb;   // 32-bit RGB: the matrix of the luma and colour differences
};

void countBand(void* context, int band, int)
{
  const DirectJob& j = *static_cast<const DirectJob*>(context);
  const uint32_t n = j.bottom - j.first;
  // Neighbouring bands compute the same boundary, so no row is missed or counted twice: 1000 rows
  // in 3 bands split at 333 and 666.
  const uint32_t y0 = j.first + uint32_t(uint64_t(n) * band / j.bands), y1 = j.first + uint32_t(uint64_t(n) * (band + 1) / j.bands);
  uint32_t* h1 = j.hist + size_t(band) * 3 * WV_HIST_BINS;
  uint32_t* h2 = h1 + WV_HIST_BINS;
  uint32_t* h3 = h2 + WV_HIST_BINS;
  const ScopeSource& s = *j.src;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* row = s.data + size_t(y) * s.pitch;
    if (s.pixelType == 1) {
      // Full-range Y, U, V of the RGB pixel, rounded to 256 codes.
      const float kg = 1 - j.kr - j.kb, su = 1 / (2 * (1 - j.kb)), sv = 1 / (2 * (1 - j.kr));
      for (uint32_t x = j.left; x < j.right; ++x) {
        const float b = row[4 * x] / 255.f, g = row[4 * x + 1] / 255.f, r = row[4 * x + 2] / 255.f;
        const float y = j.kr * r + kg * g + j.kb * b;
        // White gives int(256.5) = 256, hence the clamp. Grey has b - y = 0 and lands in chroma
        // bin 128.
        ++h1[std::min(255, int(y * 256.f + 0.5f))];
        if (j.yuv) {
          ++h2[std::min(255, std::max(0, int((0.5f + (b - y) * su) * 256.f + 0.5f)))];
          ++h3[std::min(255, std::max(0, int((0.5f + (r - y) * sv) * 256.f + 0.5f)))];
        }
      }
      continue;
    }
    if (s.pixelType == 11) {
      for (uint32_t x = j.left; x < j.right; ++x) ++h1[row[2 * x + 1]];
      // Chroma is counted once per pixel, not per sample, so the three histograms get equal totals
      // and one clip level fits them all.
      if (j.yuv)
        for (uint32_t x = j.left; x < j.right; ++x) {
          ++h2[row[4 * (x / 2)]];
          ++h3[row[4 * (x / 2) + 2]];
        }
      continue;
    }
    // v210: six pixels in four words (U0 Y0 V0 | Y1 U1 Y2 | V1 Y3 U2 | Y4 V2 Y5).
    const uint32_t g0 = j.left / 6, g1 = (j.right + 5) / 6;
    // Groups are read whole and trimmed per pixel: left = 8 starts at group 1 and skips pixels 6
    // and 7.
    for (uint32_t g = g0; g < g1; ++g) {
      uint32_t w[4];
      memcpy(w, row + size_t(g) * 16, 16);
      const uint32_t ys[6] = {(w[0] >> 10) & 1023, w[1] & 1023, (w[1] >> 20) & 1023,
                              (w[2] >> 10) & 1023, w[3] & 1023, (w[3] >> 20) & 1023};
      const uint32_t us[3] = {w[0] & 1023, (w[1] >> 10) & 1023, (w[2] >> 20) & 1023};
      const uint32_t vs[3] = {(w[0] >> 20) & 1023, w[2] & 1023, (w[3] >> 10) & 1023};
      for (uint32_t k = 0; k < 6; ++k) {
        const uint32_t x = g * 6 + k;
        if (x < j.left || x >= j.right) continue;
        ++h1[ys[k]];
        if (j.yuv) {
          ++h2[us[k / 2]];
          ++h3[vs[k / 2]];
        }
      }
    }
  }
}

// The hue/saturation picture from the counts its pixels hold: per hue
// column the outer saturation edge (the first row from the top with a
// count above a small share of the largest), grey levels for the counts,
// the hue's colour inside the edge, and the edge rows as the captured
// calibration curve when a capture is pending. With `showReference` the
// reference curve is drawn over it.
void drawHueSaturation(uint32_t a, ScopePicture* out, uint32_t f, uint32_t hsMax, bool showReference)
{
  const uint32_t b = out->height, w = std::min(a, out->width);
  const uint32_t n = std::max<uint32_t>(1, std::min<uint32_t>(hsMax, 32768));
  // The edge threshold follows the largest count: 10000 gives 8, so the first count of 9 or more
  // marks the edge, while below 1250 a single pixel is enough.
  const double t = n * 0.0008;
  // The row that stands for curve value 0. Captured values are R - row and the reference is drawn
  // at R - value, so both need the same R.
  const int32_t R = int32_t(0.729 * b);
  bool captureMain = false, captureReference = false;
  int32_t reference[WV_CURVE_VALUES];
  WvCurveShowReference(showReference);
  WvCurveRead(nullptr, reference, nullptr, &captureMain, &captureReference, nullptr);
  const bool capture = captureMain || captureReference;
  int32_t captured[WV_CURVE_VALUES] = {};
  // With n = 10000, count 7 truncates to step 0 and grey 35, count 9 to step 1 and grey 255, and
  // count 16 to step 2 and 475 % 256 = 219, so the levels cycle.
  auto grey = [&](uint32_t count) {
    const uint32_t g = (uint32_t(1250.0 / n * count) * 220 + 35) % 256;
    return 0xFF000000u | g << 16 | g << 8 | g;
  };
  const int32_t low = int32_t(0.9 * b);
  for (uint32_t i = 0; i < w; ++i) {
    const uint32_t d = std::min<uint32_t>(WV_CURVE_VALUES - 1, uint32_t(double(i) / a * 360));
    double c1, c2, c3;
    hueColour(int(d), &c1, &c2, &c3);
    const uint32_t hue = pixel(c1, c2, c3);
    bool edge = false;
    for (uint32_t j = 0; j < b; ++j) {
      uint32_t* px = reinterpret_cast<uint32_t*>(out->buf + size_t(j) * out->pitch) + i;
      // Up to here the pixel is a count. The branches below replace it with a colour, so each cell
      // must be read exactly once.
      const uint32_t count = *px;
      if (!edge) {
        if (count > t) {
          edge = true;
          *px = grey(count);
          if (capture) {
            const int32_t v = R - int32_t(j);
            int32_t& c = captured[d];
            // Several columns can share a degree. They are averaged pairwise, 100 then 104 giving
            // 102, with 0 meaning no value yet; an edge in the bottom tenth of the picture
            // replaces the average.
            if (i == 0) c = v;
            else if (int32_t(j) >= low) c = v + 1;
            else c = c != 0 ? (c + v) / 2 : v;
          }
          continue;
        }
        *px = count ? grey(count) : 0xFF000000u;
      } else {
        *px = count < t ? hue : grey(count);
      }
    }
    // A hue without an edge enters the reference as the value of the bottom row. A main capture
    // keeps what the degree already had, or 0.
    if (!edge && captureReference) captured[d] = R - int32_t(b) + 1;
  }
  if (capture) {
    // Curves are kept on the scale of 1024 bins: 400 captured at 4096 and 25 at a small size both
    // store 100. The reference drawing below and curveScale in DrawHistogramScope undo this, so
    // all three must change together.
    for (int32_t& v : captured) v = f == 4096 ? v / 4 : f == 1024 ? v : v * 4;
  }
  if (showReference) {
    // Drawn after the loop above, which would otherwise take the line's pixels for counts.
    Canvas cv{out};
    int px = 0, py = 0;
    for (uint32_t i = 0; i < w; ++i) {
      const uint32_t d = std::min<uint32_t>(WV_CURVE_VALUES - 1, uint32_t(double(i) / a * 360));
      const int32_t v = f == 4096 ? reference[d] * 4 : f == 1024 ? reference[d] : reference[d] / 4;
      const int y = R - v;
      if (i > 0) cv.line(px, py, int(i), y, 0xFFFFFFFFu);
      px = int(i);
      py = y;
    }
  }
  if (captureReference) WvCurveCaptured(captured, true);
  else if (captureMain) WvCurveCaptured(captured, false);
}

} // namespace

// Counts bands of rows separately and adds them to h1, h2 and h3, which the caller must have
// zeroed. Needs first < bottom, since the row count is an unsigned difference.
void CWaveVector::CountDirect(const ScopeSource* src, uint32_t first, uint32_t bottom, uint32_t left, uint32_t right,
                              bool yuv, uint32_t* h1, uint32_t* h2, uint32_t* h3)
{
  const uint32_t rows = bottom - first;
  // A band has at least 64 rows: 1080 rows allow at most 16 bands, and fewer than 128 rows make
  // one.
  const uint32_t bands = std::max<uint32_t>(1, std::min<uint32_t>(uint32_t(std::max(1, kvPoolParticipants())), rows / 64));
  std::vector<uint32_t> parts(size_t(bands) * 3 * WV_HIST_BINS, 0);
  double kr = 0.299, kb = 0.114;
  if (src->matrix == 1003 || src->matrix == 1004) {
    kr = 0.2126;
    kb = 0.0722;
  } else if (src->matrix >= 1005 && src->matrix <= 1007) {
    kr = 0.2627;
    kb = 0.0593;
  }
  DirectJob j{src, first, bottom, left, right, bands, yuv, parts.data(), float(kr), float(kb)};
  // If the pool declines, the bands are counted here in turn. The merge below relies on all bands
  // being finished when the call returns.
  if (bands == 1 || !kvPoolTryRun(int(bands), countBand, &j, int(bands)))
    for (uint32_t b = 0; b < bands; ++b) countBand(&j, int(b), 0);
  for (uint32_t b = 0; b < bands; ++b) {
    const uint32_t* p = parts.data() + size_t(b) * 3 * WV_HIST_BINS;
    for (uint32_t i = 0; i < WV_HIST_BINS; ++i) {
      h1[i] += p[i];
      h2[i] += p[WV_HIST_BINS + i];
      h3[i] += p[2 * WV_HIST_BINS + i];
    }
  }
}

// Picks mode and bin count from the slot, counts the active area, clips and stores the counts,
// then draws. A bad argument or source type returns -1 with the picture untouched.
int32_t CWaveVector::DrawHistogramScope(uint32_t a, uint32_t b, int32_t slot, ScopePicture* out, const ScopeSource* src)
{
  if (!out || !src || !src->data || slot < 0 || slot >= WV_SLOTS || out->kind != 1 || a == 0 || b == 0) return -1;
  switch (src->pixelType) {
  case 1: case 11: case 14: case 31: case 20: case 32: break;
  default: return -1; // no reads for this source
  }
  ScopeSlot& s = m_slots[slot];
  const uint32_t settings = s.settings;
  const bool rgbMode = (settings & WV_SET_RGBHIST) != 0;
  const bool onlyLuma = (settings & WV_SET_ONLYLUMA) != 0, hsv = (settings & WV_SET_HSV) != 0;
  enum { RGB, LUMA, HS, HSV, YUV } mode =
      rgbMode ? RGB : (onlyLuma && !hsv) ? LUMA : (onlyLuma && hsv) ? HS : hsv ? HSV : YUV;
  // Luma and hue/saturation use the whole height, the others a third per graph. A graph below 1024
  // rows has one bin per row, then 1024 bins, and 4096 from 4096 rows: b = 768 in YUV gives H1 = f
  // = 256.
  const uint32_t H1 = (mode == LUMA || mode == HS) ? b : b / 3;
  const uint32_t f = H1 < 1024 ? std::max<uint32_t>(H1, 1) : H1 < 4096 ? 1024 : 4096;
  const double e = double(H1);
  const uint32_t h = src->height;
  m_scopeW = a;
  m_scopeH = b / 3;
  m_scopeK = 1000;

  // Colour matrix of the reads.
  const bool fullScale = (settings & WV_SET_FULLSCALE) != 0;
  // The standard is the engine's one rule; the range is the scope's own:
  // full with fullscale, and for deep RGB sources of HD height.
  uint32_t bits = 0;
  VideoTraits(nullptr, &bits);
  const int32_t standard = ColourOf(h).standard;
  const bool deep = bits == 30 || bits == 48 || bits == 64;
  const uint32_t code = WvCanvasMatrix(standard, fullScale || (deep && h > 625 && h < 2160));
  Reader rd{*src, 0, 0, false};
  matrixOf(code, &rd.kr, &rd.kb, &rd.full);

  // Sampling by the slot's quality value.
  const uint32_t top0 = std::min(m_activeT.load(), h), bottom = std::min(m_activeB.load(), h);
  const uint32_t left = std::min(m_activeL.load(), src->width), right = std::min(m_activeR.load(), src->width);
  const int32_t p = s.quality;
  double step = p > 0 ? std::max(1.0, 100.0 / p) : 1.0;
  if (bottom - std::min(bottom, top0) < 10) step = 1;
  // Quality 40 gives a step of 2.5: columns advance by 2, while rows carry the half in acc and
  // visit 0, 2, 5, 7 and 10. Quality 0 or less reads every pixel.
  const uint32_t o = uint32_t(step);
  const double frac = step - o;
  uint32_t first = top0;
  const uint32_t blanking = m_blankingLines.load();
  if (m_option.load() == 0 && top0 < blanking && bottom >= h) first = blanking;

  std::vector<uint32_t> hist(3 * size_t(WV_HIST_BINS), 0);
  uint32_t* h1 = hist.data();
  uint32_t* h2 = h1 + WV_HIST_BINS;
  uint32_t* h3 = h2 + WV_HIST_BINS;
  const uint32_t L = f - 1;
  // The range is tested before the cast, because converting a negative or too large double to
  // uint32_t is undefined.
  auto clampBin = [&](double v) -> uint32_t { return v <= 0 ? 0 : v >= L ? L : uint32_t(v); };
  auto roundBin = [&](double v) { return clampBin(floor(v + 0.5)); };
  const double k = (bits == 48 || bits == 64) ? (f == 1024 ? 7.48 : f == 4096 ? 14.96 : 1.87) : 1.87;
  uint32_t hsMax = 0;
  // The applied calibration curve of the hue/saturation scope, unless a
  // capture into it is pending.
  int32_t curve[WV_CURVE_VALUES];
  bool captureMain = false;
  if (mode == HS) WvCurveRead(curve, nullptr, nullptr, &captureMain, nullptr, nullptr);
  const double curveScale = f == 4096 ? 4.0 : f == 1024 ? 1.0 : 0.25;
  if (mode == HS) {
    // In this mode the output pixels are the counters, so they start at 0 rather than opaque
    // black.
    Canvas c{out};
    c.fill(0);
  }
  double acc = 0;
  uint32_t rows = 0;
  // Every pixel of an 8-bit or v210 picture in the luma or YUV modes: the
  // codes are the bins; bands of rows are counted on the worker pool.
  const bool direct = (mode == LUMA || mode == YUV) && o == 1 && first < bottom && left < right &&
                      (((src->pixelType == 11 || src->pixelType == 1) && f == 256 && H1 == 256) ||
                       ((src->pixelType == 14 || src->pixelType == 31) && f == 1024 && H1 == 1024));
  // Taken only when a graph has as many rows as the source has codes, 256 or 1024, so a code
  // indexes its bin unscaled. rows must still be set, as the clip level uses it.
  if (direct) {
    rows = bottom - first;
    CountDirect(src, first, bottom, left, right, mode == YUV, h1, h2, h3);
    first = bottom; // the loop below has nothing left
  }
  for (uint32_t y = first; y < bottom; y += o) {
    ++rows;
    const uint8_t* row = src->data + size_t(y) * src->pitch;
    {
      for (uint32_t x = left; x < right; x += o) {
        if (mode == RGB) {
          double r, g, bl;
          if (src->pixelType == 20 && (bits == 10 || bits == 30)) {
            uint32_t v;
            memcpy(&v, row + 4 * size_t(x), 4);
            v = __builtin_bswap32(v);
            ++h1[std::min<uint32_t>(v >> 22, L)];
            ++h2[std::min<uint32_t>((v >> 12) & 1023, L)];
            ++h3[std::min<uint32_t>((v >> 2) & 1023, L)];
            continue;
          }
          rd.rgb(x, y, &r, &g, &bl);
          ++h1[roundBin(e * r)];
          ++h2[roundBin(e * g)];
          ++h3[roundBin(e * bl)];
          continue;
        }
        double Y, U, V;
        rd.yuv(x, y, &Y, &U, &V);
        if (mode == LUMA) {
          ++h1[roundBin(e * Y)];
        } else if (mode == YUV) {
          ++h1[roundBin(e * Y)];
          ++h2[roundBin(e * U)];
          ++h3[roundBin(e * V)];
        } else {
          const double u = U - 0.5, v = V - 0.5;
          const double t = hueAngle(u, v);
          // Maps the angle to 0..f, adds an offset and wraps. At f = 256 a neutral pixel has t = 0
          // and lands on 128 + 57 = 185, while t = pi reaches 313 and wraps to 57.
          const uint32_t hue = uint32_t(uint64_t(floor((t + M_PI) * f / (2 * M_PI) + floor(0.225 * f))) % f);
          const double sat = sqrt(u * u + v * v) * e * k;
          if (mode == HSV) {
            ++h1[std::min(hue, L)];
            ++h2[clampBin(floor(sat))];
            ++h3[roundBin(e * Y)];
          } else {
            // Rows stay inside the picture whatever the saturation (a
            // neutral pixel would fall one row below it).
            int64_t r = int64_t(f) - int64_t(clampBin(floor(sat)));
            if (!captureMain) {
              // Shifts the pixel by its hue's curve value, scaled to f: 10 at f = 4096 is 40 rows
              // down. A pixel pushed above row 1 is dropped, one pushed below the picture is held
              // on the last row.
              r += int64_t(curve[std::min<uint32_t>(WV_CURVE_VALUES - 1, uint32_t(uint64_t(hue) * 360 / a))] * curveScale);
              if (r < 1) continue;
            }
            r = std::min<int64_t>(std::max<int64_t>(r, 1), int64_t(out->height) - 1);
            if (hue < out->width && r >= 0) {
              uint32_t* px = reinterpret_cast<uint32_t*>(out->buf + size_t(r) * out->pitch) + hue;
              hsMax = std::max(hsMax, ++*px);
            }
          }
        }
      }
    }
    acc += frac;
    if (acc >= 1) {
      acc -= 1;
      ++y;
    }
  }

  // Clip level and the largest bins.
  const double clip = double((right - left) / std::max<uint32_t>(o, 1)) * (double(rows) / 1.0) / (double(f) / 16.0) *
                      (mode == RGB ? 4 : 1);
  // The clip level is 16 times the mean bin count, 64 times for RGB: 1920 x 1080 samples in 256
  // bins average 8100 and clip at 129600, so one dominant code cannot flatten the other bars.
  const uint32_t c = clip >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(clip);
  // Starting at 1 keeps the bar divisions valid when a histogram is empty.
  uint32_t largest[3] = {1, 1, 1};
  for (int hh = 0; hh < 3; ++hh)
    for (uint32_t i = 0; i < f; ++i) {
      uint32_t& v = hist[size_t(hh) * WV_HIST_BINS + i];
      v = std::min(v, c);
      largest[hh] = std::max(largest[hh], v);
    }
  {
    std::lock_guard<std::recursive_mutex> g(s.scopeLock);
    // Allocated once and reused; if that fails the picture is still drawn. histBins tells how many
    // bins of each WV_HIST_BINS stretch are in use.
    if (!s.histCounts) s.histCounts = new (std::nothrow) uint32_t[3 * WV_HIST_BINS];
    if (s.histCounts) {
      memcpy(s.histCounts, hist.data(), hist.size() * sizeof(uint32_t));
      s.histBins = f;
    }
  }

  Canvas cv{out};
  // Returns before the black fill, which would wipe the counts still held in the picture.
  if (mode == HS) {
    drawHueSaturation(a, out, f, hsMax, (settings & 0x10u) != 0);
    return 0;
  }
  cv.fill(0xFF000000u);
  const uint32_t B = b / 3;
  if (mode == RGB) {
    static const double pens[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    for (int band = 0; band < 3; ++band) {
      const int yk = band == 0 ? int(H1) - 1 : int((band + 1) * B) - 1;
      const uint32_t col = pixel(pens[band][0], pens[band][1], pens[band][2]);
      for (uint32_t i = 0; i < a; ++i) {
        const uint32_t bin = (f == a || i == 0) ? i : std::min<uint32_t>(L, uint32_t(uint64_t(i) * f / a + 1));
        const uint32_t cnt = hist[size_t(band) * WV_HIST_BINS + bin];
        // The fullest bin is f - 1 pixels high: a count of 500 against 1000 at f = H1 = 256 gives
        // 127, so the first band's bar runs from row 128 to 255.
        const int top = std::max(0, std::min(yk - int(uint64_t(cnt) * (f - 1) / largest[band]), int((band + 1) * L)));
        cv.vline(int(i), top, yk, col);
      }
    }
    return 0;
  }
  const int q = f == 1024 ? 2 : f == 4096 ? 4 : 0;
  const int nHist = mode == LUMA ? 1 : 3;
  for (int hh = 0; hh < nHist; ++hh) {
    // The zeroing below follows the filling of largest and histCounts, so the removed bins still
    // affect the bar scale and stay in the stored counts.
    uint32_t* H = hist.data() + size_t(hh) * WV_HIST_BINS;
    // The extreme bins hold the clipped and blanking codes: not drawn.
    for (uint32_t i : {0u, 1u, 3u, f - 2, f - 1, f}) H[i] = 0;
    const int bottom = int(H1) - 1 + hh * int(B);
    for (uint32_t i = 0; i < std::min(a, f); ++i) {
      uint32_t col;
      if (mode == HSV) {
        if (hh == 0) {
          // Hue runs backwards along x with an offset: at a = 256, column 0 gives 260 and column
          // 200 gives 78 - 100 = -22, wrapped to 338.
          int d = int(360 * (a - i) / a) - 100;
          if (d < 0) d += 360;
          double c1, c2, c3;
          hueColour(d % 360, &c1, &c2, &c3);
          col = pixel(c1, c2, c3);
        } else {
          col = pixel(1, 1, 1);
        }
      } else {
        // Sets apart bins outside 16 to 239 of 256, shifted to the bin count: q = 2 moves the
        // limits to 64 and 960.
        col = (i < (16u << q) || i >= (240u << q)) ? pixel(0, 1, 1) : pixel(1, 1, 1);
      }
      const uint64_t scale = hh == 0 ? f : f - 1;
      const int lim = int(L) * (hh + 1);
      const int top = std::max(0, std::min(bottom - int(scale * H[i] / largest[hh]), lim));
      cv.vline(int(i), top, bottom, col);
    }
  }
  return 0;
}
