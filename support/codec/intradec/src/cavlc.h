// CAVLC residual blocks (ITU-T H.264 clauses 7.3.5.3.3 and 9.2): one block
// of coefficient levels from the stream position into 16-bit values.
//
// A block with coefficients is written whole at *coeffs (16, 4 or 8 values,
// zeros included) and *coeffs moves past it; an empty block writes nothing
// but its count. Results: 0 done; -8 a null argument or table entry, -11 an
// argument out of range (both before anything is read); -74 a pattern that
// is no code, TotalCoeff or total_zeros past the block, or a level_prefix
// no conforming stream holds: the position goes back to where it was and
// nothing is written. A block reads at most kCavlcMaxBlockBits, so a caller
// that keeps that much readable after the slice data and checks the
// position after each block never reads past its buffer.
#pragma once

#include <stdint.h>

#include "cavlctables.h"

namespace intradec {

constexpr int32_t kCavlcMaxBlockBits = 16 + 3 + 16 * (28 + 1 + 25) + 9 + 15 * 11;

// Positions in the 16-value output by scan index: the identity (the caller
// applies its own inverse scan).
extern const int32_t IdentityScan16[16];
// Coefficient k of a 4:2:2 chroma DC block goes to raster position (2 wide,
// 4 high) ChromaDc422Scan[k].
extern const int32_t ChromaDc422Scan[8];

#include "cavlc_entries.inc"

} // namespace intradec
