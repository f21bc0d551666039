// DPX headers of 10-bit RGB pictures. Offsets are those of SMPTE 268's
// file information (0), image information (768), orientation (1408),
// film (1664) and television (1920) headers. Fields the writer has no
// value for stay all ones, the standard's "undefined".
#include "kvdpx.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

namespace {

// The readers compare the first word in both byte orders; the order that matches then governs
// every other field.
constexpr uint32_t kMagic = 0x53445058u;  // "SDPX" read big endian
constexpr uint32_t kFileHeader = 768, kImageHeader = 640, kOrientationHeader = 256, kFilmHeader = 256,
                   kTvHeader = 128;
// The two checks tie the header's constants to the offsets used here: 768 + 640 + 256 = 1664, and
// 1664 + 256 + 128 = 2048.
static_assert(kFileHeader + kImageHeader + kOrientationHeader == KV_DPX_MIN_HEADER_BYTES, "generic header size");
static_assert(KV_DPX_MIN_HEADER_BYTES + kFilmHeader + kTvHeader == KV_DPX_HEADER_BYTES, "whole header size");
// Image element 0 and its fields.
constexpr size_t kElement = 780, kDescriptor = kElement + 20, kTransfer = kElement + 21,
                 kColorimetric = kElement + 22, kBitSize = kElement + 23, kPacking = kElement + 24,
                 kEncoding = kElement + 26, kDataOffset = kElement + 28, kEolPadding = kElement + 32,
                 kEoiPadding = kElement + 36;
constexpr size_t kFilmFrameRate = 1724, kTvTimecode = 1920, kTvFrameRate = 1940;
constexpr uint32_t kUndefined = 0xFFFFFFFFu;

// Stores fields byte by byte in the chosen order, so the result depends on neither the host's byte
// order nor alignment. Offsets are not checked; p must cover them.
struct Bytes {
  uint8_t* p;
  bool big;
  void u32(size_t at, uint32_t v) const
  {
    // For big endian the shifts run 24, 16, 8, 0, for little endian 0, 8, 16, 24.
    for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (big ? 24 - 8 * i : 8 * i));
  }
  void u16(size_t at, uint16_t v) const
  {
    p[at + (big ? 0 : 1)] = uint8_t(v >> 8);
    p[at + (big ? 1 : 0)] = uint8_t(v);
  }
  void f32(size_t at, float v) const
  {
    // Copies the bit pattern, so the float gets the same byte order as the integers. A cast would
    // convert the value instead.
    uint32_t w;
    memcpy(&w, &v, 4);
    u32(at, w);
  }
  void text(size_t at, size_t size, const char* s) const
  {
    // Clearing first and copying at most size - 1 characters leaves a terminating zero in every
    // case. A null s gives an empty field.
    memset(p + at, 0, size);
    if (s) memcpy(p + at, s, strnlen(s, size - 1));
  }
};

uint32_t get32(const uint8_t* p, bool big)
{
  // The casts come before the shifts because a byte promotes to int, where a value from 0x80 up
  // shifted by 24 would not fit.
  return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t get16(const uint8_t* p, bool big) { return uint16_t(big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]); }

constexpr bool kHostBig = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

} // namespace

