// Test-pattern geometry, read back from a level map, and the picture surface
// over BGRA, UYVY and v210.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "vgapattern.h"

namespace {

// Checks the test patterns in two stages. The first half draws into LevelMap, a surface that
// stores the raw Y/Cb/Cr levels, so bar edges, colour tables and layout choice are compared as
// exact numbers with no pixel format involved. The second half paints real buffers through
// CFramePatternSurface and VgaPaintTestPattern and decodes the bytes, which covers packing,
// rounding, clamping and buffer limits. On both surfaces SetColor comes first and the drawing
// calls after it use that colour, so the order of calls decides what a pixel holds.
struct Lvl {
  int32_t y = -1, cb = -1, cr = -1;
  bool operator==(const Lvl& o) const { return y == o.y && cb == o.cb && cr == o.cr; }
  bool operator!=(const Lvl& o) const { return !(*this == o); }
};

// Keeps the levels of every pixel as the patterns set them (no conversion,
// no clamping) and counts the operations.
class LevelMap : public CPatternSurface {
 public:
  // Pixels start at -1/-1/-1, so a Y of -1 read back means that the pattern left the pixel alone;
  // the sweep and ramp tests rely on this.
  LevelMap(int32_t w, int32_t h) : w_(w), h_(h), px_(size_t(w) * h) {}
  void SetColor(int32_t y, int32_t cb, int32_t cr, int32_t fullScale, int32_t flag) override
  {
    cur_ = {y, cb, cr};
    scale_ = fullScale;
    // A wrong flag is recorded as a failure but does not stop the drawing, so the geometry checks
    // still run.
    EXPECT_EQ(flag, 1);
  }
  // Right and bottom are exclusive here, while HRun and VRun include their end point: FillRect
  // from 0 to 10 covers ten columns, HRun from 0 to 10 covers eleven.
  void FillRect(int32_t l, int32_t t, int32_t r, int32_t b) override
  {
    // The call is counted before any pixel is stored, so even an empty rectangle raises ops. A
    // test that expects ops to be 0 therefore proves that no drawing call was made.
    ++ops;
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) put(x, y);
  }
  void HRun(int32_t x0, int32_t y, int32_t x1) override
  {
    ++ops;
    for (int32_t x = x0; x <= x1; ++x) put(x, y);
  }
  void VRun(int32_t x, int32_t y0, int32_t y1) override
  {
    ++ops;
    for (int32_t y = y0; y <= y1; ++y) put(x, y);
  }
  void SetPixel(int32_t x, int32_t y, int32_t count) override
  {
    ++ops;
    for (int32_t i = 0; i < count; ++i) put(x + i, y);
  }
  Lvl at(int32_t x, int32_t y) const { return px_[size_t(y) * w_ + x]; }
  // Valid only once a pixel has been stored inside the map, because put allocates scales_ on its
  // first such call. Like at, it does no bounds check.
  int32_t scaleAt(int32_t x, int32_t y) const { return scales_[size_t(y) * w_ + x]; }
  // First column >= from (on row y) whose level differs from the one at from.
  int32_t nextEdge(int32_t from, int32_t y) const
  {
    // The scan stops at the map's width, so a level that runs to the right border returns w_: bar
    // 6 of the SD bars gives 720.
    const Lvl v = at(from, y);
    int32_t x = from;
    while (x < w_ && at(x, y) == v) ++x;
    return x;
  }
  int outside = 0;
  long ops = 0;

 private:
  void put(int32_t x, int32_t y)
  {
    // Drawing outside the map is counted instead of stored, so a pattern that overshoots shows up
    // as a nonzero outside and cannot corrupt the vectors.
    if (x < 0 || y < 0 || x >= w_ || y >= h_) {
      ++outside;
      return;
    }
    px_[size_t(y) * w_ + x] = cur_;
    if (scales_.empty()) scales_.assign(px_.size(), 0);
    scales_[size_t(y) * w_ + x] = scale_;
  }
  int32_t w_, h_;
  std::vector<Lvl> px_;
  std::vector<int32_t> scales_;
  Lvl cur_;
  int32_t scale_ = 0;
};

// The default chroma of 512 is the neutral 10-bit value, so L with one argument is a grey.
Lvl L(int32_t y, int32_t cb = 512, int32_t cr = 512) { return Lvl{y, cb, cr}; }

