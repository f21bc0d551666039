#include "mblayer.h"

#include <string.h>

#include <algorithm>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "cabac.h"
#include "cavlc.h"
#include "deblock.h"
#include "dispatch.h"
#include "inter_weight.h"
#include "interp.h"
#include "intrapred.h"
#include "levelscale.h"
#include "mvpred.h"
#include "scans.h"
#include "transform.h"
#if defined(__SSSE3__)
#include "simd/weight_words.h"
#endif
#if defined(__AVX2__)
#include "simd/idct8_avx2.h"
#endif

namespace intradec {
// simd/mblayer_bmi2.cpp builds this file again into a namespace of its own.
#ifdef INTRADEC_MBLAYER_VARIANT
namespace INTRADEC_MBLAYER_VARIANT {
#endif

// The CAVLC block kernels built into this file: the macroblock layer keeps
// the position in registers across its blocks.
namespace cavlcblock {
#define INTRADEC_CAVLC_INLINE_ONLY
#include "cavlc_kernels.inc"
#undef INTRADEC_CAVLC_INLINE_ONLY
} // namespace cavlcblock

namespace {

constexpr int32_t kBad = -74;

// ctxBlockCat of the residual blocks (Table 9-42).
enum BlockCat { kCatLumaDc = 0, kCatLumaAc = 1, kCatLuma4x4 = 2, kCatChromaDc = 3, kCatChromaAc = 4, kCatLuma8x8 = 5 };

// Table 9-4: coded_block_pattern of intra macroblocks by codeNum (4:2:0, 4:2:2).
constexpr uint8_t kIntraCbp444[16] = {15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9};
constexpr uint8_t kIntraCbp[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};

// Table 8-15: QPc for qPI 30..51.
constexpr uint8_t kChromaQp[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

inline int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// QPc of a luma QP (clause 8.5.8), without the bit-depth offset.
int32_t chromaQp(int32_t qpY, int32_t offset, int32_t qpBdOffset)
{
  const int32_t qPI = clip3(-qpBdOffset, 51, qpY + offset);
  return qPI < 30 ? qPI : kChromaQp[qPI - 30];
}

// The slice data position; reads past the data land in the zero padding and
// are caught by the check after each group of elements.
struct Reader {
  CavlcPosition p;
  const uint32_t* base;
  uint32_t end;  // the stop bit
  uint32_t pos() const { return (uint32_t)(p.word - base) * 32u + (uint32_t)(31 - p.bit); }
  bool past() const { return pos() > end; }
  uint32_t bit() { return readBits(&p, 1); }
  uint32_t bits(int n) { return readBits(&p, n); }
  // ue(v); a prefix longer than 31 zeros is no conforming code: ~0u.
  uint32_t ue()
  {
    // The prefix counted at once when it is under 16 bits.
    int zeros = 0;
    const uint32_t head = peekBits(p, 16);
    if (head) {
      zeros = __builtin_clz(head) - 16;
      skipBits(&p, zeros + 1);
    } else {
      while (readBits(&p, 1) == 0)
        if (++zeros > 31) return ~0u;
    }
    return zeros ? (1u << zeros) - 1 + readBits(&p, zeros) : 0;
  }
  int32_t se()
  {
    const uint32_t k = ue();
    if (k == ~0u) return INT32_MIN;
    return (k & 1u) ? (int32_t)((k >> 1) + 1) : -(int32_t)(k >> 1);
  }
};

// Everything a macroblock of the slice decodes with.
struct SliceCtx {
  void* base[3];  // the planes' samples: 16-bit words, or bytes (basePlane)
  int32_t stride[3];
  uint32_t widthMbs, heightMbs, mbOffset, sliceNum, firstMb;
  uint32_t chromaFormat, chromaWidth, chromaRows, bitDepth;
  bool c444;  // Cb and Cr coded as luma is
  int32_t qpBdOffset, maxValue;
  bool field, mbaff, bottom;
  // constrained_intra_pred_flag in a P or B slice: intra prediction takes
  // the inter-coded neighbours as missing.
  bool constrainedIntra = false;
  const PpsSyntax* pps;
  const uint8_t* scan4;
  const uint8_t* scan8;
  uint8_t disableDeblock;
  int8_t alphaOffset, betaOffset;
  LevelScaleTable ls;
  void (*mbDone)(void* ctx, uint32_t addr) = nullptr;
  void* mbCtx = nullptr;
  void* topLines[3] = {nullptr, nullptr, nullptr};  // PictureGeometry's, frame slices only
  // Inter prediction's per-slice constants. Bit r of weightedRefs[list]:
  // entry r has explicit weights other than the identity (what an entry
  // without weight flags gets), so that single-list blocks of the others
  // skip the weights' test. The next macroblock's prefetch asks for new
  // lines only when its region ends before column nextEnd: the picture's
  // width, 0 where the row steps are not whole cache lines.
  uint32_t weightedRefs[2] = {0, 0};
  int32_t nextEnd = 0;
  int32_t lumaHeight = 0, chromaHeight = 0;
};

template <typename Pel> inline Pel* basePlane(const SliceCtx& c, int k) { return static_cast<Pel*>(c.base[k]); }

// Row `mby`'s kept bottom line of plane k, at the first sample of column mbx.
template <typename Pel> inline Pel* topLine(const SliceCtx& c, int k, uint32_t mbx, uint32_t mby)
{
  const uint32_t w = k ? c.chromaWidth : 16;
  return static_cast<Pel*>(c.topLines[k]) + (size_t)mby * c.stride[k] + (size_t)mbx * w;
}

inline void mbDecoded(const SliceCtx& c, uint32_t addr)
{
  if (c.mbDone) c.mbDone(c.mbCtx, addr);
}

// LevelScale4x4 of scaling list `list` at qP % 6 = m, raster order.
inline const int16_t* levelScales4(const SliceCtx& c, int list, int m)
{
  return c.ls.v + kLevelScale4x4Base + 96 * list + 16 * m;
}
inline int32_t levelScale4(const SliceCtx& c, int list, int m, int k) { return levelScales4(c, list, m)[k]; }

// Dequantised values never leave the range a conforming stream keeps them in.
inline int32_t bound(const SliceCtx& c, int64_t v)
{
  const int64_t lim = (int64_t)1 << (7 + c.bitDepth);
  return (int32_t)(v < -lim ? -lim : v > lim - 1 ? lim - 1 : v);
}

// Clause 8.5.13.1 for an 8x8 coefficient; also the DC scaling of
// Intra_16x16 and 4:2:2 chroma (8.5.10, 8.5.11.2), which share its form.
inline int32_t scale8(const SliceCtx& c, int64_t v, int32_t qP)
{
  const int q6 = qP / 6;
  return bound(c, q6 >= 6 ? v * ((int64_t)1 << (q6 - 6)) : (v + (1 << (5 - q6))) >> (6 - q6));
}

// Clause 8.5.12.1 (base 4, 4x4 blocks) or 8.5.13.1 (base 6, 8x8) with the
// block's QP worked out once: no division, branch or bit-depth load per
// coefficient.
struct Dequant {
  int64_t mul, round, lim;
  int shift;
  int q6;  // qP / 6, for ScaledLevels
  Dequant(const SliceCtx& c, int32_t qP, int base)
  {
    q6 = qP / 6;
    mul = q6 >= base ? (int64_t)1 << (q6 - base) : 1;
    shift = q6 >= base ? 0 : base - q6;
    round = shift ? (int64_t)1 << (shift - 1) : 0;
    lim = (int64_t)1 << (7 + c.bitDepth);
  }
  int32_t operator()(int64_t v) const
  {
    v = (v * mul + round) >> shift;
    return (int32_t)(v < -lim ? -lim : v > lim - 1 ? lim - 1 : v);
  }
};

// A block's levels dequantised into its coefficients: scan index j goes to
// out[place[j]], scaled by ls[place[j]].
struct ScaledBlock {
  Dequant dq;
  const int16_t* ls;
  const uint8_t* place;
  int32_t* out;
};

// Levels as they are, into their places of a block that dequantPlaced
// then scales.
struct PlacedLevels {
  const uint8_t* place;
  int32_t* out;
  __attribute__((always_inline)) void put(size_t j, int32_t level) const { out[place[j]] = level; }
};

// Levels scaled one at a time as they are read (the CABAC reader's build
// without AVX2), in one form for every qP: (level * ls << qP / 6 + 2^(base - 1)) >> base equals Dequant's
// multiply or rounded shift (the shift is exact where qP / 6 >= base, and
// where it is not, numerator and divisor are Dequant's times 2^(qP / 6)).
// Three values fewer than Dequant's live across a block's level loop,
// which then keeps its own in registers; the bound is one unsigned
// compare, its clamp out of line.
template <int base> struct ScaledLevels {
  const int16_t* ls;
  const uint8_t* place;
  int32_t* out;
  int64_t lim;   // values lie in [-lim, lim)
  uint64_t span; // 2 * lim
  uint32_t up;   // qP / 6
  explicit ScaledLevels(const ScaledBlock& s)
      : ls(s.ls), place(s.place), out(s.out), lim(s.dq.lim), span(2 * (uint64_t)s.dq.lim), up((uint32_t)s.dq.q6)
  {
  }
  static __attribute__((noinline, cold)) int32_t clamp(int64_t v, int64_t lim)
  {
    return (int32_t)(v < -lim ? -lim : lim - 1);
  }
  __attribute__((always_inline)) void put(size_t j, int32_t level) const
  {
    const int at = place[j];
    // A left shift of the bits: the product may be negative.
    const int64_t v = ((int64_t)((uint64_t)((int64_t)level * ls[at]) << up) + (1 << (base - 1))) >> base;
    out[at] = __builtin_expect((uint64_t)(v + lim) < span, 1) ? (int32_t)v : clamp(v, lim);
  }
};

// s.dq(level * s.ls[k]) for the n levels in s.out, from place `first`
// (a zero stays zero). In 32-bit lanes: |level * LevelScale| < 2^30, a
// right shift only rounds it, and a left one is taken after clamping
// to the bounds, which gives the same result and stays within 32 bits
// for samples of up to 14 bits.
inline void dequantPlaced(const ScaledBlock& s, int n, int first)
{
#if defined(__AVX2__)
  const int32_t keep = s.out[0];
  const int32_t lim = (int32_t)s.dq.lim;
  const __m256i round = _mm256_set1_epi32((int32_t)s.dq.round), lo = _mm256_set1_epi32(-lim),
                hi = _mm256_set1_epi32(lim - 1);
  const __m128i down = _mm_cvtsi32_si128(s.dq.shift), up = _mm_cvtsi32_si128(__builtin_ctzll((uint64_t)s.dq.mul));
  for (int i = 0; i < n; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.out + i));
    const __m256i l = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.ls + i)));
    v = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, l), round), down);
    v = _mm256_min_epi32(_mm256_max_epi32(v, lo), hi);
    v = _mm256_min_epi32(_mm256_max_epi32(_mm256_sll_epi32(v, up), lo), hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.out + i), v);
  }
  if (first) s.out[0] = keep;
#else
  for (int i = first; i < n; ++i)
    if (s.out[i]) s.out[i] = s.dq((int64_t)s.out[i] * s.ls[i]);
#endif
}

// The neighbouring macroblocks available for prediction (same slice).
struct Neighbours {
  MbRecord* aTop;     // left: the macroblock, or the top one of the left pair
  MbRecord* aBottom;  // the bottom one of the left pair (aTop outside MBAFF)
  MbRecord* b;        // the one whose bottom row lies above (clause 6.4.12)
  bool c, d;
  bool mbaff, aField, field, bottom;

  // The macroblock left of row yN of a block with maxH rows, and its row
  // yM there (Table 6-4: a left pair of the other structure interleaves).
  const MbRecord* left(int yN, int maxH, int* yM) const
  {
    if (!mbaff || aField == field) {
      *yM = yN;
      return bottom ? aBottom : aTop;
    }
    if (!field) {
      *yM = (yN + (bottom ? maxH : 0)) >> 1;
      return yN % 2 == 0 ? aTop : aBottom;
    }
    const int r = 2 * yN + (bottom ? 1 : 0);
    *yM = r < maxH ? r : r - maxH;
    return r < maxH ? aTop : aBottom;
  }
};

// nC of a block (clause 9.2.1) from TotalCoeff of the blocks left and above.
__attribute__((always_inline)) inline int32_t blockNc(const MbRecord& m, const Neighbours& n, int comp, int bx, int by, int wide, int high)
{
  int count = 0, sum = 0;
  if (bx > 0) {
    sum += m.totalCoeff[comp][wide * by + bx - 1];
    ++count;
  } else if (n.aTop) {
    int yM;
    const MbRecord* a = n.left(4 * by, 4 * high, &yM);
    sum += a->totalCoeff[comp][wide * (yM / 4) + wide - 1];
    ++count;
  }
  if (by > 0) {
    sum += m.totalCoeff[comp][wide * (by - 1) + bx];
    ++count;
  } else if (n.b) {
    sum += n.b->totalCoeff[comp][wide * (high - 1) + bx];
    ++count;
  }
  return count == 2 ? (sum + 1) >> 1 : sum;
}

// One residual block into `levels` (16 values by scan position, written
// only when *total is not 0).
bool readBlock(Reader& r, int32_t nC, int16_t maxNumCoeff, int16_t* levels, uint8_t* total)
{
  int count = 0;
  if (cavlcblock::decodeBlockInline(&r.p, nC, maxNumCoeff, levels, &count) != 0) return false;
  *total = (uint8_t)count;
  return !r.past();
}

// Bit k set for each nonzero levels[k]: the coefficients are then visited
// without a branch on each of the sixteen.
inline uint32_t nonzeroMask(const int16_t* levels)
{
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels)), zero);
  const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 8)), zero);
  return ~(uint32_t)_mm_movemask_epi8(_mm_packs_epi16(a, b)) & 0xFFFFu;
#else
  uint32_t m = 0;
  for (int k = 0; k < 16; ++k) m |= (uint32_t)(levels[k] != 0) << k;
  return m;
#endif
}

// Luma 4x4 block (bx, by) of luma4x4BlkIdx order `blk`.
inline void blockXY(int blk, int* bx, int* by)
{
  // Raster index 4 * by + bx of each, a nibble apiece: one shift and mask
  // in place of the bit picking.
  constexpr uint64_t kRaster = 0xFEBADC9876325410ull;
  const uint32_t r = (uint32_t)(kRaster >> (4 * blk)) & 15;
  *bx = (int)(r & 3);
  *by = (int)(r >> 2);
}

constexpr int blockIndex(int bx, int by) { return (by >> 1) * 8 + (bx >> 1) * 4 + (by & 1) * 2 + (bx & 1); }

// Parsed and dequantised residual of one macroblock.
struct Residual {
  int32_t luma[3][16][16];  // 4x4 blocks by raster position in the macroblock, coefficients raster
  int32_t luma8[3][4][64];  // 8x8 blocks, coefficients column by column
  bool lumaCoded[3][16];
  int32_t chroma[2][8][16];
  bool chromaCoded[2][8];
  // Intra_16x16: each block's DC by raster position, and bit rp of lumaAc
  // set where the block's AC levels were read (luma[comp][rp] then holds
  // the whole block, its DC too, and lumaDc's is 0). The other blocks are
  // never cleared: a DC alone adds one value to its 16 samples.
  int32_t lumaDc[3][16];
  uint32_t lumaAc[3];
  // Bit 8 * k + b: chroma block b of component k has AC levels (chroma
  // holds every coded block whole either way).
  uint32_t chromaAc;
};

