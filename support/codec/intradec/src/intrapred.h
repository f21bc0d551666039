// Intra sample prediction of 16-bit samples or bytes (ITU-T H.264 clauses 8.3.1.2,
// 8.3.2.2, 8.3.3 and 8.3.4): the nine Intra_4x4 and nine Intra_8x8 luma
// modes (the latter on filtered neighbours), the four Intra_16x16 modes and
// the four chroma modes of 4:2:0 (8x8) and 4:2:2 (8x16) blocks. Each predictor reads the block's
// neighbours from the picture around it and overwrites the block.
#pragma once

#include <stdint.h>

namespace intradec {

// Neighbour availability bits.
enum IntraAvail : uint32_t {
  kAvailTop = 0x1,
  kAvailLeft = 0x2,
  kAvailTopLeft = 0x20,
  kAvailTopRight = 0x40,
};

template <typename Pel> using IntraPredictorT = void (*)(uint32_t bitDepth, uint32_t avail, Pel* block, int32_t stride);
using IntraPredictor = IntraPredictorT<uint16_t>;
using IntraPredictor8 = IntraPredictorT<uint8_t>;

// By Intra4x4PredMode: 0 Vertical ... 8 Horizontal_Up.
extern const IntraPredictor kIntra4x4Predictors[9];
// By Intra8x8PredMode, the same nine modes.
extern const IntraPredictor kIntra8x8Predictors[9];
// By Intra16x16PredMode: 0 Vertical, 1 Horizontal, 2 DC, 3 Plane.
extern const IntraPredictor kIntra16x16Predictors[4];
// By intra_chroma_pred_mode: 0 DC, 1 Horizontal, 2 Vertical, 3 Plane.
extern const IntraPredictor kChroma420Predictors[4];
extern const IntraPredictor kChroma422Predictors[4];

// The same on bytes (8-bit pictures), portable; dispatch.h names the vector sets.
namespace pel8 {
extern const IntraPredictor8 kIntra4x4Predictors[9];
extern const IntraPredictor8 kIntra8x8Predictors[9];
extern const IntraPredictor8 kIntra16x16Predictors[4];
extern const IntraPredictor8 kChroma420Predictors[4];
extern const IntraPredictor8 kChroma422Predictors[4];
} // namespace pel8

} // namespace intradec
