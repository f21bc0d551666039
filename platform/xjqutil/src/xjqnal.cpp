// Finding one NAL unit of a frame by its header byte.
#include <stddef.h>

#include "h264ps.h"
#include "xjqutil.h"

namespace {

// True when 4-byte lengths walk the data from `at` to its end exactly.
bool lengthPrefixed(const uint8_t* d, uint32_t len)
{
  uint64_t at = 0;
  while (at + 4 <= len) {
    const uint64_t n = uint64_t(d[at]) << 24 | uint64_t(d[at + 1]) << 16 | uint64_t(d[at + 2]) << 8 | d[at + 3];
    if (n == 0) return false;
    at += 4 + n;
  }
  return at == len;
}

} // namespace

extern "C" int32_t xjqUtilFindSpecificNAL(const uint8_t* data, uint32_t len, uint32_t start, uint8_t header,
                                          const uint8_t** nal, uint32_t* size)
{
  if (nal) *nal = nullptr;
  if (size) *size = 0;
  if (!data || !len || start >= len) return 0;
  if (lengthPrefixed(data, len)) {
    for (uint64_t at = 0; at + 4 <= len;) {
      const uint64_t n =
          uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3];
      if (at + 4 >= start && data[at + 4] == header) {
        if (nal) *nal = data + at + 4;
        if (size) *size = uint32_t(n);
        return 1;
      }
      at += 4 + n;
    }
    return 0;
  }
  size_t pos = start;
  h264ps::Nal unit;
  while (h264ps::NextNal(data, len, &pos, &unit)) {
    if (unit.size && unit.data[0] == header) {
      if (nal) *nal = unit.data;
      if (size) *size = uint32_t(unit.size);
      return 1;
    }
  }
  return 0;
}
