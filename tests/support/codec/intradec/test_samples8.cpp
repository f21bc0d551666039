// Prediction and reconstruction on bytes (the sample type of 8-bit
// streams' pictures): the inter block entries, every interpolation kernel
// of every slot this processor runs, the weighting, the bi-prediction mean,
// the residual add and the intra predictors give exactly the samples of the
// 16-bit forms (checked against the standard's clauses elsewhere) on the
// same samples widened. Sources are exactly the size of a kernel's
// reference region (a read past it is a read past the allocation under
// ASan) and destinations carry a guard band.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "interp.h"
#include "transform.h"

using namespace intradec;

namespace {

// Mostly full-range noise, often only 0 and 255 (the six-tap sums at both
// ends of their range).
std::vector<uint8_t> randomBytes(size_t n, std::mt19937& rng)
{
  std::vector<uint8_t> v(n);
  const bool extremes = rng() % 3 == 0;
  for (auto& b : v) b = (uint8_t)(extremes ? (rng() & 1) * 255 : rng() % 256);
  return v;
}

std::vector<uint16_t> widen(const std::vector<uint8_t>& v) { return std::vector<uint16_t>(v.begin(), v.end()); }

// An 8-bit result against the 16-bit one, the guard (0xEF in bytes,
// 0xBEEF in words) included.
::testing::AssertionResult sameSamples(const std::vector<uint8_t>& narrow, const std::vector<uint16_t>& wide)
{
  if (narrow.size() != wide.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < narrow.size(); ++i) {
    const int want = wide[i] == 0xBEEF ? 0xEF : wide[i];
    if (narrow[i] != want)
      return ::testing::AssertionFailure() << "sample " << i << ": " << (int)narrow[i] << ", wanted " << want;
  }
  return ::testing::AssertionSuccess();
}

constexpr int kDstStep = 24, kDstRows = 20, kGuard = 2;

// Kernel sources: noise, or the six-tap extremes (taps 1 -5 20 20 -5 1 on
// 255 0 255 255 0 255, or the inverse) laid along rows, along columns, or
// both at once (the centre sample's two passes then both sit at an end of
// their range), at a random phase.
enum class Source { Noise, RowExtremes, ColumnExtremes, CrossExtremes };

std::vector<uint8_t> kernelSource(Source kind, int rw, int rh, std::mt19937& rng)
{
  if (kind == Source::Noise) return randomBytes((size_t)rw * rh, rng);
  static constexpr bool kPeak[6] = {true, false, true, true, false, true};
  const int px = (int)(rng() % 6), py = (int)(rng() % 6);
  const bool invert = rng() & 1;
  std::vector<uint8_t> v((size_t)rw * rh);
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) {
      const bool a = kPeak[(x + px) % 6], b = kPeak[(y + py) % 6];
      const bool on = kind == Source::RowExtremes ? a : kind == Source::ColumnExtremes ? b : a == b;
      v[(size_t)y * rw + x] = on != invert ? 255 : 0;
    }
  return v;
}

} // namespace

