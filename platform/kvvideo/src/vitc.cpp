#include "kvvitc.h"

#include <string.h>

#include <vector>

#include "tcconv.h"

namespace {

constexpr int kBits = 90;

// One line's luma as 8-bit samples; false for a format not known here.
bool lumaOf(const void* line, uint32_t format, uint32_t width, std::vector<uint8_t>& y)
{
  const uint8_t* p = static_cast<const uint8_t*>(line);
  y.resize(width);
  switch (format) {
  case KVVITC_FMT_2VUY:
    for (uint32_t x = 0; x < width; ++x) y[x] = p[2 * size_t(x) + 1];
    return true;
  case KVVITC_FMT_YUY2:
    for (uint32_t x = 0; x < width; ++x) y[x] = p[2 * size_t(x)];
    return true;
  case KVVITC_FMT_Y800:
    memcpy(y.data(), p, width);
    return true;
  case KVVITC_FMT_V210:
    // Six pixels in four words: Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y.
    for (uint32_t x = 0; x < width; ++x) {
      static const uint8_t word[6] = {0, 1, 1, 2, 3, 3}, shift[6] = {10, 0, 20, 10, 0, 20};
      uint32_t w;
      memcpy(&w, p + size_t(x / 6) * 16 + 4 * word[x % 6], 4);
      y[x] = uint8_t(((w >> shift[x % 6]) & 0x3FFu) >> 2);
    }
    return true;
  default:
    return false;
  }
}

bool putLuma(void* line, uint32_t format, uint32_t x, bool one)
{
  uint8_t* p = static_cast<uint8_t*>(line);
  const uint8_t v8 = one ? 192 : 16;
  switch (format) {
  case KVVITC_FMT_2VUY: p[2 * size_t(x) + 1] = v8; return true;
  case KVVITC_FMT_YUY2: p[2 * size_t(x)] = v8; return true;
  case KVVITC_FMT_Y800: p[x] = v8; return true;
  case KVVITC_FMT_V210: {
    static const uint8_t word[6] = {0, 1, 1, 2, 3, 3}, shift[6] = {10, 0, 20, 10, 0, 20};
    uint8_t* at = p + size_t(x / 6) * 16 + 4 * word[x % 6];
    uint32_t w;
    memcpy(&w, at, 4);
    w = (w & ~(0x3FFu << shift[x % 6])) | uint32_t(one ? 768 : 64) << shift[x % 6];
    memcpy(at, &w, 4);
    return true;
  }
  default:
    return false;
  }
}

bool isThirtyFrameType(uint32_t type) { return (type & 0xFFu) == TCCONV_TYPE_30 || (type & 0xFFu) == TCCONV_TYPE_2997DF; }

// The 64 data bits as the packed BCD word (tcconv.h's layout) and the user bits.
void wordsOf(const uint8_t* d, uint32_t* bcd, uint32_t* ub)
{
  auto field = [&](int at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(d[at + i]) << i;
    return v;
  };
  *bcd = field(0, 4) | field(8, 2) << 4 | field(10, 1) << 6 | field(11, 1) << 7 | field(16, 4) << 8 |
         field(24, 3) << 12 | field(27, 1) << 15 | field(32, 4) << 16 | field(40, 3) << 20 | field(43, 1) << 23 |
         field(48, 4) << 24 | field(56, 2) << 28 | field(58, 1) << 30 | field(59, 1) << 31;
  uint32_t u = 0;
  for (int g = 0; g < 8; ++g) u |= field(4 + 8 * g, 4) << (4 * g);
  *ub = u;
}

} // namespace

