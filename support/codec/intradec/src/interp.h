// Fractional-sample interpolation of inter prediction (H.264 clause
// 8.4.2.2) on reference pictures of 16-bit samples, or of bytes for 8-bit
// streams (half the memory traffic): the sixteen luma quarter-sample
// kernels, the four chroma eighth-sample kernels, the luma and chroma block
// entries and the picture-edge extension they fall back to when the
// reference area reaches outside the picture.
#pragma once

#include <stdint.h>

namespace intradec {

// One kernel call. Kernels read src..height and bitDepth; the rest serves
// the edge extension. The caller owns it; kernels never change it.
template <typename Pel> struct McJob {
  const Pel* src;  // kernel: integer sample under the block's first output; fill: plane origin
  int64_t srcStep;
  Pel* dst;
  int64_t dstStep;
  int32_t fracX;        // chroma, eighths
  int32_t fracY;
  int32_t width;
  int32_t height;
  int32_t kernelIndex;  // luma 4*yFrac+xFrac; chroma 2*(fracY!=0)+(fracX!=0)
  int32_t regionX;      // reference region, margins included; may lie outside the plane
  int32_t regionY;
  int32_t regionWidth;
  int32_t regionHeight;
  int32_t planeWidth;
  int32_t planeHeight;
  const Pel* src2; // chroma: Cr plane origin
  Pel* dst2;       // chroma: Cr destination
  int32_t bitDepth;
};
using McKernelJob = McJob<uint16_t>;
using McKernelJob8 = McJob<uint8_t>;

using McKernelFn = void (*)(const McKernelJob*);
using McKernel8Fn = void (*)(const McKernelJob8*);

// Largest block a kernel serves: the temporaries are sized for it.
constexpr int32_t kMcMaxBlock = 16;

// Kernel tables: luma 4*yFrac+xFrac, chroma 2*(fracY!=0)+(fracX!=0); the
// entries from kMcMeanKernels (luma) and kMcChromaMean (chroma) on are the
// same kernels meaning their samples into the destination,
// d = (d + p + 1) >> 1 (list 1 of a bi-predicted block onto list 0).
constexpr int32_t kMcMeanKernels = 16, kMcLumaKernels = 32;
constexpr int32_t kMcChromaMean = 4, kMcChromaKernels = 8;

// The portable kernels (slot 0 of the dispatch tables); the block entries
// use the processor's set, LumaKernels() of dispatch.h.
extern const McKernelFn LumaKernelTable[kMcLumaKernels];
namespace sse41 {
extern const McKernelFn kLumaKernels[kMcLumaKernels];
extern const McKernelFn kChromaKernels[kMcChromaKernels];
}
namespace avx2 {
extern const McKernelFn kLumaKernels[kMcLumaKernels];
extern const McKernelFn kChromaKernels[kMcChromaKernels];
}
extern const McKernelFn ChromaKernelTable[kMcChromaKernels];
// The same kernels on bytes (8-bit streams): portable, SSE4.1 and AVX2 sets.
namespace pel8 {
extern const McKernel8Fn LumaKernelTable[kMcLumaKernels];
extern const McKernel8Fn ChromaKernelTable[kMcChromaKernels];
}
namespace sse41::pel8 {
extern const McKernel8Fn kLumaKernels[kMcLumaKernels];
extern const McKernel8Fn kChromaKernels[kMcChromaKernels];
}
namespace avx2::pel8 {
extern const McKernel8Fn kLumaKernels[kMcLumaKernels];
extern const McKernel8Fn kChromaKernels[kMcChromaKernels];
}

// d = (d + s + 1) >> 1 over a width x height block (steps in samples).
void AverageInto(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width,
                 int32_t height);
void AverageInto(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width,
                 int32_t height);

// One prediction block request, shared by the luma and the chroma entry.
template <typename Pel> struct InterpRequestT {
  const Pel* refPlane[2]; // luma: [0]; chroma: Cb, Cr
  int32_t refStep;
  Pel* dstBlock[2];
  int32_t dstStep;
  int32_t planeWidth;
  int32_t planeHeight;
  int32_t blockWidth;
  int32_t blockHeight;
  int32_t blockX;
  int32_t blockY;
  int32_t mvX; // luma quarters; chroma eighths (4:2:2: vertical already doubled)
  int32_t mvY;
  int32_t bitDepth;
};
using InterpRequest = InterpRequestT<uint16_t>;
using InterpRequest8 = InterpRequestT<uint8_t>;

// Status codes of the entries.
constexpr int32_t kMcOk = 0;
constexpr int32_t kMcBadSize = -6;
constexpr int32_t kMcNullPointer = -8;

// Luma block: widths 4, 8, 12, 16, heights a multiple of 4 up to 16.
int32_t InterpolateLumaBlock(const InterpRequest* req);
int32_t InterpolateLumaBlock8(const InterpRequest8* req);
// Chroma pair: even widths below 16, even heights up to 16.
int32_t InterpolateChromaBlock(const InterpRequest* req);
int32_t InterpolateChromaBlock8(const InterpRequest8* req);

// Out-of-picture flags of a region: 1 left, 2 right, 4 above, 8 below.
int32_t RegionEdgeFlags(int64_t x, int64_t y, int64_t w, int64_t h, int32_t planeWidth, int32_t planeHeight);

// Edge paths: copy the region, outside samples replicated from the border
// (every coordinate clamped into the plane), then run the kernel on the copy.
int32_t ExtendLumaAndInterpolate(int32_t flags, McKernelJob* job);
int32_t ExtendLumaAndInterpolate(int32_t flags, McKernelJob8* job);
int32_t ExtendChromaAndInterpolate(int32_t flags, McKernelJob* job);
int32_t ExtendChromaAndInterpolate(int32_t flags, McKernelJob8* job);
// Writes the region at dst/dstStep from the plane at src/srcStep.
int32_t FillEdges(int32_t flags, McKernelJob* job);
int32_t FillEdges(int32_t flags, McKernelJob8* job);

} // namespace intradec
