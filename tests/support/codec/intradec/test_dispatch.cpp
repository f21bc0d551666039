// Kernel tables: every slot this processor runs gives what slot 0 (the
// portable kernel) gives, on random blocks and on saturating ones; the
// level is chosen once and the switch only lowers it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dispatch.h"
#include "toolrun.h"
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

// The residual added to a prediction: 4x4 and 8x8 blocks inside a larger
// plane at every depth, residuals small and over the whole 16-bit range
// (sums below 0 and past the maximum, and past the word), samples at the
// bounds; what lies around the block stays untouched.
TEST(ResidualAddSlots, EverySlotEqualsSlotZero)
{
  std::mt19937 rng(4920);
  constexpr int32_t kStride = 24, kResStride = 16;
  for (int32_t size : {4, 8}) {
    for (int depth = 8; depth <= 14; ++depth) {
      const int32_t maxv = (1 << depth) - 1;
      for (int32_t range : {0x3F, maxv, 0x7FFF}) {
        std::uniform_int_distribution<int32_t> value(-range - (range == 0x7FFF ? 1 : 0), range);
        for (int block = 0; block < 300; ++block) {
          std::vector<uint16_t> plane(kStride * 12);
          for (uint16_t& v : plane) v = (uint16_t)(rng() % 4 == 0 ? (rng() & 1 ? maxv : 0) : rng() % (maxv + 1));
          std::vector<int16_t> res(kResStride * size);
          for (int16_t& r : res) r = (int16_t)value(rng);
          const int32_t at = kStride * (1 + block % 3) + 1 + block % 7;
          std::vector<uint16_t> want = plane;
          kKernels.addResidual[0](want.data() + at, kStride, res.data(), kResStride, size, maxv);
          for (int slot = 1; slot < kKernelSlots; ++slot) {
            if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
            std::vector<uint16_t> got = plane;
            kKernels.addResidual[slot](got.data() + at, kStride, res.data(), kResStride, size, maxv);
            ASSERT_EQ(got, want) << "slot " << slot << " size " << size << " depth " << depth << " block " << block;
          }
        }
      }
    }
  }
  // Slot 0 itself: saturated at both ends.
  uint16_t dst[16] = {0, 5, 250, 255, 100};
  int16_t res[16] = {-1, 3, 10, -256, 32767};
  kKernels.addResidual[0](dst, 4, res, 4, 4, 255);
  EXPECT_EQ(std::vector<uint16_t>(dst, dst + 5), (std::vector<uint16_t>{0, 8, 255, 0, 255}));
}

namespace {

struct PredictorCase {
  const char* name;
  const IntraPredictor* const* table;
  int modes, cols, rows;
};

const PredictorCase kPredictors[] = {
    {"Intra4x4", kKernels.intra4x4, 9, 4, 4},         {"Intra8x8", kKernels.intra8x8, 9, 8, 8},
    {"Intra16x16", kKernels.intra16x16, 4, 16, 16},   {"Chroma420", kKernels.chroma420, 4, 8, 8},
    {"Chroma422", kKernels.chroma422, 4, 8, 16},
};

class PredictorSlots : public ::testing::TestWithParam<PredictorCase> {};

} // namespace

