// The TR-01 elementary stream header of a JPEG 2000 access unit in an
// MPEG transport stream (ISO/IEC 13818-1, J2K video), then its code
// streams.
#include <stdlib.h>
#include <string.h>

#include "xjqutil.h"

namespace {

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

extern "C" uint32_t AddHeaderJp2kTR01(uint8_t* dest, uint32_t capacity, const uint8_t* codestream, uint32_t length,
                                      uint32_t firstField, int32_t height, uint32_t rate, uint32_t scale,
                                      uint32_t dataRate, uint32_t timecode, int interlaced, int upperFirst)
{
  if (!dest || !codestream || !length) return 0;
  uint32_t first = length;
  if (interlaced) {
    first = firstField && firstField < length ? firstField : secondCodestream(codestream, length);
    if (!first) return 0;
  }
  const uint32_t header = interlaced ? 52 : 42;
  if (header > capacity || length > capacity - header) return 0;
  uint32_t at = 0;
  const auto put = [&](uint32_t v, unsigned bytes) {
    while (bytes-- > 0) dest[at++] = uint8_t(v >> (8 * bytes));
  };
  const auto code = [&](const char* c) {
    memcpy(dest + at, c, 4);
    at += 4;
  };
  put(header, 4);
  code("elsm");
  code("frat");
  put(scale, 2);
  put(rate, 2);
  code("brat");
  const uint64_t bits = uint64_t(dataRate) * 1024;
  put(dataRate && bits < 200000000u ? uint32_t(bits) : 200000000u, 4);
  put(first, 4);
  if (interlaced) {
    put(length - first, 4);
    code("fiel");
    put(2, 1);                   // two fields
    put(upperFirst ? 1 : 6, 1);  // which leads in time
  }
  code("tcod");
  put(timecode, 4);
  code("bcol");
  put(abs(height) > 625 ? 3 : 2, 1);  // BT.709, else BT.601
  put(0, 1);
  memcpy(dest + at, codestream, length);
  return at + length;
}
