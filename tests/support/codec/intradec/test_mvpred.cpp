// Motion vector prediction on hand-built macroblock records: each case
// worked out by hand from clauses 8.4.1.1 and 8.4.1.3.
#include <gtest/gtest.h>

#include <string.h>

#include "mblayer.h"
#include "mvpred.h"

using namespace intradec;

namespace {

constexpr uint8_t kInter = 0x01; // any kind outside the intra range
constexpr uint8_t kIntra = 0x40;

// A record whose list-0 blocks all hold one reference index and vector.
MbRecord inter(int ref, int mvx, int mvy)
{
  MbRecord r;
  memset(&r, 0, sizeof r);
  r.mbKind = kInter;
  for (int q = 0; q < 4; ++q) {
    r.refIdx[0][q] = (int8_t)ref;
    r.refIdx[1][q] = -1;
  }
  for (int k = 0; k < 16; ++k) {
    r.mv[0][k][0] = (int16_t)mvx;
    r.mv[0][k][1] = (int16_t)mvy;
  }
  return r;
}

MbRecord current(int ref)
{
  MbRecord r = inter(ref, 0, 0);
  return r;
}

} // namespace

TEST(MvPred, MacroblockPartitions)
{
  MbRecord left = inter(0, 4, -2), above = inter(0, -8, 6), aboveRight = inter(0, 1, 1), aboveLeft = inter(1, 20, 20);
  MbRecord intra;
  memset(&intra, 0, sizeof intra);
  intra.mbKind = kIntra;
  int16_t mvp[2];

  // No neighbours: zero.
  MbRecord c = current(0);
  PredictMv16x16(0, &c, mvp);
  EXPECT_EQ(mvp[0], 0);
  EXPECT_EQ(mvp[1], 0);

  // Top row with a left neighbour: A copied into B and C whatever its index.
  c = current(2);
  c.neighbourA = &left;
  PredictMv16x16(0, &c, mvp);
  EXPECT_EQ(mvp[0], 4);
  EXPECT_EQ(mvp[1], -2);

  // Median of (4,-2), (-8,6), (1,1): (1,1).
  c = current(0);
  c.neighbourA = &left;
  c.neighbourB = &above;
  c.neighbourC = &aboveRight;
  PredictMv16x16(0, &c, mvp);
  EXPECT_EQ(mvp[0], 1);
  EXPECT_EQ(mvp[1], 1);

  // Exactly one neighbour with the index: its vector.
  MbRecord above1 = inter(1, -8, 6);
  c.neighbourB = &above1;
  c.refIdx[0][0] = 1;
  PredictMv16x16(0, &c, mvp);
  EXPECT_EQ(mvp[0], -8);
  EXPECT_EQ(mvp[1], 6);

  // No above-right: D takes C's place.
  c = current(1);
  c.neighbourA = &left;
  c.neighbourB = &above;
  c.neighbourD = &aboveLeft;
  PredictMv16x16(0, &c, mvp);
  EXPECT_EQ(mvp[0], 20);
  EXPECT_EQ(mvp[1], 20);

  // 16x8 top: B first; bottom: A first, even when the top partition differs.
  c = current(0);
  c.neighbourA = &left;
  c.neighbourB = &above;
  c.neighbourC = &aboveRight;
  PredictMv16x8Top(0, &c, mvp);
  EXPECT_EQ(mvp[0], -8);
  EXPECT_EQ(mvp[1], 6);
  for (int k = 0; k < 8; ++k) c.mv[0][k][0] = 100;
  PredictMv16x8Bottom(0, &c, mvp);
  EXPECT_EQ(mvp[0], 4);
  EXPECT_EQ(mvp[1], -2);

  // 16x8 bottom with a reference the left lacks: B is the upper partition's
  // block 2, C is D = the left's block 7; the upper partition alone matches.
  c = current(0);
  c.neighbourA = &left;
  c.refIdx[0][2] = c.refIdx[0][3] = 3;
  c.refIdx[0][0] = c.refIdx[0][1] = 3;
  c.mv[0][2][0] = 9;
  c.mv[0][2][1] = -9;
  PredictMv16x8Bottom(0, &c, mvp);
  EXPECT_EQ(mvp[0], 9);
  EXPECT_EQ(mvp[1], -9);

  // 8x16 left: A first; right: C first, or the above's block 11 without C.
  c = current(0);
  c.neighbourA = &left;
  c.neighbourB = &above;
  c.neighbourC = &aboveRight;
  PredictMv8x16Left(0, &c, mvp);
  EXPECT_EQ(mvp[0], 4);
  PredictMv8x16Right(0, &c, mvp);
  EXPECT_EQ(mvp[0], 1);
  c.neighbourC = nullptr;
  above.mv[0][11][0] = 55;
  PredictMv8x16Right(0, &c, mvp);
  EXPECT_EQ(mvp[0], 55);
  above.mv[0][11][0] = -8;

  // 8x16 left without an above macroblock but with an above-left one: C is
  // D (clause 8.4.1.3.2), so B alone is missing and no copy of A happens:
  // median of A (4,-2), B (0,0) and D (20,20) with no index matching (ref 5).
  c = current(5);
  c.neighbourA = &left;
  c.neighbourD = &aboveLeft;
  PredictMv8x16Left(0, &c, mvp);
  EXPECT_EQ(mvp[0], 4);
  EXPECT_EQ(mvp[1], 0);

  // An intra neighbour is available with index -1 and vector 0.
  c = current(0);
  c.neighbourA = &intra;
  c.neighbourB = &above;
  c.neighbourC = &aboveRight;
  PredictMv16x16(0, &c, mvp);
  EXPECT_EQ(mvp[0], 0); // median of 0, -8, 1
  EXPECT_EQ(mvp[1], 1); // median of 0, 6, 1
}

