// Display test patterns: SD colour bars, RP 219 style HD bars and the two UHD
// layouts. Integer division truncates; "even down" and "even up" round to
// multiples of 2.
#include "vgapattern.h"

#include <math.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The member order matches the table initialisers and the y, cb, cr arguments of SetColor.
struct Ycc {
  int16_t y, cb, cr;
};

// White, yellow, cyan, green, magenta, red, blue from left to right; sevenRuns relies on exactly
// seven entries.
const Ycc kSdBars601_75[7] = {{721, 512, 512}, {645, 176, 566}, {524, 625, 176}, {449, 289, 230},
                              {335, 734, 793}, {260, 398, 848}, {138, 848, 457}};
const Ycc kSdBars601_100[7] = {{940, 512, 512}, {645, 176, 566}, {524, 625, 176}, {449, 289, 230},
                               {335, 734, 793}, {260, 398, 848}, {138, 848, 457}};
const Ycc kSdBars709_75[7] = {{721, 512, 512}, {674, 176, 543}, {581, 589, 176}, {534, 253, 207},
                              {251, 771, 817}, {204, 435, 848}, {111, 848, 481}};
const Ycc kSdBars709_100[7] = {{940, 512, 512}, {877, 64, 553}, {754, 614, 64}, {690, 166, 105},
                               {313, 857, 918}, {250, 409, 960}, {127, 960, 471}};
// The castellation tables take every second bar colour in reverse order, with black (64, 512, 512)
// at the odd entries.
const Ycc kCastle601_75[7] = {{138, 848, 457}, {64, 512, 512}, {335, 734, 793}, {64, 512, 512},
                              {524, 625, 176}, {64, 512, 512}, {721, 512, 512}};
const Ycc kCastle601_100[7] = {{163, 960, 439}, {64, 512, 512}, {425, 808, 887}, {64, 512, 512},
                               {677, 663, 64},  {64, 512, 512}, {940, 512, 512}};
const Ycc kCastle709_75[7] = {{111, 848, 481}, {64, 512, 512}, {251, 771, 817}, {64, 512, 512},
                              {581, 589, 176}, {64, 512, 512}, {721, 512, 512}};
const Ycc kCastle709_100[7] = {{127, 960, 471}, {64, 512, 512}, {313, 857, 918}, {64, 512, 512},
                               {754, 614, 64},  {64, 512, 512}, {940, 512, 512}};
const Ycc kHdBars[7] = {{721, 512, 512}, {674, 176, 543}, {581, 589, 176}, {534, 253, 207},
                        {251, 771, 817}, {204, 435, 848}, {111, 848, 481}};
const Ycc kUhdBars2020[7] = {{721, 512, 512}, {682, 176, 539}, {548, 606, 176}, {509, 270, 209},
                             {276, 754, 821}, {237, 418, 848}, {103, 848, 485}};

// Greys are black plus a share of the 876 codes up to white: 64 + 0.40 * 876 = 414 and 64 + 0.15 *
// 876 = 195, truncated.
constexpr int32_t kGrey40 = 414;
constexpr int32_t kGrey15 = 195;
constexpr int32_t kBlack = 64;

// Clearing the lowest bit turns 103 into 102; adding 1 first turns it into 104. Even columns keep
// bar edges on the pixel pairs that share chroma in 4:2:2.
inline int32_t evenDown(int32_t v) { return v & ~1; }
inline int32_t evenUp(int32_t v) { return (v + 1) & ~1; }

void color(CPatternSurface* s, const Ycc& c) { s->SetColor(c.y, c.cb, c.cr, 1023, 1); }
void grey(CPatternSurface* s, int32_t y) { s->SetColor(y, 512, 512, 1023, 1); }
void box(CPatternSurface* s, int32_t l, int32_t t, int32_t r, int32_t b) { s->FillRect(l, t, r, b); }

// Values other than PAT_BT709 fall back to the BT.601 tables, and values other than PAT_WHITE100
// to the 75% ones.
const Ycc* sdTable(bool castle, int32_t colorimetry, int32_t white)
{
  const bool w100 = white == PAT_WHITE100;
  if (colorimetry == PAT_BT709) {
    if (castle) return w100 ? kCastle709_100 : kCastle709_75;
    return w100 ? kSdBars709_100 : kSdBars709_75;
  }
  if (castle) return w100 ? kCastle601_100 : kCastle601_75;
  return w100 ? kSdBars601_100 : kSdBars601_75;
}

