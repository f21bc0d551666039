#include "interp.h"

#include "dispatch.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace intradec {

namespace {

inline int32_t clip1(int32_t v, int32_t maxv) { return v < 0 ? 0 : (v > maxv ? maxv : v); }

inline int32_t tap6(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j)
{
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// Half samples b (horizontal) and h (vertical) at every output of the block.
void halfH(const uint16_t* s, int64_t ss, uint16_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds)
    for (int32_t x = 0; x < w; ++x)
      d[x] = (uint16_t)clip1((tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5, maxv);
}

void halfV(const uint16_t* s, int64_t ss, uint16_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds)
    for (int32_t x = 0; x < w; ++x)
      d[x] = (uint16_t)clip1(
          (tap6(s[x - 2 * ss], s[x - ss], s[x], s[x + ss], s[x + 2 * ss], s[x + 3 * ss]) + 16) >> 5, maxv);
}

// Centre half sample j: unrounded vertical sums of columns x-2..x+w+2, then
// the horizontal filter over them.
void halfJ(const uint16_t* s, int64_t ss, uint16_t* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  int32_t mid[kMcMaxBlock + 5];
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    for (int32_t x = 0; x < w + 5; ++x) {
      const uint16_t* c = s + x - 2;
      mid[x] = tap6(c[-2 * ss], c[-ss], c[0], c[ss], c[2 * ss], c[3 * ss]);
    }
    for (int32_t x = 0; x < w; ++x)
      d[x] = (uint16_t)clip1((tap6(mid[x], mid[x + 1], mid[x + 2], mid[x + 3], mid[x + 4], mid[x + 5]) + 512) >> 10,
                             maxv);
  }
}

void averageBlock(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width,
                  int32_t height)
{
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep)
    for (int32_t x = 0; x < width; ++x) dst[x] = (uint16_t)((dst[x] + src[x] + 1) >> 1);
}

template <bool horizontal, bool vertical> void chromaKernel(const McKernelJob* j)
{
  const int32_t dx = j->fracX, dy = j->fracY;
  const uint16_t* s = j->src;
  uint16_t* d = j->dst;
  const int64_t ss = j->srcStep;
  for (int32_t y = 0; y < j->height; ++y, s += ss, d += j->dstStep)
    for (int32_t x = 0; x < j->width; ++x) {
      if (horizontal && vertical)
        d[x] = (uint16_t)(((8 - dy) * ((8 - dx) * s[x] + dx * s[x + 1]) +
                           dy * ((8 - dx) * s[x + ss] + dx * s[x + ss + 1]) + 32) >> 6);
      else if (horizontal)
        d[x] = (uint16_t)(((8 - dx) * s[x] + dx * s[x + 1] + 4) >> 3);
      else
        d[x] = (uint16_t)(((8 - dy) * s[x] + dy * s[x + ss] + 4) >> 3);
    }
}

// Every routine of the fill table clamps each coordinate into the plane,
// so a region outside on both sides of one dimension (a picture narrower
// or lower than the region) gets the standard's samples as well.
int32_t fillClamped(McKernelJob* j)
{
  const int32_t pw = j->planeWidth, ph = j->planeHeight;
  const int32_t rw = j->regionWidth, rh = j->regionHeight;
  // Columns left of, inside and right of the plane.
  int64_t left = -(int64_t)j->regionX;
  left = left < 0 ? 0 : (left > rw ? rw : left);
  int64_t firstIn = (int64_t)j->regionX + left; // plane column of the first inside sample
  int64_t inside = (int64_t)pw - firstIn;
  if (firstIn >= pw) inside = 0;
  if (inside > rw - left) inside = rw - left;
  const int64_t right = rw - left - inside;
  // A region wholly left of the plane has no inside part: its last column
  // is the plane's first, never the one before it.
  const int64_t lastCol = inside > 0 ? firstIn + inside - 1 : (firstIn >= pw ? pw - 1 : 0);
  uint16_t* d = j->dst;
  for (int32_t r = 0; r < rh; ++r, d += j->dstStep) {
    int64_t row = (int64_t)j->regionY + r;
    row = row < 0 ? 0 : (row >= ph ? ph - 1 : row);
    const uint16_t* s = j->src + row * j->srcStep;
    const uint16_t first = s[0], last = s[lastCol];
    int64_t c = 0;
    for (; c < left; ++c) d[c] = first;
    if (inside > 0) memcpy(d + c, s + firstIn, (size_t)inside * sizeof(uint16_t));
    c += inside;
    for (int64_t k = 0; k < right; ++k) d[c + k] = last;
  }
  return 0;
}

int32_t fillNone(McKernelJob*) { return 0; }

