// The edge filters against the standard's equations (clauses 8.7.2.3 and
// 8.7.2.4 written out sample by sample) over random macroblocks, strengths
// and thresholds at bit depths 8 to 14, one case a filter.
#include <gtest/gtest.h>

#include <string.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "deblock.h"

using namespace intradec;

namespace {

int clip3(int x, int y, int z) { return z < x ? x : z > y ? y : z; }

// Clause 8.7.2.3 (bS < 4) and 8.7.2.4 (bS == 4) for one set of samples
// p[0..3], q[0..3] (index 0 nearest the edge), with chromaEdgeFlag equal to
// chromaStyleFilteringFlag (4:2:0 and 4:2:2 chroma).
void standardFilter(int p[4], int q[4], bool chromaEdgeFlag, int bS, int alpha, int beta, int tC0, int bitDepth)
{
  const bool chromaStyleFilteringFlag = chromaEdgeFlag;
  const bool filterSamplesFlag = bS != 0 && std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta &&
                                 std::abs(q[1] - q[0]) < beta;
  if (!filterSamplesFlag) return;
  const int ap = std::abs(p[2] - p[0]), aq = std::abs(q[2] - q[0]);
  int pf[3] = {p[0], p[1], p[2]}, qf[3] = {q[0], q[1], q[2]};
  const int clip1 = (1 << bitDepth) - 1;
  if (bS < 4) {
    const int tC = !chromaStyleFilteringFlag ? tC0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0) : tC0 + 1;
    // (q0 - p0) << 2 of the standard, written as a product: the difference may be negative.
    const int delta = clip3(-tC, tC, (((q[0] - p[0]) * 4 + (p[1] - q[1]) + 4) >> 3));
    pf[0] = clip3(0, clip1, p[0] + delta);
    qf[0] = clip3(0, clip1, q[0] - delta);
    if (!chromaStyleFilteringFlag && ap < beta) pf[1] = p[1] + clip3(-tC0, tC0, (p[2] + ((p[0] + q[0] + 1) >> 1) - (p[1] << 1)) >> 1);
    if (!chromaStyleFilteringFlag && aq < beta) qf[1] = q[1] + clip3(-tC0, tC0, (q[2] + ((p[0] + q[0] + 1) >> 1) - (q[1] << 1)) >> 1);
  } else {
    if (!chromaStyleFilteringFlag && ap < beta && std::abs(p[0] - q[0]) < ((alpha >> 2) + 2)) {
      pf[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3;
      pf[1] = (p[2] + p[1] + p[0] + q[0] + 2) >> 2;
      pf[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3;
    } else {
      pf[0] = (2 * p[1] + p[0] + q[1] + 2) >> 2;
    }
    if (!chromaStyleFilteringFlag && aq < beta && std::abs(p[0] - q[0]) < ((alpha >> 2) + 2)) {
      qf[0] = (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3;
      qf[1] = (p[0] + q[0] + q[1] + q[2] + 2) >> 2;
      qf[2] = (2 * q[3] + 3 * q[2] + q[1] + q[0] + p[0] + 4) >> 3;
    } else {
      qf[0] = (2 * q[1] + q[0] + p[1] + 2) >> 2;
    }
  }
  for (int i = 0; i < 3; ++i) {
    p[i] = pf[i];
    q[i] = qf[i];
  }
}

struct FilterCase {
  const char* name;
  int32_t (*filter)(const EdgeFilterParams*);
  bool vertical, chroma;
  int edges, lines;          // edges 4 samples apart; lines along each
  int bsGroupLines;          // lines per strength element
  int bsEdgeStride;          // strength elements from edge to edge
  bool thresholdsByEdge;     // alpha/beta element: the edge number, else 0 first and 1 after
};

const FilterCase kCases[] = {
    {"LumaVer", DeblockLumaVerEdges, true, false, 4, 16, 4, 4, false},
    {"LumaHor", DeblockLumaHorEdges, false, false, 4, 16, 4, 4, false},
    {"Chroma420Ver", DeblockChroma420VerEdges, true, true, 2, 8, 2, 8, true},
    {"Chroma420Hor", DeblockChroma420HorEdges, false, true, 2, 8, 2, 8, true},
    {"Chroma422Ver", DeblockChroma422VerEdges, true, true, 2, 16, 4, 8, true},
    {"Chroma422Hor", DeblockChroma422HorEdges, false, true, 4, 8, 2, 4, false},
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

constexpr int kStride = 32, kOrigin = 4 * kStride + 4;  // four rows and columns of neighbour before the block

class Deblock : public ::testing::TestWithParam<FilterCase> {};

} // namespace

TEST_P(Deblock, EqualsTheStandardsEquationsAtEveryBitDepth)
{
  const FilterCase& c = GetParam();
  std::mt19937 rng(1234);
  for (int bitDepth = 8; bitDepth <= 14; ++bitDepth) {
    const int maxValue = (1 << bitDepth) - 1, scale = 1 << (bitDepth - 8);
    for (int round = 0; round < 300; ++round) {
      // Smooth samples with small steps, so that most lines pass the thresholds and some do not.
      std::vector<uint16_t> mine(kStride * kStride);
      const int base = (int)(rng() % (maxValue + 1));
      const int spread = (int)(1 + rng() % (8 * scale));
      for (auto& s : mine) s = (uint16_t)clip3(0, maxValue, base + (int)(rng() % (2 * spread + 1)) - spread);
      if (round % 7 == 0)  // samples at both ends of the range: the clipping
        for (auto& s : mine) s = (uint16_t)((rng() & 1) ? maxValue - rng() % (4 * scale) : rng() % (4 * scale));
      std::vector<int> ref(mine.begin(), mine.end());
      uint16_t alpha[2], beta[2], tc0[16];
      uint8_t bS[16];
      for (int i = 0; i < 2; ++i) {
        alpha[i] = (uint16_t)(rng() % (64 * scale));
        beta[i] = (uint16_t)(rng() % (18 * scale));
      }
      for (auto& t : tc0) t = (uint16_t)((rng() % 26) * scale);
      for (auto& b : bS) b = (uint8_t)(rng() % 5);
      if (round % 5 == 0)  // whole edges without strength
        for (int e = 0; e < 4; ++e)
          if (rng() & 1)
            for (int g = 0; g < 4; ++g) bS[4 * e + g] = 0;

      const int across = c.vertical ? 1 : kStride, along = c.vertical ? kStride : 1;
      for (int e = 0; e < c.edges; ++e) {
        const int t = c.thresholdsByEdge ? e : (e ? 1 : 0);
        for (int n = 0; n < c.lines; ++n) {
          const int strength = bS[c.bsEdgeStride * e + n / c.bsGroupLines];
          const int tc = tc0[4 * e + n / c.bsGroupLines];
          const int at = kOrigin + 4 * e * across + n * along;
          int p[4], q[4];
          for (int i = 0; i < 4; ++i) {
            p[i] = ref[at - (i + 1) * across];
            q[i] = ref[at + i * across];
          }
          standardFilter(p, q, c.chroma, strength, alpha[t], beta[t], tc, bitDepth);
          for (int i = 0; i < 4; ++i) {
            ref[at - (i + 1) * across] = p[i];
            ref[at + i * across] = q[i];
          }
        }
      }
      EdgeFilterParams params{mine.data() + kOrigin, kStride, alpha, beta, tc0, bS, bitDepth};
      ASSERT_EQ(c.filter(&params), 0);
      for (size_t i = 0; i < mine.size(); ++i)
        ASSERT_EQ(mine[i], ref[i]) << "bit depth " << bitDepth << ", round " << round << ", sample (" << i % kStride
                                   << ", " << i / kStride << ")";
    }
  }
}

TEST_P(Deblock, RefusesNullArgumentsWithoutTouchingTheSamples)
{
  const FilterCase& c = GetParam();
  std::vector<uint16_t> samples(kStride * kStride, 100);
  samples[kOrigin] = 104;
  const std::vector<uint16_t> before = samples;
  uint16_t alpha[2] = {50, 50}, beta[2] = {20, 20}, tc0[16] = {};
  uint8_t bS[16];
  memset(bS, 4, sizeof bS);
  EXPECT_EQ(c.filter(nullptr), -8);
  const EdgeFilterParams whole{samples.data() + kOrigin, kStride, alpha, beta, tc0, bS, 8};
  for (int missing = 0; missing < 5; ++missing) {
    EdgeFilterParams p = whole;
    if (missing == 0) p.plane = nullptr;
    if (missing == 1) p.alpha = nullptr;
    if (missing == 2) p.beta = nullptr;
    if (missing == 3) p.tc0 = nullptr;
    if (missing == 4) p.bS = nullptr;
    EXPECT_EQ(c.filter(&p), -8) << "argument " << missing;
  }
  EXPECT_EQ(samples, before);
  // With every strength 0 a null tc0 is still refused.
  memset(bS, 0, sizeof bS);
  EdgeFilterParams p = whole;
  p.tc0 = nullptr;
  EXPECT_EQ(c.filter(&p), -8);
  // The same record whole: the step at q0 is smoothed.
  memset(bS, 4, sizeof bS);
  EXPECT_EQ(c.filter(&whole), 0);
  EXPECT_NE(samples, before);
}

INSTANTIATE_TEST_SUITE_P(Filters, Deblock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });
