// Fractional-sample interpolation: the luma and chroma block entries and
// the fill routines against a direct transcription of clause 8.4.2.2
// (every reference coordinate clamped into the picture), on random planes
// at bit depths 8 to 14, with blocks inside, on and far beyond every edge
// and corner, and planes narrower or lower than the reference region.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dispatch.h"
#include "interp.h"

using namespace intradec;

namespace {

// Checks the interpolation code in two ways: against a slow per-sample model of the clause, and by
// comparing the kernels of higher slots with those of slot 0. Plane supplies the reference
// picture, lumaSample and chromaSample compute expected values from it, and Dest catches the
// output inside a guard band. Tests that call kernels directly skip the block entries, so they
// must place the source pointer with enough margin for the filter themselves. Rows of a Plane are
// seven samples longer than its width, so code that mixes up width and step reads wrong samples.
// The generators have fixed seeds.
struct Plane {
  int w, h, step;
  std::vector<uint16_t> s;
  Plane(int w_, int h_, int depth, std::mt19937& rng) : w(w_), h(h_), step(w_ + 7), s((size_t)step * h_)
  {
    const int maxv = (1 << depth) - 1;
    // Mostly full-range noise (drives the six-tap past both clip limits),
    // sometimes smooth ramps.
    const bool smooth = rng() % 3 == 0;
    // The ramp is scaled with the depth: at 10 bits it rises by 28 per column and 12 per row until
    // it is capped at 1023.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        s[(size_t)y * step + x] =
            (uint16_t)(smooth ? std::min(maxv, (x * 7 + y * 3) << (depth - 8)) : (int)(rng() % (maxv + 1)));
  }
  // Clamping repeats the border samples without end. In a plane 3 wide, x = -5 reads column 0 and
  // x = 9 reads column 2. The model relies on this for all its reads, so it needs no edge cases of
  // its own.
  int at(int x, int y) const
  {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return s[(size_t)y * step + x];
  }
};

int clip1(int v, int depth) { return std::clamp(v, 0, (1 << depth) - 1); }
// The weights add up to 32, so one pass is normalised by (v + 16) >> 5 and two passes by (v + 512)
// >> 10. The sum is returned unrounded and unclipped because j filters these raw values a second
// time.
int tap(int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; }

// Clause 8.4.2.2.1 at integer position (xi, yi), fraction (xf, yf).
int lumaSample(const Plane& p, int xi, int yi, int xf, int yf, int depth)
{
  // Offsets are relative to the integer sample up and left of the wanted position.
  auto G = [&](int dx, int dy) { return p.at(xi + dx, yi + dy); };
  // Raw horizontal half sample on the row dy below G. h1 is its vertical counterpart in the column
  // dx to the right.
  auto b1 = [&](int dy) { return tap(G(-2, dy), G(-1, dy), G(0, dy), G(1, dy), G(2, dy), G(3, dy)); };
  auto h1 = [&](int dx) { return tap(G(dx, -2), G(dx, -1), G(dx, 0), G(dx, 1), G(dx, 2), G(dx, 3)); };
  // b lies half a sample right of G and h half a sample below it. s is b one row further down and
  // m is h one column further right, so the four surround the centre position j.
  const int b = clip1((b1(0) + 16) >> 5, depth), h = clip1((h1(0) + 16) >> 5, depth);
  const int s = clip1((b1(1) + 16) >> 5, depth), m = clip1((h1(1) + 16) >> 5, depth);
  // j through the vertical filter of the horizontal intermediates
  // (aa, bb, b1, s1, gg, hh).
  const int j = clip1((tap(b1(-2), b1(-1), b1(0), b1(1), b1(2), b1(3)) + 512) >> 10, depth);
  // Ties round up: the mean of 4 and 5 is 5.
  auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
  // The same numbering selects the kernels in LumaKernelTable: the low two bits are the horizontal
  // quarter, the next two the vertical one. With xf = 3 and yf = 1 the case is 7, the mean of b
  // above and m to the right. Quarter positions are means of two neighbouring integer or half
  // samples that are already clipped.
  switch (yf * 4 + xf) {
  case 0: return G(0, 0);
  case 1: return avg(G(0, 0), b);
  case 2: return b;
  case 3: return avg(G(1, 0), b);
  case 4: return avg(G(0, 0), h);
  case 5: return avg(b, h);
  case 6: return avg(b, j);
  case 7: return avg(b, m);
  case 8: return h;
  case 9: return avg(h, j);
  case 10: return j;
  case 11: return avg(j, m);
  case 12: return avg(G(0, 1), h);
  case 13: return avg(h, s);
  case 14: return avg(j, s);
  default: return avg(m, s);
  }
}

// Clause 8.4.2.2.2.
int chromaSample(const Plane& p, int xi, int yi, int xf, int yf)
{
  // The four weights always add up to 64, for example 36, 12, 12 and 4 at xf = 2, yf = 2. The
  // result therefore stays between the smallest and largest input and needs no clip, which is why
  // no depth is passed.
  return ((8 - xf) * (8 - yf) * p.at(xi, yi) + xf * (8 - yf) * p.at(xi + 1, yi) + (8 - xf) * yf * p.at(xi, yi + 1) +
          xf * yf * p.at(xi + 1, yi + 1) + 32) >>
         6;
}

// A destination with a guard band around the block, to see that nothing
// outside it is written.
struct Dest {
  // The block starts four rows and four columns in. For the largest block, 16x16, this leaves 20
  // columns to the right and 8 rows below. The filler 0xBEEF is larger than any 14-bit sample, so
  // a stray sample cannot be mistaken for it.
  static constexpr int kStep = 40, kGuard = 4;
  std::vector<uint16_t> s = std::vector<uint16_t>(kStep * 28, 0xBEEF);
  uint16_t* block() { return s.data() + kGuard * kStep + kGuard; }
  uint16_t at(int x, int y) const { return s[(size_t)(y + kGuard) * kStep + x + kGuard]; }
  // Looks at the whole buffer except the w x h block. With a size of 0x0 nothing is exempt, so the
  // call then proves that no sample at all was changed.
  bool guardIntact(int w, int h) const
  {
    for (int y = -kGuard; y < 28 - kGuard; ++y)
      for (int x = -kGuard; x < kStep - kGuard; ++x)
        if (!(x >= 0 && x < w && y >= 0 && y < h) && at(x, y) != 0xBEEF) return false;
    return true;
  }
};

// Plane sizes: ordinary, and narrower or lower than a reference region.
const int kPlaneSizes[][2] = {{64, 48}, {37, 29}, {9, 40}, {40, 7}, {3, 2}, {1, 1}, {20, 21}};

// unit is the number of vector steps per sample, 4 for luma and 8 for chroma, and extent is the
// plane's size in that direction. The first case stays within 8 samples either way and the second
// reaches 20 samples beyond the extent. The third draws up to 2000 steps either way and, one time
// in three, moves that by 30000 steps up or down.
int randomMv(std::mt19937& rng, int extent, int unit)
{
  // Near the block, at the picture edges, and far beyond them.
  switch (rng() % 3) {
  case 0: return (int)(rng() % (16 * unit + 1)) - 8 * unit;
  case 1: return (int)(rng() % ((2 * extent + 40) * unit + 1)) - (extent + 20) * unit;
  default: return (int)(rng() % 4001) - 2000 + (rng() % 2 ? 30000 : -30000) * (rng() % 3 == 0);
  }
}

} // namespace

