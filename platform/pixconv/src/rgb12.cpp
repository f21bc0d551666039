#include "pixconv_rgb12.h"

#include <string.h>

namespace {

inline uint16_t widen12(uint32_t x) { return (uint16_t)(x << 4 | x >> 8); }

// Two components of three bytes of the little-endian run.
inline void pair(const uint8_t* s, uint16_t* d)
{
  d[0] = widen12((uint32_t)s[0] | ((uint32_t)s[1] & 0xFu) << 8);
  d[1] = widen12((uint32_t)s[1] >> 4 | (uint32_t)s[2] << 4);
}

// `pixels` pixels of one row: the little-endian run, or (BigEndian) whole
// big-endian words of it (then 3 x pixels a multiple of 8).
template <bool BigEndian> void row(const uint8_t* s, uint16_t* d, uint32_t pixels)
{
  const uint32_t components = 3 * pixels;
  uint32_t c = 0;
  // Eight components from twelve bytes (three words): two loads, shifts
  // and masks.
  for (; c + 8 <= components; c += 8, s += 12) {
    uint64_t a;
    uint32_t b;
    if (BigEndian) {
      uint32_t w[3];
      memcpy(w, s, 12);
      a = (uint64_t)__builtin_bswap32(w[0]) | (uint64_t)__builtin_bswap32(w[1]) << 32;
      b = __builtin_bswap32(w[2]);
    } else {
      memcpy(&a, s, 8);
      memcpy(&b, s + 8, 4);
    }
    uint16_t* o = d + c;
    o[0] = widen12((uint32_t)a & 0xFFFu);
    o[1] = widen12((uint32_t)(a >> 12) & 0xFFFu);
    o[2] = widen12((uint32_t)(a >> 24) & 0xFFFu);
    o[3] = widen12((uint32_t)(a >> 36) & 0xFFFu);
    o[4] = widen12((uint32_t)(a >> 48) & 0xFFFu);
    o[5] = widen12(((uint32_t)(a >> 60) | b << 4) & 0xFFFu);
    o[6] = widen12((b >> 8) & 0xFFFu);
    o[7] = widen12((b >> 20) & 0xFFFu);
  }
  if (BigEndian) return;
  for (; c + 2 <= components; c += 2, s += 3) pair(s, d + c);
  if (c < components) d[c] = widen12((uint32_t)s[0] | ((uint32_t)s[1] & 0xFu) << 8);
}

int32_t convert(void* dst, const void* src, int32_t width, int32_t height, int32_t rowBytes, bool bigEndian)
{
  if (!dst || !src || width < 1 || height < 1) return -1;
  const uint32_t w = (uint32_t)width;
  const uint64_t need = ((uint64_t)w * 36 + 7) / 8;
  if (rowBytes < 0 || (uint64_t)rowBytes < need) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint16_t* out = static_cast<uint16_t*>(dst);
  const uint32_t groups = w / 8, rest = w % 8;
  for (int32_t y = 0; y < height; ++y, in += rowBytes, out += (size_t)w * 3) {
    if (bigEndian) row<true>(in, out, groups * 8);
    else row<false>(in, out, groups * 8);
    if (rest) {
      // The last part group: only the bytes the row holds.
      const uint8_t* tail = in + (size_t)groups * 36;
      const uint32_t have = (uint32_t)(need - (uint64_t)groups * 36);
      uint8_t g[36] = {};
      if (!bigEndian) {
        memcpy(g, tail, have);
      } else {
        // Whole words as far as the row reaches, then a last part word of
        // n bytes: its n low bytes, the most significant first.
        const uint32_t whole = have & ~3u, part = have - whole;
        for (uint32_t i = 0; i < whole; ++i) g[(i & ~3u) | (3u - (i & 3u))] = tail[i];
        for (uint32_t j = 0; j < part; ++j) g[whole + part - 1 - j] = tail[whole + j];
      }
      row<false>(g, out + (size_t)groups * 24, rest);
    }
  }
  return 0;
}

} // namespace

extern "C" int32_t ccnvt_rgb12LE_rgb48(void* dst, const void* src, int32_t width, int32_t height, int32_t rowBytes)
{
  return convert(dst, src, width, height, rowBytes, false);
}

extern "C" int32_t ccnvt_rgb12BE_rgb48(void* dst, const void* src, int32_t width, int32_t height, int32_t rowBytes)
{
  return convert(dst, src, width, height, rowBytes, true);
}
