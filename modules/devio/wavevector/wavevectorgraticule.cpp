// Graticule records of the vector and waveform scopes.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "wavevectorbuild.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

ScopeSegment seg(double x1, double y1, double x2, double y2)
{
  return ScopeSegment{int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2)};
}

struct Target {
  double theta, f100, f75;
};

// A target entry at angle theta (degrees, screen y down) and radius factor
// f of a circle of radius r centred in the box.
void addVectorTarget(int32_t left, int32_t top, int32_t bw, int32_t bh, double theta, double f, int32_t r, int index,
                     VectorTarget* targets, ScopeRect* labels)
{
  const int32_t cx = left + bw / 2, cy = top + bh / 2;
  auto pt = [&](double a, double k, double* x, double* y) {
    const double kr = k * r;
    *x = cx + trunc(kr * cos(a * kDeg));
    *y = cy + trunc(kr * sin(a * kDeg));
  };
  auto line = [&](double a1, double k1, double a2, double k2) {
    double x1, y1, x2, y2;
    pt(a1, k1, &x1, &y1);
    pt(a2, k2, &x2, &y2);
    return seg(x1, y1, x2, y2);
  };
  const double t = theta;
  ScopeSegment* s = targets[index].seg;
  s[0] = line(t - 2, f, t + 2, f);
  s[1] = line(t, f - 0.03, t, f + 0.03);
  s[2] = line(t - 2, f - 0.03, t - 2, f + 0.03);
  s[3] = line(t + 2, f - 0.03, t + 2, f + 0.03);
  s[4] = line(t - 2, f - 0.03, t + 2, f - 0.03);
  s[5] = line(t - 2, f + 0.03, t + 2, f + 0.03);
  s[6] = line(t - 5, f - 0.12, t - 5, f - 0.08);
  s[7] = line(t - 5, f + 0.08, t - 5, f + 0.12);
  s[8] = line(t + 5, f - 0.12, t + 5, f - 0.08);
  s[9] = line(t + 5, f + 0.08, t + 5, f + 0.12);
  s[10] = line(t - 5, f - 0.12, t - 3, f - 0.12);
  s[11] = line(t + 3, f - 0.12, t + 5, f - 0.12);
  s[12] = line(t - 5, f + 0.12, t - 3, f + 0.12);
  s[13] = line(t + 3, f + 0.12, t + 5, f + 0.12);
  double k = f >= 0.7 ? 0.78 : 0.7;
  if (index == 2) k += 0.04;
  const int32_t width = (index == 0 || index == 2 || index == 4) ? 7 : 14;
  ScopeRect& l = labels[index];
  l.left = cx + int32_t(trunc(r * f * k * cos(t * kDeg))) - width / 2;
  l.right = l.left + width;
  l.top = cy + int32_t(trunc(r * f * k * sin(t * kDeg))) - 7;
  l.bottom = l.top + 14;
}

const Target k601[6] = {{9.25, 0.895, 0.67},   {71.0, 0.929, 0.7},   {128.0, 0.9335, 0.6995},
                        {-171.0, 0.89, 0.67},  {-108.5, 0.918, 0.695}, {-51.4, 0.935, 0.71}};
const Target k709[6] = {{5.5, 0.9, 0.67},     {77.0, 0.92, 0.69},  {130.5, 1.06, 0.8},
                        {-174.5, 0.9, 0.67},  {-103.0, 0.92, 0.69}, {-49.5, 1.07, 0.8}};
const Target k2020[6] = {{4.25, 0.88, 0.66},   {74.2, 0.91, 0.676},  {128.1, 1.025, 0.77},
                         {-175.2, 0.88, 0.655}, {-105.8, 0.909, 0.686}, {-51.8, 1.025, 0.769}};
const double kExtra[6][2] = {{5.0, 0.64}, {130.5, 0.4}, {-102.5, 0.6825}, {-170.5, 0.6675}, {-60.0, 0.58}, {71.0, 0.64}};

} // namespace