TEST(Interp, LumaBlocksMatchTheClause)
{
  std::mt19937 rng(9411);
  const int widths[] = {4, 8, 12, 16}, heights[] = {4, 8, 12, 16};
  for (int depth = 8; depth <= 14; ++depth)
    for (const auto& size : kPlaneSizes) {
      Plane p(size[0], size[1], depth, rng);
      for (int round = 0; round < 120; ++round) {
        const int bw = widths[rng() % 4], bh = heights[rng() % 4];
        InterpRequest r{};
        Dest d;
        r.refPlane[0] = p.s.data();
        r.refStep = p.step;
        r.dstBlock[0] = d.block();
        r.dstStep = Dest::kStep;
        r.planeWidth = p.w;
        r.planeHeight = p.h;
        r.blockWidth = bw;
        r.blockHeight = bh;
        // Positions run from -4 to width + 3, so a block can overlap an edge or start outside even
        // with a zero vector.
        r.blockX = (int)(rng() % (p.w + 8)) - 4;
        r.blockY = (int)(rng() % (p.h + 8)) - 4;
        // Every phase is visited often: pick it apart from the integer part.
        r.mvX = randomMv(rng, p.w, 4) * 1;
        r.mvY = randomMv(rng, p.h, 4);
        // The first 32 rounds go through the 16 phases twice; round 6 gives xf = 2 and yf = 1.
        // Only the low two bits are replaced, so the integer part of the vector survives, for
        // negative vectors too.
        if (round < 32) {
          r.mvX = (r.mvX & ~3) | (round & 3);
          r.mvY = (r.mvY & ~3) | ((round >> 2) & 3);
        }
        r.bitDepth = depth;
        ASSERT_EQ(InterpolateLumaBlock(&r), 0);
        // The shift has to round down to agree with the masked fraction: a vector of -3 splits
        // into integer part -1 and fraction 1, that is -1 + 1/4 = -3/4.
        const int xi = r.blockX + (r.mvX >> 2), yi = r.blockY + (r.mvY >> 2);
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x)
            ASSERT_EQ(d.at(x, y), lumaSample(p, xi + x, yi + y, r.mvX & 3, r.mvY & 3, depth))
                << "depth " << depth << " plane " << p.w << "x" << p.h << " block " << bw << "x" << bh << " at "
                << r.blockX << "," << r.blockY << " mv " << r.mvX << "," << r.mvY << " sample " << x << "," << y;
        // Checked after the samples, since a block can be right inside and still spill over its
        // border.
        ASSERT_TRUE(d.guardIntact(bw, bh));
      }
    }
}

