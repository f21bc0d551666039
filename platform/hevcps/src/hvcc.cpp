// The parameter sets of an 'hvcC' box.
#include "hevcps.h"

namespace hevcps {

// An 'hvcC' box (size and type first) with only its VPS, SPS and PPS
// arrays; empty when the box does not parse.
std::vector<uint8_t> ConfigParameterSets(const uint8_t* box, uint32_t size)
{
  constexpr uint32_t kFixed = 8 + 22;  // box header, fixed fields before the array count
  if (size < kFixed + 1) return {};
  const uint8_t* p = box + kFixed + 1;
  const uint8_t* const end = box + size;
  std::vector<uint8_t> out(box, box + kFixed + 1);
  uint8_t kept = 0;
  for (uint32_t a = 0, arrays = box[kFixed]; a < arrays; ++a) {
    if (end - p < 3) return {};
    const uint32_t type = p[0] & 0x3Fu, units = uint32_t(p[1]) << 8 | p[2];
    const uint8_t* q = p + 3;
    for (uint32_t i = 0; i < units; ++i) {
      if (end - q < 2) return {};
      const uint32_t length = uint32_t(q[0]) << 8 | q[1];
      if (uint32_t(end - q - 2) < length) return {};
      q += 2 + length;
    }
    if (type >= 32 && type <= 34) {
      out.insert(out.end(), p, q);
      ++kept;
    }
    p = q;
  }
  out[kFixed] = kept;
  const uint32_t n = uint32_t(out.size());
  out[0] = uint8_t(n >> 24), out[1] = uint8_t(n >> 16), out[2] = uint8_t(n >> 8), out[3] = uint8_t(n);
  return out;
}

}  // namespace hevcps
