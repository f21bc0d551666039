#include "avr.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "dframe.h"
#include "kvjpeg.h"

#include <jpeglib.h>

namespace omf {
namespace avr {

namespace {

struct Row {
  const char* name;
  int32_t width, ntscHeight, palHeight, fields, topLines;
  uint32_t tableId;
};

// Field sizes: 243 NTSC lines and 288 PAL lines a field (352-wide single
// field formats: one field of each).
constexpr Row kFormats[] = {
  {"AVR1s", 352, 243, 288, 1, 0, 73},
  {"AVR25", 720, 243, 288, 2, 0, 51},
  {"AVR26", 720, 243, 288, 2, 0, 50},
  {"AVR27", 720, 243, 288, 2, 0, 72},
  {"AVR75", 720, 243, 288, 2, 0, 72},
  {"AVR77", 720, 243, 288, 2, 0, 32},
};

// Annex K tables (zigzag order for the quantisation tables).
constexpr uint8_t kLuma[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                               26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                               56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                               95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr uint8_t kChroma[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
constexpr uint8_t kDcLuma[28] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kDcChroma[28] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
                                   0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLuma[178] = {
    0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31,
    0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
    0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73,
    0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2,
    0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChroma[178] = {
    0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06,
    0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
    0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19,
    0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92,
    0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2,
    0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2,
    0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// The JPEG quality of a (mapped) table id.
int quality(uint32_t id)
{
  switch (tableMap(id)) {
  case 20: return 100;
  case 22: return 95;
  case 23: return 90;
  case 29: return 75;
  default: return 85;
  }
}

void be16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void be32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Last occurrence of FF m in [from, to), or -1.
int64_t lastMarker(const uint8_t* p, int64_t from, int64_t to, uint8_t m)
{
  for (int64_t i = to - 2; i >= from; --i)
    if (p[i] == 0xFF && p[i + 1] == m) return i;
  return -1;
}

int64_t firstMarker(const uint8_t* p, int64_t from, int64_t to, uint8_t m)
{
  for (int64_t i = from; i + 1 < to; ++i)
    if (p[i] == 0xFF && p[i + 1] == m) return i;
  return -1;
}

// Where FF D9 goes for a field ending at the marker at `at`: before the
// 0xFF bytes in front of it.
int64_t backOverFill(const uint8_t* p, int64_t start, int64_t at)
{
  while (at > start && p[at - 1] == 0xFF) --at;
  return at;
}

} // namespace

bool formatData(uint32_t index, int variant, Format* out)
{
  if (index >= sizeof kFormats / sizeof kFormats[0] || variant < 0 || variant > 1) return false;
  const Row& r = kFormats[index];
  out->name = r.name;
  out->width = r.width;
  out->height = variant ? r.palHeight : r.ntscHeight;
  out->fields = r.fields;
  out->topLines = r.topLines;
  return true;
}

int32_t formatIndex(const std::string& name)
{
  for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i)
    if (name == kFormats[i].name) return int32_t(i);
  return -1;
}

bool infoStruct(const std::string& name, uint8_t info[kInfoSize])
{
  const int32_t i = formatIndex(name);
  if (i < 0) return false;
  memset(info, 0, kInfoSize);
  const Row& r = kFormats[i];
  const uint32_t words[] = {uint32_t(kInfoSize), uint32_t(i), r.tableId, uint32_t(r.width), uint32_t(r.ntscHeight),
                            uint32_t(r.palHeight), uint32_t(r.fields), uint32_t(r.topLines)};
  for (size_t k = 0; k < sizeof words / sizeof words[0]; ++k)
    for (int b = 0; b < 4; ++b) info[k * 4 + b] = uint8_t(words[k] >> (8 * b));
  strncpy(reinterpret_cast<char*>(info + 64), r.name, 31);
  return true;
}

uint32_t tableMap(uint32_t id)
{
  switch (id) {
  case 32:
  case 33: return 20;
  case 50:
  case 51: return 22;
  case 72: return 23;
  case 73: return 29;
  default: return id;
  }
}

void jpegTables(uint32_t tableId, int table, uint8_t quant[64], uint8_t dc[28], uint8_t ac[178])
{
  const int q = quality(tableId);
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  const uint8_t* base = table ? kChroma : kLuma;
  for (int i = 0; i < 64; ++i) quant[i] = uint8_t(std::min(255, std::max(1, (base[i] * scale + 50) / 100)));
  memcpy(dc, table ? kDcChroma : kDcLuma, 28);
  memcpy(ac, table ? kAcChroma : kAcLuma, 178);
}

void buildHeader(uint8_t h[kHeaderSize], uint32_t tableId, uint32_t lines, uint32_t width)
{
  static const uint8_t app0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x41, 0x56, 0x52, 0x31, 0x00, 0x00};
  memset(h, 0, kHeaderSize);
  memcpy(h, app0, sizeof app0);
  uint8_t dc[2][28], ac[2][178], qt[2][64];
  jpegTables(tableId, 0, qt[0], dc[0], ac[0]);
  jpegTables(tableId, 1, qt[1], dc[1], ac[1]);
  static const uint8_t dqt[] = {0xFF, 0xDB, 0x00, 0x84, 0x00};
  memcpy(h + 20, dqt, 5);
  memcpy(h + 25, qt[0], 64);
  h[89] = 1;
  memcpy(h + 90, qt[1], 64);
  static const uint8_t dht[] = {0xFF, 0xC4, 0x01, 0xA2, 0x00};
  memcpy(h + 154, dht, 5);
  memcpy(h + 159, dc[0], 28);
  h[187] = 0x01;
  memcpy(h + 188, dc[1], 28);
  h[216] = 0x10;
  memcpy(h + 217, ac[0], 178);
  h[395] = 0x11;
  memcpy(h + 396, ac[1], 178);
  static const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
  memcpy(h + 574, sof, 5);
  be16(h + 579, lines);
  be16(h + 581, width);
  static const uint8_t comps[] = {0x03, 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  memcpy(h + 583, comps, sizeof comps);
  static const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  memcpy(h + 593, sos, sizeof sos);
}

uint32_t assemble(uint8_t* f, uint32_t length, uint32_t capacity, int fields)
{
  const int64_t H = kHeaderSize;
  if (length < H + 2 || capacity < length) return 0;
  int64_t L = length;
  // The end: the last restart or field marker near the end of the data.
  const int64_t window = std::max<int64_t>(H, L - 256);
  int64_t end = -1;
  for (uint8_t m : {0xD2, 0xD1, 0xD7, 0xD0})
    if ((end = lastMarker(f, window, L, m)) >= 0) break;
  if (end < 0) end = L;
  end = backOverFill(f, H, end);
  if (end + 2 > int64_t(capacity)) return 0;
  f[end] = 0xFF;
  f[end + 1] = 0xD9;
  L = end + 2;
  const auto pad = [&](int64_t at, int64_t n) -> int64_t {
    int64_t p = n;
    while (p % 8) ++p;
    if (at + p > int64_t(capacity)) return -1;
    memset(f + at + n, 0xFF, size_t(p - n));
    return p;
  };
  if (fields < 2) {
    f[10] = 0;
    const int64_t padded = pad(0, L);
    if (padded < 0) return 0;
    be32(f + 12, uint32_t(padded));
    be32(f + 16, uint32_t(L));
    return uint32_t(padded);
  }
  // The field boundary: the first field marker before the end.
  int64_t q = -1;
  for (uint8_t m : {0xD2, 0xD1, 0xD0})
    if ((q = firstMarker(f, H, end, m)) >= 0) break;
  if (q < 0) {
    // One field only: as a single field with polarity 1.
    const int64_t padded = pad(0, L);
    if (padded < 0) return 0;
    f[10] = 1;
    be32(f + 12, uint32_t(padded));
    be32(f + 16, uint32_t(L));
    return uint32_t(padded);
  }
  int64_t second = q + 2;
  const int64_t d7 = firstMarker(f, second, end, 0xD7);
  if (d7 >= 0) second = d7 + 2;
  const int64_t firstEnd = backOverFill(f, H, q);
  f[firstEnd] = 0xFF;
  f[firstEnd + 1] = 0xD9;
  const int64_t n1 = firstEnd + 2;
  const int64_t secondLen = L - second;
  int64_t p1 = n1;
  while (p1 % 8) ++p1;
  int64_t p2 = H + secondLen;
  while (p2 % 8) ++p2;
  if (p1 + p2 > int64_t(capacity)) return 0;
  // Second field behind a copy of the header at the first field's padded end.
  memmove(f + p1 + H, f + second, size_t(secondLen));
  memset(f + n1, 0xFF, size_t(p1 - n1));
  memcpy(f + p1, f, size_t(H));
  f[10] = 1;
  be32(f + 12, uint32_t(p1));
  be32(f + 16, uint32_t(n1));
  uint8_t* g = f + p1;
  g[10] = 2;
  memset(g + H + secondLen, 0xFF, size_t(p2 - H - secondLen));
  be32(g + 12, uint32_t(p2));
  be32(g + 16, uint32_t(H + secondLen));
  return uint32_t(p1 + p2);
}

} // namespace avr

namespace {

bool isAvr(const Descriptor& d)
{
  return (d.codec.rfind("AJPG", 0) == 0 || d.codec == "MSM JPEG Codec" || (d.codec == "TIFF" && d.tiffKind == 1)) &&
         d.fields >= 1 && d.fields <= 2;
}

// Uncompressed B, G, R(, X) pictures: RGBA, and TIFF of kind 0.
bool isRgb(const Descriptor& d)
{
  return (d.codec == "RGBA" || (d.codec == "TIFF" && d.tiffKind == 0)) && (d.pictureBits == 24 || d.pictureBits == 32);
}

// JFIF frames of TIFF kind 2 (two fields in one record, 'JMVT').
bool isJfif(const Descriptor& d) { return d.codec == "TIFF" && d.tiffKind == 2; }
constexpr uint32_t kJmvt = 0x4A4D5654u;

struct Frame {
  std::unique_ptr<DFRAME> f{new DFRAME()};
  Frame(uint8_t* data, uint32_t capacity, uint32_t length)
  {
    f->version = DFRAME_VERSION;
    f->data = data;
    f->capacity = capacity;
    f->length = length;
  }
};

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void leave(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void quiet(j_common_ptr, int) {}

// One JPEG field into every `fields`-th row from row k of a w x h picture.
bool decodeField(const uint8_t* jpeg, size_t n, uint8_t* bgrx, size_t w, size_t h, int fields, int k)
{
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = leave;
  err.pub.emit_message = quiet;
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg, static_cast<unsigned long>(n));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.image_width != w ||
      size_t(d.image_height) * size_t(fields) < h) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  d.out_color_space = JCS_EXT_BGRX;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  row.resize(w * 4);
  while (d.output_scanline < d.output_height) {
    const size_t y = size_t(d.output_scanline) * size_t(fields) + size_t(k);
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    if (y < h) memcpy(bgrx + y * w * 4, row.data(), w * 4);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

} // namespace

bool codecHandles(const Descriptor& d) { return isAvr(d) || isRgb(d) || isJfif(d); }

bool encodePicture(const Descriptor& d, const uint8_t* bgr, std::vector<uint8_t>* stored, std::string* error)
{
  const size_t w = size_t(d.width), h = size_t(d.height);
  if (!w || !h || w > 16384 || h > 16384) {
    *error = "a picture without size";
    return false;
  }
  if (isRgb(d)) {
    const size_t px = size_t(d.pictureBits / 8);
    stored->resize(w * h * px);
    for (size_t i = 0; i < w * h; ++i) {
      memcpy(stored->data() + i * px, bgr + i * 3, 3);
      if (px == 4) (*stored)[i * 4 + 3] = 0xFF;
    }
    return true;
  }
  if (!isAvr(d) && !isJfif(d)) {
    *error = "pictures of codec " + d.codec + " are not encoded here";
    return false;
  }
  std::vector<uint8_t> bgrx(w * h * 4);
  for (size_t i = 0; i < w * h; ++i) {
    memcpy(&bgrx[i * 4], bgr + i * 3, 3);
    bgrx[i * 4 + 3] = 0xFF;
  }
  uint8_t qt[2][64], dc[28], ac[178];
  avr::jpegTables(uint32_t(d.tableId), 0, qt[0], dc, ac);
  avr::jpegTables(uint32_t(d.tableId), 1, qt[1], dc, ac);
  std::vector<uint8_t> out(w * h * 4 + 4 * avr::kHeaderSize + 4096);
  Frame src(bgrx.data(), uint32_t(bgrx.size()), uint32_t(bgrx.size()));
  Frame dst(out.data(), uint32_t(out.size()), 0);
  const int32_t index = std::max(0, avr::formatIndex(d.avrFormat));
  const bool jfif = isJfif(d);
  const uint32_t rc = KVJPEG_Encode(src.f.get(), dst.f.get(), jfif ? KVJPEG_FCC2JpgFlags(kJmvt, 0) : 0x2100,
                                    uint32_t(w), uint32_t(h), 0, jfif ? nullptr : qt[0], jfif ? nullptr : qt[1], 0,
                                    d.fields == 1 ? 1 : 2, jfif ? kJmvt : 0x88000000u | uint32_t(index),
                                    uint32_t(avr::quality(d.tableId)) * 100, d.fields == 1 ? uint32_t(h) : 0);
  if (rc != KVJPEG_OK) {
    *error = "the AVR encoder failed";
    return false;
  }
  // The encoder's AVR layout is the stored form: the fields' data, each
  // ending in its marker, one after the other.
  stored->assign(out.begin(), out.begin() + long(dst.f->length));
  return true;
}

bool decodePicture(const Descriptor& d, const uint8_t* stored, size_t n, uint8_t* bgrx, size_t capacity,
                   std::string* error)
{
  const size_t w = size_t(d.width), h = size_t(d.height);
  if (!w || !h || capacity < w * h * 4) {
    *error = "the picture does not fit";
    return false;
  }
  if (isRgb(d)) {
    const size_t px = size_t(d.pictureBits / 8);
    if (n < w * h * px) {
      *error = "a short RGB sample";
      return false;
    }
    for (size_t i = 0; i < w * h; ++i) {
      memcpy(bgrx + i * 4, stored + i * px, 3);
      bgrx[i * 4 + 3] = 0xFF;
    }
    return true;
  }
  if (isJfif(d)) {
    // Whole JFIF records: KVJpeg's decoder takes them as they are.
    std::vector<uint8_t> copy(stored, stored + n);
    Frame src(copy.data(), uint32_t(copy.size()), uint32_t(copy.size()));
    Frame dst(bgrx, uint32_t(capacity), 0);
    if (KVJPEG_Decode(src.f.get(), dst.f.get(), 0, 0, uint32_t(w), uint32_t(h)) != KVJPEG_OK) {
      *error = "the JFIF sample does not decode";
      return false;
    }
    return true;
  }
  if (!isAvr(d)) {
    *error = "pictures of codec " + d.codec + " are not decoded here";
    return false;
  }
  std::vector<uint8_t> frame(avr::kHeaderSize * 2 + n + 64);
  avr::buildHeader(frame.data(), uint32_t(d.tableId), uint32_t(d.fields == 2 ? h / 2 : h), uint32_t(w));
  memcpy(frame.data() + avr::kHeaderSize, stored, n);
  const uint32_t len = avr::assemble(frame.data(), uint32_t(avr::kHeaderSize + n), uint32_t(frame.size()), d.fields);
  if (!len) {
    *error = "an AVR sample without its fields";
    return false;
  }
  // Each field through libjpeg with its accurate inverse DCT: the first
  // field on the even lines, the second on the odd ones.
  uint32_t at = 0;
  for (int k = 0; k < d.fields; ++k) {
    const uint8_t* p = frame.data() + at;
    const uint32_t total = uint32_t(p[12]) << 24 | uint32_t(p[13]) << 16 | uint32_t(p[14]) << 8 | p[15];
    const uint32_t used = uint32_t(p[16]) << 24 | uint32_t(p[17]) << 16 | uint32_t(p[18]) << 8 | p[19];
    if (used < avr::kHeaderSize || total < used || at + total > len ||
        !decodeField(p, used, bgrx, w, h, d.fields, k)) {
      *error = "the AVR sample does not decode";
      return false;
    }
    at += total;
  }
  return true;
}

} // namespace omf
