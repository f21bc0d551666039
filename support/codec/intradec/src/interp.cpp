/*
 * Builds motion-compensated luma and chroma blocks from a reference plane at fractional positions.
 * A request is checked, its vector split into whole and fractional parts, and the region the
 * filter will read is tested against the plane. Inside the plane a kernel picked by the fraction
 * reads the reference directly; otherwise the region is first copied to a stack area with its
 * coordinates clamped, and the same kernel runs on that copy. One job record carries the state
 * through these steps and is rewritten on the way. The averaging routines merge a second
 * prediction into a first, and templates serve both sample types.
 */
#include "interp.h"

#include "dispatch.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace intradec {

namespace {

// The negative taps let a filtered sum fall below 0 or rise above the largest sample, so results
// are clipped before narrowing.
inline int32_t clip1(int32_t v, int32_t maxv) { return v < 0 ? 0 : (v > maxv ? maxv : v); }

// The taps add up to 32, so a flat area of value v gives 32 * v and the callers shift by 5. For
// bytes the sum runs from -2550 to 10710, hence the signed 32-bit type.
inline int32_t tap6(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j)
{
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// Half samples b (horizontal) and h (vertical) at every output of the block.
template <typename Pel> void halfH(const Pel* s, int64_t ss, Pel* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds)
    for (int32_t x = 0; x < w; ++x)
      d[x] = (Pel)clip1((tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5, maxv);
}

// Reads two rows above the block and three below it, which the caller must have made readable;
// halfH needs the same in columns.
template <typename Pel> void halfV(const Pel* s, int64_t ss, Pel* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds)
    for (int32_t x = 0; x < w; ++x)
      d[x] = (Pel)clip1((tap6(s[x - 2 * ss], s[x - ss], s[x], s[x + ss], s[x + 2 * ss], s[x + 3 * ss]) + 16) >> 5,
                        maxv);
}

// Centre half sample j: unrounded vertical sums of columns x-2..x+w+2, then
// the horizontal filter over them.
template <typename Pel> void halfJ(const Pel* s, int64_t ss, Pel* d, int64_t ds, int32_t w, int32_t h, int32_t bd)
{
  const int32_t maxv = (1 << bd) - 1;
  // Six taps over w outputs take w + 5 inputs, so this holds the sums for the widest block.
  int32_t mid[kMcMaxBlock + 5];
  for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
    for (int32_t x = 0; x < w + 5; ++x) {
      // mid[0] belongs to column -2, so in the second pass mid[x + 2] is the sum of output column
      // x.
      const Pel* c = s + x - 2;
      mid[x] = tap6(c[-2 * ss], c[-ss], c[0], c[ss], c[2 * ss], c[3 * ss]);
    }
    // The sums are kept unrounded, so both passes together gain 32 * 32 = 1024 and are rounded
    // once. A flat 100 gives 3200, then 102400, and (102400 + 512) >> 10 is 100 again.
    for (int32_t x = 0; x < w; ++x)
      d[x] = (Pel)clip1((tap6(mid[x], mid[x + 1], mid[x + 2], mid[x + 3], mid[x + 4], mid[x + 5]) + 512) >> 10, maxv);
  }
}

// The mean rounds halves up: 3 and 4 give 4. The vector paths below must match this exactly.
template <typename Pel>
void averageBlock(Pel* dst, int64_t dstStep, const Pel* src, int64_t srcStep, int32_t width, int32_t height)
{
  for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep)
    for (int32_t x = 0; x < width; ++x) dst[x] = (Pel)((dst[x] + src[x] + 1) >> 1);
}

// Bilinear filter with weights in eighths. The one-direction forms equal the full form with the
// other fraction 0: samples 10 and 20 at dx 2 give (100 + 4) >> 3 = 13, and (800 + 32) >> 6 = 13.
// They also leave out the extra column or row, which the region does not include when that
// fraction is 0.
template <typename Pel, bool horizontal, bool vertical> void chromaKernel(const McJob<Pel>* j)
{
  const int32_t dx = j->fracX, dy = j->fracY;
  const Pel* s = j->src;
  Pel* d = j->dst;
  const int64_t ss = j->srcStep;
  for (int32_t y = 0; y < j->height; ++y, s += ss, d += j->dstStep)
    for (int32_t x = 0; x < j->width; ++x) {
      if (horizontal && vertical)
        d[x] = (Pel)(((8 - dy) * ((8 - dx) * s[x] + dx * s[x + 1]) + dy * ((8 - dx) * s[x + ss] + dx * s[x + ss + 1]) +
                      32) >> 6);
      else if (horizontal)
        d[x] = (Pel)(((8 - dx) * s[x] + dx * s[x + 1] + 4) >> 3);
      else
        d[x] = (Pel)(((8 - dy) * s[x] + dy * s[x + ss] + 4) >> 3);
    }
}

