#include "xjqutil.h"

#include <math.h>
#include <string.h>

#include "kvmem.h"

namespace {

struct Size {
  int32_t width, height;
};
// Index + 1 is the size field of a code.
constexpr Size kSizes[] = {
  {720, 486},   {720, 480},   {720, 576},   {720, 608},   {720, 512},   {704, 480},  {704, 576},
  {1280, 720},  {1920, 1080}, {2048, 1080}, {3840, 2160}, {4096, 2160}, {7680, 4320}, {8192, 4320},
  {1920, 1088}, {2048, 1556},
};
constexpr uint32_t kSizeCount = sizeof kSizes / sizeof kSizes[0];

// Whole frames per second, rounded down for the 1000/1001 rates.
uint32_t rateCode(uint32_t rate, uint32_t scale)
{
  if (!rate || !scale) return 0;
  return rate / scale;
}

} // namespace

uint32_t vidGetSignalFormat(uint32_t rate, uint32_t scale, int32_t width, int32_t height, int32_t interlaced)
{
  if (height < 0) height = -height;
  const uint32_t r = rateCode(rate, scale);
  if (r == 0 || r > XJQ_SIGNAL_RATE_MASK) return XJQ_SIGNAL_NONE;
  for (uint32_t i = 0; i < kSizeCount; ++i)
    if (kSizes[i].width == width && kSizes[i].height == height)
      return r | ((i + 1) << 12) | (interlaced ? XJQ_SIGNAL_INTERLACED : 0u);
  return XJQ_SIGNAL_NONE;
}

int32_t vidSignalFormatToXJQVid(uint32_t code, XJQVIDEO* vid)
{
  if (!vid || code == XJQ_SIGNAL_NONE) return -1;
  const uint32_t index = (code >> 12) & 0xFFu;
  const uint32_t r = code & XJQ_SIGNAL_RATE_MASK;
  if (index == 0 || index > kSizeCount || r == 0) return -1;
  const Size s = kSizes[index - 1];
  // The rates just below a whole number are the 1000/1001 rates.
  const bool ntsc = r == 23 || r == 29 || r == 47 || r == 59 || r == 119;
  vid->rate = ntsc ? (r + 1) * 1000u : r * 1000u;
  vid->scale = ntsc ? 1001u : 1000u;
  vid->bmi.size = 40;
  vid->bmi.width = s.width;
  vid->bmi.height = s.height;
  vid->bmi.planes = 1;
  vid->bmi.bitCount = 16;
  vid->bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
  vid->bytesPerLine = (uint32_t)s.width * 2u;
  vid->bmi.sizeImage = vid->bytesPerLine * (uint32_t)s.height;
  vid->fccHandler = vid->bmi.compression;
  vid->pictureFlags = (vid->pictureFlags & ~XJQVID_FRAMETYPE_MASK) |
                      ((code & XJQ_SIGNAL_INTERLACED) ? XJQVID_FRAMETYPE_FIELDS : 0u);
  return 0;
}

uint32_t vidGetAspectRatio(const XJQVIDEO* vid)
{
  if (!vid) return 0;
  uint32_t w = vid->bmi.width < 0 ? 0u : (uint32_t)vid->bmi.width;
  uint32_t h = vid->bmi.height < 0 ? (uint32_t)(-(int64_t)vid->bmi.height) : (uint32_t)vid->bmi.height;
  if (!w || !h) return 0;
  if ((w == 720 || w == 704) && h >= 480 && h <= 625) return 0x40003u;
  if (h == 1088 || h == 1080) h = 1080;
  uint32_t a = w, b = h;
  while (b) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  uint32_t n = w / a, d = h / a;
  if (n > 0xFFFF || d > 0xFFFF) return 0;
  return (n << 16) | d;
}

uint32_t vidGetTCType(double fps)
{
  if (fps <= 0) return 68;
  if (fabs(fps - 24000.0 / 1001.0) < 0.01) return 128;
  if (fabs(fps - 24.0) < 0.01) return 1;
  if (fabs(fps - 25.0) < 0.01) return 8;
  if (fabs(fps - 30000.0 / 1001.0) < 0.01) return 4;
  if (fabs(fps - 30.0) < 0.01) return 2;
  if (fabs(fps - 50.0) < 0.01) return 16;
  if (fabs(fps - 60000.0 / 1001.0) < 0.01) return 32;
  if (fabs(fps - 60.0) < 0.01) return 64;
  return 68;
}

uint32_t totalChannels(uint32_t mask) { return (uint32_t)__builtin_popcount(mask); }

void xjqInfoDelete(XJQINFO* info)
{
  if (!info) return;
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) {
    KVFree(info->text[i]);
    info->text[i] = nullptr;
  }
}
