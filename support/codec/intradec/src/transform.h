// Inverse transforms of residual blocks (clauses 8.5.12 and 8.5.13 of
// ITU-T H.264), portable versions. Coefficients arrive dequantised; the
// residual is rounded (x + 32) >> 6 and saturated to 16 bits.
#pragma once

#include <stdint.h>

namespace intradec {

// 16 coefficients, row-major (row * 4 + column) -> 16 samples, row-major.
uint32_t InverseTransform4x4(const int32_t* coeffs, int16_t* out);

// Four consecutive 4x4 blocks -> four consecutive residual blocks.
uint32_t InverseTransform4x4Quad(const int32_t* coeffs, int16_t* out);

// 64 coefficients, column-major (column * 8 + row) -> 8 rows of 8 samples,
// rows 16 samples apart (one quadrant of a macroblock's luma residual).
uint32_t InverseTransform8x8(const int32_t* coeffs, int16_t* out);

// The residual added to the prediction in `dst`, saturated to
// [0, maxValue]: a square block of `size` (4 or 8) samples, the residual's
// rows `resStride` apart. Samples and maxValue stay below 2^15.
using AddResidualFn = void (*)(uint16_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size,
                               int32_t maxValue);
void AddResidual(uint16_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size, int32_t maxValue);
void AddResidualSse41(uint16_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size,
                      int32_t maxValue);
// The same on bytes (8-bit pictures; maxValue is 255).
using AddResidual8Fn = void (*)(uint8_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size,
                                int32_t maxValue);
void AddResidual8(uint8_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size, int32_t maxValue);
void AddResidual8Sse41(uint8_t* dst, int32_t stride, const int16_t* res, int32_t resStride, int32_t size,
                      int32_t maxValue);

// The 2x4 chroma DC of a 4:2:2 plane (clause 8.5.11): `levels` the eight
// parsed levels in scan order; `out` receives the eight DC values in raster
// order (row * 2 + column) after the transform and the scaling by
// `levelScale` (LevelScale4x4 of position 0) at qP,DC = `qpDc`.
void ChromaDc422(const int32_t* levels, int32_t levelScale, int32_t qpDc, int32_t* out);

} // namespace intradec