// Every routine of the fill table clamps each coordinate into the plane,
// so a region outside on both sides of one dimension (a picture narrower
// or lower than the region) gets the standard's samples as well.
template <typename Pel> int32_t fillClamped(McJob<Pel>* j)
{
  // Each output row is a run of the plane's first sample, a copied part and a run of its last
  // sample. A region 21 wide at column -2 of a plane 16 wide splits into 2, 16 and 3.
  const int32_t pw = j->planeWidth, ph = j->planeHeight;
  const int32_t rw = j->regionWidth, rh = j->regionHeight;
  // Columns left of, inside and right of the plane.
  int64_t left = -(int64_t)j->regionX;
  left = left < 0 ? 0 : (left > rw ? rw : left);
  int64_t firstIn = (int64_t)j->regionX + left; // plane column of the first inside sample
  int64_t inside = (int64_t)pw - firstIn;
  // The region starts at or past the right edge: nothing is copied and the whole row repeats the
  // last column.
  if (firstIn >= pw) inside = 0;
  // For a region wholly to the left, left equals rw, so this brings inside down to 0.
  if (inside > rw - left) inside = rw - left;
  const int64_t right = rw - left - inside;
  // A region wholly left of the plane has no inside part: its last column
  // is the plane's first, never the one before it.
  const int64_t lastCol = inside > 0 ? firstIn + inside - 1 : (firstIn >= pw ? pw - 1 : 0);
  Pel* d = j->dst;
  for (int32_t r = 0; r < rh; ++r, d += j->dstStep) {
    int64_t row = (int64_t)j->regionY + r;
    // Rows above the plane repeat its top row and rows below it the bottom one.
    row = row < 0 ? 0 : (row >= ph ? ph - 1 : row);
    // Here src is the plane's first sample, not the position of the block.
    const Pel* s = j->src + row * j->srcStep;
    const Pel first = s[0], last = s[lastCol];
    int64_t c = 0;
    for (; c < left; ++c) d[c] = first;
    if (inside > 0) memcpy(d + c, s + firstIn, (size_t)inside * sizeof(Pel));
    c += inside;
    for (int64_t k = 0; k < right; ++k) d[c + k] = last;
  }
  return 0;
}

// Flags 0 have nothing to fill.
template <typename Pel> int32_t fillEdges(int32_t flags, McJob<Pel>* j) { return flags & 15 ? fillClamped(j) : 0; }

// Stack areas for the edge paths: a 16x16 luma block with its six-tap
// margins (21x21 at step 32) and a chroma block of up to 15x16 with its
// one-sample margins (17 rows at step 16).
constexpr int32_t kLumaAreaStep = 32, kLumaAreaRows = kMcMaxBlock + 5;
constexpr int32_t kChromaAreaStep = 16, kChromaAreaRows = kMcMaxBlock + 1;

} // namespace

// The kernel source is included once per sample type, with these macros giving the type and table
// name. They are undefined afterwards so that the second inclusion, inside pel8, can set them
// again.
#define INTERP_PEL uint16_t
#define INTERP_LUMA_TABLE LumaKernelTable
#include "interp_kernels.inc"
#undef INTERP_LUMA_TABLE
#undef INTERP_PEL

// The order is fixed by kernelIndex, 2 * (fracY != 0) + (fracX != 0): copy, horizontal, vertical,
// both. The averaging forms follow in the same order, four places later.
const McKernelFn ChromaKernelTable[kMcChromaKernels] = {
    copyBlock, chromaKernel<uint16_t, true, false>, chromaKernel<uint16_t, false, true>,
    chromaKernel<uint16_t, true, true>, copyBlockMean, chromaMean<chromaKernel<uint16_t, true, false>>,
    chromaMean<chromaKernel<uint16_t, false, true>>, chromaMean<chromaKernel<uint16_t, true, true>>};

