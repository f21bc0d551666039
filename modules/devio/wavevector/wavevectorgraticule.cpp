// Graticule records of the vector-type scopes: the vectorscope, the
// lightning, diamond, arrowhead and spearhead displays and the component
// range bars.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "wavevector.h"

namespace {

// Works out, in whole pixels or in doubles, the lines, circles and label boxes that make up each
// scope's scale, and stores them in records belonging to a scope slot; nothing is drawn here. Each
// builder obtains its record through LockRecord and does no work when there is none. The three
// vector builders share one routine that keeps a record whose size and standard still match. The
// other builders wipe their record and refill it on every call, appending to tables of fixed size
// that drop what does not fit. Positions follow from the picture size passed in, with y growing
// downwards.
constexpr double kDeg = M_PI / 180.0;

// The casts cut towards zero, so 449.61 becomes 449; callers pass unrounded positions and rely on
// this.
ScopeSegment seg(double x1, double y1, double x2, double y2)
{
  return ScopeSegment{int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2)};
}

// One colour's angle in degrees, with the radius factors of its two targets. Both targets normally
// share the angle.
struct Target {
  double theta, f100, f75;
};

// A target entry at angle theta (degrees, screen y down) and radius factor
// f of a circle of radius r centred in the box.
void addVectorTarget(int32_t left, int32_t top, int32_t bw, int32_t bh, double theta, double f, int32_t r, int index,
                     VectorTarget* targets, ScopeRect* labels)
{
  // With the square box that buildVector passes, this is the same centre it computes for the
  // circle, so targets and circle stay concentric.
  const int32_t cx = left + bw / 2, cy = top + bh / 2;
  // Truncates the offset from the centre rather than the final position, so points at opposite
  // angles stay mirror images about the centre.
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
  // The first six lines are a small cross inside a closed box reaching 2 degrees and 0.03 of the
  // radius to each side. With r = 486 the box extends about 14.6 pixels inwards and outwards.
  s[0] = line(t - 2, f, t + 2, f);
  s[1] = line(t, f - 0.03, t, f + 0.03);
  s[2] = line(t - 2, f - 0.03, t - 2, f + 0.03);
  s[3] = line(t + 2, f - 0.03, t + 2, f + 0.03);
  s[4] = line(t - 2, f - 0.03, t + 2, f - 0.03);
  s[5] = line(t - 2, f + 0.03, t + 2, f + 0.03);
  // The last eight lines form four open corner brackets at 5 degrees and 0.12 of the radius: first
  // the radial legs, each 0.04 long, then the legs along the arc, each 2 degrees long.
  s[6] = line(t - 5, f - 0.12, t - 5, f - 0.08);
  s[7] = line(t - 5, f + 0.08, t - 5, f + 0.12);
  s[8] = line(t + 5, f - 0.12, t + 5, f - 0.08);
  s[9] = line(t + 5, f + 0.08, t + 5, f + 0.12);
  s[10] = line(t - 5, f - 0.12, t - 3, f - 0.12);
  s[11] = line(t + 3, f - 0.12, t + 5, f - 0.12);
  s[12] = line(t - 5, f + 0.12, t - 3, f + 0.12);
  s[13] = line(t + 3, f + 0.12, t + 5, f + 0.12);
  // The label sits on the target's own angle but nearer the centre. With f = 0.9 and r = 486 the
  // target lies at 437 pixels and the label at 0.9 * 0.78 * 486, about 341.
  double k = f >= 0.7 ? 0.78 : 0.7;
  if (index == 2) k += 0.04;
  // Entries 0, 2 and 4 carry one-letter names (B, G, R) and get half the width, so this test
  // depends on the order of the label texts in buildVector.
  const int32_t width = (index == 0 || index == 2 || index == 4) ? 7 : 14;
  ScopeRect& l = labels[index];
  l.left = cx + int32_t(trunc(r * f * k * cos(t * kDeg))) - width / 2;
  l.right = l.left + width;
  l.top = cy + int32_t(trunc(r * f * k * sin(t * kDeg))) - 7;
  l.bottom = l.top + 14;
}