// The luma and chroma entries on random 8-bit planes of ordinary sizes and
// sizes smaller than a reference region, blocks inside, on and far beyond
// every edge, every phase.
TEST(Samples8, BlockEntriesEqualTheWideEntries)
{
  std::mt19937 rng(9431);
  const int planes[][2] = {{64, 48}, {37, 29}, {9, 40}, {40, 7}, {3, 2}, {1, 1}};
  for (const auto& size : planes) {
    const int pw = size[0], ph = size[1], step = pw + 5;
    const std::vector<uint8_t> y8 = randomBytes((size_t)step * ph, rng), cb8 = randomBytes((size_t)step * ph, rng),
                               cr8 = randomBytes((size_t)step * ph, rng);
    const std::vector<uint16_t> y16 = widen(y8), cb16 = widen(cb8), cr16 = widen(cr8);
    for (int round = 0; round < 300; ++round) {
      const bool chroma = round & 1;
      const int unit = chroma ? 8 : 4;
      InterpRequest8 n{};
      InterpRequest w{};
      n.refStep = w.refStep = step;
      n.dstStep = w.dstStep = kDstStep;
      n.planeWidth = w.planeWidth = pw;
      n.planeHeight = w.planeHeight = ph;
      n.blockWidth = w.blockWidth = chroma ? 2 + 2 * (int)(rng() % 7) : 4 * (1 + (int)(rng() % 4));
      n.blockHeight = w.blockHeight = chroma ? 2 + 2 * (int)(rng() % 8) : 4 * (1 + (int)(rng() % 4));
      n.blockX = w.blockX = (int)(rng() % (pw + 8)) - 4;
      n.blockY = w.blockY = (int)(rng() % (ph + 8)) - 4;
      const int reach = rng() % 4 == 0 ? 3000 : 24;
      n.mvX = w.mvX = ((int)(rng() % (2 * reach + 1)) - reach) * unit + (int)(rng() % unit);
      n.mvY = w.mvY = ((int)(rng() % (2 * reach + 1)) - reach) * unit + (int)(rng() % unit);
      n.bitDepth = w.bitDepth = 8;
      std::vector<uint8_t> n0(kDstStep * kDstRows, 0xEF), n1 = n0;
      std::vector<uint16_t> w0(kDstStep * kDstRows, 0xBEEF), w1 = w0;
      const int at = kGuard * kDstStep + kGuard;
      n.dstBlock[0] = n0.data() + at;
      n.dstBlock[1] = n1.data() + at;
      w.dstBlock[0] = w0.data() + at;
      w.dstBlock[1] = w1.data() + at;
      if (chroma) {
        n.refPlane[0] = cb8.data();
        n.refPlane[1] = cr8.data();
        w.refPlane[0] = cb16.data();
        w.refPlane[1] = cr16.data();
        ASSERT_EQ(InterpolateChromaBlock8(&n), kMcOk);
        ASSERT_EQ(InterpolateChromaBlock(&w), kMcOk);
      } else {
        n.refPlane[0] = y8.data();
        w.refPlane[0] = y16.data();
        ASSERT_EQ(InterpolateLumaBlock8(&n), kMcOk);
        ASSERT_EQ(InterpolateLumaBlock(&w), kMcOk);
      }
      ASSERT_TRUE(sameSamples(n0, w0)) << (chroma ? "Cb" : "luma") << " plane " << pw << "x" << ph << " block "
                                       << n.blockWidth << "x" << n.blockHeight << " at " << n.blockX << ","
                                       << n.blockY << " mv " << n.mvX << "," << n.mvY;
      ASSERT_TRUE(sameSamples(n1, w1)) << "Cr";
    }
  }
  // Refused requests are refused alike.
  InterpRequest8 bad{};
  EXPECT_EQ(InterpolateLumaBlock8(&bad), kMcNullPointer);
  EXPECT_EQ(InterpolateChromaBlock8(&bad), kMcNullPointer);
  uint8_t plane[64] = {}, out[64] = {};
  bad.refPlane[0] = bad.refPlane[1] = plane;
  bad.dstBlock[0] = bad.dstBlock[1] = out;
  bad.planeWidth = bad.planeHeight = 8;
  bad.blockWidth = 6;
  bad.blockHeight = 4;
  EXPECT_EQ(InterpolateLumaBlock8(&bad), kMcBadSize);
  bad.blockWidth = 3;
  EXPECT_EQ(InterpolateChromaBlock8(&bad), kMcBadSize);
}

