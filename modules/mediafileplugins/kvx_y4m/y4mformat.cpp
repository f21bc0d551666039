/*
 * Turns the text lines of a YUV4MPEG2 stream into numbers and back. parseStreamHeader reads the
 * line at the head of a file into a StreamHeader, layoutOf turns its chroma, width and height into
 * plane sizes, and parseMarker measures the line in front of a picture, so that a caller can step
 * from one frame to the next. streamHeaderText goes the opposite way for a writer. The functions
 * share no state and touch no file; the bytes come from the caller.
 */
#include "y4mformat.h"

#include <stdio.h>
#include <string.h>

namespace y4m {

namespace {

struct ColourSpace {
  const char* name;
  Chroma chroma;
};

// Colour spaces with 8-bit samples; deeper variants ("422p10", "mono16")
// are refused by name below.
constexpr ColourSpace kColourSpaces[] = {
  {"420jpeg", Chroma::C420}, {"420paldv", Chroma::C420}, {"420mpeg2", Chroma::C420}, {"420", Chroma::C420},
  {"422", Chroma::C422},     {"444", Chroma::C444},      {"444alpha", Chroma::C444Alpha},
  {"mono", Chroma::Mono},    {"411", Chroma::C411},
};

// Folds a to capitals but not b, so b must be given in capitals. Both must hold n readable bytes.
bool lowerEquals(const char* a, const char* b, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != b[i]) return false;
  }
  return true;
}