// The rows follow the order of the label texts in buildVector: B, Cy, G, Yl, R, Mg. Reordering one
// table means reordering the others, the label colours and the width test in addVectorTarget.
// Negative angles lie above the centre.
const Target k601[6] = {{9.25, 0.895, 0.67},   {71.0, 0.929, 0.7},   {128.0, 0.9335, 0.6995},
                        {-171.0, 0.89, 0.67},  {-108.5, 0.918, 0.695}, {-51.4, 0.935, 0.71}};
const Target k709[6] = {{5.5, 0.9, 0.67},     {77.0, 0.92, 0.69},  {130.5, 1.06, 0.8},
                        {-174.5, 0.9, 0.67},  {-103.0, 0.92, 0.69}, {-49.5, 1.07, 0.8}};
const Target k2020[6] = {{4.25, 0.88, 0.66},   {74.2, 0.91, 0.676},  {128.1, 1.025, 0.77},
                         {-175.2, 0.88, 0.655}, {-105.8, 0.909, 0.686}, {-51.8, 1.025, 0.769}};
// Pairs of angle and radius factor, shared by the 709 and 2020 graticules.
const double kExtra[6][2] = {{5.0, 0.64}, {130.5, 0.4}, {-102.5, 0.6825}, {-170.5, 0.6675}, {-60.0, 0.58}, {71.0, 0.64}};

