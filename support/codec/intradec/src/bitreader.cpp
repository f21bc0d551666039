/*
 * Sets up a reader over the word-packed payload and answers how much of it is left; the inline
 * reads in the header move the position these functions measure.
 */
#include "bitreader.h"

namespace intradec {

const uint32_t kBitMask[33] = {
    0x0u,        0x1u,        0x3u,        0x7u,        0xFu,        0x1Fu,       0x3Fu,       0x7Fu,       0xFFu,
    0x1FFu,      0x3FFu,      0x7FFu,      0xFFFu,      0x1FFFu,     0x3FFFu,     0x7FFFu,     0xFFFFu,     0x1FFFFu,
    0x3FFFFu,    0x7FFFFu,    0xFFFFFu,    0x1FFFFFu,   0x3FFFFFu,   0x7FFFFFu,   0xFFFFFFu,   0x1FFFFFFu,  0x3FFFFFFu,
    0x7FFFFFFu,  0xFFFFFFFu,  0x1FFFFFFFu, 0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu};

void initBitReader(const uint32_t* words, uint32_t sizeInBytes, BitReader* r)
{
  r->wordPtr = words;
  r->bytesLeft = sizeInBytes;
  r->overrun = 0;
  r->shortPayload = 0;
  if (sizeInBytes >= 4) {
    r->cache = words[0];
    r->bitIndex = 31;
  } else if (sizeInBytes > 0) {
    // Three bytes give a shift by 8 and bitIndex 23, so reading starts at the first payload bit
    // and the next refill is the end.
    r->cache = words[0] >> (32 - 8 * sizeInBytes);
    r->bitIndex = (int32_t)(8 * sizeInBytes) - 1;
    r->shortPayload = 1;
  } else {
    r->cache = 0xFFFFFFFFu;
    r->bitIndex = 31;
    r->overrun = 1;
  }
}

int64_t bitsRemaining(const BitReader* r)
{
  if (r->overrun) return -1;
  if (r->shortPayload) return r->bitIndex + 1;
  return (int64_t)r->bytesLeft * 8 - (31 - r->bitIndex);
}

uint32_t bitsLeft(const BitReader* r)
{
  const int64_t left = bitsRemaining(r);
  return left > 0 ? (uint32_t)left : 0;
}

bool moreRbspData(const BitReader* reader)
{
  BitReader r = *reader;
  if (bitsLeft(&r) == 0) return false;
  // A zero cannot be the stop bit, so data follows; after a one, data remains only if another one
  // comes later.
  if (readBit(&r) == 0) return true;
  while (bitsLeft(&r) % 8 != 0)
    if (readBit(&r)) return true;
  while (bitsLeft(&r) >= 8)
    if (readBits(&r, 8)) return true;
  return false;
}

} // namespace intradec
