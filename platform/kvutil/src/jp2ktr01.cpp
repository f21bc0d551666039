// TR-01 access-unit header and J2K video descriptor.
#include "kvjp2k.h"

#include <string.h>

namespace {

uint8_t* put32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
  return p + 4;
}

uint8_t* put16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
  return p + 2;
}

uint8_t* putCode(uint8_t* p, const char* code)
{
  memcpy(p, code, 4);
  return p + 4;
}

// Frame rate as the 16-bit pair the header carries (25/1, 30000/1001).
void ratePair(uint32_t rate, uint32_t scale, uint32_t* num, uint32_t* den)
{
  if (!rate || !scale) rate = 30000, scale = 1001;
  while ((rate > 0xFFFF || scale > 0xFFFF) && rate % 10 == 0 && scale % 10 == 0) rate /= 10, scale /= 10;
  while (rate > 0xFFFF || scale > 0xFFFF) rate >>= 1, scale = scale > 1 ? scale >> 1 : 1;
  *num = rate;
  *den = scale;
}

// The bcol colour code: Rec. 601 for standard definition, else Rec. 709.
uint8_t colour(uint32_t height) { return height && height <= 576 ? 2 : 3; }

// Where the first of two code streams ends: after an EOC marker that an
// SOC/SIZ pair follows. 0 when there is no second one.
uint32_t secondCodestream(const uint8_t* d, uint32_t len)
{
  for (uint32_t i = 2; i + 6 <= len; ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xD9 && d[i + 2] == 0xFF && d[i + 3] == 0x4F && d[i + 4] == 0xFF &&
        d[i + 5] == 0x51)
      return i + 2;
  return 0;
}

}  // namespace

uint32_t AddHeaderJp2kTR01(uint8_t* dest, uint32_t capacity, const uint8_t* codestream, uint32_t length,
                           uint32_t firstField, int32_t height, uint32_t rate, uint32_t scale, uint32_t dataRate,
                           uint32_t timecode, int interlaced, int upperFirst)
{
  if (!dest || !codestream || !length) return 0;
  uint32_t first = length;
  if (interlaced) {
    first = firstField && firstField < length ? firstField : secondCodestream(codestream, length);
    if (!first) return 0;
  }
  // The field sizes and order are there only for an interlaced picture.
  const uint32_t header = interlaced ? 52 : 42;
  if (header > capacity || length > capacity - header) return 0;
  uint32_t num = 0, den = 0;
  ratePair(rate, scale, &num, &den);
  uint8_t* p = dest;
  p = put32(p, header);
  p = putCode(p, "elsm");
  p = putCode(p, "frat");
  p = put16(p, den);
  p = put16(p, num);
  p = putCode(p, "brat");
  const uint64_t bits = uint64_t(dataRate) * 1024;
  p = put32(p, dataRate && bits < 200000000u ? uint32_t(bits) : 200000000u);
  p = put32(p, first);
  if (interlaced) {
    p = put32(p, length - first);
    p = putCode(p, "fiel");
    *p++ = 2;                     // two fields
    *p++ = upperFirst ? 1 : 6;    // which leads in time
  }
  p = putCode(p, "tcod");
  p = put32(p, timecode);
  p = putCode(p, "bcol");
  *p++ = colour(uint32_t(height < 0 ? -height : height));
  *p++ = 0;
  memcpy(p, codestream, length);
  return header + length;
}

uint32_t BuildESInfoJp2kTR01(uint8_t* out, uint32_t room, uint32_t width, uint32_t height, uint32_t rate,
                             uint32_t scale, uint32_t dataRate, int32_t interlaced)
{
  constexpr uint32_t kBody = 24;
  if (!out || room < kBody + 2) return 0;
  uint32_t num = 0, den = 0;
  ratePair(rate, scale, &num, &den);
  uint8_t* p = out;
  *p++ = 0x32;
  *p++ = kBody;
  p = put16(p, 0x0102);  // broadcast contribution, level 2
  p = put32(p, width);
  p = put32(p, interlaced ? height / 2 : height);
  p = put32(p, dataRate > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : dataRate * 1000);
  p = put32(p, dataRate > 0xFFFFFFFFu / 125 ? 0xFFFFFFFFu : dataRate * 125);  // one second of data
  p = put16(p, den);
  p = put16(p, num);
  *p++ = colour(height);
  *p++ = uint8_t((interlaced ? 0x40 : 0x00) | 0x3F);
  return kBody + 2;
}
