// De-interlacing kernels: line doubling, interpolation and blending of one
// field, on 8-bit samples or 'v210' words.
#include <stdio.h>
#include <string.h>

#include "kvdeinterlace.h"

namespace {

inline uint32_t avgV210(uint32_t a, uint32_t b)
{
  uint32_t r = 0;
  for (int s = 0; s < 30; s += 10) r |= ((((a >> s) & 0x3FFu) + ((b >> s) & 0x3FFu) + 1u) >> 1) << s;
  return r | (a & 0xC0000000u);
}

void averageRow(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t bytes, uint32_t format)
{
  if (format == KVDI_FORMAT_V210) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      uint32_t x, y;
      memcpy(&x, a + i, 4);
      memcpy(&y, b + i, 4);
      const uint32_t v = avgV210(x, y);
      memcpy(out + i, &v, 4);
    }
    return;
  }
  for (size_t i = 0; i < bytes; ++i) out[i] = (uint8_t)((a[i] + b[i] + 1u) >> 1);
}

size_t rowBytesFor(int32_t width, uint32_t format)
{
  return format == KVDI_FORMAT_V210 ? (size_t)((width + 5) / 6) * 16u : (size_t)width;
}

} // namespace

int32_t kvDeInterlace(const void* src, int32_t srcPitch, void* dst, int32_t dstPitch, int32_t width, int32_t height,
                      uint32_t mode, uint32_t field, uint32_t format)
{
  if (!src || !dst || width <= 0 || height < 2 || srcPitch <= 0 || dstPitch <= 0) return -1;
  if (field != 1 && field != 2) return -1;
  if (format != KVDI_FORMAT_BYTES && format != KVDI_FORMAT_V210) return -1;
  // Rows hold at least one byte a pixel (8-bit formats) or the v210 row.
  const size_t need = rowBytesFor(width, format);
  if ((size_t)srcPitch < need || (size_t)dstPitch < need) return -1;
  const size_t row = (size_t)(srcPitch < dstPitch ? srcPitch : dstPitch);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  auto S = [&](int32_t y) { return s + (size_t)y * (size_t)srcPitch; };
  auto D = [&](int32_t y) { return d + (size_t)y * (size_t)dstPitch; };
  if (mode <= 1) {
    if (s != d)
      for (int32_t y = 0; y < height; ++y) memcpy(D(y), S(y), row);
    return 0;
  }
  if (mode == KVDI_MODE_BLEND) {
    // Top-down: row y + 1 is still the source's when row y is written.
    for (int32_t y = 0; y + 1 < height; ++y) averageRow(D(y), S(y), S(y + 1), row, format);
    if (s != d) memcpy(D(height - 1), S(height - 1), row);
    return 0;
  }
  const int32_t kept = field == 1 ? 0 : 1;
  // The kept lines first (a copy when not in place), then the others from
  // them: rebuilt lines read only kept lines, so in place is safe.
  if (s != d)
    for (int32_t y = kept; y < height; y += 2) memcpy(D(y), S(y), row);
  for (int32_t y = 1 - kept; y < height; y += 2) {
    const int32_t above = y - 1, below = y + 1;
    const bool hasAbove = above >= 0, hasBelow = below < height;
    if (mode == KVDI_MODE_DOUBLE || !hasAbove || !hasBelow) {
      const uint8_t* from = hasAbove ? D(above) : D(below);
      memmove(D(y), from, row);
    } else {
      averageRow(D(y), D(above), D(below), row, format);
    }
  }
  return 0;
}

int32_t vefxi3dPrint(const KVDRAW_PICTURE* pic, const void* record, uint32_t bytes, uint32_t mode)
{
  (void)mode;
  if (!pic || !record) return -1;
  char text[256];
  int n = snprintf(text, sizeof text, "3D");
  const uint8_t* r = static_cast<const uint8_t*>(record);
  for (uint32_t i = 0; i < 12 && (i + 1) * 4 <= bytes && n > 0 && (size_t)n < sizeof text; ++i) {
    int32_t w;
    memcpy(&w, r + 4 * i, 4);
    n += snprintf(text + n, sizeof text - (size_t)n, " %d", (int)w);
  }
  const uint32_t cell = vidPrintGetHeight(1);
  const int32_t y = pic->height > cell ? (int32_t)(pic->height - cell) : 0;
  return vidPrint(pic, 0, y, text, 1);
}
