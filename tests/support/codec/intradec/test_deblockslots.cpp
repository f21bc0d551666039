// Deblocking kernel tables: every slot this processor runs filters as
// slot 0 (the portable filters) does, sample for sample over the whole
// area around the macroblock, on random samples near and far from the
// thresholds, at every bit depth and mix of strengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "dispatch.h"

using namespace intradec;

namespace {

struct EdgeCase {
  const char* name;
  const EdgeFn* table;
};

const EdgeCase kEdges[] = {
    {"LumaVer", kKernels.deblockLumaVertical},           {"LumaHor", kKernels.deblockLumaHorizontal},
    {"Chroma420Ver", kKernels.deblockChromaVertical420}, {"Chroma420Hor", kKernels.deblockChromaHorizontal420},
    {"Chroma422Ver", kKernels.deblockChromaVertical422}, {"Chroma422Hor", kKernels.deblockChromaHorizontal422},
};

class DeblockSlots : public ::testing::TestWithParam<EdgeCase> {};

} // namespace

TEST_P(DeblockSlots, EverySlotEqualsSlotZero)
{
  constexpr int kStride = 32, kRows = 28, kOrigin = 6 * kStride + 6;
  std::mt19937 rng(4021);
  const EdgeFn* table = GetParam().table;
  for (int depth = 8; depth <= 14; ++depth) {
    const int maxv = (1 << depth) - 1, scale = 1 << (depth - 8);
    for (int round = 0; round < 400; ++round) {
      // Flat areas with small steps (the filters act) or wild ones (they
      // mostly do not), and now and then samples at the extremes.
      const int spread = round % 3 == 0 ? 2 * scale : round % 3 == 1 ? 12 * scale : maxv;
      const int base = (int)(rng() % (uint32_t)(maxv + 1));
      std::vector<uint16_t> src(kStride * kRows);
      for (uint16_t& s : src) {
        const int v = base + (int)(rng() % (uint32_t)(2 * spread + 1)) - spread;
        s = (uint16_t)(v < 0 ? 0 : v > maxv ? maxv : v);
      }
      if (round % 17 == 0)
        for (uint16_t& s : src) s = (uint16_t)(rng() & 1 ? maxv : 0);
      uint16_t alpha[2], beta[2], tc0[16];
      uint8_t bS[16];
      for (int i = 0; i < 2; ++i) {
        alpha[i] = (uint16_t)((rng() % 256) * scale);
        beta[i] = (uint16_t)((rng() % 19) * scale);
      }
      for (auto& t : tc0) t = (uint16_t)((rng() % 26) * scale);
      for (auto& b : bS) b = (uint8_t)(round % 5 == 0 ? 4 : rng() % 5);
      if (round % 7 == 0) bS[rng() % 16] = 0;
      std::vector<uint16_t> want = src;
      EdgeFilterParams p{want.data() + kOrigin, kStride, alpha, beta, tc0, bS, depth};
      ASSERT_EQ(table[0](&p), 0);
      for (int slot = 1; slot < kKernelSlots; ++slot) {
        if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
        std::vector<uint16_t> got = src;
        p.plane = got.data() + kOrigin;
        ASSERT_EQ(table[slot](&p), 0);
        for (int i = 0; i < kStride * kRows; ++i)
          ASSERT_EQ(got[i], want[i]) << "slot " << slot << " depth " << depth << " round " << round << " sample "
                                     << i % kStride - 6 << "," << i / kStride - 6;
      }
    }
  }
  // A null record or pointer: -8 from every slot.
  for (int slot = 0; slot < kKernelSlots; ++slot) {
    if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
    EXPECT_EQ(table[slot](nullptr), -8) << slot;
    uint16_t a[2] = {}, b[2] = {}, t[16] = {};
    uint8_t s[16] = {};
    EdgeFilterParams p{nullptr, 16, a, b, t, s, 8};
    EXPECT_EQ(table[slot](&p), -8) << slot;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DeblockSlots, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

// The operations as the kernels take them: edges, lines along each, lines
// sharing a strength, strength elements from one edge to the next.
struct EdgeShapeCase {
  const char* name;
  const EdgeFn* table;
  int edges, lines, linesPerGroup, bsStride;
  bool vertical, chroma;
};

const EdgeShapeCase kShapes[] = {
    {"LumaVer", kKernels.deblockLumaVertical, 4, 16, 4, 4, true, false},
    {"LumaHor", kKernels.deblockLumaHorizontal, 4, 16, 4, 4, false, false},
    {"Chroma420Ver", kKernels.deblockChromaVertical420, 2, 8, 2, 8, true, true},
    {"Chroma420Hor", kKernels.deblockChromaHorizontal420, 2, 8, 2, 8, false, true},
    {"Chroma422Ver", kKernels.deblockChromaVertical422, 2, 16, 4, 8, true, true},
    {"Chroma422Hor", kKernels.deblockChromaHorizontal422, 4, 8, 2, 4, false, true},
};

// Lines whose strength is 0 are neither read nor written (a caller hands
// lines past the plane, or another macroblock's, with strength 0): only
// lines 0 to 3 carry strengths, and the samples end right after the last
// one those lines reach, so a read past them leaves the allocation (ASan).
// Every slot filters those four lines as slot 0 does.
TEST(DeblockSlots, LinesOfStrengthZeroAreNotTouched)
{
  std::mt19937 rng(4022);
  for (const EdgeShapeCase& c : kShapes)
    for (int depth : {8, 10, 14})
      for (int round = 0; round < 60; ++round) {
        const int maxv = (1 << depth) - 1, scale = 1 << (depth - 8);
        const int margin = c.chroma ? 2 : 4, step = 32;
        const int reach = 4 * (c.edges - 1) + margin; // samples past the first edge's q0, across
        // Vertical edges: rows are lines (0..3), columns -margin..reach-1.
        // Horizontal edges: columns are lines, rows -margin..reach-1.
        const int origin = margin * (c.vertical ? 1 : step);
        const size_t size = c.vertical ? (size_t)(origin + 3 * step + reach) : (size_t)(origin + (reach - 1) * step + 4);
        uint16_t alpha[2], beta[2], tc0[16];
        uint8_t bS[16] = {};
        for (int i = 0; i < 2; ++i) {
          alpha[i] = (uint16_t)((64 + rng() % 192) * scale);
          beta[i] = (uint16_t)((4 + rng() % 15) * scale);
        }
        for (auto& t : tc0) t = (uint16_t)((rng() % 26) * scale);
        for (int e = 0; e < c.edges; ++e)
          for (int g = 0; g < c.lines / c.linesPerGroup; ++g)
            bS[c.bsStride * e + g] = g * c.linesPerGroup < 4 ? (uint8_t)(1 + rng() % 4) : 0;
        const int base = (int)(rng() % (uint32_t)(maxv + 1));
        std::vector<uint16_t> src(size);
        for (uint16_t& v : src) v = (uint16_t)std::clamp(base + (int)(rng() % (8u * scale)) - 4 * scale, 0, maxv);
        std::vector<uint16_t> want(src.begin(), src.end());
        EdgeFilterParams p{want.data() + origin, step, alpha, beta, tc0, bS, depth};
        ASSERT_EQ(c.table[0](&p), 0);
        for (int slot = 1; slot < kKernelSlots; ++slot) {
          if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
          // Exactly the samples, on the heap: nothing after them.
          std::unique_ptr<uint16_t[]> got(new uint16_t[size]);
          std::copy(src.begin(), src.end(), got.get());
          p.plane = got.get() + origin;
          ASSERT_EQ(c.table[slot](&p), 0);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), got.get()))
              << c.name << " slot " << slot << " depth " << depth << " round " << round;
        }
      }
}