TEST(VgaPatternSd, Geometry720x486)
{
  LevelMap m(720, 486);
  ASSERT_EQ(DrawTestPattern(&m, 720, 486, 0, 0), 0);
  EXPECT_EQ(m.outside, 0);
  // Bars 102 wide from x 0, bar 6 to x 719 (BT.601, 75%).
  const Lvl bars[7] = {L(721), L(645, 176, 566), L(524, 625, 176), L(449, 289, 230),
                       L(335, 734, 793), L(260, 398, 848), L(138, 848, 457)};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(m.at(k * 102, 0), bars[k]) << k;
    EXPECT_EQ(m.at(k * 102, 323), bars[k]) << k;
    // Seven bars of 102 cover only 714 columns; the last one starts at 612 and takes the remaining
    // 6 as well, making it 108 wide.
    EXPECT_EQ(m.nextEdge(k * 102, 100), k == 6 ? 720 : (k + 1) * 102) << k;
  }
  // Castellations in rows 324-363.
  EXPECT_EQ(m.at(0, 324), L(138, 848, 457));
  EXPECT_EQ(m.at(0, 363), L(138, 848, 457));
  EXPECT_EQ(m.at(102, 340), L(64));
  EXPECT_EQ(m.at(719, 340), L(721));
  // Bottom row from 364: -I, white, +Q 120 wide, black, PLUGE 48 and 80.
  EXPECT_EQ(m.at(0, 364), L(64, 632, 380));
  EXPECT_EQ(m.nextEdge(0, 400), 120);
  EXPECT_EQ(m.at(120, 485), L(956));
  EXPECT_EQ(m.nextEdge(120, 400), 240);
  EXPECT_EQ(m.at(240, 400), L(64, 700, 600));
  EXPECT_EQ(m.nextEdge(240, 400), 360);
  EXPECT_EQ(m.at(360, 400), L(64));
  // The 48 patch lies below black (64) and the 80 patch above it. Each is 34 columns, a third of a
  // bar: 510 + 34 = 544 and 578 + 34 = 612.
  EXPECT_EQ(m.at(510, 400), L(48));
  EXPECT_EQ(m.nextEdge(510, 400), 544);
  EXPECT_EQ(m.at(578, 400), L(80));
  EXPECT_EQ(m.nextEdge(578, 400), 612);
  EXPECT_EQ(m.at(719, 485), L(64));
}

TEST(VgaPatternSd, TablesByColorimetryAndWhite)
{
  struct Case {
    int32_t colorimetry, white;
    Lvl bar0, bar1, castle0;
  } cases[] = {
      {PAT_BT601, PAT_WHITE75, L(721), L(645, 176, 566), L(138, 848, 457)},
      {PAT_BT601, PAT_WHITE100, L(940), L(645, 176, 566), L(163, 960, 439)},
      {PAT_BT709, PAT_WHITE75, L(721), L(674, 176, 543), L(111, 848, 481)},
      {PAT_BT709, PAT_WHITE100, L(940), L(877, 64, 553), L(127, 960, 471)},
  };
  // Column 110 falls in bar 1 (102 to 203) and row 330 in the castellations. With BT.601, white
  // 100 leaves yellow at 645, while with BT.709 it also lifts yellow from 674 to 877.
  for (const Case& c : cases) {
    LevelMap m(720, 486);
    DrawSmpteBarsSD(&m, {0, 0, 720, 486}, c.colorimetry, c.white);
    EXPECT_EQ(m.at(10, 10), c.bar0);
    EXPECT_EQ(m.at(110, 10), c.bar1);
    EXPECT_EQ(m.at(10, 330), c.castle0);
  }
}

struct HdCase {
  int32_t w, h;
  // d is the width of a grey side panel and c that of a bar. Two panels and seven bars fill 1280
  // exactly (328 + 952), but come to 1922 at width 1920 and 2038 at 2048, so the edges there need
  // their own handling.
  int32_t d, c;
  int32_t row2, row3, row4; // first rows of rows 2-4
  // Width of the outer and middle PLUGE patches, two fifths of c rounded down: 206 gives 82, 136
  // gives 54 and 218 gives 87.
  int32_t plugeP;
};

