// Timecode conversions of the TCConv layer: frame counts, texts, binary and
// BCD forms, user bits, and the ordinal table. Integer arithmetic only, no
// look-up tables beyond the type list, no allocation.
#include "tcconv.h"

#include <cstring>

namespace {

// How a type code counts: frames a second and frame numbers dropped at the
// start of each minute not divisible by ten.
struct Rate {
  uint32_t fps;
  uint32_t drop;
};

struct TypeEntry {
  uint8_t code;
  Rate rate;
};

constexpr TypeEntry kTypes[] = {
    {1, {24, 0}},   {2, {30, 0}},   {4, {30, 2}},    {8, {25, 0}},
    {16, {50, 0}},  {32, {60, 4}},  {34, {60, 4}},   {64, {60, 0}},
    {68, {100, 0}}, {69, {100, 0}}, {128, {24, 0}},  {132, {24, 0}},
};

constexpr Rate kDefaultRate = {30, 0};  // type 0 and unknown codes count as 2

Rate rateOf(uint32_t typeWord) {
  const uint32_t code = typeWord & TCCONV_TYPE_MASK;
  for (const TypeEntry& t : kTypes)
    if (t.code == code) return t.rate;
  return kDefaultRate;
}

uint32_t framesPerDay(Rate r) {
  if (r.drop == 0) return 86400u * r.fps;
  // 144 ten-minute blocks, each missing 9 minutes' worth of dropped numbers.
  return 144u * (600u * r.fps - 9u * r.drop);
}

struct Labels {
  uint32_t h, m, s, f;
};

// Frame count (any value; wrapped into the day) to the timecode labels.
Labels labelsOf(uint32_t frames, Rate r) {
  uint32_t n = frames % framesPerDay(r);
  if (r.drop != 0) {
    const uint32_t perTen = 600u * r.fps - 9u * r.drop;
    const uint32_t perMinute = 60u * r.fps - r.drop;
    const uint32_t tens = n / perTen;
    const uint32_t rest = n % perTen;
    n += 9u * r.drop * tens;
    if (rest > r.drop) n += r.drop * ((rest - r.drop) / perMinute);
  }
  Labels l;
  l.f = n % r.fps;
  n /= r.fps;
  l.s = n % 60u;
  n /= 60u;
  l.m = n % 60u;
  l.h = n / 60u;
  return l;
}

// Timecode labels to the frame count; TCCONV_ERROR when a label is out of
// range. A label that drop-frame counting skips reads as the next frame.
uint32_t framesOf(Labels l, Rate r) {
  if (l.h > 23 || l.m > 59 || l.s > 59 || l.f >= r.fps) return TCCONV_ERROR;
  uint32_t f = l.f;
  const uint32_t minutes = 60u * l.h + l.m;
  uint32_t dropped = 0;
  if (r.drop != 0) {
    if (l.s == 0 && f < r.drop && l.m % 10u != 0) f = r.drop;
    dropped = r.drop * (minutes - minutes / 10u);
  }
  return (60u * minutes + l.s) * r.fps + f - dropped;
}

// SMPTE 12M packed word. 50 and 60 fps carry the frame pair and a field
// mark (hours bit 7 at 50, seconds bit 7 at 60, as libavutil does); 100 fps
// spends the whole frames byte on its two digits.
uint32_t bcd2(uint32_t v) { return ((v / 10u) << 4) | (v % 10u); }

uint32_t packBcd(Labels l, Rate r) {
  uint32_t frames = l.f;
  uint32_t mark = 0;
  if (r.fps == 50 || r.fps == 60) {
    if (frames & 1u) mark = (r.fps == 50) ? 0x80000000u : 0x8000u;
    frames >>= 1;
  }
  uint32_t w = bcd2(frames) | (bcd2(l.s) << 8) | (bcd2(l.m) << 16) | (bcd2(l.h) << 24) | mark;
  if (r.drop != 0) w |= 0x40u;
  return w;
}

uint32_t unpackBcd(uint32_t w, Rate r) {
  const uint32_t fu = w & 0xFu, su = (w >> 8) & 0xFu, mu = (w >> 16) & 0xFu, hu = (w >> 24) & 0xFu;
  const uint32_t ft = (r.fps == 100) ? ((w >> 4) & 0xFu) : ((w >> 4) & 0x3u);
  if (fu > 9 || su > 9 || mu > 9 || hu > 9 || ft > 9) return TCCONV_ERROR;
  Labels l;
  l.f = ft * 10u + fu;
  l.s = ((w >> 12) & 0x7u) * 10u + su;
  l.m = ((w >> 20) & 0x7u) * 10u + mu;
  l.h = ((w >> 28) & 0x3u) * 10u + hu;
  if (r.fps == 50 || r.fps == 60) {
    if (l.f >= r.fps / 2u) return TCCONV_ERROR;
    const uint32_t mark = (r.fps == 50) ? (w & 0x80000000u) : (w & 0x8000u);
    l.f = 2u * l.f + (mark ? 1u : 0u);
  }
  return framesOf(l, r);
}

enum class Form { Text, Bytes, BcdWord, BcdText };

Form formOf(uint32_t format) {
  if (format & TCCONV_FMT_BCD) return (format & TCCONV_FMT_TEXT) ? Form::BcdText : Form::BcdWord;
  if (format & TCCONV_FMT_TEXT) return Form::Text;
  if (format & (TCCONV_FMT_BYTES | TCCONV_FMT_HMSF)) return Form::Bytes;
  return Form::Text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A timecode or user-bits text ends at the end of the string or a double
// quote, optionally after blanks; anything else after it makes it malformed.
bool isStop(char c) { return c == '\0' || c == '"' || isBlank(c); }

bool endsHere(const char* p) {
  while (isBlank(*p)) ++p;
  return *p == '\0' || *p == '"';
}

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

const char kHex[] = "0123456789ABCDEF";

void putHexByte(char* p, uint32_t v) {
  p[0] = kHex[(v >> 4) & 0xFu];
  p[1] = kHex[v & 0xFu];
}

void put2(char* p, uint32_t v) {
  p[0] = static_cast<char>('0' + v / 10u);
  p[1] = static_cast<char>('0' + v % 10u);
}

uint32_t readLe32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void writeLe32(char* p, uint32_t w) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((w >> (8 * i)) & 0xFFu);
}

// Up to four groups of digits, right-aligned: the last group is the lowest
// field. A single group of up to eight digits is split into pairs from the
// right. base 10 for timecodes, 16 for user bits; false when malformed.
bool parseGroups(const char* p, uint32_t base, uint32_t fields[4]) {
  uint32_t groups[4] = {0, 0, 0, 0};
  uint32_t digitsIn[4] = {0, 0, 0, 0};
  uint32_t n = 0;  // index of the current group
  for (;; ++p) {
    const char c = *p;
    const int v = (base == 16) ? hexValue(c) : (isDigit(c) ? c - '0' : -1);
    if (v >= 0) {
      if (++digitsIn[n] > 8) return false;
      groups[n] = groups[n] * base + static_cast<uint32_t>(v);
      continue;
    }
    if (isStop(c)) {
      if (!endsHere(p)) return false;
      break;
    }
    const bool sep = (base == 16) ? (c == ':' || c == '.' || c == ';' || c == ',' || c == '-')
                                  : (c == ':' || c == ';' || c == '.' || c == ',');
    if (!sep || digitsIn[n] == 0 || n == 3) return false;
    ++n;
  }
  if (digitsIn[n] == 0) return false;
  fields[0] = fields[1] = fields[2] = fields[3] = 0;
  if (n == 0) {  // digits only: pairs from the right
    const uint32_t v = groups[0];
    const uint32_t pairBase = base * base;
    fields[3] = v % pairBase;
    fields[2] = (v / pairBase) % pairBase;
    fields[1] = (v / (pairBase * pairBase)) % pairBase;
    fields[0] = v / (pairBase * pairBase * pairBase);
    return true;
  }
  for (uint32_t i = 0; i <= n; ++i) {
    if (digitsIn[i] > 2) return false;
    fields[3 - n + i] = groups[i];
  }
  return true;
}

uint32_t parseTimecodeText(const char* text, Rate r) {
  uint32_t f[4];
  if (!parseGroups(skipBlanks(text), 10, f)) return TCCONV_ERROR;
  return framesOf(Labels{f[0], f[1], f[2], f[3]}, r);
}

uint32_t parseBcdText(const char* text, Rate r) {
  const char* p = skipBlanks(text);
  uint32_t bytes[4];
  for (uint32_t i = 0; i < 4; ++i) {
    const int hi = hexValue(p[0]);
    if (hi < 0) return TCCONV_ERROR;
    const int lo = hexValue(p[1]);
    if (lo < 0) return TCCONV_ERROR;
    bytes[i] = static_cast<uint32_t>(hi * 16 + lo);
    p += 2;
  }
  if (!endsHere(p)) return TCCONV_ERROR;
  return unpackBcd(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24), r);
}

}  // namespace

