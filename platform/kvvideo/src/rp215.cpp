#include <string.h>

#include <vector>

#include "kvvitc.h"

namespace {

bool parityOk(uint32_t w)
{
  const uint32_t p = uint32_t(__builtin_popcount(w & 0xFFu) & 1);
  return ((w >> 8) & 1u) == p && ((w >> 9) & 1u) == (p ^ 1u);
}

// The first DID 0x51 / SDID 0x01 packet of a word stream into out.
bool findPacket(const std::vector<uint32_t>& s, uint8_t* out, uint32_t* length)
{
  for (size_t i = 0; i + 6 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0x3FF || s[i + 2] != 0x3FF) continue;
    const uint32_t did = s[i + 3], sdid = s[i + 4], dc = s[i + 5];
    if ((did & 0xFFu) != 0x51 || (sdid & 0xFFu) != 0x01) continue;
    if (!parityOk(did) || !parityOk(sdid) || !parityOk(dc)) continue;
    const uint32_t n = dc & 0xFFu;
    if (i + 6 + n >= s.size() || n > *length) continue;
    uint32_t sum = 0;
    for (size_t k = i + 3; k < i + 6 + n; ++k) sum += s[k] & 0x1FFu;
    sum &= 0x1FFu;
    const uint32_t cs = s[i + 6 + n];
    if ((cs & 0x1FFu) != sum || ((cs >> 9) & 1u) != (((cs >> 8) & 1u) ^ 1u)) continue;
    for (uint32_t k = 0; k < n; ++k) out[k] = uint8_t(s[i + 6 + k]);
    *length = n;
    return true;
  }
  return false;
}

} // namespace

extern "C" int rp215Decode(const void* line, uint32_t, uint32_t fourcc, uint32_t width, DFRAME*, void*, uint8_t* out,
                           uint32_t* length)
{
  if (!line || !out || !length || fourcc != KVVITC_FMT_V210 || width == 0) return 0;
  // Every 10-bit sample of the line, in order (Cb Y Cr Y ...).
  const uint8_t* p = static_cast<const uint8_t*>(line);
  std::vector<uint32_t> all(size_t(width) * 2);
  for (size_t i = 0; i < all.size(); ++i) {
    uint32_t w;
    memcpy(&w, p + (i / 3) * 4, 4);
    all[i] = (w >> (10 * (i % 3))) & 0x3FFu;
  }
  if (width <= 720) return findPacket(all, out, length) ? 1 : 0;
  std::vector<uint32_t> luma(width);
  for (size_t x = 0; x < width; ++x) luma[x] = all[2 * x + 1];
  return findPacket(luma, out, length) ? 1 : 0;
}