TEST(VgaPatternHd, GeometryByWidth)
{
  const HdCase cases[] = {
      {1920, 1080, 240, 206, 628, 716, 804, 82},
      {1280, 720, 164, 136, 420, 478, 536, 54},
      // Proportional: d = W / 8, c = W * 0.10625 + 1.
      {2048, 1080, 256, 218, int32_t(1080 * 0.5814814814814815),
       int32_t(1080 * 0.5814814814814815) + int32_t(1080 * 0.0814814814814815),
       int32_t(1080 * 0.5814814814814815) + 2 * int32_t(1080 * 0.0814814814814815), (2 * 218) / 5},
  };
  for (const HdCase& t : cases) {
    SCOPED_TRACE(t.w);
    LevelMap m(t.w, t.h);
    ASSERT_EQ(DrawTestPattern(&m, t.w, t.h, 0, 0), 0);
    EXPECT_EQ(m.outside, 0);
    const int32_t W = t.w;
    // Row 1: grey sides, seven bars.
    EXPECT_EQ(m.at(0, 0), L(414));
    EXPECT_EQ(m.at(W - 1, t.row2 - 1), L(414));
    // At 1920 the first bar is read from column 241, one past d, and ends before 447. Yellow is
    // then read at 241 + 207 = 448, so column 447 is only known to differ from white.
    const int32_t bar0 = t.w == 1920 ? 241 : t.d;
    EXPECT_EQ(m.at(bar0, 0), L(721));
    EXPECT_EQ(m.nextEdge(bar0, 10), bar0 + t.c);
    EXPECT_EQ(m.at(bar0 + (t.w == 1920 ? 207 : t.c), 10), L(674, 176, 543));
    EXPECT_EQ(m.at(W - t.d, 10), L(414));
    EXPECT_NE(m.at(W - t.d - 1, 10), L(414));
    // Row 2: cyan, 75% white box c wide, 75% white (720), blue.
    EXPECT_EQ(m.at(0, t.row2).y, t.w == 1920 ? 754 : 752);
    EXPECT_EQ(m.at(t.d, t.row2), L(721));
    EXPECT_EQ(m.nextEdge(t.d, t.row2), t.d + t.c);
    // One code of difference between the box (721) and the strip beside it (720) is enough for
    // nextEdge to find the boundary.
    EXPECT_EQ(m.at(t.d + t.c, t.row2), L(720));
    EXPECT_EQ(m.at(W - t.d, t.row2).cb, 960);
    // The 75% white box is 816 / 1234 / 6c wide (the proportional layout
    // leaves the pixels up to the blue box as they were).
    EXPECT_EQ(m.nextEdge(t.d + t.c, t.row2), t.w == 2048 ? t.d + 7 * t.c : W - t.d);
    EXPECT_EQ(m.at(0, t.row2 - 1), L(414));
    // Row 3: yellow, a ramp from 64, red.
    EXPECT_EQ(m.at(0, t.row3).cb, t.w == 1920 ? 64 : 176);
    EXPECT_EQ(m.at(t.d, t.row3), L(64));
    // Starting at 63 lets the first column, already known to be 64, pass both checks. From there
    // the ramp may hold or rise by one code, but not fall or skip.
    int32_t prev = 63;
    for (int32_t x = t.d; x < W - t.d; ++x) {
      const Lvl v = m.at(x, t.row3);
      ASSERT_GE(v.y, prev) << x;
      ASSERT_LE(v.y, prev + 1) << x;
      prev = v.y;
    }
    EXPECT_GT(prev, 930);
    EXPECT_EQ(m.at(W - t.d, t.row3).cr, t.w == 1920 ? 960 : 848);
    // Row 4: 15% grey, black c, white 2c, black c, PLUGE p, p+1, p, p+1, p.
    const int32_t y4 = t.row4;
    int32_t x = 0;
    EXPECT_EQ(m.at(x, y4), L(195));
    EXPECT_EQ(m.at(x, t.h - 1), L(195));
    x = t.d;
    EXPECT_EQ(m.at(x, y4), L(64));
    x += t.c;
    EXPECT_EQ(m.at(x, y4), L(940));
    EXPECT_EQ(m.nextEdge(x, y4), x + 2 * t.c);
    // Steps over the white box and the second black one, to the first PLUGE patch.
    x += 2 * t.c + t.c;
    const int32_t pl[5] = {46, 64, 82, 64, 99};
    // The five patches add up to 5p + 2 columns: 412 at width 1920, which is exactly 2c.
    const int32_t pw[5] = {t.plugeP, t.plugeP + 1, t.plugeP, t.plugeP + 1, t.plugeP};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(m.at(x, y4), L(pl[i])) << i;
      x += pw[i];
    }
    EXPECT_EQ(m.at(x, y4), L(64));
    EXPECT_EQ(m.at(x + t.c, y4), L(195));
    EXPECT_EQ(m.at(W - 1, y4), L(195));
  }
}

