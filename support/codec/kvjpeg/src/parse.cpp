// ParseFrame: recognises a record's layout and fills the frame context. Every
// offset, length and count read from the record is checked against the
// record before use; the record is parsed in the context's private copy.
#include <algorithm>
#include <cstring>

#include "kvjpeg_internal.h"

namespace kvjpeg {

namespace {

// A field of the record: its first byte and the end of the record.
struct View {
  const uint8_t* f;
  const uint8_t* end;
  // Needs f <= end: a start beyond the record would wrap to a huge size, so callers clamp or check
  // an offset before they build a View from it.
  size_t rest() const { return size_t(end - f); }
  // The second test subtracts instead of adding, so a large offset cannot wrap round. With 100
  // bytes left, has(90, 10) holds and has(90, 11) does not.
  bool has(size_t off, size_t n) const { return off <= rest() && n <= rest() - off; }
  bool tag(size_t off, const char* t) const
  {
    const size_t n = strlen(t);
    return has(off, n) && memcmp(f + off, t, n) == 0;
  }
  // A marker segment at off whose whole length lies inside the record.
  bool seg(size_t off, uint8_t marker) const
  {
    // The length field counts itself but not the two marker bytes, hence off + 2: a length of 17
    // at off 160 needs the bytes up to 178. The has(off, 4) test comes first because it covers the
    // bytes the later tests read.
    return has(off, 4) && f[off] == 0xFF && f[off + 1] == marker && be16(f + off + 2) >= 2 &&
           has(off + 2, be16(f + off + 2));
  }
  bool soi(size_t off) const { return has(off, 2) && f[off] == 0xFF && f[off + 1] == 0xD8; }
};

uint8_t* mut(const uint8_t* p) { return const_cast<uint8_t*>(p); } // only ever inside the private copy

// Layouts with JPEG segments at fixed offsets.
struct Fixed {
  // Offsets from the field's SOI, with -1 for a segment that is not expected. header is the offset
  // of the first entropy-coded byte, 14 bytes behind sos: 223 + 14 = 237 in k0100.
  uint32_t cls, header;
  int app0, app1, com, dri, dqt, dht, sof, sos;
  // luma is 4 bytes behind dqt, and chroma 65 bytes further when both tables share one segment.
  // k2F00 has 119 and not 115 because its chroma table sits in a segment of its own.
  int luma, chroma; // table-id bytes
};

constexpr Fixed k0100 = {0x0100, 237, 2, 20, -1, 64, 70, -1, 204, 223, 74, 139};
constexpr Fixed k0100Dht = {0x0100, 657, 2, 20, -1, 64, 70, 204, 624, 643, 74, 139};
constexpr Fixed k0400 = {0x0400, 665, 2, 34, 20, -1, 78, 212, 632, 651, 82, 147};
constexpr Fixed k0500 = {0x0500, 193, 2, -1, 14, -1, 26, -1, 160, 179, 30, 95};
constexpr Fixed k0600 = {0x0600, 633, -1, 2, -1, -1, 46, 180, 600, 619, 50, 115};
constexpr Fixed k1500 = {0x1500, 680, -1, 2, 46, -1, 93, 227, 647, 666, 97, 162};
constexpr Fixed k2100 = {0x2100, 607, 2, -1, -1, -1, 20, 154, 574, 593, 24, 89};
constexpr Fixed k2200 = {0x2200, 676, 2, -1, 20, 83, 89, 223, 643, 662, 93, 158};
constexpr Fixed k2300 = {0x2300, 646, 2, 20, 607, -1, 34, 168, 588, 632, 38, 103};
constexpr Fixed k2400 = {0x2400, 628, 2, -1, 20, 35, 41, 175, 595, 614, 45, 110};
constexpr Fixed k2E00 = {0x2E00, 607, 2, -1, -1, -1, 20, 154, 574, 593, 24, 89};
constexpr Fixed k2F00 = {0x2F00, 664, 2, -1, -1, 635, 46, -1, 184, 650, 50, 119};

// The fixed segments are where the layout puts them.
bool fixedOk(const View& v, const Fixed& L)
{
  // Once this holds, the bytes before L.header can be read without another check, and the
  // recognisers rely on that.
  if (!v.soi(0) || !v.has(L.header, 0))
    return false;
  if (L.app0 >= 0 && !v.seg(L.app0, 0xE0))
    return false;
  if (L.app1 >= 0 && !v.seg(L.app1, 0xE1))
    return false;
  if (L.com >= 0 && !v.seg(L.com, 0xFE))
    return false;
  if (!v.seg(L.dqt, 0xDB) || !v.has(L.luma, 65) || !v.has(L.chroma, 65))
    return false;
  if (L.dht >= 0 && !v.seg(L.dht, 0xC4))
    return false;
  // The lengths fix the component count at three: 8 + 3 * 3 = 17 for the frame and 6 + 2 * 3 = 12
  // for the scan. Another count would move what follows away from its fixed offset.
  if (!v.seg(L.sof, 0xC0) || be16(v.f + L.sof + 2) != 17)
    return false;
  if (!v.seg(L.sos, 0xDA) || be16(v.f + L.sos + 2) != 12)
    return false;
  return true;
}

// Segments, size and tables of a fixed layout's first field; the data
// pointer is set, lengths are the caller's.
void takeFixed(JpegFrameContext& c, const View& v, const Fixed& L, int s)
{
  c.layoutClass = L.cls;
  c.headerSize = L.header;
  if (L.app0 >= 0)
    c.app0 = v.f + L.app0;
  if (L.app1 >= 0)
    c.app1 = v.f + L.app1;
  if (L.com >= 0)
    c.com = v.f + L.com;
  // A missing or malformed DRI does not refuse the layout, so it is tested here and not in
  // fixedOk.
  if (L.dri >= 0 && v.seg(L.dri, 0xDD) && be16(v.f + L.dri + 2) == 4)
    c.dri = v.f + L.dri;
  if (L.dht >= 0)
    c.dht = v.f + L.dht;
  c.sof = v.f + L.sof;
  c.sos = v.f + L.sos;
  c.height = be16(v.f + L.sof + 5);
  c.width = be16(v.f + L.sof + 7);
  FieldSlot& sl = c.slot[s];
  sl.luma = v.f + L.luma;
  sl.chroma = v.f + L.chroma;
  sl.fieldStart = v.f;
  sl.data = v.f + L.header;
  sl.mode = kModeStuffed;
  sl.hasTables = sl.hasScan = true;
}

// A second field of a fixed layout: tables and data; lengths are the caller's.
void takeFixedSecond(JpegFrameContext& c, const View& v, const Fixed& L, int s)
{
  // Picture size and segment pointers of the context stay those of the first field.
  FieldSlot& sl = c.slot[s];
  sl.luma = v.f + L.luma;
  sl.chroma = v.f + L.chroma;
  sl.fieldStart = v.f;
  sl.data = v.f + L.header;
  sl.mode = kModeStuffed;
  sl.hasTables = sl.hasScan = true;
}

void setLength(FieldSlot& s, const uint8_t* end, uint32_t length, uint32_t fill)
{
  // Length is cut first and fill gets what is left: with room 100, a length of 90 and a fill of 20
  // become 90 and 10. s.data must already be set and must not lie past end.
  const size_t room = size_t(end - s.data);
  s.length = uint32_t(std::min<size_t>(length, room));
  s.fill = uint32_t(std::min<size_t>(fill, room - s.length));
}

// Length of data that runs to the end of the record, trailing 0xFF counted as fill.
void lengthToEnd(FieldSlot& s, const uint8_t* end)
{
  size_t n = size_t(end - s.data);
  size_t fill = 0;
  while (n > 0 && s.data[n - 1] == 0xFF) {
    --n;
    ++fill;
  }
  s.length = uint32_t(n);
  s.fill = uint32_t(fill);
}

// Fields joined by an RST1 marker in one image (0x2300, 0x2F00): the first
// RST1 ends the first field and becomes an EOI; the rest is the second field.
void splitAtRst1(JpegFrameContext& c, const uint8_t* end, bool split)
{
  FieldSlot& a = c.slot[0];
  const uint8_t* d = a.data;
  const size_t n = size_t(end - d);
  if (split) {
    for (size_t i = 0; i + 1 < n; ++i) {
      if (d[i] == 0xFF && d[i + 1] == 0xD1) {
        // The marker stays in the first field, now as its EOI: found at i = 10, it gives a length
        // of 12 and a second field that starts at byte 12 and borrows the first one's tables.
        mut(d)[i + 1] = 0xD9;
        a.length = uint32_t(i + 2);
        a.fill = 0;
        FieldSlot& b = c.slot[1];
        b.luma = a.luma;
        b.chroma = a.chroma;
        b.fieldStart = d + i + 2;
        b.data = d + i + 2;
        b.mode = kModeStuffed;
        b.hasTables = b.hasScan = true;
        lengthToEnd(b, end);
        return;
      }
    }
  }
  // No join: the field runs to the last EOI.
  size_t last = n;
  // Searching backwards keeps an earlier EOI from cutting the data short. What follows the last
  // EOI counts as fill; with no EOI at all, last stays n and the fill is 0.
  for (size_t i = n; i >= 2; --i)
    if (d[i - 2] == 0xFF && d[i - 1] == 0xD9) {
      last = i;
      break;
    }
  a.length = uint32_t(last);
  a.fill = uint32_t(n - last);
  ShareFieldSlot(c, 0, 1);
}

// Moves a field's EOI behind its trailing 0xFF fill (layouts that count the
// fill in the field's length).
void trimEoi(FieldSlot& s, const uint8_t* end)
{
  if (s.length < 2 || s.data[s.length - 1] != 0xD9 || s.data[s.length - 2] != 0xFF || s.fill == 0)
    return;
  const uint8_t* e = s.data + s.length + s.fill;
  if (e > end)
    return;
  for (uint32_t i = 0; i < s.fill; ++i)
    if (s.data[s.length + i] != 0xFF)
      return;
  // With length 100 and fill 3, the EOI is at bytes 98 and 99 and the fill at 100 to 102. Byte 99
  // becomes 0xFF and byte 102 becomes 0xD9, so the data now ends in an EOI at 101 and length is
  // 103.
  mut(s.data)[s.length - 1] = 0xFF;
  mut(s.data)[s.length + s.fill - 1] = 0xD9;
  s.length += s.fill;
  s.fill = 0;
}

// --- Recognisers of layouts with markers ---------------------------------

bool rec0100(JpegFrameContext& c, const View& v, bool withDht)
{
  const Fixed& L = withDht ? k0100Dht : k0100;
  if (!fixedOk(v, L) || !v.tag(6, "AVI1") || be16(v.f + 4) != 16 || !v.tag(28, "mjpg"))
    return false;
  // Both sizes count from the SOI, size with the padding and less without it. For k0100, 20000 and
  // 19990 give 19990 - 237 = 19753 bytes of data and a fill of 10.
  const uint32_t size = be32(v.f + 12), less = be32(v.f + 16);
  if (less < L.header || size < less || less > v.rest())
    return false;
  // A first field 248 lines high goes to slot 1, one of another height to slot 0; the second field
  // takes the opposite slot.
  const int s = be16(v.f + L.sof + 5) == 248 ? 1 : 0;
  takeFixed(c, v, L, s);
  setLength(c.slot[s], v.end, less - L.header, size - less);
  // size may point past the record, so the start is clamped to keep rest() valid; the size <=
  // v.rest() test below then turns such a value down.
  const View w{v.f + std::min<size_t>(size, v.rest()), v.end};
  if (size <= v.rest() && fixedOk(w, L) && w.tag(6, "AVI1")) {
    const uint32_t size2 = be32(w.f + 12), less2 = be32(w.f + 16);
    if (less2 >= L.header && size2 >= less2 && less2 <= w.rest()) {
      takeFixedSecond(c, w, L, s ^ 1);
      setLength(c.slot[s ^ 1], w.end, less2 - L.header, size2 - less2);
      return true;
    }
  }
  ShareFieldSlot(c, s, s ^ 1);
  return true;
}

// One field of the "mjpg"-block layouts (format A): lengths from the block.
bool mjpgField(JpegFrameContext& c, const View& v, const Fixed& L, int block, int s, bool first, uint32_t* next)
{
  if (!fixedOk(v, L) || !v.tag(block + 4, "mjpg"))
    return false;
  // Big-endian words of the block: field size at 8, padded size at 12, next field at 16, data
  // offset at 36. The data offset counts from the start of the field, not of the block.
  const uint32_t fieldSize = be32(v.f + block + 8), padded = be32(v.f + block + 12);
  const uint32_t dataOff = be32(v.f + block + 36);
  *next = be32(v.f + block + 16);
  // Data may not begin inside the fixed header, and the order of the three sizes keeps the
  // subtractions for setLength from wrapping.
  if (dataOff < L.header || dataOff > fieldSize || fieldSize > v.rest() || padded < fieldSize)
    return false;
  if (first)
    takeFixed(c, v, L, s);
  else
    takeFixedSecond(c, v, L, s);
  FieldSlot& sl = c.slot[s];
  sl.data = v.f + dataOff;
  setLength(sl, v.end, fieldSize - dataOff, padded - fieldSize);
  if (L.cls == 0x1500) {
    // The stored size may run past the image: the EOI at most 64 bytes back ends it.
    const uint8_t* e = sl.data + sl.length;
    // The bound on back + 2 keeps both reads inside the data. An EOI that ends 5 bytes before the
    // stored end is found at back = 5 and shortens length by 5.
    for (uint32_t back = 0; back <= 64 && back + 2 <= sl.length; ++back) {
      if (e[-int(back) - 2] == 0xFF && e[-int(back) - 1] == 0xD9) {
        sl.length -= back;
        // The fill worked out from the stored sizes does not fit the shortened data, so the 0xFF
        // run is counted anew, up to 32 bytes.
        uint32_t ff = 0;
        while (ff < 32 && sl.data + sl.length + ff < v.end && sl.data[sl.length + ff] == 0xFF)
          ++ff;
        sl.fill = ff;
        break;
      }
    }
  }
  return true;
}

bool recFormatA(JpegFrameContext& c, const View& v, const Fixed& L, int block)
{
  if (L.cls == 0x0400 && (!v.tag(6, "JFIF") || !v.tag(24, "AppleMark")))
    return false;
  if (L.cls == 0x1500 && !v.tag(50, "Aurora Design Inc Igniter Mark 2"))
    return false;
  uint32_t next = 0;
  if (!mjpgField(c, v, L, block, 0, true, &next))
    return false;
  uint32_t next2 = 0;
  // next counts from v.f, and 0 means that no second field follows. A second field that fails is
  // dropped without refusing the record; mjpgField writes to the slot after its checks, so slot 1
  // is still untouched when it gets shared.
  if (next != 0 && next <= v.rest() && mjpgField(c, View{v.f + next, v.end}, L, block, 1, false, &next2))
    return true;
  ShareFieldSlot(c, 0, 1);
  return true;
}

bool rec0400(JpegFrameContext& c, const View& v) { return recFormatA(c, v, k0400, 38); }
bool rec1500(JpegFrameContext& c, const View& v) { return recFormatA(c, v, k1500, 6); }

bool rec0500(JpegFrameContext& c, const View& v)
{
  if (!fixedOk(v, k0500) || !v.tag(6, "AVI1") || !v.tag(18, "DC30"))
    return false;
  auto ids = [](const View& w) {
    // Component ids of the SOF, at 160 + 10 and every 3 bytes, and of the SOS, at 179 + 5 and
    // every 2 bytes. Both sets become 1, 2, 3, so frame and scan name the same components.
    const int at[6] = {170, 173, 176, 184, 186, 188};
    for (int i = 0; i < 6; ++i)
      mut(w.f)[at[i]] = uint8_t(1 + i % 3);
  };
  takeFixed(c, v, k0500, 0);
  ids(v);
  uint32_t len = uint32_t(v.rest() - 193), fill = 0;
  const uint8_t* nx = FindNextImage(c.slot[0].data, v.end, &len, &fill);
  setLength(c.slot[0], v.end, len, fill);
  if (nx) {
    const View w{nx + fill - 1 < v.end ? nx + fill - 1 : v.end, v.end};
    // nx + fill is the 0xFF of the next marker only when the EOI had a fill run.
    const View w2{std::min(nx + fill, v.end), v.end};
    for (const View& cand : {w2, w}) {
      if (fixedOk(cand, k0500) && cand.tag(6, "AVI1")) {
        takeFixedSecond(c, cand, k0500, 1);
        ids(cand);
        uint32_t len2 = uint32_t(cand.rest() - 193), fill2 = 0;
        FindNextImage(c.slot[1].data, v.end, &len2, &fill2);
        setLength(c.slot[1], v.end, len2, fill2);
        return true;
      }
    }
  }
  ShareFieldSlot(c, 0, 1);
  return true;
}

bool rec0600(JpegFrameContext& c, const View& v)
{
  // Size and data offset of the block must be zero here, so the lengths have to come from the next
  // offset or from a scan for markers.
  if (!fixedOk(v, k0600) || !v.tag(10, "mjpg") || be32(v.f + 14) != 0 || be32(v.f + 42) != 0)
    return false;
  const uint32_t next = be32(v.f + 22);
  takeFixed(c, v, k0600, 1);
  FieldSlot& a = c.slot[1];
  const uint8_t* second = nullptr;
  if (next > 633 && v.soi(next)) {
    // An offset that leads to an SOI gives the length directly, with any padding counted as data:
    // next = 20633 means 20000 bytes.
    setLength(a, v.end, next - 633, 0);
    second = v.f + next;
  } else {
    uint32_t len = uint32_t(v.rest() - 633), fill = 0;
    const uint8_t* nx = FindNextImage(a.data, v.end, &len, &fill);
    setLength(a, v.end, len, fill);
    if (nx)
      second = std::min(nx + fill, v.end);
  }
  if (second) {
    const View w{second, v.end};
    if (fixedOk(w, k0600) && w.tag(10, "mjpg")) {
      takeFixedSecond(c, w, k0600, 0);
      uint32_t len = uint32_t(w.rest() - 633), fill = 0;
      FindNextImage(c.slot[0].data, v.end, &len, &fill);
      setLength(c.slot[0], v.end, len, fill);
      return true;
    }
  }
  ShareFieldSlot(c, 1, 0);
  return true;
}

bool avr1Header(const View& v) { return fixedOk(v, k2100) && v.tag(6, "AVR1"); }

bool rec2100(JpegFrameContext& c, const View& v)
{
  if (!avr1Header(v))
    return false;
  takeFixed(c, v, k2100, 0);
  FieldSlot& a = c.slot[0];
  const uint32_t total = be32(v.f + 12), dataEnd = be32(v.f + 16);
  // The stored sizes are used when they agree with each other and with the record and leave at
  // most 16 bytes of padding. Otherwise the end of the field is searched for in the data.
  const bool sane = dataEnd >= 607 && total >= dataEnd && dataEnd <= v.rest() && total - dataEnd <= 16;
  if (sane) {
    setLength(a, v.end, dataEnd - 607, total - dataEnd);
    const View w{v.f + std::min<size_t>(total, v.rest()), v.end};
    if (total <= v.rest() && avr1Header(w)) {
      const uint32_t total2 = be32(w.f + 12), end2 = be32(w.f + 16);
      if (end2 >= 607 && total2 >= end2 && end2 <= w.rest()) {
        takeFixedSecond(c, w, k2100, 1);
        setLength(c.slot[1], w.end, end2 - 607, total2 - end2);
        return true;
      }
    }
    ShareFieldSlot(c, 0, 1);
    return true;
  }
  uint32_t len = uint32_t(v.rest() - 607), fill = 0;
  const uint8_t* nx = FindNextImage(a.data, v.end, &len, &fill);
  if (!nx) {
    lengthToEnd(a, v.end);
    ShareFieldSlot(c, 0, 1);
    return true;
  }
  if (nx[-1] == 0xD9) {
    setLength(a, v.end, len, 0);
    const uint8_t* b = nx;
    while (b < v.end && *b == 0xFF)
      ++b;
    if (b < v.end && !(b + 1 < v.end && b[0] == 0xFF && b[1] == 0xD8)) {
      FieldSlot& s1 = c.slot[1];
      s1.luma = a.luma;
      s1.chroma = a.chroma;
      s1.fieldStart = nx;
      s1.data = nx;
      s1.mode = kModeStuffed;
      s1.hasTables = s1.hasScan = true;
      lengthToEnd(s1, v.end);
      return true;
    }
  } else {
    setLength(a, v.end, len - 2, 0); // an SOI of a second image ended the search
  }
  // When an SOI ended the search, nx is already behind it, so the second image starts 2 bytes
  // back.
  const View w{nx[-1] == 0xD8 ? nx - 2 : nx + fill, v.end};
  if (w.f < v.end && avr1Header(w)) {
    const uint32_t total2 = be32(w.f + 12), end2 = be32(w.f + 16);
    if (end2 >= 607 && total2 >= end2 && end2 <= w.rest()) {
      takeFixedSecond(c, w, k2100, 1);
      setLength(c.slot[1], w.end, end2 - 607, total2 - end2);
      return true;
    }
  }
  ShareFieldSlot(c, 0, 1);
  return true;
}

bool rec2200(JpegFrameContext& c, const View& v)
{
  if (!fixedOk(v, k2200) || !v.tag(6, "AVI1") || be16(v.f + 22) != 61 || !v.tag(24, "AVID"))
    return false;
  const uint32_t size = be32(v.f + 12), less = be32(v.f + 16);
  if (less < 676 || size < less || less > v.rest())
    return false;
  takeFixed(c, v, k2200, 1);
  setLength(c.slot[1], v.end, less - 676, size - less);
  trimEoi(c.slot[1], v.end);
  const FieldSlot& a = c.slot[1];
  // trimEoi moves fill into length and leaves their sum alone, so the second field is looked for
  // at the same place whether or not the EOI was moved.
  const View w{a.data + a.length + a.fill, v.end};
  if (w.f < v.end && fixedOk(w, k2200) && w.tag(6, "AVI1") && w.tag(24, "AVID")) {
    const uint32_t size2 = be32(w.f + 12), less2 = be32(w.f + 16);
    if (less2 >= 676 && size2 >= less2 && less2 <= w.rest()) {
      takeFixedSecond(c, w, k2200, 0);
      setLength(c.slot[0], w.end, less2 - 676, size2 - less2);
      trimEoi(c.slot[0], w.end);
      return true;
    }
  }
  ShareFieldSlot(c, 1, 0);
  return true;
}

bool rec2300(JpegFrameContext& c, const View& v)
{
  if (!fixedOk(v, k2300) || !v.tag(6, "JFIF") || be16(v.f + 22) != 12 || be16(v.f + 609) != 23 ||
      !v.tag(611, "Avid T"))
    return false;
  takeFixed(c, v, k2300, 0);
  // Changes the height in the context alone; the SOF bytes in the copy keep 259.
  if (c.height == 259)
    c.height = 256;
  // A 1 in byte 25 means that no RST1 is looked for, and the one field is shared by both slots.
  splitAtRst1(c, v.end, v.f[25] != 1);
  return true;
}

bool rec2400(JpegFrameContext& c, const View& v)
{
  if (!fixedOk(v, k2400) || !v.tag(6, "AVI1") || be16(v.f + 22) != 13 || !v.tag(24, "AVID"))
    return false;
  takeFixed(c, v, k2400, 0);
  if (c.width == 352 && c.height > 248)
    c.height = 248;
  // The low bit of the setting picks the slot of the first field, and a height below 288 flips it:
  // bit 0 gives slot 1 at 248 lines and slot 0 at 288. The height must be known first, so
  // takeFixed fills slot 0 and the result is moved when needed.
  const int first = int((FirstFieldSetting() & 1) ^ (c.height < 288 ? 1u : 0u));
  if (first == 1) {
    // Assigning the whole slot works because luma and chroma point into the record copy here, not
    // at the slot's own tables array. Slot 0 is then emptied so that nothing of the first field
    // stays in it.
    c.slot[1] = c.slot[0];
    c.slot[0] = FieldSlot{};
    c.slot[0].luma = kDefaultLuma;
    c.slot[0].chroma = kDefaultChroma;
  }
  auto lengths = [&](const View& w, FieldSlot& s) {
    const uint32_t size = be32(w.f + 12), less = be32(w.f + 16);
    if (less >= 628 && size >= less && less <= w.rest() && s.data[less - 628 - 1] == 0xD9 &&
        s.data[less - 628 - 2] == 0xFF) {
      setLength(s, w.end, less - 628, size - less);
      return;
    }
    uint32_t len = uint32_t(w.rest() - 628), fill = 0;
    if (FindNextImage(s.data, w.end, &len, &fill))
      setLength(s, w.end, len, fill);
    else
      lengthToEnd(s, w.end);
  };
  lengths(v, c.slot[first]);
  const FieldSlot& a = c.slot[first];
  const uint8_t* b = a.data + a.length;
  // Steps over fill but stops at the 0xFF that belongs to an SOI: in 0xFF 0xFF 0xFF 0xD8 it stops
  // at the third byte, where the second field's header has to begin.
  while (b < v.end && *b == 0xFF && !(b + 1 < v.end && b[1] == 0xD8))
    ++b;
  const View w{b, v.end};
  if (b < v.end && fixedOk(w, k2400) && w.tag(6, "AVI1") && w.tag(24, "AVID")) {
    takeFixedSecond(c, w, k2400, first ^ 1);
    lengths(w, c.slot[first ^ 1]);
    return true;
  }
  ShareFieldSlot(c, first, first ^ 1);
  return true;
}

bool rec2E00(JpegFrameContext& c, const View& v)
{
  if (!fixedOk(v, k2E00) || !v.tag(6, "JFIF"))
    return false;
  takeFixed(c, v, k2E00, 0);
  // The slot depends on the height alone here: below 288 lines the first field is slot 0,
  // otherwise slot 1. FirstFieldSetting plays no part.
  const int first = c.height < 288 ? 0 : 1;
  if (first == 1) {
    c.slot[1] = c.slot[0];
    c.slot[0] = FieldSlot{};
    c.slot[0].luma = kDefaultLuma;
    c.slot[0].chroma = kDefaultChroma;
  }
  FieldSlot& a = c.slot[first];
  uint32_t len = uint32_t(v.rest() - 607), fill = 0;
  const uint8_t* nx = FindNextImage(a.data, v.end, &len, &fill);
  if (nx) {
    setLength(a, v.end, len, fill);
    const uint8_t* b = nx;
    while (b < v.end && *b == 0xFF && !(b + 1 < v.end && b[1] == 0xD8))
      ++b;
    const View w{b, v.end};
    if (b < v.end && fixedOk(w, k2E00) && w.tag(6, "JFIF")) {
      takeFixedSecond(c, w, k2E00, first ^ 1);
      uint32_t len2 = uint32_t(w.rest() - 607), fill2 = 0;
      if (FindNextImage(c.slot[first ^ 1].data, v.end, &len2, &fill2))
        setLength(c.slot[first ^ 1], v.end, len2, fill2);
      else
        lengthToEnd(c.slot[first ^ 1], v.end);
      return true;
    }
  } else {
    lengthToEnd(a, v.end);
    // A trailing restart marker ends the field like an EOI.
    if (a.length >= 2 && a.data[a.length - 2] == 0xFF && a.data[a.length - 1] >= 0xD0 && a.data[a.length - 1] <= 0xD7)
      mut(a.data)[a.length - 1] = 0xD9;
  }
  ShareFieldSlot(c, first, first ^ 1);
  return true;
}

bool rec2F00(JpegFrameContext& c, const View& v)
{
  // The DQT at 115 holds the chroma table and is tested here because fixedOk knows of one DQT per
  // layout.
  if (!fixedOk(v, k2F00) || !v.tag(6, "JFIF") || !v.has(20, 28) || be16(v.f + 22) != 24 || !v.tag(24, "SGI") ||
      !v.seg(115, 0xDB))
    return false;
  takeFixed(c, v, k2F00, 0);
  c.dht = kDefaultDht;
  splitAtRst1(c, v.end, true);
  return true;
}

// --- Markerless layouts --------------------------------------------------

// One Motion-JPEG format B block at v; false when it is not one.
bool formatBField(JpegFrameContext& c, const View& v, int s, uint32_t* next)
{
  if (!v.has(0, 48) || !v.tag(4, "mjpg") || le32(v.f + 40) != 0 || le32(v.f + 44) != 0)
    return false;
  const uint32_t fieldSize = be32(v.f + 8), padded = be32(v.f + 12);
  const uint32_t dqt = be32(v.f + 20), dht = be32(v.f + 24), sof = be32(v.f + 28), dataOff = be32(v.f + 36);
  *next = be32(v.f + 16);
  // 617 bytes cover the height and width read at 613 to 616, and dqt + 132 covers a 2-byte length
  // and two tables of 65 bytes. next is held against the start of the record because rec1000
  // counts it from there, not from the field.
  if (fieldSize > v.rest() || fieldSize < 617 || dqt >= fieldSize || dht >= fieldSize || sof >= fieldSize ||
      dataOff > fieldSize || dqt + 132 > fieldSize || *next > size_t(v.end - c.record))
    return false;
  FieldSlot& sl = c.slot[s];
  // Behind the 2-byte length come an id byte and 64 entries, the form a slot expects, so the
  // tables are used in place. The chroma id byte follows at 2 + 65 = 67.
  sl.luma = v.f + dqt + 2;
  sl.chroma = v.f + dqt + 67;
  sl.fieldStart = v.f;
  sl.data = v.f + dataOff;
  sl.mode = kModeUnstuffed;
  sl.length = fieldSize - dataOff;
  sl.fill = 0;
  sl.hasTables = sl.hasScan = true;
  const uint32_t pad = uint32_t(std::min<size_t>(padded, v.rest()));
  // Turns the padding into real 0xFF fill in the private copy: sizes 1000 and 1004 overwrite bytes
  // 1000 to 1003 and give a fill of 4. pad is already cut to the record.
  for (uint32_t i = fieldSize; i < pad; ++i)
    mut(v.f)[i] = 0xFF;
  if (pad > fieldSize)
    sl.fill = pad - fieldSize;
  if (s == 0) {
    c.height = be16(v.f + 613);
    c.width = be16(v.f + 615);
  }
  return true;
}

bool rec1000(JpegFrameContext& c, const View& v)
{
  uint32_t next = 0;
  JpegFrameContext& k = c;
  if (!formatBField(k, v, 0, &next))
    return false;
  c.layoutClass = 0x1000;
  c.headerSize = 640;
  if (next == 0) {
    ShareFieldSlot(c, 0, 1);
    return true;
  }
  uint32_t next2 = 0;
  const View w{c.record + next, v.end};
  // The second field must begin behind the first. Unlike in rec0100, a bad second field refuses
  // the whole layout and does not lead to sharing.
  if (w.f <= v.f || !formatBField(c, w, 1, &next2))
    return false;
  return true;
}

void tablesFromBytes(FieldSlot& s, const uint8_t* luma, const uint8_t* chroma, int step, int top)
{
  // The source holds bare entries, so the id bytes are supplied here. Entry k is read at k * step
  // + top, with step 1 for packed bytes and 4 for one entry per 32-bit word.
  s.tables[0][0] = 0;
  s.tables[1][0] = 1;
  for (int k = 0; k < 64; ++k) {
    s.tables[0][1 + k] = luma[k * step + top];
    s.tables[1][1 + k] = chroma[k * step + top];
  }
  // The slot now points into itself: a plain copy of it would still refer to the arrays of this
  // slot.
  s.luma = s.tables[0];
  s.chroma = s.tables[1];
  s.hasTables = true;
}

bool rec1400(JpegFrameContext& c, const View& v)
{
  if (!v.has(0, 640) || !v.tag(4, "Imix") || le32(v.f + 8) < v.rest())
    return false;
  // Read as little-endian first; a value above the limit is taken to be stored the other way
  // round. Bytes 02 D0 read as 0xD002, which is 53250, and swap to 720.
  uint16_t w = le16(v.f + 16), h = le16(v.f + 18);
  if (w > 720)
    w = uint16_t(w >> 8 | w << 8);
  if (h > 576)
    h = uint16_t(h >> 8 | h << 8);
  auto field = [&](int s, size_t tables, size_t words) {
    // words is the offset of three little-endian words: data offset, length and fill. The checks
    // come before the first write to the slot, so a refused slot 0 is still untouched when slot 1
    // is shared into it.
    const uint32_t off = le32(v.f + words), len = le32(v.f + words + 4), fill = le32(v.f + words + 8);
    if (off < 640 || !v.has(off, len) || len == 0)
      return false;
    FieldSlot& sl = c.slot[s];
    tablesFromBytes(sl, v.f + tables, v.f + tables + 64, 1, 0);
    sl.fieldStart = v.f + off;
    sl.data = v.f + off;
    sl.mode = kModeUnstuffedReversed;
    sl.hasScan = true;
    setLength(sl, v.end, len, fill);
    return true;
  };
  if (!field(1, 112, 64))
    return false;
  c.layoutClass = 0x1400;
  c.headerSize = 640;
  c.width = w;
  c.height = h / 2u;
  if (!field(0, 288, 240))
    ShareFieldSlot(c, 1, 0);
  return true;
}

bool rec1100(JpegFrameContext& c, const View& v)
{
  if (!v.has(0, 524 + 4))
    return false;
  auto word = [&](const uint8_t* p, size_t i) { return le32(p + 4 * i); };
  // A sample of header words whose low 24 bits must be zero. It is a cheap first test; a word that
  // passes can carry a value in its top byte alone.
  static const int kZero[] = {2, 15, 20, 31, 38, 40, 62, 80, 85, 96, 103, 105, 127};
  for (int i : kZero)
    if (word(v.f, i) & 0xFFFFFF)
      return false;
  c.layoutClass = 0x1100;
  c.headerSize = 524;
  FieldSlot& a = c.slot[0];
  // Words 1 to 64 hold the luma entries and words 66 to 129 the chroma entries. The + 3 picks the
  // top byte of each little-endian word.
  tablesFromBytes(a, v.f + 4 + 3, v.f + 66 * 4 + 3, 4, 0);
  a.fieldStart = v.f;
  a.data = v.f + 524;
  a.mode = kModeUnstuffed;
  a.hasScan = true;
  // The second field's header: the first word (from byte 524 on) whose low
  // 24 bits are 0 and whose 38th following word is so too.
  const size_t words = v.rest() / 4;
  size_t cand = 0;
  // 131 is 524 / 4, the first word behind the header, so a hit is never 0 and cand = 0 can stand
  // for none. The bound on i + 38 keeps the second read inside the record.
  for (size_t i = 131; i + 38 < words; ++i)
    if ((word(v.f, i) & 0xFFFFFF) == 0 && (word(v.f, i + 38) & 0xFFFFFF) == 0) {
      cand = i;
      break;
    }
  bool accepted = false;
  // The search looked at two words, so its hit may be chance. Here the whole header has to fit:
  // words 1 to 129 except 65 need a nonzero top byte over zero low bits, and words 0, 65 and 130
  // must not be zero. The minimum of 2572 words also keeps these reads inside the record.
  if (cand && words - cand > 2572) {
    const uint8_t* h = v.f + 4 * cand;
    accepted = word(h, 130) != 0 && word(h, 65) != 0 && word(h, 0) != 0;
    for (size_t i = 1; accepted && i <= 129; ++i)
      if (i != 65 && (word(h, i) == 0 || (word(h, i) & 0xFFFFFF) != 0))
        accepted = false;
  }
  const uint8_t* stop = cand ? v.f + 4 * cand : v.end;
  a.length = uint32_t(stop - a.data);
  a.fill = 0;
  if (accepted) {
    while (a.length > 0 && a.data[a.length - 1] == 0xFF) {
      --a.length;
      ++a.fill;
    }
    const uint8_t* h = v.f + 4 * cand;
    FieldSlot& b = c.slot[1];
    tablesFromBytes(b, h + 4 + 3, h + 66 * 4 + 3, 4, 0);
    b.fieldStart = h;
    b.data = h + 524;
    b.mode = kModeUnstuffed;
    b.hasScan = true;
    // Record length less the first field and both headers; never past the record.
    const int64_t len = int64_t(v.rest()) - a.fill - a.length - 1048;
    const int64_t room = v.end - b.data;
    b.length = uint32_t(std::max<int64_t>(0, std::min(len, room)));
    b.fill = 0;
    if (b.length == 0)
      ShareFieldSlot(c, 0, 1);
  } else {
    ShareFieldSlot(c, 0, 1);
  }
  return true;
}

// A field block that carries its own tables: the luma table at lumaAt,
// the chroma table 65 bytes on, n bytes of data after the header.
void tabledField(FieldSlot& sl, const View& w, uint32_t lumaAt, uint32_t header, uint32_t mode, uint32_t n)
{
  sl.luma = w.f + lumaAt;
  sl.chroma = w.f + lumaAt + 65;
  sl.fieldStart = w.f;
  sl.data = w.f + header;
  sl.mode = mode;
  sl.hasTables = sl.hasScan = true;
  setLength(sl, w.end, n, 0);
}

bool rec1200(JpegFrameContext& c, const View& v)
{
  // Two table ids of at most 1, 65 bytes apart, and a nonzero length that fits are the whole test.
  // The layout supplies no picture size, so width and height stay as they are.
  if (!v.has(0, 136) || v.f[4] > 1 || v.f[69] > 1)
    return false;
  const uint32_t len = le32(v.f);
  if (!v.has(136, len) || len == 0)
    return false;
  c.layoutClass = 0x1200;
  c.headerSize = 136;
  auto field = [&](const View& w, int s, uint32_t n) { tabledField(c.slot[s], w, 4, 136, kModeUnstuffedReversed, n); };
  field(v, 1, len);
  const View w{v.f + 136 + len, v.end};
  if (w.has(0, 136) && w.f[4] <= 1 && w.f[69] <= 1 && le32(w.f) > 0 && w.has(136, le32(w.f))) {
    field(w, 0, le32(w.f));
    return true;
  }
  ShareFieldSlot(c, 1, 0);
  return true;
}

bool rec1300(JpegFrameContext& c, const View& v)
{
  if (!v.has(0, 172) || v.f[40] > 1 || v.f[105] > 1)
    return false;
  const uint32_t len = be32(v.f + 16);
  if (!v.has(172, len) || len == 0)
    return false;
  c.layoutClass = 0x1300;
  c.headerSize = 172;
  c.width = be16(v.f + 12);
  c.height = be16(v.f + 14);
  auto field = [&](const View& w, int s, uint32_t n) { tabledField(c.slot[s], w, 40, 172, kModeUnstuffed, n); };
  field(v, 1, len);
  // The second block's data run by its own length (the first's would cut it
  // short or read past it).
  const View w{v.f + 172 + len, v.end};
  if (w.has(0, 172) && w.f[40] <= 1 && w.f[105] <= 1) {
    const uint32_t len2 = be32(w.f + 16);
    // A length that is zero or does not fit is replaced by the first block's, which setLength then
    // cuts to the room left.
    field(w, 0, len2 > 0 && w.has(172, len2) ? len2 : len);
    return true;
  }
  ShareFieldSlot(c, 1, 0);
  return true;
}

// --- The marker walk of JPEG records --------------------------------------

// Tables of one DQT segment into the current slot.
void takeDqt(FieldSlot& s, const uint8_t* seg)
{
  const uint32_t len = be16(seg + 2);
  const uint8_t* p = seg + 4;
  const uint8_t* e = seg + 2 + len;
  bool chromaFromId1 = false;
  while (p < e) {
    const int prec = p[0] >> 4, id = p[0] & 15;
    const size_t n = prec ? 128 : 64;
    if (size_t(e - p) < 1 + n)
      break;
    // An 8-bit table can be used in place: its precision nibble is 0, so its first byte is the
    // plain id that a slot expects before the 64 entries.
    const uint8_t* table = p;
    if (prec) { // 16-bit entries: kept as 8-bit (baseline) in the slot's buffers
      uint8_t* b = s.tables[id == 0 ? 0 : 1];
      b[0] = uint8_t(id);
      for (int k = 0; k < 64; ++k) {
        const int q = be16(p + 1 + 2 * k);
        // Holds each entry to 1 to 255: 300 becomes 255 and 0 becomes 1.
        b[1 + k] = uint8_t(q > 255 ? 255 : q < 1 ? 1 : q);
      }
      table = b;
    }
    if (id == 0) {
      s.luma = table;
      s.hasTables = true;
    } else if (id == 1 || !chromaFromId1) {
      // Ids above 1 serve as chroma until id 1 turns up in the same segment; from then on just
      // another id 1 replaces it.
      s.chroma = table;
      chromaFromId1 = chromaFromId1 || id == 1;
    }
    p += 1 + n;
  }
}

// An image's Huffman segments as one (class/id order kept); the raw first
// segment when one of them is unusable (decoding then reads the markers).
void mergeDht(std::vector<uint8_t>& merged, const uint8_t*& dht, const uint8_t* seg, bool firstSeen)
{
  if (firstSeen) {
    merged.assign({0xFF, 0xC4, 0, 2});
    dht = seg;
  }
  if (merged.empty())
    return; // an earlier segment was unusable
  const uint32_t len = be16(seg + 2);
  const uint8_t* p = seg + 4;
  const uint8_t* e = seg + 2 + len;
  while (e - p > 16) {
    uint32_t count = 0;
    for (int i = 1; i <= 16; ++i)
      count += p[i];
    // Besides the counts, the id must be 0 to 3 and the class 0 or 1. Clearing merged also records
    // the failure: later segments of the same image return at the empty test above.
    if (count > 256 || count > size_t(e - p) - 17 || (p[0] & 0x0F) > 3 || (p[0] & 0xE0)) {
      merged.clear();
      dht = seg;
      return;
    }
    merged.insert(merged.end(), p, p + 17 + count);
    p += 17 + count;
  }
  // The length field leaves out the two marker bytes. One table with 12 symbols makes 4 + 17 + 12
  // = 33 bytes in merged and a length of 31.
  const size_t n = merged.size() - 2;
  if (n > 0xFFFF) {
    merged.clear();
    return;
  }
  merged[2] = uint8_t(n >> 8);
  merged[3] = uint8_t(n);
  // The insert may have moved the buffer, so the pointer is taken again after each merge.
  dht = merged.data();
}

using Recogniser = bool (*)(JpegFrameContext&, const View&);

bool rec0100Plain(JpegFrameContext& c, const View& v) { return rec0100(c, v, false); }
bool rec0100WithDht(JpegFrameContext& c, const View& v) { return rec0100(c, v, true); }

constexpr Recogniser kByApp0[] = {rec0100Plain, rec0100WithDht, rec2200, rec0400, rec0600, rec0500,
                                  rec2100,      rec2300,        rec2400, rec2F00, rec2E00};
constexpr Recogniser kByApp1[] = {rec0600, rec2300, rec1500};
// Tried in this order, and the first to accept wins. rec1200 tests little beyond two id bytes and
// a length, so a record that a stricter recogniser would take has to meet that one first.
constexpr Recogniser kMarkerless[] = {rec1000, rec1400, rec1100, rec1300, rec1200};

// Runs recognisers on a scratch context first, so one that refuses leaves
// nothing behind.
bool offer(JpegFrameContext& c, const View& v, const Recogniser* list, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    // The saved tables go back into the same slots, so pointers into a slot's own tables are valid
    // again after the restore. Bytes of the record copy changed through mut are not put back.
    FieldSlot saved[2] = {c.slot[0], c.slot[1]};
    const uint8_t* seg[7] = {c.app0, c.app1, c.com, c.dht, c.dri, c.sof, c.sos};
    const uint32_t w = c.width, h = c.height;
    if (list[i](c, v))
      return true;
    c.slot[0] = saved[0];
    c.slot[1] = saved[1];
    c.app0 = seg[0];
    c.app1 = seg[1];
    c.com = seg[2];
    c.dht = seg[3];
    c.dri = seg[4];
    c.sof = seg[5];
    c.sos = seg[6];
    c.width = w;
    c.height = h;
    c.layoutClass = 0;
    c.headerSize = 0;
  }
  return false;
}

// Every slot's data inside the record copy or the context's buffers.
bool slotsSound(const JpegFrameContext& c)
{
  const uint8_t* b = c.copy.data();
  const uint8_t* e = b + c.copy.size();
  for (const FieldSlot& s : c.slot) {
    if (!s.data || s.data < b || s.data > e || s.length > size_t(e - s.data))
      return false;
    for (const uint8_t* t : {s.luma, s.chroma}) {
      // A table needs its id byte and 64 entries inside the copy. A null pointer passes neither
      // this test nor the one for built-in and slot tables, so a slot left without a table refuses
      // the record.
      const bool inCopy = t >= b && t <= e && size_t(e - t) >= 65;
      auto inTables = [t](const FieldSlot& sl) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(t), b = reinterpret_cast<uintptr_t>(&sl.tables);
        return a >= b && a + 65 <= b + sizeof sl.tables;
      };
      const bool own = t == kDefaultLuma || t == kDefaultChroma || inTables(c.slot[0]) || inTables(c.slot[1]);
      if (!inCopy && !own)
        return false;
    }
  }
  return true;
}

