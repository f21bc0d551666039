// Motion vector prediction (H.264 clauses 8.4.1.1 and 8.4.1.3) over the
// macroblock records of frame and field pictures: the median and
// directional predictors of every partition and sub-partition shape, and
// the P_Skip vector. A neighbour's reference index and vector are taken as
// stored (no frame/field scaling: MBAFF is not predicted here).
#pragma once

#include <stdint.h>

#include "mbrecord.h"

namespace intradec {

// What a neighbouring 4x4 block contributes for one list.
struct MvNeighbour {
  bool available; // the block exists and is decoded (intra or not)
  int32_t refIdx; // -1 when unavailable, intra or not using the list
  int16_t mv[2];
};

// The block covering luma location (x, y) relative to the current
// macroblock's top-left (x -1..16, y -1..15), clause 6.4.12 for frame and
// field pictures; a neighbour macroblock is available when its pointer in
// the record is set. A block inside the current macroblock counts only when it
// comes before firstBlock (the luma4x4BlkIdx of the partition's first block)
// in decoding order.
MvNeighbour MvNeighbourAt(const MbRecord* cur, int32_t list, int32_t x, int32_t y, int32_t firstBlock);

// mvpLX of the partition at (x, y) of size w x h (luma samples inside the
// macroblock; any partition or sub-partition shape) with reference index
// refIdx. The 16x8 and 8x16 macroblock partitions take the directional rules.
void PredictMv(const MbRecord* cur, int32_t list, int32_t x, int32_t y, int32_t w, int32_t h, int32_t refIdx,
               int16_t mvp[2]);

// The macroblock-partition entries: the reference index is the record's
// (the caller has stored it, and the first partition's vector, before).
void PredictMv16x16(int32_t list, const MbRecord* cur, int16_t mvp[2]);
void PredictMv16x8Top(int32_t list, const MbRecord* cur, int16_t mvp[2]);
void PredictMv16x8Bottom(int32_t list, const MbRecord* cur, int16_t mvp[2]);
void PredictMv8x16Left(int32_t list, const MbRecord* cur, int16_t mvp[2]);
void PredictMv8x16Right(int32_t list, const MbRecord* cur, int16_t mvp[2]);

// P_Skip: list 0 only, reference 0 (set here), the vector of clause 8.4.1.1
// written into all sixteen blocks.
void DeriveSkipMotionP(MbRecord* cur);

// luma4x4BlkIdx of the block at (x, y) inside a macroblock (0..15 each).
inline int32_t LumaBlockIndex(int32_t x, int32_t y)
{
  return 8 * (y >> 3) + 4 * (x >> 3) + 2 * ((y & 7) >> 2) + ((x & 7) >> 2);
}

} // namespace intradec
