// The CABAC arithmetic decoding engine (ITU-T H.264 clause 9.3.3.2) and the
// context variables of I slices (clause 9.3.1.1). The range and the offset
// are both kept in the top 9 bits of 64-bit words, the offset with the bits
// that follow it below, so a decision is one table lookup of a range already
// in place, one compare and one shift of both by the range's leading zeros.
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

// Table 9-44 (rangeTabLPS).
extern const uint8_t kCabacRangeLps[64][4];
// The tables of every decision in one object: rangeTabLPS in the engine's
// position (bits 55..63) by 4 * packed state + qCodIRangeIdx (the range's
// top three bits are 4 + qCodIRangeIdx, so the look-up is one shift of the
// range and one address), and Table 9-45 as packed-state successors,
// next[2 * s + lps] the state after an MPS (lps 0) or LPS (1). One object
// so the loops keep one base register for both, not two; hidden, so the
// library's own code takes its address directly rather than from the GOT.
struct CabacTables {
  uint64_t lps[4 * 128];
  uint8_t next[256];
};
extern const CabacTables kCabacTables __attribute__((visibility("hidden")));
// (m, n) of I slices by ctxIdx (Tables 9-12 to 9-33).
extern const int8_t kCabacInitI[kCabacContexts][2];

// Clause 9.3.1.1 for every context of an I slice.
void initCabacContextsI(int32_t sliceQp, uint8_t* ctx);
// The same for a P or B slice with its cabac_init_idc (0..2).
void initCabacContextsPB(int32_t sliceQp, uint32_t initIdc, uint8_t* ctx);