// Fills the vector record for a W x H picture; false when it already holds
// this size and standard.
bool buildVector(VectorGraticule* g, int which, int32_t W, int32_t H)
{
  // The code serves as the stored key of the standard in the check below. Anything other than 601
  // or 709 is treated as 2020, here and in the choice of target table.
  const int32_t code = which == 601 ? 2 : which == 709 ? 8 : 16;
  // A radius of zero never counts as built, so a wiped record, or a picture too small to give a
  // circle, is worked out again on each call.
  if (g->width == W && g->height == H && g->matrix == code && g->radius > 0) return false;
  g->zero24[0] = g->zero24[1] = 0;
  g->width = W;
  g->height = H;
  g->matrix = code;
  const bool b709 = which == 709;
  const double factor = b709 ? 0.98 : 0.9;
  // The circle's box comes from the shorter side, made even and not below zero. For 1920 x 1080
  // and 601, m is 1080, D is 972, the box starts at (474, 54) and the centre is (960, 540).
  const int32_t m = std::max(0, std::min(W & ~1, H & ~1)) & ~1;
  const int32_t D = int32_t(m * factor);
  const int32_t Lm = (W - D) >> 1, Tm = (H - D) >> 1;
  const int32_t cx = Lm + (D >> 1), cy = Tm + (D >> 1);
  int32_t r;
  if (!b709) {
    r = D >> 1;
    g->circle = ScopeRect{Lm, Tm, Lm + 2 * r, Tm + 2 * r};
  } else {
    // For 709 the circle is smaller than its box because two of its full targets lie outside the
    // circle. At 1920 x 1080 D is 1058 and r = 529 - 52 = 477, so the target at factor 1.07 is 510
    // pixels out, still within the half box of 529.
    r = (D >> 1) - D / 20;
    const int32_t l = Lm + (D - 2 * r) / 2, t = Tm + (D - 2 * r) / 2;
    g->circle = ScopeRect{l, t, l + 2 * r, t + 2 * r};
  }
  g->radius = g->radius2 = r;
  g->cx = cx;
  g->cy = cy;
  // Five ticks on each side of the left horizontal axis, at 2.6, 5.2, 7.8, 10.4 and 13 degrees.
  // They start on the circle and run inwards by 3% of the radius, the last one by 5%.
  for (int k = 1; k <= 5; ++k) {
    const double a = 2.6 * k * kDeg, q = k < 5 ? 0.97 : 0.95;
    g->ticksAbove[k - 1] = seg(cx - r * cos(a), cy - r * sin(a), cx - q * r * cos(a), cy - q * r * sin(a));
    g->ticksBelow[k - 1] = seg(cx - r * cos(a), cy + r * sin(a), cx - q * r * cos(a), cy + q * r * sin(a));
  }
  // The axes leave the middle free and overshoot the circle by 7% before the limits below apply.
  // With r = 477 they run from 190.8 to 510.39 pixels from the centre.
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
  // Cosine and sine of 30 degrees. The four diagonals are one direction turned in quarter steps,
  // each 30 degrees off an axis. They extend at most 0.866 * 1.07, about 0.93 of the radius, along
  // either axis, so they need no limits like those above.
  const double c = 0.8660254, s = 0.5;
  g->diagonals[0] = seg(cx - s * u, cy - c * u, cx - s * v, cy - c * v);
  g->diagonals[1] = seg(cx + c * u, cy - s * u, cx + c * v, cy - s * v);
  g->diagonals[2] = seg(cx - c * u, cy + s * u, cx - c * v, cy + s * v);
  g->diagonals[3] = seg(cx + s * u, cy + c * u, cx + s * v, cy + c * v);
  const double x = 0.05 * r;
  g->cross[0] = seg(cx - x, cy, cx + x, cy);
  g->cross[1] = seg(cx, cy - x, cx, cy + x);
  // A radial line pointing up and left, 55 degrees above the horizontal, from 0.1125 to 0.7125 of
  // the radius.
  g->skinTone = seg(cx - 0.06452735 * r, cy - 0.09215460 * r, cx - 0.40867321 * r, cy - 0.58364583 * r);
  const Target* t = which == 601 ? k601 : which == 709 ? k709 : k2020;
  for (int i = 0; i < 6; ++i) {
    addVectorTarget(Lm, Tm, D, D, t[i].theta, t[i].f100, r, i, g->target100, g->label100);
    // The first 709 entry is the one case where the 75% target does not share the angle of the
    // 100% target.
    const double theta75 = (b709 && i == 0) ? 5.38 : t[i].theta;
    addVectorTarget(Lm, Tm, D, D, theta75, t[i].f75, r, i, g->target75, g->label75);
  }
  if (which != 601)
    for (int i = 0; i < 6; ++i) addVectorTarget(Lm, Tm, D, D, kExtra[i][0], kExtra[i][1], r, 12 + i, g->extra, g->extraLabel);
  static const char* const texts[6] = {"B", "Cy", "G", "Yl", "R", "Mg"};
  // One byte per component with red lowest: B is 0x010000, R is 0x000001, and Mg is their sum,
  // 0x010001.
  static const uint32_t colours[6] = {0x010000, 0x010100, 0x000100, 0x000101, 0x000001, 0x010001};
  for (int i = 0; i < 6; ++i) {
    // Three bytes hold two letters and the terminator, so a longer name would not fit.
    memset(g->labelText[i], 0, 3);
    memcpy(g->labelText[i], texts[i], strlen(texts[i]));
    g->labelColour[i] = colours[i];
  }
  return true;
}

ScopeLine ln(double x1, double y1, double x2, double y2) { return ScopeLine{x1, y1, x2, y2}; }

// Must run before anything is added: the wipe also resets the counters at which the adders append,
// so lines and labels of the previous size disappear.
void startWave(WaveGraticule* r, int32_t W, int32_t H)
{
  memset(r, 0, sizeof(*r));
  r->built = 1;
  r->width = W;
  r->height = H;
}
// Drops the label once 50 are stored, and cuts text that is too long. Clearing the entry first
// keeps the cut text terminated.
void addLabel(WaveGraticule* r, const char* text, double l, double t, double rt, double b)
{
  const uint32_t i = r->leftCountB;
  if (i >= 50) return;
  memset(r->leftB[i], 0, sizeof(r->leftB[i]));
  memcpy(r->leftB[i], text, std::min(strlen(text), sizeof(r->leftB[i]) - 1));
  r->leftRectB[i] = ScopeRect{int32_t(l), int32_t(t), int32_t(rt), int32_t(b)};
  r->leftCountB = i + 1;
}
// A full table ignores further lines without telling the caller.
void addB(WaveGraticule* r, const ScopeLine& l)
{
  if (r->countB < 50) r->b[r->countB++] = l;
}
void addE(WaveGraticule* r, const ScopeLine& l)
{
  if (r->countE < 50) r->e[r->countE++] = l;
}

