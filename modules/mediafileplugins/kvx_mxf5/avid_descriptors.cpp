#include "avid_descriptors.h"

void AvidCDCIEssenceDescriptor::setBox(const mxfKey& item, const AvidBoundsBox& b)
{
  uint8_t v[32];
  const mxfRational parts[4] = {b.x, b.y, b.width, b.height};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) {
      v[8 * i + k] = uint8_t(uint32_t(parts[i].numerator) >> (24 - 8 * k));
      v[8 * i + 4 + k] = uint8_t(uint32_t(parts[i].denominator) >> (24 - 8 * k));
    }
  setRawItem(item, v, sizeof v);
}