namespace pel8 {
#define INTERP_PEL uint8_t
#define INTERP_LUMA_TABLE LumaKernelTable
#include "interp_kernels.inc"
#undef INTERP_LUMA_TABLE
#undef INTERP_PEL

const McKernel8Fn ChromaKernelTable[kMcChromaKernels] = {
    copyBlock, chromaKernel<uint8_t, true, false>, chromaKernel<uint8_t, false, true>,
    chromaKernel<uint8_t, true, true>, copyBlockMean, chromaMean<chromaKernel<uint8_t, true, false>>,
    chromaMean<chromaKernel<uint8_t, false, true>>, chromaMean<chromaKernel<uint8_t, true, true>>};
} // namespace pel8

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
      // A multiple of 4 leaves either nothing or four samples here, as with width 12. The 64-bit
      // load and store cover just those four, so samples past the block stay untouched.
      if (x < width)
        _mm_storel_epi64((__m128i*)(dst + x), _mm_avg_epu16(_mm_loadl_epi64((const __m128i*)(dst + x)),
                                                           _mm_loadl_epi64((const __m128i*)(src + x))));
    }
    return;
  }
#endif
  // Takes the other widths, and all widths in builds without SSE2.
  averageBlock(dst, dstStep, src, srcStep, width, height);
}
#if defined(__SSE2__)
namespace {
// The byte mean of rows of one width, two rows an iteration (the
// bi-prediction mean runs once per block and component).
template <int width>
void averageRows8(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t height)
{
  // The width is a template argument, so one branch is compiled per instance. Any width but 16 and
  // 8 gets the four-byte form, so 4 is the one other value to instantiate.
  auto row = [](uint8_t* d, const uint8_t* s) {
    if constexpr (width == 16) {
      const __m128i a = _mm_loadu_si128((const __m128i*)d), b = _mm_loadu_si128((const __m128i*)s);
      _mm_storeu_si128((__m128i*)d, _mm_avg_epu8(a, b));
    } else if constexpr (width == 8) {
      const __m128i a = _mm_loadl_epi64((const __m128i*)d), b = _mm_loadl_epi64((const __m128i*)s);
      _mm_storel_epi64((__m128i*)d, _mm_avg_epu8(a, b));
    } else {
      uint32_t a4, b4;
      // Copying through memcpy allows unaligned rows and touches exactly four bytes.
      memcpy(&a4, d, 4);
      memcpy(&b4, s, 4);
      a4 = (uint32_t)_mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128((int)a4), _mm_cvtsi32_si128((int)b4)));
      memcpy(d, &a4, 4);
    }
  };
  int32_t y = 0;
  for (; y + 2 <= height; y += 2, dst += 2 * dstStep, src += 2 * srcStep) {
    row(dst, src);
    row(dst + dstStep, src + srcStep);
  }
  // The last row of an odd height, and the whole job when height is 1.
  if (y < height) row(dst, src);
}
} // namespace
#endif

void AverageInto(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int32_t width, int32_t height)
{
#if defined(__SSE2__)
  // pavgb: the same mean on bytes.
  switch (width) {
  case 16: return averageRows8<16>(dst, dstStep, src, srcStep, height);
  case 8: return averageRows8<8>(dst, dstStep, src, srcStep, height);
  case 4: return averageRows8<4>(dst, dstStep, src, srcStep, height);
  default: break;
  }
  // Other multiples of 4, such as 12, go in four-byte columns. Each call has height 1, so the zero
  // steps are never used to reach another row.
  if ((width & 3) == 0) {
    for (int32_t y = 0; y < height; ++y, dst += dstStep, src += srcStep)
      for (int32_t x = 0; x < width; x += 4) averageRows8<4>(dst + x, 0, src + x, 0, 1);
    return;
  }
#endif
  averageBlock(dst, dstStep, src, srcStep, width, height);
}

// Bits 1, 2, 4 and 8 mean the region passes the left, right, top and bottom edge. Ends are
// exclusive, so a region that stops exactly at the plane width sets nothing. Opposite bits can be
// set together: 21 columns from -2 in a plane 16 wide give 3.
int32_t RegionEdgeFlags(int64_t x, int64_t y, int64_t w, int64_t h, int32_t planeWidth, int32_t planeHeight)
{
  return (x < 0 ? 1 : 0) | (x + w > planeWidth ? 2 : 0) | (y < 0 ? 4 : 0) | (y + h > planeHeight ? 8 : 0);
}