// The caller names the table, its counter and its capacity, which must match the array because
// nothing else bounds the write.
void rangeLine(ScopeLine* table, uint32_t* count, uint32_t cap, const ScopeLine& l)
{
  if (*count < cap) table[(*count)++] = l;
}
// Works like addLabel, but on the range record and with room for 60 labels. BuildRangeGraticule
// uses 53: 6 for the first bar, 10 for each of the next two and 9 for each of the last three.
void rangeLabel(RangeGraticule* r, const char* text, double l, double t, double rt, double b)
{
  const uint32_t i = r->labelCount;
  if (i >= 60) return;
  memset(r->text[i], 0, sizeof(r->text[i]));
  memcpy(r->text[i], text, std::min(strlen(text), sizeof(r->text[i]) - 1));
  r->labelRect[i] = ScopeRect{int32_t(l), int32_t(t), int32_t(rt), int32_t(b)};
  r->labelCount = i + 1;
}

} // namespace

int32_t CWaveVector::PlaceVectorSideScale(int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return 0;
  ScopeSlot& s = m_slots[slot];
  // With the top settings bit set, the flag is left as it is.
  if (s.settings & 0x80000000u) return 0;
  // The lock is recursive, so a caller that already holds it on this thread can come through here.
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  if (s.vector) s.vector->sideScaleFlag = 0;
  return 0;
}

namespace {
// The side scale is reset only after a real rebuild; a call with unchanged size and standard
// leaves it alone. The result is 0 in every case, so callers can't tell whether a record was
// there.
int32_t vectorBuild(CWaveVector* e, int which, int32_t W, int32_t H, int32_t slot)
{
  auto held = e->LockRecord(slot, &ScopeSlotState::vector);
  if (held.record && buildVector(held.record, which, W, H)) e->PlaceVectorSideScale(slot);
  return 0;
}
} // namespace

// The last parameter is ignored, as it is in the two builders that follow.
int32_t CWaveVector::BuildVectorGraticule601(int32_t W, int32_t H, int32_t slot, int32_t)
{
  return vectorBuild(this, 601, W, H, slot);
}
int32_t CWaveVector::BuildVectorGraticule709(int32_t W, int32_t H, int32_t slot, int32_t)
{
  return vectorBuild(this, 709, W, H, slot);
}
int32_t CWaveVector::BuildVectorGraticule2020(int32_t W, int32_t H, int32_t slot, int32_t)
{
  return vectorBuild(this, 2020, W, H, slot);
}