// Where a macroblock's samples lie: its first sample and row step per
// component. Its prediction takes the row one step above as y = -1 (in
// MBAFF a field macroblock's own parity, a bottom frame macroblock's the
// top one's last, as clause 6.4.12.2 derives it) and the samples left in
// the same rows as x = -1 (Table 6-4; the corner too, as libavcodec takes
// it also beside a field pair).
template <typename Pel> struct Place {
  Pel* org[3];
  int32_t rs[3];
};

// Outside MBAFF: macroblock addr of the frame or field.
template <typename Pel> Place<Pel> placeOf(const SliceCtx& c, uint32_t addr)
{
  const uint32_t mbx = addr % c.widthMbs, mby = addr / c.widthMbs;
  Place<Pel> p;
  for (int k = 0; k < 3; ++k) {
    const uint32_t w = k ? c.chromaWidth : 16, h = k ? c.chromaRows : 16;
    p.org[k] = basePlane<Pel>(c, k) + (size_t)mby * h * c.stride[k] + mbx * w;
    p.rs[k] = c.stride[k];
  }
  return p;
}

// A cache line asked for to be written (the instruction is a hint: where
// the processor lacks it, it does nothing).
inline void prefetchLineForWrite(const void* p)
{
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("prefetchw %0" : : "m"(*(const char*)p));
#else
  __builtin_prefetch(p, 1);
#endif
}

// The picture's own lines a coming macroblock writes: they were last
// touched a picture ago, and the first store into each otherwise waits for
// it (a macroblock's luma row of 16-bit samples is half a cache line, a
// chroma row of 4:2:0 a quarter, so a line serves two or four macroblocks
// and is asked for once, that many macroblocks ahead; rows of bytes serve
// twice as many). In MBAFF a pair's two macroblocks come one after the
// other and cover 32 rows together, frame or field: its lines are asked for
// at the top one.
template <typename Pel> inline void prefetchOwnLines(const SliceCtx& c, uint32_t addr)
{
  if (c.mbaff && (addr & 1)) return;
  const uint32_t mb = c.mbaff ? addr / 2 : addr, high = c.mbaff ? 2 : 1;
  const uint32_t mbx = mb % c.widthMbs, mby = mb / c.widthMbs * high;
  constexpr uint32_t lumaPerLine = 64 / (16 * sizeof(Pel));
  if (mbx % lumaPerLine) return;
  const size_t lumaRow = (size_t)mby * 16 * (size_t)c.stride[0];
  if (mbx + lumaPerLine < c.widthMbs) {
    const Pel* y = basePlane<Pel>(c, 0) + lumaRow + 16 * (mbx + lumaPerLine);
    for (uint32_t r = 0; r < 16 * high; ++r, y += c.stride[0]) prefetchLineForWrite(y);
  }
  // 16-bit 4:2:0 and 4:2:2: 4; 4:4:4: 2
  const uint32_t perLine = 64 / (c.chromaWidth * (uint32_t)sizeof(Pel));
  if (c.chromaFormat == 0 || mbx % perLine || mbx + perLine >= c.widthMbs) return;
  const size_t chromaRow = (size_t)mby * c.chromaRows * (size_t)c.stride[1];
  for (int k = 1; k < 3; ++k) {
    const Pel* p = basePlane<Pel>(c, k) + chromaRow + (size_t)c.chromaWidth * (mbx + perLine);
    for (uint32_t r = 0; r < c.chromaRows * high; ++r, p += c.stride[k]) prefetchLineForWrite(p);
  }
}

// In MBAFF: the top or bottom, frame or field macroblock of a pair.
template <typename Pel> Place<Pel> placeOfPair(const SliceCtx& c, uint32_t pair, bool bottom, bool field)
{
  const uint32_t px = pair % c.widthMbs, py = pair / c.widthMbs;
  Place<Pel> p;
  for (int k = 0; k < 3; ++k) {
    const int32_t w = k ? (int32_t)c.chromaWidth : 16, h = k ? (int32_t)c.chromaRows : 16, st = c.stride[k];
    Pel* pairTop = basePlane<Pel>(c, k) + (size_t)py * 2 * h * st + px * w;
    p.org[k] = pairTop + (field ? (bottom ? st : 0) : (bottom ? h * st : 0));
    p.rs[k] = field ? 2 * st : st;
  }
  return p;
}

// A macroblock with a neighbour of another slice (or outside the picture)
// is predicted in a copy of its available neighbours: the predictors read
// the row above and the column left whether or not they are available, and
// another worker may be writing those samples. Luma 32 wide with x = -1..23
// at columns 7..31, chroma 16 wide with x = -1..7 at columns 3..11; row 0
// holds y = -1.
template <typename Pel> struct Scratch {
  Pel luma[3][17 * 32];  // [1], [2]: Cb and Cr of 4:4:4
  Pel chroma[2][17 * 16];
  Place<Pel> place(bool c444)
  {
    Place<Pel> p;
    for (int k = 0; k < 3; ++k) {
      const bool lumaLike = k == 0 || c444;
      p.org[k] = lumaLike ? luma[k] + 32 + 8 : chroma[k - 1] + 16 + 4;
      p.rs[k] = lumaLike ? 32 : 16;
    }
    return p;
  }
};

// The neighbours of the macroblock at `from`: the left column from the
// picture, the row above (x = 0 of it at above[k]) from the picture or the
// kept bottom lines.
template <typename Pel>
void loadNeighbours(const SliceCtx& c, const Place<Pel>& from, const Pel* const above[3], const Place<Pel>& to, bool a,
                    bool b, bool cr, bool d)
{
  for (int k = 0; k < 3; ++k) {
    const bool lumaLike = k == 0 || c.c444;
    const int w = lumaLike ? 16 : (int)c.chromaWidth, h = lumaLike ? 16 : (int)c.chromaRows;
    const Pel* src = from.org[k];
    Pel* dst = to.org[k];
    const int32_t ps = from.rs[k], ds = to.rs[k];
    if (b) memcpy(dst - ds, above[k], sizeof(Pel) * (size_t)(lumaLike && cr ? 24 : w));
    if (d) dst[-ds - 1] = above[k][-1];
    if (a)
      for (int r = 0; r < h; ++r) dst[r * ds - 1] = src[(ptrdiff_t)r * ps - 1];
  }
}

template <typename Pel> void storeMacroblock(const SliceCtx& c, const Place<Pel>& from, const Place<Pel>& to)
{
  for (int k = 0; k < 3; ++k) {
    const bool lumaLike = k == 0 || c.c444;
    const int w = lumaLike ? 16 : (int)c.chromaWidth, h = lumaLike ? 16 : (int)c.chromaRows;
    for (int r = 0; r < h; ++r)
      memcpy(to.org[k] + (ptrdiff_t)r * to.rs[k], from.org[k] + r * from.rs[k], sizeof(Pel) * (size_t)w);
  }
}

// The kernels of a sample type.
inline void addResidualBlock(uint16_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size,
                             int32_t maxValue)
{
  AddResidualEntry(dst, stride, res, resStride, size, maxValue);
}
inline void addResidualBlock(uint8_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size,
                             int32_t maxValue)
{
  AddResidual8Entry(dst, stride, res, resStride, size, maxValue);
}
inline const IntraPredictor* intra4x4Set(const uint16_t*) { return Intra4x4Predictors(); }
inline const IntraPredictor8* intra4x4Set(const uint8_t*) { return Intra4x4Predictors8(); }
inline const IntraPredictor* intra8x8Set(const uint16_t*) { return Intra8x8Predictors(); }
inline const IntraPredictor8* intra8x8Set(const uint8_t*) { return Intra8x8Predictors8(); }
inline const IntraPredictor* intra16x16Set(const uint16_t*) { return Intra16x16Predictors(); }
inline const IntraPredictor8* intra16x16Set(const uint8_t*) { return Intra16x16Predictors8(); }
inline const IntraPredictor* chromaSet(const uint16_t*, bool c420)
{
  return c420 ? Chroma420Predictors() : Chroma422Predictors();
}
inline const IntraPredictor8* chromaSet(const uint8_t*, bool c420)
{
  return c420 ? Chroma420Predictors8() : Chroma422Predictors8();
}

template <typename Pel>
inline void addResidual(Pel* dst, int32_t stride, const int16_t* res, int32_t resStride, int w, int h, int32_t maxValue)
{
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      dst[y * stride + x] = (Pel)clip3(0, maxValue, dst[y * stride + x] + res[y * resStride + x]);
}

// Bit i set for each of the sixteen flags from `flags` that is true.
inline uint32_t codedMask(const bool* flags)
{
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags));
  return (uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_setzero_si128()));
#else
  uint32_t m = 0;
  for (int i = 0; i < 16; ++i) m |= (uint32_t)flags[i] << i;
  return m;
#endif
}

template <typename Pel> void add4x4(Pel* dst, int32_t stride, const int32_t* coeffs, int32_t maxValue)
{
  int16_t res[16];
  InverseTransform4x4Entry(coeffs, res);
  addResidualBlock(dst, stride, res, 4, 4, maxValue);
}

// An 8x8 block's residual added to its samples; with AVX2 the rows go
// from the registers into the samples, with no block of residuals between.
template <typename Pel> inline void add8x8(Pel* dst, int32_t stride, const int32_t* coeffs, int32_t maxValue)
{
#if defined(__AVX2__)
  __m256i r[8];
  for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + 8 * j));
  idct8x8Avx2(r);
  const __m256i round = _mm256_set1_epi32(32);
  const __m128i zero = _mm_setzero_si128(), maxv = _mm_set1_epi16((int16_t)maxValue);
  for (int m = 0; m < 8; ++m) {
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(r[m], round), 6);
    const __m128i res = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    Pel* row = dst + (ptrdiff_t)m * stride;
    if (sizeof(Pel) == 1) {
      const __m128i p = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(_mm_adds_epi16(p, res), p));
    } else {
      // Samples of up to 14 bits are positive 16-bit words.
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
      const __m128i sum = _mm_adds_epi16(p, res);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_min_epi16(_mm_max_epi16(sum, zero), maxv));
    }
  }
#else
  int16_t out[8 * 16];
  InverseTransform8x8Entry(coeffs, out);
  addResidualBlock(dst, stride, out, 16, 8, maxValue);
#endif
}

// The residual of a 4x4 block whose only coefficient is its DC: the
// inverse transform gives (dc + 32) >> 6 at every sample. Values past 16
// bits saturate: they are past any sample range either way.
inline int16_t dcResidual(int32_t dc)
{
  const int32_t v = (dc + 32) >> 6;
  return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Four rows of `cols` (8 or 16) samples, each 4-wide group g adding
// off[g] (0 leaves it as it is), clipped to [0, maxValue].
template <typename Pel>
inline void addDcRows(Pel* dst, int32_t stride, const int16_t* off, int cols, int32_t maxValue)
{
#if defined(__SSE2__)
  const __m128i o0 = _mm_setr_epi16(off[0], off[0], off[0], off[0], off[1], off[1], off[1], off[1]);
  const __m128i o1 = cols == 16 ? _mm_setr_epi16(off[2], off[2], off[2], off[2], off[3], off[3], off[3], off[3])
                                : _mm_setzero_si128();
  if (sizeof(Pel) == 1) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 4; ++y) {
      uint8_t* row = reinterpret_cast<uint8_t*>(dst + (ptrdiff_t)y * stride);
      if (cols == 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(v, zero), o0);
        const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(v, zero), o1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(lo, hi));
      } else {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
        const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(v, zero), o0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(lo, lo));
      }
    }
    return;
  }
  // Samples of up to 14 bits are positive 16-bit words.
  const __m128i zero = _mm_setzero_si128(), maxv = _mm_set1_epi16((int16_t)maxValue);
  for (int y = 0; y < 4; ++y) {
    __m128i* row = reinterpret_cast<__m128i*>(dst + (ptrdiff_t)y * stride);
    const __m128i a = _mm_adds_epi16(_mm_loadu_si128(row), o0);
    _mm_storeu_si128(row, _mm_min_epi16(_mm_max_epi16(a, zero), maxv));
    if (cols == 16) {
      const __m128i b = _mm_adds_epi16(_mm_loadu_si128(row + 1), o1);
      _mm_storeu_si128(row + 1, _mm_min_epi16(_mm_max_epi16(b, zero), maxv));
    }
  }
#else
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < cols; ++x) {
      Pel& p = dst[(ptrdiff_t)y * stride + x];
      p = (Pel)clip3(0, maxValue, p + off[x >> 2]);
    }
#endif
}

// One 4x4 block of a DC alone.
template <typename Pel> inline void addDc4x4(Pel* dst, int32_t stride, int32_t dc, int32_t maxValue)
{
  const int16_t v = dcResidual(dc);
#if defined(__SSE2__)
  const __m128i off = _mm_set1_epi16(v), zero = _mm_setzero_si128();
  if (sizeof(Pel) == 1) {
    for (int y = 0; y < 4; ++y) {
      uint8_t* row = reinterpret_cast<uint8_t*>(dst + (ptrdiff_t)y * stride);
      int32_t w;
      memcpy(&w, row, 4);
      const __m128i a = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), zero), off);
      w = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
      memcpy(row, &w, 4);
    }
    return;
  }
  const __m128i maxv = _mm_set1_epi16((int16_t)maxValue);
  for (int y = 0; y < 4; ++y) {
    Pel* row = dst + (ptrdiff_t)y * stride;
    const __m128i a = _mm_adds_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), off);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_min_epi16(_mm_max_epi16(a, zero), maxv));
  }
#else
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      Pel& p = dst[(ptrdiff_t)y * stride + x];
      p = (Pel)clip3(0, maxValue, p + v);
    }
#endif
}

// The neighbours each 4x4 block of an Intra_4x4 macroblock predicts from,
// by luma4x4BlkIdx, for each set of the macroblock's own (A left, B
// above, C above right, D above left): one load in place of a chain of
// branches on the block's place.
struct BlockAvail {
  uint8_t of4x4[2][2][2][2][16] = {};
  constexpr BlockAvail()
  {
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 2; ++c)
          for (int d = 0; d < 2; ++d)
            for (int blk = 0; blk < 16; ++blk) {
              const int bx = (blk & 1) + ((blk >> 2) & 1) * 2, by = ((blk >> 1) & 1) + ((blk >> 3) & 1) * 2;
              uint32_t avail = (bx > 0 || a ? (uint32_t)kAvailLeft : 0) | (by > 0 || b ? (uint32_t)kAvailTop : 0);
              if ((bx > 0 && by > 0) || (bx == 0 && by == 0 && d) || (bx == 0 && by > 0 && a) ||
                  (bx > 0 && by == 0 && b))
                avail |= kAvailTopLeft;
              if (by == 0 ? (bx < 3 ? b : c) : bx < 3 && blockIndex(bx + 1, by - 1) < blk) avail |= kAvailTopRight;
              of4x4[a][b][c][d][blk] = (uint8_t)avail;
            }
  }
};
constexpr BlockAvail kBlockAvail;