// Every mode, bit depth and availability combination, on random neighbours
// and on neighbours at the extremes (the filter and plane sums at their
// largest); the whole area around the block is compared, so a vector store
// past the block shows.
TEST_P(PredictorSlots, EverySlotEqualsSlotZero)
{
  const PredictorCase& p = GetParam();
  constexpr int kStride = 48, kX0 = 8, kY0 = 8, kRows = 40;
  std::mt19937 rng(9301);
  for (int mode = 0; mode < p.modes; ++mode)
    for (uint32_t depth = 8; depth <= 14; ++depth)
      for (uint32_t avail = 0; avail < 0x80; ++avail) {
        if (avail & 0x1c) continue;  // only the four availability bits
        for (int n = 0; n < 6; ++n) {
          const int maxv = (1 << depth) - 1;
          std::vector<uint16_t> src(kStride * kRows);
          for (uint16_t& v : src)
            v = (uint16_t)(n == 4 ? (rng() & 1 ? maxv : 0) : n == 5 ? maxv : (int)(rng() % (uint32_t)(maxv + 1)));
          std::vector<uint16_t> want = src;
          p.table[0][mode](depth, avail, want.data() + kY0 * kStride + kX0, kStride);
          for (int slot = 1; slot < kKernelSlots; ++slot) {
            if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
            std::vector<uint16_t> got = src;
            p.table[slot][mode](depth, avail, got.data() + kY0 * kStride + kX0, kStride);
            for (int i = 0; i < kStride * kRows; ++i)
              ASSERT_EQ(got[i], want[i]) << "slot " << slot << " mode " << mode << " depth " << depth << " avail "
                                         << avail << " sample " << i % kStride - kX0 << "," << i / kStride - kY0;
          }
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PredictorSlots, ::testing::ValuesIn(kPredictors),
                         [](const ::testing::TestParamInfo<PredictorCase>& i) { return std::string(i.param.name); });

TEST(KernelLevel, ChosenOnceAndNeverAboveTheProcessor)
{
  EXPECT_GE(KernelLevel(), kLevelPortable);
  EXPECT_LE(KernelLevel(), ProcessorKernelLevel());
  if (!getenv("LUMRIX_INTRADEC_KERNELS")) {
    EXPECT_EQ(KernelLevel(), ProcessorKernelLevel());
  }
}

// Printed for the switch test below, which runs this binary again.
TEST(KernelLevel, Printed) { printf("kernel level %d\n", KernelLevel()); }

TEST(KernelLevel, SwitchLowersItAndNeverRaisesIt)
{
  const int cpu = ProcessorKernelLevel();
  const struct {
    const char* value;
    int level;
  } cases[] = {{"0", 0}, {"1", cpu < 1 ? cpu : 1}, {"2", cpu}, {"9", cpu}, {"-1", 0}, {"avx", 0}, {"", cpu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string out = lumrixtest::run(std::string("LUMRIX_INTRADEC_KERNELS='") + c.value +
                                            "' /proc/" + std::to_string(getpid()) +
                                            "/exe --gtest_filter=KernelLevel.Printed");
    EXPECT_NE(out.find("kernel level " + std::to_string(c.level) + "\n"), std::string::npos) << out;
  }
}

TEST(KernelLevel, SlotZeroIsThePortableKernel)
{
  EXPECT_EQ(kKernels.inverseTransform4x4[0], &InverseTransform4x4);
  EXPECT_EQ(kKernels.inverseTransform8x8[0], &InverseTransform8x8);
  EXPECT_EQ(kKernels.addResidual[0], &AddResidual);
  EXPECT_EQ(kKernels.cavlcResidualBlock[0], &CavlcDecodeBlock);
  EXPECT_EQ(kKernels.deblockLumaVertical[0], &DeblockLumaVerEdges);
  EXPECT_EQ(kKernels.deblockChromaHorizontal420[0], &DeblockChroma420HorEdges);
  EXPECT_EQ(kKernels.intra4x4[0], kIntra4x4Predictors);
  EXPECT_EQ(kKernels.intra8x8[0], kIntra8x8Predictors);
  EXPECT_EQ(kKernels.intra16x16[0], kIntra16x16Predictors);
  EXPECT_EQ(kKernels.chroma420[0], kChroma420Predictors);
  EXPECT_EQ(kKernels.chroma422[0], kChroma422Predictors);
  EXPECT_EQ(kKernels.cavlcIntraSlice[0], &decodeCavlcIntraSlice);
  EXPECT_EQ(kKernels.cabacIntraSlice[0], &decodeCabacIntraSlice);
  EXPECT_EQ(kKernels.cabacPbParse[0], &parseCabacPbSlice);
  EXPECT_EQ(kKernels.cabacInterSlice[0], &decodeCabacInterSlice);
}

namespace {

// What one call of a CAVLC entry leaves: result, position, count, output.
struct CavlcOutcome {
  int32_t rc;
  ptrdiff_t words;
  int32_t bit;
  int16_t count;
  ptrdiff_t written;
  int16_t out[16];
  bool operator==(const CavlcOutcome& o) const
  {
    return rc == o.rc && words == o.words && bit == o.bit && count == o.count && written == o.written &&
           std::equal(out, out + 16, o.out);
  }
};

enum class CavlcKind { Block16, Block15, Dc420, Dc422 };

CavlcOutcome runCavlc(int slot, CavlcKind kind, const uint32_t* stream, int32_t startBit, int32_t nC)
{
  CavlcOutcome o{};
  std::fill(o.out, o.out + 16, (int16_t)0x7777);
  const uint32_t* word = stream;
  int32_t bit = startBit;
  int16_t* out = o.out;
  switch (kind) {
  case CavlcKind::Block16:
  case CavlcKind::Block15:
    o.rc = kKernels.cavlcResidualBlock[slot](&word, &bit, &o.count, &out, nC, kind == CavlcKind::Block16 ? 16 : 15,
                                             CoeffTokenTables, TotalZerosTables, RunBeforeTables, IdentityScan16);
    break;
  case CavlcKind::Dc420:
    o.rc = kKernels.cavlcChromaDc420[slot](&word, &bit, &o.count, &out, ChromaDc420CoeffTokenTable,
                                           ChromaDc420TotalZerosTables, RunBeforeTables);
    break;
  case CavlcKind::Dc422:
    o.rc = kKernels.cavlcChromaDc422[slot](&word, &bit, &o.count, &out, ChromaDc422CoeffTokenTable,
                                           ChromaDc422TotalZerosTables, RunBeforeTables);
    break;
  }
  o.words = word - stream;
  o.bit = bit;
  o.written = out - o.out;
  return o;
}

class CavlcSlots : public ::testing::TestWithParam<CavlcKind> {};

} // namespace

// Random bits hold every kind of block, cut and invalid codes among them:
// the result, the position and the values must agree with slot 0's.
TEST_P(CavlcSlots, EverySlotEqualsSlotZeroOnRandomBits)
{
  std::mt19937 rng(99);
  std::vector<uint32_t> stream(64 + kCavlcMaxBlockBits / 32);
  int decoded = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    // Sparse streams (many leading zeros) reach the long level codes.
    const uint32_t mask = trial % 3 == 0 ? rng() & rng() & rng() : 0xFFFFFFFFu;
    for (auto& w : stream) w = rng() & mask;
    const int32_t startBit = (int32_t)(rng() % 32), nC = (int32_t)(rng() % 17);
    const CavlcOutcome want = runCavlc(0, GetParam(), stream.data(), startBit, nC);
    decoded += want.rc == 0 && want.count > 0;
    for (int slot = 1; slot < kKernelSlots; ++slot) {
      if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
      ASSERT_TRUE(runCavlc(slot, GetParam(), stream.data(), startBit, nC) == want)
          << "slot " << slot << " trial " << trial;
    }
  }
  EXPECT_GT(decoded, 1000);  // the bits made blocks, not only errors
}

INSTANTIATE_TEST_SUITE_P(Kernels, CavlcSlots,
                         ::testing::Values(CavlcKind::Block16, CavlcKind::Block15, CavlcKind::Dc420, CavlcKind::Dc422));
