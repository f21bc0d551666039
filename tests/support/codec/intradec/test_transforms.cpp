// The inverse transforms against the clauses written out as the standard
// states them (d, e, f, g, h of clause 8.5.12.2; a, b of 8.5.13.2; the
// matrix product of 8.5.11.1), over random blocks and the edge cases.
#include <gtest/gtest.h>

#include <random>

#include "transform.h"

using namespace intradec;

namespace {

// Takes 64 bits so that a caller can add its rounding term before the clamp without overflow.
int16_t sat(int64_t x) { return (int16_t)(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

// Clause 8.5.12.2, d[i][j] row i column j.
void clause4x4(const int32_t d[4][4], int16_t r[4][4])
{
  // The row pass (e, f) comes before the column pass (g, h), and the order matters: each >> 1
  // drops a low bit, so swapping the passes can change a sample.
  int32_t e[4][4], f[4][4], g[4][4], h[4][4];
  for (int i = 0; i < 4; ++i) {
    e[i][0] = d[i][0] + d[i][2];
    e[i][1] = d[i][0] - d[i][2];
    e[i][2] = (d[i][1] >> 1) - d[i][3];
    e[i][3] = d[i][1] + (d[i][3] >> 1);
    f[i][0] = e[i][0] + e[i][3];
    f[i][1] = e[i][1] + e[i][2];
    f[i][2] = e[i][1] - e[i][2];
    f[i][3] = e[i][0] - e[i][3];
  }
  for (int j = 0; j < 4; ++j) {
    g[0][j] = f[0][j] + f[2][j];
    g[1][j] = f[0][j] - f[2][j];
    g[2][j] = (f[1][j] >> 1) - f[3][j];
    g[3][j] = f[1][j] + (f[3][j] >> 1);
    h[0][j] = g[0][j] + g[3][j];
    h[1][j] = g[1][j] + g[2][j];
    h[2][j] = g[1][j] - g[2][j];
    h[3][j] = g[0][j] - g[3][j];
  }
  // h is widened before the 32 is added, so the rounding cannot overflow. A lone d[0][0] of -77
  // reaches every h unchanged and gives (-77 + 32) >> 6 = -1.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = sat(((int64_t)h[i][j] + 32) >> 6);
}

// Clause 8.5.13.2 on one row or column of eight values.
void clause8(const int32_t* d, int32_t* out)
{
  const int32_t a0 = d[0] + d[4], a4 = d[0] - d[4];
  const int32_t a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
  const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  // The shift acts on d[7] before the subtraction. With d[7] = 3 the two terms give -3 - 1 = -4,
  // whereas folding the sign into the shift would give -3 + (-3 >> 1) = -5.
  const int32_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int32_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int32_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int32_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  // Entries k and 7 - k are the sum and difference of one even and one odd term.
  const int32_t v[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
  for (int k = 0; k < 8; ++k) out[k] = v[k];
}

void clause8x8(const int32_t d[8][8], int16_t r[8][8])
{
  int32_t g[8][8], h[8][8];
  for (int i = 0; i < 8; ++i) clause8(d[i], g[i]);
  // clause8 reads eight consecutive values, so each column is gathered into col first and
  // scattered back afterwards.
  for (int j = 0; j < 8; ++j) {
    int32_t col[8], out[8];
    for (int i = 0; i < 8; ++i) col[i] = g[i][j];
    clause8(col, out);
    for (int i = 0; i < 8; ++i) h[i][j] = out[i];
  }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) r[i][j] = sat(((int64_t)h[i][j] + 32) >> 6);
}

struct Block4 {
  const char* name;
  // Initialisers may be shorter than 16: the remaining coefficients are zero, so {100} is a block
  // with only its first coefficient set.
  int32_t d[16];  // row-major
};

class Transform4x4 : public ::testing::TestWithParam<Block4> {};

// A failed ASSERT here returns from this helper only; the calling test carries on with its next
// block.
void check4x4(const int32_t* coeffs)
{
  int32_t d[4][4];
  for (int k = 0; k < 16; ++k) d[k / 4][k % 4] = coeffs[k];
  int16_t want[4][4], got[16];
  clause4x4(d, want);
  ASSERT_EQ(InverseTransform4x4(coeffs, got), 0u);
  for (int k = 0; k < 16; ++k) ASSERT_EQ(got[k], want[k / 4][k % 4]) << "sample " << k;
}

void check8x8(const int32_t* coeffs)
{
  int32_t d[8][8];
  // The 8x8 input is stored column by column, unlike the 4x4 one: coeffs[10] is row 2, column 1.
  for (int c = 0; c < 8; ++c)
    for (int r = 0; r < 8; ++r) d[r][c] = coeffs[c * 8 + r];
  int16_t want[8][8], got[16 * 8];
  // Output rows are 16 samples apart but only eight wide. The filler lets the last loop detect a
  // write into columns 8 to 15.
  for (int16_t& s : got) s = 0x5A5A;
  clause8x8(d, want);
  ASSERT_EQ(InverseTransform8x8(coeffs, got), 0u);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) ASSERT_EQ(got[16 * r + c], want[r][c]) << "row " << r << " column " << c;
    for (int c = 8; c < 16; ++c) ASSERT_EQ(got[16 * r + c], 0x5A5A) << "wrote past the quadrant";
  }
}

} // namespace

TEST_P(Transform4x4, AsTheClause) { check4x4(GetParam().d); }

