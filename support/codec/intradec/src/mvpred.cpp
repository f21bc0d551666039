#include "mvpred.h"

#include "mblayer.h"

namespace intradec {

void PredictMv(const MbRecord* cur, int32_t list, int32_t x, int32_t y, int32_t w, int32_t h, int32_t refIdx,
               int16_t mvp[2])
{
  mvpred_detail::predictMv(cur, list, x, y, w, h, refIdx, mvp);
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

} // namespace intradec
