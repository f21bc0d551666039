// Weighted sample prediction against the formulas of clause 8.4.2.3 written
// out per sample, on random blocks and weights at bit depths 8 to 14, and
// the implicit weights against hand-worked order-count cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dispatch.h"
#include "inter_weight.h"

using namespace intradec;

TEST(InterWeight, ExplicitMatchesTheClause)
{
  std::mt19937 rng(9421);
  for (int depth = 8; depth <= 14; ++depth) {
    const int maxv = (1 << depth) - 1;
    for (int round = 0; round < 300; ++round) {
      const int w = 1 + (int)(rng() % 16), h = 1 + (int)(rng() % 16), logWD = (int)(rng() % 8);
      // Weights and offsets over the ranges the slice header allows.
      const PredWeight w0{(int)(rng() % 256) - 128, (int)(rng() % 256) - 128};
      const PredWeight w1{(int)(rng() % 256) - 128, (int)(rng() % 256) - 128};
      std::vector<uint16_t> p0(16 * 16), p1(16 * 16);
      for (auto& v : p0) v = (uint16_t)(rng() % (maxv + 1));
      for (auto& v : p1) v = (uint16_t)(rng() % (maxv + 1));
      std::vector<uint16_t> uni = p0, bi = p0;
      WeightBlock(uni.data(), 16, w, h, logWD, w0, depth);
      WeightBlockBi(bi.data(), 16, p1.data(), 16, w, h, logWD, w0, w1, depth);
      const int o0 = w0.offset * (1 << (depth - 8)), o1 = w1.offset * (1 << (depth - 8));
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const int i = y * 16 + x;
          if (x >= w || y >= h) {
            ASSERT_EQ(uni[i], p0[i]);
            ASSERT_EQ(bi[i], p0[i]);
            continue;
          }
          const int u = logWD >= 1 ? ((p0[i] * w0.weight + (1 << (logWD - 1))) >> logWD) + o0 : p0[i] * w0.weight + o0;
          const int b = ((p0[i] * w0.weight + p1[i] * w1.weight + (1 << logWD)) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1);
          ASSERT_EQ(uni[i], std::clamp(u, 0, maxv)) << "depth " << depth << " logWD " << logWD;
          ASSERT_EQ(bi[i], std::clamp(b, 0, maxv)) << "depth " << depth << " logWD " << logWD;
        }
    }
  }
}

TEST(InterWeight, ImplicitWeights)
{
  struct Case {
    int curr, poc0, poc1;
    bool lt0, lt1;
    int w0, w1;
  } const cases[] = {
      {4, 0, 8, false, false, 32, 32},   // midway
      {2, 0, 8, false, false, 48, 16},   // a quarter of the way: tx 2048, DSF 64
      {6, 0, 8, false, false, 16, 48},   // three quarters: DSF 192
      {4, 4, 4, false, false, 32, 32},   // equal order counts of the references
      {2, 0, 8, true, false, 32, 32},    // a long-term reference
      {2, 0, 8, false, true, 32, 32},
      {40, 0, 2, false, false, 32, 32},  // far beyond list 1: DSF >> 2 above 128
      {-20, 0, 2, false, false, 32, 32}, // far before list 0: below -64
      {8, 4, 0, false, false, 128, -64}, // references in reverse order: DSF >> 2 at the limit -64
  };
  for (const Case& c : cases) {
    int w0 = 0, w1 = 0;
    ImplicitWeights(c.curr, c.poc0, c.poc1, c.lt0, c.lt1, &w0, &w1);
    EXPECT_EQ(w0, c.w0) << c.curr << " " << c.poc0 << " " << c.poc1;
    EXPECT_EQ(w1, c.w1) << c.curr << " " << c.poc0 << " " << c.poc1;
  }
  // The scale factor's own clip limits.
  EXPECT_EQ(DistScaleFactor(127, 0, 1), 1023);
  EXPECT_EQ(DistScaleFactor(-128, 0, 1), -1024);
}

// Every weighting slot this processor runs gives slot 0's samples.
TEST(InterWeight, EverySlotEqualsSlotZero)
{
  std::mt19937 rng(9422);
  for (int level = 1; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level)
    for (int depth = 8; depth <= 14; ++depth)
      for (int round = 0; round < 200; ++round) {
        const int maxv = (1 << depth) - 1;
        const int w = 1 + (int)(rng() % 16), h = 1 + (int)(rng() % 16), logWD = (int)(rng() % 8);
        const PredWeight w0{(int)(rng() % 256) - 128, (int)(rng() % 256) - 128};
        const PredWeight w1{(int)(rng() % 256) - 128, (int)(rng() % 256) - 128};
        std::vector<uint16_t> p0(16 * 20), p1(16 * 20);
        for (auto& v : p0) v = (uint16_t)(rng() % (maxv + 1));
        for (auto& v : p1) v = (uint16_t)(rng() % (maxv + 1));
        std::vector<uint16_t> a = p0, b = p0;
        kKernels.weightBlock[0](a.data(), 16, w, h, logWD, w0, depth);
        kKernels.weightBlock[level](b.data(), 16, w, h, logWD, w0, depth);
        ASSERT_EQ(a, b) << "level " << level << " depth " << depth;
        a = p0;
        b = p0;
        kKernels.weightBlockBi[0](a.data(), 16, p1.data(), 16, w, h, logWD, w0, w1, depth);
        kKernels.weightBlockBi[level](b.data(), 16, p1.data(), 16, w, h, logWD, w0, w1, depth);
        ASSERT_EQ(a, b) << "bi, level " << level << " depth " << depth;
      }
}

// Implicit weights at their ends (-64 and 128 do not fit a signed byte)
// over the block shapes of prediction, odd heights too, with samples at
// the depth's extremes: every slot equals slot 0 and writes nothing
// beside the block.
TEST(InterWeight, ImplicitWeightsAtTheirEndsOverEveryBlockShape)
{
  static const PredWeight kPairs[][2] = {{{-64, 0}, {128, 0}}, {{128, 0}, {-64, 0}}, {{32, 0}, {32, 0}},
                                         {{96, 0}, {-32, 0}},  {{1, 0}, {63, 0}}};
  constexpr int kStep = 24, kRows = 20;
  std::mt19937 rng(9423);
  for (int level = 1; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level)
    for (int depth : {8, 10, 14})
      for (const auto& p : kPairs)
        for (int w : {2, 4, 8, 16})
          for (int h : {1, 2, 3, 4, 8, 16})
            for (int fill = 0; fill < 3; ++fill) {
              const int maxv = (1 << depth) - 1;
              std::vector<uint16_t> p0(kStep * kRows), p1(kStep * kRows);
              for (size_t i = 0; i < p0.size(); ++i) {
                p0[i] = (uint16_t)(fill == 0 ? maxv : fill == 1 ? (i & 1) * maxv : rng() % (maxv + 1));
                p1[i] = (uint16_t)(fill == 0 ? 0 : fill == 1 ? maxv - p0[i] : rng() % (maxv + 1));
              }
              std::vector<uint16_t> a = p0, b = p0;
              kKernels.weightBlockBi[0](a.data() + kStep + 2, kStep, p1.data() + kStep + 2, kStep, w, h, 5, p[0], p[1],
                                        depth);
              kKernels.weightBlockBi[level](b.data() + kStep + 2, kStep, p1.data() + kStep + 2, kStep, w, h, 5, p[0],
                                            p[1], depth);
              ASSERT_EQ(a, b) << "level " << level << " depth " << depth << " " << w << "x" << h << " weights "
                              << p[0].weight << "," << p[1].weight << " fill " << fill;
            }
}