// Every luma and chroma kernel of every slot (slot 0 included), at every
// width and height to 16 (vector groups, row pairs and their tails), on
// every kind of source, against the portable 16-bit kernel.
TEST(Samples8, EveryKernelOfEverySlotEqualsTheWideKernel)
{
  std::mt19937 rng(9432);
  const Source sources[] = {Source::Noise, Source::RowExtremes, Source::ColumnExtremes, Source::CrossExtremes};
  for (const Source source : sources)
    for (int level = 0; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level)
      for (int w = 1; w <= 16; ++w)
        for (int h = 1; h <= 16; ++h)
          for (int k = 0; k < 20; ++k) {
            const bool chroma = k >= 16;
            const int kernel = chroma ? k - 16 : k;
            const int fx = chroma ? kernel & 1 : kernel & 3, fy = chroma ? kernel >> 1 : kernel >> 2;
            const int margin = chroma ? 1 : 5, lead = chroma ? 0 : 2;
            const int rw = w + (fx ? margin : 0), rh = h + (fy ? margin : 0);
            const std::vector<uint8_t> src8 = kernelSource(source, rw, rh, rng);
            const std::vector<uint16_t> src16 = widen(src8);
            std::vector<uint8_t> n(kDstStep * kDstRows, 0xEF);
            std::vector<uint16_t> wide(kDstStep * kDstRows, 0xBEEF);
            const ptrdiff_t first = (fy ? lead * rw : 0) + (fx ? lead : 0), at = kGuard * kDstStep + kGuard;
            McKernelJob8 j8{};
            McKernelJob j16{};
            j8.src = src8.data() + first;
            j16.src = src16.data() + first;
            j8.srcStep = j16.srcStep = rw;
            j8.dst = n.data() + at;
            j16.dst = wide.data() + at;
            j8.dstStep = j16.dstStep = kDstStep;
            j8.width = j16.width = w;
            j8.height = j16.height = h;
            j8.kernelIndex = j16.kernelIndex = kernel;
            j8.fracX = j16.fracX = chroma && fx ? 1 + (int)(rng() % 7) : 0;
            j8.fracY = j16.fracY = chroma && fy ? 1 + (int)(rng() % 7) : 0;
            j8.bitDepth = j16.bitDepth = 8;
            if (chroma) {
              ChromaKernelTable[kernel](&j16);
              kKernels.chromaInterp8[level][kernel](&j8);
            } else {
              LumaKernelTable[kernel](&j16);
              kKernels.lumaInterp8[level][kernel](&j8);
            }
            ASSERT_TRUE(sameSamples(n, wide)) << "source " << (int)source << " level " << level
                                              << (chroma ? " chroma" : " luma") << " kernel "
                                              << kernel << " " << w << "x" << h << " frac " << j8.fracX << ","
                                              << j8.fracY;
          }
}

// Explicit single-list and bi-predictive weighting of every slot (weights
// and offsets over their whole range, every logWD) and the bi-prediction
// mean, against the 16-bit forms.
TEST(Samples8, WeightingAndMeanEqualTheWideForms)
{
  std::mt19937 rng(9433);
  for (int level = 0; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level)
    for (int w = 1; w <= 16; ++w)
      for (int h = 1; h <= 16; h += (h < 4 ? 1 : 3))
        for (int round = 0; round < 6; ++round) {
          const int logWD = (int)(rng() % 8);
          const PredWeight p0{(int)(rng() % 256) - 128, (int)(rng() % 256) - 128};
          const PredWeight p1{(int)(rng() % 256) - 128, (int)(rng() % 256) - 128};
          const std::vector<uint8_t> d8 = randomBytes(kDstStep * kDstRows, rng),
                                     s8 = randomBytes(kDstStep * kDstRows, rng);
          const std::vector<uint16_t> d16 = widen(d8), s16 = widen(s8);
          const int at = kGuard * kDstStep + kGuard;
          for (int form = 0; form < 3; ++form) {
            std::vector<uint8_t> n = d8;
            std::vector<uint16_t> wide = d16;
            if (form == 0) {
              kKernels.weightBlock8[level](n.data() + at, kDstStep, w, h, logWD, p0, 8);
              WeightBlock(wide.data() + at, kDstStep, w, h, logWD, p0, 8);
            } else if (form == 1) {
              kKernels.weightBlockBi8[level](n.data() + at, kDstStep, s8.data() + at, kDstStep, w, h, logWD, p0, p1,
                                             8);
              WeightBlockBi(wide.data() + at, kDstStep, s16.data() + at, kDstStep, w, h, logWD, p0, p1, 8);
            } else {
              if (level) continue; // one entry of its own, not a slot
              AverageInto(n.data() + at, kDstStep, s8.data() + at, kDstStep, w, h);
              AverageInto(wide.data() + at, kDstStep, s16.data() + at, kDstStep, w, h);
            }
            ASSERT_TRUE(sameSamples(n, wide)) << "form " << form << " level " << level << " " << w << "x" << h
                                              << " logWD " << logWD << " weights " << p0.weight << "," << p1.weight;
          }
        }
}