namespace {

// The kernel sets of the processor for a sample type.
inline const McKernelFn* lumaSet(const uint16_t*) { return LumaKernels(); }
// The pointer argument only selects the overload by sample type; its value is not used.
inline const McKernel8Fn* lumaSet(const uint8_t*) { return LumaKernels8(); }
inline const McKernelFn* chromaSet(const uint16_t*) { return ChromaKernels(); }
inline const McKernel8Fn* chromaSet(const uint8_t*) { return ChromaKernels8(); }

// Fills the stack area from the plane, then runs the kernel on it. Flags must be nonzero, since
// with 0 nothing is filled and the kernel would read an unset area. The region may be at most 32
// columns by 21 rows.
template <typename Pel> int32_t extendLuma(int32_t flags, McJob<Pel>* job)
{
  alignas(64) Pel area[kLumaAreaRows * kLumaAreaStep];
  // Rounded up to a multiple of 16: a region 9 wide gets step 16, one 21 wide gets 32.
  const int64_t step = (job->regionWidth + 15) & ~15;
  Pel* dst = job->dst;
  const int64_t dstStep = job->dstStep;
  job->dst = area;
  job->dstStep = step;
  // The fill writes to job->dst, so the area stands in as destination until this is done; the real
  // one is put back before the kernel runs.
  fillEdges(flags, job);
  // The region starts two rows or columns early only along an axis with a fraction, so this steps
  // over that margin to the block's first sample. Index 6 has both fractions; at step 32 the
  // offset is 66.
  job->src = area + ((job->kernelIndex & 12) ? 2 * step : 0) + ((job->kernelIndex & 3) ? 2 : 0);
  job->srcStep = step;
  job->dst = dst;
  job->dstStep = dstStep;
  lumaSet(dst)[job->kernelIndex & 15](job);
  return 0;
}

// Handles both chroma planes in turn through one area and one job. The plane pointers and steps
// are saved first because each pass overwrites them, and the second pass needs them again.
template <typename Pel> int32_t extendChroma(int32_t flags, McJob<Pel>* job)
{
  alignas(64) Pel area[kChromaAreaRows * kChromaAreaStep];
  const int64_t step = (job->regionWidth + 15) & ~15;
  const Pel* plane0 = job->src;
  const int64_t srcStep = job->srcStep;
  Pel* dst = job->dst;
  const int64_t dstStep = job->dstStep;
  // The mask keeps to the four plain kernels, so an averaging index would run its plain
  // counterpart.
  const auto kernel = chromaSet(dst)[job->kernelIndex & 3];
  const Pel* planes[2] = {plane0, job->src2};
  Pel* dsts[2] = {dst, job->dst2};
  for (int p = 0; p < 2; ++p) {
    job->src = planes[p];
    job->srcStep = srcStep;
    job->dst = area;
    job->dstStep = step;
    fillEdges(flags, job);
    // No margin to skip as in luma: the bilinear filter reads only to the right and below.
    job->src = area;
    job->srcStep = step;
    job->dst = dsts[p];
    job->dstStep = dstStep;
    kernel(job);
  }
  return 0;
}

template <typename Pel> int32_t interpolateLuma(const InterpRequestT<Pel>* req)
{
  if (!req || !req->refPlane[0] || !req->dstBlock[0]) return kMcNullPointer;
  const int32_t w = req->blockWidth, h = req->blockHeight;
  // The mask lets through widths made of the bits 4, 8 and 16, so 12 passes and 6 does not;
  // negative widths fail it too. The height mask accepts negative multiples of 4, which is why h <
  // 0 has its own test.
  if ((h & 3) || (w & ~28) || w > kMcMaxBlock || h < 0 || h > kMcMaxBlock || req->planeWidth <= 0 ||
      req->planeHeight <= 0)
    return kMcBadSize;
  if (w == 0 || h == 0) return kMcOk;
  // Every field is set below: a zeroing initialiser costs a string store per block.
  McJob<Pel> job;
  // Vectors are in quarter samples. Masking and shifting agree for negative values: -3 gives
  // fraction 1 and whole part -1, that is -0.75.
  const int32_t fx = req->mvX & 3, fy = req->mvY & 3;
  const int64_t ix = (int64_t)req->blockX + (req->mvX >> 2), iy = (int64_t)req->blockY + (req->mvY >> 2);
  // The six-tap filter needs two samples before and three after, 5 more in all, but only along an
  // axis with a fraction. A whole-sample vector at the plane edge thus still takes the direct
  // path.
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
    // Points at the block itself, not the region start; the kernel reaches back into the margin,
    // which the test above found to be inside the plane.
    job.src = req->refPlane[0] + iy * req->refStep + ix;
    job.regionX = job.regionY = job.regionWidth = job.regionHeight = 0;
    job.planeWidth = req->planeWidth;
    job.planeHeight = req->planeHeight;
    lumaSet(job.dst)[job.kernelIndex](&job);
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
  return extendLuma(flags, &job);
}

template <typename Pel> int32_t interpolateChroma(const InterpRequestT<Pel>* req)
{
  if (!req || !req->refPlane[0] || !req->refPlane[1] || !req->dstBlock[0] || !req->dstBlock[1])
    return kMcNullPointer;
  const int32_t w = req->blockWidth, h = req->blockHeight;
  // A width of at most 14 plus the extra column is 15, which fits the chroma area's step of 16.
  if ((h & 1) || (w & 1) || w < 0 || w > 14 || h < 0 || h > kMcMaxBlock || req->planeWidth <= 0 ||
      req->planeHeight <= 0)
    return kMcBadSize;
  if (w == 0 || h == 0) return kMcOk;
  McJob<Pel> job; // every field set below, as for luma
  job.srcStep = req->refStep;
  job.dst = req->dstBlock[0];
  job.dstStep = req->dstStep;
  job.width = w;
  job.height = h;
  job.bitDepth = req->bitDepth;
  // Both components count in eighths of a chroma sample: -5 gives fraction 3 and whole part -1,
  // that is -0.625.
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
    const auto kernel = chromaSet(job.dst)[job.kernelIndex];
    // Both planes share one step and size, so a single offset and a single edge test serve the
    // two.
    const int64_t off = ry * req->refStep + rx;
    job.src = req->refPlane[0] + off;
    kernel(&job);
    // Just the source and destination change for the second plane; the rest of the job is used
    // again as it stands.
    job.src = req->refPlane[1] + off;
    job.dst = req->dstBlock[1];
    kernel(&job);
    return kMcOk;
  }
  job.src = req->refPlane[0];
  job.src2 = req->refPlane[1];
  job.dst2 = req->dstBlock[1];
  // Clamped for the same reason as in luma, after the flags were taken from the true position.
  job.regionX = (int32_t)(rx < -rw ? -rw : (rx > req->planeWidth ? req->planeWidth : rx));
  job.regionY = (int32_t)(ry < -rh ? -rh : (ry > req->planeHeight ? req->planeHeight : ry));
  job.regionWidth = rw;
  job.regionHeight = rh;
  job.planeWidth = req->planeWidth;
  job.planeHeight = req->planeHeight;
  return extendChroma(flags, &job);
}

} // namespace

