// The dequantisation factors of a slice (clause 8.5.9): LevelScale4x4 and
// LevelScale8x8 = the effective scaling list times normAdjust, for each
// qP % 6, built once per slice from its picture parameter set.
#pragma once

#include <stdint.h>

#include "paramsets.h"

namespace intradec {

// 0..1151 LevelScale8x8 of intra prediction (component c at 384 c, qP % 6 = m
// at + 64 m, positions column by column: 8 * column + row); 1152..2303 the
// same for inter prediction; 2304..2879 LevelScale4x4 of the six lists
// (intra Y, Cb, Cr, inter Y, Cb, Cr) at 2304 + 96 list + 16 m, raster order.
// The 8x8 part holds component 0 only unless chroma_format_idc is 3.
struct LevelScaleTable {
  int16_t v[2880];
};

constexpr uint32_t kLevelScale4x4Base = 2304;
constexpr uint32_t kLevelScaleInter8x8 = 1152;

void BuildLevelScaleTable(const PpsSyntax& pps, uint32_t chromaFormatIdc, LevelScaleTable* out);

} // namespace intradec