// Decimal digits only, no sign, no overflow of 32 bits.
bool parseUnsigned(const char* p, size_t n, uint32_t* out)
{
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; 4294967296 passes
  // here and falls to the range test below. Leading zeros count towards the ten.
  if (n == 0 || n > 10) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + uint32_t(p[i] - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

std::string token(const char* p, size_t n) { return std::string(p, n > 40 ? 40 : n); }

} // namespace

// Fills a local record and copies it to out only on Ok, so a refused header leaves out as it was.
// why is written only for Bad.
Parse parseStreamHeader(const uint8_t* buf, size_t n, StreamHeader* out, std::string* why)
{
  const char* text = reinterpret_cast<const char*>(buf);
  size_t start;
  // The byte after the signature is tested as well: "YUV4MPEG3 W720" fits neither form and is
  // NotY4m, not Bad.
  if (n >= 10 && lowerEquals(text, "YUV4MPEG2", 9) && (text[9] == ' ' || text[9] == '\n'))
    start = 9;
  else if (n >= 9 && lowerEquals(text, "YUV4MPEG", 8) && text[8] == ' ')
    start = 8;
  else
    return Parse::NotY4m;
  const char* end = static_cast<const char*>(memchr(text, '\n', n));
  if (!end) {
    *why = "Stream header does not end within " + std::to_string(n) + " bytes";
    return Parse::Bad;
  }
  StreamHeader h;
  h.length = uint32_t(end - text + 1);
  bool haveW = false, haveH = false;
  const char* p = text + start;
  while (p < end) {
    while (p < end && *p == ' ') ++p;
    // q stops at the next space or at the line feed, so "W720" gives the key W and a value of
    // three characters.
    const char* q = p;
    while (q < end && *q != ' ') ++q;
    size_t len = size_t(q - p);
    if (len == 0) break;
    const char* v = p + 1;
    size_t vn = len - 1;
    switch (*p) {
    case 'W':
      if (!parseUnsigned(v, vn, &h.width)) {
        *why = "Bad width " + token(p, len);
        return Parse::Bad;
      }
      haveW = true;
      break;
    case 'H':
      if (!parseUnsigned(v, vn, &h.height)) {
        *why = "Bad height " + token(p, len);
        return Parse::Bad;
      }
      haveH = true;
      break;
    case 'F': {
      const char* colon = static_cast<const char*>(memchr(v, ':', vn));
      uint32_t num = 0, den = 0;
      // 0:0 passes while 30:0 and 0:1 are refused, so neither rate nor scale can be zero in an
      // accepted header.
      if (!colon || !parseUnsigned(v, size_t(colon - v), &num) ||
          !parseUnsigned(colon + 1, size_t(v + vn - colon - 1), &den) || (num == 0) != (den == 0)) {
        *why = "Bad frame rate " + token(p, len);
        return Parse::Bad;
      }
      // F0:0 is "unknown": the default rate stays.
      if (num) {
        h.rate = num;
        h.scale = den;
      }
      break;
    }
    case 'I':
      h.interlace = (vn >= 1 && (v[0] == 't' || v[0] == 'b' || v[0] == 'm')) ? v[0] : 'p';
      break;
    case 'C': {
      bool found = false;
      for (const ColourSpace& cs : kColourSpaces) {
        // The lengths must agree too, or a value that merely begins like a table name could match
        // it.
        if (strlen(cs.name) == vn && memcmp(cs.name, v, vn) == 0) {
          h.chroma = cs.chroma;
          found = true;
          break;
        }
      }
      if (!found) {
        *why = "Colour space " + token(p, len) + " is not supported (8-bit 4:2:0, 4:2:2, 4:4:4, 4:1:1 and mono are)";
        return Parse::Bad;
      }
      break;
    }
    case 'X': {
      // ffmpeg's range comment; other comments are skipped.
      static const char kFull[] = "COLORRANGE=FULL";
      if (vn == sizeof kFull - 1 && memcmp(v, kFull, vn) == 0) h.fullRange = true;
      break;
    }
    default: // A (pixel aspect) and unknown keys
      break;
    }
    p = q;
  }
  if (!haveW || !haveH) {
    *why = "Stream header without width or height";
    return Parse::Bad;
  }
  // 16384 x 16384 is 2^28 luma bytes; 4:4:4 with alpha has four such planes, 2^30, so the sums in
  // layoutOf stay within 32 bits.
  if (h.width == 0 || h.height == 0 || h.width > kMaxDimension || h.height > kMaxDimension) {
    *why = "Picture size " + std::to_string(h.width) + "x" + std::to_string(h.height) + " is out of range";
    return Parse::Bad;
  }
  if (h.width % 2) {
    // Frames are handed out as packed 4:2:2, which pairs the pixels of a row.
    *why = "Odd picture width " + std::to_string(h.width) + " is not supported";
    return Parse::Bad;
  }
  *out = h;
  return Parse::Ok;
}

Marker parseMarker(const uint8_t* buf, size_t n, bool atEnd, uint32_t* length)
{
  static const char kFrame[] = "FRAME";
  // Compares only the bytes there are. At the end of the file "FRA" or nothing at all is End,
  // while a wrong byte is Garbled however short the input.
  size_t head = n < 5 ? n : 5;
  if (memcmp(buf, kFrame, head) != 0) return Marker::Garbled;
  if (n < 6) return atEnd ? Marker::End : Marker::Garbled;
  if (buf[5] != '\n' && buf[5] != ' ') return Marker::Garbled;
  // Parameters are skipped up to the line feed: "FRAME Ip\n" gives a length of 9.
  const uint8_t* lf = static_cast<const uint8_t*>(memchr(buf + 5, '\n', n - 5));
  if (!lf) return atEnd ? Marker::End : Marker::Garbled;
  *length = uint32_t(lf - buf + 1);
  return Marker::Ok;
}

Layout layoutOf(Chroma chroma, uint32_t width, uint32_t height)
{
  Layout l{};
  // 720x480 in 4:2:0 has 345600 luma bytes and two chroma planes of 360x240, 86400 bytes each, so
  // a frame of 518400. The divisions below round up: 481 rows have 241 chroma rows.
  l.luma = width * height;
  switch (chroma) {
  case Chroma::C420: l.chromaW = (width + 1) / 2; l.chromaH = (height + 1) / 2; break;
  case Chroma::C422: l.chromaW = (width + 1) / 2; l.chromaH = height; break;
  case Chroma::C444:
  case Chroma::C444Alpha: l.chromaW = width; l.chromaH = height; break;
  case Chroma::C411: l.chromaW = (width + 3) / 4; l.chromaH = height; break;
  case Chroma::Mono: l.chromaW = 0; l.chromaH = 0; break;
  }
  l.chroma = l.chromaW * l.chromaH;
  l.frame = l.luma + 2 * l.chroma + (chroma == Chroma::C444Alpha ? l.luma : 0);
  return l;
}

std::string streamHeaderText(uint32_t width, uint32_t height, uint32_t rate, uint32_t scale, char interlace,
                             uint32_t sarNum, uint32_t sarDen, Chroma chroma)
{
  // 4:2:0 as ffmpeg names it when the chroma siting is not given.
  const char* space = chroma == Chroma::C420 ? "420jpeg" : chroma == Chroma::C444 ? "444" : "422";
  // Six numbers of ten digits and the longest colour name make 92 characters, so the line is not
  // cut.
  char text[160];
  snprintf(text, sizeof(text), "YUV4MPEG2 W%u H%u F%u:%u I%c A%u:%u C%s\n", width, height, rate, scale, interlace,
           sarNum, sarDen, space);
  return text;
}

} // namespace y4m
