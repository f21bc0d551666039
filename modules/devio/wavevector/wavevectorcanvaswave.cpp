// The waveforms (Y'CbCr, luma only and RGB) on the application's shared
// canvas: each sample of the analysed region becomes a point of the slot's
// rectangle, placed as the scope renderer's waveform program places it over
// the waveform graticule of that size, and the points of one place add up
// as the renderer's additive blending adds them.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include "wavevector.h"

namespace {

// The placement parameters the renderer sets for a waveform slot.
struct WaveLayout {
  // traceMode 0 stacks the planes in three rows, 1 sets them side by side (or shows luma alone), 3
  // lays them over each other. planeKind is 1 for Y'CbCr and 0 for RGB.
  int traceMode = 0, zoomCode = 2, planeKind = 1, lumaOnly = 0, transferScale = 0, overlayParade = 0, tint = 1;
  float pqFactor = 1.0f;
};

int zoomCodeOf(uint32_t s)
{
  // Two settings bits, 25 and 26, pick the entry, so the index stays within 0 to 3; place() turns
  // the code into a scale factor of 1 to 4.
  static const int codes[4] = {2, 1026, 2050, 4194};
  return codes[(s >> 25) & 3];
}

// Where the PQ or HLG scale of the graticule puts 10-bit code v, for the
// single (0), parade (1) or top stacked row (2) layout.
double hdrRow(const WaveLayout& k, double v, double H, int layout)
{
  // The single layout rounds its height down to an even number: H = 1002 gives 901, then 900.
  const double h0 = layout == 0 ? floor(0.9 * H) - fmod(floor(0.9 * H), 2.0)
                    : layout == 1 ? H
                                  : floor(floor(H / 3.0) * 0.9);
  const bool pq = k.transferScale == 1;
  const double g = floor(h0 * ((pq && layout == 1) ? 0.9090909090909091 : 0.8888888888888888));
  // Top margin: the stacked layout splits the spare height into four gaps around three rows, the
  // others centre one row.
  const double m = layout == 2 ? (H - 3.0 * g) * 0.25 : (H - g) * 0.5;
  const double e = g * 84.0 / 1023.0;
  if (!pq) {
    const double b = g * 875.0 / 1023.0;
    return floor(floor(e + floor(m)) + b) - (v - 64.0) * b / 876.0;
  }
  // The PQ scale runs from 64 * factor at the bottom to 940 / factor at the top. With a factor of
  // 1 that is 64 to 940, and b becomes 875 * g / 1023 as in the branch above.
  const double f = 64.0 * k.pqFactor, r = 940.0 / k.pqFactor - f, b = (939.0 - floor(f)) * g / 1023.0;
  return floor(floor(e + floor(m)) + b) - (v - f) * b / r;
}

// The point of code fraction u (10-bit code v) of plane `plane` at
// fraction `along` of its row, in a W x H rectangle.
void place(const WaveLayout& k, int plane, double u, double v, double along, double W, double H, int32_t* px,
           int32_t* py)
{
  // The trace takes the middle 80 percent of the width: W = 200 gives w = 160 and L = 20, and
  // parade columns of 53 starting at 20, 73 and 126.
  const double w = floor(0.8 * W), L = floor((W - w) / 2.0), third = floor(w / 3.0);
  const bool hdr = k.planeKind == 1 && k.transferScale != 0;
  double x, y;
  if (k.planeKind == 1 && ((k.traceMode == 1 && k.lumaOnly == 0) || (k.traceMode == 3 && k.overlayParade != 0))) {
    const bool overlay = k.traceMode == 3;
    const double g = floor(0.9 * H);
    // y0 is the row of code 64. H = 1000 without an HDR scale gives g = 900 and y0 = 884, so code
    // 940 lands near row 113.
    const double y0 = hdr ? hdrRow(k, k.transferScale == 1 ? 64.0 * k.pqFactor : 64.0, H, 1)
                          : floor(floor(H / 2.0) + g * 438.0 / 1023.0) - 1.0;
    y = y0 - (v - 64.0) * g / 1023.0;
    // On an HDR scale luma, and every plane of an overlay, follow the graticule's own spacing.
    // Parade chroma keeps the linear spacing and shares only the base row.
    if (hdr && (plane == 0 || overlay)) y = hdrRow(k, v, H, 1);
    x = overlay ? L + along * w : L + plane * third + along * third;
  } else if (k.traceMode == 1 && k.lumaOnly == 0) {
    // RGB parade works on the fraction u: 1.0 lies at the top of the centred area and 0.0 at its
    // bottom.
    const double g2 = floor(floor(0.9 * H) * 0.8888888888888888);
    y = floor(H / 2.0) - floor(g2 / 2.0) + g2 * (1.0 - u);
    x = L + plane * third + along * third;
  } else {
    const bool single = k.traceMode != 0;
    const bool overlay = k.traceMode == 3;
    const double c = single ? floor(0.9 * H) : floor(floor(H / 3.0) * 0.9);
    const double g = floor(c * 0.8888888888888888);
    // With H = 300 each stacked row is 80 high, and the rows start at 15, 110 and 205, which
    // leaves 15 above, between and below.
    double top = single ? floor(H / 2.0) - floor(g * 0.5) : floor((H - 3.0 * g) * 0.25);
    if (!single) top += plane * floor((H - 3.0 * g) * 0.25 + g);
    if (k.planeKind == 0) {
      y = top + g * (1.0 - u);
    } else if (plane == 0 || overlay) {
      const double z = k.zoomCode == 1026 ? 2.0 : k.zoomCode == 2050 ? 3.0 : k.zoomCode == 4194 ? 4.0 : 1.0;
      // A larger zoom code squeezes the luma range: code 940 moves down by 2, 3 or 4 times its
      // offset, while the span to code 64 shrinks to 5/6, 2/3 or 1/2.
      const double f = z == 2.0 ? 0.8333333333 : z == 3.0 ? 0.6666666666 : z == 4.0 ? 0.5 : 1.0;
      y = floor(top + g * 84.0 / 1023.0 * z) + (940.0 - v) / 876.0 * (g * 875.0 / 1023.0) * f;
      if (hdr) y = hdrRow(k, v, H, single ? 0 : 2);
    } else {
      // Chroma spans 896 codes, 960 at the top and 64 at the bottom, so the neutral code 512 sits
      // midway.
      y = floor(g * 64.0 / 1023.0 + top) + (960.0 - v) / 896.0 * (g * 895.0 / 1023.0);
    }
    x = L + along * w;
  }
  *px = int32_t(floor(x));
  *py = int32_t(floor(y));
}

} // namespace

