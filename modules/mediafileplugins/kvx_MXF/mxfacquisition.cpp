// Lens and camera settings that cameras carry in ancillary packets (DID
// 0x43, SDID 0x05) as local sets, turned into the device metadata text.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kvmem.h"
#include "mxfanc.h"

namespace {

// How the value bytes of an item become text in render(). The two batch kinds start with an 8-byte
// header, a 4-byte count and a 4-byte item size, both big-endian.
enum class Value { Integer, Half, Rational, Text, Label, CdlBatch, RationalBatch };

struct Item {
  uint16_t tag;
  // Written verbatim as the element name in the metadata text, so a change here changes the
  // output.
  const char* name;
  Value kind;
};

constexpr Item kLensItems[] = {
    {0x8000, "Iris F-Number", Value::Integer},
    {0x8001, "Focus Position From Image Plane", Value::Half},
    {0x8002, "Focus Position From Lens Vertex", Value::Half},
    {0x8003, "Macro Setting", Value::Integer},
    {0x8004, "Lens Zoom 35mm Still Camera Equivalent", Value::Half},
    {0x8005, "Lens Zoom Actual Focal Length", Value::Half},
    {0x8006, "Optical Extender Magnification", Value::Integer},
    {0x8007, "Lens Attributes", Value::Text},
    {0x8008, "Iris T-Number", Value::Integer},
    {0x8009, "Iris Ring Position", Value::Integer},
    {0x800A, "Focus Ring Position", Value::Integer},
    {0x800B, "Zoom Ring Position", Value::Integer},
};

constexpr Item kCameraItems[] = {
    {0x3210, "Capture Gamma Equation", Value::Label},
    {0x8100, "Auto Exposure Mode", Value::Label},
    {0x8101, "Auto Focus Sensing Area Setting", Value::Integer},
    {0x8102, "Color Correction FIlter Wheel Setting", Value::Integer},
    {0x8103, "Neutral Density Filter Wheel Setting", Value::Integer},
    {0x8104, "Image Sensor Dimension Effective Width", Value::Integer},
    {0x8105, "Image Sensor Dimension Effective Height", Value::Integer},
    {0x8106, "Capture Frame Rate", Value::Rational},
    {0x8107, "Image Sensor Readout Mode", Value::Integer},
    {0x8108, "Shutter Speed (Angle)", Value::Integer},
    {0x8109, "Shutter Speed (Time)", Value::Rational},
    {0x810A, "Camera Master Gain Adjustment", Value::Integer},
    {0x810B, "ISO Sensitivity", Value::Integer},
    {0x810C, "Electrical Extender Magnification", Value::Integer},
    {0x810D, "Auto White Balance Mode", Value::Integer},
    {0x810E, "White Balance", Value::Integer},
    {0x810F, "Camera Master Black Level", Value::Integer},
    {0x8110, "Camera Knee Point", Value::Integer},
    {0x8111, "Camera Knee Slope", Value::Rational},
    {0x8112, "Camera Luminance Dynamic Range", Value::Integer},
    {0x8113, "Camera Setting File URI", Value::Text},
    {0x8114, "Camera Attributes", Value::Text},
    {0x8115, "Exposure Index of Photo Meter", Value::Integer},
    {0x8116, "Gamma for CDL", Value::Integer},
    {0x8117, "ASC CDL V1.2", Value::CdlBatch},
    {0x8118, "Color Matrix", Value::RationalBatch},
};

// Linear search where the first match wins, so a tag should stand once per table. The result
// points into the constant table and needs no release; null means the tag has no entry.
template <size_t N>
const Item* find(const Item (&table)[N], uint16_t tag)
{
  for (const Item& i : table)
    if (i.tag == tag) return &i;
  return nullptr;
}

// Keys of the sets, the same up to byte 12.
constexpr uint8_t kSetKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                 0x0C, 0x02, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00};
// Values of key byte 12, the one byte setAt() leaves out of its comparison and returns to name the
// set.
constexpr uint8_t kLensSet = 0x01, kCameraSet = 0x02, kUserSet = 0x7F;

// Which set starts at p (0 for none).
uint8_t setAt(const uint8_t* p)
{
  // Most positions differ in the first byte: no call for them.
  if (p[0] != kSetKey[0] || p[1] != kSetKey[1] || std::memcmp(p, kSetKey, 12) != 0 ||
      std::memcmp(p + 13, kSetKey + 13, 3) != 0)
    return 0;
  return (p[12] == kLensSet || p[12] == kCameraSet || p[12] == kUserSet) ? p[12] : 0;
}

