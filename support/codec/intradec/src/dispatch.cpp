/*
 * Chooses which implementation of each kernel the decoder runs. While static objects are
 * initialized, the processor's features are probed, an environment setting may lower the result,
 * and the level is stored in a constant. From then on every entry in dispatch.h indexes its row of
 * the table here with that one constant, so all kernels switch level together and a call costs
 * only a table load and an indirect jump.
 */
#include "dispatch.h"

#include "transform.h"

#include <cpuid.h>
#include <stdlib.h>

namespace intradec {

namespace {

// LZCNT (CPUID 0x80000001, ECX bit 5): the compilers name this feature differently.
bool hasLzcnt()
{
  unsigned a, b, c, d;
  // __get_cpuid returns 0 without filling the registers when the processor lacks this leaf, so c
  // must be tested only after the call succeeds.
  return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & (1u << 5));
}

int32_t detectLevel()
{
  __builtin_cpu_init();
  // One level selects both the avx2 and the bmi2 slots, so all four features must be present: a
  // processor with AVX2 but no LZCNT gets level 1. The check matters because older processors run
  // the LZCNT encoding as BSR, which gives wrong counts instead of faulting.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
      hasLzcnt())
    return kLevelAvx2;
  if (__builtin_cpu_supports("sse4.1")) return kLevelSse41;
  return kLevelPortable;
}

int32_t chooseLevel()
{
  const int32_t cpu = detectLevel();
  const char* forced = getenv("LUMRIX_INTRADEC_KERNELS");
  if (!forced || !*forced) return cpu;
  char* end = nullptr;
  const long v = strtol(forced, &end, 10);
  // Never above what the processor runs; anything unreadable is the portable set.
  if (*end || v < 0) return kLevelPortable;
  // Compared as long before narrowing, so a huge number cannot wrap into a low level. On a level 2
  // processor "1" gives 1, "7" gives 2, and "avx2" or "-1" has already given 0.
  return v < cpu ? (int32_t)v : cpu;
}

} // namespace

