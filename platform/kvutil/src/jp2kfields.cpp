// The second field's codestream in a JPEG 2000 frame (see kvjp2k.h).
#include "kvjp2k.h"

namespace {

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

bool startsCodestream(const uint8_t* p, uint64_t room)
{
  return room >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
}

constexpr uint32_t kSot = 0xFF90, kEoc = 0xFFD9;

} // namespace

extern "C" uint32_t FindSecondFieldJp2k(const uint8_t* data, uint32_t size)
{
  if (!data || !startsCodestream(data, size)) return 0;
  uint64_t at = 2;
  // Main header: marker segments, each with its length, up to the first tile-part.
  for (;;) {
    if (at + 4 > size) return 0;
    const uint32_t marker = be16(data + at);
    if (marker == kSot) break;
    if ((marker & 0xFF00) != 0xFF00) return 0;
    const uint32_t length = be16(data + at + 2);
    if (length < 2) return 0;
    at += 2 + length;
  }
  // Tile-parts by their Psot lengths, to the end of the codestream.
  for (;;) {
    if (at + 2 > size) return 0;
    const uint32_t marker = be16(data + at);
    if (marker == kEoc) {
      at += 2;
      return startsCodestream(data + at, size - at) ? uint32_t(at) : 0;
    }
    if (marker != kSot || at + 12 > size) return 0;
    const uint32_t psot = be32(data + at + 6);
    if (psot < 14) return 0; // 0 (up to the EOC) leaves the end unknown
    at += psot;
  }
}