int32_t CWaveVector::BuildLightningGraticule(int32_t W, int32_t H, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::wave);
  WaveGraticule* r = held.record;
  if (!r) return 0;
  ScopeSlot& s = *held.slot;
  startWave(r, W, H);
  // The share by which positions are pulled towards the middle; full scale turns it off.
  const double w0 = (s.settings & WV_SET_FULLSCALE) ? 0 : 0.25;
  // The picture's standard, as the lightning program draws it (not the
  // height of this record's pixel space).
  const int32_t cls = VectorMatrixClass();
  // BT.601 keeps the colour labels at their table positions, while the two \"Wh\" labels below
  // still follow w0.
  const double w = cls == WV_BT601 ? 0 : w0;
  // The drawing area is the middle 80% of the picture. For 1920 x 1080 it is 1536 x 864, starting
  // at (192, 108).
  const int32_t Bh = int32_t(0.8 * H), Tq = (H - Bh) >> 1, Bw = int32_t(0.8 * W), Lq = (W - Bw) >> 1;
  r->area = ScopeRect{Lq, Tq, Lq + Bw, Tq + Bh};
  addB(r, ln(W >> 1, Tq, W >> 1, Tq + Bh));
  auto label = [&](const char* text, double cx, double cy) { addLabel(r, text, cx - 10, cy - 10, cx + 10, cy + 10); };
  // The label boxes extend 10 pixels to each side, so this keeps the left edge from going negative
  // in a very narrow picture.
  const double V = W < 20 ? 10 : W >> 1;
  label("Wh", V, Tq + 0.5 * w0 * Bh);
  label("Wh", V, Tq + Bh - 0.5 * w0 * Bh);
  label("Bk", V, H / 2);
  // Each colour appears twice: the first six entries belong to the upper half, the last six to the
  // lower.
  static const char* const kText[12] = {"Yl", "Cy", "Gr", "Mg", "Rd", "Bl", "Yl", "Cy", "Gr", "Mg", "Rd", "Bl"};
  // One row per matrix class, indexed directly by cls, so the class must be 0, 1 or 2. Entries are
  // fractions of the drawing area in the order of kText.
  static const double kPos[3][12][2] = {
      {{0.174, 0.16}, {0.61, 0.24}, {0.28, 0.274}, {0.72, 0.354}, {0.39, 0.39}, {0.84, 0.463},
       {0.555, 0.825}, {0.175, 0.77}, {0.22, 0.72}, {0.78, 0.645}, {0.835, 0.605}, {0.445, 0.54}},
      {{0.06, 0.042}, {0.6, 0.105}, {0.165, 0.145}, {0.84, 0.36}, {0.4, 0.395}, {0.945, 0.468},
       {0.545, 0.965}, {0.065, 0.89}, {0.1, 0.855}, {0.9, 0.645}, {0.945, 0.605}, {0.46, 0.54}},
      {{0.06, 0.036}, {0.62, 0.116}, {0.179, 0.155}, {0.81, 0.34}, {0.383, 0.38}, {0.945, 0.468},
       {0.545, 0.965}, {0.065, 0.87}, {0.1, 0.851}, {0.91, 0.65}, {0.945, 0.64}, {0.462, 0.535}}};
  for (int i = 0; i < 12; ++i) {
    const double px = kPos[cls][i][0], py = kPos[cls][i][1];
    // Moves the position towards 0.5 by the share w. With w = 0.25, 0.06 becomes 0.06 + 0.44 *
    // 0.25 = 0.17; with w = 0 it stays put.
    label(kText[i], Lq + (px + (0.5 - px) * w) * Bw, Tq + (py + (0.5 - py) * w) * Bh);
  }
  return 0;
}

