// Bilinear scaling of 32-bit pictures in 16.16 fixed point: every output
// pixel centre is mapped into the source, and the four nearest source
// pixels are weighted by their distance (8-bit weights, rounded).
#include "kvscale.h"

#include <stddef.h>

#include <vector>

namespace {

bool dimOk(int64_t v) { return v >= 1 && v <= KVSCALE_MAX_DIM; }

// Magnitude of a height without overflow at INT32_MIN.
int64_t magnitude(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

// Source position of each destination index, in 16.16 fixed point: the
// integer part and an 8-bit fraction towards the next sample.
struct Tap {
  int32_t i0, i1;
  uint32_t f; // 0..256
};

std::vector<Tap> taps(int32_t srcLen, int32_t dstLen)
{
  std::vector<Tap> t(static_cast<size_t>(dstLen));
  const int64_t step = (static_cast<int64_t>(srcLen) << 16) / dstLen;
  for (int32_t d = 0; d < dstLen; ++d) {
    // Centre of destination pixel d in source coordinates, minus half a pixel.
    int64_t pos = ((2 * static_cast<int64_t>(d) + 1) * step) / 2 - 0x8000;
    if (pos < 0) pos = 0;
    int32_t i0 = static_cast<int32_t>(pos >> 16);
    uint32_t f = static_cast<uint32_t>((pos & 0xFFFF) + 0x80) >> 8;
    if (i0 >= srcLen - 1) {
      i0 = srcLen - 1;
      f = 0;
    }
    t[static_cast<size_t>(d)] = Tap{i0, i0 + 1 < srcLen ? i0 + 1 : i0, f};
  }
  return t;
}

} // namespace

extern "C" int32_t kvscale_rgb(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, void* dst,
                               int32_t dstWidth, int32_t dstHeight, int32_t dstPitch, int32_t mode)
{
  if (!src || !dst) return KVSCALE_ERR_ARG;
  if (!dimOk(srcWidth) || !dimOk(magnitude(srcHeight)) || !dimOk(dstWidth) || !dimOk(magnitude(dstHeight)))
    return KVSCALE_ERR_SIZE;
  srcHeight = static_cast<int32_t>(magnitude(srcHeight));
  dstHeight = static_cast<int32_t>(magnitude(dstHeight));
  if (static_cast<int64_t>(srcPitch) < 4 * static_cast<int64_t>(srcWidth) ||
      static_cast<int64_t>(dstPitch) < 4 * static_cast<int64_t>(dstWidth))
    return KVSCALE_ERR_SIZE;

  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  const std::vector<Tap> tx = taps(srcWidth, dstWidth), ty = taps(srcHeight, dstHeight);
  for (int32_t y = 0; y < dstHeight; ++y) {
    const Tap& ry = ty[static_cast<size_t>(y)];
    const uint8_t* r0 = s + static_cast<size_t>(ry.i0) * static_cast<size_t>(srcPitch);
    const uint8_t* r1 = s + static_cast<size_t>(ry.i1) * static_cast<size_t>(srcPitch);
    uint8_t* out = d + static_cast<size_t>(y) * static_cast<size_t>(dstPitch);
    for (int32_t x = 0; x < dstWidth; ++x) {
      const Tap& rx = tx[static_cast<size_t>(x)];
      uint8_t* o = out + 4 * static_cast<size_t>(x);
      if (mode == 0) {
        // Nearest: the tap with the larger weight.
        const uint8_t* row = ry.f >= 128 ? r1 : r0;
        const uint8_t* p = row + 4 * static_cast<size_t>(rx.f >= 128 ? rx.i1 : rx.i0);
        for (int c = 0; c < 4; ++c) o[c] = p[c];
        continue;
      }
      const uint8_t* p00 = r0 + 4 * static_cast<size_t>(rx.i0);
      const uint8_t* p01 = r0 + 4 * static_cast<size_t>(rx.i1);
      const uint8_t* p10 = r1 + 4 * static_cast<size_t>(rx.i0);
      const uint8_t* p11 = r1 + 4 * static_cast<size_t>(rx.i1);
      const uint32_t fx = rx.f, fy = ry.f;
      for (int c = 0; c < 4; ++c) {
        uint32_t top = p00[c] * (256 - fx) + p01[c] * fx;
        uint32_t bottom = p10[c] * (256 - fx) + p11[c] * fx;
        uint32_t v = (top * (256 - fy) + bottom * fy + 32768) >> 16;
        o[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
  return KVSCALE_OK;
}
