/*
 * Multiplies every scaling list entry it uses by a weight for its position and qP % 6, storing the
 * products flat so that dequantising a block needs one pointer into the table.
 */
#include "levelscale.h"

namespace intradec {

namespace {

// normAdjust4x4 and normAdjust8x8 (equations 8-315 and 8-318): v by qP % 6.
constexpr int16_t kV4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr int16_t kV8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                               {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

int16_t normAdjust4x4(int m, int i, int j)
{
  if (i % 2 == 0 && j % 2 == 0) return kV4[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kV4[m][1];
  return kV4[m][2];
}

int16_t normAdjust8x8(int m, int i, int j)
{
  if (i % 4 == 0 && j % 4 == 0) return kV8[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kV8[m][1];
  if (i % 4 == 2 && j % 4 == 2) return kV8[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return kV8[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return kV8[m][4];
  // What remains has one index odd and the other 2 modulo 4, such as (1, 2) or (6, 3).
  return kV8[m][5];
}

} // namespace

void BuildLevelScaleTable(const PpsSyntax& pps, uint32_t chromaFormatIdc, LevelScaleTable* out)
{
  for (int list = 0; list < 6; ++list)
    for (int m = 0; m < 6; ++m)
      for (int k = 0; k < 16; ++k)
        out->v[kLevelScale4x4Base + 96 * list + 16 * m + k] =
            (int16_t)(pps.ScalingList4x4[list][k] * normAdjust4x4(m, k / 4, k % 4));
  // The 8x8 lists in the standard's order: intra Y, inter Y, intra Cb, inter Cb, intra Cr, inter Cr.
  const int components = chromaFormatIdc == 3 ? 3 : 1;
  // Outside 4:4:4 the slots of components 1 and 2 are left unwritten, not zeroed.
  for (int c = 0; c < components; ++c)
    for (int inter = 0; inter < 2; ++inter)
      for (int m = 0; m < 6; ++m)
        for (int k = 0; k < 64; ++k) {
          const int row = k / 8, column = k % 8;
          // Transposed to match the column by column coefficients it scales index for index: k =
          // 10 is row 1, column 2, stored at 8 * 2 + 1 = 17.
          out->v[kLevelScaleInter8x8 * inter + 384 * c + 64 * m + 8 * column + row] =
              (int16_t)(pps.ScalingList8x8[2 * c + inter][k] * normAdjust8x8(m, row, column));
        }
}

} // namespace intradec