// Seven runs across the rectangle, row by row; the last one to right - 1.
void sevenRuns(CPatternSurface* s, const PatRect& r, const Ycc* table)
{
  // For a width of 720, 720 / 7 = 102: six bars take 612 columns and the last one the remaining
  // 108.
  const int32_t w = evenDown((r.right - r.left) / 7);
  const int32_t x0 = evenUp(r.left);
  const int32_t y0 = evenUp(r.top), y1 = evenDown(r.bottom);
  for (int k = 0; k < 7; ++k) {
    color(s, table[k]);
    // HRun includes its end column, so each of the first six bars also paints the first column of
    // the next one. Drawing from left to right lets the next bar overwrite it.
    const int32_t a = x0 + k * w, b = k == 6 ? r.right - 1 : x0 + (k + 1) * w;
    for (int32_t y = y0; y < y1; ++y) s->HRun(a, y, b);
  }
}

const Ycc* uhdTable(int32_t colorimetry) { return colorimetry == PAT_BT2020 ? kUhdBars2020 : kHdBars; }

// Seven bars of width W / 7 from the left edge.
void uhdBars(CPatternSurface* s, const PatRect& r, int32_t top, int32_t bottom, int32_t colorimetry, bool half)
{
  const Ycc* t = uhdTable(colorimetry);
  const int32_t w = (r.right - r.left) / 7;
  for (int k = 0; k < 7; ++k) {
    // Half level halves the whole Y code, black offset included (721 becomes 360), and leaves the
    // colour differences alone.
    s->SetColor(half ? t[k].y / 2 : t[k].y, t[k].cb, t[k].cr, 1023, 1);
    box(s, r.left + k * w, top, r.left + (k + 1) * w, bottom);
  }
}

} // namespace

int32_t DrawSdBars(CPatternSurface* s, const PatRect& r, int32_t colorimetry, int32_t white)
{
  if (s) sevenRuns(s, r, sdTable(false, colorimetry, white));
  return 0;
}

int32_t DrawSdCastellations(CPatternSurface* s, const PatRect& r, int32_t colorimetry, int32_t white)
{
  if (s) sevenRuns(s, r, sdTable(true, colorimetry, white));
  return 0;
}

int32_t DrawSmpteBarsSD(CPatternSurface* s, const PatRect& r, int32_t colorimetry, int32_t white)
{
  if (!s) return 0;
  const int32_t H = r.bottom - r.top, W = r.right - r.left;
  // With 480 lines the bars end at 320, the castellations at 360, and the bottom row takes the
  // rest, rounding remainders included.
  const int32_t barsEnd = r.top + (H / 3) * 2;
  const int32_t castleEnd = barsEnd + H / 12;
  DrawSdBars(s, {r.left, r.top, r.right, barsEnd}, colorimetry, white);
  DrawSdCastellations(s, {r.left, barsEnd, r.right, castleEnd}, colorimetry, white);
  const int32_t sw = (W / 2) / 3;
  int32_t x = r.left;
  s->SetColor(64, 632, 380, 1023, 1); // -I
  box(s, x, castleEnd, x + sw, r.bottom);
  x += sw;
  grey(s, 956);
  box(s, x, castleEnd, x + sw, r.bottom);
  x += sw;
  s->SetColor(64, 700, 600, 1023, 1); // +Q
  box(s, x, castleEnd, x + sw, r.bottom);
  x += sw;
  grey(s, kBlack);
  box(s, x, castleEnd, r.right, r.bottom);
  // The two narrow strips go over the black box just drawn, so they must follow it. For W = 720, u
  // is 102: code 48 covers columns 510 to 543 and code 80 covers 578 to 611, with black 64 left
  // between them.
  const int32_t u = W / 7;
  grey(s, 48);
  box(s, r.left + 5 * u, castleEnd, r.left + 5 * u + u / 3, r.bottom);
  grey(s, 80);
  box(s, r.left + 6 * u - u / 3, castleEnd, r.left + 6 * u, r.bottom);
  return 0;
}

