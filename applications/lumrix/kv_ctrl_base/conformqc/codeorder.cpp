#include "codeorder.h"

namespace {

// Only codes whose memory order is no name are here.
constexpr uint32_t kTopByteCodes[] = {
    0x78643539, 0x78643561, 0x78643562, 0x78643563, 0x78643564, 0x78643565, 0x78643566,  // xd59, xd5a-xd5f
    0x6D78356E, 0x6D783570, 0x6D78346E, 0x6D783470, 0x6D78336E, 0x6D783370,              // mx5n ... mx3p
    0x61706368, 0x6170636E, 0x61706373, 0x6170636F, 0x61703468, 0x61703478,              // apch ... ap4x
    0x64766370, 0x64767070, 0x64763570, 0x64766871, 0x64766870, 0x64766836,              // dvcp ... dvh6
    0x68766331, 0x61766334, 0x61766356, 0x61323634, 0x41567835, 0x6D6A7032,              // hvc1 ... mjp2
    0x646E7834, 0x72313067, 0x4156444A, 0x41563264, 0x41566476,                          // dnx4 ... AVdv
    0x41566430, 0x41566431, 0x41566432, 0x41566433, 0x41566434, 0x41566435,              // AVd0 ...
    0x41566436, 0x41566437, 0x41566438, 0x41566439,                                      // ... AVd9
    0x78647661, 0x78647639, 0x78617663,                                                  // xdva, xdv9, xavc
};

} // namespace

bool codeReadsFromTopByte(uint32_t code)
{
  for (uint32_t c : kTopByteCodes)
    if (c == code) return true;
  return false;
}

uint32_t codeInMemoryOrder(uint32_t code)
{
  if (!codeReadsFromTopByte(code)) return code;
  return (code >> 24) | ((code >> 8) & 0xFF00u) | ((code << 8) & 0xFF0000u) | (code << 24);
}
