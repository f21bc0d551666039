// The motion test of the deblocking strengths (bS 1): the form that compares
// an edge's four block pairs at once against the pair-by-pair one, and both
// against hand-worked cases at the limits (4 quarter samples; vertically 4
// in a frame, 2 in a field), on every edge of both directions.
#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "mblayer.h"
#include "mvpred.h"

using namespace intradec;

namespace {

// An inter macroblock with every block at vector (0,0) on picture 10 of
// list 0 only.
MbRecord stillRecord()
{
  MbRecord m;
  memset(&m, 0, sizeof m);
  m.mbKind = 1;
  for (int k = 0; k < 4; ++k) {
    m.refIdx[0][k] = 0;
    m.refIdx[1][k] = -1;
    m.refPicId[0][k] = 10;
    m.refPicId[1][k] = -1; // as the decoder's records: -1 for an unused list
  }
  // What an unused list's vectors hold must not matter.
  for (int b = 0; b < 16; ++b) m.mv[1][b][0] = m.mv[1][b][1] = (int16_t)(100 * b - 800);
  return m;
}

// Raster position (column, row) of the block on the q side of pair bit i,
// and of the one on the p side (in q for edges 1-3, in p for edge 0).
void pairBlocks(int i, bool vertical, int* qBlk, int* pBlk)
{
  const int e = i >> 2, g = i & 3, pe = e ? e - 1 : 3;
  *qBlk = LumaBlockIndex(4 * (vertical ? e : g), 4 * (vertical ? g : e));
  *pBlk = LumaBlockIndex(4 * (vertical ? pe : g), 4 * (vertical ? g : pe));
}

uint32_t both(const MbRecord& q, const MbRecord* p, bool vertical, bool field, uint32_t want)
{
  const uint32_t vec = DeblockMotionEdges(q, p, vertical, field, want, true);
  EXPECT_EQ(vec, DeblockMotionEdges(q, p, vertical, field, want, false))
      << "vertical " << vertical << " field " << field << " want " << want;
  return vec;
}

struct Limit {
  const char* what;
  bool field;
  int16_t q[2], p[2]; // the pair's vectors, q side and p side
  bool differs;
};

// At, under and past each limit, both signs, and the ends of the 16-bit
// range (where a 16-bit difference wraps round to a small one).
const Limit kLimits[] = {
    {"x 3", false, {3, 0}, {0, 0}, false},
    {"x -3", false, {-1, 0}, {2, 0}, false},
    {"x 4", false, {4, 0}, {0, 0}, true},
    {"x -4", false, {-6, 1}, {-2, 1}, true},
    {"y 3 frame", false, {0, 3}, {0, 0}, false},
    {"y -4 frame", false, {0, -4}, {0, 0}, true},
    {"y 1 field", true, {0, 1}, {0, 0}, false},
    {"y -2 field", true, {0, -2}, {0, 0}, true},
    {"y 2 field", true, {5, 2}, {5, 0}, true},
    {"x 3 y 1 field", true, {3, -1}, {0, 0}, false},
    {"x across the whole range", false, {32767, 0}, {-32768, 0}, true},
    {"y across the whole range", false, {0, -32768}, {0, 32767}, true},
    {"x 65535 apart one way, 1 the other", true, {-32768, 7}, {32767, 7}, true},
};

TEST(DeblockMotion, OneVectorAtTheLimitsOnEveryPair)
{
  for (const Limit& c : kLimits)
    for (int vertical = 0; vertical < 2; ++vertical)
      for (int i = 0; i < 16; ++i) {
        MbRecord q = stillRecord(), p = stillRecord();
        int qb, pb;
        pairBlocks(i, vertical, &qb, &pb);
        MbRecord& pm = i < 4 ? p : q;
        memcpy(q.mv[0][qb], c.q, sizeof c.q);
        memcpy(pm.mv[0][pb], c.p, sizeof c.p);
        // A block also sits on the next pair of its line; only this pair
        // is asked for.
        EXPECT_EQ(both(q, &p, vertical, c.field, 1u << i), c.differs ? 1u << i : 0u)
            << c.what << " pair " << i << " vertical " << vertical;
      }
}

// Reference set-ups of the q and p sides of a pair (picture ids by list, -1
// unused), the q side's vector moved by 4 on one list and the p side's on
// another.
struct Refs {
  const char* what;
  int q0, q1, p0, p1;
  int qMoved, pMoved; // lists, -1: none
  bool differs;
};

const Refs kRefs[] = {
    {"same picture, still", 10, -1, 10, -1, -1, -1, false},
    {"other picture", 10, -1, 11, -1, -1, -1, true},
    {"one list against two", 10, -1, 10, 12, -1, -1, true},
    {"list 1 against list 0 of the same picture", -1, 10, 10, -1, -1, -1, false},
    {"list 1 alone, moved", -1, 12, -1, 12, 1, -1, true},
    {"two lists, list 1 moved", 10, 12, 10, 12, 1, -1, true},
    {"two lists, both moved alike", 10, 12, 10, 12, 0, 0, false},
    {"two lists crossed, still", 10, 12, 12, 10, -1, -1, false},
    {"two lists crossed, list 0 moved", 10, 12, 12, 10, 0, -1, true},
    {"two lists crossed, moved alike", 10, 12, 12, 10, 0, 1, false},
    {"one picture on both lists, still", 10, 10, 10, 10, -1, -1, false},
    {"one picture on both lists, list 1 moved", 10, 10, 10, 10, 1, -1, true},
    {"one picture on both lists, vectors swapped", 10, 10, 10, 10, 0, 1, false},
    {"one picture on both lists, moved alike", 10, 10, 10, 10, 0, 0, false},
    {"other pictures on two lists", 10, 12, 10, 13, -1, -1, true},
    {"no list on either side", -1, -1, -1, -1, -1, -1, false},
};

void setRefs(MbRecord& m, int quadrant, int r0, int r1)
{
  m.refIdx[0][quadrant] = (int8_t)(r0 < 0 ? -1 : 0);
  m.refIdx[1][quadrant] = (int8_t)(r1 < 0 ? -1 : 0);
  m.refPicId[0][quadrant] = r0;
  m.refPicId[1][quadrant] = r1;
}

TEST(DeblockMotion, ReferenceSetUpsAcrossQuadrantsAndMacroblocks)
{
  // Pairs across a quadrant boundary: edge 2 inside q and edge 0 against p.
  for (const Refs& c : kRefs)
    for (int vertical = 0; vertical < 2; ++vertical)
      for (int i : {0, 3, 8, 11}) {
        MbRecord q = stillRecord(), p = stillRecord();
        for (int b = 0; b < 16; ++b) q.mv[1][b][0] = q.mv[1][b][1] = p.mv[1][b][0] = p.mv[1][b][1] = 0;
        int qb, pb;
        pairBlocks(i, vertical, &qb, &pb);
        const int qQuad = qb >> 2, pQuad = pb >> 2;
        MbRecord& pm = i < 4 ? p : q;
        setRefs(q, qQuad, c.q0, c.q1);
        setRefs(pm, pQuad, c.p0, c.p1);
        if (c.qMoved >= 0) q.mv[c.qMoved][qb][0] = 4;
        if (c.pMoved >= 0) pm.mv[c.pMoved][pb][0] = 4;
        EXPECT_EQ(both(q, &p, vertical, false, 1u << i), c.differs ? 1u << i : 0u)
            << c.what << " pair " << i << " vertical " << vertical;
      }
}

// Random records drawn from values near the limits and few pictures, so
// that every reference case and both lists' vectors meet; every edge of
// both directions, frame and field, with and without the neighbour, all
// pairs and random subsets of them.
TEST(DeblockMotion, VectorFormEqualsThePairByPairOneOnRandomMacroblocks)
{
  std::mt19937 rng(96);
  const int16_t values[] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, 32767, -32768, 32764, -32765, 8191, -8192};
  const int32_t pictures[] = {3, 4};
  auto fill = [&](MbRecord& m, bool alike) {
    for (int k = 0; k < 4; ++k)
      for (int l = 0; l < 2; ++l) {
        m.refIdx[l][k] = (int8_t)(rng() % 3 == 0 ? -1 : rng() % 2);
        m.refPicId[l][k] = m.refIdx[l][k] < 0 ? -1 : pictures[rng() % 2];
      }
    for (int l = 0; l < 2; ++l)
      for (int b = 0; b < 16; ++b)
        for (int c = 0; c < 2; ++c)
          m.mv[l][b][c] = alike && b ? m.mv[l][0][c] + (int16_t)(rng() % 3) : values[rng() % 16];
  };
  int differing = 0;
  for (int n = 0; n < 4000; ++n) {
    MbRecord q = stillRecord(), p = stillRecord();
    fill(q, n % 3 == 0);
    fill(p, n % 5 == 0);
    for (int vertical = 0; vertical < 2; ++vertical)
      for (int field = 0; field < 2; ++field) {
        const uint32_t subset = rng() & 0xFFFFu;
        differing += __builtin_popcount(both(q, &p, vertical, field, 0xFFFFu));
        both(q, &p, vertical, field, subset);
        both(q, nullptr, vertical, field, 0xFFF0u & subset);
      }
  }
  // The draws reach both answers often.
  EXPECT_GT(differing, 4000 * 4 * 16 / 8);
  EXPECT_LT(differing, 4000 * 4 * 16 * 7 / 8);
}

} // namespace
