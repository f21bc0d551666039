// Motion vector prediction (H.264 clauses 8.4.1.1 and 8.4.1.3) over the
// macroblock records of frame and field pictures: the median and
// directional predictors of every partition and sub-partition shape, and
// the P_Skip vector. A neighbour's reference index and vector are taken as
// stored (no frame/field scaling: MBAFF is not predicted here).
#pragma once

#include <stdint.h>
#include <string.h>

#include "mblayer.h"
#include "mbrecord.h"

namespace intradec {

// What a neighbouring 4x4 block contributes for one list.
struct MvNeighbour {
  bool available; // the block exists and is decoded (intra or not)
  int32_t refIdx; // -1 when unavailable, intra or not using the list
  int16_t mv[2];
};

// luma4x4BlkIdx of the block at (x, y) inside a macroblock (0..15 each).
inline int32_t LumaBlockIndex(int32_t x, int32_t y)
{
  return 8 * (y >> 3) + 4 * (x >> 3) + 2 * ((y & 7) >> 2) + ((x & 7) >> 2);
}

namespace mvpred_detail {
__attribute__((always_inline)) inline MvNeighbour fromRecord(const MbRecord* mb, int32_t list, int32_t blk)
{
  MvNeighbour n{true, -1, {0, 0}};
  if (isIntraKind(mb->mbKind)) return n;
  const int32_t ref = mb->refIdx[list][blk >> 2];
  if (ref < 0) return n;
  n.refIdx = ref;
  n.mv[0] = mb->mv[list][blk][0];
  n.mv[1] = mb->mv[list][blk][1];
  return n;
}
} // namespace mvpred_detail

// The block covering luma location (x, y) relative to the current
// macroblock's top-left (x -1..16, y -1..15), clause 6.4.12 for frame and
// field pictures; a neighbour macroblock is available when its pointer in
// the record is set. A block inside the current macroblock counts only when it
// comes before firstBlock (the luma4x4BlkIdx of the partition's first block)
// in decoding order. Inline: returned from a call, the record went through
// memory in pieces and was loaded back whole, a stall at every neighbour.
__attribute__((always_inline)) inline MvNeighbour MvNeighbourAt(const MbRecord* cur, int32_t list, int32_t x, int32_t y, int32_t firstBlock)
{
  const MvNeighbour none{false, -1, {0, 0}};
  const MbRecord* mb = nullptr;
  if (x < 0 && y < 0) {
    mb = cur->neighbourD;
  } else if (x < 0 && y < 16) {
    mb = cur->neighbourA;
  } else if (x < 16 && y < 0) {
    mb = cur->neighbourB;
  } else if (x >= 16 && y < 0) {
    mb = cur->neighbourC;
  } else if (x < 16 && y < 16) {
    const int32_t blk = LumaBlockIndex(x, y);
    return blk < firstBlock ? mvpred_detail::fromRecord(cur, list, blk) : none;
  } else {
    return none; // right of the macroblock: not decoded yet
  }
  if (!mb) return none; // outside the picture or the slice
  return mvpred_detail::fromRecord(mb, list, LumaBlockIndex((x + 16) & 15, (y + 16) & 15));
}

// The median prediction of clause 8.4.1.3.1 from neighbours A, B and C
// already fetched (C replaced by D where C is missing): a caller that has
// them for its own use (spatial direct) fetches them once.
__attribute__((always_inline)) inline void MedianMv(MvNeighbour a, MvNeighbour b, MvNeighbour c, int32_t refIdx,
                                                    int16_t mvp[2])
{
  if (!b.available && !c.available && a.available) b = c = a;
  const int matches = (a.refIdx == refIdx) + (b.refIdx == refIdx) + (c.refIdx == refIdx);
  if (matches == 1) {
    const MvNeighbour& n = a.refIdx == refIdx ? a : b.refIdx == refIdx ? b : c;
    mvp[0] = n.mv[0];
    mvp[1] = n.mv[1];
    return;
  }
  auto median3 = [](int32_t x, int32_t y, int32_t z) {
    const int32_t mx = x > y ? (x > z ? x : z) : (y > z ? y : z);
    const int32_t mn = x < y ? (x < z ? x : z) : (y < z ? y : z);
    return x + y + z - mx - mn;
  };
  mvp[0] = (int16_t)median3(a.mv[0], b.mv[0], c.mv[0]);
  mvp[1] = (int16_t)median3(a.mv[1], b.mv[1], c.mv[1]);
}

// mvpLX of the partition at (x, y) of size w x h (luma samples inside the
// macroblock; any partition or sub-partition shape) with reference index
// refIdx. The 16x8 and 8x16 macroblock partitions take the directional rules.
void PredictMv(const MbRecord* cur, int32_t list, int32_t x, int32_t y, int32_t w, int32_t h, int32_t refIdx,
               int16_t mvp[2]);

namespace mvpred_detail {
__attribute__((always_inline)) inline void predictMv(const MbRecord* cur, int32_t list, int32_t x, int32_t y,
                                                     int32_t w, int32_t h, int32_t refIdx, int16_t mvp[2])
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
} // namespace mvpred_detail

// PredictMv of a shape and place fixed when compiling: the neighbours'
// blocks and macroblocks, and the directional tests, fold to constants.
template <int x, int y, int w, int h>
__attribute__((always_inline)) inline void PredictMvAt(const MbRecord* cur, int32_t list, int32_t refIdx,
                                                       int16_t mvp[2])
{
  mvpred_detail::predictMv(cur, list, x, y, w, h, refIdx, mvp);
}

// The macroblock-partition entries: the reference index is the record's
// (the caller has stored it, and the first partition's vector, before).
void PredictMv16x16(int32_t list, const MbRecord* cur, int16_t mvp[2]);
void PredictMv16x8Top(int32_t list, const MbRecord* cur, int16_t mvp[2]);
void PredictMv16x8Bottom(int32_t list, const MbRecord* cur, int16_t mvp[2]);
void PredictMv8x16Left(int32_t list, const MbRecord* cur, int16_t mvp[2]);
void PredictMv8x16Right(int32_t list, const MbRecord* cur, int16_t mvp[2]);

// P_Skip: list 0 only, reference 0 (set here), the vector of clause 8.4.1.1
// written into all sixteen blocks. Inline: a call's entry and exit cost as
// much as the derivation on the commonest macroblock of P pictures.
__attribute__((always_inline)) inline void DeriveSkipMotionP(MbRecord* cur)
{
  memset(cur->refIdx[0], 0, sizeof cur->refIdx[0]);
  memset(cur->refIdx[1], 0xff, sizeof cur->refIdx[1]);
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
  uint32_t v;
  memcpy(&v, mv, 4);
  for (int k = 0; k < 16; ++k) memcpy(cur->mv[0][k], &v, 4);
}

} // namespace intradec