TEST(VgaPatternHd, SecondRowBoxByType)
{
  const Lvl want[3] = {L(721), L(940), L(245, 412, 629)};
  for (int type = 0; type < 3; ++type) {
    LevelMap m(1920, 1080);
    DrawSmpteBarsHD(&m, {0, 0, 1920, 1080}, type);
    // Column 300 and row 650 lie inside the box beside cyan, which spans columns 240 to 445 from
    // row 628. The type changes its colour.
    EXPECT_EQ(m.at(300, 650), want[type]) << type;
  }
}

TEST(VgaPatternUhd, HalfLevelBt2020)
{
  const int32_t W = 3840, H = 2160;
  LevelMap m(W, H);
  ASSERT_EQ(DrawTestPattern(&m, W, H, 1, 32), 0);
  EXPECT_EQ(m.outside, 0);
  const int32_t f = H / 10, v = H / 2, u = H / 8;
  // Rising ramp of step 1: level 20 + c / 4 (quarter-level dither).
  EXPECT_EQ(m.at(0, 0).y, 20);
  EXPECT_EQ(m.at(W - 1, 0).y, (W - 1 + 80) / 4);
  // Dithering may make a column fall back below its left neighbour, but by one code at most.
  for (int32_t x = 1; x < W; ++x) ASSERT_LE(m.at(x - 1, 5).y, m.at(x, 5).y + 1) << x;
  // 23-step wedge: steps of 166, the first widened by 11.
  EXPECT_EQ(m.at(0, f), L(20));
  // 23 steps of 166 use 3818 of the 3840 columns; 11 of the 22 left over go to the first step,
  // which therefore ends at 177.
  EXPECT_EQ(m.nextEdge(0, f), 11 + 166);
  EXPECT_EQ(m.at(177, f), L(64));
  EXPECT_EQ(m.nextEdge(177, f), 177 + 166);
  // The levels fit steps of 44: 20 + 22 * 44 = 988. The band at 3 * f runs the other way.
  EXPECT_EQ(m.at(W - 1, f), L(988));
  EXPECT_EQ(m.at(0, 3 * f), L(988));
  EXPECT_EQ(m.at(W - 1, 3 * f), L(20));
  // Pyramid of 15 steps of 256.
  EXPECT_EQ(m.at(0, 2 * f), L(64));
  // The eighth of the 15 steps is the peak, with seven on either side.
  EXPECT_EQ(m.at(7 * 256, 2 * f), L(940));
  EXPECT_EQ(m.at(W - 1, 2 * f), L(64));
  // Half-level sweep.
  EXPECT_EQ(m.at(100, v).y, 50);
  // Bars of 548 with halved Y, BT.2020 chroma.
  EXPECT_EQ(m.at(0, v + u), L(360));
  EXPECT_EQ(m.nextEdge(0, v + u), 548);
  EXPECT_EQ(m.at(548, v + u), L(341, 176, 539));
  EXPECT_EQ(m.at(6 * 548, v + u), L(51, 848, 485));
  // Multiburst: half grey 256 on a scale of 1024, then the first packet.
  EXPECT_EQ(m.at(0, v + 2 * u), L(256));
  EXPECT_EQ(m.scaleAt(0, v + 2 * u), 1024);
  // Six half-level grey steps, rising.
  const int32_t sw = (W / 6) & ~1;
  const int32_t ys = (v + 3 * u - 1 + 1) & ~1;
  // The halving comes last, after the integer division by 5: k = 0 gives 32, k = 1 gives (64 +
  // 175) / 2 = 119 and k = 5 gives 470.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(m.at(k * sw + 1, ys), L((64 + 876 * k / 5) / 2)) << k;
}