// Weights at the edges of what 16-bit lanes hold (the sums of 255s at the
// largest weights, the implicit 128 and -64, a bi sum one past the word),
// on all-255, all-0 and alternating samples, every slot against the
// 16-bit portable form.
TEST(Samples8, WeightingAtTheWordBoundsEqualsTheWideForm)
{
  struct Case {
    int logWD;
    PredWeight w0, w1;
  };
  static const Case kCases[] = {
      {7, {-128, -128}, {-128, -128}}, {7, {127, 127}, {127, 127}}, {5, {128, 0}, {-64, 0}},
      {5, {-64, 0}, {128, 0}},         {0, {127, 127}, {-128, -128}}, {0, {128, -1}, {0, 1}},
      {6, {64, 0}, {64, 0}},           {7, {64, 0}, {64, 0}},         {6, {65, 3}, {63, -4}},
      {7, {-128, 127}, {-1, -128}},    {1, {-127, 0}, {-1, 0}},       {3, {100, -100}, {28, 100}},
  };
  std::mt19937 rng(9435);
  for (int level = 0; level <= ProcessorKernelLevel() && level < kKernelSlots; ++level)
    for (const Case& c : kCases)
      for (int fill = 0; fill < 4; ++fill)
        for (int w : {2, 4, 6, 8, 12, 16})
          for (int h : {2, 4, 8, 16}) {
            std::vector<uint8_t> d8 = randomBytes(kDstStep * kDstRows, rng), s8 = d8;
            for (size_t i = 0; i < d8.size(); ++i) {
              const uint8_t v = fill == 0 ? 255 : fill == 1 ? 0 : fill == 2 ? (uint8_t)(i & 1) * 255 : d8[i];
              d8[i] = v;
              s8[i] = fill == 2 ? (uint8_t)(255 - v) : v;
            }
            const std::vector<uint16_t> d16 = widen(d8), s16 = widen(s8);
            const int at = kGuard * kDstStep + kGuard;
            for (bool bi : {false, true}) {
              std::vector<uint8_t> n = d8;
              std::vector<uint16_t> wide = d16;
              if (bi) {
                kKernels.weightBlockBi8[level](n.data() + at, kDstStep, s8.data() + at, kDstStep, w, h, c.logWD,
                                               c.w0, c.w1, 8);
                WeightBlockBi(wide.data() + at, kDstStep, s16.data() + at, kDstStep, w, h, c.logWD, c.w0, c.w1, 8);
              } else {
                kKernels.weightBlock8[level](n.data() + at, kDstStep, w, h, c.logWD, c.w0, 8);
                WeightBlock(wide.data() + at, kDstStep, w, h, c.logWD, c.w0, 8);
              }
              ASSERT_TRUE(sameSamples(n, wide)) << (bi ? "bi" : "one") << " level " << level << " " << w << "x" << h
                                                << " logWD " << c.logWD << " weights " << c.w0.weight << ","
                                                << c.w1.weight << " fill " << fill;
            }
          }
}

