/*
 * Turns dequantised coefficients into residual samples and adds residuals to a prediction. The 4x4
 * and 8x8 transforms run a one-dimensional butterfly over the rows into a scratch array, then over
 * the columns, and round once at the end through narrow. Step arguments let the same butterfly
 * walk rows, columns and either storage order. ChromaDc422 stands apart, with its own small
 * transform and a scaling that depends on the quantiser.
 */
#include "transform.h"

namespace intradec {

namespace {

// Adding 32 rounds to the nearest multiple of 64: 95 gives 1 and 96 gives 2. Saturating before the
// cast keeps large values from wrapping.
inline int16_t narrow(int32_t x)
{
  const int32_t r = (x + 32) >> 6;
  return (int16_t)(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

// One 1-D 4-point inverse transform over s[0], s[step], s[2 step], s[3 step].
inline void idct4(const int32_t* s, int step, int32_t* d, int dstep)
{
  // The even inputs form e0 and e1, the odd ones e2 and e3. The halving shifts drop low bits, so
  // rearranging them would change the result.
  const int32_t e0 = s[0] + s[2 * step], e1 = s[0] - s[2 * step];
  const int32_t e2 = (s[step] >> 1) - s[3 * step], e3 = s[step] + (s[3 * step] >> 1);
  d[0] = e0 + e3;
  d[dstep] = e1 + e2;
  d[2 * dstep] = e1 - e2;
  d[3 * dstep] = e0 - e3;
}

// One 1-D 8-point inverse transform.
inline void idct8(const int32_t* s, int step, int32_t* d, int dstep)
{
  const int32_t s0 = s[0], s1 = s[step], s2 = s[2 * step], s3 = s[3 * step], s4 = s[4 * step], s5 = s[5 * step],
                s6 = s[6 * step], s7 = s[7 * step];
  // Even inputs build b0, b2, b4 and b6, odd inputs the other four. Outputs k and 7 - k then use
  // the same pair, once added and once subtracted.
  const int32_t a0 = s0 + s4, a4 = s0 - s4, a2 = (s2 >> 1) - s6, a6 = s2 + (s6 >> 1);
  const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int32_t a1 = -s3 + s5 - s7 - (s7 >> 1), a3 = s1 + s7 - s3 - (s3 >> 1);
  const int32_t a5 = -s1 + s7 + s5 + (s5 >> 1), a7 = s3 + s5 + s1 + (s1 >> 1);
  const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  d[0] = b0 + b7;
  d[dstep] = b2 + b5;
  d[2 * dstep] = b4 + b3;
  d[3 * dstep] = b6 + b1;
  d[4 * dstep] = b6 - b1;
  d[5 * dstep] = b4 - b3;
  d[6 * dstep] = b2 - b5;
  d[7 * dstep] = b0 - b7;
}

} // namespace

uint32_t InverseTransform4x4(const int32_t* c, int16_t* out)
{
  int32_t rows[16], cols[16];
  // Rows go first, then columns; because the shifts truncate, swapping the passes could alter
  // samples. A lone DC of 64 spreads to 64 everywhere and narrows to 1.
  for (int i = 0; i < 4; ++i) idct4(c + 4 * i, 1, rows + 4 * i, 1);
  for (int j = 0; j < 4; ++j) idct4(rows + j, 4, cols + j, 4);
  for (int k = 0; k < 16; ++k) out[k] = narrow(cols[k]);
  return 0;
}

uint32_t InverseTransform4x4Quad(const int32_t* c, int16_t* out)
{
  for (int b = 0; b < 4; ++b) InverseTransform4x4(c + 16 * b, out + 16 * b);
  return 0;
}

uint32_t InverseTransform8x8(const int32_t* c, int16_t* out)
{
  // Matrix row i is c[i], c[8 + i], ..., c[56 + i] (column-major storage).
  int32_t rows[64], cols[64];  // row-major
  // Column-major input puts neighbours of a row 8 apart, hence the step of 8; the output is
  // row-major.
  for (int i = 0; i < 8; ++i) idct8(c + i, 8, rows + 8 * i, 1);
  for (int j = 0; j < 8; ++j) idct8(rows + j, 8, cols + j, 8);
  // Lines are 16 apart in out, so 8 samples between them are left untouched.
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) out[16 * r + k] = narrow(cols[8 * r + k]);
  return 0;
}

void ChromaDc422(const int32_t* levels, int32_t levelScale, int32_t qpDc, int32_t* out)
{
  // Maps scan position to raster position (row * 2 + column): levels[5] lands at 3, which is row
  // 1, column 1.
  static const int kRaster[8] = {0, 2, 1, 4, 6, 3, 5, 7};
  int32_t c[8];
  for (int k = 0; k < 8; ++k) c[kRaster[k]] = levels[k];
  // f = A c B: columns through the 4-point Hadamard-like A, rows through B.
  int32_t t[8];
  for (int col = 0; col < 2; ++col) {
    const int32_t c0 = c[col], c1 = c[2 + col], c2 = c[4 + col], c3 = c[6 + col];
    t[col] = c0 + c1 + c2 + c3;
    t[2 + col] = c0 + c1 - c2 - c3;
    t[4 + col] = c0 - c1 - c2 + c3;
    t[6 + col] = c0 - c1 + c2 - c3;
  }
  for (int row = 0; row < 4; ++row) {
    const int32_t f0 = t[2 * row] + t[2 * row + 1], f1 = t[2 * row] - t[2 * row + 1];
    for (int col = 0; col < 2; ++col) {
      // From qpDc 36 up the product is multiplied by a power of two, 2 at 42; below that it is
      // shifted right with rounding, (f + 1) >> 1 at 30.
      const int64_t f = (int64_t)(col ? f1 : f0) * levelScale;
      // 64 bits: damaged levels may overflow 32 (the result is kept in 32).
      const int64_t dc = qpDc >= 36 ? f * ((int64_t)1 << (qpDc / 6 - 6)) : (f + (1 << (5 - qpDc / 6))) >> (6 - qpDc / 6);
      out[2 * row + col] = (int32_t)dc;
    }
  }
}

namespace {

template <typename Pel>
void addResidual(Pel* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size, int32_t maxValue)
{
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) {
      // Summed as int, so the clamp sees the true value before it is narrowed to Pel.
      const int32_t v = dst[y * stride + x] + res[y * resStride + x];
      dst[y * stride + x] = (Pel)(v < 0 ? 0 : v > maxValue ? maxValue : v);
    }
}

} // namespace

// Has the signature of AddResidualFn, so it is interchangeable with AddResidualSse41 behind that
// pointer type.
void AddResidual(uint16_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size, int32_t maxValue)
{
  addResidual(dst, stride, res, resStride, size, maxValue);
}
void AddResidual8(uint8_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size, int32_t maxValue)
{
  addResidual(dst, stride, res, resStride, size, maxValue);
}

} // namespace intradec
