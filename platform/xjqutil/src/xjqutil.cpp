/*
 * Packs a frame rate, picture size and scan into one 32-bit signal-format code, and turns such
 * codes back into video records and timecode types. Encoding matches by size through rasterFor,
 * which tolerates extra lines; decoding matches the exact code through rasterOf, so a raster has
 * to be in both tables to survive a round trip. vidGetTCTypeSignalFormat chains the decoder to
 * vidGetTCType, while vidGetFPSTCTypeSignalFormat looks at the rate bits alone. Nothing is kept
 * between calls.
 */
#include "xjqutil.h"

#include <math.h>
#include <string.h>

#include "kvmem.h"

namespace {

// Rasters by their code (bits 8-27 of a signal format). Several codes name
// the same picture (the 525- and 625-line variants); the first of a size is
// the one vidGetSignalFormat gives.
struct Raster {
  uint32_t code;
  int32_t width, height;
};
constexpr Raster kRasters[] = {
  {0x12042, 720, 486},   {0x11042, 720, 486},   {0x10040, 720, 486},   {0x1A042, 720, 576},
  {0x1A040, 720, 576},   {0x21090, 1280, 720},  {0x310B2, 1920, 1035}, {0x380B2, 1920, 1080},
  {0x380C0, 2048, 1080}, {0x380D0, 2560, 1080}, {0x500C0, 2048, 1536}, {0x510C0, 2048, 1556},
  {0x640F0, 3840, 2160}, {0x64100, 4096, 2160}, {0x650B6, 7680, 4320}, {0x650B8, 8192, 4320},
};

const Raster* rasterOf(uint32_t code)
{
  for (const Raster& r : kRasters)
    if (r.code == code) return &r;
  return nullptr;
}

// The raster a picture is carried in: the sizes with their blanking lines
// (720 x 486-525, 720 x 576-625, 1280 x 720-740, 1080-1125 lines) and the
// 704-wide standard-definition pictures count as their raster.
uint32_t rasterFor(int32_t width, int32_t height, bool progressive)
{
  struct Range {
    int32_t width, minH, maxH;
    uint32_t interlaced, progressive;
  };
  static constexpr Range kRanges[] = {
    {720, 480, 525, 0x12042, 0x11042}, {704, 480, 525, 0x12042, 0x11042}, {720, 576, 625, 0x1A042, 0x1A042},
    {704, 576, 625, 0x1A042, 0x1A042}, {1280, 720, 740, 0x21090, 0x21090}, {1920, 1035, 1035, 0x310B2, 0x310B2},
    {1920, 1080, 1125, 0x380B2, 0x380B2}, {2048, 1080, 1125, 0x380C0, 0x380C0}, {2560, 1080, 1125, 0x380D0, 0x380D0},
    {2048, 1536, 1536, 0x500C0, 0x500C0}, {2048, 1556, 1566, 0x510C0, 0x510C0}, {3840, 2160, 2200, 0x640F0, 0x640F0},
    {4096, 2160, 2200, 0x64100, 0x64100}, {7680, 4320, 4320, 0x650B6, 0x650B6}, {8192, 4320, 4320, 0x650B8, 0x650B8},
  };
  for (const Range& r : kRanges)
    if (r.width == width && height >= r.minH && height <= r.maxH) return progressive ? r.progressive : r.interlaced;
  return 0;
}

} // namespace

uint32_t vidGetSignalFormat(uint32_t rate, uint32_t scale, int32_t width, int32_t height, int32_t progressive)
{
  if (height < 0) height = -height;
  if (!rate || !scale) return XJQ_SIGNAL_NONE;
  // Integer division drops the fraction: 30000 / 1001 becomes 29 (0x1D). A rate below one frame a
  // second becomes 0 and is refused.
  const uint32_t r = rate / scale;
  if (r == 0 || r > 0xFF) return XJQ_SIGNAL_NONE;
  const uint32_t raster = rasterFor(width, height, progressive != 0);
  if (!raster) return XJQ_SIGNAL_NONE;
  return (progressive ? XJQ_SIGNAL_PROGRESSIVE : XJQ_SIGNAL_INTERLACED) | (raster << 8) | r;
}

int32_t vidSignalFormatRateScale(uint32_t code, uint32_t* rate, uint32_t* scale)
{
  const uint32_t r = code & XJQ_SIGNAL_RATE_MASK;
  if (code == 0 || code == XJQ_SIGNAL_NONE || r == 0) return -1;
  // The rates just below a whole number are the 1000/1001 rates.
  static constexpr uint32_t kNtsc[] = {15, 24, 30, 48, 60, 120, 240};
  uint32_t whole = r, s = 1000;
  // Undoes the rounding down: 29 + 1 matches 30, giving 30000 / 1001, while 25 matches nothing and
  // gives 25000 / 1000. A rate of 71 also stays whole, as 72 is not listed.
  for (uint32_t n : kNtsc)
    if (r + 1 == n) {
      whole = n;
      s = 1001;
    }
  if (rate) *rate = whole * 1000u;
  if (scale) *scale = s;
  return 0;
}

