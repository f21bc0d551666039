// The edge filters on bytes (8-bit pictures): every slot this processor
// runs filters as the portable 16-bit filters do on the same samples
// widened, over the whole area around the macroblock: random samples near
// and far from the thresholds, every mix of strengths with the thresholds
// at their ends, and lines of strength 0 neither read nor written (the
// samples end right after the last line with a strength).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"

using namespace intradec;

namespace {

struct Edge8Case {
  const char* name;
  const Edge8Fn* table;
  const EdgeFn* wide;
  int edges, lines, linesPerGroup, bsStride;
  bool vertical, chroma;
};

const Edge8Case kEdges8[] = {
    {"LumaVer", kKernels.deblockLumaVertical8, kKernels.deblockLumaVertical, 4, 16, 4, 4, true, false},
    {"LumaHor", kKernels.deblockLumaHorizontal8, kKernels.deblockLumaHorizontal, 4, 16, 4, 4, false, false},
    {"Chroma420Ver", kKernels.deblockChromaVertical420_8, kKernels.deblockChromaVertical420, 2, 8, 2, 8, true, true},
    {"Chroma420Hor", kKernels.deblockChromaHorizontal420_8, kKernels.deblockChromaHorizontal420, 2, 8, 2, 8, false,
     true},
    {"Chroma422Ver", kKernels.deblockChromaVertical422_8, kKernels.deblockChromaVertical422, 2, 16, 4, 8, true, true},
    {"Chroma422Hor", kKernels.deblockChromaHorizontal422_8, kKernels.deblockChromaHorizontal422, 4, 8, 2, 4, false,
     true},
};

void PrintTo(const Edge8Case& c, std::ostream* os) { *os << c.name; }

class Deblock8 : public ::testing::TestWithParam<Edge8Case> {};

bool runs(int slot) { return (slot < kLevelAvx2 ? slot : kLevelAvx2) <= ProcessorKernelLevel(); }

struct Thresholds {
  uint16_t alpha[2], beta[2], tc0[16];
  uint8_t bS[16];
};

// Filters `src` with the 16-bit portable filter and with every 8-bit slot
// (on an exactly sized heap copy), comparing all samples.
::testing::AssertionResult filtersAlike(const Edge8Case& c, const std::vector<uint8_t>& src, int origin, int step,
                                        const Thresholds& t)
{
  std::vector<uint16_t> want(src.begin(), src.end());
  const EdgeFilterParams w{want.data() + origin, step, t.alpha, t.beta, t.tc0, t.bS, 8};
  if (c.wide[0](&w) != 0) return ::testing::AssertionFailure() << "16-bit filter refused";
  for (int slot = 0; slot < kKernelSlots; ++slot) {
    if (!runs(slot)) continue;
    std::unique_ptr<uint8_t[]> got(new uint8_t[src.size()]);
    std::copy(src.begin(), src.end(), got.get());
    const EdgeFilterParams8 p{got.get() + origin, step, t.alpha, t.beta, t.tc0, t.bS, 8};
    if (c.table[slot](&p) != 0) return ::testing::AssertionFailure() << "slot " << slot << " refused";
    for (size_t i = 0; i < src.size(); ++i)
      if (got[i] != want[i])
        return ::testing::AssertionFailure() << "slot " << slot << " sample " << (int)i % step - origin % step << ","
                                             << (int)i / step - origin / step << ": " << (int)got[i] << ", wanted "
                                             << want[i];
  }
  return ::testing::AssertionSuccess();
}

} // namespace