bool walk(JpegFrameContext& c, const uint8_t* soi)
{
  const uint8_t* end = c.recordEnd;
  // Uses the height the context holds on entry, before an SOF has been read: 288, 576 and 608 put
  // the first image in slot 0, other values in slot 1.
  const int first = (c.height == 288 || c.height == 576 || c.height == 608) ? 0 : 1;
  int cur = first;
  bool second = false;
  bool dhtSeen = false;
  c.slot[first].fieldStart = soi;
  const uint8_t* p = soi + 2;
  // The way out when the second image is missing or broken: the first one, whose scan is already
  // known, serves both slots. The same trouble before the first scan refuses the record.
  auto finishShared = [&]() {
    ShareFieldSlot(c, first, first ^ 1);
    return c.slot[first].hasScan && c.slot[first].data;
  };
  while (p < end) {
    if (p[0] != 0xFF)
      return second ? finishShared() : false;
    if (p + 1 >= end)
      break;
    const uint8_t m = p[1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
      continue;
    }
    if (m == 0xD9 || p + 4 > end)
      return second ? finishShared() : false;
    const uint32_t len = be16(p + 2);
    if (len < 2 || size_t(end - p) - 2 < len)
      return second ? finishShared() : false;
    const uint8_t* next = p + 2 + len;
    FieldSlot& s = c.slot[cur];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // p[9] is the component count, so three components need 8 + 3 * 3 = 17 bytes. Testing len <
      // 8 first makes sure that p[9] lies inside the segment.
      if (len < 8 || len < 8u + 3u * p[9])
        return second ? finishShared() : false;
      c.height = be16(p + 5);
      c.width = be16(p + 7);
      if (!second)
        c.sof = p;
    } else if (m == 0xDB) {
      takeDqt(s, p);
    } else if (m == 0xC4) {
      // Tables of the first image become the record's; those of the second go to its own slot and
      // leave the record's alone.
      if (!second) {
        mergeDht(c.dhtMerged, c.dht, p, !dhtSeen);
        dhtSeen = true;
      } else {
        mergeDht(c.dhtOwn[cur], s.dht, p, !s.dht);
      }
    } else if (m == 0xDD) {
      if (!second && len == 4)
        c.dri = p;
    } else if (m == 0xFE) {
      if (!second)
        c.com = p;
    } else if (m == 0xE0) {
      if (!second) {
        c.app0 = p;
        // The recognisers start again from the SOI. One that accepts has filled the context by
        // itself and the walk is over; after refusals the walk goes on with the next segment.
        const View v{soi, end};
        if (offer(c, v, kByApp0, sizeof kByApp0 / sizeof kByApp0[0]))
          return true;
      }
    } else if (m == 0xE1) {
      if (!second) {
        c.app1 = p;
        const View v{soi, end};
        if (offer(c, v, kByApp1, sizeof kByApp1 / sizeof kByApp1[0]))
          return true;
      }
    } else if (m == 0xDA) {
      if (len < 6 || len != 6u + 2u * p[4])
        return second ? finishShared() : false;
      s.hasScan = true;
      if (!second) {
        c.sos = p;
        c.headerSize = uint32_t(next - c.record);
      }
      s.data = next;
      s.mode = kModeStuffed;
      uint32_t dlen = uint32_t(end - next), fill = 0;
      const uint8_t* nx = FindNextImage(next, end, &dlen, &fill);
      if (!nx) {
        s.length = uint32_t(end - next);
        s.fill = 0;
        if (second)
          return c.slot[first].hasTables && c.slot[first].hasScan;
        return finishShared();
      }
      if (nx[-1] == 0xD8) { // a new image before any EOI
        // FindNextImage counted the SOI into the length, but it belongs to the next image, so data
        // and nx both step back over it.
        dlen -= 2;
        fill = 0;
        nx -= 2;
      }
      s.length = dlen;
      s.fill = fill;
      if (second)
        return c.slot[first].hasTables && c.slot[first].hasScan;
      // nx is the next image when an SOI stands right there; otherwise the fill is stepped over
      // first. An EOI followed by 0xFF 0xFF 0xFF 0xD8 has a fill of 2, and nx + 2 is the SOI.
      const uint8_t* img = nx + 1 < end && nx[0] == 0xFF && nx[1] == 0xD8 ? nx : std::min(nx + fill, end);
      if (img + 1 >= end || img[0] != 0xFF || img[1] != 0xD8)
        return finishShared();
      cur = first ^ 1;
      second = true;
      c.slot[cur].fieldStart = img;
      p = img + 2;
      continue;
    }
    // Any other segment is skipped; a segment not followed by a marker is
    // searched past for up to 1024 bytes.
    p = next;
    if (p < end && *p != 0xFF) {
      const uint8_t* lim = std::min(end, p + 1024);
      while (p < lim && *p != 0xFF)
        ++p;
    }
  }
  return second ? finishShared() : false;
}

} // namespace