// These wrappers only fix the sample type. Null and size checks sit in the interpolate templates,
// so callers of the fill and extend entries must pass a complete job, with src at the plane's
// first sample and a region that fits the stack area.
int32_t FillEdges(int32_t flags, McKernelJob* job) { return fillEdges(flags, job); }
int32_t FillEdges(int32_t flags, McKernelJob8* job) { return fillEdges(flags, job); }
int32_t ExtendLumaAndInterpolate(int32_t flags, McKernelJob* job) { return extendLuma(flags, job); }
int32_t ExtendLumaAndInterpolate(int32_t flags, McKernelJob8* job) { return extendLuma(flags, job); }
int32_t ExtendChromaAndInterpolate(int32_t flags, McKernelJob* job) { return extendChroma(flags, job); }
int32_t ExtendChromaAndInterpolate(int32_t flags, McKernelJob8* job) { return extendChroma(flags, job); }
int32_t InterpolateLumaBlock(const InterpRequest* req) { return interpolateLuma(req); }
int32_t InterpolateLumaBlock8(const InterpRequest8* req) { return interpolateLuma(req); }
int32_t InterpolateChromaBlock(const InterpRequest* req) { return interpolateChroma(req); }
int32_t InterpolateChromaBlock8(const InterpRequest8* req) { return interpolateChroma(req); }

} // namespace intradec