TEST_P(Deblock8, RandomAreasEqualTheWideFilter)
{
  constexpr int kStride = 32, kRows = 28, kOrigin = 6 * kStride + 6;
  const Edge8Case& c = GetParam();
  std::mt19937 rng(4031);
  for (int round = 0; round < 400; ++round) {
    const int spread = round % 3 == 0 ? 2 : round % 3 == 1 ? 12 : 255;
    const int base = (int)(rng() % 256);
    std::vector<uint8_t> src(kStride * kRows);
    for (uint8_t& s : src) s = (uint8_t)std::clamp(base + (int)(rng() % (uint32_t)(2 * spread + 1)) - spread, 0, 255);
    if (round % 17 == 0)
      for (uint8_t& s : src) s = (uint8_t)(rng() & 1 ? 255 : 0);
    Thresholds t;
    for (int i = 0; i < 2; ++i) {
      t.alpha[i] = (uint16_t)(rng() % 256);
      t.beta[i] = (uint16_t)(rng() % 19);
    }
    for (auto& v : t.tc0) v = (uint16_t)(rng() % 26);
    for (auto& b : t.bS) b = (uint8_t)(round % 5 == 0 ? 4 : rng() % 5);
    if (round % 7 == 0) t.bS[rng() % 16] = 0;
    ASSERT_TRUE(filtersAlike(c, src, kOrigin, kStride, t)) << c.name << " round " << round;
  }
  // A null record or pointer: -8 from every slot.
  for (int slot = 0; slot < kKernelSlots; ++slot) {
    if (!runs(slot)) continue;
    EXPECT_EQ(c.table[slot](nullptr), -8) << slot;
    uint16_t a[2] = {}, b[2] = {}, tc[16] = {};
    uint8_t s[16] = {};
    const EdgeFilterParams8 p{nullptr, 16, a, b, tc, s, 8};
    EXPECT_EQ(c.table[slot](&p), -8) << slot;
  }
}

// Every mix of the four strengths along an edge, thresholds and clipping
// values at their ends, samples near 0, near 255 and stepping across the edge.
TEST_P(Deblock8, EveryStrengthMixAtTheRangeEnds)
{
  constexpr int kStride = 32, kRows = 28, kOrigin = 6 * kStride + 6;
  const Edge8Case& c = GetParam();
  std::mt19937 rng(4032);
  const uint16_t alphas[] = {0, 1, 80, 255}, betas[] = {0, 1, 18}, tcs[] = {0, 1, 25};
  for (int mix = 0; mix < 625; ++mix) {
    Thresholds t{};
    for (int e = 0; e < c.edges; ++e)
      for (int g = 0; g < 4; ++g) {
        int m = mix;
        for (int k = 0; k < (g + e) % 4; ++k) m /= 5;
        t.bS[c.bsStride * e + g] = (uint8_t)(m % 5);
      }
    for (int i = 0; i < 2; ++i) {
      t.alpha[i] = alphas[(mix + 3 * i) % 4];
      t.beta[i] = betas[(mix / 4 + i) % 3];
    }
    for (int i = 0; i < 16; ++i) t.tc0[i] = tcs[(mix / 12 + i) % 3];
    const int regime = mix % 3;
    std::vector<uint8_t> src(kStride * kRows);
    for (int i = 0; i < kStride * kRows; ++i) {
      const int noise = (int)(rng() % 5);
      const int x = i % kStride - 6, y = i / kStride - 6;
      const bool far = c.vertical ? x >= 0 : y >= 0;
      src[i] = (uint8_t)std::clamp(regime == 0 ? 255 - noise : regime == 1 ? noise : (far ? 255 - noise : 127 + noise),
                                   0, 255);
    }
    ASSERT_TRUE(filtersAlike(c, src, kOrigin, kStride, t)) << c.name << " mix " << mix;
  }
}

