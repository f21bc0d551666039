// Length-prefixed H.264 access units to start-code form.
#include "xjqutil.h"

extern "C" uint32_t xjqUtilh264SizeToMarker(uint8_t* data, uint32_t len)
{
  if (!data) return 0;
  uint32_t at = 0;
  while (len - at >= 4) {
    const uint32_t n = (uint32_t)data[at] << 24 | (uint32_t)data[at + 1] << 16 | (uint32_t)data[at + 2] << 8 | data[at + 3];
    if (n > len - at - 4) break;
    data[at] = data[at + 1] = data[at + 2] = 0;
    data[at + 3] = 1;
    at += 4 + n;
  }
  return at;
}
