// The code tables of CAVLC residual decoding (ITU-T H.264 clause 9.2:
// coeff_token of Table 9-5, total_zeros of Tables 9-7 to 9-9, run_before of
// Table 9-10) as packed look-up trees, and the stream position the CAVLC
// readers share.
//
// A packed table is an array of 32-bit words. Each step is a header word w
// (the bits the step reads, 1 to 11) followed by 2^w entries, entry b for
// the w-bit pattern b. An entry is a result (bits 8-31 the value, bits 0-6
// the bits to give back), a link (bit 7 set, bits 8-31 the index of the next
// step's header) or invalid (value kVlcInvalid). A coeff_token value holds
// TrailingOnes in bits 0-7 and TotalCoeff in bits 8-15.
#pragma once

#include <stdint.h>

namespace intradec {

constexpr int32_t kVlcInvalid = 0xF0F1;

using PackedVlcTable = const int32_t*;

// By nC: [0] 0 <= nC < 2, [1] 2 <= nC < 4, [2] 4 <= nC < 8.
extern const PackedVlcTable CoeffTokenTables[3];
extern const PackedVlcTable ChromaDc420CoeffTokenTable;  // nC = -1
extern const PackedVlcTable ChromaDc422CoeffTokenTable;  // nC = -2
// By TotalCoeff (entry 0 null): 4x4 blocks 1-15, 4:2:0 chroma DC 1-3, 4:2:2 chroma DC 1-7.
extern const PackedVlcTable TotalZerosTables[16];
extern const PackedVlcTable ChromaDc420TotalZerosTables[4];
extern const PackedVlcTable ChromaDc422TotalZerosTables[8];
// By zerosLeft (entry 0 null); 7 to 15 share the table of zerosLeft > 6.
extern const PackedVlcTable RunBeforeTables[16];

// Stream position: the current word (the stream's next 32 bits with the
// first in bit 31) and the next bit's index in it, 31 to 0. Reads take whole
// words: the word after the current one must be readable.
struct CavlcPosition {
  const uint32_t* word;
  int32_t bit;
};

// Internal linkage: the kernels are built once per instruction set and
// each build keeps its own copy of these.
// n from 0 to 32. No branch on the position: where a code falls against
// the word boundary is as random as the stream, and a mispredicted branch
// costs more than the second load and the arithmetic.
static inline uint32_t peekBits(const CavlcPosition& s, int n)
{
  if (n < 0) return 0;
  const uint64_t two = (uint64_t)s.word[0] << 32 | s.word[1];
  // Shifted down to bit 62 first so that n = 0 gives 0.
  return (uint32_t)(((two << (31 - s.bit)) >> 1) >> (63 - n));
}

static inline void skipBits(CavlcPosition* s, int n)
{
  s->bit -= n;
  const int32_t wrap = s->bit >> 31;  // -1 once the bits run into the next word
  s->bit += wrap & 32;
  s->word -= wrap;
}

static inline uint32_t readBits(CavlcPosition* s, int n)
{
  const uint32_t v = peekBits(*s, n);
  skipBits(s, n);
  return v;
}

static inline void giveBackBits(CavlcPosition* s, int k)
{
  s->bit += k;
  const int32_t wrap = (31 - s->bit) >> 31;  // -1 once the bits go back into the word before
  s->bit -= wrap & 32;
  s->word += wrap;
}

// One code from the table: its value, or kVlcInvalid (the bits of its steps
// read, and given back as the entry says).
static inline int32_t lookUpVlc(PackedVlcTable t, CavlcPosition* s)
{
  int32_t entry = t[1 + readBits(s, t[0])];
  while (entry & 0x80) {
    const int32_t h = entry >> 8;
    entry = t[h + 1 + readBits(s, t[h])];
  }
  giveBackBits(s, entry & 0x7F);
  return entry >> 8;
}

} // namespace intradec
