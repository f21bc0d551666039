/*
 * Reorders the bytes of packed 8-bit pixels, one front-to-back pass per call and no shared state.
 * Lengths count pixels, not bytes, so rows with padding between them need a call each. The
 * four-byte forms work in place; the two that change the pixel size do not.
 */
#include "pixconv_rgba.h"

#include <string.h>

// Each pixel is read whole before it is written, so dst may be src.
void abgr2argb(void* dst, const void* src, size_t pixels)
{
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    // Bytes 0 and 2 trade places and byte 3 stays: 10 20 30 40 becomes 30 20 10 40.
    uint8_t p[4] = {s[2], s[1], s[0], s[3]};
    memcpy(d, p, 4);
  }
}

void rgba2argb(void* dst, const void* src, size_t pixels)
{
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    uint8_t p[4] = {s[3], s[0], s[1], s[2]};
    memcpy(d, p, 4);
  }
}

void argb2rgba(void* dst, const void* src, size_t pixels)
{
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    // Undoes rgba2argb: the first byte moves to the end.
    uint8_t p[4] = {s[1], s[2], s[3], s[0]};
    memcpy(d, p, 4);
  }
}

void argb2bgra(void* dst, const void* src, size_t pixels)
{
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  // Whole words through memcpy: the loop vectorises to byte shuffles.
  for (size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    uint32_t p;
    memcpy(&p, s, 4);
    // Reverses the four bytes in memory whatever the host's byte order, so a second pass restores
    // the pixel.
    p = __builtin_bswap32(p);
    memcpy(d, &p, 4);
  }
}

void argb2bgr24(void* dst, const void* src, size_t pixels)
{
  // __restrict promises the compiler separate buffers, so overlapping ones are undefined behaviour
  // here.
  const uint8_t* __restrict s = static_cast<const uint8_t*>(src);
  uint8_t* __restrict d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < pixels; ++i, s += 4, d += 3) {
    d[0] = s[3];
    d[1] = s[2];
    d[2] = s[1];
  }
}

void bgr242argb(void* dst, const void* src, size_t pixels)
{
  const uint8_t* __restrict s = static_cast<const uint8_t*>(src);
  uint8_t* __restrict d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < pixels; ++i, s += 3, d += 4) {
    // Three-byte pixels carry no alpha, so each becomes opaque.
    d[0] = 0xFF;
    d[1] = s[2];
    d[2] = s[1];
    d[3] = s[0];
  }
}