// The chroma residual of a macroblock: the blocks with AC levels through
// the inverse transform, those with a DC alone by their one value.
template <typename Pel>
void addChromaResidual(const Residual& res, Pel* const org[2], const int32_t rs[2], int chromaBlocks,
                       int32_t maxValue)
{
  static_assert(sizeof res.chromaCoded == 16, "two components of eight blocks");
  // Cb's eight flags then Cr's, of which the first chromaBlocks count.
  const uint32_t oneMask = (1u << chromaBlocks) - 1;
  const uint32_t coded = codedMask(res.chromaCoded[0]) & (oneMask | oneMask << 8);
  for (uint32_t full = coded & res.chromaAc; full; full &= full - 1) {
    const int k = __builtin_ctz(full) >> 3, b = __builtin_ctz(full) & 7;
    add4x4(org[k] + (ptrdiff_t)4 * (b >> 1) * rs[k] + 4 * (b & 1), rs[k], res.chroma[k][b], maxValue);
  }
  const uint32_t dcOnly = coded & ~res.chromaAc;
  if (!dcOnly) return;
  for (int k = 0; k < 2; ++k) {
    const uint32_t mine = dcOnly >> (8 * k) & oneMask;
    if (!mine) continue;
    for (int by = 0; 2 * by < chromaBlocks; ++by) {
      const uint32_t pair = mine >> (2 * by) & 3;
      if (!pair) continue;
      const int16_t off[2] = {(pair & 1) ? dcResidual(res.chroma[k][2 * by][0]) : (int16_t)0,
                              (pair & 2) ? dcResidual(res.chroma[k][2 * by + 1][0]) : (int16_t)0};
      addDcRows(org[k] + (ptrdiff_t)4 * by * rs[k], rs[k], off, 8, maxValue);
    }
  }
}

// 64 coefficients to zero in vector stores: the string store the compiler
// makes of a memset costs more than its 256 bytes at this rate (the empty
// statement keeps the loop from being turned back into one).
inline void clear64(int32_t* c)
{
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 16) {
    _mm_storeu_si128((__m128i*)(c + i), z);
    _mm_storeu_si128((__m128i*)(c + i + 4), z);
    _mm_storeu_si128((__m128i*)(c + i + 8), z);
    _mm_storeu_si128((__m128i*)(c + i + 12), z);
    __asm__ volatile("" ::: );
  }
#else
  memset(c, 0, 64 * sizeof(int32_t));
#endif
}

// The CAVLC syntax of the macroblock layer, as the shared macroblock
// decoder asks for it: a Reader with the elements read their CAVLC way.
struct CavlcSyntax : Reader {
  uint32_t chromaFormat = 1;
  int chromaHigh = 2;  // rows of 4x4 chroma blocks

  bool atEnd() const { return pos() >= end; }
  // 1 when the stop bit follows the macroblock (its pair in MBAFF is whole).
  int endOfSlice(uint32_t, bool) const { return pos() == end ? 1 : 0; }
  void beginMb(MbRecord&) {}
  uint32_t fieldFlag(const MbRecord*, const MbRecord*) { return bit(); }
  uint32_t mbType(const MbRecord&, const Neighbours&)
  {
    const uint32_t t = ue();
    return t > 25 ? ~0u : t;
  }
  Reader& pcmBegin() { return *this; }
  void pcmEnd(const Reader&, MbRecord&) {}
  uint32_t transform8x8(const Neighbours&) { return bit(); }
  uint32_t prevIntraPred() { return bit(); }
  uint32_t remIntraPred() { return bits(3); }
  uint32_t chromaPredMode(const Neighbours&) { return ue(); }
  bool codedBlockPattern(const MbRecord&, const Neighbours&, bool c444, int* luma, int* chroma)
  {
    const uint32_t code = ue();
    if (code > (c444 ? 15u : 47u)) return false;
    *luma = c444 ? kIntraCbp444[code] : kIntraCbp[code] & 15;
    *chroma = c444 ? 0 : kIntraCbp[code] >> 4;
    return true;
  }
  // mb_qp_delta within [-limit - 1, limit]; INT32_MIN past it.
  int32_t qpDelta(int32_t limit)
  {
    const int32_t d = se();
    return d < -limit - 1 || d > limit ? INT32_MIN : d;
  }
  void noQpDelta() {}

  // One 4x4 block of kind `cat` (kCatLumaDc, kCatLumaAc, kCatLuma4x4,
  // kCatChromaAc) at (bx, by) of component comp into `levels` by scan
  // position (AC blocks from position 1); *coded when it has coefficients.
  bool block(int cat, MbRecord& m, const Neighbours& n, int comp, int bx, int by, int16_t* levels, bool* coded)
  {
    const bool chroma = cat == kCatChromaAc;
    const int wide = chroma ? 2 : 4, high = chroma ? chromaHigh : 4;
    uint8_t total = 0;
    if (!readBlock(*this, blockNc(m, n, comp, bx, by, wide, high), cat == kCatLumaDc || cat == kCatLuma4x4 ? 16 : 15,
                   levels, &total))
      return false;
    if (cat != kCatLumaDc) m.totalCoeff[comp][wide * by + bx] = total;
    *coded = total != 0;
    return true;
  }
  // An 8x8 block: its four interleaved 4x4 blocks into 64 levels, 16 for
  // each 4x4 block (8x8 scan index 4 * k + j at 16 * j + k: readResidual
  // places them so; no interleave here), written only when *coded.
  bool block8x8(MbRecord& m, const Neighbours& n, int comp, int b8, int16_t* levels64, bool* coded)
  {
    // The block kernel writes only coded blocks: the others are cleared.
    bool anyCoded = false;
    for (int j = 0; j < 4; ++j) {
      int bx, by;
      blockXY(4 * b8 + j, &bx, &by);
      bool any;
      if (!block(kCatLuma4x4, m, n, comp, bx, by, levels64 + 16 * j, &any)) return false;
      if (!any) memset(levels64 + 16 * j, 0, 16 * sizeof(int16_t));
      anyCoded |= any;
    }
    *coded = anyCoded;
    return true;
  }
  // TotalCoeff of each block's neighbours by component, as blockNc reads
  // them: block (bx, by) at 8 * (1 + by) + 1 + bx, the blocks above in row
  // 0 and those on the left in column 0, 64 where the neighbour is not
  // available. nC is then one sum and one conditional move, with no branch
  // on the block's place (which the predictor sees in no fixed order
  // between the stream's own branches).
  static constexpr uint8_t kNoNeighbour = 64;
  uint8_t nz[3][8 * 5];
  // The sizes fixed: the loops unrolled, no exit to predict.
  template <int wide, int high> void nzBegin(const MbRecord& m, const Neighbours& n, int comp)
  {
    uint8_t* z = nz[comp];
    if (n.b)
      memcpy(z + 1, &n.b->totalCoeff[comp][wide * (high - 1)], wide);
    else
      memset(z + 1, kNoNeighbour, wide);
    for (int by = 0; by < high; ++by) memcpy(z + 8 * (1 + by) + 1, &m.totalCoeff[comp][wide * by], wide);
    if (!n.aTop) {
      for (int by = 0; by < high; ++by) z[8 * (1 + by)] = kNoNeighbour;
    } else if (!n.mbaff || n.aField == n.field) {
      // Row by row beside it (Neighbours::left's first case).
      const MbRecord* a = n.bottom ? n.aBottom : n.aTop;
      for (int by = 0; by < high; ++by) z[8 * (1 + by)] = a->totalCoeff[comp][wide * by + wide - 1];
    } else {
      for (int by = 0; by < high; ++by) {
        int yM;
        const MbRecord* a = n.left(4 * by, 4 * high, &yM);
        z[8 * (1 + by)] = a->totalCoeff[comp][wide * (yM / 4) + wide - 1];
      }
    }
  }
  // Only for the blocks the macroblock reads: `luma` when its luma-like
  // blocks are read, `chromaAc` when its chroma AC blocks are.
  void residualBegin(const MbRecord& m, const Neighbours& n, bool luma, bool chromaAc)
  {
    if (chromaFormat == 3) {
      if (luma)
        for (int comp = 0; comp < 3; ++comp) nzBegin<4, 4>(m, n, comp);
      return;
    }
    if (luma) nzBegin<4, 4>(m, n, 0);
    if (!chromaAc) return;
    if (chromaFormat == 1) {
      nzBegin<2, 2>(m, n, 1);
      nzBegin<2, 2>(m, n, 2);
    } else if (chromaFormat == 2) {
      nzBegin<2, 4>(m, n, 1);
      nzBegin<2, 4>(m, n, 2);
    }
  }
  // The block kernel puts each level in its place in s.out as it reads it
  // (scan index j of the 4x4 block at s.place[from + j]), clearing s.out
  // before the first (when *cleared is not yet set); dequantPlaced then
  // dequantises the block across lanes.
  struct ScaledOut {
    ScaledBlock s;
    int from;
    bool whole;  // the 64 coefficients of an 8x8 block
    bool* cleared;
    void clear() const
    {
      if (*cleared) return;
      *cleared = true;
      if (whole)
        clear64(s.out);
      else
        memset(s.out, 0, 16 * sizeof(int32_t));
    }
    __attribute__((always_inline)) void set(int j, int16_t level) const { s.out[s.place[from + j]] = level; }
  };
  // A block like block(), its levels through `o`.
  template <class Out>
  bool blockTo(int cat, MbRecord& m, const Neighbours& n, int comp, int bx, int by, const Out& o, bool* coded)
  {
    const bool chroma = cat == kCatChromaAc;
    const int wide = chroma ? 2 : 4;
    // blockNc's answer from the neighbours' counts (see nz).
    uint8_t* const z = &nz[comp][8 * (1 + by) + 1 + bx];
    const int32_t sum = z[-1] + z[-8];
    // Both there: their mean; one: 64 + its count, whose low bits are the
    // count (at most 16); neither: 128, whose low bits are 0.
    const int32_t nC = (sum < kNoNeighbour ? (sum + 1) >> 1 : sum) & 31;
    (void)n;
    int total = 0;
    if (cavlcblock::decodeBlockInline(&p, nC, cat == kCatLumaDc || cat == kCatLuma4x4 ? 16 : 15, o, &total) != 0 ||
        past())
      return false;
    if (cat != kCatLumaDc) {
      m.totalCoeff[comp][wide * by + bx] = (uint8_t)total;
      *z = (uint8_t)total;
    }
    *coded = total != 0;
    return true;
  }
  // A 4x4 block as block() reads it, its levels dequantised into s.out
  // (cleared first when `clear`, else only its coded places written).
  bool blockScaled(int cat, MbRecord& m, const Neighbours& n, int comp, int bx, int by, const ScaledBlock& s,
                   bool clear, bool* coded)
  {
    // Without `clear`, s.out is taken as cleared already, its DC (if any)
    // scaled: AC blocks hold no level at place 0.
    bool cleared = !clear;
    if (!blockTo(cat, m, n, comp, bx, by, ScaledOut{s, 0, false, &cleared}, coded)) return false;
    if (*coded) dequantPlaced(s, 16, cat == kCatLumaAc || cat == kCatChromaAc ? 1 : 0);
    return true;
  }
  // An 8x8 block dequantised into s.out (place: the byBlock order, 16 * j +
  // k for index k of its 4x4 block j).
  bool block8x8Scaled(MbRecord& m, const Neighbours& n, int comp, int b8, const ScaledBlock& s, bool* coded)
  {
    bool cleared = false;
    for (int j = 0; j < 4; ++j) {
      int bx, by;
      blockXY(4 * b8 + j, &bx, &by);
      bool any;
      if (!blockTo(kCatLuma4x4, m, n, comp, bx, by, ScaledOut{s, 16 * j, true, &cleared}, &any)) return false;
    }
    *coded = cleared;
    if (cleared) dequantPlaced(s, 64, 0);
    return true;
  }
  // Chroma DC of component k (0 Cb, 1 Cr) by scan position.
  bool chromaDc(MbRecord&, const Neighbours&, int, int16_t* dc, bool* coded)
  {
    int count = 0;
    if (cavlcblock::decodeChromaDcInline(&p, chromaFormat != 1, dc, &count) != 0 || past()) return false;
    *coded = count != 0;
    return true;
  }
};

#include "cabac_mb.inc"
#include "cabac_pbslice.inc"

template <typename Pel> int32_t decodePcm(const SliceCtx& c, Reader& r, const Place<Pel>& p, MbRecord& m)
{
  while (r.pos() % 8) r.bit();
  const uint32_t samples = 256 + 2 * c.chromaWidth * c.chromaRows;
  if (r.pos() + samples * c.bitDepth > r.end) return kBad;
  for (int i = 0; i < 256; ++i) p.org[0][(ptrdiff_t)(i / 16) * p.rs[0] + i % 16] = (Pel)r.bits((int)c.bitDepth);
  for (int k = 1; k < 3; ++k)
    for (uint32_t i = 0; i < c.chromaWidth * c.chromaRows; ++i)
      p.org[k][(ptrdiff_t)(i / c.chromaWidth) * p.rs[k] + i % c.chromaWidth] = (Pel)r.bits((int)c.bitDepth);
  m.mbKind = kMbPcm;
  m.transform8x8 = 0;
  memset(m.totalCoeff, 16, sizeof m.totalCoeff);
  memset(m.intraPredModes, 2, sizeof m.intraPredModes);
  // The deblocking pass filters I_PCM samples with qP 0.
  m.qpY = 0;
  m.qpCb = (int8_t)chromaQp(0, c.pps->chroma_qp_index_offset, c.qpBdOffset);
  m.qpCr = (int8_t)chromaQp(0, c.pps->second_chroma_qp_index_offset, c.qpBdOffset);
  return 0;
}

// Intra4x4PredMode / Intra8x8PredMode of the block at (bx, by) (clauses 8.3.1.1, 8.3.2.1).
int8_t predictedMode(const MbRecord& m, const Neighbours& n, int bx, int by)
{
  int a, b;
  if (bx > 0) {
    a = m.intraPredModes[4 * by + bx - 1];
  } else if (n.aTop) {
    int yM;
    a = n.left(4 * by, 16, &yM)->intraPredModes[4 * (yM / 4) + 3];
  } else {
    return 2;
  }
  if (by > 0)
    b = m.intraPredModes[4 * (by - 1) + bx];
  else if (n.b)
    b = n.b->intraPredModes[12 + bx];
  else
    return 2;
  return (int8_t)(a < b ? a : b);
}

// Where an 8x8 block's levels go in its coefficients (column by column,
// 8 * column + row), by their index in the levels: the 8x8 scan index, or
// with `byBlock` 16 * j + k for scan index 4 * k + j (CAVLC's four
// interleaved 4x4 blocks one after the other).
struct Places8x8 {
  uint8_t at[2][2][64];  // [field][byBlock]
  constexpr Places8x8() : at{}
  {
    for (int f = 0; f < 2; ++f)
      for (int b = 0; b < 2; ++b)
        for (int idx = 0; idx < 64; ++idx) {
          const int k = b ? 4 * (idx % 16) + idx / 16 : idx;
          const int pos = f ? kField8x8[k] : kZigzag8x8[k];
          at[f][b][idx] = (uint8_t)(8 * (pos % 8) + pos / 8);
        }
  }
};
constexpr Places8x8 kPlaces8x8;
inline const uint8_t* placesOf8x8(bool field, bool byBlock) { return kPlaces8x8.at[field][byBlock]; }