using FillFn = int32_t (*)(McKernelJob*);
// Indexed by the out-of-picture flags; 0 has nothing to fill.
const FillFn kEdgeFillTable[16] = {fillNone,     fillClamped, fillClamped, fillClamped, fillClamped, fillClamped,
                                   fillClamped,  fillClamped, fillClamped, fillClamped, fillClamped, fillClamped,
                                   fillClamped,  fillClamped, fillClamped, fillClamped};

// Stack areas for the edge paths: a 16x16 luma block with its six-tap
// margins (21x21 at step 32) and a chroma block of up to 15x16 with its
// one-sample margins (17 rows at step 16).
constexpr int32_t kLumaAreaStep = 32, kLumaAreaRows = kMcMaxBlock + 5;
constexpr int32_t kChromaAreaStep = 16, kChromaAreaRows = kMcMaxBlock + 1;

} // namespace

#define INTERP_LUMA_TABLE LumaKernelTable
#include "interp_kernels.inc"
#undef INTERP_LUMA_TABLE

const McKernelFn ChromaKernelTable[4] = {copyBlock, chromaKernel<true, false>, chromaKernel<false, true>,
                                         chromaKernel<true, true>};

void AverageInto(uint16_t* dst, int64_t dstStep, const uint16_t* src, int64_t srcStep, int32_t width, int32_t height)
{
#if defined(__SSE2__)
  // pavgw is (a + b + 1) >> 1 on 16-bit lanes: the same mean.
  if ((width & 3) == 0) {
    for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep) {
      int32_t x = 0;
      for (; x + 8 <= width; x += 8)
        _mm_storeu_si128((__m128i*)(dst + x), _mm_avg_epu16(_mm_loadu_si128((const __m128i*)(dst + x)),
                                                           _mm_loadu_si128((const __m128i*)(src + x))));
      if (x < width)
        _mm_storel_epi64((__m128i*)(dst + x), _mm_avg_epu16(_mm_loadl_epi64((const __m128i*)(dst + x)),
                                                           _mm_loadl_epi64((const __m128i*)(src + x))));
    }
    return;
  }
#endif
  averageBlock(dst, dstStep, src, srcStep, width, height);
}
int32_t RegionEdgeFlags(int64_t x, int64_t y, int64_t w, int64_t h, int32_t planeWidth, int32_t planeHeight)
{
  return (x < 0 ? 1 : 0) | (x + w > planeWidth ? 2 : 0) | (y < 0 ? 4 : 0) | (y + h > planeHeight ? 8 : 0);
}

int32_t FillEdges(int32_t flags, McKernelJob* job) { return kEdgeFillTable[flags & 15](job); }

int32_t ExtendLumaAndInterpolate(int32_t flags, McKernelJob* job)
{
  alignas(64) uint16_t area[kLumaAreaRows * kLumaAreaStep];
  const int64_t step = (job->regionWidth + 15) & ~15;
  uint16_t* dst = job->dst;
  const int64_t dstStep = job->dstStep;
  job->dst = area;
  job->dstStep = step;
  FillEdges(flags, job);
  job->src = area + ((job->kernelIndex & 12) ? 2 * step : 0) + ((job->kernelIndex & 3) ? 2 : 0);
  job->srcStep = step;
  job->dst = dst;
  job->dstStep = dstStep;
  LumaKernels()[job->kernelIndex & 15](job);
  return 0;
}

int32_t ExtendChromaAndInterpolate(int32_t flags, McKernelJob* job)
{
  alignas(64) uint16_t area[kChromaAreaRows * kChromaAreaStep];
  const int64_t step = (job->regionWidth + 15) & ~15;
  const uint16_t* plane0 = job->src;
  const int64_t srcStep = job->srcStep;
  uint16_t* dst = job->dst;
  const int64_t dstStep = job->dstStep;
  const McKernelFn kernel = ChromaKernels()[job->kernelIndex & 3];
  const uint16_t* planes[2] = {plane0, job->src2};
  uint16_t* dsts[2] = {dst, job->dst2};
  for (int p = 0; p < 2; ++p) {
    job->src = planes[p];
    job->srcStep = srcStep;
    job->dst = area;
    job->dstStep = step;
    FillEdges(flags, job);
    job->src = area;
    job->srcStep = step;
    job->dst = dsts[p];
    job->dstStep = dstStep;
    kernel(job);
  }
  return 0;
}

