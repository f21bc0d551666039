// Row kernels of layout 0's planar converters: one cropped row of 16-bit
// samples into the caller's frame, as bytes (saturated to 255) or as the
// 16-bit samples themselves.
#pragma once

#include <stdint.h>

namespace intradec {

using PlanarRowFn = void (*)(const uint16_t* src, uint8_t* dst, uint32_t samples);

void ConvertRow8(const uint16_t* src, uint8_t* dst, uint32_t samples);
void ConvertRow16(const uint16_t* src, uint8_t* dst, uint32_t samples);

namespace sse41 {
void ConvertRow8(const uint16_t* src, uint8_t* dst, uint32_t samples);
void ConvertRow16(const uint16_t* src, uint8_t* dst, uint32_t samples);
} // namespace sse41
namespace avx2 {
void ConvertRow8(const uint16_t* src, uint8_t* dst, uint32_t samples);
void ConvertRow16(const uint16_t* src, uint8_t* dst, uint32_t samples);
} // namespace avx2

} // namespace intradec