// The residual of a macroblock (clause 7.3.5.3), dequantised as it is
// read: mbType 0 for every kind without the Intra_16x16 DC block; inter
// macroblocks scale with the inter lists.
template <class Syntax>
int32_t readResidual(const SliceCtx& c, Syntax& r, MbRecord& m, const Neighbours& n, uint32_t mbType, bool t8,
                     int cbpLuma, int cbpChroma, int32_t qp, int32_t qpCb, int32_t qpCr, bool inter, Residual& res,
                     const uint8_t* scan4, const uint8_t* scan8)
{
  const int lumaLike = c.c444 ? 3 : 1;
  const int chromaBlocks = c.c444 ? 0 : c.chromaRows / 4 * 2;
  const int list4 = inter ? 3 : 0;
  // CAVLC gives each 4x4 block's 16 levels together (see block8x8).
  const uint8_t* place8 =
      placesOf8x8(scan8 == kField8x8, std::is_same<Syntax, CavlcSyntax>::value);
  // Luma, and in 4:4:4 Cb and Cr the same way with their own QP and
  // scaling lists.
  int16_t levels[16];
  r.residualBegin(m, n, mbType != 0 || (cbpLuma & 15), (cbpChroma & 2) && !c.c444);
  memset(res.lumaCoded, 0, sizeof res.lumaCoded);
  for (int comp = 0; comp < lumaLike; ++comp) {
    const int32_t qP = (comp == 0 ? qp : comp == 1 ? qpCb : qpCr) + c.qpBdOffset, m6 = qP % 6;
    const int16_t* ls8 = c.ls.v + (inter ? kLevelScaleInter8x8 : 0) + 384 * comp + 64 * m6;
    const Dequant dq4(c, qP, 4), dq8(c, qP, 6);
    const int16_t* ls4 = levelScales4(c, comp + list4, m6);
    int32_t dcY[16] = {};
    bool anyDc = false;
    if (mbType != 0) {
      bool total = false;
      if (!r.block(kCatLumaDc, m, n, comp, 0, 0, levels, &total)) return kBad;
      if (total) {
        // Clause 8.5.10: the Hadamard transform of the DC levels, then scaling.
        int32_t cm[16] = {}, t[16];
        for (int k = 0; k < 16; ++k) cm[scan4[k]] = levels[k];
        for (int i = 0; i < 4; ++i) {
          const int32_t* row = cm + 4 * i;
          t[4 * i + 0] = row[0] + row[1] + row[2] + row[3];
          t[4 * i + 1] = row[0] + row[1] - row[2] - row[3];
          t[4 * i + 2] = row[0] - row[1] - row[2] + row[3];
          t[4 * i + 3] = row[0] - row[1] + row[2] - row[3];
        }
        const int32_t ls = levelScale4(c, comp + list4, m6, 0);
        for (int j = 0; j < 4; ++j) {
          const int32_t a = t[j], b = t[4 + j], cc = t[8 + j], d = t[12 + j];
          const int32_t f[4] = {a + b + cc + d, a + b - cc - d, a - b - cc + d, a - b + cc - d};
          for (int i = 0; i < 4; ++i) dcY[4 * i + j] = scale8(c, (int64_t)f[i] * ls, qP);
        }
        anyDc = true;
      }
    }
    // Blocks are cleared only when coefficients go into them: the rest are
    // marked uncoded and never read.
    if (t8 && mbType == 0) {
      // 8x8 blocks by their own count: no walk over the 4x4 places.
      for (int b8 = 0; b8 < 4; ++b8) {
        if (!(cbpLuma & (1 << b8))) continue;
        bool coded = false;
        if (!r.block8x8Scaled(m, n, comp, b8, ScaledBlock{dq8, ls8, place8, res.luma8[comp][b8]}, &coded))
          return kBad;
        if (coded) res.lumaCoded[comp][b8] = true;
      }
      continue;
    }
    if (mbType == 0 && !t8) {
      // The 4x4 blocks of the coded 8x8 quadrants only, in the same order:
      // the others' blocks stay marked uncoded and are never read.
      for (uint32_t quads = (uint32_t)cbpLuma & 15u; quads; quads &= quads - 1) {
        const int b8 = __builtin_ctz(quads);
        for (int blk = 4 * b8; blk < 4 * b8 + 4; ++blk) {
          int bx, by;
          blockXY(blk, &bx, &by);
          const int rp = 4 * by + bx;
          bool total = false;
          if (!r.blockScaled(kCatLuma4x4, m, n, comp, bx, by, ScaledBlock{dq4, ls4, scan4, res.luma[comp][rp]}, true,
                             &total))
            return kBad;
          if (total) res.lumaCoded[comp][rp] = true;
        }
      }
      continue;
    }
    if (mbType != 0 && !t8) {
      // Intra_16x16: the DCs apart (see Residual::lumaDc), then the AC
      // blocks in block order when they are coded (all of them or none),
      // each cleared only when it has levels.
      memcpy(res.lumaDc[comp], dcY, sizeof dcY);
      res.lumaAc[comp] = 0;
      if (!(cbpLuma & 15)) continue;
      for (int blk = 0; blk < 16; ++blk) {
        int bx, by;
        blockXY(blk, &bx, &by);
        const int rp = 4 * by + bx;
        bool total = false;
        if (!r.blockScaled(kCatLumaAc, m, n, comp, bx, by, ScaledBlock{dq4, ls4, scan4, res.luma[comp][rp]}, true,
                           &total))
          return kBad;
        if (total) {
          res.luma[comp][rp][0] = dcY[rp];
          res.lumaDc[comp][rp] = 0;
          res.lumaAc[comp] |= 1u << rp;
        }
      }
      continue;
    }
    for (int blk = 0; blk < 16; ++blk) {
      int bx, by;
      blockXY(blk, &bx, &by);
      const int rp = 4 * by + bx;
      int32_t* coeffs = res.luma[comp][rp];
      if (mbType != 0) {
        memset(coeffs, 0, 16 * sizeof(int32_t));
        coeffs[0] = dcY[rp];
        res.lumaCoded[comp][rp] = anyDc && dcY[rp] != 0;
      }
      if (!(cbpLuma & (1 << (blk >> 2)))) continue;
      if (t8) {
        if (blk & 3) continue;
        bool coded = false;
        if (!r.block8x8Scaled(m, n, comp, blk >> 2, ScaledBlock{dq8, ls8, place8, res.luma8[comp][blk >> 2]}, &coded))
          return kBad;
        if (coded) res.lumaCoded[comp][blk >> 2] = true;
        continue;
      }
      bool total = false;
      if (!r.blockScaled(mbType != 0 ? kCatLumaAc : kCatLuma4x4, m, n, comp, bx, by,
                         ScaledBlock{dq4, ls4, scan4, coeffs}, mbType == 0, &total))
        return kBad;
      if (total) res.lumaCoded[comp][rp] = true;
    }
  }

  // Chroma: DC then AC of both components.
  // As for luma: a chroma block is cleared when its DC or first AC
  // coefficient goes in.
  bool chromaCleared[2][8] = {};
  memset(res.chromaCoded, 0, sizeof res.chromaCoded);
  res.chromaAc = 0;
  if (cbpChroma && !c.c444) {
    for (int k = 0; k < 2; ++k) {
      int16_t dc[8] = {};
      bool count = false;
      if (!r.chromaDc(m, n, k, dc, &count)) return kBad;
      if (!count) continue;
      const int32_t qPc = (k ? qpCr : qpCb) + c.qpBdOffset;
      if (c.chromaFormat == 1) {
        // Clause 8.5.11.2, 4:2:0: ((f * LevelScale) << (qP / 6)) >> 5.
        const int32_t f[4] = {dc[0] + dc[1] + dc[2] + dc[3], dc[0] - dc[1] + dc[2] - dc[3],
                              dc[0] + dc[1] - dc[2] - dc[3], dc[0] - dc[1] - dc[2] + dc[3]};
        const int64_t ls = levelScale4(c, 1 + k + list4, qPc % 6, 0);
        for (int b = 0; b < 4; ++b) {
          memset(res.chroma[k][b], 0, sizeof res.chroma[k][b]);
          chromaCleared[k][b] = true;
          res.chroma[k][b][0] = bound(c, ((int64_t)f[b] * ls * ((int64_t)1 << (qPc / 6))) >> 5);
          res.chromaCoded[k][b] = res.chroma[k][b][0] != 0;
        }
      } else {
        // 4:2:2: the 2x4 transform at qP,DC = QP'c + 3, on the levels in scan order.
        int32_t scanned[8], out[8];
        for (int i = 0; i < 8; ++i) scanned[i] = dc[i];
        ChromaDc422(scanned, levelScale4(c, 1 + k + list4, (qPc + 3) % 6, 0), qPc + 3, out);
        for (int b = 0; b < 8; ++b) {
          memset(res.chroma[k][b], 0, sizeof res.chroma[k][b]);
          chromaCleared[k][b] = true;
          res.chroma[k][b][0] = bound(c, out[b]);
        }
        for (int b = 0; b < 8; ++b) res.chromaCoded[k][b] = res.chroma[k][b][0] != 0;
      }
    }
  }
  if ((cbpChroma & 2) && !c.c444) {
    for (int k = 0; k < 2; ++k) {
      const int32_t qPc = (k ? qpCr : qpCb) + c.qpBdOffset, mc = qPc % 6;
      const Dequant dq4(c, qPc, 4);
      const int16_t* ls4 = levelScales4(c, 1 + k + list4, mc);
      for (int b = 0; b < chromaBlocks; ++b) {
        const int bx = b & 1, by = b >> 1;
        bool total = false;
        if (!r.blockScaled(kCatChromaAc, m, n, 1 + k, bx, by, ScaledBlock{dq4, ls4, scan4, res.chroma[k][b]},
                           !chromaCleared[k][b], &total))
          return kBad;
        if (total) {
          res.chromaCoded[k][b] = true;
          res.chromaAc |= 1u << (8 * k + b);
        }
      }
    }
  }

  return 0;
}