// The decisions of the engine (codIOffset and codIRange in bits 55..63 of
// value and range, the next bits of the data below the offset), for any
// Self that tops the bits up with refill(): the slice's engine, or a copy
// of its three registers for one block's loops.
template <class Self> struct CabacBins {
  static constexpr int kOffsetShift = 55;
  uint64_t value;
  uint64_t range;  // codIRange << kOffsetShift
  int32_t count;   // bits buffered below the offset (negative: owed)

  Self& self() { return *static_cast<Self*>(this); }

  // The LPS range of packed state s at the current range.
  __attribute__((always_inline)) uint64_t lpsRange(uint32_t s) const
  {
    // The range's low bits are zero, so its top three bits rotated to the
    // bottom are the whole low word: one non-destructive rotate with BMI2.
    const uint32_t top = (uint32_t)((range >> 61) | (range << 3));
    return kCabacTables.lps[4 * s + top - 4];
  }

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
    const uint64_t lps = lpsRange(s);
    const uint64_t r = range - lps;
    const uint32_t isLps = value >= r;
    value -= isLps ? r : 0;
    state = kCabacTables.next[2 * s + isLps];
    renormalise(isLps ? lps : r, value);
    return (s & 1u) ^ isLps;
  }

  // The same with the LPS choice by conditional moves: for chains whose
  // bins are near even odds (the significance map), where a jump on the
  // choice mispredicts more than the moves' latency costs.
  __attribute__((always_inline)) uint32_t decisionMoves(uint8_t* ctx)
  {
    const uint32_t s = *ctx;
    uint32_t isLps;
    const uint32_t bin = decisionMovesOn(s, &isLps);
    *ctx = kCabacTables.next[2 * s + isLps];
    return bin;
  }

  // The moves' decision on state s, its LPS choice in *lps.
  __attribute__((always_inline)) uint32_t decisionMovesOn(uint32_t s, uint32_t* lpsOut)
  {
    uint64_t lps = lpsRange(s);
    uint64_t r = range;
    uint64_t v = value;
    uint32_t isLps = 0;
#if defined(__x86_64__)
    // In one block so the compiler neither copies the range nor forms the
    // LPS offset from the old range (both cost a move on the chain).
    uint64_t vl;
    __asm__("sub %[lps], %[r]\n\t"
            "mov %[v], %[vl]\n\t"
            "sub %[r], %[vl]\n\t"
            "cmp %[r], %[v]\n\t"
            "cmovae %[vl], %[v]\n\t"
            "cmovae %[lps], %[r]\n\t"
            "setae %b[is]"
            : [r] "+r"(r), [v] "+r"(v), [vl] "=&r"(vl), [is] "+q"(isLps)
            : [lps] "r"(lps)
            : "cc");
#else
    r -= lps;
    isLps = v >= r;
    v -= isLps ? r : 0;
    r = isLps ? lps : r;
#endif
    *lpsOut = isLps;
    renormalise(r, v);
    return (s & 1u) ^ isLps;
  }

  // The range and offset after a decision, shifted until the range's top
  // bit is set again by the count of its leading zeros.
  __attribute__((always_inline)) void renormalise(uint64_t r, uint64_t v)
  {
#if defined(__x86_64__) && defined(__LZCNT__)
    // By hand: for lzcnt the compiler first clears the destination (a
    // false dependency on Intel parts before Skylake), one instruction
    // more at every decision.
    uint64_t n;
    __asm__("lzcnt %1, %0" : "=r"(n) : "r"(r) : "cc");
#else
    const int n = __builtin_clzll(r);
#endif
    range = r << n;
    value = v << n;
    count -= (int32_t)n;
    // Once in about five decisions: marked cold so the loops around keep
    // their own values in registers and the data's position in memory.
    if (__builtin_expect(count < 0, 0)) self().refill();
  }

  __attribute__((always_inline)) uint32_t bypass()
  {
    // The doubled offset with the next bit is the value as it stands at
    // half the scale, so the range is halved instead and the value shifted
    // after the subtraction (it is then below the range and cannot carry
    // out of the word).
    if (count <= 0) self().refill();
    --count;
    const uint64_t half = range >> 1;
    // A mask, not a jump: bypass bins (signs, suffixes) are even odds, so a
    // branch on them mispredicts half the time.
    const uint64_t bin = value >= half;
    value = (value - (half & (0 - bin))) << 1;
    return (uint32_t)bin;
  }

  // A bypass bin as a mask: 0 for a 1, all ones for a 0 (the compare's
  // borrow, with no flag to turn into a number). The level's sign then
  // applies as keep - (level ^ keep).
  __attribute__((always_inline)) int64_t bypassKeepMask()
  {
    if (count <= 0) self().refill();
    --count;
    const uint64_t half = range >> 1;
    uint64_t keep;
#if defined(__x86_64__)
    __asm__("cmp %[half], %[v]\n\tsbb %[k], %[k]" : [k] "=r"(keep) : [v] "r"(value), [half] "r"(half) : "cc");
#else
    keep = 0 - (uint64_t)(value < half);
#endif
    value = (value - (half & ~keep)) << 1;
    return (int64_t)keep;
  }

  // n bypass bins (1..15) at once, the first in the highest bit: n bins
  // shift n bits into the offset and subtract the range wherever it fits,
  // which is the long division of those bits by the range, so one divide
  // replaces the chain of n compares.
  __attribute__((always_inline)) uint32_t bypassBits(int n)
  {
    if (count < n) self().refill();
    const int shift = kOffsetShift - n;
    const uint32_t r = (uint32_t)(range >> kOffsetShift);
    const uint32_t q = (uint32_t)(value >> shift) / r;
    value = (value - ((uint64_t)(q * r) << shift)) << n;
    count -= n;
    return q;
  }

  uint32_t terminate()
  {
    range -= (uint64_t)2 << kOffsetShift;
    if (value >= range) return 1;
    if (!(range >> 63)) {
      range <<= 1;
      value <<= 1;
      if (--count < 0) self().refill();
    }
    return 0;
  }
};

struct CabacEngine : CabacBins<CabacEngine> {
  const uint32_t* words;  // the slice data, big-endian 32-bit words
  uint32_t pos;           // next byte to load
  uint32_t limit;         // bytes that may be loaded; zeros after them

  uint32_t byteAt(uint32_t i) const { return (words[i >> 2] >> (24 - 8 * (i & 3))) & 0xFFu; }

  void refill() { refillBits(value, count, words, pos, limit); }

  // refill() on an offset and count held elsewhere (a block's engine).
  static __attribute__((always_inline)) void refillBits(uint64_t& value, int32_t& count, const uint32_t* words,
                                                        uint32_t& pos, uint32_t limit)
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
      const uint64_t b = pos < limit ? (words[pos >> 2] >> (24 - 8 * (pos & 3))) & 0xFFu : 0u;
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
    range = (uint64_t)510 << kOffsetShift;
    refill();
  }

  // Bits taken from the data so far (the 9 of the offset included).
  uint32_t bitPos() const { return 8 * pos - (uint32_t)count; }
};

} // namespace intradec
