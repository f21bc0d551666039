// Reads the payload of one NAL unit most significant bit first. The NAL
// extractor has already dropped the emulation prevention bytes and stored
// the payload as 32-bit words whose first byte sits in bits 31..24, so the
// reader only walks words. Reads past the end deliver one-bits and raise the
// sticky `overrun` flag that each parser turns into its result at the end.
#pragma once

#include <stdint.h>

namespace intradec {

extern const uint32_t kBitMask[33];

struct BitReader {
  uint32_t cache = 0;
  int32_t bitIndex = 0;         // next unread bit of cache, 31..0
  const uint32_t* wordPtr = nullptr;
  uint32_t bytesLeft = 0;       // payload bytes from the start of the current word
  uint8_t overrun = 0;
  uint8_t shortPayload = 0;     // a payload under 4 bytes sits at the bottom of cache
};

void initBitReader(const uint32_t* words, uint32_t sizeInBytes, BitReader* r);

inline void refill(BitReader* r)
{
  if (r->bytesLeft >= 4 && !r->shortPayload) {
    const bool pastEnd = r->bytesLeft == 4;
    ++r->wordPtr;
    r->bytesLeft -= 4;
    r->cache = pastEnd ? 0xFFFFFFFFu : *r->wordPtr;
    r->bitIndex = 31;
    return;
  }
  r->cache = 0xFFFFFFFFu;
  r->bitIndex = 31;
  r->overrun = 1;
  r->bytesLeft = 0;
  r->shortPayload = 0;
}

inline uint32_t readBit(BitReader* r)
{
  const uint32_t b = (r->cache >> r->bitIndex) & 1u;
  if (r->bitIndex > 0)
    --r->bitIndex;
  else
    refill(r);
  return b;
}

// n from 0 to 32; larger n (only a run-away exp-Golomb prefix asks for it)
// still advances by n bits and keeps the low 32.
inline uint32_t readBits(BitReader* r, uint32_t n)
{
  if (n == 0) return 0;
  uint32_t v = 0;
  while (n > 32) {
    readBits(r, 32);
    n -= 32;
  }
  const int32_t avail = r->bitIndex + 1;
  if ((int32_t)n <= avail) {
    v = (uint32_t)((r->cache >> (avail - (int32_t)n)) & kBitMask[n]);
    r->bitIndex -= (int32_t)n;
    if (r->bitIndex < 0) refill(r);
    return v;
  }
  const uint32_t high = r->cache & kBitMask[avail];
  const uint32_t lowBits = n - (uint32_t)avail;
  refill(r);
  const uint32_t low = (r->cache >> (32 - lowBits)) & kBitMask[lowBits];
  r->bitIndex = 31 - (int32_t)lowBits;
  v = (high << lowBits) | low;
  if (r->bitIndex < 0) refill(r);
  return v;
}

inline uint32_t readUe(BitReader* r)
{
  uint32_t zeros = 0;
  while (readBit(r) == 0) ++zeros;
  const uint32_t suffix = readBits(r, zeros);
  const uint32_t base = zeros >= 32 ? 0xFFFFFFFFu : kBitMask[zeros];
  return base + suffix;
}

inline int32_t readSe(BitReader* r)
{
  const uint32_t k = readUe(r);
  return (k & 1u) ? (int32_t)((k >> 1) + 1) : -(int32_t)(k >> 1);
}

// Bits that remain of the payload from the current position.
uint32_t bitsLeft(const BitReader* r);

// The same, negative once the reads went past the payload's last byte into
// the padding of its last word (which reads as zeros, not as an overrun).
int64_t bitsRemaining(const BitReader* r);

// A parser read past its payload: a set that lacks its stop bit is cut short.
inline bool readPastEnd(const BitReader* r) { return r->overrun || bitsRemaining(r) < 1; }

// The standard's more_rbsp_data(): trailing zero bytes behind the stop bit
// do not count as data. Works on a copy; the position does not move.
bool moreRbspData(const BitReader* r);

} // namespace intradec
