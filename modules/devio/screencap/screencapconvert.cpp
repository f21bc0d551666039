// BGRA to 4:2:2 for the capture thread (legal range; 8-bit in fixed point
// here, v210 through the pixel layer).
#include <string.h>

#include "screencap.h"

#include "kvlog.h"
#include "pixconv_display.h"

namespace {

struct Coeffs {
  // Scaled by 2^16, legal range folded in.
  int32_t yr, yg, yb;
  int32_t ur, ug, ub;
  int32_t vr, vg, vb;
};

Coeffs makeCoeffs(uint32_t matrix, double ySpan, double cSpan)
{
  const double kr = matrix == 709 ? 0.2126 : 0.299;
  const double kb = matrix == 709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double s = 65536.0;
  const double ys = ySpan / 255.0, cs = cSpan / 255.0;
  Coeffs c;
  c.yr = int32_t(kr * ys * s + 0.5);
  c.yg = int32_t(kg * ys * s + 0.5);
  c.yb = int32_t(kb * ys * s + 0.5);
  // Cb = (B - Y) / (2 (1 - kb)), Cr = (R - Y) / (2 (1 - kr)).
  const double ub = 0.5, ur = -0.5 * kr / (1.0 - kb), ug = -0.5 * kg / (1.0 - kb);
  const double vr = 0.5, vg = -0.5 * kg / (1.0 - kr), vb = -0.5 * kb / (1.0 - kr);
  c.ur = int32_t(ur * cs * s + (ur < 0 ? -0.5 : 0.5));
  c.ug = int32_t(ug * cs * s + (ug < 0 ? -0.5 : 0.5));
  c.ub = int32_t(ub * cs * s + 0.5);
  c.vr = int32_t(vr * cs * s + 0.5);
  c.vg = int32_t(vg * cs * s + (vg < 0 ? -0.5 : 0.5));
  c.vb = int32_t(vb * cs * s + (vb < 0 ? -0.5 : 0.5));
  return c;
}

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Luma of one pixel and chroma of a pair (sums of two pixels).
inline int32_t lumaOf(const Coeffs& c, const uint8_t* p, int32_t offset)
{
  return offset + ((c.yr * p[2] + c.yg * p[1] + c.yb * p[0] + 32768) >> 16);
}
inline void chromaOf(const Coeffs& c, const uint8_t* a, const uint8_t* b, int32_t mid, int32_t* u, int32_t* v)
{
  const int32_t r = a[2] + b[2], g = a[1] + b[1], bl = a[0] + b[0];
  *u = mid + ((c.ur * r + c.ug * g + c.ub * bl + 65536) >> 17);
  *v = mid + ((c.vr * r + c.vg * g + c.vb * bl + 65536) >> 17);
}

} // namespace

void ScreenCapBgraToUyvy(const uint8_t* src, uint32_t srcPitch, uint8_t* dst, uint32_t dstPitch, uint32_t width,
                         uint32_t rows, uint32_t matrix)
{
  if (!src || !dst || width == 0) return;
  const Coeffs c = makeCoeffs(matrix, 219.0, 224.0);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + size_t(y) * srcPitch;
    uint8_t* d = dst + size_t(y) * dstPitch;
    for (uint32_t x = 0; x < width; x += 2) {
      const uint8_t* a = s + size_t(x) * 4;
      const uint8_t* b = x + 1 < width ? a + 4 : a; // odd width: the last pixel twice
      int32_t u, v;
      chromaOf(c, a, b, 128, &u, &v);
      d[0] = uint8_t(clampi(u, 16, 240));
      d[1] = uint8_t(clampi(lumaOf(c, a, 16), 16, 235));
      d[2] = uint8_t(clampi(v, 16, 240));
      d[3] = uint8_t(clampi(lumaOf(c, b, 16), 16, 235));
      d += 4;
    }
  }
}

void ScreenCapBgraToV210(const uint8_t* src, uint32_t srcPitch, uint8_t* dst, uint32_t dstPitch, uint32_t width,
                         uint32_t rows, uint32_t matrix)
{
  if (!src || !dst || width == 0 || rows == 0) return;
  // The pixel layer's converter, by its code for the matrix.
  if (cycbcr_RGB32_to_012v(dst, src, int32_t(width), int32_t(rows), int32_t(srcPitch), int32_t(dstPitch),
                           matrix == 709 ? 4 : 0, 0) != 0)
    ErrOut("ERROR: ScreenCap v210 conversion refused %ux%u\n", unsigned(width), unsigned(rows));
}