int32_t DrawSmpteBarsHD(CPatternSurface* s, const PatRect& r, int32_t type)
{
  if (!s) return 0;
  const int32_t W = r.right - r.left, H = r.bottom - r.top;
  // These two widths use fixed tables whatever the height; other widths get proportional sizes. In
  // the tables d + c + wide equals W - d, for example 240 + 206 + 1234 = 1680 at 1920, so the
  // second row closes up to its blue box.
  const bool g1280 = W == 1280, g1920 = W == 1920;
  int32_t row[5];
  int32_t d, c, wide, white2, p;
  if (g1280) {
    const int32_t t[5] = {0, 420, 478, 536, 720};
    for (int i = 0; i < 5; ++i) row[i] = t[i];
    d = 164, c = 136, wide = 816, white2 = 272, p = 54;
  } else if (g1920) {
    const int32_t t[5] = {0, 628, 716, 804, 1080};
    for (int i = 0; i < 5; ++i) row[i] = t[i];
    d = 240, c = 206, wide = 1234, white2 = 412, p = 82;
  } else {
    const int32_t h1 = int32_t(H * 0.5814814814814815), h2 = int32_t(H * 0.0814814814814815);
    row[0] = 0, row[1] = h1, row[2] = h1 + h2, row[3] = h1 + 2 * h2, row[4] = H;
    d = int32_t(W * 0.125), c = int32_t(W * 0.10625) + 1;
    wide = 6 * c, white2 = 2 * c, p = (2 * c) / 5;
  }
  const int32_t L = r.left, T = r.top;
  // Offsets are relative to the rectangle. Row i ends where row i + 1 starts, so i may run from 0
  // to 3 only.
  auto band = [&](int i, int32_t x0, int32_t x1) { box(s, L + x0, T + row[i], L + x1, T + row[i + 1]); };

  // Row 1: 40% grey sides around the seven 75% bars.
  grey(s, kGrey40);
  band(0, 0, d);
  for (int k = 0; k < 7; ++k) {
    color(s, kHdBars[k]);
    if (g1920) {
      // The seventh bar spans 1483 to 1688, past the side panel's start at 1680. The right grey
      // panel therefore has to be drawn after the bars.
      const int32_t x = 241 + k * 207;
      band(0, x, x + 206);
    } else {
      band(0, d + k * c, d + (k + 1) * c);
    }
  }
  grey(s, kGrey40);
  band(0, W - d, W);

  // Row 2: 100% cyan, the chosen white or +I box, 75% white, 100% blue.
  if (g1920) s->SetColor(754, 614, 64, 1023, 1);
  else s->SetColor(752, 616, 64, 1023, 1);
  band(1, 0, d);
  // A type other than 1 or 2 gives the 75% white box.
  if (type == 1) grey(s, 940);
  else if (type == 2) s->SetColor(245, 412, 629, 1023, 1);
  else grey(s, 721);
  band(1, d, d + c);
  grey(s, 720);
  band(1, d + c, d + c + wide);
  if (g1920) s->SetColor(127, 960, 471, 1023, 1);
  else s->SetColor(128, 960, 472, 1023, 1);
  band(1, W - d, W);

  // Row 3: 100% yellow, the Y ramp, 100% red (which also covers the ramp's
  // last steps).
  if (g1920) s->SetColor(877, 64, 553, 1023, 1);
  else s->SetColor(840, 176, 544, 1023, 1);
  band(2, 0, d);
  if (g1280) {
    // At 1280 the ramp has one code per column: 952 columns from 164, codes 64 to 1015.
    for (int32_t k = 0; k < 952; ++k) {
      grey(s, 64 + k);
      band(2, 164 + k, 165 + k);
    }
  } else {
    // Pixels per code, so that 876 codes from black to white span the space between the side
    // boxes; about 1.64 at 1920.
    const double step = g1920 ? 1440.0 / 876.0 : double(W - 2 * d) / 876.0;
    // The 1920 ramp runs on to the red box like the proportional one, so
    // no column before the red box is left undrawn.
    const double end = double(W - d + 2);
    int32_t left = d;
    double x = d;
    // x is computed afresh from k, so rounding errors do not add up. At 1920 code 64 gets column
    // 240, code 65 column 241 and code 66 columns 242 and 243.
    for (int32_t k = 0; x < end; ++k, x = d + k * step) {
      const int32_t right = int32_t(x) + 1;
      grey(s, 64 + k);
      // When the step is below one pixel, several codes fall on one column; the first is drawn and
      // the others are passed over.
      if (right > left) band(2, left, right);
      left = std::max(left, right);
    }
  }
  if (g1920) s->SetColor(250, 409, 960, 1023, 1);
  else s->SetColor(324, 436, 848, 1023, 1);
  band(2, W - d, W);

  // Row 4: 15% grey, black, white, black, PLUGE, black, 15% grey.
  int32_t x = 0;
  // x moves on with each call, so the order of the calls below is the layout of the row.
  auto next = [&](int32_t level, int32_t width) {
    grey(s, level);
    band(3, x, x + width);
    x += width;
  };
  next(kGrey15, d);
  next(kBlack, c);
  next(940, white2);
  next(kBlack, c);
  // The three strips 46, 82 and 99 lie about 2% below, 2% above and 4% above black, each parted by
  // black.
  next(46, p);
  next(kBlack, p + 1);
  next(82, p);
  next(kBlack, p + 1);
  next(99, p);
  next(kBlack, c);
  // Takes up what the rounded widths leave: at 1920 the boxes end at 1682, so this one is 238
  // wide.
  if (x < W) next(kGrey15, W - x);
  return 0;
}

