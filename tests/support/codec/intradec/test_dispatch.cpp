// Kernel tables: every slot this processor runs gives what slot 0 (the
// portable kernel) gives, on random blocks and on saturating ones; the
// level is chosen once and the switch only lowers it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dispatch.h"
#include "transform.h"

using namespace intradec;

namespace {

struct TransformCase {
  const char* name;
  const TransformFn* table;
  int coeffs;  // per block
  int outStride, outRows, outCols;
};

const TransformCase kTransforms[] = {
    {"4x4", kKernels.inverseTransform4x4, 16, 4, 4, 4},
    {"8x8", kKernels.inverseTransform8x8, 64, 16, 8, 8},
};

class TransformSlots : public ::testing::TestWithParam<TransformCase> {};

} // namespace

TEST_P(TransformSlots, EverySlotEqualsSlotZero)
{
  const TransformCase& t = GetParam();
  std::mt19937 rng(1234);
  // Dequantised coefficients of 14-bit video reach about 2^21; the wide
  // range saturates the 16-bit residual.
  for (int32_t range : {0x3F, 0x7FF, 1 << 21}) {
    std::uniform_int_distribution<int32_t> value(-range, range);
    for (int block = 0; block < 2000; ++block) {
      std::vector<int32_t> c(t.coeffs);
      const int nonZero = 1 + block % t.coeffs;  // sparse blocks as well as full ones
      for (int k = 0; k < nonZero; ++k) c[rng() % t.coeffs] = value(rng);
      std::vector<int16_t> want(t.outStride * t.outRows, 0x5555);
      t.table[0](c.data(), want.data());
      for (int slot = 1; slot < kKernelSlots; ++slot) {
        if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;  // not runnable here
        std::vector<int16_t> got(want.size(), 0x5555);
        t.table[slot](c.data(), got.data());
        for (int r = 0; r < t.outRows; ++r)
          for (int x = 0; x < t.outStride; ++x)
            ASSERT_EQ(got[r * t.outStride + x], want[r * t.outStride + x])
                << "slot " << slot << " range " << range << " block " << block << " row " << r << " column " << x;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, TransformSlots, ::testing::ValuesIn(kTransforms),
                         [](const ::testing::TestParamInfo<TransformCase>& i) { return std::string(i.param.name); });

TEST(KernelLevel, ChosenOnceAndNeverAboveTheProcessor)
{
  EXPECT_GE(KernelLevel(), kLevelPortable);
  EXPECT_LE(KernelLevel(), ProcessorKernelLevel());
  if (!getenv("LUMRIX_INTRADEC_KERNELS")) {
    EXPECT_EQ(KernelLevel(), ProcessorKernelLevel());
  }
}

TEST(KernelLevel, SlotZeroIsThePortableKernel)
{
  EXPECT_EQ(kKernels.inverseTransform4x4[0], &InverseTransform4x4);
  EXPECT_EQ(kKernels.inverseTransform8x8[0], &InverseTransform8x8);
  EXPECT_EQ(kKernels.cavlcResidualBlock[0], &CavlcDecodeBlock);
  EXPECT_EQ(kKernels.deblockLumaVertical[0], &DeblockLumaVerEdges);
  EXPECT_EQ(kKernels.deblockChromaHorizontal420[0], &DeblockChroma420HorEdges);
}
