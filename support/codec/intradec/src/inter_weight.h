// Weighted sample prediction (H.264 clause 8.4.2.3): the explicit and
// implicit forms over one predicted block of 16-bit samples (or bytes, for
// 8-bit streams), and the
// implicit weights of a bi-predicted block from picture order counts.
#pragma once

#include <stdint.h>

namespace intradec {

// One list's weight and offset as the slice header carries them (the
// offset in 8-bit units: it is scaled to the bit depth here).
struct PredWeight {
  int32_t weight;
  int32_t offset;
};

// The portable forms (slot 0); callers use WeightEntry/WeightBiEntry of
// dispatch.h.
// Single-list prediction: dst = Clip1(((dst * w + 2^(logWD-1)) >> logWD) + o),
// or Clip1(dst * w + o) when logWD is 0; in place.
void WeightBlock(uint16_t* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth);

// Bi-prediction: dst = Clip1(((dst * w0 + src * w1 + 2^logWD) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1)),
// with dst holding the list-0 and src the list-1 prediction.
void WeightBlockBi(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width,
                   int32_t height, int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth);

void WeightBlock(uint8_t* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth);
void WeightBlockBi(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width,
                   int32_t height, int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth);

using WeightBlockFn = void (*)(uint16_t*, int64_t, int32_t, int32_t, int32_t, PredWeight, int32_t);
using WeightBlockBiFn = void (*)(uint16_t*, int64_t, const uint16_t*, int64_t, int32_t, int32_t, int32_t, PredWeight,
                                 PredWeight, int32_t);
using WeightBlock8Fn = void (*)(uint8_t*, int64_t, int32_t, int32_t, int32_t, PredWeight, int32_t);
using WeightBlockBi8Fn = void (*)(uint8_t*, int64_t, const uint8_t*, int64_t, int32_t, int32_t, int32_t, PredWeight,
                                  PredWeight, int32_t);
namespace sse41 {
void WeightBlock(uint16_t* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth);
void WeightBlockBi(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width,
                   int32_t height, int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth);
void WeightBlock(uint8_t* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth);
void WeightBlockBi(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width,
                   int32_t height, int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth);
} // namespace sse41
namespace avx2 {
void WeightBlock(uint16_t* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth);
void WeightBlockBi(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width,
                   int32_t height, int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth);
void WeightBlock(uint8_t* dst, int64_t dstStep, int32_t width, int32_t height, int32_t logWD, PredWeight w,
                 int32_t bitDepth);
void WeightBlockBi(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width,
                   int32_t height, int32_t logWD, PredWeight w0, PredWeight w1, int32_t bitDepth);
} // namespace avx2

// The four entries of a weighting set (both sample types, one list and
// two) over its templates `one` and `bi` of the same parameters.
#define INTRADEC_WEIGHT_ENTRIES(one, bi)                                                                       \
  void WeightBlock(uint16_t* d, int64_t ds, int32_t w, int32_t h, int32_t l, PredWeight p, int32_t bd)         \
  {                                                                                                            \
    one(d, ds, w, h, l, p, bd);                                                                                \
  }                                                                                                            \
  void WeightBlock(uint8_t* d, int64_t ds, int32_t w, int32_t h, int32_t l, PredWeight p, int32_t bd)          \
  {                                                                                                            \
    one(d, ds, w, h, l, p, bd);                                                                                \
  }                                                                                                            \
  void WeightBlockBi(uint16_t* d, int64_t ds, const uint16_t* s, int64_t ss, int32_t w, int32_t h, int32_t l,  \
                     PredWeight p0, PredWeight p1, int32_t bd)                                                 \
  {                                                                                                            \
    bi(d, ds, s, ss, w, h, l, p0, p1, bd);                                                                     \
  }                                                                                                            \
  void WeightBlockBi(uint8_t* d, int64_t ds, const uint8_t* s, int64_t ss, int32_t w, int32_t h, int32_t l,    \
                     PredWeight p0, PredWeight p1, int32_t bd)                                                 \
  {                                                                                                            \
    bi(d, ds, s, ss, w, h, l, p0, p1, bd);                                                                     \
  }

// Implicit weights (logWD 5, offsets 0) of a bi-predicted block whose
// references have order counts poc0 (list 0) and poc1 (list 1).
void ImplicitWeights(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm0, bool longTerm1, int32_t* w0,
                     int32_t* w1);

// Temporal scale factor of clause 8.4.1.2.3 (also used by temporal direct).
int32_t DistScaleFactor(int32_t currPoc, int32_t poc0, int32_t poc1);

} // namespace intradec
