// Entries to the sample and bit-stream kernels, each a table of seven
// implementations indexed by the processor level chosen once at load:
// 0 portable, 1 SSE4.1, 2 and above AVX2 (slots without a version of their
// own repeat the best one below them). The AVX2 level also needs BMI, BMI2
// and LZCNT (the bit-reading kernels use them). LUMRIX_INTRADEC_KERNELS=<level>
// forces a lower level (tests compare the levels on one machine).
#pragma once

#include <stdint.h>

#include "cavlc.h"
#include "convert.h"
#include "deblock.h"
#include "intrapred.h"
#include "inter_weight.h"
#include "interp.h"
#include "mblayer.h"
#include "transform.h"

namespace intradec {

constexpr int32_t kKernelSlots = 7;
enum KernelLevel : int32_t { kLevelPortable = 0, kLevelSse41 = 1, kLevelAvx2 = 2 };

// The level the entries use: the processor's, lowered by the environment
// switch; read once, at load.
int32_t KernelLevel();
// The highest level this processor runs (for tests).
int32_t ProcessorKernelLevel();

using CavlcBlockFn = int32_t (*)(const uint32_t**, int32_t*, int16_t*, int16_t**, int32_t, int16_t,
                                 const PackedVlcTable*, const PackedVlcTable*, const PackedVlcTable*,
                                 const int32_t*);
using CavlcDcFn = int32_t (*)(const uint32_t**, int32_t*, int16_t*, int16_t**, PackedVlcTable,
                              const PackedVlcTable*, const PackedVlcTable*);
using EdgeFn = int32_t (*)(const EdgeFilterParams*);
using TransformFn = uint32_t (*)(const int32_t*, int16_t*);
using ResidualAddFn = void (*)(uint16_t*, int32_t, const int16_t*, int32_t, int32_t, int32_t);
using SliceDecodeFn = int32_t (*)(const PictureGeometry&, const SliceData&, const uint32_t*, uint32_t, MbRecord*,
                                  uint32_t*);

struct KernelTables {
  CavlcBlockFn cavlcResidualBlock[kKernelSlots];
  CavlcDcFn cavlcChromaDc422[kKernelSlots];
  CavlcDcFn cavlcChromaDc420[kKernelSlots];
  EdgeFn deblockLumaVertical[kKernelSlots];
  EdgeFn deblockChromaVertical422[kKernelSlots];
  EdgeFn deblockLumaHorizontal[kKernelSlots];
  EdgeFn deblockChromaHorizontal422[kKernelSlots];
  EdgeFn deblockChromaVertical420[kKernelSlots];
  EdgeFn deblockChromaHorizontal420[kKernelSlots];
  TransformFn inverseTransform4x4[kKernelSlots];
  TransformFn inverseTransform8x8[kKernelSlots];
  // Intra predictors: per slot, the mode table of intrapred.h's layout.
  const IntraPredictor* intra4x4[kKernelSlots];
  const IntraPredictor* intra8x8[kKernelSlots];
  const IntraPredictor* intra16x16[kKernelSlots];
  const IntraPredictor* chroma420[kKernelSlots];
  const IntraPredictor* chroma422[kKernelSlots];
  // Layout 0's row converters (8-bit frames, 16-bit frames).
  PlanarRowFn convertRow8[kKernelSlots];
  PlanarRowFn convertRow16[kKernelSlots];
  // Luma interpolation: per slot, the sixteen kernels of interp.h.
  const McKernelFn* lumaInterp[kKernelSlots];
  const McKernelFn* chromaInterp[kKernelSlots];
  // Weighted prediction.
  WeightBlockFn weightBlock[kKernelSlots];
  WeightBlockBiFn weightBlockBi[kKernelSlots];
  // The residual added to the prediction (4x4 and 8x8 blocks).
  ResidualAddFn addResidual[kKernelSlots];
  // CAVLC I slices, and CABAC slices (mblayer.h): I decoded, P/B parsed
  // only, P/B decoded.
  SliceDecodeFn cavlcIntraSlice[kKernelSlots];
  SliceDecodeFn cabacIntraSlice[kKernelSlots];
  SliceDecodeFn cabacPbParse[kKernelSlots];
  SliceDecodeFn cabacInterSlice[kKernelSlots];
  // Inter prediction on bytes (8-bit streams): the interpolation kernels
  // and the weighting.
  const McKernel8Fn* lumaInterp8[kKernelSlots];
  const McKernel8Fn* chromaInterp8[kKernelSlots];
  WeightBlock8Fn weightBlock8[kKernelSlots];
  WeightBlockBi8Fn weightBlockBi8[kKernelSlots];
  // The residual added to the prediction, on bytes.
  AddResidual8Fn addResidual8[kKernelSlots];
  // The edge filters on bytes.
  Edge8Fn deblockLumaVertical8[kKernelSlots];
  Edge8Fn deblockLumaHorizontal8[kKernelSlots];
  Edge8Fn deblockChromaVertical420_8[kKernelSlots];
  Edge8Fn deblockChromaHorizontal420_8[kKernelSlots];
  Edge8Fn deblockChromaVertical422_8[kKernelSlots];
  Edge8Fn deblockChromaHorizontal422_8[kKernelSlots];
  Edge8PairFn deblockChromaVertical420Pair8[kKernelSlots];
  Edge8PairFn deblockChromaHorizontal420Pair8[kKernelSlots];
  // Intra predictors on bytes.
  const IntraPredictor8* intra4x4_8[kKernelSlots];
  const IntraPredictor8* intra8x8_8[kKernelSlots];
  const IntraPredictor8* intra16x16_8[kKernelSlots];
  const IntraPredictor8* chroma420_8[kKernelSlots];
  const IntraPredictor8* chroma422_8[kKernelSlots];
};
extern const KernelTables kKernels;

namespace detail {
extern const int32_t kernelLevel;
}

#define INTRADEC_ENTRY(name, table)                                                                            \
  template <typename... A> inline auto name(A... a) { return kKernels.table[detail::kernelLevel](a...); }
INTRADEC_ENTRY(CavlcResidualBlock, cavlcResidualBlock)
INTRADEC_ENTRY(CavlcChromaDc422, cavlcChromaDc422)
INTRADEC_ENTRY(CavlcChromaDc420, cavlcChromaDc420)
INTRADEC_ENTRY(DeblockLumaVertical, deblockLumaVertical)
INTRADEC_ENTRY(DeblockChromaVertical422, deblockChromaVertical422)
INTRADEC_ENTRY(DeblockLumaHorizontal, deblockLumaHorizontal)
INTRADEC_ENTRY(DeblockChromaHorizontal422, deblockChromaHorizontal422)
INTRADEC_ENTRY(DeblockChromaVertical420, deblockChromaVertical420)
INTRADEC_ENTRY(DeblockChromaHorizontal420, deblockChromaHorizontal420)
INTRADEC_ENTRY(InverseTransform4x4Entry, inverseTransform4x4)
INTRADEC_ENTRY(InverseTransform8x8Entry, inverseTransform8x8)
INTRADEC_ENTRY(ConvertRow8Entry, convertRow8)
INTRADEC_ENTRY(ConvertRow16Entry, convertRow16)
INTRADEC_ENTRY(WeightEntry, weightBlock)
INTRADEC_ENTRY(WeightBiEntry, weightBlockBi)
INTRADEC_ENTRY(AddResidualEntry, addResidual)
INTRADEC_ENTRY(Weight8Entry, weightBlock8)
INTRADEC_ENTRY(WeightBi8Entry, weightBlockBi8)
INTRADEC_ENTRY(AddResidual8Entry, addResidual8)
INTRADEC_ENTRY(DeblockLumaVertical8, deblockLumaVertical8)
INTRADEC_ENTRY(DeblockLumaHorizontal8, deblockLumaHorizontal8)
INTRADEC_ENTRY(DeblockChromaVertical420_8, deblockChromaVertical420_8)
INTRADEC_ENTRY(DeblockChromaHorizontal420_8, deblockChromaHorizontal420_8)
INTRADEC_ENTRY(DeblockChromaVertical422_8, deblockChromaVertical422_8)
INTRADEC_ENTRY(DeblockChromaHorizontal422_8, deblockChromaHorizontal422_8)
INTRADEC_ENTRY(DeblockChromaVertical420Pair8, deblockChromaVertical420Pair8)
INTRADEC_ENTRY(DeblockChromaHorizontal420Pair8, deblockChromaHorizontal420Pair8)
#undef INTRADEC_ENTRY
inline const IntraPredictor* Intra4x4Predictors() { return kKernels.intra4x4[detail::kernelLevel]; }
inline const IntraPredictor* Intra8x8Predictors() { return kKernels.intra8x8[detail::kernelLevel]; }
inline const IntraPredictor* Intra16x16Predictors() { return kKernels.intra16x16[detail::kernelLevel]; }
inline const IntraPredictor* Chroma420Predictors() { return kKernels.chroma420[detail::kernelLevel]; }
inline const McKernelFn* LumaKernels() { return kKernels.lumaInterp[detail::kernelLevel]; }
inline const McKernelFn* ChromaKernels() { return kKernels.chromaInterp[detail::kernelLevel]; }
inline const IntraPredictor8* Intra4x4Predictors8() { return kKernels.intra4x4_8[detail::kernelLevel]; }
inline const IntraPredictor8* Intra8x8Predictors8() { return kKernels.intra8x8_8[detail::kernelLevel]; }
inline const IntraPredictor8* Intra16x16Predictors8() { return kKernels.intra16x16_8[detail::kernelLevel]; }
inline const IntraPredictor8* Chroma420Predictors8() { return kKernels.chroma420_8[detail::kernelLevel]; }
inline const IntraPredictor8* Chroma422Predictors8() { return kKernels.chroma422_8[detail::kernelLevel]; }
inline const McKernel8Fn* LumaKernels8() { return kKernels.lumaInterp8[detail::kernelLevel]; }
inline const McKernel8Fn* ChromaKernels8() { return kKernels.chromaInterp8[detail::kernelLevel]; }
inline const IntraPredictor* Chroma422Predictors() { return kKernels.chroma422[detail::kernelLevel]; }

// Vector versions (separate sources built for their instruction sets).
uint32_t InverseTransform4x4Sse41(const int32_t* coeffs, int16_t* out);
uint32_t InverseTransform8x8Sse41(const int32_t* coeffs, int16_t* out);
uint32_t InverseTransform8x8Avx2(const int32_t* coeffs, int16_t* out);
namespace sse41 {
void Pred4Vertical(uint32_t bitDepth, uint32_t avail, uint16_t* block, int32_t stride);
void Pred4Horizontal(uint32_t bitDepth, uint32_t avail, uint16_t* block, int32_t stride);
void Pred4Dc(uint32_t bitDepth, uint32_t avail, uint16_t* block, int32_t stride);
extern const IntraPredictor kIntra8x8Predictors[9];
extern const IntraPredictor kIntra16x16Predictors[4];
extern const IntraPredictor kChroma420Predictors[4];
extern const IntraPredictor kChroma422Predictors[4];
void Pred4Vertical8(uint32_t bitDepth, uint32_t avail, uint8_t* block, int32_t stride);
void Pred4Horizontal8(uint32_t bitDepth, uint32_t avail, uint8_t* block, int32_t stride);
void Pred4Dc8(uint32_t bitDepth, uint32_t avail, uint8_t* block, int32_t stride);
namespace pel8 {
extern const IntraPredictor8 kIntra8x8Predictors[9];
extern const IntraPredictor8 kIntra16x16Predictors[4];
extern const IntraPredictor8 kChroma420Predictors[4];
extern const IntraPredictor8 kChroma422Predictors[4];
} // namespace pel8
int32_t DeblockLumaVerEdges(const EdgeFilterParams* p);
int32_t DeblockLumaHorEdges(const EdgeFilterParams* p);
int32_t DeblockChroma420VerEdges(const EdgeFilterParams* p);
int32_t DeblockChroma420HorEdges(const EdgeFilterParams* p);
int32_t DeblockChroma422VerEdges(const EdgeFilterParams* p);
int32_t DeblockChroma422HorEdges(const EdgeFilterParams* p);
int32_t DeblockLumaVerEdges8(const EdgeFilterParams8* p);
int32_t DeblockLumaHorEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma420VerEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma420HorEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma422VerEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma422HorEdges8(const EdgeFilterParams8* p);
} // namespace sse41
// The SSE4.1 4x4 table: vertical, horizontal and DC vector, the diagonals
// portable (a 4x4 block is too small for lanes to pay).
extern const IntraPredictor kIntra4x4PredictorsSse41[9];
namespace pel8 {
extern const IntraPredictor8 kIntra4x4PredictorsSse41[9];
}
namespace bmi2 {
#include "cavlc_entries.inc"
// The slice entries of mblayer.h (simd/mblayer_bmi2.cpp).
int32_t decodeCavlcIntraSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words,
                              uint32_t sliceNum, MbRecord* mbs, uint32_t* decodedMbs);
int32_t decodeCabacIntraSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words,
                              uint32_t sliceNum, MbRecord* mbs, uint32_t* decodedMbs);
int32_t parseCabacPbSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                          MbRecord* mbs, uint32_t* decodedMbs);
int32_t decodeCabacInterSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                              MbRecord* mbs, uint32_t* decodedMbs);
} // namespace bmi2

} // namespace intradec