int32_t CWaveVector::BuildDiamondGraticule(int32_t W, int32_t H, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::wave);
  WaveGraticule* r = held.record;
  if (!r) return 0;
  startWave(r, W, H);
  r->area = ScopeRect{0, H, W, 0};
  const int32_t c = int32_t(0.8 * W);
  // At least 7, so that the 14-pixel labels left of the diamonds start at 2 * d - 14, which is
  // then not negative.
  const int32_t d = W - c < 14 ? 7 : (W - c) >> 1;
  const int32_t xl = 2 * d, xc = 2 * d + ((c - 2 * d) >> 1), xr = c & ~1;
  // Here m is the top margin and q a quarter of the drawing height, at least 7. At H = 1080 they
  // are 54 and 243.
  const int32_t h = int32_t(0.9 * H), m = (H - h) >> 1, q = std::max(h >> 2, 7);
  const double y1 = double(1.2f) * m + q, y2 = double(1.4f) * m + 2 * q, y3 = double(0.8f) * m + 3 * q,
               y4 = double(0.6f) * m + 2 * q, y5 = m + 4 * q;
  // Two outer diamonds, four lines each. At H = 1080 the upper spans 54 to 561.6 and the lower
  // 518.4 to 1026, so they overlap around the middle.
  addE(r, ln(xl, y1, xc, m));
  addE(r, ln(xc, m, xr, y1));
  addE(r, ln(xl, y1, xc, y2));
  addE(r, ln(xc, y2, xr, y1));
  addE(r, ln(xl, y3, xc, y4));
  addE(r, ln(xc, y4, xr, y3));
  addE(r, ln(xl, y3, xc, y5));
  addE(r, ln(xc, y5, xr, y3));
  const float i = 0.4f * float(m);
  // The sideways inset grows with the aspect ratio, but not below 1:1, and a height of 0 is
  // replaced to avoid dividing by it. At 1920 x 1080 i is 21.6 and j is 38.4.
  const double j = i * std::max(double(W) / (H ? H : 1), 1.0);
  const double xa = 2 * d + j, xb = xr - j;
  const double ya = m + q + 0.5 * i, top = m + i, yb = m + 2 * q, yc = m + 3 * q - 0.5 * i, yd = m + 4 * q - i;
  // Two inner diamonds that, unlike the outer pair, touch in a single point at yb, which is 540
  // for H = 1080.
  addB(r, ln(xa, ya, xc, top));
  addB(r, ln(xc, top, xb, ya));
  addB(r, ln(xa, ya, xc, yb));
  addB(r, ln(xc, yb, xb, ya));
  addB(r, ln(xa, yc, xc, yb));
  addB(r, ln(xc, yb, xb, yc));
  addB(r, ln(xa, yc, xc, yd));
  addB(r, ln(xc, yd, xb, yc));
  addLabel(r, "G", 2 * d - 14, y1 - 7, 2 * d, y1 + 7);
  addLabel(r, "G", 2 * d - 14, y3 - 7, 2 * d, y3 + 7);
  addLabel(r, "R", xr, y1 - 7, xr + 14, y1 + 7);
  addLabel(r, "B", xr, y3 - 7, xr + 14, y3 + 7);
  return 0;
}

int32_t CWaveVector::BuildArrowheadGraticule(int32_t W, int32_t H, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::wave);
  WaveGraticule* r = held.record;
  if (!r) return 0;
  startWave(r, W, H);
  // Here c is both 90% of the height and the y of the base line. For 1920 x 1080: c = 972, d =
  // 1536, e = 192 and apex = 54.
  const int32_t c = int32_t(0.9 * H), d = int32_t(0.8 * W), e = (W - d) >> 1, apex = (H - c) >> 1;
  r->area = ScopeRect{e - 1, apex, d + e + 1, c};
  addB(r, ln(0.85 * e, c, 1.15 * e + d, c));
  // Each side rises upright from 10 pixels below the base line to 0.6 * c, then slopes to the
  // shared tip at the middle. At 1920 x 1080 the bend is at y = 583.2.
  addE(r, ln(e, c + 10, e, 0.6 * c));
  addE(r, ln(d + e, c + 10, d + e, 0.6 * c));
  addE(r, ln(e, 0.6 * c, e + d / 2, apex));
  addE(r, ln(d + e, 0.6 * c, e + d / 2, apex));
  const int32_t right = int32_t(1.15 * e + d), left = int32_t(0.85 * e);
  addLabel(r, "0%", right, c - 8, right + 60, c + 8);
  addLabel(r, "100%", left - 60, c - 8, left, c + 8);
  return 0;
}

