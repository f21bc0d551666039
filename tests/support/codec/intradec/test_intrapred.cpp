// Intra predictors against clauses 8.3.1.2, 8.3.2.2, 8.3.3 and 8.3.4 written out per sample
// (p[x, y] neighbours, the clause's conditions), over random neighbours at
// bit depths 8 to 14 and every combination of the availability bits. Only
// the block may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "intrapred.h"

using namespace intradec;

namespace {

// Checks each intra predictor by computing every sample a second time from a per-sample formula
// and comparing the two. The clause functions return a closure that maps a picture and a position
// to the expected value. checkAgainst fills a picture with random samples, copies it, runs the
// predictor in place, then evaluates the closure on the copy, because the predictor overwrites the
// block. The tests loop over modes, depths and availability masks, passing the same mode number to
// the predictor table and to the clause, so both must number modes alike. Three further tests pin
// single cases directly.
constexpr int kStride = 40, kX0 = 8, kY0 = 8;

// A 40 by 40 sample canvas with the block's origin at column 8, row 8. The largest block, 16 by
// 16, ends at column and row 23, so there is room for the neighbours above, left and above-right,
// and for a margin in which stray writes show up. Samples start at zero.
struct Picture {
  std::vector<uint16_t> s = std::vector<uint16_t>(kStride * 40);
  // Points at index 8 * 40 + 8 = 328. The corner neighbour p(-1, -1) is index 7 * 40 + 7 = 287, so
  // negative coordinates down to -8 stay inside the vector.
  uint16_t* block() { return s.data() + kY0 * kStride + kX0; }
  // p[x, y] relative to the block.
  int p(int x, int y) const { return s[(size_t)((kY0 + y) * kStride + kX0 + x)]; }
};

using Clause = std::function<int(const Picture&, int x, int y)>;

// Clause 8.3.1.2: the above-right samples are taken as p[3, -1] when not available.
Clause clause4x4(int mode, uint32_t depth, uint32_t avail)
{
  // Captures mode, depth and mask by value, so the closure outlives this call. Apart from the
  // above-right substitution and the DC mode, samples are read as stored whatever the mask says.
  return [=](const Picture& pic, int x, int y) -> int {
    auto P = [&](int px, int py) {
      if (py == -1 && px > 3 && !(avail & kAvailTopRight)) return pic.p(3, -1);
      return pic.p(px, py);
    };
    switch (mode) {
    case 0: return P(x, -1);
    case 1: return P(-1, y);
    case 2: {
      int top = 0, left = 0;
      for (int i = 0; i < 4; ++i) {
        top += P(i, -1);
        left += P(-1, i);
      }
      // Eight samples round with +4 and shift by 3, and a single side of four with +2 and shift by
      // 2. With neither side the result is mid-range, 128 at depth 8.
      if ((avail & kAvailTop) && (avail & kAvailLeft)) return (top + left + 4) >> 3;
      if (avail & kAvailLeft) return (left + 2) >> 2;
      if (avail & kAvailTop) return (top + 2) >> 2;
      return 1 << (depth - 1);
    }
    case 3:
      // The general formula would need p[8, -1] here, one past the eight above samples, so the
      // last one takes its weight too: 1 and 3 instead of 1, 2, 1.
      if (x == 3 && y == 3) return (P(6, -1) + 3 * P(7, -1) + 2) >> 2;
      return (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
    case 4:
      if (x > y) return (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
      if (x < y) return (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
      return (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
    case 5: {
      // z picks the filter and runs from -3 to 6. Even values from 0 average two above samples,
      // odd positive ones weigh three, -1 is centred on the corner, and -2 and -3 use the left
      // column. Those last two occur only at x = 0, so y alone indexes the column there.
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
      if (z > 0) return (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
      return (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
    }
    case 6: {
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
      if (z > 0) return (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
      return (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
    }
    case 7:
      if (y == 0 || y == 2) return (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
      // z runs from 0 to 9. From 5 on the formula would reach below p[-1, 3], so 5 weighs the last
      // two left samples 1 to 3 and larger values repeat the last one.
      const int z = x + 2 * y;
      if (z == 0 || z == 2 || z == 4) return (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
      if (z == 1 || z == 3) return (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
      if (z == 5) return (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2;
      return P(-1, 3);
    }
    }
  };
}

// Clause 8.3.4 for a chroma block of 8 columns and `rows` rows (chroma_format_idc 1 or 2).
Clause clauseChroma(int mode, uint32_t depth, uint32_t avail, int rows)
{
  return [=](const Picture& pic, int x, int y) -> int {
    auto P = [&](int px, int py) { return pic.p(px, py); };
    if (mode == 0) {
      // Rounds down to the origin of the 4x4 block holding the sample: x = 6, y = 13 gives 4 and
      // 12. Each such block has its own DC value.
      const int xO = x / 4 * 4, yO = y / 4 * 4;
      int top = 0, left = 0;
      for (int i = 0; i < 4; ++i) {
        top += P(xO + i, -1);
        left += P(-1, yO + i);
      }
      const bool t = avail & kAvailTop, l = avail & kAvailLeft;
      // The top-left block, and right-hand blocks below the first row, average both sides. The
      // top-right block prefers the above samples and left-hand blocks below the first prefer the
      // left ones, falling back to the other side if theirs is absent.
      if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
        if (t && l) return (top + left + 4) >> 3;
        if (t) return (top + 2) >> 2;
        if (l) return (left + 2) >> 2;
      } else if (xO > 0) {
        if (t) return (top + 2) >> 2;
        if (l) return (left + 2) >> 2;
      } else {
        if (l) return (left + 2) >> 2;
        if (t) return (top + 2) >> 2;
      }
      return 1 << (depth - 1);
    }
    if (mode == 1) return P(-1, y);
    if (mode == 2) return P(x, -1);
    // The vertical sum has four terms for 8 rows and eight for 16. In both sums the last term
    // subtracts the corner, p[-1, -1].
    const int xCF = 0, yCF = rows == 16 ? 4 : 0;
    int H = 0, V = 0;
    for (int i = 0; i <= 3 + xCF; ++i) H += (i + 1) * (P(4 + xCF + i, -1) - P(2 + xCF - i, -1));
    for (int i = 0; i <= 3 + yCF; ++i) V += (i + 1) * (P(-1, 4 + yCF + i) - P(-1, 2 + yCF - i));
    const int a = 16 * (P(-1, rows - 1) + P(7, -1));
    const int b = ((34 - 29 * 0) * H + 32) >> 6;
    // The factor is 34 for 8 rows and 5 for 16. The width is 8 in both formats, so the horizontal
    // factor stays 34.
    const int c = ((34 - 29 * (rows == 16)) * V + 32) >> 6;
    const int v = (a + b * (x - 3 - xCF) + c * (y - 3 - yCF) + 16) >> 5;
    return std::max(0, std::min(v, (1 << depth) - 1));
  };
}

// Clause 8.3.2.2: the reference filter of 8.3.2.2.1, then the mode on p'.
Clause clause8x8(int mode, uint32_t depth, uint32_t avail)
{
  return [=](const Picture& pic, int x, int y) -> int {
    const bool top = avail & kAvailTop, left = avail & kAvailLeft, corner = avail & kAvailTopLeft;
    auto P = [&](int px, int py) {
      // The substitution is made on raw samples, before filtering, so it also affects p'[7, -1],
      // whose filter reads p[8, -1].
      if (py == -1 && px > 7 && !(avail & kAvailTopRight)) return pic.p(7, -1);
      return pic.p(px, py);
    };
    // Filters from raw samples only, never from other filtered ones. Ends of the row and column,
    // and position 0 without the corner, give the missing neighbour's weight to the sample itself,
    // hence 3 and 1.
    auto F = [&](int px, int py) -> int {  // p'[px, py]
      if (py == -1 && px >= 0) {
        if (px == 0) return corner ? (P(-1, -1) + 2 * P(0, -1) + P(1, -1) + 2) >> 2 : (3 * P(0, -1) + P(1, -1) + 2) >> 2;
        if (px == 15) return (P(14, -1) + 3 * P(15, -1) + 2) >> 2;
        return (P(px - 1, -1) + 2 * P(px, -1) + P(px + 1, -1) + 2) >> 2;
      }
      if (px == -1 && py >= 0) {
        if (py == 0) return corner ? (P(-1, -1) + 2 * P(-1, 0) + P(-1, 1) + 2) >> 2 : (3 * P(-1, 0) + P(-1, 1) + 2) >> 2;
        if (py == 7) return (P(-1, 6) + 3 * P(-1, 7) + 2) >> 2;
        return (P(-1, py - 1) + 2 * P(-1, py) + P(-1, py + 1) + 2) >> 2;
      }
      // the corner
      if (top && left) return (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
      if (top) return (3 * P(-1, -1) + P(0, -1) + 2) >> 2;
      if (left) return (3 * P(-1, -1) + P(-1, 0) + 2) >> 2;
      return P(-1, -1);
    };
    switch (mode) {
    case 0: return F(x, -1);
    case 1: return F(-1, y);
    case 2: {
      int t = 0, l = 0;
      for (int i = 0; i < 8; ++i) {
        t += F(i, -1);
        l += F(-1, i);
      }
      if (top && left) return (t + l + 8) >> 4;
      if (left) return (l + 4) >> 3;
      if (top) return (t + 4) >> 3;
      return 1 << (depth - 1);
    }
    case 3:
      if (x == 7 && y == 7) return (F(14, -1) + 3 * F(15, -1) + 2) >> 2;
      return (F(x + y, -1) + 2 * F(x + y + 1, -1) + F(x + y + 2, -1) + 2) >> 2;
    case 4:
      if (x > y) return (F(x - y - 2, -1) + 2 * F(x - y - 1, -1) + F(x - y, -1) + 2) >> 2;
      if (x < y) return (F(-1, y - x - 2) + 2 * F(-1, y - x - 1) + F(-1, y - x) + 2) >> 2;
      return (F(0, -1) + 2 * F(-1, -1) + F(-1, 0) + 2) >> 2;
    case 5: {
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (F(x - (y >> 1) - 1, -1) + F(x - (y >> 1), -1) + 1) >> 1;
      if (z > 0) return (F(x - (y >> 1) - 2, -1) + 2 * F(x - (y >> 1) - 1, -1) + F(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (F(-1, 0) + 2 * F(-1, -1) + F(0, -1) + 2) >> 2;
      // Unlike in the 4x4 case, x can be above 0 here, so it enters the index: x = 1, y = 7 gives
      // z = -5 and reads left samples 4, 3 and 2.
      return (F(-1, y - 2 * x - 1) + 2 * F(-1, y - 2 * x - 2) + F(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (F(-1, y - (x >> 1) - 1) + F(-1, y - (x >> 1)) + 1) >> 1;
      if (z > 0) return (F(-1, y - (x >> 1) - 2) + 2 * F(-1, y - (x >> 1) - 1) + F(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (F(-1, 0) + 2 * F(-1, -1) + F(0, -1) + 2) >> 2;
      return (F(x - 2 * y - 1, -1) + 2 * F(x - 2 * y - 2, -1) + F(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
      if (y % 2 == 0) return (F(x + (y >> 1), -1) + F(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (F(x + (y >> 1), -1) + 2 * F(x + (y >> 1) + 1, -1) + F(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
      // z runs from 0 to 21. At 12 the average uses left samples 6 and 7, at 13 they are weighed 1
      // to 3, and beyond that the last one repeats.
      const int z = x + 2 * y;
      if (z > 13) return F(-1, 7);
      if (z == 13) return (F(-1, 6) + 3 * F(-1, 7) + 2) >> 2;
      if (z % 2 == 0) return (F(-1, y + (x >> 1)) + F(-1, y + (x >> 1) + 1) + 1) >> 1;
      return (F(-1, y + (x >> 1)) + 2 * F(-1, y + (x >> 1) + 1) + F(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
    }
  };
}

// Clause 8.3.3.
Clause clause16x16(int mode, uint32_t depth, uint32_t avail)
{
  return [=](const Picture& pic, int x, int y) -> int {
    auto P = [&](int px, int py) { return pic.p(px, py); };
    if (mode == 0) return P(x, -1);
    if (mode == 1) return P(-1, y);
    if (mode == 2) {
      int top = 0, left = 0;
      for (int i = 0; i < 16; ++i) {
        top += P(i, -1);
        left += P(-1, i);
      }
      if ((avail & kAvailTop) && (avail & kAvailLeft)) return (top + left + 16) >> 5;
      if (avail & kAvailLeft) return (left + 8) >> 4;
      if (avail & kAvailTop) return (top + 8) >> 4;
      return 1 << (depth - 1);
    }
    int H = 0, V = 0;
    for (int i = 0; i <= 7; ++i) {
      H += (i + 1) * (P(8 + i, -1) - P(6 - i, -1));
      V += (i + 1) * (P(-1, 8 + i) - P(-1, 6 - i));
    }
    // With above samples 100 + x, and corner and left column all 99, H is 408 and b is 32, one
    // level per column. Then a is 3424, and x = 7 gives 3440 >> 5 = 107, the above sample of that
    // column. Steeper slopes can leave the sample range, hence the clamp.
    const int a = 16 * (P(-1, 15) + P(15, -1)), b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
    return std::max(0, std::min((a + b * (x - 7) + c * (y - 7) + 16) >> 5, (1 << depth) - 1));
  };
}

// Compares all 1600 samples, so a write outside the cols by rows block fails as well. A failed
// ASSERT_EQ leaves only this function; the calling loop goes on with its next case.
void checkAgainst(IntraPredictor fn, const Clause& clause, uint32_t depth, uint32_t avail, int cols, int rows,
                  std::mt19937& rng, bool extremes)
{
  Picture pic;
  const int maxv = (1 << depth) - 1;
  std::uniform_int_distribution<int> v(0, maxv);
  // With extremes set, each sample is either 0 or the maximum, which drives sums and plane slopes
  // towards their limits.
  for (uint16_t& s : pic.s) s = (uint16_t)(extremes ? (rng() & 1 ? maxv : 0) : v(rng));
  const Picture before = pic;
  fn(depth, avail, pic.block(), kStride);
  for (int y = -kY0; y < 40 - kY0; ++y)
    for (int x = -kX0; x < kStride - kX0; ++x) {
      const bool inside = x >= 0 && x < cols && y >= 0 && y < rows;
      const int want = inside ? clause(before, x, y) : before.p(x, y);
      ASSERT_EQ(pic.p(x, y), want) << "sample " << x << "," << y << " depth " << depth << " avail " << avail;
    }
}

// All 16 combinations of the four bits 0x01, 0x02, 0x20 and 0x40.
const uint32_t kAvailCombos[16] = {0x00, 0x01, 0x02, 0x03, 0x20, 0x21, 0x22, 0x23,
                                   0x40, 0x41, 0x42, 0x43, 0x60, 0x61, 0x62, 0x63};

} // namespace

// Each combination gets three rounds of random samples and a fourth of extremes. The fixed seed
// makes a failing run repeatable.
TEST(IntraPred4x4, EveryModeAsTheClause)
{
  std::mt19937 rng(841);
  for (int mode = 0; mode < 9; ++mode)
    for (uint32_t depth = 8; depth <= 14; ++depth)
      for (uint32_t avail : kAvailCombos)
        for (int n = 0; n < 4; ++n) {
          SCOPED_TRACE("mode " + std::to_string(mode));
          checkAgainst(kIntra4x4Predictors[mode], clause4x4(mode, depth, avail), depth, avail, 4, 4, rng, n == 3);
        }
}

TEST(IntraPred8x8, EveryModeAsTheClauseOnFilteredNeighbours)
{
  std::mt19937 rng(88);
  for (int mode = 0; mode < 9; ++mode)
    for (uint32_t depth = 8; depth <= 14; ++depth)
      for (uint32_t avail : kAvailCombos)
        for (int n = 0; n < 3; ++n) {
          SCOPED_TRACE("mode " + std::to_string(mode));
          checkAgainst(kIntra8x8Predictors[mode], clause8x8(mode, depth, avail), depth, avail, 8, 8, rng, n == 2);
        }
}

// Without the above-right samples Diagonal_Down_Left predicts as if
// p[8..15, -1] were p[7, -1].
TEST(IntraPred8x8, DiagonalDownLeftWithoutAboveRightCopiesTheLastAbove)
{
  Picture a, b;
  std::mt19937 rng(7);
  for (size_t i = 0; i < a.s.size(); ++i) a.s[i] = b.s[i] = (uint16_t)(rng() & 1023);
  // Only b gets the copies. a keeps random above-right samples, so the blocks match only if the
  // predictor ignores those when the flag is absent.
  for (int x = 8; x < 16; ++x) b.s[(size_t)((kY0 - 1) * kStride + kX0 + x)] = (uint16_t)b.p(7, -1);
  kIntra8x8Predictors[3](10, kAvailTop | kAvailLeft | kAvailTopLeft, a.block(), kStride);
  kIntra8x8Predictors[3](10, kAvailTop | kAvailLeft | kAvailTopLeft | kAvailTopRight, b.block(), kStride);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(a.p(x, y), b.p(x, y)) << x << "," << y;
}

TEST(IntraPred16x16, EveryModeAsTheClause)
{
  std::mt19937 rng(1616);
  for (int mode = 0; mode < 4; ++mode)
    for (uint32_t depth = 8; depth <= 14; ++depth)
      for (uint32_t avail : kAvailCombos)
        for (int n = 0; n < 3; ++n) {
          SCOPED_TRACE("mode " + std::to_string(mode));
          checkAgainst(kIntra16x16Predictors[mode], clause16x16(mode, depth, avail), depth, avail, 16, 16, rng, n == 2);
        }
}

TEST(IntraPredChroma, EveryModeAsTheClauseIn420And422)
{
  std::mt19937 rng(834);
  for (int rows : {8, 16})
    for (int mode = 0; mode < 4; ++mode)
      for (uint32_t depth = 8; depth <= 14; ++depth)
        for (uint32_t avail : kAvailCombos)
          for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE("rows " + std::to_string(rows) + " mode " + std::to_string(mode));
            // The row count selects the predictor table as well as the clause's vertical terms, so
            // the two must stay in step.
            checkAgainst(rows == 8 ? kChroma420Predictors[mode] : kChroma422Predictors[mode],
                         clauseChroma(mode, depth, avail, rows), depth, avail, 8, rows, rng, n == 2);
          }
}

// The DC sums of 14-bit samples need more than 16 bits: all neighbours at
// the maximum give the maximum, not a wrapped sum.
TEST(IntraPredDc, FourteenBitSumsAreExact)
{
  Picture pic;
  // Eight samples of 16383 sum to 131064, past the 16-bit limit of 65535; (131064 + 4) >> 3 gives
  // 16383 again. The canvas is refilled before each predictor so that an earlier result cannot
  // affect the next.
  for (uint16_t& s : pic.s) s = 16383;
  kIntra4x4Predictors[2](14, kAvailTop | kAvailLeft, pic.block(), kStride);
  EXPECT_EQ(pic.p(0, 0), 16383);
  for (uint16_t& s : pic.s) s = 16383;
  kIntra16x16Predictors[2](14, kAvailTop | kAvailLeft, pic.block(), kStride);
  EXPECT_EQ(pic.p(15, 15), 16383);
  for (uint16_t& s : pic.s) s = 16383;
  kIntra8x8Predictors[2](14, kAvailTop | kAvailLeft | kAvailTopLeft | kAvailTopRight, pic.block(), kStride);
  EXPECT_EQ(pic.p(7, 7), 16383);
  for (uint16_t& s : pic.s) s = 16383;
  kChroma422Predictors[0](14, kAvailTop | kAvailLeft, pic.block(), kStride);
  // Column 7 over 16 rows passes through all four right-hand 4x4 blocks, each with its own DC.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(pic.p(7, y), 16383) << y;
}

TEST(IntraPredDc, NoNeighboursGiveHalfTheRange)
{
  for (uint32_t depth : {8u, 10u, 12u}) {
    // The neighbours are all zero, so a predictor that averaged them despite the empty mask would
    // give 0 rather than 128, 512 or 2048.
    Picture pic;
    kIntra4x4Predictors[2](depth, 0, pic.block(), kStride);
    EXPECT_EQ(pic.p(3, 3), 1 << (depth - 1));
    kChroma420Predictors[0](depth, 0, pic.block(), kStride);
    EXPECT_EQ(pic.p(7, 7), 1 << (depth - 1));
  }
}