int32_t InterpolateLumaBlock(const InterpRequest* req)
{
  if (!req || !req->refPlane[0] || !req->dstBlock[0]) return kMcNullPointer;
  const int32_t w = req->blockWidth, h = req->blockHeight;
  if ((h & 3) || (w & ~28) || w > kMcMaxBlock || h < 0 || h > kMcMaxBlock || req->planeWidth <= 0 ||
      req->planeHeight <= 0)
    return kMcBadSize;
  if (w == 0 || h == 0) return kMcOk;
  // Every field is set below: a zeroing initialiser costs a string store per block.
  McKernelJob job;
  const int32_t fx = req->mvX & 3, fy = req->mvY & 3;
  const int64_t ix = (int64_t)req->blockX + (req->mvX >> 2), iy = (int64_t)req->blockY + (req->mvY >> 2);
  const int64_t rx = ix - (fx ? 2 : 0), ry = iy - (fy ? 2 : 0);
  const int32_t rw = w + (fx ? 5 : 0), rh = h + (fy ? 5 : 0);
  job.srcStep = req->refStep;
  job.dst = req->dstBlock[0];
  job.dstStep = req->dstStep;
  job.width = w;
  job.height = h;
  job.kernelIndex = fy * 4 + fx;
  job.bitDepth = req->bitDepth;
  job.fracX = job.fracY = 0; // chroma only
  job.src2 = nullptr;
  job.dst2 = nullptr;
  // The zero vector needs the same test: a block outside the plane must
  // never be read straight from it.
  const int32_t flags = RegionEdgeFlags(rx, ry, rw, rh, req->planeWidth, req->planeHeight);
  if (!flags) {
    job.src = req->refPlane[0] + iy * req->refStep + ix;
    job.regionX = job.regionY = job.regionWidth = job.regionHeight = 0;
    job.planeWidth = req->planeWidth;
    job.planeHeight = req->planeHeight;
    LumaKernels()[job.kernelIndex](&job);
    return kMcOk;
  }
  // Far outside, only the clamped border matters: keep the region within
  // one region size of the plane so coordinates stay small.
  const int64_t cx = rx < -rw ? -rw : (rx > req->planeWidth ? req->planeWidth : rx);
  const int64_t cy = ry < -rh ? -rh : (ry > req->planeHeight ? req->planeHeight : ry);
  job.src = req->refPlane[0];
  job.regionX = (int32_t)cx;
  job.regionY = (int32_t)cy;
  job.regionWidth = rw;
  job.regionHeight = rh;
  job.planeWidth = req->planeWidth;
  job.planeHeight = req->planeHeight;
  return ExtendLumaAndInterpolate(flags, &job);
}

int32_t InterpolateChromaBlock(const InterpRequest* req)
{
  if (!req || !req->refPlane[0] || !req->refPlane[1] || !req->dstBlock[0] || !req->dstBlock[1])
    return kMcNullPointer;
  const int32_t w = req->blockWidth, h = req->blockHeight;
  if ((h & 1) || (w & 1) || w < 0 || w > 14 || h < 0 || h > kMcMaxBlock || req->planeWidth <= 0 ||
      req->planeHeight <= 0)
    return kMcBadSize;
  if (w == 0 || h == 0) return kMcOk;
  McKernelJob job; // every field set below, as for luma
  job.srcStep = req->refStep;
  job.dst = req->dstBlock[0];
  job.dstStep = req->dstStep;
  job.width = w;
  job.height = h;
  job.bitDepth = req->bitDepth;
  job.fracX = req->mvX & 7;
  job.fracY = req->mvY & 7;
  const int64_t rx = (int64_t)req->blockX + (req->mvX >> 3), ry = (int64_t)req->blockY + (req->mvY >> 3);
  const int32_t rw = w + (job.fracX ? 1 : 0), rh = h + (job.fracY ? 1 : 0);
  job.kernelIndex = 2 * (job.fracY != 0) + (job.fracX != 0);
  const int32_t flags = RegionEdgeFlags(rx, ry, rw, rh, req->planeWidth, req->planeHeight);
  job.planeWidth = req->planeWidth;
  job.planeHeight = req->planeHeight;
  job.src2 = req->refPlane[1];
  job.dst2 = req->dstBlock[1];
  if (!flags) {
    job.regionX = job.regionY = job.regionWidth = job.regionHeight = 0;
    const McKernelFn kernel = ChromaKernels()[job.kernelIndex];
    const int64_t off = ry * req->refStep + rx;
    job.src = req->refPlane[0] + off;
    kernel(&job);
    job.src = req->refPlane[1] + off;
    job.dst = req->dstBlock[1];
    kernel(&job);
    return kMcOk;
  }
  job.src = req->refPlane[0];
  job.src2 = req->refPlane[1];
  job.dst2 = req->dstBlock[1];
  job.regionX = (int32_t)(rx < -rw ? -rw : (rx > req->planeWidth ? req->planeWidth : rx));
  job.regionY = (int32_t)(ry < -rh ? -rh : (ry > req->planeHeight ? req->planeHeight : ry));
  job.regionWidth = rw;
  job.regionHeight = rh;
  job.planeWidth = req->planeWidth;
  job.planeHeight = req->planeHeight;
  return ExtendChromaAndInterpolate(flags, &job);
}

} // namespace intradec