extern "C" {

int vitcDecode(const void* line, uint32_t format, uint32_t width, uint32_t* frames, uint32_t* userBits,
               uint32_t* type)
{
  if (!line || width < 96) return 0;
  std::vector<uint8_t> y;
  if (!lumaOf(line, format, width, y)) return 0;
  uint8_t lo = 255, hi = 0;
  for (uint8_t v : y) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  if (hi - lo < 48) return 0;   // no pulses on this line
  const int threshold = (lo + hi) / 2;
  const double cell = double(width) / 96.0;
  // The word's first bit is a sync 1: try each rising edge in the first
  // third of the line as its start.
  for (uint32_t x = 1; x < width / 3; ++x) {
    if (!(y[x] > threshold && y[x - 1] <= threshold)) continue;
    if (double(x) + kBits * cell > double(width) + 0.5) break;
    uint8_t bits[kBits];
    for (int i = 0; i < kBits; ++i) {
      const uint32_t at = uint32_t(double(x) + (i + 0.5) * cell);
      bits[i] = y[at < width ? at : width - 1] > threshold ? 1 : 0;
    }
    bool ok = true;
    for (int g = 0; g < 9 && ok; ++g) ok = bits[10 * g] == 1 && bits[10 * g + 1] == 0;
    uint8_t crc[8] = {};
    for (int q = 0; q < 82; ++q) crc[q % 8] ^= bits[q];
    for (int q = 82; q < kBits && ok; ++q) ok = crc[q % 8] == bits[q];
    if (!ok) continue;
    uint8_t d[64];
    for (int g = 0; g < 8; ++g) memcpy(d + 8 * g, bits + 10 * g + 2, 8);
    uint32_t bcd, ub;
    wordsOf(d, &bcd, &ub);
    uint32_t t = type ? *type : TCCONV_TYPE_30;
    if (isThirtyFrameType(t)) t = (t & ~0xFFu) | ((bcd & 0x40u) ? TCCONV_TYPE_2997DF : TCCONV_TYPE_30);
    const uint32_t n = tcconvBcdToFrames(bcd & 0x3F7F7F3Fu, t);
    if (n == TCCONV_ERROR) return 0;
    if (frames) *frames = n;
    if (userBits) *userBits = ub;
    if (type) *type = t;
    return 1;
  }
  return 0;
}

int vitcEncode(void* line, uint32_t format, uint32_t width, uint32_t start, uint32_t frames, uint32_t userBits,
               uint32_t type, int field2)
{
  const double cell = double(width) / 96.0;
  if (!line || width < 96 || double(start) + kBits * cell > double(width)) return 0;
  const uint32_t bcd = tcconvFramesToBcd(frames, type);
  uint8_t d[64] = {};
  auto put = [&](int at, int n, uint32_t v) {
    for (int i = 0; i < n; ++i) d[at + i] = uint8_t((v >> i) & 1u);
  };
  put(0, 4, bcd & 0xF);
  put(8, 2, (bcd >> 4) & 3);
  put(10, 1, (bcd >> 6) & 1);
  put(16, 4, (bcd >> 8) & 0xF);
  put(24, 3, (bcd >> 12) & 7);
  put(27, 1, field2 ? 1 : 0);
  put(32, 4, (bcd >> 16) & 0xF);
  put(40, 3, (bcd >> 20) & 7);
  put(48, 4, (bcd >> 24) & 0xF);
  put(56, 2, (bcd >> 28) & 3);
  for (int g = 0; g < 8; ++g) put(4 + 8 * g, 4, (userBits >> (4 * g)) & 0xF);
  uint8_t bits[kBits];
  for (int g = 0; g < 8; ++g) {
    bits[10 * g] = 1;
    bits[10 * g + 1] = 0;
    memcpy(bits + 10 * g + 2, d + 8 * g, 8);
  }
  bits[80] = 1;
  bits[81] = 0;
  uint8_t crc[8] = {};
  for (int q = 0; q < 82; ++q) crc[q % 8] ^= bits[q];
  for (int q = 82; q < kBits; ++q) bits[q] = crc[q % 8];
  for (int i = 0; i < kBits; ++i) {
    const uint32_t a = uint32_t(double(start) + i * cell + 0.5), e = uint32_t(double(start) + (i + 1) * cell + 0.5);
    for (uint32_t x = a; x < e && x < width; ++x)
      if (!putLuma(line, format, x, bits[i] != 0)) return 0;
  }
  return 1;
}

} // extern "C"