// BER length at p (end bounds it); false for an invalid form.
bool readBer(const uint8_t*& p, const uint8_t* end, uint64_t* length)
{
  if (p >= end) return false;
  const uint8_t first = *p++;
  if (first < 0x80) {
    *length = first;
    return true;
  }
  // Long form: the low seven bits count the length bytes that follow. 83 00 01 00 gives n = 3 and
  // a length of 256. A bare 0x80 (indefinite length) is refused, as are more than 8 bytes, which
  // would not fit the 64-bit result.
  const unsigned n = first & 0x7F;
  if (n == 0 || n > 8 || size_t(end - p) < n) return false;
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | *p++;
  *length = v;
  return true;
}

uint64_t beInt(const uint8_t* p, size_t n)
{
  uint64_t v = 0;
  // Big-endian; a value longer than 8 bytes gives the number in its first 8.
  for (size_t i = 0; i < n && i < 8; ++i) v = v << 8 | p[i];
  return v;
}

double half(uint16_t h)
{
  // IEEE half float: 5 exponent bits, 10 mantissa bits. 0x4200 has exponent 16 and mantissa 0x200,
  // so 0x600 (1536) times 2^-9 gives 3. Exponent 0 marks zero and the subnormals, which lack the
  // implied 0x400 bit.
  const int exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  double v = exp == 0 ? std::ldexp(mant, -24) : exp == 31 ? INFINITY : std::ldexp(mant | 0x400, exp - 25);
  return (h & 0x8000) ? -v : v;
}

std::string number(double v)
{
  char b[40];
  // %g keeps six significant digits and drops trailing zeros.
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Needs 8 bytes at p. The fraction stays undivided, such as 24000/1001, so nothing is rounded and
// a zero denominator does no harm.
std::string rational(const uint8_t* p)
{
  char b[32];
  std::snprintf(b, sizeof b, "%" PRIu32 "/%" PRIu32, uint32_t(beInt(p, 4)), uint32_t(beInt(p + 4, 4)));
  return b;
}

// The value's text; false when the value is too short for its kind.
bool render(const Item& item, const uint8_t* v, size_t n, std::string* out)
{
  switch (item.kind) {
  case Value::Integer:
    if (n == 0) return false;
    *out = std::to_string(beInt(v, n));
    return true;
  case Value::Half:
    if (n < 2) return false;
    *out = number(half(uint16_t(beInt(v, 2))));
    return true;
  case Value::Rational:
    if (n < 8) return false;
    *out = rational(v);
    return true;
  case Value::Text:
    // Stops at the first NUL or after n bytes, so padding is dropped and the value needs no
    // terminator. An empty text still counts as a value.
    out->assign(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), n));
    return true;
  case Value::Label: {
    if (n < 16) return false;
    char hex[33];
    MxfHexKey(hex, v);
    *out = hex;
    return true;
  }
  case Value::CdlBatch:
  case Value::RationalBatch: {
    if (n < 8) return false;
    const uint64_t count = beInt(v, 4), size = beInt(v + 4, 4);
    const bool cdl = item.kind == Value::CdlBatch;
    const size_t step = cdl ? 2 : 8;
    // Items lie size bytes apart but just the first step bytes of each are read. Refusing a
    // smaller size, zero included, makes every round move forward, so the bounds test below ends
    // the loop even for a huge count.
    if (size < step) return false;
    out->clear();
    for (uint64_t i = 0; i < count && (!cdl || i < 10); ++i) {
      const uint64_t at = 8 + i * size;
      // A count that promises more than the value holds yields the items that fit: with n = 24 and
      // 8-byte items, those at 8 and 16 are written and the one at 24 ends the list.
      if (at + step > n) break;
      if (i) *out += ",";
      *out += cdl ? number(half(uint16_t(beInt(v + at, 2)))) : rational(v + at);
    }
    return true;
  }
  }
  return false;
}

}  // namespace

// The buffer must hold 33 characters: 32 lower-case digits and the terminator.
bool MxfHexKey(char* text, const uint8_t key[16])
{
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = digits[key[i] >> 4];
    text[2 * i + 1] = digits[key[i] & 15];
  }
  text[32] = 0;
  return true;
}

