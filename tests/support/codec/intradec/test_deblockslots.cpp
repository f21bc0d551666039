// Deblocking kernel tables: every slot this processor runs filters as
// slot 0 (the portable filters) does, sample for sample over the whole
// area around the macroblock, on random samples near and far from the
// thresholds, at every bit depth and mix of strengths.
#include <gtest/gtest.h>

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
