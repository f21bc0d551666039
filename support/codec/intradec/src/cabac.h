// The CABAC arithmetic decoding engine (ITU-T H.264 clause 9.3.3.2) and the
// context variables of I slices (clause 9.3.1.1). The offset is kept
// left-aligned in a 64-bit window with the bits that follow it below, so a
// decision is one table lookup, one compare and one shift by the count of
// leading zeros of the new range.
#pragma once

#include <stdint.h>

namespace intradec {

// Context variables by the standard's ctxIdx (0..459 cover every element of
// 4:2:0 and 4:2:2 slices); each byte is pStateIdx * 2 + valMPS.
constexpr int kCabacContexts = 460;

// ctxIdxOffset of the elements (Table 9-34).
enum CabacCtx : uint16_t {
  kCtxMbTypeI = 3,
  kCtxMbQpDelta = 60,
  kCtxChromaPred = 64,
  kCtxPrevIntraPred = 68,
  kCtxRemIntraPred = 69,
  kCtxMbField = 70,
  kCtxCbpLuma = 73,
  kCtxCbpChroma = 77,
  kCtxCodedBlockFlag = 85,
  kCtxSigFrame = 105,
  kCtxLastFrame = 166,
  kCtxAbsLevel = 227,
  kCtxSigField = 277,
  kCtxLastField = 338,
  kCtxTransform8x8 = 399,
  kCtxSig8x8Frame = 402,
  kCtxLast8x8Frame = 417,
  kCtxAbsLevel8x8 = 426,
  kCtxSig8x8Field = 436,
  kCtxLast8x8Field = 451,
};

// Table 9-44 (rangeTabLPS) and Table 9-45 as packed-state successors:
// kCabacNext[2 * s + lps] is the state after an MPS (lps 0) or LPS (1).
extern const uint8_t kCabacRangeLps[64][4];
extern const uint8_t kCabacNext[256];
// rangeTabLPS by (codIRange & 0xC0) * 2 + packed state: 128 * qCodIRangeIdx
// + s, so the decision's look-up is one mask and one add on the range.
extern const uint8_t kCabacLpsByRange[4 * 128];
// (m, n) of I slices by ctxIdx (Tables 9-12 to 9-33).
extern const int8_t kCabacInitI[kCabacContexts][2];

// Clause 9.3.1.1 for every context of an I slice.
void initCabacContextsI(int32_t sliceQp, uint8_t* ctx);
// The same for a P or B slice with its cabac_init_idc (0..2).
void initCabacContextsPB(int32_t sliceQp, uint32_t initIdc, uint8_t* ctx);

struct CabacEngine {
  // codIOffset in bits 54..62 (a bypass bin doubles it first), the next
  // bits of the data below.
  static constexpr int kOffsetShift = 54;
  uint64_t value;
  uint32_t range;         // codIRange
  int32_t count;          // bits buffered below the offset (negative: owed)
  const uint32_t* words;  // the slice data, big-endian 32-bit words
  uint32_t pos;           // next byte to load
  uint32_t limit;         // bytes that may be loaded; zeros after them

  uint32_t byteAt(uint32_t i) const { return (words[i >> 2] >> (24 - 8 * (i & 3))) & 0xFFu; }

  void refill()
  {
    // Five bytes at once from the two words that hold them while they all
    // lie inside the data: count is at most 14 here (negative after a
    // decision), so they fit right below the bits already buffered.
    if (limit >= 5 && pos <= limit - 5) {
      const uint32_t* w = words + (pos >> 2);
      const uint64_t two = (uint64_t)w[0] << 32 | w[1];
      value |= ((two << (8 * (pos & 3))) >> 24) << (kOffsetShift - 40 - count);
      pos += 5;
      count += 40;
      return;
    }
    while (count < 40) {
      const uint64_t b = pos < limit ? byteAt(pos) : 0u;
      ++pos;
      value |= b << (kOffsetShift - 8 - count);
      count += 8;
    }
  }

  // Clause 9.3.1.2 at byte `bytePos` of the data.
  void start(const uint32_t* w, uint32_t bytePos, uint32_t byteLimit)
  {
    words = w;
    pos = bytePos;
    limit = byteLimit;
    value = 0;
    count = -9;
    range = 510;
    refill();
  }