TEST(Interp, ChromaBlocksMatchTheClause)
{
  std::mt19937 rng(9412);
  for (int depth = 8; depth <= 14; ++depth)
    for (const auto& size : kPlaneSizes) {
      // The planes hold different noise, so Cb and Cr swapped or read twice from one plane would
      // show. They share one size because the request has a single refStep and a single pair of
      // plane dimensions.
      Plane cb(size[0], size[1], depth, rng), cr(size[0], size[1], depth, rng);
      for (int round = 0; round < 150; ++round) {
        // Even widths from 2 to 14 and even heights from 2 to 16. A chroma width of 16 is refused
        // with -6, as RefusedRequestsWriteNothing expects, so it must not be drawn here.
        const int bw = 2 + 2 * (int)(rng() % 7), bh = 2 + 2 * (int)(rng() % 8);
        InterpRequest r{};
        Dest d0, d1;
        r.refPlane[0] = cb.s.data();
        r.refPlane[1] = cr.s.data();
        r.refStep = cb.step;
        r.dstBlock[0] = d0.block();
        r.dstBlock[1] = d1.block();
        r.dstStep = Dest::kStep;
        r.planeWidth = cb.w;
        r.planeHeight = cb.h;
        r.blockWidth = bw;
        r.blockHeight = bh;
        r.blockX = (int)(rng() % (cb.w + 8)) - 4;
        r.blockY = (int)(rng() % (cb.h + 8)) - 4;
        r.mvX = randomMv(rng, cb.w, 8);
        r.mvY = randomMv(rng, cb.h, 8);
        // Chroma vectors count eighths, so 64 rounds meet each pair of fractions once; round 13
        // gives xf = 5 and yf = 1.
        if (round < 64) {
          r.mvX = (r.mvX & ~7) | (round & 7);
          r.mvY = (r.mvY & ~7) | ((round >> 3) & 7);
        }
        r.bitDepth = depth;
        ASSERT_EQ(InterpolateChromaBlock(&r), 0);
        const int xi = r.blockX + (r.mvX >> 3), yi = r.blockY + (r.mvY >> 3);
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x) {
            ASSERT_EQ(d0.at(x, y), chromaSample(cb, xi + x, yi + y, r.mvX & 7, r.mvY & 7))
                << "Cb plane " << cb.w << "x" << cb.h << " block " << bw << "x" << bh << " at " << r.blockX << ","
                << r.blockY << " mv " << r.mvX << "," << r.mvY;
            ASSERT_EQ(d1.at(x, y), chromaSample(cr, xi + x, yi + y, r.mvX & 7, r.mvY & 7));
          }
        ASSERT_TRUE(d0.guardIntact(bw, bh));
        ASSERT_TRUE(d1.guardIntact(bw, bh));
      }
    }
}

// The fill routines give the plane sample at clamped coordinates for every
// out-of-picture combination, both sides of one dimension included.
TEST(Interp, EdgeFillClampsEveryCoordinate)
{
  std::mt19937 rng(9413);
  for (const auto& size : kPlaneSizes) {
    Plane p(size[0], size[1], 10, rng);
    for (int round = 0; round < 400; ++round) {
      McKernelJob j{};
      // 21 is the largest reference region: 16 samples plus the five extra ones of the six-tap
      // filter.
      const int rw = 1 + (int)(rng() % 21), rh = 1 + (int)(rng() % 21);
      // The start ranges from -rw - 1 to the plane width + rw, so the region can also lie wholly
      // outside on either side, where it consists of repeated border samples alone.
      j.regionX = (int)(rng() % (p.w + 2 * rw + 2)) - rw - 1;
      j.regionY = (int)(rng() % (p.h + 2 * rh + 2)) - rh - 1;
      j.regionWidth = rw;
      j.regionHeight = rh;
      j.planeWidth = p.w;
      j.planeHeight = p.h;
      j.src = p.s.data();
      j.srcStep = p.step;
      std::vector<uint16_t> out(32 * 21, 0xBEEF);
      j.dst = out.data();
      j.dstStep = 32;
      const int flags = RegionEdgeFlags(j.regionX, j.regionY, rw, rh, p.w, p.h);
      // Expected values are taken from this copy, so they stay right even if FillEdges alters the
      // job it is given.
      const McKernelJob before = j;
      // A region fully inside the plane, with flags 0, must be accepted as well.
      ASSERT_EQ(FillEdges(flags, &j), 0);
      if (!flags) continue; // nothing to fill: the region is read in place
      for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
          ASSERT_EQ(out[(size_t)y * 32 + x], p.at(before.regionX + x, before.regionY + y))
              << "plane " << p.w << "x" << p.h << " region " << rw << "x" << rh << " at " << before.regionX << ","
              << before.regionY;
      // Only the region itself may be written, neither the rest of its rows up to the step of 32
      // nor the rows below.
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 32; ++x)
          if (y >= rh || x >= rw) {
            ASSERT_EQ(out[(size_t)y * 32 + x], 0xBEEF);
          }
    }
  }
}