// Returns a region that is not empty for a non-empty picture; right and bottom are exclusive.
void CWaveVector::AnalysedRows(uint32_t w, uint32_t h, uint32_t* l, uint32_t* t, uint32_t* r, uint32_t* b) const
{
  uint32_t L, T, R, B;
  GetActiveArea(&L, &T, &R, &B);
  // Unset edges take the picture's; an empty region analyses the whole.
  L = L == 0xFFFFFFFFu ? 0 : L;
  T = T == 0xFFFFFFFFu ? 0 : T;
  R = (R == 0xFFFFFFFFu || R > w) ? w : R;
  B = (B == 0xFFFFFFFFu || B > h) ? h : B;
  // Each axis falls back by itself, after the clamping above. With w = 1920 and L = 2000, R is at
  // most 1920, so the full width is used while the rows stay as set.
  if (R <= L) L = 0, R = w;
  if (B <= T) T = 0, B = h;
  *l = L;
  *t = T;
  *r = R;
  *b = B;
}

// Expects planes one after another: RGB at full size each, Y'CbCr with two chroma planes of half
// width. Points are summed in a private buffer first, so the canvas is locked only for the final
// copy.
void CWaveVector::PaintWaveOnOverlay(int32_t slot, const uint8_t* planes, uint32_t w, uint32_t h, bool eightBit,
                                     bool rgb, uint32_t stamp)
{
  // A width below 2 would make the chroma planes zero samples wide, and the position below divides
  // by that width.
  if (!planes || slot < 0 || slot >= WV_SLOTS || w < 2 || h == 0) return;
  const ScopeSlot& s = m_slots[slot];
  const int32_t rx = s.x, ry = s.y, rw = s.width, rh = s.height;
  if (rw <= 0 || rh <= 0) return;
  // Comes back with a reference that each later exit must release, or null when there is no canvas
  // or this stamp was already plotted for the slot.
  KVDrawSurface* canvas = TakeOverlay(slot, stamp);
  if (!canvas) return;
  const uint32_t settings = s.settings;
  const bool luma = !rgb && (settings & WV_SET_ONLYLUMA) != 0;
  const bool parade = (settings & WV_SET_PARADE) != 0;
  WaveLayout k;
  k.tint = (settings & 1) ? 0 : 1;
  k.overlayParade = parade ? 1 : 0;
  if (rgb) {
    k.traceMode = parade ? 1 : 0;
    k.zoomCode = 0;
    k.planeKind = 0;
  } else {
    const uint32_t transfer = m_viewTransfer.load();
    k.transferScale = transfer == 1 ? 1 : transfer == 0x4000 ? 2 : 0;
    k.pqFactor = PqPeakFactor(settings);
    k.zoomCode = zoomCodeOf(settings);
    if (luma) {
      k.lumaOnly = 1;
      k.traceMode = 1;
    } else {
      // Bit 30 wins over parade; the parade bit then only changes the vertical placement, through
      // overlayParade.
      k.traceMode = (settings & (1u << 30)) ? 3 : parade ? 1 : 0;
    }
  }
  // Intensity is a percentage held between 2 and 100. At 100 a hit adds 0.25 to a channel of
  // weight 1, so four hits saturate it; at 50 it takes eight.
  const double glow = std::min(std::max(s.intensity / 100.0, 0.02), 1.0) * 0.25;
  const size_t cells = size_t(rw) * size_t(rh);
  std::unique_ptr<float[]> sum(new (std::nothrow) float[3 * cells]);
  if (!sum) {
    ReleaseDraw(canvas);
    return;
  }
  std::fill(sum.get(), sum.get() + 3 * cells, 0.0f);
  uint32_t L, T, R, B;
  AnalysedRows(w, h, &L, &T, &R, &B);
  const size_t wh = size_t(w) * h;
  const int count = luma ? 1 : 3;
  for (int p = 0; p < count; ++p) {
    // Y'CbCr chroma planes are half as wide as the picture.
    const bool half = !rgb && p > 0;
    const uint32_t pw = half ? w / 2 : w;
    // Counted in samples, not bytes: at 1920 x 1080 Cb starts at 2073600 and Cr at 3110400. Words
    // double the offset when read.
    const size_t offset = rgb ? size_t(p) * wh : p == 1 ? wh : p == 2 ? wh + wh / 2 : 0;
    double c[3] = {0.7, 1.0, 0.7};
    if (k.tint) {
      static const double ycc[3][3] = {{0.8, 1.0, 0.8}, {0.4, 0.4, 1.0}, {1.0, 0.4, 0.4}};
      static const double rgbc[3][3] = {{1.0, 0.2, 0.2}, {0.2, 1.0, 0.2}, {0.3, 0.3, 1.0}};
      memcpy(c, rgb ? rgbc[p] : ycc[p], sizeof c);
    }
    // The 0.3 floor keeps each channel partly lit, so dense places of a tinted trace drift towards
    // white.
    const float add[3] = {float(glow * (0.3 + 0.7 * c[0])), float(glow * (0.3 + 0.7 * c[1])),
                          float(glow * (0.3 + 0.7 * c[2]))};
    // The chroma columns are widened to cover odd edges: L = 101 and R = 201 give 50 up to, but
    // not including, 101.
    const uint32_t cl = half ? L / 2 : L, cr = half ? (R + 1) / 2 : R;
    for (uint32_t j = T; j < B; ++j)
      for (uint32_t i = cl; i < cr && i < pw; ++i) {
        double u;
        const size_t at = offset + size_t(j) * pw + i;
        if (eightBit) {
          u = planes[at] / 255.0;
        } else {
          uint16_t v16;
          memcpy(&v16, planes + 2 * at, 2);
          // The 10-bit code sits in the top bits: 940 is stored as 60160, and 60160 / 65472 * 1023
          // is 940 again. Low bits set on code 1023 would exceed 1, hence the limit.
          u = std::min(v16 / (64.0 * 1023.0), 1.0);
        }
        // Eight-bit codes are scaled by four, so 16 and 235 meet the graticule's 64 and 940.
        const double v = eightBit ? u * 1020.0 : u * 1023.0;
        int32_t x, y;
        place(k, p, u, v, (i + 0.5) / pw, rw, rh, &x, &y);
        // place() does not clip, and codes outside the nominal range can leave the rectangle;
        // without this test the sum below would be written out of bounds.
        if (x < 0 || y < 0 || x >= rw || y >= rh) continue;
        float* o = sum.get() + 3 * (size_t(y) * size_t(rw) + size_t(x));
        o[0] += add[0];
        o[1] += add[1];
        o[2] += add[2];
      }
  }
  if (kvdrawLock(canvas, -1) == 0) {
    const int32_t cw = int32_t(kvdrawWidth(canvas)), ch = int32_t(kvdrawHeight(canvas));
    uint8_t* px = static_cast<uint8_t*>(kvdrawPixels(canvas));
    const uint32_t pitch = kvdrawBytesPerLine(canvas);
    if (px && kvdrawPixelType(canvas) == 1) {
      auto byte = [](float f) { return uint8_t(lround(std::min(f, 1.0f) * 255.0f)); };
      // Clipped to the canvas, while y - ry still finds the right cell: with ry = -10 the first
      // canvas row shows row 10 of the sums.
      for (int32_t y = std::max(0, ry); y < ry + rh && y < ch; ++y)
        for (int32_t x = std::max(0, rx); x < rx + rw && x < cw; ++x) {
          const float* v = sum.get() + 3 * (size_t(y - ry) * size_t(rw) + size_t(x - rx));
          uint8_t* o = px + size_t(y) * pitch + 4 * size_t(x);
          // The sums are in R, G, B order and the canvas stores B, G, R. Cells without a point are
          // written as opaque black, which wipes the previous trace.
          o[0] = byte(v[2]);
          o[1] = byte(v[1]);
          o[2] = byte(v[0]);
          o[3] = 255;
        }
    }
    kvdrawUnlock(canvas);
    kvdrawSignalChange(canvas);
  }
  ReleaseDraw(canvas);
}