std::string MxfAcquisitionMetadataText(const uint8_t* element, size_t length)
{
  // The wrapper is returned even for a null or too short element, so the result is never empty.
  std::string text = "<KVDeviceMetadata><KVDeviceMetadataType>Sony</KVDeviceMetadataType>\n";
  if (element && length > 2) {
    const uint8_t* end = element + length;
    // An ST 436 element opens with a two-byte packet count; the search for set keys starts after
    // it.
    const uint8_t* p = element + 2;
    // setAt() reads a whole 16-byte key, so the scan stops once fewer bytes remain.
    while (size_t(end - p) >= 16) {
      const uint8_t set = setAt(p);
      uint64_t len = 0;
      const uint8_t* q = p + 16;
      if (!set || !readBer(q, end, &len)) {
        // On to the next byte that can begin a set key.
        const void* next = std::memchr(p + 1, kSetKey[0], size_t(end - p - 1));
        // The search began at p + 1, so the scan advances even when a valid key is followed by a
        // bad length.
        p = next ? static_cast<const uint8_t*>(next) : end;
        continue;
      }
      // A set longer than the element ends with it.
      const uint8_t* setEnd = len > uint64_t(end - q) ? end : q + len;
      // User sets are stepped over whole, without a search for keys inside them.
      if (set != kUserSet) {
        // Each item is a 2-byte tag, a 2-byte length and the value, so fewer than 4 bytes cannot
        // hold another.
        while (setEnd - q >= 4) {
          const uint16_t tag = uint16_t(q[0] << 8 | q[1]);
          const size_t n = size_t(q[2]) << 8 | q[3];
          q += 4;
          if (n > size_t(setEnd - q)) break;  // an item past its set ends the set
          const Item* item = set == kLensSet ? find(kLensItems, tag) : find(kCameraItems, tag);
          std::string value;
          if (item && render(*item, q, n, &value))
            text += std::string("<") + item->name + ">" + value + "</" + item->name + ">";
          // Unknown tags and values too short for their kind are skipped by their length, and the
          // items after them are still read.
          q += n;
        }
      }
      p = setEnd;
    }
  }
  text += "</KVDeviceMetadata>";
  return text;
}

// Replaces both the raw block and the device metadata text, so pointers taken earlier from these
// two slots are invalid afterwards. Null or empty input leaves the record as it was.
void ParseAcquisitionMetadata(XJQINFO* info, const uint8_t* element, uint32_t length)
{
  if (!info || !element || !length) return;
  auto* block = static_cast<uint8_t*>(KVAlloc(kMxfRawBlockBytes));
  if (block) {
    // The block is zero but for its first 4 bytes, which hold its own size in native byte order.
    // If the allocation fails, the slot becomes null.
    std::memset(block, 0, kMxfRawBlockBytes);
    const uint32_t size = kMxfRawBlockBytes;
    std::memcpy(block, &size, 4);
  }
  KVFree(info->text[kMxfInfoRawBlock]);
  info->text[kMxfInfoRawBlock] = reinterpret_cast<char*>(block);
  MxfSetInfoText(info, kMxfInfoDeviceMetadata, MxfAcquisitionMetadataText(element, length));
}

void MxfSetInfoText(XJQINFO* info, int id, const std::string& text)
{
  if (!info || id < 0 || id >= XJQINFO_TEXT_COUNT) return;
  KVFree(info->text[id]);
  // Cleared before the allocation, so a failure leaves an empty slot and not a pointer to freed
  // memory.
  info->text[id] = nullptr;
  auto* t = static_cast<char*>(KVAlloc(text.size() + 2));
  if (!t) return;
  std::memcpy(t, text.c_str(), text.size() + 1);
  info->text[id] = t;
}

namespace {
// The int32 fields lie from the record's number table on.
bool infoIntIndex(uint32_t bytePosition, size_t* index)
{
  const size_t first = offsetof(XJQINFO, number);
  // The first test keeps the subtraction from wrapping below zero. A position 8 bytes past the
  // table's start gives index 2; one 6 bytes past it is refused as unaligned.
  if (bytePosition < first || (bytePosition - first) % 4) return false;
  *index = (bytePosition - first) / 4;
  return *index < XJQINFO_NUM_COUNT;
}
}  // namespace

bool MxfSetInfoInt(XJQINFO* info, uint32_t bytePosition, int32_t value)
{
  size_t i = 0;
  // A refused position leaves the record untouched.
  if (!info || !infoIntIndex(bytePosition, &i)) return false;
  info->number[i] = value;
  return true;
}

int32_t MxfInfoInt(const XJQINFO* info, uint32_t bytePosition)
{
  size_t i = 0;
  // A stored -1 looks the same as this refusal.
  if (!info || !infoIntIndex(bytePosition, &i)) return -1;
  return info->number[i];
}