// Only lines 0 to 3 carry strengths, and the samples end right after the
// last one those lines reach: a read past them leaves the allocation (ASan).
TEST_P(Deblock8, LinesOfStrengthZeroAreNotTouched)
{
  const Edge8Case& c = GetParam();
  std::mt19937 rng(4033);
  for (int round = 0; round < 60; ++round) {
    const int margin = c.chroma ? 2 : 4, step = 32;
    const int reach = 4 * (c.edges - 1) + margin;
    const int origin = margin * (c.vertical ? 1 : step);
    const size_t size = c.vertical ? (size_t)(origin + 3 * step + reach) : (size_t)(origin + (reach - 1) * step + 4);
    Thresholds t{};
    for (int i = 0; i < 2; ++i) {
      t.alpha[i] = (uint16_t)(64 + rng() % 192);
      t.beta[i] = (uint16_t)(4 + rng() % 15);
    }
    for (auto& v : t.tc0) v = (uint16_t)(rng() % 26);
    for (int e = 0; e < c.edges; ++e)
      for (int g = 0; g < c.lines / c.linesPerGroup; ++g)
        t.bS[c.bsStride * e + g] = g * c.linesPerGroup < 4 ? (uint8_t)(1 + rng() % 4) : 0;
    const int base = (int)(rng() % 256);
    std::vector<uint8_t> src(size);
    for (uint8_t& v : src) v = (uint8_t)std::clamp(base + (int)(rng() % 8u) - 4, 0, 255);
    ASSERT_TRUE(filtersAlike(c, src, origin, step, t)) << c.name << " round " << round;
  }
}

// Pairs of p0 and q0 across the first edge, one a line (every q0 with
// every third p0 and all within 8 of either end), with the
// thresholds and clipping values at their widest (alpha 255, beta 18, tC0
// 25) and the outer samples stepped within beta of them (four patterns in
// turn): the byte filters' averages and saturating steps at both ends of
// the range, every strength.
TEST_P(Deblock8, P0Q0PairsAtTheWidestThresholds)
{
  constexpr int kStride = 32, kRows = 28, kOrigin = 6 * kStride + 6;
  const Edge8Case& c = GetParam();
  struct Outer {
    int p1, p2, p3, q1, q2, q3; // offsets from p0 and q0
  };
  const Outer outers[] = {{0, 0, 0, 0, 0, 0}, {17, -17, 17, -17, 17, -17}, {-17, 17, -5, 17, -17, 5}, {3, 9, 255, -3, -9, -255}};
  std::vector<uint8_t> src(kStride * kRows);
  Thresholds t{};
  t.alpha[0] = t.alpha[1] = 255;
  t.beta[0] = t.beta[1] = 18;
  for (auto& v : t.tc0) v = 25;
  int line = 0, call = 0;
  for (int p0 = 0; p0 < 256; p0 += p0 < 8 || p0 >= 244 ? 1 : 3)
    for (int q0 = 0; q0 < 256; ++q0) {
        const Outer& o = outers[(7 * p0 + q0) % 4];
        const int across[8] = {p0 + o.p3, p0 + o.p2, p0 + o.p1, p0, q0, q0 + o.q1, q0 + o.q2, q0 + o.q3};
        for (int x = -6; x < (c.vertical ? kStride : kRows) - 6; ++x) {
          const int v = std::clamp(across[std::clamp(x + 4, 0, 7)], 0, 255);
          const int at = c.vertical ? kOrigin + line * kStride + x : kOrigin + x * kStride + line;
          src[at] = (uint8_t)v;
        }
        if (++line < c.lines) continue;
        line = 0;
        for (int e = 0; e < c.edges; ++e)
          for (int g = 0; g < 4; ++g) t.bS[c.bsStride * e + g] = (uint8_t)(1 + (call + g + e) % 4);
        ASSERT_TRUE(filtersAlike(c, src, kOrigin, kStride, t)) << c.name << " p0 " << p0 << " q0 " << q0;
        ++call;
      }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Deblock8, ::testing::ValuesIn(kEdges8),
                         [](const ::testing::TestParamInfo<Edge8Case>& i) { return std::string(i.param.name); });