extern "C" {

// out must have room for KV_DPX_HEADER_BYTES. A rate that is zero, negative or not finite leaves
// both rate fields undefined.
void kvDpxWriteRgb10Header(uint8_t* out, uint32_t width, uint32_t height, int bigEndian, uint8_t transfer,
                           float frameRate, uint32_t timecode, const char* fileName)
{
  const Bytes b{out, bigEndian != 0};
  // Must come first: everything not overwritten below then reads as undefined.
  memset(out, 0xFF, KV_DPX_HEADER_BYTES);
  // File information.
  b.u32(0, kMagic);
  b.u32(4, KV_DPX_HEADER_BYTES);
  b.text(8, 8, "V2.0");
  // Whole file size, at four bytes a pixel: 1920 x 1080 gives 2048 + 8294400 = 8296448.
  b.u32(16, KV_DPX_HEADER_BYTES + 4u * width * height);
  b.u32(20, 1);  // ditto key: a new picture, not a copy of the last header
  b.u32(24, KV_DPX_MIN_HEADER_BYTES);
  b.u32(28, kFilmHeader + kTvHeader);
  b.u32(32, 0);  // no user data
  // Keeps only the part after the last slash, so no directory gets into the header. A null name
  // leaves the field empty.
  const char* base = fileName ? strrchr(fileName, '/') : nullptr;
  b.text(36, 100, base ? base + 1 : fileName);
  char when[24] = {};
  const time_t now = time(nullptr);
  struct tm t;
  // The text takes 20 characters and a terminator, within the 24 bytes. If the conversion fails,
  // when stays empty and so does the field.
  if (gmtime_r(&now, &t)) strftime(when, sizeof when, "%Y:%m:%d:%H:%M:%SZ", &t);
  b.text(136, 24, when);
  b.text(160, 100, "Lumrix");
  b.text(260, 200, nullptr);
  b.text(460, 200, nullptr);
  // Encryption key 660 stays all ones (not encrypted); 664..767 reserved.
  memset(out + 664, 0, kFileHeader - 664);
  // Image information: one element, left to right, top to bottom.
  b.u16(768, 0);
  b.u16(770, 1);
  b.u32(772, width);
  b.u32(776, height);
  b.u32(kElement, 0);  // unsigned samples
  b.u32(kElement + 4, 0);  // full range codes; the quantities stay undefined
  b.u32(kElement + 12, 1023);
  out[kDescriptor] = 50;  // R, G, B
  out[kTransfer] = transfer;
  out[kColorimetric] = transfer == 3 ? 1 : 4;  // printing density for log pictures, else video
  out[kBitSize] = 10;
  // Packing 1 is method A: the three samples fill the top 30 bits of each word and the low two
  // bits are filler.
  b.u16(kPacking, 1);
  b.u16(kEncoding, 0);
  // The same offset as in the field at 4. kvDpxWriteRgb10Picture relies on it by writing the words
  // directly behind the header.
  b.u32(kDataOffset, KV_DPX_HEADER_BYTES);
  b.u32(kEolPadding, 0);
  b.u32(kEoiPadding, 0);
  b.text(kElement + 40, 32, "R G B 10 bit");
  // Elements 1 to 7 stay undefined; 1356..1407 reserved.
  memset(out + 1356, 0, 52);
  // Orientation: no offsets, the picture as scanned.
  b.u32(1408, 0);
  b.u32(1412, 0);
  b.u32(1424, width);
  b.u32(1428, height);
  b.text(1432, 100, nullptr);
  b.text(1532, 24, nullptr);
  b.text(1556, 32, nullptr);
  b.text(1588, 32, nullptr);
  // Pixel aspect ratio 1:1, square pixels.
  b.u32(1628, 1);
  b.u32(1632, 1);
  memset(out + 1644, 0, 20);
  // Film: only the rate; television: time code, progressive, the rate.
  if (frameRate > 0 && isfinite(frameRate)) b.f32(kFilmFrameRate, frameRate);
  memset(out + 1864, 0, 56);
  b.u32(kTvTimecode, timecode);
  out[1928] = 0;  // not interlaced
  out[1931] = 0;
  if (frameRate > 0 && isfinite(frameRate)) b.f32(kTvFrameRate, frameRate);
  // Clears the reserved tail up to the header's end: 1972 + 76 = 2048.
  memset(out + 1972, 0, 76);
}

// Answers 1 for big endian, 0 for little endian and -1 for a code not handled. Test for -1 before
// using the result as a flag, since any non-zero value counts as big endian.
int kvDpxRgb10Order(uint32_t code)
{
  switch (code) {
  case 0x4C313052u: case 0x52313067u: case 0x5231306Bu: return 1;
  case 0x5230314Cu: return 0;
  default: return -1;
  }
}

// Writes header and picture at the file's current position and answers non-zero only if both went
// out whole. The words are written as they are, so they must already have the byte order that code
// implies. After a failure, part of the data may remain in the file.
int kvDpxWriteRgb10Picture(KVHANDLE file, uint32_t code, uint32_t width, uint32_t height, float frameRate,
                           uint32_t timecode, const void* words)
{
  const int order = kvDpxRgb10Order(code);
  // The 64-bit factor keeps the product from wrapping: 65536 x 65536 would come out as 0 in 32
  // bits. The limit below exists because the write call gets a 32-bit count.
  const uint64_t bytes = 4ull * width * height;
  if (order < 0 || !words || bytes > 0xFFFFFFFFull) return 0;
  uint8_t header[KV_DPX_HEADER_BYTES];
  kvDpxWriteRgb10Header(header, width, height, order, code == 0x52313067u ? 3 : 2, frameRate, timecode, nullptr);
  uint32_t done = 0;
  // A short write also counts as failure, even when the call itself reports success.
  if (!kvOSWriteFile(file, header, sizeof header, &done, nullptr) || done != sizeof header) return 0;
  return kvOSWriteFile(file, words, uint32_t(bytes), &done, nullptr) && done == uint32_t(bytes);
}

// Answers null on success, otherwise the reason as a constant text that must not be freed. n
// counts the header bytes at p, fileBytes the whole file. out is written only on success.
const char* kvDpxReadRgb10Header(const uint8_t* p, size_t n, uint64_t fileBytes, KV_DPX_PICTURE* out)
{
  if (!p || !out || n < KV_DPX_MIN_HEADER_BYTES) return "the file is shorter than a DPX header";
  bool big;
  if (get32(p, true) == kMagic)
    big = true;
  else if (get32(p, false) == kMagic)
    big = false;
  else
    return "the file does not start with a DPX magic number";
  KV_DPX_PICTURE d{};
  d.bigEndian = big;
  d.width = get32(p + 772, big);
  d.height = get32(p + 776, big);
  const uint16_t elements = get16(p + 770, big);
  d.descriptor = p[kDescriptor];
  d.transfer = p[kTransfer];
  d.bitSize = p[kBitSize];
  d.packing = get16(p + kPacking, big);
  const uint16_t encoding = get16(p + kEncoding, big);
  d.dataOffset = get32(p + kDataOffset, big);
  // If the image element names no offset, the one in the file information header applies.
  if (d.dataOffset == kUndefined || d.dataOffset == 0) d.dataOffset = get32(p + 4, big);
  const uint32_t eol = get32(p + kEolPadding, big);
  if (elements != 1) return "the picture has more than one image element";
  if (d.descriptor != 50 || d.bitSize != 10) return "the picture is not 10-bit RGB";
  // Both fillings are accepted and reported in packing; kvDpxToMethodA brings method B into the
  // form of method A.
  if (d.packing != 1 && d.packing != 2) return "the picture's words are not filled (method A or B)";
  if (encoding != 0) return "the picture is run-length encoded";
  if (eol != 0 && eol != kUndefined) return "the picture's lines are padded";
  if (d.width == 0 || d.height == 0 || d.width > 65536 || d.height > 65536) return "the picture size is not usable";
  const uint64_t bytes = 4ull * d.width * d.height;
  // The side limits alone do not ensure this: 65536 x 16384 pixels already need 2^32 bytes, one
  // more than dataBytes can hold.
  if (bytes > 0xFFFFFFFFull) return "the picture is too large";
  // The offset is widened before the addition so that a huge one cannot wrap around and pass. A
  // file cut short is refused here too.
  if (d.dataOffset < KV_DPX_MIN_HEADER_BYTES || uint64_t(d.dataOffset) + bytes > fileBytes)
    return "the picture's words lie past the end of the file";
  d.dataBytes = uint32_t(bytes);
  // A header of 1664 bytes is enough to get here, but the time code ends at 1924, so it needs its
  // own length check.
  d.timecode = n >= kTvTimecode + 4 ? get32(p + kTvTimecode, big) : KV_DPX_TIMECODE_NONE;
  // The film rate comes first; the television rate is used only if the film field is absent or
  // unusable. With neither, frameRate stays 0.
  for (size_t at : {kFilmFrameRate, kTvFrameRate}) {
    if (n < at + 4 || d.frameRate > 0) continue;
    const uint32_t w = get32(p + at, big);
    float f;
    memcpy(&f, &w, 4);
    // An undefined field, all ones, is a NaN as a float and fails isfinite.
    if (isfinite(f) && f > 0 && f < 1000) d.frameRate = f;
  }
  *out = d;
  return nullptr;
}

// Follows the same contract as kvDpxReadRgb10Header and describes the picture in the same
// structure, so kvDpxToMethodA can take the result of either reader.
const char* kvCineonReadRgb10Header(const uint8_t* p, size_t n, uint64_t fileBytes, KV_DPX_PICTURE* out)
{
  constexpr uint32_t kCineonMagic = 0x802A5FD7u;
  if (!p || !out || n < KV_CINEON_MIN_HEADER_BYTES) return "the file is shorter than a Cineon header";
  bool big;
  if (get32(p, true) == kCineonMagic)
    big = true;
  else if (get32(p, false) == kCineonMagic)
    big = false;
  else
    return "the file does not start with a Cineon magic number";
  KV_DPX_PICTURE d{};
  d.bigEndian = big;
  d.dataOffset = get32(p + 4, big);
  // Image information at 192: the channel count, then 28 bytes a channel
  // (its bits at +2, pixels a line at +4, lines at +8).
  const uint8_t channels = p[193];
  if (channels != 3) return "the picture does not have three channels";
  for (uint32_t c = 0; c < 3; ++c)
    if (p[196 + 28 * c + 2] != 10) return "the picture is not 10-bit RGB";
  d.width = get32(p + 200, big);
  d.height = get32(p + 204, big);
  // Channel 0 supplied the size; the other two must agree with it. Their widths lie at 228 and
  // 256, their heights at 232 and 260.
  for (uint32_t c = 1; c < 3; ++c)
    if (get32(p + 200 + 28 * c, big) != d.width || get32(p + 204 + 28 * c, big) != d.height)
      return "the picture's channels differ in size";
  // Data format at 680: interleave 0 (by pixel), packing 5 (a 32-bit word
  // a pixel, samples from the top bit), no line padding.
  if (p[680] != 0) return "the picture's channels are not interleaved by pixel";
  if (p[681] != 5) return "the picture's words are not packed three samples a 32-bit word";
  const uint32_t eol = get32(p + 684, big);
  if (eol != 0 && eol != kUndefined) return "the picture's lines are padded";
  if (d.width == 0 || d.height == 0 || d.width > 65536 || d.height > 65536) return "the picture size is not usable";
  const uint64_t bytes = 4ull * d.width * d.height;
  if (bytes > 0xFFFFFFFFull) return "the picture is too large";
  // Unlike in the DPX reader there is no second offset to fall back on, so 0 is refused here.
  if (d.dataOffset < KV_CINEON_MIN_HEADER_BYTES || uint64_t(d.dataOffset) + bytes > fileBytes)
    return "the picture's words lie past the end of the file";
  d.dataBytes = uint32_t(bytes);
  // Cineon has no such fields in this form, so the checked layout is expressed in DPX terms: RGB,
  // log transfer, 10 bits, method A. Only the byte order may then need converting.
  d.descriptor = 50;
  d.transfer = 3;
  d.bitSize = 10;
  d.packing = 1;
  d.timecode = KV_DPX_TIMECODE_NONE;
  *out = d;
  return nullptr;
}

// Converts in place; count is in 32-bit words, not bytes. from describes the words before the call
// and is not updated, so a second call with it would convert them again.
void kvDpxToMethodA(void* words, size_t count, const KV_DPX_PICTURE* from, int bigEndian)
{
  const bool fromBig = from->bigEndian != 0, toBig = bigEndian != 0;
  if (from->packing == 1 && fromBig == toBig) return;
  uint8_t* p = static_cast<uint8_t*>(words);
  for (size_t i = 0; i < count; ++i, p += 4) {
    uint32_t w;
    // Copying through memcpy allows words to have any alignment.
    memcpy(&w, p, 4);
    // The word goes to host order first, since the shift below moves bits across byte borders and
    // is right only on the true value. The last swap then sets the target order.
    if (fromBig != kHostBig) w = __builtin_bswap32(w);
    // 0x3FFFFFFF becomes 0xFFFFFFFC: the two filler bits at the top fall out and two zero bits
    // enter below.
    if (from->packing == 2) w <<= 2;  // method B: the samples in the low 30 bits
    if (toBig != kHostBig) w = __builtin_bswap32(w);
    memcpy(p, &w, 4);
  }
}

} // extern "C"
