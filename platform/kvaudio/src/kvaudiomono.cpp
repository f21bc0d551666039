#include "kvaudiomono.h"

#include <string.h>

namespace {

inline uint16_t load16(const uint8_t* p, bool be) { return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8); }
inline uint32_t load24(const uint8_t* p, bool be)
{
  return be ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8
            : uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8;
}
inline uint32_t load32(const uint8_t* p, bool be)
{
  return be ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
            : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline void store16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
inline void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

template <int Bytes, typename Load, typename Store>
uint32_t dualMono(uint8_t* dst, const uint8_t* l, const uint8_t* r, uint32_t n, Load load, Store store, int out)
{
  if (!dst || !l) return 0;
  if (!r) r = l;
  for (uint32_t i = 0; i < n; ++i) {
    store(dst + size_t(i) * 2 * out, load(l + size_t(i) * Bytes));
    store(dst + size_t(i) * 2 * out + out, load(r + size_t(i) * Bytes));
  }
  return n;
}

template <int Bytes, typename Load, typename Store>
uint32_t pairOf(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t channels, uint32_t first, Load load,
                Store store, int out)
{
  if (!dst || !src || !channels) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* frame = src + size_t(i) * channels * Bytes;
    for (uint32_t c = 0; c < 2; ++c) {
      const uint32_t ch = first + c;
      uint8_t* to = dst + size_t(i) * 2 * out + size_t(c) * out;
      if (ch < channels)
        store(to, load(frame + size_t(ch) * Bytes));
      else
        memset(to, 0, size_t(out));
    }
  }
  return n;
}

} // namespace

extern "C" {

uint32_t AudioInterleaveDualMono2Stereo16(uint8_t* dst, const uint8_t* left, const uint8_t* right, uint32_t n,
                                          int bigEndian)
{
  return dualMono<2>(dst, left, right, n, [=](const uint8_t* p) { return load16(p, bigEndian); }, store16, 2);
}

uint32_t AudioInterleaveDualMono2Stereo32(uint8_t* dst, const uint8_t* left, const uint8_t* right, uint32_t n,
                                          int bigEndian)
{
  return dualMono<4>(dst, left, right, n, [=](const uint8_t* p) { return load32(p, bigEndian); }, store32, 4);
}

uint32_t KVAudioConvertAES324DualMonoto32(uint8_t* dst, const uint8_t* left, const uint8_t* right, uint32_t n,
                                          int bigEndian)
{
  return dualMono<3>(dst, left, right, n, [=](const uint8_t* p) { return load24(p, bigEndian); }, store32, 4);
}

uint32_t ExtractStereoPair24(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t channels, uint32_t first,
                             int bigEndian)
{
  return pairOf<3>(dst, src, n, channels, first, [=](const uint8_t* p) { return load24(p, bigEndian); }, store32, 4);
}

uint32_t ExtractStereoPair16(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t channels, uint32_t first,
                             int bigEndian)
{
  return pairOf<2>(dst, src, n, channels, first, [=](const uint8_t* p) { return load16(p, bigEndian); }, store16, 2);
}

uint32_t ExtractStereoPair32(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t channels, uint32_t first,
                             int bigEndian)
{
  return pairOf<4>(dst, src, n, channels, first, [=](const uint8_t* p) { return load32(p, bigEndian); }, store32, 4);
}

} // extern "C"