int32_t CWaveVector::BuildSpearheadGraticule(int32_t W, int32_t H, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::wave);
  WaveGraticule* r = held.record;
  if (!r) return 0;
  startWave(r, W, H);
  r->area = ScopeRect{0, 0, W, H};
  // The triangle's base runs from d to m at y = l and its tip is at (f, o). For 1920 x 1080 that
  // is 288 to 1632 at y = 945, with the tip at (960, 135).
  const int32_t c = int32_t(0.7 * W), d = (W - c) >> 1, f = c / 2 + d, m = c + d;
  const int32_t h = int32_t(0.75 * H), o = (H - h) >> 1, l = h + o;
  const double yA = 0.25 * h + o, yE = 0.5 * h + o, yF = 0.75 * h + o;
  // Maps a fraction of the base to x, so 0.25 gives 624 at a width of 1920.
  auto x = [&](double k) { return k * c + d; };
  addE(r, ln(d, l, f, o));
  addE(r, ln(d, l, m, l));
  addE(r, ln(m, l, f, o));
  // Three lines fan out from the lower left corner and end on the right side at its quarter
  // points. For example x(0.625) = 1128 at y = 337.5 is a quarter of the way down from the tip.
  addE(r, ln(d, l, x(0.625), yA));
  addE(r, ln(d, l, x(0.75), yE));
  addE(r, ln(d, l, x(0.875), yF));
  // Three lines parallel to the right side, from the quarter points of the base to the left side.
  // The labels below hang on the ends of both sets, so a moved line needs its label moved too.
  addE(r, ln(x(0.25), l, x(0.125), yF));
  addE(r, ln(x(0.5), l, x(0.25), yE));
  addE(r, ln(x(0.75), l, x(0.375), yA));
  addLabel(r, "50% Val.", x(0.25) - 75, yE - 20, x(0.25) - 4, yE - 2);
  addLabel(r, "25% Val.", x(0.125) - 75, yF - 20, x(0.125) - 4, yF - 2);
  addLabel(r, "75% Val.", x(0.375) - 75, yA - 20, x(0.375) - 4, yA - 2);
  addLabel(r, "50% Sat.", x(0.75) + 4, yE - 20, x(0.75) + 75, yE - 2);
  addLabel(r, "25% Sat.", x(0.875) + 4, yF - 20, x(0.875) + 75, yF - 2);
  addLabel(r, "75% Sat.", x(0.625) + 4, yA - 20, x(0.625) + 75, yA - 2);
  addLabel(r, "Lightness", f - 45, l + 5, f + 45, l + 35);
  return 0;
}

