// SEI into coded pictures: the cc_data of a caption distribution packet as
// an ATSC A/53 SEI message (H.264, HEVC) or picture user data (MPEG-2), and
// the HEVC time code SEI and the HDR messages (mastering display, content
// light level), inserted in a buffer in start-code form and never
// past its capacity.
#include "xjqutil.h"

#include "kvmem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace {

// Start codes: the offset of the next 00 00 01 at or after `at`, or len.
uint32_t nextStart(const uint8_t* d, uint32_t len, uint32_t at)
{
  for (uint32_t i = at; i + 3 <= len; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  return len;
}

// Where the caption unit goes: before the first coded slice of the access
// unit (after its delimiter and parameter sets), at the start of that
// unit's start code (with a leading zero byte when it has one). For
// MPEG-2, behind the picture header: before the first start code after
// 00 00 01 00 that is neither an extension nor user data. len when none.
uint32_t insertPoint(const uint8_t* d, uint32_t len, int kind)
{
  for (uint32_t at = nextStart(d, len, 0); at + 3 < len; at = nextStart(d, len, at + 3)) {
    const uint8_t h = d[at + 3];
    bool here;
    if (kind == XJQ_CAPTION_H264) {
      const uint8_t type = h & 0x1F;
      here = type >= 1 && type <= 5;
    } else if (kind == XJQ_CAPTION_HEVC) {
      here = ((h >> 1) & 0x3F) < 32;
    } else {
      // MPEG-2: the first start code after a picture header other than an
      // extension (0xB5), which belongs to the picture header.
      if (h != 0x00) continue;
      uint32_t next = nextStart(d, len, at + 4);
      while (next + 3 < len && d[next + 3] == 0xB5) next = nextStart(d, len, next + 4);
      return next;
    }
    if (here) return at > 0 && d[at - 1] == 0 ? at - 1 : at;
  }
  return len;
}

// An SEI unit of one message: start code, NAL header, type and size,
// the payload with emulation prevention, trailing bits. Its bytes.
uint32_t seiUnit(int kind, uint8_t type, const uint8_t* payload, uint32_t size, uint8_t* unit)
{
  uint32_t u = 0;
  unit[u++] = 0;
  unit[u++] = 0;
  unit[u++] = 0;
  unit[u++] = 1;
  if (kind == XJQ_CAPTION_H264) {
    unit[u++] = 0x06;
  } else {
    unit[u++] = 39 << 1;  // prefix SEI, layer 0
    unit[u++] = 1;        // temporal id 0
  }
  uint32_t zeros = 0;
  const auto put = [&](uint8_t b) {
    if (zeros >= 2 && b <= 3) {
      unit[u++] = 3;
      zeros = 0;
    }
    unit[u++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  };
  put(type);
  put(uint8_t(size));
  for (uint32_t i = 0; i < size; ++i) put(payload[i]);
  unit[u++] = 0x80;
  return u;
}

// The unit into the picture at its place; the bytes added, 0 when none.
uint32_t insertUnit(uint8_t* data, uint32_t length, uint32_t capacity, const uint8_t* unit, uint32_t size, int kind)
{
  const uint32_t at = insertPoint(data, length, kind);
  if (at >= length || size > capacity - length) return 0;
  memmove(data + at + size, data + at, length - at);
  memcpy(data + at, unit, size);
  return size;
}

// "NAME(a,b)" at *p (after spaces): the two numbers, each at most `most`;
// *p past it. False when the text there is not that.
bool pair(const char** p, const char* name, uint32_t most, uint32_t* a, uint32_t* b)
{
  const char* s = *p;
  while (*s == ' ') ++s;
  const size_t n = strlen(name);
  if (strncmp(s, name, n) != 0 || s[n] != '(') return false;
  s += n + 1;
  uint32_t v[2];
  for (int i = 0; i < 2; ++i) {
    if (*s < '0' || *s > '9') return false;
    char* end = nullptr;
    const unsigned long long x = strtoull(s, &end, 10);
    if (x > most || *end != (i == 0 ? ',' : ')')) return false;
    v[i] = uint32_t(x);
    s = end + 1;
  }
  *a = v[0];
  *b = v[1];
  *p = s;
  return true;
}

}  // namespace

extern "C" {

uint32_t xjqutilParseHdr(const char* text, XJQ_HDR* hdr)
{
  if (!text || !hdr) return 0;
  XJQ_HDR h{};
  const char* p = text;
  uint32_t a, b;
  if (pair(&p, "G", 50000, &a, &b)) {
    // The messages' order: green, blue, red, then the white point.
    static const char* const kNames[] = {"B", "R", "WP"};
    h.primaries[0][0] = uint16_t(a), h.primaries[0][1] = uint16_t(b);
    for (int i = 0; i < 3; ++i) {
      if (!pair(&p, kNames[i], 50000, &a, &b)) return 0;
      uint16_t* xy = i < 2 ? h.primaries[i + 1] : h.whitePoint;
      xy[0] = uint16_t(a), xy[1] = uint16_t(b);
    }
    if (!pair(&p, "L", 0xFFFFFFFFu, &a, &b) || b >= a) return 0;
    h.maxLuminance = a, h.minLuminance = b;
    h.present |= XJQ_HDR_MASTERING;
  }
  if (pair(&p, "CLL", 0xFFFF, &a, &b)) {
    h.maxContentLight = uint16_t(a), h.maxAverageLight = uint16_t(b);
    h.present |= XJQ_HDR_LIGHT_LEVEL;
  }
  while (*p == ' ') ++p;
  if (*p || !h.present) return 0;
  *hdr = h;
  return h.present;
}

uint32_t xjqutilSetHdrText(XJQINFO* info, const XJQ_HDR* hdr)
{
  if (!info) return 0;
  KVFree(info->text[XJQID_HDR]);
  info->text[XJQID_HDR] = nullptr;
  char text[160];
  const uint32_t n = xjqutilFormatHdr(hdr, text, sizeof text);
  if (!n) return 0;
  info->text[XJQID_HDR] = static_cast<char*>(KVAlloc(n + 1));
  if (!info->text[XJQID_HDR]) return 0;
  memcpy(info->text[XJQID_HDR], text, n + 1);
  return n;
}

uint32_t xjqutilReadHdrPayloads(const uint8_t* mastering, uint32_t masteringSize, const uint8_t* light,
                                uint32_t lightSize, XJQ_HDR* hdr)
{
  if (!hdr) return 0;
  XJQ_HDR h{};
  const auto be16 = [](const uint8_t* b) { return uint16_t(b[0] << 8 | b[1]); };
  if (mastering && masteringSize >= 24) {
    XJQ_HDR m{};
    bool inRange = true;
    for (int i = 0; i < 4; ++i) {
      uint16_t* xy = i < 3 ? m.primaries[i] : m.whitePoint;
      xy[0] = be16(mastering + 4 * i), xy[1] = be16(mastering + 4 * i + 2);
      inRange = inRange && xy[0] <= 50000 && xy[1] <= 50000;
    }
    m.maxLuminance = uint32_t(be16(mastering + 16)) << 16 | be16(mastering + 18);
    m.minLuminance = uint32_t(be16(mastering + 20)) << 16 | be16(mastering + 22);
    if (inRange && m.minLuminance < m.maxLuminance) {
      h = m;
      h.present = XJQ_HDR_MASTERING;
    }
  }
  if (light && lightSize >= 4) {
    h.maxContentLight = be16(light), h.maxAverageLight = be16(light + 2);
    h.present |= XJQ_HDR_LIGHT_LEVEL;
  }
  *hdr = h;
  return h.present;
}

uint32_t xjqutilFormatHdr(const XJQ_HDR* hdr, char* text, uint32_t capacity)
{
  if (!text || !capacity) return 0;
  text[0] = 0;
  if (!hdr || !(hdr->present & (XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL))) return 0;
  char out[160];
  int n = 0;
  if (hdr->present & XJQ_HDR_MASTERING) {
    const uint16_t(*p)[2] = hdr->primaries;
    n = snprintf(out, sizeof out, "G(%u,%u)B(%u,%u)R(%u,%u)WP(%u,%u)L(%u,%u)", p[0][0], p[0][1], p[1][0], p[1][1],
                 p[2][0], p[2][1], hdr->whitePoint[0], hdr->whitePoint[1], unsigned(hdr->maxLuminance),
                 unsigned(hdr->minLuminance));
  }
  if (hdr->present & XJQ_HDR_LIGHT_LEVEL)
    n += snprintf(out + n, sizeof out - size_t(n), "%sCLL(%u,%u)", n ? " " : "", hdr->maxContentLight,
                  hdr->maxAverageLight);
  if (n <= 0 || uint32_t(n) >= capacity) return 0;
  memcpy(text, out, size_t(n) + 1);
  return uint32_t(n);
}

uint32_t xjqutilWriteHdrPayloads(const XJQ_HDR* hdr, uint8_t* mastering, uint8_t* light)
{
  if (!hdr) return 0;
  const auto put = [](uint8_t*& b, uint32_t v, unsigned bytes) {
    while (bytes-- > 0) *b++ = uint8_t(v >> (8 * bytes));
  };
  uint32_t written = 0;
  if ((hdr->present & XJQ_HDR_MASTERING) && mastering) {
    uint8_t* b = mastering;
    for (const uint16_t* xy : {hdr->primaries[0], hdr->primaries[1], hdr->primaries[2], hdr->whitePoint})
      put(b, xy[0], 2), put(b, xy[1], 2);
    put(b, hdr->maxLuminance, 4);
    put(b, hdr->minLuminance, 4);
    written |= XJQ_HDR_MASTERING;
  }
  if ((hdr->present & XJQ_HDR_LIGHT_LEVEL) && light) {
    uint8_t* b = light;
    put(b, hdr->maxContentLight, 2);
    put(b, hdr->maxAverageLight, 2);
    written |= XJQ_HDR_LIGHT_LEVEL;
  }
  return written;
}

uint32_t xjqutilWrite_HDR_WCG_SEI_Packet(uint8_t* data, uint32_t length, uint32_t capacity, const XJQ_HDR* hdr,
                                         int kind)
{
  if (!data || !hdr || length > capacity || (kind != XJQ_CAPTION_H264 && kind != XJQ_CAPTION_HEVC)) return 0;
  uint8_t mastering[24], light[4];
  const uint32_t parts = xjqutilWriteHdrPayloads(hdr, mastering, light);
  uint8_t units[2][64];
  uint32_t sizes[2] = {0, 0};
  if (parts & XJQ_HDR_MASTERING) sizes[0] = seiUnit(kind, 137, mastering, sizeof mastering, units[0]);
  if (parts & XJQ_HDR_LIGHT_LEVEL) sizes[1] = seiUnit(kind, 144, light, sizeof light, units[1]);
  // Both or none: the second unit must fit beside the first.
  if (sizes[0] + sizes[1] == 0 || sizes[0] + sizes[1] > capacity - length) return 0;
  uint32_t added = 0;
  for (int i = 0; i < 2; ++i) {
    if (!sizes[i]) continue;
    const uint32_t n = insertUnit(data, length + added, capacity, units[i], sizes[i], kind);
    if (!n) break;  // no slice: nothing went in
    added += n;
  }
  return added;
}


uint32_t xjqutilCaptionTriples(const uint8_t* area, uint32_t length, uint8_t* out, uint32_t capacity)
{
  // The head (four 0x80, 0x61 0x01, the packet's length), then the packet:
  // 0x96 0x69, length, rate, flags, sequence (2), sections; the cc_data
  // section is 0x72, 0xE0 | count, count triples.
  if (!area || length < 7 + 11) return 0;
  const uint8_t* c = area + 7;
  const uint32_t n = c[2];
  if (c[0] != 0x96 || c[1] != 0x69 || n < 11 || n > length - 7) return 0;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum = uint8_t(sum + c[i]);
  if (sum != 0) return 0;
  uint32_t at = 7;
  if (c[4] & 0x80) at += 5;  // time code section
  if (at + 2 > n || c[at] != 0x72) return 0;
  const uint32_t count = c[at + 1] & 0x1F;
  if (at + 2 + 3 * count > n || 3 * count > capacity) return 0;
  memcpy(out, c + at + 2, 3 * count);
  return count;
}

uint32_t xjqutilInsertCaptions(uint8_t* data, uint32_t length, uint32_t capacity, const uint8_t* triples,
                               uint32_t count, int kind)
{
  if (!data || !triples || count == 0 || count > 31 || length > capacity) return 0;
  // The A/53 payload: GA94, cc_data type 3, process flag with the count,
  // the triples and the marker byte.
  uint8_t a53[8 + 3 * 31 + 1];
  uint32_t p = 0;
  if (kind != XJQ_CAPTION_MPEG2) {
    a53[p++] = 0xB5;  // United States
    a53[p++] = 0x00;
    a53[p++] = 0x31;  // ATSC
  }
  memcpy(a53 + p, "GA94", 4);
  p += 4;
  a53[p++] = 0x03;
  a53[p++] = uint8_t(0xC0 | count);
  a53[p++] = 0xFF;
  memcpy(a53 + p, triples, 3 * count);
  p += 3 * count;
  a53[p++] = 0xFF;
  // The unit: user data (MPEG-2), or SEI type 4.
  uint8_t unit[16 + 2 * sizeof a53];
  uint32_t u = 0;
  if (kind == XJQ_CAPTION_MPEG2) {
    const uint8_t head[5] = {0, 0, 0, 1, 0xB2};
    memcpy(unit, head, 5);
    memcpy(unit + 5, a53, p);
    u = 5 + p;
  } else {
    u = seiUnit(kind, 4, a53, p, unit);
  }
  return insertUnit(data, length, capacity, unit, u, kind);
}

uint32_t xjqutilInsertHevcTimeCode(uint8_t* data, uint32_t length, uint32_t capacity, uint32_t hours,
                                   uint32_t minutes, uint32_t seconds, uint32_t frames, int dropFrame)
{
  if (!data || length > capacity || hours > 23 || minutes > 59 || seconds > 59 || frames > 511) return 0;
  // time_code: one clock time stamp, full, frame based; counting type 4
  // (frames dropped) for drop-frame time code; no time offset; then the
  // payload's byte alignment (a 1, then 0s).
  uint8_t payload[8] = {};
  uint32_t at = 0;
  const auto put = [&](uint32_t v, unsigned width) {
    for (unsigned i = width; i-- > 0; ++at)
      if (v >> i & 1) payload[at / 8] |= uint8_t(0x80u >> (at % 8));
  };
  put(1, 2);                  // num_clock_ts
  put(1, 1);                  // clock_timestamp_flag
  put(0, 1);                  // units_field_based_flag
  put(dropFrame ? 4 : 0, 5);  // counting_type
  put(1, 1);                  // full_timestamp_flag
  put(0, 1);                  // discontinuity_flag
  put(0, 1);                  // cnt_dropped_flag
  put(frames, 9);
  put(seconds, 6);
  put(minutes, 6);
  put(hours, 5);
  put(0, 5);  // time_offset_length
  if (at % 8) {
    put(1, 1);
    while (at % 8) put(0, 1);
  }
  uint8_t unit[32];
  const uint32_t u = seiUnit(XJQ_CAPTION_HEVC, 136, payload, at / 8, unit);
  return insertUnit(data, length, capacity, unit, u, XJQ_CAPTION_HEVC);
}

}  // extern "C"
