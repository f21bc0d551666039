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

// Colour specification: Rec. 601 for standard definition, else Rec. 709.
uint8_t colour(uint32_t height) { return height && height <= 576 ? 2 : 3; }

constexpr uint32_t kHeader = 8 + 8 + 16 + 6 + 8 + 6;

}  // namespace

uint32_t AddHeaderJp2kTR01(uint8_t* out, uint32_t room, const uint8_t* codestream, uint32_t length, uint32_t height,
                           uint32_t rate, uint32_t scale, uint32_t dataRate, uint32_t timecode, int32_t interlaced)
{
  if (!out || !codestream || !length || room < kHeader || room - kHeader < length) return 0;
  uint32_t num = 0, den = 0;
  ratePair(rate, scale, &num, &den);
  const uint32_t field2 = interlaced ? FindSecondFieldJp2k(codestream, length) : 0;
  uint8_t* p = out;
  p = put32(p, kHeader);
  p = putCode(p, "elsm");
  p = putCode(p, "frat");
  p = put16(p, den);
  p = put16(p, num);
  p = putCode(p, "brat");
  p = put32(p, dataRate > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : dataRate * 1000);
  p = put32(p, field2 ? field2 : length);
  p = put32(p, field2 ? length - field2 : 0);
  p = putCode(p, "fiel");
  *p++ = interlaced ? 2 : 1;
  *p++ = interlaced ? 1 : 0;
  p = putCode(p, "tcod");
  p = put32(p, timecode);
  p = putCode(p, "bcol");
  *p++ = colour(height);
  *p++ = 0;
  memcpy(p, codestream, length);
  return kHeader + length;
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