int32_t vidSignalFormatToXJQVid(uint32_t code, XJQVIDEO* vid)
{
  if (!vid || code == XJQ_SIGNAL_NONE) return -1;
  const Raster* r = rasterOf((code >> 8) & 0xFFFFFu);
  uint32_t rate = 0, scale = 0;
  // Both lookups finish before the first write, which is what keeps the record unchanged on
  // failure.
  if (!r || vidSignalFormatRateScale(code, &rate, &scale) != 0) return -1;
  vid->rate = rate;
  vid->scale = scale;
  vid->bmi.size = 40;
  vid->bmi.width = r->width;
  vid->bmi.height = r->height;
  vid->bmi.planes = 1;
  vid->bmi.bitCount = 16;
  vid->bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
  // Two bytes a pixel: 1920 x 1080 has lines of 3840 bytes and an image of 4147200.
  vid->bytesPerLine = (uint32_t)r->width * 2u;
  vid->bmi.sizeImage = vid->bytesPerLine * (uint32_t)r->height;
  vid->fccHandler = vid->bmi.compression;
  vid->frame = XJQRECT{0, 0, r->width, r->height};
  // Only the frame type bits are replaced; the caller's other picture flags survive, so the record
  // must be initialised beforehand.
  vid->pictureFlags = (vid->pictureFlags & ~XJQVID_FRAMETYPE_MASK) |
                      ((code & XJQ_SIGNAL_INTERLACED) ? XJQVID_FRAMETYPE_FIELDS : 0u);
  return 0;
}

uint32_t vidGetAspectRatio(const XJQVIDEO* vid)
{
  if (!vid) return 0;
  uint32_t w = vid->bmi.width < 0 ? 0u : (uint32_t)vid->bmi.width;
  // Widened before negating, since the lowest 32-bit height has no positive 32-bit counterpart.
  uint32_t h = vid->bmi.height < 0 ? (uint32_t)(-(int64_t)vid->bmi.height) : (uint32_t)vid->bmi.height;
  if (!w || !h) return 0;
  // These sizes do not have square pixels, so reducing 720 x 576 would give 5:4 instead of the 4:3
  // shown.
  if ((w == 720 || w == 704) && h >= 480 && h <= 625) return 0x40003u;
  // 1088 is 1080 padded to whole 16-line macroblocks; unreduced it would spoil the 16:9 result.
  if (h == 1088 || h == 1080) h = 1080;
  uint32_t a = w, b = h;
  // Euclid's algorithm leaves the greatest common divisor in a: 1920 and 1080 end at 120, giving
  // 16 and 9.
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
  // The tolerance must stay below half the gap between neighbouring rates; 23.976 and 24 are only
  // 0.024 apart.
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

uint32_t vidGetFPSTCTypeSignalFormat(uint32_t code)
{
  // By the code's whole frames a second: the 1000/1001 rates count as
  // their whole rate's family with drop-frame numbering where SMPTE has it
  // (none at 23.976), the rates beyond 60 in the 100 fps type.
  switch (code & XJQ_SIGNAL_RATE_MASK) {
  case 23: case 47: return 132;
  case 24: case 48: return 1;
  case 25: return 8;
  case 29: return 4;
  case 30: return 2;
  case 50: return 16;
  case 59: return 32;
  case 60: return 64;
  case 71: case 72: case 100: case 119: case 256: return 68;
  default: return 0;
  }
}

uint32_t vidGetTCTypeSignalFormat(uint32_t code)
{
  XJQVIDEO v;
  // vidSignalFormatToXJQVid reads pictureFlags before writing it, so the local record needs
  // defined contents.
  memset(&v, 0, sizeof v);
  if (vidSignalFormatToXJQVid(code, &v) != 0 || v.rate == 0 || v.scale == 0) return 0;
  return vidGetTCType(double(v.rate) / double(v.scale));
}

uint32_t GetMatrixBySize(int32_t width, int32_t height, uint32_t options)
{
  (void)width;
  (void)options;
  // The 64-bit negation keeps the lowest 32-bit height from overflowing.
  const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  return rows > 576 ? 4u : 0u;
}

uint32_t totalChannels(uint32_t mask) { return (uint32_t)__builtin_popcount(mask); }

// Releases only the texts; the record itself stays with the caller.
void xjqInfoDelete(XJQINFO* info)
{
  if (!info) return;
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) {
    KVFree(info->text[i]);
    // Clearing each slot keeps a second call from freeing the same text again.
    info->text[i] = nullptr;
  }
}