template <class Syntax, typename Pel>
int32_t decodeMacroblock(SliceCtx& c, Syntax& r, uint32_t addr, int32_t* qp, MbRecord* mbs, Residual& res,
                         Scratch<Pel>& scratch)
{
  MbRecord& m = mbs[c.mbOffset + addr];
  // A macroblock before this one is of the same slice when it is not before
  // the slice's first: its record is never read otherwise, as another
  // worker may be decoding its slice.
  auto same = [&](uint32_t a) { return a >= c.firstMb ? &mbs[c.mbOffset + a] : nullptr; };
  Neighbours n{};
  Place<Pel> place;
  const uint8_t* scan4 = c.scan4;
  const uint8_t* scan8 = c.scan8;
  if (!c.mbaff) {
    const uint32_t mbx = addr % c.widthMbs, mby = addr / c.widthMbs;
    n.aTop = n.aBottom = mbx > 0 ? same(addr - 1) : nullptr;
    n.b = mby > 0 ? same(addr - c.widthMbs) : nullptr;
    n.c = mby > 0 && mbx + 1 < c.widthMbs && same(addr - c.widthMbs + 1);
    n.d = mby > 0 && mbx > 0 && same(addr - c.widthMbs - 1);
    m.fieldMb = c.field;
    place = placeOf<Pel>(c, addr);
  } else {
    // Pairs: macroblocks 2p and 2p + 1; the pair's structure comes with its top one.
    const uint32_t pair = addr / 2, px = pair % c.widthMbs, py = pair / c.widthMbs;
    const bool bottom = addr & 1;
    auto pairTop = [&](uint32_t q) { return same(2 * q); };
    MbRecord* left = px > 0 ? pairTop(pair - 1) : nullptr;
    MbRecord* up = py > 0 ? pairTop(pair - c.widthMbs) : nullptr;
    m.fieldMb = bottom ? mbs[addr - 1].fieldMb : (uint8_t)r.fieldFlag(left, up);
    const bool field = m.fieldMb;
    n.mbaff = true;
    n.field = field;
    n.bottom = bottom;
    n.aTop = left;
    n.aBottom = left ? left + 1 : nullptr;
    n.aField = left && left->fieldMb;
    if (!field && bottom)
      n.b = &mbs[addr - 1];
    else
      n.b = up ? (field && !bottom && up->fieldMb ? up : up + 1) : nullptr;
    n.c = !(bottom && !field) && py > 0 && px + 1 < c.widthMbs && pairTop(pair - c.widthMbs + 1);
    n.d = !field && bottom ? left != nullptr : py > 0 && px > 0 && pairTop(pair - c.widthMbs - 1);
    place = placeOfPair<Pel>(c, pair, bottom, field);
    if (field) {
      scan4 = kField4x4;
      scan8 = kField8x8;
    }
  }
  m.sliceNum = c.sliceNum;
  m.disableDeblockingFilterIdc = c.disableDeblock;
  m.filterOffsetA = c.alphaOffset;
  m.filterOffsetB = c.betaOffset;
  // The neighbours intra prediction reads (their samples and modes); the
  // syntax contexts keep every one of the slice. Under constrained intra
  // prediction the inter-coded ones are missing (P and B slices, which are
  // never MBAFF here).
  Neighbours intraN;
  const Neighbours* pn = &n;
  if (c.constrainedIntra) {
    auto intraOnly = [&](MbRecord* x) { return x && isIntraKind(x->mbKind) ? x : nullptr; };
    intraN = n;
    intraN.aTop = intraN.aBottom = intraOnly(n.aTop);
    intraN.b = intraOnly(n.b);
    intraN.c = n.c && intraOnly(&mbs[c.mbOffset + addr - c.widthMbs + 1]);
    intraN.d = n.d && intraOnly(&mbs[c.mbOffset + addr - c.widthMbs - 1]);
    pn = &intraN;
  }

  r.beginMb(m);
  const uint32_t mbType = r.mbType(m, n);
  if (mbType > 25) return kBad;
  if (mbType == 25) {
    Reader& bits = r.pcmBegin();
    if (decodePcm(c, bits, place, m) != 0) return kBad;
    r.pcmEnd(bits, m);
    return 0;
  }

  int cbpLuma, cbpChroma, mode16 = 0;
  bool t8 = false;
  memset(m.totalCoeff, 0, sizeof m.totalCoeff);
  if (mbType == 0) {
    t8 = c.pps->transform_8x8_mode_flag && r.transform8x8(n);
    m.mbKind = kMbINxN;
    for (int blk = 0; blk < 16; blk += t8 ? 4 : 1) {
      int bx, by;
      blockXY(blk, &bx, &by);
      const bool usePred = r.prevIntraPred();
      const int32_t rem = usePred ? 0 : (int32_t)r.remIntraPred();
      const int8_t pred = predictedMode(m, *pn, bx, by);
      const int8_t mode = usePred ? pred : (int8_t)(rem < pred ? rem : rem + 1);
      m.intraPredModes[4 * by + bx] = mode;
      if (t8) m.intraPredModes[4 * by + bx + 1] = m.intraPredModes[4 * by + bx + 4] = m.intraPredModes[4 * by + bx + 5] = mode;
    }
  } else {
    m.mbKind = (uint8_t)(kMbINxN + mbType);
    mode16 = (int)(mbType - 1) % 4;
    memset(m.intraPredModes, 2, sizeof m.intraPredModes);
  }
  m.transform8x8 = t8;
  const uint32_t chromaMode = c.c444 ? 0 : r.chromaPredMode(n);
  if (chromaMode > 3) return kBad;
  m.intraChromaPredMode = (uint8_t)chromaMode;
  if (mbType == 0) {
    if (!r.codedBlockPattern(m, n, c.c444, &cbpLuma, &cbpChroma)) return kBad;
  } else {
    cbpChroma = (int)((mbType - 1) / 4) % 3;
    cbpLuma = mbType >= 13 ? 15 : 0;
  }
  m.cbpLuma = (uint8_t)cbpLuma;
  m.cbpChroma = (uint8_t)cbpChroma;
  if (cbpLuma || cbpChroma || mbType != 0) {
    const int32_t delta = r.qpDelta(25 + c.qpBdOffset / 2);
    if (delta == INT32_MIN) return kBad;
    *qp = (*qp + delta + 52 + 2 * c.qpBdOffset) % (52 + c.qpBdOffset) - c.qpBdOffset;
  } else {
    r.noQpDelta();
  }
  if (r.past()) return kBad;
  m.qpY = (int8_t)*qp;
  const int32_t qpCb = chromaQp(*qp, c.pps->chroma_qp_index_offset, c.qpBdOffset);
  const int32_t qpCr = chromaQp(*qp, c.pps->second_chroma_qp_index_offset, c.qpBdOffset);
  m.qpCb = (int8_t)qpCb;
  m.qpCr = (int8_t)qpCr;

  const int lumaLike = c.c444 ? 3 : 1;
  const int chromaBlocks = c.c444 ? 0 : c.chromaRows / 4 * 2;
  if (readResidual(c, r, m, n, mbType, t8, cbpLuma, cbpChroma, *qp, qpCb, qpCr, false, res, scan4, scan8) != 0)
    return kBad;

  // Reconstruction (clauses 8.3 and 8.5), in the picture when every
  // neighbour the predictors read is there: the samples around the
  // macroblock in its own rows (Table 6-4 with the row step of a field
  // macroblock). Otherwise in the scratch copy.
  const uint32_t haveA = pn->aTop ? (uint32_t)kAvailLeft : 0, haveB = pn->b ? (uint32_t)kAvailTop : 0;
  const uint32_t haveC = pn->c ? (uint32_t)kAvailTopRight : 0, haveD = pn->d ? (uint32_t)kAvailTopLeft : 0;
  // The row above may be being deblocked already: its kept bottom line then.
  const bool keptAbove = c.topLines[0] && (haveB | haveC | haveD);
  const bool inPlace = haveA && haveB && haveD && !keptAbove;
  Place<Pel> work = place;
  if (!inPlace) {
    work = scratch.place(c.c444);
    const Pel* above[3];
    for (int k = 0; k < 3; ++k)
      above[k] = keptAbove ? topLine<Pel>(c, k, addr % c.widthMbs, addr / c.widthMbs - 1) : place.org[k] - place.rs[k];
    loadNeighbours(c, place, above, work, haveA, haveB, haveC, haveD);
  }
  auto at = [&](int k, int x, int y) { return work.org[k] + (ptrdiff_t)y * work.rs[k] + x; };
  for (int comp = 0; comp < lumaLike; ++comp) {
    if (mbType == 0 && !t8) {
      const uint8_t* const availOf = kBlockAvail.of4x4[haveA ? 1 : 0][haveB ? 1 : 0][haveC ? 1 : 0][haveD ? 1 : 0];
      for (int blk = 0; blk < 16; ++blk) {
        int bx, by;
        blockXY(blk, &bx, &by);
        const uint32_t avail = availOf[blk];
        Pel* dst = at(comp, 4 * bx, 4 * by);
        intra4x4Set(dst)[m.intraPredModes[4 * by + bx]](c.bitDepth, avail, dst, work.rs[comp]);
        if (res.lumaCoded[comp][4 * by + bx]) add4x4(dst, work.rs[comp], res.luma[comp][4 * by + bx], c.maxValue);
      }
    } else if (t8) {
      for (int b8 = 0; b8 < 4; ++b8) {
        const int bx = b8 & 1, by = b8 >> 1;
        uint32_t avail = (bx ? (uint32_t)kAvailLeft : haveA) | (by ? (uint32_t)kAvailTop : haveB);
        if (b8 == 0)
          avail |= haveD;
        else if (b8 == 1)
          avail |= haveB ? (uint32_t)kAvailTopLeft : 0;
        else if (b8 == 2)
          avail |= haveA ? (uint32_t)kAvailTopLeft : 0;
        else
          avail |= kAvailTopLeft;
        if (b8 == 0)
          avail |= haveB ? (uint32_t)kAvailTopRight : 0;
        else if (b8 == 1)
          avail |= haveC;
        else if (b8 == 2)
          avail |= kAvailTopRight;
        Pel* dst = at(comp, 8 * bx, 8 * by);
        intra8x8Set(dst)[m.intraPredModes[8 * by + 2 * bx]](c.bitDepth, avail, dst, work.rs[comp]);
        if (res.lumaCoded[comp][b8]) add8x8(dst, work.rs[comp], res.luma8[comp][b8], c.maxValue);
      }
    } else {
      intra16x16Set(work.org[0])[mode16](c.bitDepth, haveA | haveB | haveD, at(comp, 0, 0), work.rs[comp]);
      const uint32_t ac = res.lumaAc[comp];
      for (uint32_t coded = ac; coded; coded &= coded - 1) {
        const int rp = __builtin_ctz(coded);
        add4x4(at(comp, 4 * (rp & 3), 4 * (rp >> 2)), work.rs[comp], res.luma[comp][rp], c.maxValue);
      }
      // The blocks of a DC alone (the others' DC is 0 here), a row of four
      // at a time: no branch on a block's own value.
      int16_t off[16];
#if defined(__SSE2__)
      const __m128i round = _mm_set1_epi32(32);
      const int32_t* dc = res.lumaDc[comp];
      auto four = [&](int i) {
        return _mm_srai_epi32(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dc + i)), round), 6);
      };
      const __m128i lo = _mm_packs_epi32(four(0), four(4)), hi = _mm_packs_epi32(four(8), four(12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(off), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(off + 8), hi);
      const bool any = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(lo, hi), _mm_setzero_si128())) != 0xFFFF;
#else
      bool any = false;
      for (int rp = 0; rp < 16; ++rp) {
        off[rp] = dcResidual(res.lumaDc[comp][rp]);
        any |= off[rp] != 0;
      }
#endif
      if (any)
        for (int by = 0; by < 4; ++by) addDcRows(at(comp, 0, 4 * by), work.rs[comp], off + 4 * by, 16, c.maxValue);
    }
  }
  if (!c.c444) {
    const auto chromaPred = chromaSet(work.org[0], c.chromaFormat == 1);
    chromaPred[chromaMode](c.bitDepth, haveA | haveB | haveD, at(1, 0, 0), work.rs[1]);
    chromaPred[chromaMode](c.bitDepth, haveA | haveB | haveD, at(2, 0, 0), work.rs[2]);
    // Cb's eight flags then Cr's, of which the first chromaBlocks count.
    static_assert(sizeof res.chromaCoded == 16, "two components of eight blocks");
    const uint32_t oneMask = (1u << chromaBlocks) - 1;
    const uint32_t coded = codedMask(res.chromaCoded[0]) & (oneMask | oneMask << 8);
    for (uint32_t full = coded & res.chromaAc; full; full &= full - 1) {
      const int k = __builtin_ctz(full) >> 3, b = __builtin_ctz(full) & 7;
      add4x4(at(1 + k, 4 * (b & 1), 4 * (b >> 1)), work.rs[1 + k], res.chroma[k][b], c.maxValue);
    }
    for (uint32_t dcOnly = coded & ~res.chromaAc; dcOnly; dcOnly &= dcOnly - 1) {
      const int k = __builtin_ctz(dcOnly) >> 3, b = __builtin_ctz(dcOnly) & 7;
      addDc4x4(at(1 + k, 4 * (b & 1), 4 * (b >> 1)), work.rs[1 + k], res.chroma[k][b][0], c.maxValue);
    }
  }
  if (!inPlace) storeMacroblock(c, work, place);
  return 0;
}

#include "inter_mb.inc"

} // namespace

namespace {

void sliceCtxOf(const PictureGeometry& g, const SliceData& s, uint32_t sliceNum, SliceCtx* out)
{
  SliceCtx& c = *out;
  c.field = s.field != 0;
  c.bottom = s.bottom != 0;
  c.mbaff = s.mbaff != 0;
  const uint32_t rowStep = c.field ? 2 : 1;
  for (int k = 0; k < 3; ++k) {
    c.base[k] = g.bytes[0] ? static_cast<void*>(g.bytes[k] + (s.bottom ? g.strides[k] : 0))
                           : static_cast<void*>(g.planes[k] + (s.bottom ? g.strides[k] : 0));
    c.stride[k] = g.strides[k] * (int32_t)rowStep;
  }
  c.widthMbs = g.widthMbs;
  c.heightMbs = g.frameHeightMbs / rowStep;
  c.mbOffset = s.bottom ? c.widthMbs * c.heightMbs : 0;
  c.sliceNum = sliceNum;
  c.chromaFormat = g.chromaFormat;
  c.chromaRows = g.chromaFormat == 1 ? 8 : 16;
  c.chromaWidth = g.chromaFormat == 3 ? 16 : 8;
  c.c444 = g.chromaFormat == 3;
  c.bitDepth = g.bitDepth;
  c.qpBdOffset = 6 * ((int32_t)g.bitDepth - 8);
  c.maxValue = (1 << g.bitDepth) - 1;
  c.pps = &s.pps;
  c.scan4 = c.field ? kField4x4 : kZigzag4x4;
  c.scan8 = c.field ? kField8x8 : kZigzag8x8;
  c.disableDeblock = s.disableDeblock;
  c.alphaOffset = s.alphaOffset;
  c.betaOffset = s.betaOffset;
  BuildLevelScaleTable(s.pps, g.chromaFormat, &c.ls);
  c.firstMb = s.firstMb * (c.mbaff ? 2 : 1);
  const bool rows = !c.field && !c.mbaff;
  c.mbDone = rows ? g.mbDone : nullptr;
  c.mbCtx = rows ? g.mbCtx : nullptr;
  for (int k = 0; k < 3; ++k) c.topLines[k] = rows && g.mbDone ? g.topLines[k] : nullptr;
  const int64_t pel = g.bytes[0] ? 1 : 2;
  const bool rowLines = ((c.stride[0] * pel) & 63) == 0 && ((c.stride[1] * pel) & 63) == 0;
  c.nextEnd = rowLines ? (int32_t)(16 * c.widthMbs) : 0;
  c.lumaHeight = (int32_t)(16 * c.heightMbs);
  c.chromaHeight = (int32_t)(c.chromaRows * c.heightMbs);
  for (int list = 0; list < 2; ++list) {
    c.weightedRefs[list] = 0;
    if (!s.explicitWeights) continue;
    const uint32_t n = std::min<uint32_t>(s.numRefIdx[list], kMaxSliceRefs);
    for (uint32_t r = 0; r < n; ++r) {
      const int16_t* w = s.weights.weight[list][r];
      const int16_t* o = s.weights.offset[list][r];
      const bool identity = w[0] == 1 << s.weights.lumaLog2Wd && o[0] == 0 &&
                            w[1] == 1 << s.weights.chromaLog2Wd && o[1] == 0 &&
                            w[2] == 1 << s.weights.chromaLog2Wd && o[2] == 0;
      if (!identity) c.weightedRefs[list] |= 1u << r;
    }
  }
}

// The macroblock loop of either entropy coding, up to the slice's end.
template <typename Pel, class Syntax>
int32_t decodeSliceMbs(SliceCtx& c, Syntax& r, const SliceData& s, MbRecord* mbs, uint32_t* decodedMbs)
{
  const uint32_t picMbs = c.widthMbs * c.heightMbs;
  const uint32_t firstMb = c.firstMb;
  // A slice decoded beside the others of its picture ends where the next begins.
  const uint32_t endMb = s.endMb < picMbs ? s.endMb * (c.mbaff ? 2 : 1) : picMbs;
  r.chromaFormat = c.chromaFormat;
  r.chromaHigh = (int)c.chromaRows / 4;
  int32_t qp = s.sliceQp;
  Residual res;
  Scratch<Pel> scratch;
  memset(&scratch, 0, sizeof scratch);
  for (uint32_t addr = firstMb;; ++addr) {
    if (addr >= endMb || r.atEnd()) return kBad;
    prefetchOwnLines<Pel>(c, addr);
    if (decodeMacroblock(c, r, addr, &qp, mbs, res, scratch) != 0 || r.past()) {
      mbs[c.mbOffset + addr].sliceNum = 0;
      return kBad;
    }
    const int end = r.endOfSlice(addr, c.mbaff);
    if (end < 0) return kBad;
    mbDecoded(c, addr);
    if (end) {
      if (decodedMbs) *decodedMbs = addr + 1 - firstMb;
      return 0;
    }
  }
}

} // namespace

int32_t decodeCavlcIntraSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                              MbRecord* mbs, uint32_t* decodedMbs)
{
  SliceCtx c;
  sliceCtxOf(g, s, sliceNum, &c);
  CavlcSyntax r;
  static_cast<Reader&>(r) = Reader{{words + s.startBit / 32, 31 - (int32_t)(s.startBit % 32)}, words, s.endBit};
  return g.bytes[0] ? decodeSliceMbs<uint8_t>(c, r, s, mbs, decodedMbs)
                    : decodeSliceMbs<uint16_t>(c, r, s, mbs, decodedMbs);
}

int32_t decodeCabacIntraSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                              MbRecord* mbs, uint32_t* decodedMbs)
{
  // 4:4:4 codes its chroma planes with contexts of their own.
  if (g.chromaFormat != 1 && g.chromaFormat != 2) return kBad;
  SliceCtx c;
  sliceCtxOf(g, s, sliceNum, &c);
  CabacSyntax r;
  r.base = words;
  r.end = s.endBit;
  // cabac_alignment_one_bit up to the byte boundary.
  r.e.start(words, (s.startBit + 7) / 8, s.endBit / 8 + 1);
  initCabacContextsI(s.sliceQp, r.ctx);
  return g.bytes[0] ? decodeSliceMbs<uint8_t>(c, r, s, mbs, decodedMbs)
                    : decodeSliceMbs<uint16_t>(c, r, s, mbs, decodedMbs);
}