int32_t CWaveVector::BuildRangeGraticule(int32_t W, int32_t H, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::range);
  RangeGraticule* r = held.record;
  if (!r) return 0;
  memset(r, 0, sizeof(*r));
  const int32_t D = int32_t(0.8 * W), left = (W - D) >> 1, right = left + D;
  const int32_t E = int32_t(0.8 * H);
  // The margin above the bars is enlarged by a quarter, leaving room for the names. At H = 1080: E
  // = 864, top = 135 and bottom = 999.
  const int32_t top = int32_t(((H - E) >> 1) * 1.25), bottom = int32_t(E + ((H - E) >> 1) * 1.25);
  r->area = ScopeRect{left, top, right, bottom};
  r->barWidth = 20;
  r->scaleHeight = uint32_t(E);
  // Bars stand at least 65 pixels apart, since their right-hand labels reach x + 60. In a narrow
  // picture they may therefore run past the area.
  const double p = std::max(D / 6.0, 65.0);
  // An extra gap separates the last three bars from the first three once the pitch exceeds 100. At
  // W = 1920 the pitch is 256 and the gap 192.
  const double gx = p <= 100 ? 0 : 0.125 * D;
  r->pitch = p;
  r->extraOffset = gx;
  static const char* const kNames[6] = {"Y", "Cb", "Cr", "R", "G", "B"};
  // Labels for the four steps above \"64d\". Each step is a quarter of the range: 64 + 219 = 283
  // here, and 64 + 224 = 288 in the next table.
  static const char* const kLuma[4] = {"283d", "502d", "721d", "940d"};
  static const char* const kChroma[4] = {"288d", "512d", "736d", "960d"};
  // One row per R, G and B bar: heights of the 75%, 100% and Min marks as fractions of E, measured
  // from the foot of the bar.
  static const double kRgb[3][3] = {{0.71595, 0.9311625, 0.019809375},
                                    {0.70789690625, 0.9220540468, 0.013997515625},
                                    {0.7143375, 0.93291875, 0.0412609375}};
  for (int j = 0; j < 6; ++j) {
    const double x = left + j * p + (j >= 3 ? gx : 0);
    double lower, upper;
    // The end zones treat E as 1024 codes: 64 / 1024 = 0.0625 below, and (1024 - 940) / 1024 =
    // 0.08203125 above. The next two bars end at 960, which makes both zones 0.0625.
    if (j == 0) {
      lower = 0.0625 * E;
      upper = 0.08203125 * E;
    } else if (j < 3) {
      lower = upper = 0.0625 * E;
    } else {
      lower = 0.022 * E;
      upper = 0.038 * E;
    }
    const double yl = top + E - lower;
    // Cut to whole pixels, so yu can differ by less than a pixel from the end of the side lines.
    // At E = 864 the first bar gives b = 739 and yu = 206, while the side lines end at 205.875.
    const double b = int32_t(E - lower - upper);
    const double yu = yl - b;
    const double bot = top + E;
    // Two side lines and six cap lines per bar fill these tables exactly, 12 and 36 for six bars.
    // A seventh bar would lose its outline unless the capacities grow.
    rangeLine(r->side, &r->sideCount, 12, ln(x, top + upper, x, yl));
    rangeLine(r->side, &r->sideCount, 12, ln(x + 20, top + upper, x + 20, yl));
    rangeLine(r->caps, &r->capCount, 36, ln(x, top, x + 20, top));
    rangeLine(r->caps, &r->capCount, 36, ln(x, bot, x + 20, bot));
    rangeLine(r->caps, &r->capCount, 36, ln(x, top, x, top + upper));
    rangeLine(r->caps, &r->capCount, 36, ln(x, bot, x, yl));
    rangeLine(r->caps, &r->capCount, 36, ln(x + 20, top, x + 20, top + upper));
    rangeLine(r->caps, &r->capCount, 36, ln(x + 20, bot, x + 20, yl));
    const char* const* texts = (j == 1 || j == 2) ? kChroma : kLuma;
    for (int k = 0; k <= 4; ++k) {
      const double y = yl - 0.25 * k * b;
      rangeLine(r->ticks, &r->tickCount, 60, ln(x + 7, y, x - 5, y));
      // The lowest step has its own text, because texts[k - 1] would read before the table at k =
      // 0.
      if (k == 0) rangeLabel(r, "64d", x - 23, yl - 14, x, yl + 6);
      else if (k < 3) rangeLabel(r, texts[k - 1], x - 30, y - 10, x - 5, y + 10);
      else rangeLabel(r, texts[k - 1], x - 30, y - 14, x - 5, y + 6);
    }
    rangeLabel(r, kNames[j], x + 5, top - 25, x + 20, top - 5);
    // A tick across the right edge with its text beside it, either centred on the tick or set
    // lower.
    auto mark = [&](const char* text, double y, bool centred) {
      rangeLine(r->ticks, &r->tickCount, 60, ln(x + 13, y, x + 25, y));
      if (centred) rangeLabel(r, text, x + 25, y - 10, x + 60, y + 10);
      else rangeLabel(r, text, x + 25, y - 2, x + 60, y + 18);
    };
    // These two bars swing about their middle, so 75% lies at 0.5 plus and minus 0.375 of b, and
    // 100% at both ends.
    if (j == 1 || j == 2) {
      mark("75%", yl - 0.875 * b, true);
      mark("75%", yl - 0.125 * b, false);
      mark("100%", yu, false);
      mark("100%", yl, false);
    } else if (j >= 3) {
      const double* a = kRgb[j - 3];
      // Measured from bot over the whole E, not from yl over b like the ticks on the left.
      mark("75%", bot - a[0] * E, true);
      mark("100%", bot - a[1] * E, false);
      mark("Min", bot - a[2] * E, false);
    }
  }
  return 0;
}