// Cb and Cr of 4:2:0 in one call: every slot's pair filter leaves both
// planes as the portable 16-bit filter does each with its own thresholds
// and clipping values and Cb's strengths (Cr's own strengths are ignored:
// its record carries others), in both directions; a refused record on
// either side leaves both planes untouched.
TEST(Deblock8Pairs, BothPlanesEqualTheWideFilterEachWithItsThresholds)
{
  constexpr int kStride = 32, kRows = 28, kOrigin = 6 * kStride + 6;
  struct Dir {
    const Edge8PairFn* pair;
    const EdgeFn* wide;
  };
  const Dir dirs[] = {{kKernels.deblockChromaVertical420Pair8, kKernels.deblockChromaVertical420},
                      {kKernels.deblockChromaHorizontal420Pair8, kKernels.deblockChromaHorizontal420}};
  std::mt19937 rng(4034);
  for (const Dir& d : dirs)
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> src[2];
      Thresholds t[2];
      for (int c = 0; c < 2; ++c) {
        const int spread = (round + c) % 3 == 0 ? 2 : (round + c) % 3 == 1 ? 12 : 255;
        const int base = (int)(rng() % 256);
        src[c].resize(kStride * kRows);
        for (uint8_t& s : src[c])
          s = (uint8_t)std::clamp(base + (int)(rng() % (uint32_t)(2 * spread + 1)) - spread, 0, 255);
        for (int i = 0; i < 2; ++i) {
          t[c].alpha[i] = (uint16_t)(rng() % 256);
          t[c].beta[i] = (uint16_t)(rng() % 19);
        }
        for (auto& v : t[c].tc0) v = (uint16_t)(rng() % 26);
        for (auto& b : t[c].bS) b = (uint8_t)(rng() % 5);
      }
      if (round % 4 == 0) memset(t[0].bS + 4 * (rng() % 4), 0, 4); // a whole edge's or the other one's groups off
      // Every group of both edges on, or of the macroblock edge alone (the
      // kernels' whole-row paths).
      if (round % 4 == 1 || round % 4 == 3)
        for (int i = 0; i < 16; ++i) t[0].bS[i] = (uint8_t)(1 + rng() % 4);
      if (round % 4 == 3) memset(t[0].bS + 8, 0, 8);
      std::vector<uint16_t> want[2];
      for (int c = 0; c < 2; ++c) {
        want[c].assign(src[c].begin(), src[c].end());
        const EdgeFilterParams w{want[c].data() + kOrigin, kStride, t[c].alpha, t[c].beta, t[c].tc0, t[0].bS, 8};
        ASSERT_EQ(d.wide[0](&w), 0);
      }
      for (int slot = 0; slot < kKernelSlots; ++slot) {
        if (!runs(slot)) continue;
        std::vector<uint8_t> got[2] = {src[0], src[1]};
        const EdgeFilterParams8 cb{got[0].data() + kOrigin, kStride, t[0].alpha, t[0].beta, t[0].tc0, t[0].bS, 8};
        const EdgeFilterParams8 cr{got[1].data() + kOrigin, kStride, t[1].alpha, t[1].beta, t[1].tc0, t[1].bS, 8};
        ASSERT_EQ(d.pair[slot](&cb, &cr), 0) << slot;
        for (int c = 0; c < 2; ++c)
          for (size_t i = 0; i < src[c].size(); ++i)
            ASSERT_EQ(got[c][i], want[c][i]) << "slot " << slot << " plane " << c << " sample " << i << " round "
                                             << round;
        // Refused: nothing of either plane touched.
        got[0] = src[0], got[1] = src[1];
        const EdgeFilterParams8 noAlpha{got[1].data() + kOrigin, kStride, nullptr, t[1].beta, t[1].tc0, t[1].bS, 8};
        EXPECT_EQ(d.pair[slot](&cb, &noAlpha), -8) << slot;
        EXPECT_EQ(d.pair[slot](nullptr, &cr), -8) << slot;
        EXPECT_EQ(d.pair[slot](&cb, nullptr), -8) << slot;
        EXPECT_TRUE(got[0] == src[0] && got[1] == src[1]) << slot;
      }
    }
}