// Every mix of the four strengths along an edge (0 to 4 each), with the
// thresholds and clipping values at their ends, on samples near 0, near
// the top of the range (the strong filter's sums then reach 8 max + 4,
// the edge of a 16-bit lane at 12 bits) and on steps across the edge: at
// depths 8, 10 and 12 every slot filters as slot 0.
TEST(DeblockSlots, EveryStrengthMixAtTheRangeEnds)
{
  constexpr int kStride = 32, kRows = 28, kOrigin = 6 * kStride + 6;
  std::mt19937 rng(4023);
  for (const EdgeShapeCase& c : kShapes)
    for (int depth : {8, 10, 12}) {
      const int maxv = (1 << depth) - 1, scale = 1 << (depth - 8);
      const uint16_t alphas[] = {0, (uint16_t)scale, (uint16_t)(80 * scale), (uint16_t)(255 * scale)};
      const uint16_t betas[] = {0, (uint16_t)scale, (uint16_t)(18 * scale)};
      const uint16_t tcs[] = {0, (uint16_t)scale, (uint16_t)(25 * scale)};
      for (int mix = 0; mix < 625; ++mix) {
        uint8_t bS[16] = {};
        for (int e = 0; e < c.edges; ++e)
          for (int g = 0; g < 4; ++g) {
            int m = mix;
            for (int k = 0; k < (g + e) % 4; ++k) m /= 5;
            bS[c.bsStride * e + g] = (uint8_t)(m % 5);
          }
        uint16_t alpha[2], beta[2], tc0[16];
        for (int i = 0; i < 2; ++i) {
          alpha[i] = alphas[(mix + 3 * i) % 4];
          beta[i] = betas[(mix / 4 + i) % 3];
        }
        for (int i = 0; i < 16; ++i) tc0[i] = tcs[(mix / 12 + i) % 3];
        const int regime = mix % 3;
        std::vector<uint16_t> src(kStride * kRows);
        for (int i = 0; i < kStride * kRows; ++i) {
          const int noise = (int)(rng() % (uint32_t)(4 * scale + 1));
          const int x = i % kStride - 6, y = i / kStride - 6;
          const bool far = c.vertical ? x >= 0 : y >= 0;
          const int v = regime == 0 ? maxv - noise : regime == 1 ? noise : (far ? maxv - noise : maxv / 2 + noise);
          src[i] = (uint16_t)std::clamp(v, 0, maxv);
        }
        std::vector<uint16_t> want = src;
        EdgeFilterParams p{want.data() + kOrigin, kStride, alpha, beta, tc0, bS, depth};
        ASSERT_EQ(c.table[0](&p), 0);
        for (int slot = 1; slot < kKernelSlots; ++slot) {
          if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
          std::vector<uint16_t> got = src;
          p.plane = got.data() + kOrigin;
          ASSERT_EQ(c.table[slot](&p), 0);
          ASSERT_TRUE(got == want) << c.name << " slot " << slot << " depth " << depth << " mix " << mix;
        }
      }
    }
}
