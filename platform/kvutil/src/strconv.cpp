// UTF-8, UTF-16 and Latin-1 conversions with bounded output.
#include "kvstr.h"

#include <cstddef>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

template <class Unit>
size_t lengthOf(const Unit* s, int32_t n)
{
  if (n >= 0) return static_cast<size_t>(n);
  size_t len = 0;
  while (s[len]) ++len;
  return len;
}

// Decoders: take one character from s[i..n), advancing i.
struct Utf16In {
  const char16_t* s;
  char32_t next(size_t& i, size_t n) const
  {
    char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(s[i]) - 0xDC00);
      ++i;
      return cp;
    }
    return kReplacement;  // lone surrogate
  }
};

struct Utf8In {
  const unsigned char* s;
  // Malformed input gives one U+FFFD per maximal ill-formed part.
  char32_t next(size_t& i, size_t n) const
  {
    unsigned char b = s[i++];
    if (b < 0x80) return b;
    int more;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // not beyond U+10FFFF
    } else {
      return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
      if (i >= n) return kReplacement;
      unsigned char c = s[i];
      if (c < lo || c > hi) return kReplacement;
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
      ++i;
    }
    return cp;
  }
};

// A wide character of 32 bits: surrogates and values beyond U+10FFFF are
// invalid.
struct Utf32In {
  const wchar_t* s;
  char32_t next(size_t& i, size_t) const
  {
    const uint32_t c = static_cast<uint32_t>(s[i++]);
    return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? kReplacement : static_cast<char32_t>(c);
  }
};

struct Latin1In {
  const unsigned char* s;
  char32_t next(size_t& i, size_t) const { return s[i++]; }
};