// Looks for the first EOI or SOI within *length bytes and returns the address behind it, so the
// caller tells the two apart by the byte before. *length becomes the distance up to and including
// the marker. When none is found the result is null, *length keeps its value and *fill is 0, which
// lets callers take the whole remainder as data.
const uint8_t* FindNextImage(const uint8_t* address, const uint8_t* limit, uint32_t* length, uint32_t* fill)
{
  *fill = 0;
  const size_t n = std::min<size_t>(*length, size_t(limit - address));
  if (n < 2)
    return nullptr;
  // memchr finds the 0xFF bytes: entropy data holds few, so a record is
  // scanned at memory speed.
  const uint8_t* end = address + n - 1;
  for (const uint8_t* q = address; q < end; ++q) {
    q = static_cast<const uint8_t*>(memchr(q, 0xFF, size_t(end - q)));
    if (!q)
      break;
    // Stuffed zeros and restart markers are passed over one byte at a time, so in 0xFF 0xFF 0xD9
    // the second 0xFF still starts a pair.
    if (q[1] != 0xD8 && q[1] != 0xD9)
      continue;
    const size_t i = size_t(q - address);
    *length = uint32_t(i + 2);
    const uint8_t* r = address + i + 2;
    if (address[i + 1] == 0xD9) {
      // The run is counted up to limit, not just to the searched length. Its last 0xFF is taken as
      // the first byte of the next marker, hence run - 1.
      uint32_t run = 0;
      while (r + run < limit && r[run] == 0xFF)
        ++run;
      *fill = run > 0 ? run - 1 : 0;
    }
    return r;
  }
  return nullptr;
}

