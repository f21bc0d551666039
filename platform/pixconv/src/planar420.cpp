// 2vuy to and from contiguous 4:2:0 pictures (pixconv_420.h).
#include "pixconv_420.h"
#include "pixconv_planar.h"

#include <string.h>

namespace {

uint32_t to420(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcPitch, bool vFirst)
{
  if (!dst || !src || width == 0 || (width & 1u) || height == 0) return 0;
  if (srcPitch == 0) srcPitch = width * 2;
  if (srcPitch < width * 2) return 0;
  const uint32_t cw = width / 2, ch = (height + 1) / 2;
  uint8_t* y = dst;
  uint8_t* u = dst + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * ch;
  if (vFirst) {
    uint8_t* t = u;
    u = v;
    v = t;
  }
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* s = src + size_t(row) * srcPitch;
    uint8_t* yr = y + size_t(row) * width;
    for (uint32_t x = 0; x < cw; ++x) {
      yr[2 * x] = s[4 * x + 1];
      yr[2 * x + 1] = s[4 * x + 3];
    }
    if (row & 1u) continue;
    // Each chroma line is its line pair's mean, rounded; a last line
    // alone is its own.
    const uint8_t* n = row + 1 < height ? s + srcPitch : s;
    uint8_t* ur = u + size_t(row / 2) * cw;
    uint8_t* vr = v + size_t(row / 2) * cw;
    for (uint32_t x = 0; x < cw; ++x) {
      ur[x] = uint8_t((s[4 * x] + n[4 * x] + 1) >> 1);
      vr[x] = uint8_t((s[4 * x + 2] + n[4 * x + 2] + 1) >> 1);
    }
  }
  return ccnvt_420_bytes(width, height);
}

} // namespace

extern "C" {

uint32_t ccnvt_420_bytes(uint32_t width, uint32_t height)
{
  if (width == 0 || (width & 1u)) return 0;
  return width * height + 2 * (width / 2) * ((height + 1) / 2);
}

uint32_t ccnvt_2vuy_i420(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcPitch)
{
  return to420(dst, src, width, height, srcPitch, false);
}

uint32_t ccnvt_2vuy_yv12(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcPitch)
{
  return to420(dst, src, width, height, srcPitch, true);
}

uint32_t ccnvt_i420_2vuy(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t dstPitch)
{
  if (!dst || !src || width == 0 || (width & 1u) || height == 0) return 0;
  if (dstPitch == 0) dstPitch = width * 2;
  if (dstPitch < width * 2) return 0;
  cycbcr_i420_to_uyvy(dst, src, int32_t(width), int32_t(height), int32_t(dstPitch), int32_t(width));
  return dstPitch * height;
}

uint32_t ccnvt_yv12_2vuy(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t dstPitch, uint32_t)
{
  if (!dst || !src || width == 0 || (width & 1u) || height == 0) return 0;
  if (dstPitch == 0) dstPitch = width * 2;
  if (dstPitch < width * 2) return 0;
  cycbcr_yv12_to_uyvy(dst, src, int32_t(width), int32_t(height), int32_t(dstPitch), int32_t(width));
  return dstPitch * height;
}

} // extern "C"
