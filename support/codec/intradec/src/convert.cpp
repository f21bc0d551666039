/*
 * Narrows a row of 16-bit samples to bytes, clamping anything above 255, or copies it through
 * unchanged.
 */
#include "convert.h"

#include <string.h>

namespace intradec {

void ConvertRow8(const uint16_t* src, uint8_t* dst, uint32_t samples)
{
  for (uint32_t c = 0; c < samples; ++c) dst[c] = (uint8_t)(src[c] > 255 ? 255 : src[c]);
}

void ConvertRow16(const uint16_t* src, uint8_t* dst, uint32_t samples) { memcpy(dst, src, (size_t)samples * 2); }

} // namespace intradec