TEST(VgaPatternUhd, LayoutChoiceByFormatWords)
{
  // In these cases a decides the level (1 and 0x4000 give half) and b the colorimetry (16, 32 and
  // 128 give BT.2020, also with 0x40000000 added to the first two).
  struct Case {
    uint32_t a, b;
    bool half;
    bool bt2020;
  } cases[] = {
      {1, 32, true, true},      {0x4000, 16, true, true}, {0, 0x40000010u, false, true},
      {0, 0x40000020u, false, true}, {2, 128, false, true}, {1, 0, true, false},
      {0, 0, false, false},      {0, 1, false, false},
  };
  const int32_t W = 3840, H = 2160;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    LevelMap m(W, H);
    DrawTestPattern(&m, W, H, c.a, c.b);
    EXPECT_EQ(m.outside, 0);
    const int32_t barRow = c.half ? H / 2 + H / 8 : H / 4;
    const Lvl bar1 = m.at(548 + 10, barRow);
    // Y tells the level and the matrix apart, while Cr depends on the matrix alone.
    EXPECT_EQ(bar1.y, c.bt2020 ? (c.half ? 341 : 682) : (c.half ? 337 : 674));
    EXPECT_EQ(bar1.cr, c.bt2020 ? 539 : 543);
  }
}

TEST(VgaPatternUhd, FullLayoutBands)
{
  const int32_t W = 3840, H = 2160, q = H / 4;
  LevelMap m(W, H);
  DrawUhdPattern(&m, {0, 0, W, H}, PAT_BT709);
  // The sweep: Y follows the column up to the 10-bit top, chroma starts at 16.
  EXPECT_EQ(m.at(5, 0), L(5, 16, 16));
  EXPECT_EQ(m.at(600, q - 2).y, 600);
  EXPECT_EQ(m.at(W - 1, 0).y, 1023);
  EXPECT_EQ(m.at(4, 0).y, -1); // first five columns are left alone
  EXPECT_EQ(m.at(0, q), L(721));
  EXPECT_EQ(m.at(0, 3 * q), L(64));
}

TEST(VgaPatternBlocks, DegenerateSizesDrawNothing)
{
  LevelMap m(64, 64);
  // The sweep skips its first five columns, so a width of 5 leaves nothing to draw. Width 6 below
  // leaves just column 5, drawn in one operation.
  DrawSweep(&m, {0, 0, 5, 10}, false);
  DrawSweep(&m, {10, 0, 12, 10}, true);
  DrawDitheredRamp(&m, 0, 0, 10, 0, false);
  DrawDitheredRamp(&m, 0, 0, 10, -3, true);
  EXPECT_EQ(m.ops, 0);
  DrawSweep(&m, {0, 0, 6, 10}, false);
  EXPECT_EQ(m.ops, 1);
  EXPECT_EQ(m.at(5, 9), L(5, 16, 16));
}

TEST(VgaPatternBlocks, DitheredRampNarrowSteps)
{
  // Width 1000: step 3872 / 1000 = 3; columns that are multiples of 3 get
  // the ramp, rows top..top + rows drawn.
  LevelMap m(1000, 8);
  // The rows are inclusive: top 2 with 3 gives rows 2 to 5, so rows 1 and 6 must stay untouched.
  DrawDitheredRamp(&m, 2, 0, 3, 1000, false);
  EXPECT_EQ(m.at(0, 2).y, 20);
  EXPECT_EQ(m.at(999, 2).y, (999 + 80) / 4);
  EXPECT_EQ(m.at(0, 5).y, 20);
  EXPECT_EQ(m.at(0, 1).y, -1);
  EXPECT_EQ(m.at(0, 6).y, -1);
  LevelMap r(1000, 4);
  DrawDitheredRamp(&r, 0, 0, 0, 1000, true);
  EXPECT_EQ(r.at(999, 0).y, 20);
}

TEST(VgaPatternBlocks, SineRunLevels)
{
  LevelMap m(64, 2);
  const double rpp = 0.3;
  DrawSineRun(&m, {0, 0, 64, 2}, rpp, false);
  for (int32_t x = 0; x < 64; ++x) {
    // The sine is formed in 8-bit steps and then scaled by 4: column 0 gives 125 * 4 = 500. Values
    // stay between 15 and 234, so the mask changes nothing here.
    const int32_t want = (int32_t(109.5 * sin(x * rpp) + 125) & 0xFF) * 4;
    ASSERT_EQ(m.at(x, 1), L(want)) << x;
    ASSERT_EQ(m.scaleAt(x, 1), 1024);
  }
}