void WvBuildVectorGraticule(VectorGraticule* g, int which, int32_t W, int32_t H)
{
  const int32_t code = which == 601 ? 2 : which == 709 ? 8 : 16;
  if (g->width == W && g->height == H && g->matrix == code && g->radius > 0) return;
  g->zero24[0] = g->zero24[1] = 0;
  g->width = W;
  g->height = H;
  g->matrix = code;
  const bool b709 = which == 709;
  const double factor = b709 ? 0.98 : 0.9;
  const int32_t m = std::max(0, std::min(W & ~1, H & ~1)) & ~1;
  const int32_t D = int32_t(m * factor);
  const int32_t Lm = (W - D) >> 1, Tm = (H - D) >> 1;
  const int32_t cx = Lm + (D >> 1), cy = Tm + (D >> 1);
  int32_t r;
  if (!b709) {
    r = D >> 1;
    g->circle = ScopeRect{Lm, Tm, Lm + 2 * r, Tm + 2 * r};
  } else {
    r = (D >> 1) - D / 20;
    const int32_t l = Lm + (D - 2 * r) / 2, t = Tm + (D - 2 * r) / 2;
    g->circle = ScopeRect{l, t, l + 2 * r, t + 2 * r};
  }
  g->radius = g->radius2 = r;
  g->cx = cx;
  g->cy = cy;
  for (int k = 1; k <= 5; ++k) {
    const double a = 2.6 * k * kDeg, q = k < 5 ? 0.97 : 0.95;
    g->ticksAbove[k - 1] = seg(cx - r * cos(a), cy - r * sin(a), cx - q * r * cos(a), cy - q * r * sin(a));
    g->ticksBelow[k - 1] = seg(cx - r * cos(a), cy + r * sin(a), cx - q * r * cos(a), cy + q * r * sin(a));
  }
  const double u = 0.4 * r, v = 1.07 * r;
  double lx = cx - v, rx = cx + v, uy = cy - v, dy = cy + v;
  if (!b709) {
    lx = std::max(lx, 0.0);
    uy = std::max(uy, 0.0);
    rx = std::min(rx, double(Lm + D - 1));
    dy = std::min(dy, double(Tm + D - 1));
  } else {
    lx = std::max(lx, double(Lm));
    uy = std::max(uy, double(Tm));
    rx = std::min(rx, double(Lm + m - 1));
    dy = std::min(dy, double(Tm + m - 1));
  }
  g->axes[0] = seg(cx - u, cy, lx, cy);
  g->axes[1] = seg(cx + u, cy, rx, cy);
  g->axes[2] = seg(cx, cy - u, cx, uy);
  g->axes[3] = seg(cx, cy + u, cx, dy);
  const double c = 0.8660254, s = 0.5;
  g->diagonals[0] = seg(cx - s * u, cy - c * u, cx - s * v, cy - c * v);
  g->diagonals[1] = seg(cx + c * u, cy - s * u, cx + c * v, cy - s * v);
  g->diagonals[2] = seg(cx - c * u, cy + s * u, cx - c * v, cy + s * v);
  g->diagonals[3] = seg(cx + s * u, cy + c * u, cx + s * v, cy + c * v);
  const double x = 0.05 * r;
  g->cross[0] = seg(cx - x, cy, cx + x, cy);
  g->cross[1] = seg(cx, cy - x, cx, cy + x);
  g->skinTone = seg(cx - 0.06452735 * r, cy - 0.09215460 * r, cx - 0.40867321 * r, cy - 0.58364583 * r);
  const Target* t = which == 601 ? k601 : which == 709 ? k709 : k2020;
  for (int i = 0; i < 6; ++i) {
    addVectorTarget(Lm, Tm, D, D, t[i].theta, t[i].f100, r, i, g->target100, g->label100);
    const double theta75 = (b709 && i == 0) ? 5.38 : t[i].theta;
    addVectorTarget(Lm, Tm, D, D, theta75, t[i].f75, r, i, g->target75, g->label75);
  }
  if (which != 601)
    for (int i = 0; i < 6; ++i) addVectorTarget(Lm, Tm, D, D, kExtra[i][0], kExtra[i][1], r, 12 + i, g->extra, g->extraLabel);
  static const char* const texts[6] = {"B", "Cy", "G", "Yl", "R", "Mg"};
  static const uint32_t colours[6] = {0x010000, 0x010100, 0x000100, 0x000101, 0x000001, 0x010001};
  for (int i = 0; i < 6; ++i) {
    memset(g->labelText[i], 0, 3);
    memcpy(g->labelText[i], texts[i], strlen(texts[i]));
    g->labelColour[i] = colours[i];
  }
  g->sideScaleFlag = 0;
}

void WvBuildWaveGraticule(WaveGraticule* r, uint32_t, uint32_t, int32_t, int32_t, bool)
{
  memset(r, 0, sizeof(*r));
}