namespace {

// The macroblocks of a CABAC P or B slice, one `perMb(c, r, p, addr, &qp)`
// each (parsed only, or decoded), until the slice's end: 0 and the count
// taken, or kBad.
template <typename Syntax, typename PerMb>
int32_t walkCabacPbSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                         MbRecord* mbs, uint32_t* decodedMbs, PerMb perMb)
{
  SliceCtx c;
  sliceCtxOf(g, s, sliceNum, &c);
  Syntax r;
  r.base = words;
  r.end = s.endBit;
  r.chromaFormat = c.chromaFormat;
  r.chromaHigh = (int)c.chromaRows / 4;
  r.e.start(words, (s.startBit + 7) / 8, s.endBit / 8 + 1);
  initCabacContextsPB(s.sliceQp, s.cabacInitIdc, r.ctx);
  c.constrainedIntra = s.pps.constrained_intra_pred_flag != 0;
  PbParser p{r, c, s.sliceType == kSliceTypeB, {s.numRefIdx[0], s.numRefIdx[1]}, s.direct8x8Inference != 0};
  const uint32_t picMbs = c.widthMbs * c.heightMbs;
  const uint32_t endMb = s.endMb < picMbs ? s.endMb : picMbs;
  int32_t qp = s.sliceQp;
  for (uint32_t addr = c.firstMb;; ++addr) {
    if (addr >= endMb) return kBad;
    if (perMb(c, r, p, addr, &qp) != 0 || r.past()) {
      mbs[c.mbOffset + addr].sliceNum = 0;
      return kBad;
    }
    const int end = r.endOfSlice(addr, false);
    if (end < 0) return kBad;
    mbDecoded(c, addr);
    if (end) {
      if (decodedMbs) *decodedMbs = addr + 1 - c.firstMb;
      return 0;
    }
  }
}

} // namespace

int32_t parseCabacPbSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                          MbRecord* mbs, uint32_t* decodedMbs)
{
  if (g.chromaFormat != 1 && g.chromaFormat != 2) return kBad;
  if (s.mbaff || (s.sliceType != kSliceTypeP && s.sliceType != kSliceTypeB)) return kBad;
  return walkCabacPbSlice<CabacSyntax>(
      g, s, words, sliceNum, mbs, decodedMbs,
      [&](SliceCtx&, CabacSyntax&, PbParser& p, uint32_t addr, int32_t* qp) { return p.macroblock(addr, qp, mbs); });
}

int32_t decodeCabacInterSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                              MbRecord* mbs, uint32_t* decodedMbs)
{
  if (g.chromaFormat != 1 && g.chromaFormat != 2) return kBad;
  if (s.mbaff || (s.sliceType != kSliceTypeP && s.sliceType != kSliceTypeB)) return kBad;
  const bool bSlice = s.sliceType == kSliceTypeB;
  const bool bytes = g.bytes[0] != nullptr;
  // References of the picture's own sample type only.
  for (int l = 0; l < (bSlice ? 2 : 1); ++l)
    for (uint32_t i = 0; i < s.numRefIdx[l] && i < kMaxSliceRefs; ++i)
      if (bytes ? !s.refs[l][i].bytes[0] : !s.refs[l][i].planes[0]) return kBad;
  Residual res;
  auto run = [&](auto& scratch) {
    memset(&scratch, 0, sizeof scratch);
    return walkCabacPbSlice<CabacInterSyntax>(
        g, s, words, sliceNum, mbs, decodedMbs,
        [&](SliceCtx& c, CabacInterSyntax& r, PbParser& p, uint32_t addr, int32_t* qp) {
          return decodeInterMacroblock(c, r, p, s, addr, qp, mbs, res, scratch);
        });
  };
  if (bytes) {
    Scratch<uint8_t> scratch;
    return run(scratch);
  }
  Scratch<uint16_t> scratch;
  return run(scratch);
}

// ---------------------------------------------------------------------------
// Deblocking (clause 8.7) of intra macroblocks: strength 4 on macroblock
// edges (3 on the horizontal ones of field macroblocks), 3 inside.

namespace {

// Table 8-16: alpha' and beta' by indexA / indexB, tC0' by indexA and bS 1..3.
constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   4,   4,
                                5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20,  22,  25,  28,  32,  36,  40,  45,
                                50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
                               6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
constexpr uint8_t kTc0[52][3] = {
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},
    {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},    {1, 1, 2},    {1, 1, 2},    {1, 2, 3},
    {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},   {2, 3, 4},    {3, 3, 5},    {3, 4, 6},    {3, 4, 6},
    {4, 5, 7},   {4, 5, 8},   {4, 6, 9},   {5, 7, 10},  {6, 8, 11},   {6, 8, 13},   {7, 10, 14},  {8, 11, 16},
    {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

#if defined(__SSE2__)
// kTc0 with each value as a byte four times over: one group's part of a
// tC0 row, a load each.
struct Tc0Words {
  uint32_t w[52][3];
  constexpr Tc0Words() : w()
  {
    for (int a = 0; a < 52; ++a)
      for (int k = 0; k < 3; ++k) w[a][k] = kTc0[a][k] * 0x01010101u;
  }
};
constexpr Tc0Words kTc0Words{};
#endif

// indexA below this: alpha' is 0 and no sample is filtered.
constexpr int32_t kFirstFilteringIndexA = 16;

// alpha, beta and the tC0 rows of one (QPs, offsets) pair, kept while a
// run of macroblocks repeats it (the usual case: one slice QP, few deltas).
// The key packs every input but the bit depth, which is the picture's.
struct EdgeLevels {
  uint32_t key = ~0u;
  bool filters = false;
  uint16_t alpha[2], beta[2];
#if defined(__SSE2__)
  __m128i tcRow[3]; // bS k + 1: the first edge's groups in bytes 0-3, the others' in 4-15
#else
  uint16_t byBs[2][8]; // [first edge, others][bS], scaled
#endif
};

inline uint32_t levelsKey(int32_t qpEdge, int32_t qpInside, const MbRecord& q)
{
  return (uint32_t)(uint8_t)qpEdge << 24 | (uint32_t)(uint8_t)qpInside << 16 | (uint32_t)(uint8_t)q.filterOffsetA << 8 |
         (uint8_t)q.filterOffsetB;
}

// False when alpha is 0 on every edge.
inline bool edgeLevels(int32_t qpEdge, int32_t qpInside, const MbRecord& q, uint32_t bitDepth, EdgeLevels* lv)
{
  const uint32_t key = levelsKey(qpEdge, qpInside, q);
  if (lv->key == key) return lv->filters;
  lv->key = key;
  const int32_t a0 = clip3(0, 51, qpEdge + q.filterOffsetA), a1 = clip3(0, 51, qpInside + q.filterOffsetA);
  lv->filters = a0 >= kFirstFilteringIndexA || a1 >= kFirstFilteringIndexA;
  if (!lv->filters) return false;
  const int shift = (int)bitDepth - 8;
  const int32_t b0 = clip3(0, 51, qpEdge + q.filterOffsetB), b1 = clip3(0, 51, qpInside + q.filterOffsetB);
  lv->alpha[0] = (uint16_t)(kAlpha[a0] << shift);
  lv->alpha[1] = (uint16_t)(kAlpha[a1] << shift);
  lv->beta[0] = (uint16_t)(kBeta[b0] << shift);
  lv->beta[1] = (uint16_t)(kBeta[b1] << shift);
#if defined(__SSE2__)
  for (int k = 0; k < 3; ++k)
    lv->tcRow[k] = _mm_shuffle_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128((int)kTc0Words.w[a0][k]),
                                                        _mm_cvtsi32_si128((int)kTc0Words.w[a1][k])),
                                     _MM_SHUFFLE(1, 1, 1, 0));
#else
  memset(lv->byBs, 0, sizeof lv->byBs);
  for (int k = 0; k < 3; ++k) {
    lv->byBs[0][k + 1] = (uint16_t)(kTc0[a0][k] << shift);
    lv->byBs[1][k + 1] = (uint16_t)(kTc0[a1][k] << shift);
  }
#endif
  return true;
}

// The tC0 of the kernel's edges from the kept levels: `bsStride` strength
// elements apart (8 for chroma edges that lie on luma edges 0 and 2).
inline __attribute__((always_inline)) void tc0ByStrength(const EdgeLevels& lv, uint32_t bitDepth, const uint8_t* bS,
                                                        int bsStride, uint16_t* tc0)
{
#if defined(__SSE2__)
  // tC0 by bS (0..4; 0 and 4 take none), the sixteen groups at once: each
  // strength 1..3 picks its byte of the first edge's row (group 0-3) or of
  // the others', by compares; then widened and scaled to the bit depth.
  __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bS));
  if (bsStride != 4) s = _mm_move_epi64(_mm_unpacklo_epi32(s, _mm_srli_si128(s, 8))); // groups 0-3, 8-11
  __m128i tc = _mm_setzero_si128();
  for (int k = 0; k < 3; ++k)
    tc = _mm_or_si128(tc, _mm_and_si128(_mm_cmpeq_epi8(s, _mm_set1_epi8((char)(k + 1))), lv.tcRow[k]));
  const __m128i count = _mm_cvtsi32_si128((int)bitDepth - 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tc0), _mm_sll_epi16(_mm_unpacklo_epi8(tc, _mm_setzero_si128()), count));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tc0 + 8),
                   _mm_sll_epi16(_mm_unpackhi_epi8(tc, _mm_setzero_si128()), count));
#else
  (void)bitDepth;
  // tC0 by bS (0..4; 0 and 4 take none) for the first edge and the others:
  // one load a group, no branch on the strength.
  for (int i = 0; i < 4; ++i) tc0[i] = lv.byBs[0][bS[i] & 7];
  if (bsStride == 4) {
    for (int i = 4; i < 16; ++i) tc0[i] = lv.byBs[1][bS[i] & 7];
  } else {
    for (int i = 4; i < 8; ++i) tc0[i] = lv.byBs[1][bS[i + 4] & 7];
    memset(tc0 + 8, 0, 16);
  }
#endif
}

// The levels of the pass by component and direction (vertical edges 0).
struct LevelCache {
  EdgeLevels e[3][2];
};

// The tC0 of one component kept for the next one of the same call shape:
// Cb and Cr of a macroblock share their strengths and mostly their QPs.
// `lv` is the levels they were made from (the first component's, left
// untouched until the pass moves on).
struct ThresholdMemo {
  int32_t key = -1;
  const EdgeLevels* lv = nullptr;
  uint16_t tc0[16];
};

} // namespace