// Paints rows + 1 lines, as both loops include the last index. Levels are held at four times the
// 10-bit code, and the two extra bits are the error spread to neighbouring pixels.
int32_t DrawDitheredRamp(CPatternSurface* s, int32_t top, int32_t left, int32_t rows, int32_t width, bool reversed)
{
  if (!s || width <= 0 || rows < 0) return 0;
  const size_t n = size_t(width) * size_t(rows + 1);
  // A failed allocation draws nothing and still returns 0. The zero fill matters because a step
  // above 1 writes only some of the entries.
  std::unique_ptr<uint16_t[]> buf(new (std::nothrow) uint16_t[n]());
  if (!buf) return 0;
  // At a width of 3840 the step is 1 and the values run from 80 to 3919, that is codes 20 to 979
  // after the division by 4.
  const int32_t step = std::max<int32_t>(1, 3872 / width);
  for (int32_t i = 0; i <= rows; ++i) {
    uint16_t* line = buf.get() + size_t(i) * width;
    for (int32_t c = 0; c < width; c += step) line[reversed ? width - 1 - c : c] = uint16_t(std::min(c + 80, 0xFFFF));
  }
  // Adds num sixteenths of the error, truncated: 3 * 7 / 16 = 1.31 adds 1. The cap keeps the sum
  // from wrapping in 16 bits.
  auto add = [](uint16_t& v, int e, int num) { v = uint16_t(std::min(0xFFFF, int(v + e * num / 16.0))); };
  for (int32_t i = 0; i <= rows; ++i) {
    uint16_t* line = buf.get() + size_t(i) * width;
    uint16_t* below = i < rows ? line + width : nullptr;
    // Floyd-Steinberg weights: 7 to the right, then 3, 5 and 1 on the line below. Each pixel must
    // be read after its left and upper neighbours have passed on their error, so the scan order
    // cannot change.
    for (int32_t j = 0; j < width; ++j) {
      const uint16_t v = line[j];
      const int e = v % 4;
      if (j + 1 < width) add(line[j + 1], e, 7);
      if (below) {
        if (j > 0) add(below[j - 1], e, 3);
        add(below[j], e, 5);
        if (j + 1 < width) add(below[j + 1], e, 1);
      }
      grey(s, v / 4);
      s->SetPixel(left + j, top + i, 1);
    }
  }
  return 0;
}

int32_t FillBurstGrey(CPatternSurface* s, const PatRect& r, bool half)
{
  if (!s) return 0;
  s->SetColor(half ? 256 : 512, 512, 512, 1024, 1);
  s->FillRect(r.left, r.top, r.right, r.bottom);
  return 0;
}

int32_t DrawSineRun(CPatternSurface* s, const PatRect& r, double radiansPerPixel, bool half)
{
  if (!s) return 0;
  for (int32_t x = r.left; x < r.right; ++x) {
    // The integer part runs from 15 to 234, so the mask changes nothing, and the factor gives
    // codes 60 to 936, or 30 to 468 at half level. The phase counts from column 0 of the surface,
    // not from r.left.
    const int32_t v = (int32_t(109.5 * sin(x * radiansPerPixel) + 125) & 0xFF) * (half ? 2 : 4);
    s->SetColor(v, 512, 512, 1024, 1);
    for (int32_t y = r.top; y < r.bottom; ++y) s->SetPixel(x, y, 1);
  }
  return 0;
}

