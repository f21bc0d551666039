/*
 * Weights predicted blocks in place, rescaling the samples of one prediction or blending two, and
 * derives implicit weights from picture order counts. The two templates hold the arithmetic and
 * the entries macro wraps them for 16-bit and 8-bit samples. DistScaleFactor gives the temporal
 * ratio that ImplicitWeights turns into a pair summing to 64.
 */
#include "inter_weight.h"

namespace intradec {

namespace {

inline int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

template <typename Pel>
void weightBlock(Pel* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth)
{
  const int32_t maxv = (1 << bitDepth) - 1;
  // The offset of high bit depths is in 8-bit units.
  const int32_t o = w.offset * (1 << (bitDepth - 8));
  // With logWD 0 there is nothing to round, and 1 << (logWD - 1) would shift by a negative count.
  const int32_t round = logWD >= 1 ? 1 << (logWD - 1) : 0;
  for (int32_t y = 0; y < height; ++y, dst += dstStep)
    for (int32_t x = 0; x < width; ++x) dst[x] = (Pel)clip3(0, maxv, ((dst[x] * w.weight + round) >> logWD) + o);
}

template <typename Pel>
void weightBlockBi(Pel* dst, int64_t dstStep, const Pel* src, int64_t srcStep, int32_t width, int32_t height,
                   int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth)
{
  const int32_t maxv = (1 << bitDepth) - 1;
  const int32_t scale = 1 << (bitDepth - 8);
  const int32_t o = (w0.offset * scale + w1.offset * scale + 1) >> 1;
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep)
    for (int32_t x = 0; x < width; ++x)
      dst[x] = (Pel)clip3(0, maxv, ((dst[x] * w0.weight + src[x] * w1.weight + (1 << logWD)) >> (logWD + 1)) + o);
}

} // namespace

INTRADEC_WEIGHT_ENTRIES(weightBlock, weightBlockBi)

int32_t DistScaleFactor(int32_t currPoc, int32_t poc0, int32_t poc1)
{
  const int32_t tb = clip3(-128, 127, currPoc - poc0);
  const int32_t td = clip3(-128, 127, poc1 - poc0);
  if (td == 0) return 256; // equal order counts: the caller's special case; never a division by 0
  // For order counts 0, 2 and 4, tb is 2 and td 4, so tx is 4096 and the result 128;
  // ImplicitWeights makes that 32 and 32.
  const int32_t tx = (16384 + (td < 0 ? -td : td) / 2) / td;
  return clip3(-1024, 1023, (tb * tx + 32) >> 6);
}

void ImplicitWeights(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm0, bool longTerm1, int32_t* w0,
                     int32_t* w1)
{
  *w0 = *w1 = 32;
  if (poc1 - poc0 == 0 || longTerm0 || longTerm1) return;
  const int32_t f = DistScaleFactor(currPoc, poc0, poc1) >> 2;
  // Outside this range the equal weights set above stay.
  if (f < -64 || f > 128) return;
  *w0 = 64 - f;
  *w1 = f;
}

} // namespace intradec
