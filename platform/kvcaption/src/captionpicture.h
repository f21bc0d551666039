// The picture a caption decoder draws into, from DrawCaptions' arguments.
#pragma once

#include "kvdraw.h"

#include <stddef.h>
#include <stdint.h>

// format: picture height in the upper 32 bits, width in the lower; d the
// pixel format (0 v210, 1 8-bit 4:2:2); e the bytes of a row. False for a
// picture no caption can be drawn into.
inline bool captionPicture(void* buffer, uint64_t format, uint32_t d, uint32_t e, KVDRAW_PICTURE* pic)
{
  if (!buffer || d > 1) return false;
  *pic = KVDRAW_PICTURE{};
  pic->data = static_cast<uint8_t*>(buffer);
  pic->fourcc = d == 0 ? KVDRAW_FMT_V210 : KVDRAW_FMT_UYVY;
  pic->width = uint32_t(format & 0xFFFFFFFFu);
  pic->height = uint32_t(format >> 32);
  pic->bytesPerLine = e;
  pic->bytes = size_t(e) * pic->height;
  return pic->width <= 16384 && pic->height <= 16384 && e >= kvdrawMinPitch(pic->fourcc, pic->width);
}