// ---------------------------------------------------------------------------
// Picture surface.

struct Pic {
  uint32_t fourcc;
  int32_t w, h;
  uint32_t pitch;
};

uint32_t rowBytes(uint32_t fourcc, int32_t w)
{
  // A v210 row is padded to whole blocks of 48 pixels in 128 bytes: 720 pixels take 15 blocks,
  // 1920 bytes. The 8-bit 4:2:2 formats round an odd width up to a full pair.
  if (fourcc == 0x76323130u) return uint32_t((w + 47) / 48) * 128;
  if (fourcc == 0u) return uint32_t(w) * 4;
  return uint32_t((w + 1) / 2) * 4;
}

uint32_t v210Sample(const uint8_t* row, int32_t x, int which /*0 Y, 1 Cb, 2 Cr*/)
{
  static const uint8_t yw[6] = {0, 1, 1, 2, 3, 3}, ys[6] = {10, 0, 20, 10, 0, 20};
  static const uint8_t uw[3] = {0, 1, 2}, us[3] = {0, 10, 20}, vw[3] = {0, 2, 3}, vs[3] = {20, 0, 10};
  // Six pixels share 16 bytes, four 32-bit words with three 10-bit samples each. For x = 110 the
  // group is 18 and i is 2, so Y is in word 1 at bit 20 and Cb in word 1 at bit 10.
  const uint8_t* g = row + (x / 6) * 16;
  const int i = x % 6;
  int w, s;
  if (which == 0) w = yw[i], s = ys[i];
  else if (which == 1) w = uw[i / 2], s = us[i / 2];
  else w = vw[i / 2], s = vs[i / 2];
  uint32_t word;
  memcpy(&word, g + 4 * w, 4);
  return (word >> s) & 0x3FF;
}

TEST(VgaPatternSurface, ColoursPerFormat)
{
  // SD bars on every format: bar 1 (yellow, 645/176/566) and the -I box.
  for (uint32_t fourcc : {0u, 0x59565955u, 0x32767579u, 0x76323130u}) {
    SCOPED_TRACE(fourcc);
    const int32_t w = 720, h = 486;
    const uint32_t pitch = rowBytes(fourcc, w);
    std::vector<uint8_t> pic(size_t(pitch) * h, 0xEE);
    ASSERT_EQ(VgaPaintTestPattern(fourcc, pic.data(), pic.size(), w, h, pitch, 0, 0), 0);
    const uint8_t* row = pic.data() + size_t(pitch) * 10;
    if (fourcc == 0u) {
      // BT.601 75% yellow: R = G = 191, B = 0 (within a code).
      EXPECT_NEAR(row[110 * 4 + 2], 191, 1);
      EXPECT_NEAR(row[110 * 4 + 1], 191, 1);
      EXPECT_NEAR(row[110 * 4 + 0], 0, 1);
      EXPECT_EQ(row[110 * 4 + 3], 255);
      // 75% white.
      EXPECT_NEAR(row[10 * 4 + 0], 191, 1);
    } else if (fourcc == 0x76323130u) {
      EXPECT_EQ(v210Sample(row, 110, 0), 645u);
      EXPECT_EQ(v210Sample(row, 110, 1), 176u);
      EXPECT_EQ(v210Sample(row, 111, 2), 566u);
      const uint8_t* bottom = pic.data() + size_t(pitch) * 400;
      EXPECT_EQ(v210Sample(bottom, 5, 1), 632u);
    } else {
      const uint8_t* pair = row + (110 / 2) * 4;
      // Levels go from 10 to 8 bits with rounding: 645 becomes 161 and 566 becomes 142. Bytes run
      // Cb, Y, Cr, Y for each pair, and both 8-bit codes in the list must give this order.
      EXPECT_EQ(pair[1], (645 + 2) / 4);
      EXPECT_EQ(pair[0], 176 / 4);
      EXPECT_EQ(pair[2], (566 + 2) / 4);
    }
  }
}