TEST(MvPred, SubPartitionsSeeOnlyDecodedBlocks)
{
  MbRecord above = inter(0, 7, 7), left = inter(0, -3, -3);
  int16_t mvp[2];
  MbRecord c = current(0);
  c.neighbourA = &left;
  c.neighbourB = &above;
  // 4x4 block 3 at (4,4): C at (8,3) is block 4, not decoded yet; D is block 0.
  c.mv[0][0][0] = 11;
  c.mv[0][0][1] = 11;
  c.mv[0][1][0] = 12; // B of block 3
  c.mv[0][1][1] = 12;
  c.mv[0][2][0] = 13; // A of block 3
  c.mv[0][2][1] = 13;
  c.mv[0][4][0] = 99; // must not be read
  PredictMv(&c, 0, 4, 4, 4, 4, 0, mvp);
  EXPECT_EQ(mvp[0], 12); // median of 13, 12, 11
  // 8x8 quadrant 2 at (0,8): C at (8,7) is block 6 of quadrant 1, decoded.
  c.mv[0][6][0] = 40;
  c.mv[0][6][1] = 40;
  c.mv[0][2][0] = 30; // B (block 2)
  PredictMv(&c, 0, 0, 8, 8, 8, 0, mvp);
  EXPECT_EQ(mvp[0], 30); // median of A -3, B 30, C 40
  EXPECT_EQ(mvp[1], 13); // median of -3, 13, 40
}

TEST(MvPred, SkipVector)
{
  MbRecord leftZero = inter(0, 0, 0), left = inter(0, 4, -2), above = inter(0, -8, 6), aboveRight = inter(0, 1, 1);
  MbRecord intra;
  memset(&intra, 0, sizeof intra);
  intra.mbKind = kIntra;
  struct Case {
    const char* what;
    MbRecord *a, *b, *c;
    int mvx, mvy;
  } const cases[] = {
      {"first in slice", nullptr, nullptr, nullptr, 0, 0},
      {"top row", &left, nullptr, nullptr, 0, 0},
      {"left with ref 0 and zero vector", &leftZero, &above, &aboveRight, 0, 0},
      {"median", &left, &above, &aboveRight, 1, 1},
      {"intra left does not force zero", &intra, &above, &aboveRight, 0, 1},
  };
  for (const Case& k : cases) {
    MbRecord c = current(3);
    for (int b = 0; b < 16; ++b) c.mv[1][b][0] = 77;
    c.neighbourA = k.a;
    c.neighbourB = k.b;
    c.neighbourC = k.c;
    DeriveSkipMotionP(&c);
    for (int b = 0; b < 16; ++b) {
      EXPECT_EQ(c.mv[0][b][0], k.mvx) << k.what;
      EXPECT_EQ(c.mv[0][b][1], k.mvy) << k.what;
      EXPECT_EQ(c.mv[1][b][0], 77) << k.what;
    }
    EXPECT_EQ(c.refIdx[0][0], 0);
    EXPECT_EQ(c.predFlags, 1);
  }
}