int32_t DrawMultiburst(CPatternSurface* s, const PatRect& rect, bool half)
{
  if (!s) return 0;
  PatRect r = rect;
  // The last row is left out; the UHD layouts start the grey steps on exactly that row.
  r.bottom -= 1;
  const int32_t R = r.right;
  const int32_t g = int32_t(R * 0.0225);
  // Sizes come from the right edge, which is the width when the rectangle starts at column 0. For
  // 3840, g is 86 and b is 664; six greys, five bursts and ten gap columns make 3846.
  const int32_t b = int32_t((R - 6 * (R * 0.0225)) / 5);
  static const int kCycles[5] = {1, 2, 4, 6, 8};
  // The boxes and gaps add up to a few pixels more than the width; the last
  // grey box is cut at the rectangle's edge.
  auto cut = [&](int32_t a, int32_t w) { return PatRect{a, r.top, std::min(a + w, r.right), r.bottom}; };
  int32_t x = r.left;
  FillBurstGrey(s, cut(x, g), half);
  x += g;
  for (int k = 0; k < 5; ++k) {
    x += 1;
    // Cycles per 27 pixels: the first burst has a period of 27 pixels, the last 27 / 8 = 3.375.
    DrawSineRun(s, cut(x, b), 2.0 * M_PI * kCycles[k] / 27.0, half);
    x += b + 1;
    FillBurstGrey(s, cut(x, g), half);
    x += g;
  }
  return 0;
}

int32_t DrawGreySteps6(CPatternSurface* s, const PatRect& r, bool descending, bool half)
{
  if (!s) return 0;
  const int32_t w = evenDown((r.right - r.left) / 6);
  const int32_t x0 = evenUp(r.left);
  const int32_t y0 = evenUp(r.top), y1 = evenDown(r.bottom);
  for (int k = 0; k < 6; ++k) {
    const int kk = descending ? 5 - k : k;
    // Multiplying before dividing gives 64, 239, 414, 589, 764 and 940, so the top step lands
    // exactly on white.
    const int32_t level = 64 + (876 * kk) / 5;
    grey(s, half ? level / 2 : level);
    const int32_t a = x0 + k * w, e = k == 5 ? r.right - 1 : x0 + (k + 1) * w;
    for (int32_t y = y0; y < y1; ++y) s->HRun(a, y, e);
  }
  return 0;
}

int32_t DrawSweep(CPatternSurface* s, const PatRect& r, bool half)
{
  if (!s) return 0;
  const int32_t n = r.right - r.left;
  // Painting starts at column 5, and n - 5 is the divisor below, so narrower rectangles draw
  // nothing.
  if (n <= 5) return 0;
  for (int32_t x = 5; x < n; ++x) {
    const double d = x == 5 ? 4.0 : 4.0 + 155.0 * (x - 1) / (n - 5);
    const double fl = floor(d);
    // Both colour differences share this code: four times the whole part of d, plus 1 when the
    // fraction is at least 1/8. For d = 4.2 that is 17.
    const int32_t c = int32_t(4 * fl) + (4 * d - 4 * fl >= 0.5 ? 1 : 0);
    // Y follows the column; past 1023 (rasters wider than 1024) it stays
    // at the top code instead of leaving the 10-bit range.
    const int32_t y = std::min<int32_t>(1023, half ? x / 2 : x);
    s->SetColor(y, std::min<int32_t>(1023, c), std::min<int32_t>(1023, c), 1023, 1);
    // VRun includes its end row, hence bottom - 1.
    s->VRun(r.left + x, r.top, r.bottom - 1);
  }
  return 0;
}