TEST(Interp, EdgeFlags)
{
  // Flag 1 stands for left, 2 for right, 4 for top and 8 for bottom, and they add up. In the 64x48
  // plane a region at 60,45 of 8x8 ends at 68 and 53, past right and bottom, which gives 10. One
  // at x = -5 and 70 wide ends at 65, past both sides, which gives 3.
  struct Case {
    int x, y, w, h, flags;
  } const cases[] = {
      {0, 0, 16, 16, 0},  {48, 32, 16, 16, 0}, // ends exactly on the right and bottom: inside
      {-1, 0, 16, 16, 1}, {49, 0, 16, 16, 2},  {0, -1, 16, 16, 4}, {0, 33, 16, 16, 8},
      {-1, -1, 8, 8, 5},  {60, 45, 8, 8, 10},  {-5, 0, 70, 4, 3},  {0, -3, 4, 60, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(RegionEdgeFlags(c.x, c.y, c.w, c.h, 64, 48), c.flags) << c.x << "," << c.y;
}

TEST(Interp, KernelEdgeCases)
{
  // Flat area: j gives v at every depth; slot 0 copies exactly.
  for (int depth = 8; depth <= 14; ++depth) {
    // On a flat area each filter must return its input. At 8 bits v is 253: one pass sums to 8096
    // and two to 259072, so the intermediate of j no longer fits 16 bits although the result does.
    const uint16_t v = (uint16_t)((1 << depth) - 3);
    std::vector<uint16_t> src(32 * 32, v), dst(16 * 16, 0);
    McKernelJob j{};
    // Starting at row 8, column 8 leaves 8 samples around the 16x16 block, more than the two
    // before and three after that the filter reads.
    j.src = src.data() + 8 * 32 + 8;
    j.srcStep = 32;
    j.dst = dst.data();
    j.dstStep = 16;
    j.width = 16;
    j.height = 16;
    j.bitDepth = depth;
    for (int k = 0; k < 16; ++k) {
      std::fill(dst.begin(), dst.end(), 0);
      LumaKernelTable[k](&j);
      for (uint16_t s : dst) ASSERT_EQ(s, v) << "kernel " << k << " depth " << depth;
    }
  }
  // Ten bits: a half sample above 1023 is stored as 1023, below 0 as 0.
  {
    // The six taps cover entries 0 to 5. rowHigh sums to 40 * 1023 = 40920, which rounds to 1279
    // and is clipped to 1023. rowLow sums to -8 * 1023 = -8184, which rounds to -256 and is
    // clipped to 0.
    const uint16_t rowHigh[8] = {0, 0, 1023, 1023, 0, 0, 0, 0}, rowLow[8] = {1023, 1023, 0, 0, 1023, 1023, 0, 0};
    for (const uint16_t* row : {rowHigh, rowLow}) {
      uint16_t out[4] = {};
      McKernelJob j{};
      j.src = row + 2;
      j.srcStep = 8;
      j.dst = out;
      j.dstStep = 4;
      j.width = 1;
      j.height = 1;
      j.bitDepth = 10;
      // Index 2 is the horizontal half sample b, so one row of source is enough.
      LumaKernelTable[2](&j);
      EXPECT_EQ(out[0], row == rowHigh ? 1023 : 0);
    }
  }
  // Zero-size blocks write nothing.
  {
    uint16_t src[64] = {}, dst[4] = {7, 7, 7, 7};
    // Width and height keep the zero of the initialisation, and the kernels are called directly,
    // without the size check of the block entries.
    McKernelJob j{};
    j.src = src + 18;
    j.srcStep = 8;
    j.dst = dst;
    j.dstStep = 4;
    j.bitDepth = 8;
    for (int k = 0; k < 16; ++k) LumaKernelTable[k](&j);
    for (int k = 0; k < 4; ++k) ChromaKernelTable[k](&j);
    for (uint16_t s : dst) EXPECT_EQ(s, 7);
  }
  // Chroma: slot 3 with no fraction gives A; slot 1 at dx 4 the rounded mean.
  {
    // The source is a 2x2 square: 100 and 201 above, 50 and 60 below. With both fractions zero the
    // two-way kernel gives the first sample the full weight of 64.
    uint16_t src[4] = {100, 201, 50, 60}, out = 0;
    McKernelJob j{};
    j.src = src;
    j.srcStep = 2;
    j.dst = &out;
    j.dstStep = 1;
    j.width = 1;
    j.height = 1;
    ChromaKernelTable[3](&j);
    EXPECT_EQ(out, 100);
    // Weights 32 and 32 give (3200 + 6432 + 32) >> 6 = 151, the mean 150.5 rounded up.
    j.fracX = 4;
    ChromaKernelTable[1](&j);
    EXPECT_EQ(out, 151);
  }
}

TEST(Interp, RefusedRequestsWriteNothing)
{
  std::vector<uint16_t> plane(64 * 64, 500);
  Dest d0, d1;
  // Gives a request that both entries accept; the cases then change its size and at most one
  // pointer.
  auto base = [&] {
    InterpRequest r{};
    r.refPlane[0] = plane.data();
    r.refPlane[1] = plane.data();
    r.refStep = 64;
    r.dstBlock[0] = d0.block();
    r.dstBlock[1] = d1.block();
    r.dstStep = Dest::kStep;
    r.planeWidth = 64;
    r.planeHeight = 64;
    r.blockWidth = 8;
    r.blockHeight = 8;
    r.blockX = 8;
    r.blockY = 8;
    r.mvX = 5;
    r.mvY = -3;
    r.bitDepth = 8;
    return r;
  };
  // 0 means accepted, -6 a size that is not supported and -8 a null pointer. The last row has both
  // a null pointer and a bad size and expects -8, so pointers must be checked before sizes. Zero
  // sizes count as accepted, though nothing is written.
  struct Case {
    const char* what;
    bool chroma;
    int w, h;
    int nullIndex; // 0 none, 1 ref 0, 2 ref 1, 3 dst 0, 4 dst 1
    int expect;
  } const cases[] = {
      {"luma 12 wide", false, 12, 8, 0, 0},       {"luma 2 wide", false, 2, 8, 0, -6},
      {"luma 2 high", false, 8, 2, 0, -6},        {"luma 20 wide", false, 20, 4, 0, -6},
      {"luma 32 high", false, 16, 32, 0, -6},     {"luma 0x0", false, 0, 0, 0, 0},
      {"luma null ref", false, 8, 8, 1, -8},      {"luma null dst", false, 8, 8, 3, -8},
      {"chroma 16 wide", true, 16, 8, 0, -6},     {"chroma odd height", true, 8, 3, 0, -6},
      {"chroma 18 high", true, 8, 18, 0, -6},     {"chroma 3 wide", true, 3, 4, 0, -6},
      {"chroma 0 high", true, 8, 0, 0, 0},        {"chroma null Cr", true, 8, 8, 2, -8},
      {"chroma null dst1, bad size", true, 16, 3, 4, -8},
  };
  for (const Case& c : cases) {
    InterpRequest r = base();
    r.blockWidth = c.w;
    r.blockHeight = c.h;
    if (c.nullIndex == 1) r.refPlane[0] = nullptr;
    if (c.nullIndex == 2) r.refPlane[1] = nullptr;
    if (c.nullIndex == 3) r.dstBlock[0] = nullptr;
    if (c.nullIndex == 4) r.dstBlock[1] = nullptr;
    Dest f0, f1;
    // r already points into d0 and d1, so they are refilled by copying: vectors of equal size
    // reuse their storage. Moving f0 and f1 in would replace the buffers and leave r pointing at
    // the old ones.
    d0 = f0;
    d1 = f1;
    EXPECT_EQ(c.chroma ? InterpolateChromaBlock(&r) : InterpolateLumaBlock(&r), c.expect) << c.what;
    // Accepted requests of zero size must leave the buffers untouched just as refused ones do.
    if (c.expect != 0 || c.w == 0 || c.h == 0) {
      EXPECT_TRUE(d0.guardIntact(0, 0)) << c.what;
      EXPECT_TRUE(d1.guardIntact(0, 0)) << c.what;
    }
  }
  // The request pointer itself may be null and gives the same code as a null plane.
  EXPECT_EQ(InterpolateLumaBlock(nullptr), -8);
  EXPECT_EQ(InterpolateChromaBlock(nullptr), -8);
}

// Every kernel slot this processor runs gives slot 0's samples, at every
// width and height up to 16 (vector groups and their tails), every depth.
TEST(Interp, EverySlotEqualsSlotZero)
{
  std::mt19937 rng(9414);
  constexpr int kStep = 48;
  std::vector<uint16_t> src(kStep * 40);
  // Slot 0 is the yardstick, so the loop starts at 1. On a processor of level 0 nothing is
  // compared and the test passes. kKernelSlots keeps the index inside the table if the processor's
  // level is higher.
  for (int level = 1; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level) {
    const McKernelFn* kernels = kKernels.lumaInterp[level];
    for (int depth = 8; depth <= 14; ++depth)
      for (int round = 0; round < 60; ++round) {
        const int maxv = (1 << depth) - 1;
        // About a quarter of the samples are 0 or the maximum, which brings the filter sums near
        // their limits more often than plain noise would.
        for (auto& v : src) v = (uint16_t)(rng() % 4 == 0 ? (rng() % 2) * maxv : rng() % (maxv + 1));
        const int w = 1 + (int)(rng() % 16), h = 1 + (int)(rng() % 16);
        for (int k = 0; k < 16; ++k) {
          // Both buffers are larger than the biggest block and hold the same filler, so comparing
          // them whole also finds a slot that writes to the right of the block or below it.
          std::vector<uint16_t> a(32 * 20, 0xBEEF), b(32 * 20, 0xBEEF);
          McKernelJob j{};
          // The random 0 to 7 columns vary the alignment of the source. The widest read ends at
          // column 33 of 48, so the filter stays inside its row.
          j.src = src.data() + 8 * kStep + 8 + (int)(rng() % 8);
          j.srcStep = kStep;
          j.dst = a.data();
          j.dstStep = 32;
          j.width = w;
          j.height = h;
          j.kernelIndex = k;
          j.bitDepth = depth;
          LumaKernelTable[k](&j);
          j.dst = b.data();
          kernels[k](&j);
          ASSERT_EQ(a, b) << "level " << level << " kernel " << k << " " << w << "x" << h << " depth " << depth;
        }
      }
  }
}

TEST(Interp, EveryChromaSlotEqualsSlotZero)
{
  std::mt19937 rng(9415);
  constexpr int kStep = 40;
  std::vector<uint16_t> src(kStep * 24);
  for (int level = 1; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level) {
    const McKernelFn* kernels = kKernels.chromaInterp[level];
    for (int depth = 8; depth <= 14; ++depth)
      for (int round = 0; round < 64; ++round) {
        const int maxv = (1 << depth) - 1;
        for (auto& v : src) v = (uint16_t)(rng() % 4 == 0 ? (rng() % 2) * maxv : rng() % (maxv + 1));
        const int w = 1 + (int)(rng() % 16), h = 1 + (int)(rng() % 16);
        for (int k = 0; k < 4; ++k) {
          std::vector<uint16_t> a(32 * 20, 0xBEEF), b(32 * 20, 0xBEEF);
          McKernelJob j{};
          // Two samples of margin are ample, as the chroma filter reads only one column to the
          // right and one row below the block.
          j.src = src.data() + 2 * kStep + 2 + (int)(rng() % 8);
          j.srcStep = kStep;
          j.dst = a.data();
          j.dstStep = 32;
          j.width = w;
          j.height = h;
          // Bit 0 of the kernel index selects horizontal and bit 1 vertical filtering; a direction
          // the kernel does not filter gets fraction 0. The 64 rounds also pass a fraction of 0 to
          // filtering kernels, which must still agree.
          j.fracX = (k & 1) ? round % 8 : 0;
          j.fracY = (k & 2) ? (round / 8) % 8 : 0;
          j.kernelIndex = k;
          j.bitDepth = depth;
          ChromaKernelTable[k](&j);
          j.dst = b.data();
          kernels[k](&j);
          ASSERT_EQ(a, b) << "level " << level << " kernel " << k << " " << w << "x" << h << " frac " << j.fracX << ","
                          << j.fracY;
        }
      }
  }
}

// The vector slots on samples of only 0 and the maximum (the six-tap sums at
// both ends of their range, where 16-bit lanes would overflow) in a source
// exactly the size of the reference region, so a read past it is a read past
// the allocation (ASan): every kernel, width and height, depths 8 to 14.
TEST(Interp, VectorSlotsAtTheRangeEndsReadOnlyTheRegion)
{
  std::mt19937 rng(9417);
  for (int level = 1; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level)
    for (int depth : {8, 9, 10, 11, 14}) {
      const int maxv = (1 << depth) - 1;
      for (int w = 1; w <= 16; ++w)
        for (int h = 1; h <= 16; ++h) {
          for (int k = 0; k < 16; ++k) {
            const int fx = k & 3, fy = k >> 2;
            // A direction with a fraction needs two samples before the block and three after it,
            // one without needs none. A 4x4 block at k = 2 thus gets a source of 9x4, and at k =
            // 10 one of 9x9.
            const int rw = w + (fx ? 5 : 0), rh = h + (fy ? 5 : 0);
            std::vector<uint16_t> src((size_t)rw * rh);
            for (auto& v : src) v = (uint16_t)((rng() & 1) * maxv);
            std::vector<uint16_t> a(16 * 16, 0xBEEF), b(16 * 16, 0xBEEF);
            McKernelJob j{};
            // Skips the two leading rows and columns where they exist: at k = 10 and w = 4 the
            // block starts at sample 2 * 9 + 2 = 20.
            j.src = src.data() + (fy ? 2 * rw : 0) + (fx ? 2 : 0);
            // The rows follow each other without a gap, so a read too far right leaves the
            // allocation only on the last row; on the others it lands in the next row.
            j.srcStep = rw;
            j.dst = a.data();
            j.dstStep = 16;
            j.width = w;
            j.height = h;
            j.kernelIndex = k;
            j.bitDepth = depth;
            LumaKernelTable[k](&j);
            j.dst = b.data();
            kKernels.lumaInterp[level][k](&j);
            ASSERT_EQ(a, b) << "level " << level << " luma kernel " << k << " " << w << "x" << h << " depth " << depth;
          }
          for (int k = 0; k < 4; ++k) {
            // Two-tap filters need just one more column or row, and only in the direction they
            // filter.
            const int rw = w + (k & 1), rh = h + (k >> 1);
            std::vector<uint16_t> src((size_t)rw * rh);
            for (auto& v : src) v = (uint16_t)((rng() & 1) * maxv);
            std::vector<uint16_t> a(16 * 16, 0xBEEF), b(16 * 16, 0xBEEF);
            McKernelJob j{};
            j.src = src.data();
            j.srcStep = rw;
            j.dst = a.data();
            j.dstStep = 16;
            j.width = w;
            j.height = h;
            // Drawn from 1 to 7, never 0, so the extra column really carries weight in the result.
            j.fracX = (k & 1) ? 1 + (int)(rng() % 7) : 0;
            j.fracY = (k & 2) ? 1 + (int)(rng() % 7) : 0;
            j.kernelIndex = k;
            j.bitDepth = depth;
            ChromaKernelTable[k](&j);
            j.dst = b.data();
            kKernels.chromaInterp[level][k](&j);
            ASSERT_EQ(a, b) << "level " << level << " chroma kernel " << k << " " << w << "x" << h << " frac "
                            << j.fracX << "," << j.fracY << " depth " << depth;
          }
        }
    }
}

// The bi-prediction mean (its vector form for widths of whole groups of
// four, the plain one otherwise) against (a + b + 1) >> 1 at every width
// and height it serves, at 8 and 14 bits, with the samples around the
// block untouched.
TEST(Interp, AverageIntoIsTheRoundedMean)
{
  std::mt19937 rng(9416);
  constexpr int kStep = 24;
  // Heights run 1, 2, 3, 4, 7, 10, 13, 16: the small ones one by one, then odd and even ones up to
  // the largest.
  for (int depth : {8, 14})
    for (int w = 1; w <= 16; ++w)
      for (int h = 1; h <= 16; h += (h < 4 ? 1 : 3)) {
        const int maxv = (1 << depth) - 1;
        // 18 rows are the highest block plus one row above and one below it.
        std::vector<uint16_t> dst(kStep * 18), src(kStep * 18);
        for (auto& v : dst) v = (uint16_t)(rng() % 4 == 0 ? (rng() % 2) * maxv : rng() % (maxv + 1));
        for (auto& v : src) v = (uint16_t)(rng() % 4 == 0 ? (rng() % 2) * maxv : rng() % (maxv + 1));
        // Starting from a copy of dst makes the final comparison cover the surroundings too, as
        // only the block is changed in want.
        std::vector<uint16_t> want = dst;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const size_t i = (size_t)(y + 1) * kStep + x + 1;
            want[i] = (uint16_t)((dst[i] + src[i] + 1) >> 1);
          }
        AverageInto(dst.data() + kStep + 1, kStep, src.data() + kStep + 1, kStep, w, h);
        ASSERT_EQ(dst, want) << w << "x" << h << " at " << depth << " bits";
      }
}

// The averaging forms of every kernel of every slot, on 16-bit samples and
// on bytes, against the clause's sample meaned into what the destination
// held: (d + p + 1) >> 1 at every width and height to 16, with the samples
// around the block untouched. Sources of full-range noise and of 0 and the
// maximum only (the six-tap sums at their limits) sit inside a plane, so
// each kernel reads the reference straight.
TEST(Interp, MeanKernelsMeanTheClauseSampleIntoTheDestination)
{
  std::mt19937 rng(9418);
  // Level 0 is included here, unlike in the slot comparisons, because the expected values come
  // from the model and not from slot 0.
  for (int level = 0; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level)
    for (int depth : {8, 10, 14})
      for (const bool bytes : {false, true}) {
        // Byte samples exist only at 8 bits.
        if (bytes && depth != 8) continue;
        const int maxv = (1 << depth) - 1;
        for (int round = 0; round < 2; ++round) {
          Plane p(40, 40, depth, rng);
          if (round == 1)
            for (auto& v : p.s) v = (uint16_t)((rng() & 1) * maxv);
          // The copy keeps the samples between width and step, so one offset addresses the same
          // sample in both forms.
          std::vector<uint8_t> p8(p.s.begin(), p.s.end());
          for (int w = 1; w <= 16; ++w)
            for (int h = 1; h <= 16; ++h)
              for (int k = 0; k < kMcMeanKernels + 4; ++k) {
                // The luma kernels come first and the last four values of k are the chroma ones;
                // kernel counts from 0 within each kind.
                const bool chroma = k >= kMcMeanKernels;
                const int kernel = chroma ? k - kMcMeanKernels : k;
                // For luma the kernel number already fixes the fraction. For chroma it only tells
                // which directions are filtered, so a fraction from 1 to 7 is drawn for those.
                const int xf = chroma ? (kernel & 1 ? 1 + (int)(rng() % 7) : 0) : kernel & 3;
                const int yf = chroma ? (kernel & 2 ? 1 + (int)(rng() % 7) : 0) : kernel >> 2;
                // Starts from 3 to 18 keep the reads between 1 and 18 + 15 + 3 = 36 in a plane of
                // 40, so clamping in the model never takes effect and the kernels need no edge
                // fill.
                const int bx = 3 + (int)(rng() % 16), by = 3 + (int)(rng() % 16);
                Dest d;
                // The mean reads the destination, so the block must hold valid samples of this
                // depth first; the band around it keeps the filler.
                for (int y = 0; y < h; ++y)
                  for (int x = 0; x < w; ++x) d.block()[y * Dest::kStep + x] = (uint16_t)(rng() % (maxv + 1));
                Dest want = d;
                for (int y = 0; y < h; ++y)
                  for (int x = 0; x < w; ++x) {
                    const int s = chroma ? chromaSample(p, bx + x, by + y, xf, yf)
                                         : lumaSample(p, bx + x, by + y, xf, yf, depth);
                    uint16_t& v = want.block()[y * Dest::kStep + x];
                    // Rounds up once more after the model's own rounding: 7 in the destination and
                    // a sample of 10 give 9.
                    v = (uint16_t)((v + s + 1) >> 1);
                  }
                const size_t at = (size_t)by * p.step + bx;
                // The averaging forms stand at an offset in the same tables as the plain ones,
                // while kernelIndex below still takes the number without the offset.
                const int slot = chroma ? kMcChromaMean + kernel : kMcMeanKernels + kernel;
                if (bytes) {
                  std::vector<uint8_t> d8(d.s.size());
                  // Keeps the low byte, so the filler 0xBEEF becomes 0xEF in the band.
                  for (size_t i = 0; i < d8.size(); ++i) d8[i] = (uint8_t)d.s[i];
                  McKernelJob8 j{};
                  j.src = p8.data() + at;
                  j.srcStep = p.step;
                  j.dst = d8.data() + Dest::kGuard * Dest::kStep + Dest::kGuard;
                  j.dstStep = Dest::kStep;
                  j.width = w;
                  j.height = h;
                  j.fracX = chroma ? xf : 0;
                  j.fracY = chroma ? yf : 0;
                  j.kernelIndex = kernel;
                  j.bitDepth = 8;
                  (chroma ? kKernels.chromaInterp8[level] : kKernels.lumaInterp8[level])[slot](&j);
                  // Only the low byte is put back. An untouched filler becomes 0xBEEF again and a
                  // changed one differs from want; inside the block the high byte is zero at 8
                  // bits.
                  for (size_t i = 0; i < d8.size(); ++i) d.s[i] = (d.s[i] & 0xFF00) | d8[i];
                } else {
                  McKernelJob j{};
                  j.src = p.s.data() + at;
                  j.srcStep = p.step;
                  j.dst = d.block();
                  j.dstStep = Dest::kStep;
                  j.width = w;
                  j.height = h;
                  j.fracX = chroma ? xf : 0;
                  j.fracY = chroma ? yf : 0;
                  j.kernelIndex = kernel;
                  j.bitDepth = depth;
                  (chroma ? kKernels.chromaInterp[level] : kKernels.lumaInterp[level])[slot](&j);
                }
                ASSERT_EQ(d.s, want.s) << "level " << level << (bytes ? " bytes" : "") << (chroma ? " chroma" : " luma")
                                       << " kernel " << kernel << " " << w << "x" << h << " frac " << xf << "," << yf
                                       << " depth " << depth << " round " << round;
              }
        }
      }
}