  // Bits taken from the data so far (the 9 of the offset included).
  uint32_t bitPos() const { return 8 * pos - (uint32_t)count; }

  __attribute__((always_inline)) uint32_t decision(uint8_t* ctx)
  {
    uint32_t s = *ctx;
    const uint32_t bin = decisionOn(s);
    *ctx = (uint8_t)s;
    return bin;
  }

  // A decision on a context held in a register (s updated): a run of bins
  // of one context then keeps its state off the store-to-load path.
  __attribute__((always_inline)) uint32_t decisionOn(uint32_t& state)
  {
    const uint32_t s = state;
    const uint32_t lps = kCabacLpsByRange[((range & 0xC0u) << 1) + s];
    range -= lps;
    const uint64_t scaled = (uint64_t)range << kOffsetShift;
    const uint32_t isLps = value >= scaled;
    value -= isLps ? scaled : 0;
    range = isLps ? lps : range;
    state = kCabacNext[2 * s + isLps];
    renormalise(range, value);
    return (s & 1u) ^ isLps;
  }

  // The same with the LPS choice by conditional moves: for chains whose
  // bins are near even odds (the significance map), where a jump on the
  // choice mispredicts more than the moves' latency costs.
  __attribute__((always_inline)) uint32_t decisionMoves(uint8_t* ctx)
  {
    const uint32_t s = *ctx;
    const uint32_t lps = kCabacLpsByRange[((range & 0xC0u) << 1) + s];
    uint32_t r = range - lps;
    uint64_t v = value;
    const uint64_t scaled = (uint64_t)r << kOffsetShift;
    uint32_t isLps = 0;
#if defined(__x86_64__)
    uint64_t vl = v - scaled;
    __asm__("cmp %[sc], %[v]\n\t"
            "cmovae %[vl], %[v]\n\t"
            "cmovae %[lps], %[r]\n\t"
            "setae %b[is]"
            : [v] "+r"(v), [r] "+r"(r), [is] "+q"(isLps)
            : [sc] "r"(scaled), [vl] "r"(vl), [lps] "r"(lps)
            : "cc");
#else
    isLps = v >= scaled;
    v -= isLps ? scaled : 0;
    r = isLps ? lps : r;
#endif
    *ctx = kCabacNext[2 * s + isLps];
    renormalise(r, v);
    return (s & 1u) ^ isLps;
  }

  // The range and offset after a decision, shifted until the range is 9
  // bits again by the count of its leading zeros.
  __attribute__((always_inline)) void renormalise(uint32_t r, uint64_t v)
  {
    const int n = __builtin_clz(r) - 23;
    range = r << n;
    value = v << n;
    count -= n;
    if (count < 0) refill();
  }

  __attribute__((always_inline)) uint32_t bypass()
  {
    value <<= 1;
    if (--count < 0) refill();
    const uint64_t scaled = (uint64_t)range << kOffsetShift;
    // A mask, not a jump: bypass bins (signs, suffixes) are even odds, so a
    // branch on them mispredicts half the time.
    const uint64_t bin = value >= scaled;
    value -= scaled & (0 - bin);
    return (uint32_t)bin;
  }

  // n bypass bins (1..15) at once, the first in the highest bit: n bins
  // shift n bits into the offset and subtract the range wherever it fits,
  // which is the long division of those bits by the range, so one divide
  // replaces the chain of n compares.
  __attribute__((always_inline)) uint32_t bypassBits(int n)
  {
    if (count < n) refill();
    const int shift = kOffsetShift - n;
    const uint32_t q = (uint32_t)(value >> shift) / range;
    value = (value - ((uint64_t)(q * range) << shift)) << n;
    count -= n;
    return q;
  }

  uint32_t terminate()
  {
    range -= 2;
    const uint64_t scaled = (uint64_t)range << kOffsetShift;
    if (value >= scaled) return 1;
    if (range < 256) {
      range <<= 1;
      value <<= 1;
      if (--count < 0) refill();
    }
    return 0;
  }
};

} // namespace intradec
