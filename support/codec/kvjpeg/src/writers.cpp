// The layout writers: one per layout class, each laying down its header
// template, the slot's tables and the fields' entropy data, and patching
// the size fields. Every byte goes through a cursor bounded by the output's
// capacity.
#include <algorithm>
#include <initializer_list>

#include "kvjpeg_internal.h"

namespace kvjpeg {

namespace {

// Bounded cursor over the output.
struct Out {
  JpegFrameContext& c;
  uint8_t* p;
  bool room(size_t n)
  {
    if (c.outOverflow || !c.outLimit || p > c.outLimit || size_t(c.outLimit - p) < n) {
      c.outOverflow = true;
      return false;
    }
    return true;
  }
  void u8(uint8_t v)
  {
    if (room(1))
      *p++ = v;
  }
  void bytes(const uint8_t* s, size_t n)
  {
    if (room(n)) {
      memmove(p, s, n);
      p += n;
    }
  }
  void fillBytes(uint8_t v, size_t n)
  {
    if (room(n)) {
      memset(p, v, n);
      p += n;
    }
  }
  void be16(uint32_t v)
  {
    u8(uint8_t(v >> 8));
    u8(uint8_t(v));
  }
  void be32(uint32_t v)
  {
    be16(v >> 16);
    be16(v & 0xFFFF);
  }
  void le32(uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      u8(uint8_t(v >> (8 * i)));
  }
  void str(const char* s) { bytes(reinterpret_cast<const uint8_t*>(s), strlen(s)); }
};

// Patches inside an already written header (never past the output limit).
void putBe32(JpegFrameContext& c, uint8_t* at, uint32_t v)
{
  if (c.outLimit && at + 4 <= c.outLimit) {
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
  }
}
void putLe32(JpegFrameContext& c, uint8_t* at, uint32_t v)
{
  if (c.outLimit && at + 4 <= c.outLimit)
    for (int i = 0; i < 4; ++i)
      at[i] = uint8_t(v >> (8 * i));
}

uint32_t roundUp8(uint32_t v) { return (v + 7) / 8 * 8; }

// The next-field offset of an "mjpg" block: 0 while the record holds one
// field; the second field's offset once it is written behind the first.
void linkSecondField(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, size_t at)
{
  const FieldSlot& first = c.slot[s ^ 1];
  if (fieldNo == 1 && first.hdrStart && h >= first.hdrStart)
    putBe32(c, first.hdrStart + at, uint32_t(h - first.hdrStart));
  putBe32(c, h + at, 0);
}

void dqt(Out& o, const FieldSlot& s)
{
  o.be16(0xFFDB);
  o.be16(132);
  o.u8(0);
  o.bytes(s.luma + 1, 64);
  o.u8(1);
  o.bytes(s.chroma + 1, 64);
}

// The context's Huffman segment; layouts place it at fixed offsets, so it
// must be the four-table segment of 418 bytes.
void dht(Out& o, bool body = false)
{
  const uint8_t* d = o.c.dht;
  if (be16(d + 2) != 418) {
    o.c.cannotWrite = true;
    d = kDefaultDht;
  }
  o.bytes(d + (body ? 2 : 0), body ? 418 : 420);
}

enum SofHeight { kFieldHeight, kRounded, kRoundedOr248 };

void sof(Out& o, SofHeight rule, bool body = false, bool zeroIds = false)
{
  JpegFrameContext& c = o.c;
  uint8_t s[19];
  if (be16(c.sof + 2) != 17 || c.sof[9] != 3) {
    c.cannotWrite = true;
    memcpy(s, kDefaultSof, 19);
  } else {
    memcpy(s, c.sof, 19);
  }
  s[1] = 0xC0;
  uint32_t h = c.height, w = c.width;
  if (rule == kRounded)
    h = roundUp8(h);
  if (rule == kRoundedOr248) {
    h = h ? roundUp8(h) : 248;
    w = w ? w : 720;
  }
  s[5] = uint8_t(h >> 8);
  s[6] = uint8_t(h);
  s[7] = uint8_t(w >> 8);
  s[8] = uint8_t(w);
  if (zeroIds)
    s[10] = 0, s[13] = 1, s[16] = 2;
  o.bytes(s + (body ? 2 : 0), body ? 17 : 19);
}

void sos(Out& o, bool body = false, bool zeroIds = false)
{
  JpegFrameContext& c = o.c;
  uint8_t s[14];
  if (be16(c.sos + 2) != 12 || c.sos[4] != 3) {
    c.cannotWrite = true;
    memcpy(s, kDefaultSos, 14);
  } else {
    memcpy(s, c.sos, 14);
  }
  if (zeroIds)
    s[5] = 0, s[7] = 1, s[9] = 2;
  o.bytes(s + (body ? 2 : 0), body ? 12 : 14);
}

void dri(Out& o) { o.bytes(kDefaultDri, 6); }

void avi1(Out& o, uint8_t polarity)
{
  o.be16(0xFFE0);
  o.be16(16);
  o.str("AVI1");
  o.u8(polarity);
  o.u8(0);
  o.be32(0);
  o.be32(0);
}

void jfif(Out& o, uint8_t minor)
{
  static const uint8_t j[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
  o.bytes(j, sizeof j);
  o.u8(minor);
  static const uint8_t t[] = {0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
  o.bytes(t, sizeof t);
}

// Layouts without a Huffman segment can only carry the standard tables.
void needStandardTables(JpegFrameContext& c)
{
  if (!DhtIsStandard(c))
    c.cannotWrite = true;
}

// Copies slot s's data behind the header at h in mode, fill aligned as the
// conversion says; records the slot's write state; the end of data + fill.
uint8_t* data(JpegFrameContext& c, uint8_t* h, uint8_t* at, int s, uint32_t mode)
{
  FieldSlot& sl = c.slot[s];
  uint32_t len = 0, fill = 0;
  uint8_t* e = CopyEntropyData(c, h, at, uint32_t(s) | mode, &len, &fill);
  sl.hdrStart = h;
  sl.dataStart = at;
  sl.writtenLength = len;
  sl.writtenFill = fill;
  sl.dataEnd = e ? e : at;
  return e;
}

// --- The writers -----------------------------------------------------------

struct Layout {
  uint32_t header;
  uint32_t secondHeader;                          // the second field's own header (0: none)
  uint32_t (*property)(const JpegFrameContext&);
  // Writes field fieldNo (0 first, 1 second) of slot s at h; data when withData.
  uint8_t* (*field)(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, bool withHeader, bool withData);
};

uint32_t prop0(const JpegFrameContext&) { return 0; }
uint32_t prop1(const JpegFrameContext&) { return 1; }

// The layouts whose every field is a header of a fixed size with the field's
// data behind it: `Header` lays the header down at h, `Finish` pads the data
// ending at e and patches the header's size fields; the end of the field.
using HeaderWriter = void (*)(JpegFrameContext& c, uint8_t* h, int s, int fieldNo);
using FieldFinisher = uint8_t* (*)(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, uint8_t* e);

template <uint32_t kHeader, uint32_t kMode, HeaderWriter Header, FieldFinisher Finish>
uint8_t* headedField(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, bool withHeader, bool withData)
{
  if (withHeader)
    Header(c, h, s, fieldNo);
  if (!withData)
    return h + kHeader;
  uint8_t* e = data(c, h, h + kHeader, s, kMode);
  return e ? Finish(c, h, s, fieldNo, e) : nullptr;
}

// The quantisation tables without the DQT marker and length.
void dqtBody(Out& o, const FieldSlot& s)
{
  o.u8(0);
  o.bytes(s.luma + 1, 64);
  o.u8(1);
  o.bytes(s.chroma + 1, 64);
}

// The "mjpg" block (as an APP1 segment when `marker`): its first word, three
// sizes patched once the data is written, and five offsets into the field.
void mjpgBlock(Out& o, bool marker, uint32_t first, std::initializer_list<uint32_t> offsets)
{
  if (marker) {
    o.be16(0xFFE1);
    o.be16(42);
  }
  o.be32(first);
  o.str("mjpg");
  o.be32(0);
  o.be32(0);
  o.be32(0);
  for (uint32_t v : offsets)
    o.be32(v);
}

// Pads slot s's data ending at e with n bytes of v counted as its fill;
// the new end.
uint8_t* appendFill(JpegFrameContext& c, FieldSlot& sl, uint8_t* e, uint8_t v, uint32_t n)
{
  Out o{c, e};
  o.fillBytes(v, n);
  sl.writtenFill += n;
  sl.dataEnd = o.p;
  return o.p;
}

// Takes the fill back off slot s's data ending at e (the next field or
// header follows the data directly); the new end.
uint8_t* dropFill(FieldSlot& sl, uint8_t* e)
{
  e -= sl.writtenFill;
  sl.writtenFill = 0;
  sl.dataEnd = e;
  return e;
}

// The two size words of an AVI1 record behind its SOI and APP0.
void avi1Sizes(JpegFrameContext& c, uint8_t* h, uint32_t padded, uint32_t size)
{
  putBe32(c, h + 12, padded);
  putBe32(c, h + 16, size);
}

// The segments that end most JPEG headers: the slot's quantisation tables,
// the Huffman tables (or, without them, the check that the standard ones
// serve), the frame header and the scan header.
void jpegTables(Out& o, const FieldSlot& s, bool huffman, SofHeight rule)
{
  dqt(o, s);
  if (huffman)
    dht(o);
  else
    needStandardTables(o.c);
  sof(o, rule);
  sos(o);
}

// AVI1 + "mjpg" APP1, with or without the Huffman segment.
template <bool kDht>
void header0100(JpegFrameContext& c, uint8_t* h, int s, int fieldNo)
{
  Out o{c, h};
  o.be16(0xFFD8);
  avi1(o, uint8_t(fieldNo + 1));
  mjpgBlock(o, true, 0, {70u, kDht ? 204u : 0u, kDht ? 624u : 204u, kDht ? 643u : 223u, kDht ? 657u : 237u});
  dri(o);
  jpegTables(o, c.slot[s], kDht, kRoundedOr248);
}

template <bool kDht>
uint8_t* finish0100(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, uint8_t* e)
{
  FieldSlot& sl = c.slot[s];
  uint8_t* end = appendFill(c, sl, e, 0xFF, 4);
  const uint32_t size = (kDht ? 657 : 237) + sl.writtenLength, padded = size + sl.writtenFill;
  avi1Sizes(c, h, padded, size);
  putBe32(c, h + 32, size);
  putBe32(c, h + 36, padded);
  linkSecondField(c, h, s, fieldNo, 40);
  return end;
}

uint32_t prop0100(const JpegFrameContext& c) { return c.height < 249 ? 1 : 0; }

// Motion-JPEG format A with JFIF and "AppleMark".
void header0400(JpegFrameContext& c, uint8_t* h, int s, int)
{
  Out o{c, h};
  o.be16(0xFFD8);
  jfif(o, 1);
  o.be16(0xFFFE);
  o.be16(12);
  o.str("AppleMark\n");
  mjpgBlock(o, true, 0, {78u, 212u, 632u, 651u, 665u});
  jpegTables(o, c.slot[s], true, kFieldHeight);
}

uint8_t* finish0400(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, uint8_t* e)
{
  FieldSlot& sl = c.slot[s];
  uint8_t* end = appendFill(c, sl, e, 0xFF, uint32_t((16 - (e - h) % 16) % 16));
  const uint32_t size = 665 + sl.writtenLength, padded = size + sl.writtenFill;
  putBe32(c, h + 46, size);
  putBe32(c, h + 50, padded);
  linkSecondField(c, h, s, fieldNo, 54);
  return end;
}

// AVI1 with a "DC30" comment, 193 bytes.
void header0500(JpegFrameContext& c, uint8_t* h, int s, int fieldNo)
{
  Out o{c, h};
  o.be16(0xFFD8);
  o.be16(0xFFE0);
  o.be16(10);
  o.str("AVI1");
  o.u8(uint8_t(fieldNo + 1));
  o.fillBytes(0, 3);
  o.be16(0xFFFE);
  o.be16(10);
  o.str("DC30");
  static const uint8_t t[] = {1, 0, 0, 1};
  o.bytes(t, 4);
  dqt(o, c.slot[s]);
  needStandardTables(c);
  sof(o, kRounded, false, true);
  sos(o, false, true);
}

uint8_t* finish0500(JpegFrameContext& c, uint8_t*, int s, int fieldNo, uint8_t* e)
{
  FieldSlot& sl = c.slot[s];
  if (fieldNo == 0) // the second header follows the data directly
    return dropFill(sl, e);
  sl.dataEnd = e;
  return e;
}

// APP1 "mjpg" without JFIF, 633 bytes.
void header0600(JpegFrameContext& c, uint8_t* h, int s, int)
{
  Out o{c, h};
  o.be16(0xFFD8);
  o.be16(0xFFE1);
  o.be16(42);
  o.be32(0x00010000);
  o.str("mjpg");
  o.fillBytes(0, 32);
  jpegTables(o, c.slot[s], true, kFieldHeight);
}

uint8_t* finish0600(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, uint8_t* e)
{
  linkSecondField(c, h, s, fieldNo, 22);
  return e;
}

// Motion-JPEG format B: the "mjpg" block and marker-less table bodies.
void header1000(JpegFrameContext& c, uint8_t* h, int s, int)
{
  Out o{c, h};
  mjpgBlock(o, false, 0, {48u, 192u, 610u, 627u, 640u});
  o.fillBytes(0, 8);
  o.be16(132);
  dqtBody(o, c.slot[s]);
  o.fillBytes(0, 12);
  dht(o, true);
  sof(o, kFieldHeight, true);
  sos(o, true);
  o.u8(0);
}

uint8_t* finish1000(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, uint8_t* e)
{
  FieldSlot& sl = c.slot[s];
  uint8_t* end = appendFill(c, sl, e, 0x00, uint32_t((16 - (e - (h + 640)) % 16) % 16));
  const uint32_t size = 640 + sl.writtenLength, padded = size + sl.writtenFill;
  putBe32(c, h + 8, size);
  putBe32(c, h + 12, padded);
  linkSecondField(c, h, s, fieldNo, 16);
  return end;
}

// The first field of the table blocks ends in 8 bytes of 0xFF fill.
uint8_t* blockFill(JpegFrameContext& c, FieldSlot& sl, int fieldNo, uint8_t* e)
{
  if (fieldNo != 0) {
    sl.dataEnd = e;
    return e;
  }
  return appendFill(c, sl, e, 0xFF, 8);
}

// 136-byte block: the DQT with its marker replaced by the field's length.
void header1200(JpegFrameContext& c, uint8_t* h, int s, int)
{
  Out o{c, h};
  dqt(o, c.slot[s]);
  o.fillBytes(0, 2);
  needStandardTables(c);
}

uint8_t* finish1200(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, uint8_t* e)
{
  FieldSlot& sl = c.slot[s];
  e = blockFill(c, sl, fieldNo, e);
  putLe32(c, h, sl.writtenLength + sl.writtenFill);
  return e;
}

// 172-byte block with size and tables.
void header1300(JpegFrameContext& c, uint8_t* h, int s, int fieldNo)
{
  Out o{c, h};
  o.be32(172);
  o.u8(0x31);
  o.fillBytes(0, 3);
  o.u8(4);
  o.u8(1);
  o.be16(4);
  o.be16(c.width);
  o.be16(c.height);
  o.be32(0);
  o.be32(uint32_t(fieldNo + 1));
  o.fillBytes(0, 16);
  dqtBody(o, c.slot[s]);
  o.fillBytes(0, 2);
  needStandardTables(c);
}

uint8_t* finish1300(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, uint8_t* e)
{
  FieldSlot& sl = c.slot[s];
  e = blockFill(c, sl, fieldNo, e);
  putBe32(c, h + 16, sl.writtenLength + sl.writtenFill);
  return e;
}

constexpr uint32_t kImixData = 9856;

void imixTables(Out& o, const FieldSlot& s)
{
  o.bytes(s.luma + 1, 64);
  o.bytes(s.chroma + 1, 64);
}

// "Imix": one 640-byte header for both fields, data from byte 9856.
uint8_t* field1400(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, bool withHeader, bool withData)
{
  uint8_t* rec = fieldNo == 0 ? h : c.slot[s ^ 1].hdrStart;
  if (!rec) {
    c.cannotWrite = true;
    return nullptr;
  }
  // The header and its gap up to the data cover where the data may lie now.
  std::vector<uint8_t> keep;
  FieldSlot& own = c.slot[s];
  const uint8_t* const ownData = own.data;
  if (withData && own.data) {
    size_t n = own.length;
    if ((own.mode & kModeReversed) && n % 4)
      n = std::min<size_t>((n + 3) & ~size_t(3), n + own.fill);
    keep.assign(own.data, own.data + n);
    own.data = keep.data();
  }
  struct Restore {
    FieldSlot& sl;
    const uint8_t* p;
    ~Restore() { sl.data = p; }
  } restore{own, ownData};
  if (withHeader && fieldNo == 0) {
    Out o{c, h};
    auto le64 = [&](uint64_t v) {
      o.le32(uint32_t(v));
      o.le32(uint32_t(v >> 32));
    };
    auto le16 = [&](uint32_t v) {
      o.u8(uint8_t(v));
      o.u8(uint8_t(v >> 8));
    };
    o.le32(2);
    o.str("Imix");
    o.le32(0);
    o.le32(1);
    // The picture's height: the reader halves it to the field's.
    le16(c.width);
    le16(c.height * 2);
    le16(c.width);
    le16(c.height * 2);
    le64(0x01600001);
    o.le32(640);
    o.le32(0x2400);
    o.le32(0x00300040);
    o.le32(4);
    le64(2);
    le64(0);
    o.le32(kImixData);
    o.le32(0);
    o.le32(0);
    o.le32(0x20000);
    o.le32(1);
    le64(8);
    le64(0);
    le64(0);
    o.le32(0);
    imixTables(o, c.slot[s]);
    o.le32(0);
    o.le32(0);
    o.le32(0);
    o.le32(0x10000);
    o.le32(0);
    le64(8);
    le64(0);
    le64(0);
    o.le32(0);
    imixTables(o, c.slot[s ^ 1]);
    le64(0);
    o.le32(0);
    le64(0x20000);
    le64(60);
    le64(0);
    le64(0);
    o.le32(0);
    o.fillBytes(0xFF, 64);
    le64(0);
    o.le32(0);
    o.le32(0x10000);
    o.le32(1);
    le64(60);
    le64(0);
    le64(0);
    o.le32(0);
    o.fillBytes(0xFF, 64);
    o.fillBytes(0, kImixData - 640);
    needStandardTables(c);
  }
  if (withHeader && fieldNo == 1) {
    // The second field's tables live in the one header.
    Out o{c, rec + 288};
    imixTables(o, c.slot[s]);
  }
  if (!withData)
    return fieldNo == 0 ? h + kImixData : h;
  uint8_t* at = fieldNo == 0 ? h + kImixData : h;
  uint8_t* e = data(c, at, at, s, kModeUnstuffedReversed);
  if (!e)
    return nullptr;
  FieldSlot& sl = c.slot[s];
  sl.hdrStart = rec;
  const uint32_t pad = 192 - sl.writtenLength % 16;
  Out o{c, e};
  o.fillBytes(0xFF, pad - std::min(pad, sl.writtenFill));
  sl.writtenFill = std::max(pad, sl.writtenFill);
  e = o.p;
  const uint32_t words = fieldNo == 0 ? 64 : 240;
  putLe32(c, rec + words, uint32_t(at - rec));
  putLe32(c, rec + words + 4, sl.writtenLength);
  putLe32(c, rec + words + 8, sl.writtenFill);
  uint32_t total = ((c.slot[fieldNo == 0 ? s : s ^ 1].writtenLength + 19716) & ~0xFFFu) + 4096;
  if (uint32_t(e - rec) > total)
    total = (uint32_t(e - rec) + 4095) & ~4095u;
  putLe32(c, rec + 8, total);
  if (fieldNo == 1) {
    Out f{c, e};
    f.fillBytes(0xFF, total - uint32_t(e - rec));
    e = f.p;
  }
  sl.dataEnd = e;
  return e;
}

// AVR bare data: no header; the second field's data follow the first's.
uint8_t* field2100(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, bool, bool withData)
{
  uint8_t* at = h;
  if (fieldNo == 1 && c.slot[s ^ 1].dataStart)
    at = c.slot[s ^ 1].dataStart + c.slot[s ^ 1].writtenLength;
  if (!withData)
    return at;
  return data(c, at, at, s, kModeStuffed);
}

// Moves a written field's EOI behind its fill, so the fill counts in its length.
void trimEoiWritten(FieldSlot& sl)
{
  uint8_t* d = sl.dataStart;
  if (sl.writtenFill == 0 || sl.writtenLength < 2 || d[sl.writtenLength - 1] != 0xD9)
    return;
  d[sl.writtenLength - 1] = 0xFF;
  d[sl.writtenLength + sl.writtenFill - 1] = 0xD9;
  sl.writtenLength += sl.writtenFill;
  sl.writtenFill = 0;
}

// AVI1 with the long "AVID" comment, 676 bytes.
void header2200(JpegFrameContext& c, uint8_t* h, int s, int fieldNo)
{
  Out o{c, h};
  o.be16(0xFFD8);
  avi1(o, uint8_t(fieldNo + 1));
  o.be16(0xFFFE);
  o.be16(61);
  o.str("AVID");
  static const uint8_t t[] = {0x00, 0x00, 0x00, 0x11, 0x02, 0x29, 0xD0, 0x4C};
  o.bytes(t, sizeof t);
  o.fillBytes(0, 61 - 2 - 4 - 8);
  dri(o);
  jpegTables(o, c.slot[s], true, kRounded);
}

uint8_t* finish2200(JpegFrameContext& c, uint8_t* h, int s, int, uint8_t* e)
{
  FieldSlot& sl = c.slot[s];
  trimEoiWritten(sl);
  const uint32_t size = 676 + sl.writtenLength + sl.writtenFill;
  avi1Sizes(c, h, size, size);
  return e;
}

uint32_t avidB(uint32_t h)
{
  if ((h >= 257 && h <= 304) || h > 496)
    return 16;
  if ((h >= 249 && h <= 256) || (h >= 489 && h <= 496))
    return 13;
  return 8;
}

// The second field of a layout with one header: its data right behind the
// first field's, without fill.
uint8_t* joinedSecond(JpegFrameContext& c, uint8_t* h, int s, bool withData, bool fieldCountByte)
{
  const FieldSlot& a = c.slot[s ^ 1];
  uint8_t* at = a.dataStart ? a.dataStart + a.writtenLength : h;
  if (!withData)
    return at;
  // The first field's EOI becomes the RST1 that joins the two.
  if (a.dataStart && a.writtenLength >= 2 && at[-2] == 0xFF && at[-1] == 0xD9)
    at[-1] = 0xD1;
  uint8_t* e = data(c, at, at, s, kModeStuffed);
  if (!e)
    return nullptr;
  if (fieldCountByte && a.hdrStart && a.hdrStart + 26 <= c.outLimit)
    a.hdrStart[25] = 2;
  return dropFill(c.slot[s], e);
}

// The first field of a layout with one header: no fill behind its data.
uint8_t* finishJoinedFirst(JpegFrameContext& c, uint8_t*, int s, int, uint8_t* e) { return dropFill(c.slot[s], e); }

// JFIF with the Avid APP1 and comment: one header, both fields' data joined.
void header2300(JpegFrameContext& c, uint8_t* h, int s, int)
{
  Out o{c, h};
  o.be16(0xFFD8);
  jfif(o, 0);
  o.be16(0xFFE1);
  o.be16(12);
  o.u8(0x33);
  o.u8(1);
  const uint32_t b = avidB(c.height);
  o.be16(c.width);
  o.be16(c.height > b ? c.height - b : 0);
  o.be16(b);
  o.be16(1);
  dqt(o, c.slot[s]);
  dht(o);
  sof(o, kFieldHeight);
  o.be16(0xFFFE);
  o.be16(23);
  o.str("Avid Technology, Inc.");
  sos(o);
}

uint8_t* field2300(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, bool withHeader, bool withData)
{
  if (fieldNo == 1)
    return joinedSecond(c, h, s, withData, true);
  return headedField<646, kModeStuffed, header2300, finishJoinedFirst>(c, h, s, fieldNo, withHeader, withData);
}

// AVI1 with the short "AVID" comment, 628 bytes; each field's length a
// multiple of 4, 4 to 7 0xFF bytes before its EOI.
void header2400(JpegFrameContext& c, uint8_t* h, int s, int)
{
  Out o{c, h};
  o.be16(0xFFD8);
  avi1(o, 0);
  o.be16(0xFFFE);
  o.be16(13);
  o.str("AVID");
  o.u8(0x10);
  o.fillBytes(0, 6);
  dri(o);
  jpegTables(o, c.slot[s], true, kRounded);
}

uint8_t* finish2400(JpegFrameContext& c, uint8_t* h, int s, int, uint8_t*)
{
  FieldSlot& sl = c.slot[s];
  uint32_t len = sl.writtenLength;
  if (len >= 2 && sl.dataStart[len - 2] == 0xFF && sl.dataStart[len - 1] == 0xD9)
    len -= 2;
  const uint32_t k = 4 + (4 - (len + 2) % 4) % 4;
  Out o{c, sl.dataStart + len};
  o.fillBytes(0xFF, k);
  o.be16(0xFFD9);
  if (c.outOverflow)
    return nullptr;
  sl.writtenLength = len + k + 2;
  sl.writtenFill = 0;
  sl.dataEnd = o.p;
  const uint32_t size = 628 + sl.writtenLength;
  avi1Sizes(c, h, size, size);
  return o.p;
}

uint32_t prop2400(const JpegFrameContext& c) { return (FirstFieldSetting() & 1) ^ (c.height < 288 ? 1u : 0u); }

// 193-byte AVI1 form of the JFIF layout without comment.
void header2E00(JpegFrameContext& c, uint8_t* h, int s, int fieldNo)
{
  Out o{c, h};
  o.be16(0xFFD8);
  avi1(o, uint8_t(fieldNo + 1));
  dri(o);
  jpegTables(o, c.slot[s], false, kRounded);
}

uint8_t* finish2E00(JpegFrameContext& c, uint8_t* h, int s, int, uint8_t* e)
{
  FieldSlot& sl = c.slot[s];
  if (sl.writtenFill < 2)
    e = appendFill(c, sl, e, 0xFF, 4);
  const uint32_t size = 193 + sl.writtenLength;
  avi1Sizes(c, h, size + sl.writtenFill, size);
  sl.dataEnd = e;
  return e;
}

// JFIF with the "SGI" segment, 664 bytes; both fields' data joined.
void header2F00(JpegFrameContext& c, uint8_t* h, int s, int)
{
  Out o{c, h};
  o.be16(0xFFD8);
  jfif(o, 0);
  o.be16(0xFFFE);
  o.be16(24);
  o.str("SGI");
  o.fillBytes(0, 24 - 2 - 3);
  for (int t = 0; t < 2; ++t) { // one table per segment
    o.be16(0xFFDB);
    o.be16(67);
    o.u8(uint8_t(t));
    o.bytes((t ? c.slot[s].chroma : c.slot[s].luma) + 1, 64);
  }
  sof(o, kFieldHeight);
  needStandardTables(c);
  o.bytes(kDefaultDht, sizeof kDefaultDht);
  o.be16(0xFFFE);
  o.be16(10);
  o.fillBytes(0, 8);
  dri(o);
  o.be16(0xFFFE);
  o.be16(7);
  o.fillBytes(0, 5);
  sos(o);
}

uint8_t* field2F00(JpegFrameContext& c, uint8_t* h, int s, int fieldNo, bool withHeader, bool withData)
{
  if (fieldNo == 1)
    return joinedSecond(c, h, s, withData, false);
  return headedField<664, kModeStuffed, header2F00, finishJoinedFirst>(c, h, s, fieldNo, withHeader, withData);
}

constexpr Layout kAvi1Mjpg = {237, 237, prop0100,
                              headedField<237, kModeStuffed, header0100<false>, finish0100<false>>};
constexpr Layout kAvi1MjpgDht = {657, 657, prop0100,
                                 headedField<657, kModeStuffed, header0100<true>, finish0100<true>>};
constexpr Layout kFormatA = {665, 665, prop0, headedField<665, kModeStuffed, header0400, finish0400>};
constexpr Layout kDc30 = {193, 193, prop0, headedField<193, kModeStuffed, header0500, finish0500>};
constexpr Layout kApp1Mjpg = {633, 633, prop1, headedField<633, kModeStuffed, header0600, finish0600>};
constexpr Layout kFormatB = {640, 640, [](const JpegFrameContext&) -> uint32_t { return 0x10000; },
                             headedField<640, kModeUnstuffed, header1000, finish1000>};
constexpr Layout kBlock136 = {136, 136, [](const JpegFrameContext&) -> uint32_t { return 0x30001; },
                              headedField<136, kModeUnstuffedReversed, header1200, finish1200>};
constexpr Layout kBlock172 = {172, 172, [](const JpegFrameContext&) -> uint32_t { return 0x10001; },
                              headedField<172, kModeUnstuffed, header1300, finish1300>};
constexpr Layout kImix = {640, 0, [](const JpegFrameContext&) -> uint32_t { return 0x30001; }, field1400};
constexpr Layout kAvrBare = {0, 0, prop0, field2100};
constexpr Layout kAvid676 = {676, 676, prop1, headedField<676, kModeStuffed, header2200, finish2200>};
constexpr Layout kAvidJfif = {646, 0, prop0, field2300};
constexpr Layout kAvid628 = {628, 628, prop2400, headedField<628, kModeStuffed, header2400, finish2400>};
constexpr Layout kAvi1Short = {193, 193, prop1, headedField<193, kModeStuffed, header2E00, finish2E00>};
constexpr Layout kSgi = {664, 0, prop0, field2F00};

// The writer protocol over one layout.
template <const Layout& L>
uintptr_t writer(JpegFrameContext& c, uint8_t* out, uint32_t actions)
{
  if (actions & 0x1000)
    return L.property(c);
  if (!out)
    return actions == 1 ? L.secondHeader : L.header;
  const int first = int(L.property(c) & 1), second = first ^ 1;
  uint8_t* end = out;
  if (actions & 0x11) {
    end = L.field(c, out, first, 0, (actions & 1) != 0, (actions & 0x10) != 0);
    if (!end)
      return 0;
  }
  if (actions & 0x22) {
    const FieldSlot& a = c.slot[first];
    uint8_t* at = (actions & 0x11) ? end : (a.dataEnd ? a.dataEnd : out);
    end = L.field(c, at, second, 1, (actions & 2) != 0, (actions & 0x20) != 0);
    if (!end)
      return 0;
  }
  if (c.outOverflow)
    return 0;
  return reinterpret_cast<uintptr_t>(end);
}

} // namespace

LayoutWriter SelectLayoutWriter(uint32_t flags)
{
  switch (flags & 0xFF00) {
  case 0x0000:
  case 0x0100: return writer<kAvi1Mjpg>;
  case 0x0400:
  case 0x1100:
  case 0x1500: return writer<kFormatA>;
  case 0x0500: return writer<kDc30>;
  case 0x0600: return writer<kApp1Mjpg>;
  case 0x1000: return writer<kFormatB>;
  case 0x1200:
  case 0x2000: return writer<kBlock136>;
  case 0x1300: return writer<kBlock172>;
  case 0x1400: return writer<kImix>;
  case 0x2100: return writer<kAvrBare>;
  case 0x2200: return writer<kAvid676>;
  case 0x2300: return writer<kAvidJfif>;
  case 0x2400: return writer<kAvid628>;
  case 0x2E00: return writer<kAvi1Short>;
  case 0x2F00: return writer<kSgi>;
  default: return writer<kAvi1MjpgDht>;
  }
}

} // namespace kvjpeg