namespace {

// One kernel call on one component of a macroblock: edge 0 with the
// neighbour's QP (luma QP or the component's QPc), the others with q's.
inline void edgeFilters(const EdgeFilterParams& e, bool luma, bool c420, bool vertical)
{
  if (luma)
    vertical ? DeblockLumaVertical(&e) : DeblockLumaHorizontal(&e);
  else if (c420)
    vertical ? DeblockChromaVertical420(&e) : DeblockChromaHorizontal420(&e);
  else
    vertical ? DeblockChromaVertical422(&e) : DeblockChromaHorizontal422(&e);
}
inline void edgeFilters(const EdgeFilterParams8& e, bool luma, bool c420, bool vertical)
{
  if (luma)
    vertical ? DeblockLumaVertical8(&e) : DeblockLumaHorizontal8(&e);
  else if (c420)
    vertical ? DeblockChromaVertical420_8(&e) : DeblockChromaHorizontal420_8(&e);
  else
    vertical ? DeblockChromaVertical422_8(&e) : DeblockChromaHorizontal422_8(&e);
}

// `memo`: the tC0 of an earlier call with the same strengths (the other
// chroma component), reused when the QPs match; null for none. The kernel
// reads alpha and beta from the kept levels themselves. Inlined into the
// pass: as a call it spent about as much on its frame as on its work.
template <typename Pel>
inline __attribute__((always_inline)) void filterEdges(const PictureGeometry& g, int comp, Pel* plane, int32_t step,
                                                       bool vertical, const uint8_t* bS, const MbRecord* p,
                                                       const MbRecord& q, ThresholdMemo* memo = nullptr,
                                                       LevelCache* cache = nullptr)
{
  EdgeLevels ownLevels;
  EdgeLevels* lv = cache ? &cache->e[comp][vertical ? 0 : 1] : &ownLevels;
  auto qpOf = [&](const MbRecord& m) { return comp == 0 ? m.qpY : comp == 1 ? m.qpCb : m.qpCr; };
  const int32_t qq = qpOf(q), qp = p ? qpOf(*p) : qq;
  const int32_t qpEdge = (qp + qq + 1) >> 1;
  const bool onLuma02 = comp != 0 && (g.chromaFormat == 1 || (g.chromaFormat == 2 && vertical));
  alignas(16) uint16_t own[16];
  const uint16_t* tc0 = own;
  const EdgeLevels* levels = lv;
  if (memo) {
    const int32_t key = (qpEdge + 128) << 8 | (qq + 128);
    if (memo->key != key) {
      memo->key = key;
      memo->lv = edgeLevels(qpEdge, qq, q, g.bitDepth, lv) ? lv : nullptr;
      if (memo->lv) tc0ByStrength(*lv, g.bitDepth, bS, onLuma02 ? 8 : 4, memo->tc0);
    }
    if (!memo->lv) return;
    levels = memo->lv;
    tc0 = memo->tc0;
  } else if (edgeLevels(qpEdge, qq, q, g.bitDepth, lv)) {
    tc0ByStrength(*lv, g.bitDepth, bS, onLuma02 ? 8 : 4, own);
  } else {
    return;
  }
  const EdgeFilterParamsT<Pel> e{plane, step, levels->alpha, levels->beta, tc0, bS, (int32_t)g.bitDepth};
  // 4:4:4 chroma is filtered as luma is (chromaStyleFilteringFlag 0).
  edgeFilters(e, comp == 0 || g.chromaFormat == 3, g.chromaFormat == 1, vertical);
}

// Cb and Cr of one direction of a 4:2:0 byte picture: one kernel call for
// both planes where both filter (they share the strengths; each has its
// QPs), one plane's call where only one does.
inline __attribute__((always_inline)) void filterChroma420(const PictureGeometry& g, uint8_t* cb, int32_t cbStep,
                                                           uint8_t* cr, int32_t crStep, bool vertical,
                                                           const uint8_t* bS, const MbRecord* p, const MbRecord& q,
                                                           LevelCache* cache)
{
  alignas(16) uint16_t tc0[2][16];
  const uint16_t* tp[2] = {tc0[0], tc0[1]};
  const EdgeLevels* lp[2];
  int32_t key[2];
  for (int c = 0; c < 2; ++c) {
    const int32_t qq = c ? q.qpCr : q.qpCb, qp = p ? (c ? p->qpCr : p->qpCb) : qq;
    const int32_t qpEdge = (qp + qq + 1) >> 1;
    key[c] = (qpEdge + 128) << 8 | (qq + 128);
    if (c && key[1] == key[0]) {
      tp[1] = tp[0], lp[1] = lp[0];
    } else {
      EdgeLevels* lv = &cache->e[1 + c][vertical ? 0 : 1];
      lp[c] = edgeLevels(qpEdge, qq, q, g.bitDepth, lv) ? lv : nullptr;
      if (lp[c]) tc0ByStrength(*lv, g.bitDepth, bS, 8, tc0[c]);
    }
  }
  if (!lp[0] && !lp[1]) return;
  const int32_t depth = (int32_t)g.bitDepth;
  if (lp[0] && lp[1]) {
    const EdgeFilterParams8 e[2] = {{cb, cbStep, lp[0]->alpha, lp[0]->beta, tp[0], bS, depth},
                                    {cr, crStep, lp[1]->alpha, lp[1]->beta, tp[1], bS, depth}};
    vertical ? DeblockChromaVertical420Pair8(&e[0], &e[1]) : DeblockChromaHorizontal420Pair8(&e[0], &e[1]);
    return;
  }
  const int c = lp[0] ? 0 : 1;
  const EdgeFilterParams8 e{c ? cr : cb, c ? crStep : cbStep, lp[c]->alpha, lp[c]->beta, tp[c], bS, depth};
  edgeFilters(e, false, true, vertical);
}

// Strengths of one call: the macroblock edge's four groups (`groups` a
// mask of them) and the internal edges (3; luma edges 1 and 3 unfiltered
// with the 8x8 transform).
void strengths(uint8_t* bS, uint8_t edge, uint32_t groups, bool internal, bool luma8x8)
{
  for (int gI = 0; gI < 4; ++gI) bS[gI] = (groups >> gI) & 1 ? edge : 0;
  memset(bS + 4, internal ? 3 : 0, 12);
  if (internal && luma8x8) {
    memset(bS + 4, 0, 4);
    memset(bS + 12, 0, 4);
  }
}

// Whether two 4x4 blocks (luma4x4BlkIdx) of inter macroblocks differ in
// their references or vectors as clause 8.7.2.1 tells for bS 1: other
// reference pictures or another number of vectors, or a vector component
// apart by 4 quarter samples or more (vertically 2 in a field).
inline __attribute__((always_inline)) bool motionDiffers(const MbRecord& q, int qb, const MbRecord& p, int pb,
                                                        int32_t mvyLimit)
{
  const int qq = qb >> 2, pq = pb >> 2;
  const int32_t q0 = q.refIdx[0][qq] >= 0 ? q.refPicId[0][qq] : -1, q1 = q.refIdx[1][qq] >= 0 ? q.refPicId[1][qq] : -1;
  const int32_t p0 = p.refIdx[0][pq] >= 0 ? p.refPicId[0][pq] : -1, p1 = p.refIdx[1][pq] >= 0 ? p.refPicId[1][pq] : -1;
  auto far = [&](const int16_t* a, const int16_t* b) __attribute__((always_inline)) {
    const int32_t dx = a[0] - b[0], dy = a[1] - b[1];
    return ((uint32_t)(dx + 3) > 6u) | ((uint32_t)(dy + mvyLimit - 1) > (uint32_t)(2 * mvyLimit - 2));
  };
  // The same pictures on the same lists (the usual case, and every P
  // block): each used list's vectors compared, without branches.
  if (q0 == p0 && q1 == p1 && (q0 != q1 || q0 < 0))
    return ((q0 >= 0) & far(q.mv[0][qb], p.mv[0][pb])) | ((q1 >= 0) & far(q.mv[1][qb], p.mv[1][pb]));
  const int qn = (q0 >= 0) + (q1 >= 0), pn = (p0 >= 0) + (p1 >= 0);
  if (qn != pn) return true;
  if (qn == 1) {
    const int ql = q0 >= 0 ? 0 : 1, pl = p0 >= 0 ? 0 : 1;
    if ((ql ? q1 : q0) != (pl ? p1 : p0)) return true;
    return far(q.mv[ql][qb], p.mv[pl][pb]);
  }
  if (qn == 0) return false;
  if (!((q0 == p0 && q1 == p1) || (q0 == p1 && q1 == p0))) return true;
  const bool straight = far(q.mv[0][qb], p.mv[0][pb]) || far(q.mv[1][qb], p.mv[1][pb]);
  const bool crossed = far(q.mv[0][qb], p.mv[1][pb]) || far(q.mv[1][qb], p.mv[0][pb]);
  if (q0 != q1) return q0 == p0 ? straight : crossed;
  return straight && crossed;
}

// A macroblock of one motion (block 0 stands for all): each list's
// picture (-1 unused) and both lists' vectors, worked out once for the
// macroblock's two edges.
//
// Every writer of a decoded inter record sets refPicId to -1 for a list a
// quadrant does not use (intra ones in P and B slices too), so the pass
// takes the ids as they are, without the refIdx tests; a macroblock that
// failed is not decoded (sliceNum 0) and never read here.
struct OneMotion {
  int32_t ref[2];
#if defined(__SSE2__)
  __m128i mv;    // list 0's vector in words 0-1, list 1's in 2-3
  __m128i limit; // the distances' limits less 1, x in the even words and y in the odd
  uint32_t used; // the movemask bits of the used lists' words
#endif
};

inline __attribute__((always_inline)) OneMotion oneMotionOf(const MbRecord& m, int32_t mvyLimit)
{
  OneMotion o;
  o.ref[0] = m.refPicId[0][0];
  o.ref[1] = m.refPicId[1][0];
#if defined(__SSE2__)
  int32_t v0, v1;
  memcpy(&v0, m.mv[0][0], 4);
  memcpy(&v1, m.mv[1][0], 4);
  o.mv = _mm_unpacklo_epi32(_mm_cvtsi32_si128(v0), _mm_cvtsi32_si128(v1));
  o.limit = _mm_set1_epi32((mvyLimit - 1) << 16 | 3);
  o.used = (o.ref[0] >= 0 ? 0x0Fu : 0u) | (o.ref[1] >= 0 ? 0xF0u : 0u);
#else
  (void)mvyLimit;
#endif
  return o;
}

// motionDiffers of two macroblocks of one motion each, q's side given.
// Where both use the same pictures on the same lists (nearly every such
// edge), the two lists' vectors are compared in one step: the four
// components' distances as max - min (exact for any two int16) against
// their limits.
inline __attribute__((always_inline)) bool oneMotionDiffers(const OneMotion& qm, const MbRecord& q, const MbRecord& p,
                                                           int32_t mvyLimit)
{
  const int32_t p0 = p.refPicId[0][0], p1 = p.refPicId[1][0];
#if defined(__SSE2__)
  if (qm.ref[0] == p0 && qm.ref[1] == p1 && (p0 != p1 || p0 < 0)) {
    int32_t v0, v1;
    memcpy(&v0, p.mv[0][0], 4);
    memcpy(&v1, p.mv[1][0], 4);
    const __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128(v0), _mm_cvtsi32_si128(v1));
    const __m128i d = _mm_sub_epi16(_mm_max_epi16(qm.mv, b), _mm_min_epi16(qm.mv, b));
    const __m128i near = _mm_cmpeq_epi16(_mm_subs_epu16(d, qm.limit), _mm_setzero_si128());
    return (~(uint32_t)_mm_movemask_epi8(near) & qm.used) != 0;
  }
#else
  (void)qm, (void)p0, (void)p1;
#endif
  return motionDiffers(q, 0, p, 0, mvyLimit);
}

inline __attribute__((always_inline)) bool oneMotionDiffers(const MbRecord& q, const MbRecord& p, int32_t mvyLimit)
{
  return oneMotionDiffers(oneMotionOf(q, mvyLimit), q, p, mvyLimit);
}

// A 4x4 bit matrix (bit 4 * row + column) transposed: columns become rows.
inline uint32_t transpose4x4(uint32_t x)
{
  uint32_t t = (x ^ (x >> 3)) & 0x0A0Au;
  x ^= t ^ (t << 3);
  t = (x ^ (x >> 6)) & 0x00CCu;
  return x ^ t ^ (t << 6);
}

// Four strength bytes from a nibble: 2 where its bit is set, else 0.
// Words, so that a group of four is one load and one store; byte g of a
// word in memory is group g in either byte order.
struct StrengthSpread {
  uint32_t word[16];
  constexpr StrengthSpread() : word()
  {
    for (uint32_t n = 0; n < 16; ++n)
      for (uint32_t g = 0; g < 4; ++g)
        word[n] |= (n >> g & 1u) * 2u << (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 8 * g : 24 - 8 * g);
  }
};
constexpr StrengthSpread kSpread{};

// The strengths [4 * edge + group] from masks of those bits: 2 where
// `coded` has it, else 1 where `motion` has it.
inline __attribute__((always_inline)) void spreadStrengths(uint8_t* bS, uint32_t coded, uint32_t motion)
{
  motion &= ~coded;
#if defined(__SSE2__)
  const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  auto bytes = [&bit](uint32_t m) {
    // Bits 0-7 of m in bytes 0-7, bits 8-15 in bytes 8-15, then each
    // byte's own bit picked out.
    __m128i x = _mm_cvtsi32_si128((int)m);
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);
    x = _mm_unpacklo_epi32(x, x);
    return _mm_cmpeq_epi8(_mm_and_si128(x, bit), bit);
  };
  const __m128i s =
      _mm_or_si128(_mm_and_si128(bytes(coded), _mm_set1_epi8(2)), _mm_and_si128(bytes(motion), _mm_set1_epi8(1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bS), s);
#else
  for (int e = 0; e < 4; ++e) {
    const uint32_t word = kSpread.word[coded >> (4 * e) & 15u] | kSpread.word[motion >> (4 * e) & 15u] >> 1;
    memcpy(bS + 4 * e, &word, 4);
  }
#endif
}

// The 4x4 block pairs of one direction's edges whose motion differs (bS 1
// above), by pair: bit 4 * edge + group, edge 0 against p's last row or
// column. Only the pairs in `want` are compared (p may be null when none of
// edge 0's is).
uint32_t motionEdgesPortable(const MbRecord& q, const MbRecord* p, bool vertical, int32_t mvyLimit, uint32_t want)
{
  uint32_t out = 0;
  for (; want; want &= want - 1) {
    const int i = __builtin_ctz(want), e = i >> 2, g = i & 3;
    const int qc = vertical ? e : g, qr = vertical ? g : e;
    const MbRecord& pm = e ? q : *p;
    const int pe = e ? e - 1 : 3;
    const int pc = vertical ? pe : g, pr = vertical ? g : pe;
    out |= (uint32_t)motionDiffers(q, LumaBlockIndex(4 * qc, 4 * qr), pm, LumaBlockIndex(4 * pc, 4 * pr), mvyLimit)
           << i;
  }
  return out;
}

#if defined(__SSE2__)
// One list's vectors as the four lines of blocks that a direction's edges
// lie between: rows for horizontal edges, columns for vertical ones; element
// g of a line is the block of group g. `mv` is in luma4x4BlkIdx order, so
// each 16-byte load holds one 8x8 block.
inline __attribute__((always_inline)) void motionLines(const int16_t (*mv)[2], bool vertical, __m128i line[4])
{
  const __m128i z0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv));
  const __m128i z1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + 4));
  const __m128i z2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + 8));
  const __m128i z3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + 12));
  if (vertical) {
    const __m128 a = _mm_castsi128_ps(z0), b = _mm_castsi128_ps(z1), c = _mm_castsi128_ps(z2),
                 d = _mm_castsi128_ps(z3);
    line[0] = _mm_castps_si128(_mm_shuffle_ps(a, c, _MM_SHUFFLE(2, 0, 2, 0)));
    line[1] = _mm_castps_si128(_mm_shuffle_ps(a, c, _MM_SHUFFLE(3, 1, 3, 1)));
    line[2] = _mm_castps_si128(_mm_shuffle_ps(b, d, _MM_SHUFFLE(2, 0, 2, 0)));
    line[3] = _mm_castps_si128(_mm_shuffle_ps(b, d, _MM_SHUFFLE(3, 1, 3, 1)));
  } else {
    line[0] = _mm_unpacklo_epi64(z0, z1);
    line[1] = _mm_unpackhi_epi64(z0, z1);
    line[2] = _mm_unpacklo_epi64(z2, z3);
    line[3] = _mm_unpackhi_epi64(z2, z3);
  }
}

// A nibble of the four pairs' vectors apart by the limits (x 4, y
// mvyLimit). The unsigned distance max - min is exact for any two int16,
// where a plain difference could wrap.
inline __attribute__((always_inline)) uint32_t farPairs(__m128i a, __m128i b, __m128i limitLess1)
{
  const __m128i d = _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));
  const __m128i near = _mm_cmpeq_epi32(_mm_subs_epu16(d, limitLess1), _mm_setzero_si128());
  return ~(uint32_t)_mm_movemask_ps(_mm_castsi128_ps(near)) & 15u;
}

// The same as motionEdgesPortable, four pairs of an edge at a time. Pairs
// whose quadrants use other pictures, or one picture on both lists, are
// rare and go the long way.
inline __attribute__((always_inline)) uint32_t motionEdgesVector(const MbRecord& q, const MbRecord* p, bool vertical,
                                                                 int32_t mvyLimit, uint32_t want)
{
  const MbRecord& pm = p ? *p : q;
  __m128i q0[4], q1[4], p0[4], p1[4];
  motionLines(q.mv[0], vertical, q0);
  motionLines(q.mv[1], vertical, q1);
  motionLines(pm.mv[0], vertical, p0);
  motionLines(pm.mv[1], vertical, p1);
  const __m128i limit = _mm_set1_epi32((mvyLimit - 1) << 16 | 3);
  auto ref = [](const MbRecord& m, int l, int k) { return m.refPicId[l][k]; };
  // The quadrant of group half h on line k.
  auto quadrant = [vertical](int k, int h) { return vertical ? 2 * h + (k >> 1) : 2 * (k >> 1) + h; };
  uint32_t out = 0, slow = 0;
  // Unrolled: the quadrants are then constants and each one's references
  // are loaded once for all the edges that touch it.
#pragma GCC unroll 4
  for (int e = 0; e < 4; ++e) {
    const uint32_t w = want >> (4 * e) & 15u;
    if (!w) continue;
    const MbRecord& pe = e ? q : pm;
    const int pk = e ? e - 1 : 3;
    uint32_t use0 = 0, use1 = 0, simple = 0;
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const int qa = quadrant(e, h), pa = quadrant(pk, h);
      const int32_t a0 = ref(q, 0, qa), a1 = ref(q, 1, qa), b0 = ref(pe, 0, pa), b1 = ref(pe, 1, pa);
      const uint32_t half = h ? 12u : 3u;
      use0 |= a0 >= 0 ? half : 0;
      use1 |= a1 >= 0 ? half : 0;
      simple |= a0 == b0 && a1 == b1 && (a0 != a1 || a0 < 0) ? half : 0;
    }
    const __m128i* pl0 = e ? q0 : p0;
    const __m128i* pl1 = e ? q1 : p1;
    uint32_t far = farPairs(q0[e], pl0[pk], limit) & use0;
    if (use1) far |= farPairs(q1[e], pl1[pk], limit) & use1;
    out |= (far & simple & w) << (4 * e);
    slow |= (w & ~simple) << (4 * e);
  }
  if (slow) out |= motionEdgesPortable(q, p, vertical, mvyLimit, slow);
  return out;
}
#endif

// Out of line: only macroblocks of more than one motion come here, and the
// strengths' common path keeps its few registers.
__attribute__((noinline)) uint32_t motionEdges(const MbRecord& q, const MbRecord* p, bool vertical, int32_t mvyLimit,
                                               uint32_t want)
{
#if defined(__SSE2__)
  // One copy a direction: the quadrants' places are then constants, and
  // the references they share are loaded once.
  return vertical ? motionEdgesVector(q, p, true, mvyLimit, want) : motionEdgesVector(q, p, false, mvyLimit, want);
#else
  return motionEdgesPortable(q, p, vertical, mvyLimit, want);
#endif
}

