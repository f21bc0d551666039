// Probe shapes, channel and aspect helpers, and the codec-option family of
// the raw plug-in frame, as tables.
#include <string.h>

#include <numeric>

#include "rawframe.h"

namespace rawframe {

uint32_t aspectCode(const XJQVIDEO& vid)
{
  // Negates in 64 bits, since INT32_MIN has no positive 32-bit counterpart.
  uint32_t w = uint32_t(vid.bmi.width < 0 ? -int64_t(vid.bmi.width) : vid.bmi.width);
  uint32_t h = uint32_t(vid.bmi.height < 0 ? -int64_t(vid.bmi.height) : vid.bmi.height);
  if (!w || !h) return 0;
  // Standard-definition rasters have non-square pixels on a 4:3 screen.
  if (w == 720 && (h == 480 || h == 486 || h == 576)) return (4u << 16) | 3u;
  // Width goes in the high half, height in the low: 1920 by 1080 has gcd 120 and gives 16 and 9,
  // so 0x00100009. A reduced term beyond 16 bits answers 0, as an empty picture does.
  uint32_t g = std::gcd(w, h);
  w /= g;
  h /= g;
  if (w > 0xFFFF || h > 0xFFFF) return 0;
  return (w << 16) | h;
}

uint32_t roundUp(uint64_t v, uint32_t unit)
{
  // 1036800 at unit 4096 becomes 254 * 4096 = 1040384. A unit of 0 leaves the value alone, and a
  // result beyond 32 bits is held at 0xFFFFFFFF instead of wrapping.
  if (unit) v = (v + unit - 1) / unit * unit;
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

uint32_t checkFileAcceptAll(const char*, uint32_t) { return MF_CHECK_TAKE; }

uint32_t checkFileSignature(const char* path, uint32_t flags, MatchFileFn match)
{
  // Without a path, or for a create, there is no content to judge, so match is not called.
  if (!path || !*path || (flags & MF_CHECK_CREATE)) return MF_CHECK_TAKE;
  return match(path, KV_INVALID_HANDLE_VALUE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

uint32_t checkFileNoWriteOnly(const char* path, uint32_t flags, MatchFileFn match)
{
  if (!path || !*path) return MF_CHECK_TAKE;
  // A file that is not there yet can only be a create: the writer takes it.
  if ((flags & MF_CHECK_CREATE) && !kvOSFileExists(path)) return MF_CHECK_TAKE;
  // The access sits in the top two bits; write access alone is refused before the content is
  // looked at.
  if ((flags & 0xC0000000u) == MF_ACCESS_WRITE) return MF_CHECK_REFUSE;
  return match(path, KV_INVALID_HANDLE_VALUE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

// A handle passed in stays the caller's. When opened comes back true the handle was made here, and
// the caller has to close it.
KVHANDLE openForMatch(const char* path, KVHANDLE file, bool* opened)
{
  *opened = false;
  if (file != KV_INVALID_HANDLE_VALUE) return file;
  KVHANDLE h = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  *opened = h != KV_INVALID_HANDLE_VALUE;
  return h;
}

bool readMatchBytes(const char* path, KVHANDLE file, void* buffer, uint32_t bytes)
{
  bool opened = false;
  KVHANDLE h = openForMatch(path, file, &opened);
  if (h == KV_INVALID_HANDLE_VALUE) return false;
  KV_OVERLAPPED ov{};
  uint32_t done = 0;
  // A file shorter than the wanted bytes is no match, and the buffer may then be partly filled.
  bool ok = kvOSReadFile(h, buffer, bytes, &done, &ov) && done == bytes;
  if (opened) kvOSCloseFile(h);
  return ok;
}

// A negative width counts as empty, while a negative height means top-down rows and gives its
// absolute value.
void pictureSize(const XJQVIDEO& vid, uint32_t* width, uint32_t* height)
{
  *width = vid.bmi.width > 0 ? uint32_t(vid.bmi.width) : 0u;
  *height = vid.bmi.height < 0 ? uint32_t(-int64_t(vid.bmi.height)) : uint32_t(vid.bmi.height);
}

// Zero is a valid answer here, the code of uncompressed RGB, so failure has to be tested against
// kFail.
uint32_t getCodecs(CodecList list, uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                   uint32_t* reserved)
{
  if (int32_t(index) < 0) return kFail;
  const char* n;
  const char* d;
  uint32_t f;
  uint32_t result;
  if (list == CodecList::One) {
    if (kind != 0) return kFail;
    n = "RGB Uncompressed";
    d = "24 (32) Bit RGB Uncompressed";
    f = 0x10000021u;
    result = 0;
  } else if (kind == 0) {
    n = d = "8-Bit 4:2:2 Component Y'CbCr";
    f = 0x10000023u;
    result = kFcc2vuy;
  } else if (kind == 1) {
    n = d = "RGB Uncompressed";
    f = 0x10000023u;
    result = 0;
  } else {
    return kFail;
  }
  // The name and description buffers must each have room for 29 bytes, the longest text with its
  // NUL.
  if (name) strcpy(name, n);
  if (description) strcpy(description, d);
  if (flags) *flags = f;
  if (reserved) *reserved = 0;
  return result;
}

namespace {

struct Range {
  uint32_t minimum, maximum, adjustable;
};

struct OptionRow {
  uint32_t option;
  const char* name;
  const char* unit;
  Range range[3]; // variants N, Y, F
};

// Ranges are picked by int(variant), so their order has to follow the enum. There is no row 12,
// which therefore fails like an unknown number.
constexpr OptionRow kOptions[] = {
  {1, "Frame Rate", "FPS", {{2398, 6000, 1}, {2400, 3000, 1}, {2500, 2997, 1}}},
  {2, "Height", "Pixels", {{486, 1080, 1}, {480, 1536, 1}, {1, 16378, 1}}},
  {3, "Width", "Pixels", {{720, 1920, 1}, {720, 2048, 1}, {1, 16378, 1}}},
  {4, "Bit Count", "Bits", {{16, 16, 0}, {24, 32, 1}, {32, 32, 0}}},
  {5, "Field Dominance", "Field", {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}},
  {6, "Quality", "Amount", {{10000, 10000, 0}, {100, 10000, 0}, {10000, 10000, 0}}},
  {7, "Data Rate", "KBytes / Sec", {{20000000, 200000000, 0}, {200, 15000, 0}, {20000000, 200000000, 0}}},
  {8, "KeyFrame Interval", "Frames", {{0, 65535, 0}, {0, 1, 0}, {1, 1, 0}}},
  {9, "Audio Codec", "FCC", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
  {10, "Audio Sample Rate", "Samples / Sec.", {{48000, 48000, 0}, {44100, 44100, 0}, {48000, 48000, 0}}},
  {11, "Audio Bits / Sample", "Bits", {{16, 16, 0}, {16, 16, 0}, {16, 16, 0}}},
  {13, "Audio Quality", "Amount", {{0, 10000, 0}, {0, 10000, 0}, {0, 10000, 0}}},
  {14, "Audio Interleave", "Frames", {{0, 10000, 0}, {0, 10000, 0}, {0, 10000, 0}}},
  {15, "Codec Description", "Text", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
};

} // namespace

uint32_t getCodecOptions(CodecVariant variant, uint32_t option, uint32_t* valueType, uint32_t* minimum,
                         uint32_t* maximum, char* name, char* unit, uint32_t* adjustable)
{
  for (const OptionRow& row : kOptions) {
    if (row.option != option) continue;
    const Range& r = row.range[int(variant)];
    if (name) strcpy(name, row.name);
    if (unit) strcpy(unit, row.unit);
    if (valueType) *valueType = 32;
    if (minimum) *minimum = r.minimum;
    if (maximum) *maximum = r.maximum;
    if (adjustable) *adjustable = r.adjustable;
    // For variant Y these options fail after the outputs are filled, so a caller still gets the
    // name and range.
    if (variant == CodecVariant::Y && option >= 5 && option <= 14) return kFail;
    return option;
  }
  // The minimum and maximum keep the caller's values here.
  if (name) *name = 0;
  if (unit) *unit = 0;
  if (valueType) *valueType = 0;
  if (adjustable) *adjustable = 0;
  return kFail;
}

uint32_t snapToStandard(uint32_t current, uint32_t requested, const uint32_t* sizes, size_t count)
{
  // The sizes have to ascend. The search goes in the direction of the change, so rounding does not
  // undo a step: from 720 in 486, 576, 720, 1035, 1080, a request for 1000 gives 1035 and one for
  // 700 gives 576. Requests past either end get the end value.
  if (requested == current || count == 0) return requested;
  if (requested > current) {
    for (size_t i = 0; i < count; ++i)
      if (sizes[i] >= requested) return sizes[i];
    return sizes[count - 1];
  }
  for (size_t i = count; i-- > 0;)
    if (sizes[i] <= requested) return sizes[i];
  return sizes[0];
}

} // namespace rawframe