// The residual added to 4x4 and 8x8 byte blocks inside a larger plane,
// residuals small and over the whole 16-bit range (sums below 0, past 255
// and past the word), samples at the bounds; around the block untouched.
TEST(Samples8, ResidualAddEqualsTheWideForm)
{
  std::mt19937 rng(9434);
  constexpr int32_t kStride = 24, kResStride = 16;
  for (int32_t size : {4, 8})
    for (int32_t range : {0x3F, 255, 0x7FFF}) {
      std::uniform_int_distribution<int32_t> value(-range - (range == 0x7FFF ? 1 : 0), range);
      for (int block = 0; block < 200; ++block) {
        const std::vector<uint8_t> plane = randomBytes(kStride * 12, rng);
        std::vector<int16_t> res(kResStride * size);
        for (int16_t& r : res) r = (int16_t)value(rng);
        const int32_t at = kStride * (1 + block % 3) + 1 + block % 7;
        std::vector<uint16_t> want = widen(plane);
        AddResidual(want.data() + at, kStride, res.data(), kResStride, size, 255);
        for (int slot = 0; slot < kKernelSlots; ++slot) {
          if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
          std::vector<uint8_t> got = plane;
          kKernels.addResidual8[slot](got.data() + at, kStride, res.data(), kResStride, size, 255);
          ASSERT_TRUE(sameSamples(got, want)) << "slot " << slot << " size " << size << " block " << block;
        }
      }
    }
}

namespace {

struct Predictor8Case {
  const char* name;
  const IntraPredictor8* const* table;
  const IntraPredictor* const* wide;
  int modes;
};

const Predictor8Case kPredictors8[] = {
    {"Intra4x4", kKernels.intra4x4_8, kKernels.intra4x4, 9},
    {"Intra8x8", kKernels.intra8x8_8, kKernels.intra8x8, 9},
    {"Intra16x16", kKernels.intra16x16_8, kKernels.intra16x16, 4},
    {"Chroma420", kKernels.chroma420_8, kKernels.chroma420, 4},
    {"Chroma422", kKernels.chroma422_8, kKernels.chroma422, 4},
};

void PrintTo(const Predictor8Case& c, std::ostream* os) { *os << c.name; }

class Predictors8 : public ::testing::TestWithParam<Predictor8Case> {};

} // namespace

// Every mode and availability combination on random neighbours, on 0 and
// 255 mixed, and on 255 alone (filter and plane sums at their largest);
// the whole area around the block is compared.
TEST_P(Predictors8, EverySlotEqualsTheWidePredictor)
{
  const Predictor8Case& c = GetParam();
  constexpr int kStride = 48, kOrigin = 8 * kStride + 8, kRows = 40;
  std::mt19937 rng(9435);
  for (int mode = 0; mode < c.modes; ++mode)
    for (uint32_t avail = 0; avail < 0x80; ++avail) {
      if (avail & 0x1c) continue; // only the four availability bits
      for (int n = 0; n < 5; ++n) {
        std::vector<uint8_t> src(kStride * kRows);
        for (uint8_t& v : src) v = (uint8_t)(n == 3 ? (rng() & 1) * 255 : n == 4 ? 255 : rng() % 256);
        std::vector<uint16_t> want = widen(src);
        c.wide[0][mode](8, avail, want.data() + kOrigin, kStride);
        for (int slot = 0; slot < kKernelSlots; ++slot) {
          if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
          std::vector<uint8_t> got = src;
          c.table[slot][mode](8, avail, got.data() + kOrigin, kStride);
          ASSERT_TRUE(sameSamples(got, want)) << c.name << " slot " << slot << " mode " << mode << " avail " << avail;
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Predictors8, ::testing::ValuesIn(kPredictors8),
                         [](const ::testing::TestParamInfo<Predictor8Case>& i) { return std::string(i.param.name); });
