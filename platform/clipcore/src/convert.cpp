// Conversions the host makes between what a plug-in delivers and what the
// caller asked for with mfSetSysInfo: picture layouts through the pixel
// conversion layer, PCM sample widths here.
#include <string.h>

#include <vector>

#include "internal.h"

namespace clipcore {

namespace {

// Maps compression codes onto the pixel layer's formats, sizes frames and pitches from them, and
// repacks PCM samples between widths. Picture questions pass through one code table first; a
// 32-bit RGB record and its many-named YUV cousins thus end up as one canonical code. RGB depths
// the layer does not take still get a size from plain DIB arithmetic, so a frame can have a byte
// count without being convertible. Zero is the failure answer of the size, pitch and PCM
// functions, and nothing here keeps state between calls.
constexpr uint32_t kBiBitfields = 3;

// The layer's code for a record's compression, or false.
bool layoutOf(uint32_t compression, uint32_t bitCount, uint32_t* fourcc)
{
  switch (compression) {
  case 0:
  case kBiBitfields:
    // Other RGB depths fail here on purpose: the size and pitch functions catch them afterwards
    // through isRgbDib.
    if (bitCount != 32) return false;
    *fourcc = PC_FMT_BGRA;
    return true;
  case XJQ_FCC('B', 'G', 'R', 'A'):
    if (bitCount != 0 && bitCount != 32) return false;
    *fourcc = PC_FMT_BGRA;
    return true;
  case PC_FMT_UYVY:
  case PC_FMT_2VUY:
  case XJQ_FCC('2', 'v', 'u', 'y'):
  case XJQ_FCC('H', 'D', 'Y', 'C'):
    *fourcc = PC_FMT_UYVY;
    return true;
  case PC_FMT_V210:
  case XJQ_FCC('v', '2', '1', '0'):
    *fourcc = PC_FMT_V210;
    return true;
  case XJQ_FCC('I', 'Y', 'U', 'V'):
    *fourcc = PC_FMT_I420;
    return true;
  case PC_FMT_I420:
  case PC_FMT_YV12:
  case PC_FMT_I422:
  case PC_FMT_YV16:
  case PC_FMT_I444:
  case PC_FMT_I010:
  case PC_FMT_I210:
  case PC_FMT_I410:
    *fourcc = compression;
    return true;
  default:
    return false;
  }
}

bool isRgbDib(uint32_t compression) { return compression == 0 || compression == kBiBitfields; }

uint32_t dibPitch(uint32_t bitCount, int32_t width)
{
  if (bitCount == 0 || width <= 0) return 0;
  // Rows round up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes. The product is 64-bit so that a large width cannot wrap.
  return (uint32_t)((((uint64_t)width * bitCount + 31) / 32) * 4);
}

// Widening before the negation keeps INT32_MIN defined; it gives 2147483648.
uint32_t absHeight(int32_t h) { return h < 0 ? (uint32_t)(-(int64_t)h) : (uint32_t)h; }

} // namespace

bool describeVideo(uint32_t compression, uint32_t bitCount, int32_t width, int32_t height, uint32_t bytesPerLine,
                   PCFRAMEDESC* out)
{
  PCFRAMEDESC d;
  memset(&d, 0, sizeof d);
  if (!layoutOf(compression, bitCount, &d.fourcc) || width <= 0 || height == 0) return false;
  d.width = width;
  d.height = height;
  d.bitDepth = (d.fourcc == PC_FMT_I010 || d.fourcc == PC_FMT_I210 || d.fourcc == PC_FMT_I410) ? 10 : 0;
  // High-definition pictures carry BT.709 colour.
  d.flags = absHeight(height) > 576 ? PC_FLAG_BT709 : 0;
  d.bytesPerLine = bytesPerLine;
  // A rejected pitch is dropped rather than failing the record; the next check then fails only
  // when the picture itself cannot be sized.
  if (bytesPerLine && pcFrameBytes(&d) == 0) d.bytesPerLine = 0;  // a pitch that cannot be right
  if (pcFrameBytes(&d) == 0) return false;
  *out = d;
  return true;
}

bool describeVideo(const XJQVIDEO& v, PCFRAMEDESC* out)
{
  if (!describeVideo(v.bmi.compression, v.bmi.bitCount, v.bmi.width, v.bmi.height, v.bytesPerLine, out)) return false;
  // The matrix the file names (H.273: 1 BT.709, 5 and 6 BT.601) before the
  // default of its picture size: HD pictures made with BT.601 exist.
  const uint32_t matrix = xjqVideoColour(&v).matrix;
  // Any other matrix value leaves the flag chosen from the height.
  if (matrix == 1) out->flags |= PC_FLAG_BT709;
  else if (matrix == 5 || matrix == 6) out->flags &= ~PC_FLAG_BT709;
  return true;
}

uint32_t videoFrameBytes(uint32_t compression, uint32_t bitCount, int32_t width, int32_t height)
{
  PCFRAMEDESC d;
  if (describeVideo(compression, bitCount, width, height, 0, &d)) return pcFrameBytes(&d);
  if (isRgbDib(compression)) {
    uint64_t n = (uint64_t)dibPitch(bitCount, width) * absHeight(height);
    // A size beyond 32 bits is reported as 0, not truncated.
    return n <= 0xFFFFFFFFu ? (uint32_t)n : 0;
  }
  return 0;
}

uint32_t videoRecordBytes(const XJQVIDEO& v)
{
  PCFRAMEDESC d;
  if (describeVideo(v, &d)) return pcFrameBytes(&d);
  if (isRgbDib(v.bmi.compression)) {
    // The record's pitch counts only if it covers a full row; a zero or short one gives way to the
    // computed pitch.
    uint32_t pitch = v.bytesPerLine >= dibPitch(v.bmi.bitCount, v.bmi.width) ? v.bytesPerLine
                                                                              : dibPitch(v.bmi.bitCount, v.bmi.width);
    uint64_t n = (uint64_t)pitch * absHeight(v.bmi.height);
    return n <= 0xFFFFFFFFu ? (uint32_t)n : 0;
  }
  return 0;
}

uint32_t videoLumaPitch(uint32_t compression, uint32_t bitCount, int32_t width)
{
  if (width <= 0) return 0;
  uint32_t fourcc;
  if (!layoutOf(compression, bitCount, &fourcc)) return isRgbDib(compression) ? dibPitch(bitCount, width) : 0;
  const uint32_t w = (uint32_t)width;
  switch (fourcc) {
  case PC_FMT_BGRA: return w * 4;
  case PC_FMT_UYVY: return (w + 1) / 2 * 4;
  // Groups of 48 pixels take 128 bytes: width 1280 gives 1327 / 48 = 27 groups, 3456 bytes.
  case PC_FMT_V210: return (w + 47) / 48 * 128;
  case PC_FMT_I010:
  case PC_FMT_I210:
  case PC_FMT_I410: return w * 2;
  default: return w;
  }
}

bool videoConversionWorks(const PCFRAMEDESC& from, const PCFRAMEDESC& to)
{
  PCFRAMEDESC a = from, b = to;
  // A real 2x2 conversion is the test, so the answer comes from the layer itself. Height signs are
  // kept because they are part of the pair being asked about.
  a.width = b.width = 2;
  a.height = from.height < 0 ? -2 : 2;
  b.height = to.height < 0 ? -2 : 2;
  a.bytesPerLine = b.bytesPerLine = 0;
  a.flags |= PC_FLAG_NO_THREADS;
  b.flags |= PC_FLAG_NO_THREADS;
  uint32_t na = pcFrameBytes(&a), nb = pcFrameBytes(&b);
  if (!na || !nb) return false;
  std::vector<uint8_t> src(na, 0x80), dst(nb);
  return pcConvertFrame(&a, src.data(), &b, dst.data()) == PC_OK;
}

bool pcmWidthSupported(uint32_t bits) { return bits == 16 || bits == 24 || bits == 32; }

uint32_t convertPcm(const uint8_t* src, uint32_t srcBytes, uint32_t srcBits, uint8_t* dst, uint32_t dstCapacity,
                    uint32_t dstBits)
{
  if (!src || !dst || !pcmWidthSupported(srcBits) || !pcmWidthSupported(dstBits)) return 0;
  const uint32_t sb = srcBits / 8, db = dstBits / 8;
  // Trailing bytes short of a whole sample are dropped.
  const uint32_t samples = srcBytes / sb;
  if ((uint64_t)samples * db > dstCapacity) return 0;
  for (uint32_t i = 0; i < samples; ++i) {
    // Left-justify into 32 bits, then keep the top bytes wanted.
    uint32_t v = 0;
    // Little-endian 16-bit 0x1234 becomes 0x12340000; written as 24 bits it is 00 34 12. Narrowing
    // cuts low bytes without rounding.
    for (uint32_t k = 0; k < sb; ++k) v |= (uint32_t)src[i * sb + k] << (8 * (4 - sb + k));
    for (uint32_t k = 0; k < db; ++k) dst[i * db + k] = (uint8_t)(v >> (8 * (4 - db + k)));
  }
  return samples * db;
}

} // namespace clipcore