bool ParseFrame(JpegFrameContext& c, const uint8_t* record, uint32_t length)
{
  if (!record || length == 0)
    return false;
  // Recognisers write into the bytes, and the record pointers they store aim at this copy. Parsing
  // again with the same context therefore invalidates the pointers of the earlier parse.
  c.copy.assign(record, record + length);
  c.record = c.copy.data();
  c.recordEnd = c.record + length;
  const uint8_t* soi = nullptr;
  // An SOI that starts within the first 32 bytes selects the marker walk; without one, the
  // markerless layouts are tried from the first byte.
  for (uint32_t i = 0; i + 1 < length && i < 32; ++i)
    if (c.record[i] == 0xFF && c.record[i + 1] == 0xD8) {
      soi = c.record + i;
      break;
    }
  bool ok;
  if (!soi) {
    ok = offer(c, View{c.record, c.recordEnd}, kMarkerless, sizeof kMarkerless / sizeof kMarkerless[0]);
  } else {
    ok = walk(c, soi);
  }
  if (!ok)
    return false;
  // A slot without data gets the other's data, length and mode but not its tables, so slotsSound
  // still has to find usable tables in both.
  for (int s = 0; s < 2; ++s)
    if (!c.slot[s].data && c.slot[s ^ 1].data) {
      c.slot[s].data = c.slot[s ^ 1].data;
      c.slot[s].length = c.slot[s ^ 1].length;
      c.slot[s].mode = c.slot[s ^ 1].mode;
    }
  return slotsSound(c) && c.slot[0].length > 0 && c.slot[1].length > 0;
}

} // namespace kvjpeg