// The strengths of one direction of a macroblock with inter prediction in
// it or beside it (clause 8.7.2.1): [4 * edge + group], edge 0 against p
// (null: not filtered). Every internal edge is given; the caller drops the
// luma ones an 8x8 transform has none of. `qUniform`: q.oneMotion. The
// coefficient tests (bS 2) go a row of the edge's mask at a time: the
// masks are in raster order, so a vertical edge's ones are transposed
// first; motion is compared only where no block of a pair has any.
inline __attribute__((always_inline)) void interStrengths(const MbRecord& q, const MbRecord* p, bool vertical,
                                                           bool field, bool qUniform, uint8_t* bS)
{
  const uint8_t edge0 = vertical || !field ? 4 : 3;
  if (isIntraKind(q.mbKind)) {
    memset(bS, p ? edge0 : 0, 4);
    memset(bS + 4, 3, 12);
    return;
  }
  const int32_t mvyLimit = field ? 2 : 4;
  // Bit 4 * edge + group: coefficients in q's block on that edge's far
  // side, and in the block before it across the edge (p's last row or
  // column for edge 0 lies outside).
  const uint32_t qBits = vertical ? transpose4x4(q.codedLumaBits & 0xFFFFu) : q.codedLumaBits & 0xFFFFu;
  uint32_t coded = (qBits | qBits << 4) & 0xFFF0u;
  // The pairs whose motion is compared: those without coefficients.
  uint32_t want = qUniform ? 0 : ~coded & 0xFFF0u;
  uint32_t motion = 0;
  bool intraP = false;
  if (p && !(intraP = isIntraKind(p->mbKind))) {
    const uint32_t pBits = vertical ? transpose4x4(p->codedLumaBits & 0xFFFFu) : p->codedLumaBits & 0xFFFFu;
    const uint32_t coded0 = (qBits | pBits >> 12) & 15u;
    coded |= coded0;
    // Two macroblocks of one motion each differ alike along the whole edge.
    if (qUniform && p->oneMotion)
      motion = oneMotionDiffers(q, *p, mvyLimit) ? ~coded0 & 15u : 0;
    else
      want |= ~coded0 & 15u;
  }
  if (want) motion |= motionEdges(q, p, vertical, mvyLimit, want);
  spreadStrengths(bS, coded, motion);
  if (intraP) memset(bS, edge0, 4);
}

// Edge 0's four strengths of one direction when q has one motion and no
// luma coefficients (its internal edges then have none): the same as
// interStrengths gives for them, without the internal edges' work.
inline __attribute__((always_inline)) uint32_t edgeZeroStrengths(const OneMotion& qm, const MbRecord& q,
                                                                 const MbRecord* p, bool vertical, bool field)
{
  if (!p) return 0;
  if (isIntraKind(p->mbKind)) return (vertical || !field ? 4u : 3u) * 0x01010101u;
  // p's blocks along the edge: its last row, or its last column (bits 3,
  // 7, 11 and 15 gathered into a nibble by one multiply).
  const uint32_t bits = p->codedLumaBits;
  const uint32_t coded = vertical ? ((bits & 0x8888u) * 0x1248u) >> 15 & 15u : bits >> 12 & 15u;
  const int32_t mvyLimit = field ? 2 : 4;
  uint32_t motion = 0;
  if (p->oneMotion)
    motion = oneMotionDiffers(qm, q, *p, mvyLimit) ? ~coded & 15u : 0;
  else if (coded != 15u)
    motion = motionEdges(q, p, vertical, mvyLimit, ~coded & 15u) & ~coded;
  return kSpread.word[coded] | kSpread.word[motion] >> 1;
}

// Whether q's edge with its neighbour p is filtered: p decoded, and in q's
// slice where disable_deblocking_filter_idc 2 keeps slices apart. q is a
// decoded one (sliceNum not 0), so the same slice settles it in one test.
inline bool filterAcross(const MbRecord& q, const MbRecord& p)
{
  return p.sliceNum == q.sliceNum || (p.sliceNum && q.disableDeblockingFilterIdc != 2);
}

} // namespace

namespace {

// The macroblocks [firstAddr, endAddr) of the frame or field, in order.
template <typename Pel>
void deblockMbs(const PictureGeometry& g, Pel* const planes[3], uint32_t field, bool mbaff, const MbRecord* mbs,
                uint32_t firstAddr, uint32_t endAddr)
{
  const uint32_t rowStep = field ? 2 : 1;
  const uint32_t heightMbs = g.frameHeightMbs / rowStep, w = g.widthMbs;
  const MbRecord* rec = mbs + (field == 2 ? w * heightMbs : 0);
  Pel* base[3];
  int32_t stride[3];
  for (int k = 0; k < 3; ++k) {
    base[k] = planes[k] + (field == 2 ? g.strides[k] : 0);
    stride[k] = g.strides[k] * (int32_t)rowStep;
  }
  const int32_t chromaRows = g.chromaFormat == 1 ? 8 : 16, chromaWidth = g.chromaFormat == 3 ? 16 : 8;
  // 4:2:0 bytes: Cr's edges go with Cb's in one call.
  const bool chromaPairs = std::is_same<Pel, uint8_t>::value && g.chromaFormat == 1;
  uint8_t bS[16];
  LevelCache levels;
  const uint32_t lastAddr = std::min(endAddr, w * heightMbs);
  if (!mbaff) {
    // Row by row, so that the loop's position (the record, the column, the
    // row's end) stays in registers.
    for (uint32_t mby = w ? firstAddr / w : 0, mbx = w ? firstAddr % w : 0; mby * w < lastAddr; ++mby, mbx = 0) {
      const MbRecord* row = rec + (size_t)mby * w;
      const uint32_t rowEnd = std::min(w, lastAddr - mby * w);
      for (; mbx < rowEnd; ++mbx) {
        const MbRecord& q = row[mbx];
        if (!q.sliceNum || q.disableDeblockingFilterIdc == 1) continue;
        // The neighbours from q's own address (the macroblock index spills).
        const MbRecord* left = mbx > 0 && filterAcross(q, *(&q - 1)) ? &q - 1 : nullptr;
        const MbRecord* top = mby > 0 && filterAcross(q, *(&q - w)) ? &q - w : nullptr;
        // At low QPs (flat areas, x264's adaptive quantisation) no edge of the
        // macroblock filters: an average QP is never above the larger one.
        // q's own luma QP above the bound (most macroblocks) settles it
        // without the other eight QPs.
        auto qpMax = [](const MbRecord* m) { return m ? std::max({m->qpY, m->qpCb, m->qpCr}) : INT8_MIN; };
        if (q.qpY + q.filterOffsetA < kFirstFilteringIndexA &&
            std::max({qpMax(&q), qpMax(left), qpMax(top)}) + q.filterOffsetA < kFirstFilteringIndexA)
          continue;
        const bool inter = !isIntraKind(q.mbKind) || (left && !isIntraKind(left->mbKind)) ||
                           (top && !isIntraKind(top->mbKind));
        if (inter) {
          alignas(16) uint8_t vs[16], hs[16];
          const bool uniform = !isIntraKind(q.mbKind) && q.oneMotion;
          if (uniform && !(q.codedLumaBits & 0xFFFFu)) {
            // Skipped macroblocks and the like: only the macroblock edges can
            // filter, and mostly neither does (the neighbours move alike).
            const OneMotion qm = oneMotionOf(q, field ? 2 : 4);
            const uint32_t v0 = edgeZeroStrengths(qm, q, left, true, field != 0);
            const uint32_t h0 = edgeZeroStrengths(qm, q, top, false, field != 0);
            if (!(v0 | h0)) continue;
            memset(vs, 0, 16);
            memset(hs, 0, 16);
            memcpy(vs, &v0, 4);
            memcpy(hs, &h0, 4);
          } else {
            interStrengths(q, left, true, field != 0, uniform, vs);
            interStrengths(q, top, false, field != 0, uniform, hs);
            // No strength in either direction: no component has an edge to
            // filter.
            uint64_t vw[2], hw[2];
            memcpy(vw, vs, 16);
            memcpy(hw, hs, 16);
            if ((vw[0] | vw[1] | hw[0] | hw[1]) == 0) continue;
          }
          ThresholdMemo chroma[2];
          for (int k = 0; k < (chromaPairs ? 2 : 3); ++k) {
            const bool l8 = (k == 0 || g.chromaFormat == 3) && q.transform8x8;
            Pel* org = base[k] + (size_t)mby * (k ? chromaRows : 16) * stride[k] + mbx * (k ? chromaWidth : 16);
            for (int dir = 0; dir < 2; ++dir) {
              memcpy(bS, dir ? hs : vs, 16);
              if (l8) {
                memset(bS + 4, 0, 4);
                memset(bS + 12, 0, 4);
              }
              // Strength 0 everywhere filters nothing.
              uint64_t any[2];
              memcpy(any, bS, 16);
              if (!(any[0] | any[1])) continue;
              if constexpr (std::is_same<Pel, uint8_t>::value)
                if (chromaPairs && k == 1) {
                  filterChroma420(g, org, stride[1], base[2] + (size_t)mby * 8 * stride[2] + mbx * 8, stride[2], dir == 0,
                                  bS, dir ? top : left, q, &levels);
                  continue;
                }
              filterEdges(g, k, org, stride[k], dir == 0, bS, dir ? top : left, q, k ? &chroma[dir] : nullptr, &levels);
            }
          }
          continue;
        }
        ThresholdMemo chroma[2];
        for (int k = 0; k < (chromaPairs ? 2 : 3); ++k) {
          const bool l8 = (k == 0 || g.chromaFormat == 3) && q.transform8x8;
          Pel* org = base[k] + (size_t)mby * (k ? chromaRows : 16) * stride[k] + mbx * (k ? chromaWidth : 16);
          if constexpr (std::is_same<Pel, uint8_t>::value)
            if (chromaPairs && k == 1) {
              uint8_t* cr = base[2] + (size_t)mby * 8 * stride[2] + mbx * 8;
              strengths(bS, left ? 4 : 0, 15, true, false);
              filterChroma420(g, org, stride[1], cr, stride[2], true, bS, left, q, &levels);
              strengths(bS, top ? (field ? 3 : 4) : 0, 15, true, false);
              filterChroma420(g, org, stride[1], cr, stride[2], false, bS, top, q, &levels);
              continue;
            }
          strengths(bS, left ? 4 : 0, 15, true, l8);
          filterEdges(g, k, org, stride[k], true, bS, left, q, k ? &chroma[0] : nullptr, &levels);
          // A field's horizontal macroblock edges are of field macroblocks: 3.
          strengths(bS, top ? (field ? 3 : 4) : 0, 15, true, l8);
          filterEdges(g, k, org, stride[k], false, bS, top, q, k ? &chroma[1] : nullptr, &levels);
        }
      }
    }
    return;
  }
  for (uint32_t addr = firstAddr; addr < lastAddr; ++addr) {
    const MbRecord& q = rec[addr];
    if (!q.sliceNum || q.disableDeblockingFilterIdc == 1) continue;
    // MBAFF (clause 8.7 with its mixed edges): each macroblock's samples as
    // it was decoded, its left neighbours in the same picture rows.
    const uint32_t pair = addr / 2, px = pair % w, py = pair / w;
    const bool bottom = addr & 1, fieldMb = q.fieldMb;
    const MbRecord* lTop = px > 0 && filterAcross(q, rec[addr - addr % 2 - 2]) ? &rec[addr - addr % 2 - 2] : nullptr;
    const MbRecord* uTop = py > 0 && filterAcross(q, rec[2 * (pair - w)]) ? &rec[2 * (pair - w)] : nullptr;
    for (int k = 0; k < 3; ++k) {
      const int32_t h = k ? chromaRows : 16, st = stride[k];
      Pel* pairTop = base[k] + (size_t)py * 2 * h * st + px * (k ? chromaWidth : 16);
      Pel* org = pairTop + (fieldMb ? (bottom ? st : 0) : (bottom ? h * st : 0));
      const int32_t rs = fieldMb ? 2 * st : st;
      const bool l8 = (k == 0 || g.chromaFormat == 3) && q.transform8x8;
      // Left edge, then the internal vertical edges.
      if (lTop) {
        const MbRecord* lBottom = lTop + 1;
        if (lTop->fieldMb == fieldMb) {
          strengths(bS, 4, 15, false, false);
          filterEdges(g, k, org, rs, true, bS, bottom ? lBottom : lTop, q);
        } else if (!fieldMb) {
          // A frame macroblock beside a field pair: even rows meet its top field, odd rows the bottom.
          strengths(bS, 4, 3, false, false);
          filterEdges(g, k, org, 2 * st, true, bS, lTop, q);
          filterEdges(g, k, org + st, 2 * st, true, bS, lBottom, q);
        } else {
          // A field macroblock beside a frame pair: its first half of rows meet the top one.
          strengths(bS, 4, 3, false, false);
          filterEdges(g, k, org, rs, true, bS, lTop, q);
          strengths(bS, 4, 12, false, false);
          filterEdges(g, k, org, rs, true, bS, lBottom, q);
        }
      }
      strengths(bS, 0, 15, true, l8);
      filterEdges(g, k, org, rs, true, bS, nullptr, q);
      // Top edge, then the internal horizontal edges.
      if (!fieldMb && bottom) {
        strengths(bS, 4, 15, false, false);
        filterEdges(g, k, org, rs, false, bS, &rec[addr - 1], q);
      } else if (uTop) {
        const MbRecord* uBottom = uTop + 1;
        strengths(bS, 3, 15, false, false);
        if (fieldMb) {
          filterEdges(g, k, org, rs, false, bS, !bottom && uTop->fieldMb ? uTop : uBottom, q);
        } else if (uTop->fieldMb) {
          // A frame macroblock under a field pair: filtered once per field.
          filterEdges(g, k, org, 2 * st, false, bS, uTop, q);
          filterEdges(g, k, org + st, 2 * st, false, bS, uBottom, q);
        } else {
          strengths(bS, 4, 15, false, false);
          filterEdges(g, k, org, rs, false, bS, uBottom, q);
        }
      }
      strengths(bS, 0, 15, true, l8);
      filterEdges(g, k, org, rs, false, bS, nullptr, q);
    }
  }
}

} // namespace

void deblockIntraPicture(const PictureGeometry& g, uint32_t field, bool mbaff, const MbRecord* mbs)
{
  if (g.bytes[0])
    deblockMbs(g, g.bytes, field, mbaff, mbs, 0, ~0u);
  else
    deblockMbs(g, g.planes, field, mbaff, mbs, 0, ~0u);
}

uint32_t DeblockMotionEdges(const MbRecord& q, const MbRecord* p, bool vertical, bool field, uint32_t want,
                            bool vector)
{
  const int32_t mvyLimit = field ? 2 : 4;
  return vector ? motionEdges(q, p, vertical, mvyLimit, want) : motionEdgesPortable(q, p, vertical, mvyLimit, want);
}

void deblockFrameRows(const PictureGeometry& g, const MbRecord* mbs, uint32_t firstRow, uint32_t endRow)
{
  if (endRow <= firstRow) return;
  if (g.bytes[0])
    deblockMbs(g, g.bytes, 0, false, mbs, firstRow * g.widthMbs, endRow * g.widthMbs);
  else
    deblockMbs(g, g.planes, 0, false, mbs, firstRow * g.widthMbs, endRow * g.widthMbs);
}

#ifdef INTRADEC_MBLAYER_VARIANT
} // namespace INTRADEC_MBLAYER_VARIANT
#endif
} // namespace intradec