extern "C" {

uint32_t tcconvDayLastFrame(uint32_t type) { return framesPerDay(rateOf(type)) - 1u; }

uint32_t tcconvWrapFrames(uint32_t frames, uint32_t type) { return frames % framesPerDay(rateOf(type)); }

uint32_t tcconvFramesToBcd(uint32_t frames, uint32_t type) {
  const Rate r = rateOf(type);
  return packBcd(labelsOf(frames, r), r);
}

uint32_t tcconvBcdToFrames(uint32_t bcd, uint32_t type) { return unpackBcd(bcd, rateOf(type)); }

uint32_t tcconvTextToFrames(const char* text, uint32_t format, uint32_t* frames) {
  if (text == nullptr) return TCCONV_ERROR;
  const Rate r = rateOf(format);
  uint32_t result = TCCONV_ERROR;
  switch (formOf(format)) {
    case Form::BcdWord:
      result = unpackBcd(readLe32(text), r);
      break;
    case Form::BcdText:
      result = parseBcdText(text, r);
      break;
    case Form::Bytes: {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
      result = framesOf(Labels{b[0], b[1], b[2], b[3]}, r);
      break;
    }
    case Form::Text:
      result = parseTimecodeText(text, r);
      break;
  }
  if (result != TCCONV_ERROR && frames != nullptr) *frames = result;
  return result;
}

uint32_t tcconvFramesToText(uint32_t frames, uint32_t format, char* out) {
  if (out == nullptr) return 0;
  const Rate r = rateOf(format);
  const Labels l = labelsOf(frames, r);
  switch (formOf(format)) {
    case Form::BcdWord:
      writeLe32(out, packBcd(l, r));
      return 4;
    case Form::BcdText: {
      const uint32_t w = packBcd(l, r);
      for (uint32_t i = 0; i < 4; ++i) putHexByte(out + 2 * i, w >> (8 * i));
      out[8] = '\0';
      return 8;
    }
    case Form::Bytes:
      out[0] = static_cast<char>(l.h);
      out[1] = static_cast<char>(l.m);
      out[2] = static_cast<char>(l.s);
      out[3] = static_cast<char>(l.f);
      return 4;
    case Form::Text:
      break;
  }
  put2(out, l.h);
  out[2] = ':';
  put2(out + 3, l.m);
  out[5] = ':';
  put2(out + 6, l.s);
  out[8] = r.drop ? ';' : ':';
  put2(out + 9, l.f);
  out[11] = '\0';
  return 11;
}

uint32_t tcconvTextToUserBits(const char* text, uint32_t format, uint32_t* userBits) {
  if (text == nullptr) return TCCONV_ERROR;
  uint32_t value;
  if (!(format & TCCONV_FMT_TEXT) && (format & (TCCONV_FMT_BYTES | TCCONV_FMT_HMSF))) {
    value = readLe32(text);
  } else {
    const char* p = skipBlanks(text);
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexValue(p[2]) >= 0) p += 2;
    uint32_t f[4];
    if (!parseGroups(p, 16, f)) return TCCONV_ERROR;
    value = (f[0] << 24) | (f[1] << 16) | (f[2] << 8) | f[3];
  }
  if (userBits != nullptr) *userBits = value;
  return 0;
}