// Levels 2 to 6 share the third argument. Detection stops at 2, so the last four slots are not
// reached.
#define SLOTS(p, s, a) {p, s, a, a, a, a, a}
// Rows are matched to the fields of KernelTables by position alone. Many neighbours have the same
// function type, so two swapped rows would still compile and call the wrong kernel; a new field
// needs its row at the same place.
const KernelTables kKernels = {
    SLOTS(CavlcDecodeBlock, CavlcDecodeBlock, bmi2::CavlcDecodeBlock),
    SLOTS(CavlcDecodeChromaDc422, CavlcDecodeChromaDc422, bmi2::CavlcDecodeChromaDc422),
    SLOTS(CavlcDecodeChromaDc420, CavlcDecodeChromaDc420, bmi2::CavlcDecodeChromaDc420),
    SLOTS(DeblockLumaVerEdges, sse41::DeblockLumaVerEdges, avx2::DeblockLumaVerEdges),
    SLOTS(DeblockChroma422VerEdges, sse41::DeblockChroma422VerEdges, avx2::DeblockChroma422VerEdges),
    SLOTS(DeblockLumaHorEdges, sse41::DeblockLumaHorEdges, avx2::DeblockLumaHorEdges),
    SLOTS(DeblockChroma422HorEdges, sse41::DeblockChroma422HorEdges, avx2::DeblockChroma422HorEdges),
    SLOTS(DeblockChroma420VerEdges, sse41::DeblockChroma420VerEdges, avx2::DeblockChroma420VerEdges),
    SLOTS(DeblockChroma420HorEdges, sse41::DeblockChroma420HorEdges, avx2::DeblockChroma420HorEdges),
    SLOTS(InverseTransform4x4, InverseTransform4x4Sse41, InverseTransform4x4Sse41),
    SLOTS(InverseTransform8x8, InverseTransform8x8Sse41, InverseTransform8x8Avx2),
    SLOTS(kIntra4x4Predictors, kIntra4x4PredictorsSse41, kIntra4x4PredictorsSse41),
    SLOTS(kIntra8x8Predictors, sse41::kIntra8x8Predictors, sse41::kIntra8x8Predictors),
    SLOTS(kIntra16x16Predictors, sse41::kIntra16x16Predictors, sse41::kIntra16x16Predictors),
    SLOTS(kChroma420Predictors, sse41::kChroma420Predictors, sse41::kChroma420Predictors),
    SLOTS(kChroma422Predictors, sse41::kChroma422Predictors, sse41::kChroma422Predictors),
    SLOTS(ConvertRow8, sse41::ConvertRow8, avx2::ConvertRow8),
    SLOTS(ConvertRow16, sse41::ConvertRow16, avx2::ConvertRow16),
    SLOTS(LumaKernelTable, sse41::kLumaKernels, avx2::kLumaKernels),
    SLOTS(ChromaKernelTable, sse41::kChromaKernels, avx2::kChromaKernels),
    SLOTS(WeightBlock, sse41::WeightBlock, avx2::WeightBlock),
    SLOTS(WeightBlockBi, sse41::WeightBlockBi, avx2::WeightBlockBi),
    SLOTS(AddResidual, AddResidualSse41, AddResidualSse41),
    SLOTS(decodeCavlcIntraSlice, decodeCavlcIntraSlice, bmi2::decodeCavlcIntraSlice),
    SLOTS(decodeCabacIntraSlice, decodeCabacIntraSlice, bmi2::decodeCabacIntraSlice),
    SLOTS(parseCabacPbSlice, parseCabacPbSlice, bmi2::parseCabacPbSlice),
    SLOTS(decodeCabacInterSlice, decodeCabacInterSlice, bmi2::decodeCabacInterSlice),
    SLOTS(pel8::LumaKernelTable, sse41::pel8::kLumaKernels, avx2::pel8::kLumaKernels),
    SLOTS(pel8::ChromaKernelTable, sse41::pel8::kChromaKernels, avx2::pel8::kChromaKernels),
    SLOTS(WeightBlock, sse41::WeightBlock, avx2::WeightBlock),
    SLOTS(WeightBlockBi, sse41::WeightBlockBi, avx2::WeightBlockBi),
    SLOTS(AddResidual8, AddResidual8Sse41, AddResidual8Sse41),
    SLOTS(DeblockLumaVerEdges8, sse41::DeblockLumaVerEdges8, avx2::DeblockLumaVerEdges8),
    SLOTS(DeblockLumaHorEdges8, sse41::DeblockLumaHorEdges8, avx2::DeblockLumaHorEdges8),
    SLOTS(DeblockChroma420VerEdges8, sse41::DeblockChroma420VerEdges8, avx2::DeblockChroma420VerEdges8),
    SLOTS(DeblockChroma420HorEdges8, sse41::DeblockChroma420HorEdges8, avx2::DeblockChroma420HorEdges8),
    SLOTS(DeblockChroma422VerEdges8, sse41::DeblockChroma422VerEdges8, avx2::DeblockChroma422VerEdges8),
    SLOTS(DeblockChroma422HorEdges8, sse41::DeblockChroma422HorEdges8, avx2::DeblockChroma422HorEdges8),
    SLOTS(EachPlane<DeblockChroma420VerEdges8>, EachPlane<sse41::DeblockChroma420VerEdges8>,
          avx2::DeblockChroma420VerPair8),
    SLOTS(EachPlane<DeblockChroma420HorEdges8>, EachPlane<sse41::DeblockChroma420HorEdges8>,
          avx2::DeblockChroma420HorPair8),
    SLOTS(pel8::kIntra4x4Predictors, pel8::kIntra4x4PredictorsSse41, pel8::kIntra4x4PredictorsSse41),
    SLOTS(pel8::kIntra8x8Predictors, sse41::pel8::kIntra8x8Predictors, sse41::pel8::kIntra8x8Predictors),
    SLOTS(pel8::kIntra16x16Predictors, sse41::pel8::kIntra16x16Predictors, sse41::pel8::kIntra16x16Predictors),
    SLOTS(pel8::kChroma420Predictors, sse41::pel8::kChroma420Predictors, sse41::pel8::kChroma420Predictors),
    SLOTS(pel8::kChroma422Predictors, sse41::pel8::kChroma422Predictors, sse41::pel8::kChroma422Predictors),
};
#undef SLOTS

namespace detail {
// Initialized at run time, so it reads as 0 until then: a kernel called from another file's static
// initializer may get the portable version.
const int32_t kernelLevel = chooseLevel();
}

// This function hides the enum of the same name, so the type must be written "enum KernelLevel".
int32_t KernelLevel() { return detail::kernelLevel; }
// Probes again at each call and ignores the environment, so it can be higher than KernelLevel().
int32_t ProcessorKernelLevel() { return detectLevel(); }

} // namespace intradec