// Encoders: the units of one character.
struct Utf8Out {
  using Unit = char;
  static int encode(char32_t cp, char* u)
  {
    if (cp < 0x80) {
      u[0] = static_cast<char>(cp);
      return 1;
    }
    if (cp < 0x800) {
      u[0] = static_cast<char>(0xC0 | (cp >> 6));
      u[1] = static_cast<char>(0x80 | (cp & 0x3F));
      return 2;
    }
    if (cp < 0x10000) {
      u[0] = static_cast<char>(0xE0 | (cp >> 12));
      u[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      u[2] = static_cast<char>(0x80 | (cp & 0x3F));
      return 3;
    }
    u[0] = static_cast<char>(0xF0 | (cp >> 18));
    u[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    u[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
  }
};

struct Utf16Out {
  using Unit = char16_t;
  static int encode(char32_t cp, char16_t* u)
  {
    if (cp < 0x10000) {
      u[0] = static_cast<char16_t>(cp);
      return 1;
    }
    cp -= 0x10000;
    u[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    u[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
  }
};

struct Utf32Out {
  using Unit = wchar_t;
  static int encode(char32_t cp, wchar_t* u)
  {
    u[0] = static_cast<wchar_t>(cp);
    return 1;
  }
};

struct Latin1Out {
  using Unit = char;
  static int encode(char32_t cp, char* u)
  {
    u[0] = cp <= 0xFF ? static_cast<char>(cp) : '?';
    return 1;
  }
};

template <class In, class Out>
int32_t convert(const In& in, size_t n, typename Out::Unit* dst, uint32_t capacity)
{
  size_t need = 0, written = 0;
  bool full = false;
  size_t i = 0;
  while (i < n) {
    typename Out::Unit units[4];
    int k = Out::encode(in.next(i, n), units);
    need += static_cast<size_t>(k);
    if (!full && dst && written + static_cast<size_t>(k) + 1 <= capacity) {
      for (int j = 0; j < k; ++j) dst[written++] = units[j];
    } else {
      full = true;  // nothing after a character that did not fit
    }
  }
  if (dst && capacity) dst[written] = 0;
  return need > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(need);
}

char* mapAscii(char* text, char from, char to)
{
  if (!text) return nullptr;
  for (char* p = text; *p; ++p)
    if (*p >= from && *p <= static_cast<char>(from + 25)) *p = static_cast<char>(*p - from + to);
  return text;
}

}  // namespace

extern "C" {

char* kvStrToLower(char* text) { return mapAscii(text, 'A', 'a'); }

char* kvStrToUpper(char* text) { return mapAscii(text, 'a', 'A'); }

int32_t kvStr_UTF16_to_UTF8(const char16_t* source, int32_t sourceLength, char* destination, uint32_t capacity)
{
  if (!source) {
    if (destination && capacity) destination[0] = 0;
    return -1;
  }
  return convert<Utf16In, Utf8Out>(Utf16In{source}, lengthOf(source, sourceLength), destination, capacity);
}

int32_t kvStr_UTF8_to_UTF16(const char* source, int32_t sourceLength, char16_t* destination, uint32_t capacity)
{
  if (!source) {
    if (destination && capacity) destination[0] = 0;
    return -1;
  }
  return convert<Utf8In, Utf16Out>(Utf8In{reinterpret_cast<const unsigned char*>(source)},
                                   lengthOf(source, sourceLength), destination, capacity);
}

int32_t kvStr_UTF16_to_ANSI(const char16_t* source, int32_t sourceLength, char* destination, uint32_t capacity)
{
  if (!source) {
    if (destination && capacity) destination[0] = 0;
    return -1;
  }
  return convert<Utf16In, Latin1Out>(Utf16In{source}, lengthOf(source, sourceLength), destination, capacity);
}

int32_t kvStr_ANSI_to_UTF16(const char* source, int32_t sourceLength, char16_t* destination, uint32_t capacity)
{
  if (!source) {
    if (destination && capacity) destination[0] = 0;
    return -1;
  }
  return convert<Latin1In, Utf16Out>(Latin1In{reinterpret_cast<const unsigned char*>(source)},
                                     lengthOf(source, sourceLength), destination, capacity);
}

int32_t kvStr_UTF8_to_ANSI(const char* source, int32_t sourceLength, char* destination, uint32_t capacity)
{
  if (!source) {
    if (destination && capacity) destination[0] = 0;
    return -1;
  }
  return convert<Utf8In, Latin1Out>(Utf8In{reinterpret_cast<const unsigned char*>(source)},
                                    lengthOf(source, sourceLength), destination, capacity);
}

int32_t kvStr_ANSI_to_UTF8(const char* source, int32_t sourceLength, char* destination, uint32_t capacity)
{
  if (!source) {
    if (destination && capacity) destination[0] = 0;
    return -1;
  }
  return convert<Latin1In, Utf8Out>(Latin1In{reinterpret_cast<const unsigned char*>(source)},
                                    lengthOf(source, sourceLength), destination, capacity);
}

int32_t kvStr_UTF8_to_wide(const char* source, int32_t sourceLength, wchar_t* destination, uint32_t capacity)
{
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    return kvStr_UTF8_to_UTF16(source, sourceLength, reinterpret_cast<char16_t*>(destination), capacity);
  } else {
    if (!source) {
      if (destination && capacity) destination[0] = 0;
      return -1;
    }
    return convert<Utf8In, Utf32Out>(Utf8In{reinterpret_cast<const unsigned char*>(source)},
                                     lengthOf(source, sourceLength), destination, capacity);
  }
}

int32_t kvStr_wide_to_UTF8(const wchar_t* source, int32_t sourceLength, char* destination, uint32_t capacity)
{
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    return kvStr_UTF16_to_UTF8(reinterpret_cast<const char16_t*>(source), sourceLength, destination, capacity);
  } else {
    if (!source) {
      if (destination && capacity) destination[0] = 0;
      return -1;
    }
    return convert<Utf32In, Utf8Out>(Utf32In{source}, lengthOf(source, sourceLength), destination, capacity);
  }
}

int32_t kvStr_wchar_to_UTF8(const char16_t* source, int32_t sourceLength, char* destination, uint32_t capacity)
{
  return kvStr_UTF16_to_UTF8(source, sourceLength, destination, capacity);
}

int32_t kvStr_wchar_to_ANSI(const char16_t* source, int32_t sourceLength, char* destination, uint32_t capacity)
{
  return kvStr_UTF16_to_ANSI(source, sourceLength, destination, capacity);
}

int32_t kvStr_ANSI_to_wchar(const char* source, int32_t sourceLength, char16_t* destination, uint32_t capacity)
{
  return kvStr_ANSI_to_UTF16(source, sourceLength, destination, capacity);
}

int32_t kvStr_UTF8_to_wchar(const char* source, int32_t sourceLength, char16_t* destination, uint32_t capacity)
{
  return kvStr_UTF8_to_UTF16(source, sourceLength, destination, capacity);
}

}  // extern "C"