// The two saturating blocks exceed 16 bits after rounding: (4194304 + 32) >> 6 is 65536, clamped
// to 32767, and the negative one comes to -65536, clamped to -32768.
INSTANTIATE_TEST_SUITE_P(Blocks, Transform4x4,
                         ::testing::Values(Block4{"zero", {0}}, Block4{"dc", {100}}, Block4{"negativeDc", {-77}},
                                           Block4{"saturatesHigh", {1 << 22}}, Block4{"saturatesLow", {-(1 << 22)}},
                                           Block4{"oddHalves", {0, 3, 0, -5, 7, 0, 1, 0, 0, -9, 0, 11, 13, 0, -15, 1}},
                                           Block4{"corner", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4096}}),
                         [](const ::testing::TestParamInfo<Block4>& i) { return std::string(i.param.name); });

TEST(Transform4x4, DcGivesItsRoundedSixteenth)
{
  // The values sit on both sides of the rounding steps: 31 gives 0 and 32 gives 1, while -32 gives
  // 0 and -33 gives -1.
  for (int32_t dc : {0, 1, 31, 32, 33, -32, -33, 6400, -6400}) {
    int32_t c[16] = {dc};
    int16_t out[16];
    InverseTransform4x4(c, out);
    for (int16_t s : out) EXPECT_EQ(s, (dc + 32) >> 6) << dc;
  }
}

TEST(Transforms, RandomBlocksAsTheClauses)
{
  std::mt19937 rng(92);
  // Ranges of dequantised coefficients of 8 to 14-bit streams, and beyond.
  for (int32_t range : {64, 2048, 1 << 15, 1 << 20}) {
    // One pass of clause8 grows a value less than eightfold, so even 1 << 20 stays below 1 << 26
    // after both passes and fits the reference's 32-bit arithmetic.
    std::uniform_int_distribution<int32_t> v(-range, range);
    for (int n = 0; n < 500; ++n) {
      int32_t c4[64], c8[64];
      // About two coefficients in three are zeroed, which mixes sparse rows and columns into the
      // blocks.
      for (int32_t& x : c4) x = rng() % 3 ? 0 : v(rng);
      for (int32_t& x : c8) x = rng() % 3 ? 0 : v(rng);
      for (int b = 0; b < 4; ++b) check4x4(c4 + 16 * b);
      int16_t quad[64], one[16];
      // The quad form must equal four single calls on consecutive groups of 16, both in input and
      // in output.
      InverseTransform4x4Quad(c4, quad);
      for (int b = 0; b < 4; ++b) {
        InverseTransform4x4(c4 + 16 * b, one);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(quad[16 * b + k], one[k]);
      }
      check8x8(c8);
    }
  }
}

TEST(Transform8x8, RowZeroColumnOneVariesAcrossColumnsOnly)
{
  int32_t c[64] = {};
  c[8] = 1024;  // row 0, column 1
  int16_t out[16 * 8];
  InverseTransform8x8(c, out);
  check8x8(c);
  // With only row 0 filled, the column pass spreads one value down each column, so every row
  // repeats the first.
  for (int r = 1; r < 8; ++r)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[16 * r + k], out[k]);
  // The coefficient of 1024 gives 1536 and -1536 at the two ends of the row, which round to 24 and
  // -24.
  EXPECT_NE(out[0], out[7]);
}

TEST(Transform8x8, SaturatesInsteadOfWrapping)
{
  // Before the clamp each sample is 65536, whose low 16 bits are zero, so a plain narrowing would
  // show 0 here.
  int32_t c[64] = {1 << 22};
  int16_t out[16 * 8];
  InverseTransform8x8(c, out);
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[16 * r + k], 32767);
}

// Clause 8.5.11: f = A c B, then the scaling at qP,DC.
TEST(ChromaDc422, AsTheMatrixProductAndScaling)
{
  // Maps a level's position in the list to its raster index in four rows of two: level 3 goes to
  // index 4, which is row 2, column 0.
  static const int kRaster[8] = {0, 2, 1, 4, 6, 3, 5, 7};
  static const int A[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  std::mt19937 rng(422);
  std::uniform_int_distribution<int32_t> lv(-300, 300);
  // 35 and 36 lie on either side of the switch from a rounded right shift to a multiplication.
  for (int32_t qp : {3, 20, 35, 36, 40, 51 + 3}) {
    for (int n = 0; n < 50; ++n) {
      int32_t levels[8], c[4][2] = {};
      for (int k = 0; k < 8; ++k) {
        levels[k] = lv(rng);
        c[kRaster[k] / 2][kRaster[k] % 2] = levels[k];
      }
      const int32_t scale = 16;
      int32_t got[8];
      ChromaDc422(levels, scale, qp, got);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
          int64_t f = 0;
          // Column 0 of the result takes the sum of the two input columns and column 1 their
          // difference, which is the product with B.
          for (int k = 0; k < 4; ++k) f += A[i][k] * (c[k][0] + (j ? -c[k][1] : c[k][1]));
          // f can be negative, so the upper case multiplies by a power of two instead of shifting
          // left: qp 54 gives a factor of 8. Below 36 half the divisor is added first: qp 20 adds
          // 4 and shifts by 3.
          const int64_t want = qp >= 36 ? (f * scale) * (1LL << (qp / 6 - 6))
                                        : (f * scale + (1LL << (5 - qp / 6))) >> (6 - qp / 6);
          ASSERT_EQ(got[2 * i + j], want) << "qp " << qp << " position " << i << "," << j;
        }
    }
  }
}
