#include "mvpred.h"

#include "mblayer.h"

namespace intradec {

void PredictMv(const MbRecord* cur, int32_t list, int32_t x, int32_t y, int32_t w, int32_t h, int32_t refIdx,
               int16_t mvp[2])
{
  const int32_t first = LumaBlockIndex(x, y);
  MvNeighbour a = MvNeighbourAt(cur, list, x - 1, y, first);
  MvNeighbour b = MvNeighbourAt(cur, list, x, y - 1, first);
  MvNeighbour c = MvNeighbourAt(cur, list, x + w, y - 1, first);
  if (!c.available) c = MvNeighbourAt(cur, list, x - 1, y - 1, first);
  auto take = [&](const MvNeighbour& n) {
    mvp[0] = n.mv[0];
    mvp[1] = n.mv[1];
  };
  // Directional prediction of the two-partition shapes (clause 8.4.1.3).
  if (w == 16 && h == 8) {
    if (y == 0 && b.refIdx == refIdx) return take(b);
    if (y == 8 && a.refIdx == refIdx) return take(a);
  } else if (w == 8 && h == 16) {
    if (x == 0 && a.refIdx == refIdx) return take(a);
    if (x == 8 && c.refIdx == refIdx) return take(c);
  }
  MedianMv(a, b, c, refIdx, mvp);
}

void PredictMv16x16(int32_t list, const MbRecord* cur, int16_t mvp[2])
{
  PredictMv(cur, list, 0, 0, 16, 16, cur->refIdx[list][0], mvp);
}
void PredictMv16x8Top(int32_t list, const MbRecord* cur, int16_t mvp[2])
{
  PredictMv(cur, list, 0, 0, 16, 8, cur->refIdx[list][0], mvp);
}
void PredictMv16x8Bottom(int32_t list, const MbRecord* cur, int16_t mvp[2])
{
  PredictMv(cur, list, 0, 8, 16, 8, cur->refIdx[list][2], mvp);
}
void PredictMv8x16Left(int32_t list, const MbRecord* cur, int16_t mvp[2])
{
  PredictMv(cur, list, 0, 0, 8, 16, cur->refIdx[list][0], mvp);
}
void PredictMv8x16Right(int32_t list, const MbRecord* cur, int16_t mvp[2])
{
  PredictMv(cur, list, 8, 0, 8, 16, cur->refIdx[list][1], mvp);
}

void DeriveSkipMotionP(MbRecord* cur)
{
  for (int q = 0; q < 4; ++q) {
    cur->refIdx[0][q] = 0;
    cur->refIdx[1][q] = -1;
  }
  cur->predFlags = 1;
  int16_t mv[2] = {0, 0};
  const MvNeighbour a = MvNeighbourAt(cur, 0, -1, 0, 0), b = MvNeighbourAt(cur, 0, 0, -1, 0);
  const bool zero = !a.available || !b.available || (a.refIdx == 0 && a.mv[0] == 0 && a.mv[1] == 0) ||
                    (b.refIdx == 0 && b.mv[0] == 0 && b.mv[1] == 0);
  if (!zero) {
    // The 16x16 median over the A and B already fetched.
    MvNeighbour c = MvNeighbourAt(cur, 0, 16, -1, 0);
    if (!c.available) c = MvNeighbourAt(cur, 0, -1, -1, 0);
    MedianMv(a, b, c, 0, mv);
  }
  for (int k = 0; k < 16; ++k) {
    cur->mv[0][k][0] = mv[0];
    cur->mv[0][k][1] = mv[1];
  }
}

} // namespace intradec