uint32_t tcconvCodeToText(uint32_t code, uint32_t format, char* out) {
  if (out == nullptr) return 0;
  if (format & TCCONV_FMT_USERBITS) {
    for (uint32_t i = 0; i < 4; ++i) {
      putHexByte(out + 3 * i, code >> (24 - 8 * i));
      out[3 * i + 2] = ':';
    }
    out[11] = '\0';
    return 11;
  }
  bool printable = true;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t c = (code >> (8 * i)) & 0xFFu;
    printable = printable && c >= 0x20 && c < 0x7F;
  }
  if (printable) {
    for (uint32_t i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (8 * i)) & 0xFFu);
    out[4] = '\0';
    return 4;
  }
  out[0] = '0';
  out[1] = 'x';
  for (uint32_t i = 0; i < 4; ++i) putHexByte(out + 2 + 2 * i, code >> (24 - 8 * i));
  out[10] = '\0';
  return 10;
}

TcconvProc tcconvProc(int ordinal) {
  switch (ordinal) {
    case 5: return reinterpret_cast<TcconvProc>(&tcconvDayLastFrame);
    case 6: return reinterpret_cast<TcconvProc>(&tcconvTextToFrames);
    case 7: return reinterpret_cast<TcconvProc>(&tcconvFramesToText);
    case 8: return reinterpret_cast<TcconvProc>(&tcconvTextToUserBits);
    case 9: return reinterpret_cast<TcconvProc>(&tcconvCodeToText);
    case 12: return reinterpret_cast<TcconvProc>(&tcconvWrapFrames);
    default: return nullptr;
  }
}

}  // extern "C"
