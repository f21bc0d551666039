/*
 * Holds two fixed codec lists and answers queries about them, about three size options and about
 * three items of a video record. A caller walks a list by raising the index until the answer is
 * 0xFFFFFFFF, the value that also marks an unknown option or item. Output pointers are optional:
 * each one is filled only when given. Nothing here keeps state between calls.
 */
#include "hdrcodecs.h"

#include <string.h>

namespace hdr {

namespace {

// The array type accepts only literals of four characters plus the terminator. Each character goes
// through uint8_t first, so one above 0x7F is not sign-extended over the bytes already placed.
constexpr uint32_t fcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
// The first character lands in the lowest byte: '0' is 0x30 and 'v' is 0x76, so "012v" is
// 0x76323130.
static_assert(fcc("012v") == 0x76323130u && fcc("R01L") == 0x4C313052u, "codes in memory order");

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kVideo = 0x10000021u, kCompressed = 0x10000023u;

} // namespace

// The position of a row is the index callers ask for, so moving a row renumbers the codecs. Rows
// with a null description answer with their name.
const CodecEntry kHdrYuvCodecs[] = {
    {fcc("012v"), "10Bit YCbCr 4:2:2", "10Bit YCbCr 4:2:2 Uncompressed (D5)", kVideo},
    {fcc("yuv2"), "8Bit YCbCr 4:2:2", "8Bit YCbCr 4:2:2 Uncompressed (D1)", kVideo},
    {fcc("I420"), "YUV 4:2:0 Planar", "YUV 4:2:0 Planar, 8 bit per component", kVideo},
    {fcc("RGBA"), "RGBA 32 Bit", "RGBA 32 Bit Uncompressed 4:4:4:4", kVideo},
    {fcc("422P"), "YUV 4:2:2 Planar", "YUV 4:2:2 Planar, 8 bit per component", kVideo},
    {fcc("R01L"), "DPX 10 Bit Lin/Log", "DPX Packed 10 Bit formatted image stream", kVideo},
    {fcc("L10R"), "DPX 10 Bit (Endian Invert)", "DPX Packed 10 Bit little endian formatted image stream", kVideo},
    {fcc("a12v"), "10Bit YCbCr 4:2:2:4", "10Bit YCbCr 4:2:2:4 Uncompressed (D5) with Alpha", kVideo},
    {fcc("auv2"), "8Bit YCbCr 4:2:2:4", "8Bit YCbCr 4:2:2 Uncompressed (D1) with Alpha", kVideo},
    {fcc("AH12"), "12Bit Arri HDSDI", nullptr, kVideo},
    {fcc("phvd"), "DVCPro100 720p 59/23", nullptr, kCompressed},
    {fcc("qhvd"), "DVCPro100 720p 50", nullptr, kCompressed},
    {fcc("6hvd"), "DVCPro100 1080i60", nullptr, kCompressed},
    {fcc("5hvd"), "DVCPro100 1080i50", nullptr, kCompressed},
};
const size_t kHdrYuvCodecCount = sizeof kHdrYuvCodecs / sizeof kHdrYuvCodecs[0];
// Adding or removing a row stops the build until this count is changed too.
static_assert(sizeof kHdrYuvCodecs / sizeof kHdrYuvCodecs[0] == 14, "the raw YUV list");

const CodecEntry kFilmSpaceCodecs[] = {
    {fcc("012v"), "10Bit YCbCr/V210 4:2:2", "10Bit YCbCr 4:2:2 Uncompressed (D5)", kVideo},
    {fcc("yuv2"), "8Bit YCbCr/YUV 4:2:2", "8Bit YCbCr 4:2:2 Uncompressed (D1)", kVideo},
    {fcc("RGBA"), "RGBA/TGA 32 Bit", "RGBA/TGA 32 Bit Uncompressed 4:4:4:4", kVideo},
    {fcc("R01L"), "DPX 10 Bit Lin/Log", "DPX Packed 10 Bit formatted image stream", kVideo},
    {fcc("L10R"), "DPX 10 Bit (Endian Invert)", "DPX Packed 10 Bit little endian formatted image stream", kVideo},
    {fcc("a12v"), "10Bit YCbCr/V210 4:2:2:4", "10Bit YCbCr 4:2:2:4 Uncompressed (D5) with Alpha", kVideo},
    {fcc("auv2"), "8Bit YCbCr/YUV 4:2:2:4", "8Bit YCbCr 4:2:2 Uncompressed (D1) with Alpha", kVideo},
    {fcc("CFHD"), "DPX CineForm Compressed", "DPX CineForm compressed in 8, 10, 12 or 14 bit", kVideo},
};
const size_t kFilmSpaceCodecCount = sizeof kFilmSpaceCodecs / sizeof kFilmSpaceCodecs[0];
static_assert(sizeof kFilmSpaceCodecs / sizeof kFilmSpaceCodecs[0] == 8, "the film-space list");

uint32_t AnswerCodec(const CodecEntry* list, size_t count, uint32_t a, uint32_t index, char* name, char* description,
                     uint32_t* flags, uint32_t* reserved)
{
  // The sign bit of a alone decides, so 0x80000000 and above are refused whatever the index.
  if (int32_t(a) < 0 || index >= count) return kFail;
  const CodecEntry& e = list[index];
  // Callers hand 256-byte texts; every text here is shorter.
  if (name) strcpy(name, e.name);
  if (description) strcpy(description, e.description ? e.description : e.name);
  if (flags) *flags = e.flags;
  if (reserved) *reserved = 0;
  return e.code;
}

// Looks the option up by its number and echoes that number on success. "Bit Count" is found and
// gives its range, yet answers supported 0, so finding an option does not mean it is supported.
uint32_t AnswerCodecOption(uint32_t option, uint32_t* type, uint32_t* minimum, uint32_t* maximum, char* name,
                           char* units, uint32_t* supported)
{
  static const struct {
    uint32_t option;
    const char* name;
    const char* units;
    uint32_t minimum, maximum, supported;
  } kOptions[] = {{2, "Height", "Pixels", 480, 1536, 1}, {3, "Width", "Pixels", 720, 2048, 1},
                  {4, "Bit Count", "Bits", 16, 32, 0}};
  for (const auto& o : kOptions) {
    if (o.option != option) continue;
    if (name) strcpy(name, o.name);
    if (units) strcpy(units, o.units);
    if (type) *type = 32;
    if (minimum) *minimum = o.minimum;
    if (maximum) *maximum = o.maximum;
    if (supported) *supported = o.supported;
    return option;
  }
  // The minimum and maximum are not written on this path, so a caller must check the result before
  // using them.
  if (name) *name = 0;
  if (units) *units = 0;
  if (type) *type = 0;
  if (supported) *supported = 0;
  return kFail;
}

// A top-down height passes through the cast unchanged in its bits: -1080 is answered as 0xFFFFFBC8
// and has to be read back as signed.
uint32_t AnswerItem(const XJQVIDEO& vid, uint32_t item)
{
  switch (item) {
  case 2: return uint32_t(vid.bmi.height);
  case 3: return uint32_t(vid.bmi.width);
  case 4: return vid.bmi.bitCount;
  default: return kFail;
  }
}

} // namespace hdr