TEST(VgaPatternSurface, LevelsClampedToLegalCodes)
{
  // The sweep's top Y and the deep PLUGE levels stay within the format's
  // legal codes.
  std::vector<uint8_t> v210(128 * 2, 0);
  CFramePatternSurface s;
  ASSERT_TRUE(s.Bind(0x76323130u, v210.data(), v210.size(), 48, 2, 128, PAT_BT709));
  s.SetColor(1023, 0, 2000, 1023, 1);
  s.FillRect(0, 0, 48, 2);
  // Pixel 7 sits in the second group of six, so the step between groups is checked along with the
  // clamp to 4..1019.
  EXPECT_EQ(v210Sample(v210.data(), 7, 0), 1019u);
  EXPECT_EQ(v210Sample(v210.data(), 7, 1), 4u);
  EXPECT_EQ(v210Sample(v210.data(), 7, 2), 1019u);
  std::vector<uint8_t> uyvy(8, 0);
  ASSERT_TRUE(s.Bind(0x59565955u, uyvy.data(), uyvy.size(), 4, 1, 8, PAT_BT709));
  s.SetColor(0, 1023, 512, 1023, 1);
  s.SetPixel(0, 0, 4);
  // In 8 bits the codes 0 and 255 are kept out: Y 0 becomes 1, and Cb 1023, which would round to
  // 256, becomes 254.
  EXPECT_EQ(uyvy[1], 1);
  EXPECT_EQ(uyvy[0], 254);
  EXPECT_EQ(uyvy[2], 128);
}

TEST(VgaPatternSurface, RefusesPicturesTooSmall)
{
  std::vector<uint8_t> buf(1000);
  CFramePatternSurface s;
  EXPECT_FALSE(s.Bind(0u, nullptr, 1000, 10, 10, 40, PAT_BT709));
  EXPECT_FALSE(s.Bind(0u, buf.data(), buf.size(), 10, 10, 39, PAT_BT709)); // row too short
  EXPECT_FALSE(s.Bind(0u, buf.data(), 399, 10, 10, 40, PAT_BT709));        // too few bytes
  EXPECT_FALSE(s.Bind(0x12345678u, buf.data(), buf.size(), 10, 10, 40, PAT_BT709));
  EXPECT_FALSE(s.Bind(0u, buf.data(), buf.size(), 0, 10, 40, PAT_BT709));
  // The smallest accepted picture: 10 pixels of 4 bytes need a pitch of 40, and 10 rows need 400
  // bytes. The refusals above miss one of these limits by one or break another condition.
  EXPECT_TRUE(s.Bind(0u, buf.data(), 400, 10, 10, 40, PAT_BT709));
  EXPECT_EQ(VgaPaintTestPattern(0u, buf.data(), 399, 10, 10, 40, 0, 0), -1);
}

TEST(VgaPatternSurface, OddSizesStayInsideTheirBuffers)
{
  // Exact-size buffers with a guard after them: every pattern at awkward
  // sizes writes only inside the picture (ASan checks the rest).
  const Pic pics[] = {
      {0u, 1, 1, 4},          {0x59565955u, 1, 1, 4}, {0x76323130u, 1, 1, 16},   {0u, 7, 3, 28},
      {0x59565955u, 13, 9, 28}, {0x76323130u, 13, 9, 48}, {0u, 1281, 721, 1281 * 4},
      {0x76323130u, 2050, 1081, ((2050 + 5) / 6) * 16}, {0x59565955u, 3841, 2161, 1922 * 4},
      {0x76323130u, 4096, 2160, ((4096 + 47) / 48) * 128},
  };
  for (const Pic& p : pics) {
    for (uint32_t a : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << p.fourcc << " " << p.w << "x" << p.h << " " << a);
      // The last row needs only its pixels, not the whole pitch. For v210 the padding is taken off
      // too: at width 4096 a padded row is 11008 bytes but 683 groups of 16 are 10928, so the
      // buffer ends 80 bytes earlier.
      const size_t bytes = size_t(p.pitch) * (p.h - 1) + rowBytes(p.fourcc, p.w) -
                           (p.fourcc == 0x76323130u ? rowBytes(p.fourcc, p.w) - ((p.w + 5) / 6) * 16 : 0);
      std::vector<uint8_t> pic(bytes + 16, 0x5A);
      ASSERT_EQ(VgaPaintTestPattern(p.fourcc, pic.data(), bytes, p.w, p.h, p.pitch, a, 32), 0);
      for (size_t i = bytes; i < pic.size(); ++i) ASSERT_EQ(pic[i], 0x5A) << i;
    }
  }
}

} // namespace