int32_t DrawUhdPatternHalf(CPatternSurface* s, const PatRect& r, int32_t colorimetry)
{
  if (!s) return 0;
  const int32_t W = r.right - r.left, H = r.bottom - r.top;
  if (W <= 0 || H <= 0) return 0;
  // Tenths divide the upper half and eighths the lower: at 2160 lines f is 216, v is 1080 and u is
  // 270.
  const int32_t f = H / 10, v = H / 2, u = H / 8;
  const int32_t L = r.left, T = r.top;
  DrawDitheredRamp(s, T, L, f, W, false);
  // This ramp runs 5 * f + 1 rows, well into the lower half, so it has to be painted before the
  // blocks from T + v on.
  DrawDitheredRamp(s, T + 4 * f, L, 5 * f, W, true);

  // 23-step wedge, rising then falling.
  const int32_t e = W / 23, extra = (W - 23 * e) / 2;
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t top = T + (pass ? 3 * f : f);
    for (int k = 0; k < 23; ++k) {
      const int kk = pass ? 22 - k : k;
      grey(s, kk == 22 ? 988 : 20 + 44 * kk);
      const int32_t a = k == 0 ? 0 : extra + k * e;
      const int32_t b = k == 22 ? W : extra + (k + 1) * e;
      box(s, L + a, top, L + b, top + f);
    }
  }

  // 15-step pyramid.
  static const int16_t kPyramid[15] = {64, 327, 509, 674, 723, 789, 855, 940, 855, 789, 723, 674, 509, 327, 64};
  const int32_t ps = W / 15, pextra = (W % 15) / 2;
  for (int k = 0; k < 15; ++k) {
    grey(s, kPyramid[k]);
    const int32_t a = k == 0 ? 0 : pextra + k * ps;
    box(s, L + a, T + 2 * f, L + pextra + (k + 1) * ps, T + 3 * f);
  }
  // The sweep below ends at this column, which falls short of W when W is not a multiple of 15:
  // 4095 for 4096.
  const int32_t pyramidEnd = pextra + 15 * ps;

  DrawSweep(s, {L, T + v, L + pyramidEnd, T + v + u - 1}, true);
  uhdBars(s, r, T + v + u, T + v + 2 * u, colorimetry, true);
  DrawMultiburst(s, {L, T + v + 2 * u - 1, r.right, T + v + 3 * u}, true);
  DrawGreySteps6(s, {L, T + v + 3 * u - 1, r.right, T + v + 4 * u - 1}, false, true);
  return 0;
}

int32_t DrawUhdPattern(CPatternSurface* s, const PatRect& r, int32_t colorimetry)
{
  if (!s) return 0;
  const int32_t H = r.bottom - r.top;
  if (r.right <= r.left || H <= 0) return 0;
  const int32_t q = H / 4, T = r.top;
  DrawSweep(s, {r.left, T, r.right, T + q - 1}, false);
  uhdBars(s, r, T + q, T + 2 * q, colorimetry, false);
  // Starts one row above the quarter line and so paints over the last row of the bars; keep it
  // after them.
  DrawMultiburst(s, {r.left, T + 2 * q - 1, r.right, T + 3 * q}, false);
  DrawGreySteps6(s, {r.left, T + 3 * q - 1, r.right, T + 4 * q - 1}, false, false);
  return 0;
}

namespace {

// Compares whole values, not bits: 48 (16 + 32) does not count as BT.2020.
bool isBt2020Word(uint32_t b)
{
  return b == 16 || b == 32 || b == 64 || b == 128 || b == 0x40000010u || b == 0x40000020u;
}

} // namespace

int32_t DrawTestPattern(CPatternSurface* s, int32_t width, int32_t height, uint32_t formatA, uint32_t formatB)
{
  if (!s || width <= 0 || height <= 0) return 0;
  const PatRect r{0, 0, width, height};
  // Height alone picks the family; width matters only within the patterns.
  if (height < 720) return DrawSmpteBarsSD(s, r, PAT_BT601, PAT_WHITE75);
  if (height < 2160) return DrawSmpteBarsHD(s, r, 0);
  const int32_t colorimetry = isBt2020Word(formatB) ? PAT_BT2020 : PAT_BT709;
  if (formatA == 1 || formatA == 0x4000) return DrawUhdPatternHalf(s, r, colorimetry);
  return DrawUhdPattern(s, r, colorimetry);
}

int32_t VgaPaintTestPattern(uint32_t fourcc, void* data, size_t bytes, int32_t width, int32_t height,
                            uint32_t bytesPerLine, uint32_t formatA, uint32_t formatB)
{
  // These thresholds mirror those in DrawTestPattern and must change with them, or BGRA pixels
  // would be converted with another matrix than the codes were chosen for. With 1080 lines,
  // formatB 16 still gives BT.709.
  int32_t matrix = PAT_BT709;
  if (height < 720) matrix = PAT_BT601;
  else if (height >= 2160 && isBt2020Word(formatB)) matrix = PAT_BT2020;
  CFramePatternSurface surface;
  if (!surface.Bind(fourcc, data, bytes, width, height, bytesPerLine, matrix)) return -1;
  return DrawTestPattern(&surface, width, height, formatA, formatB);
}
