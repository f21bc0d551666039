// Track language codes as 16-bit numbers.
#include "kvlang.h"

namespace {

// Letter a..z (any case) as 1..26, else 0.
unsigned letter(char c)
{
  if (c >= 'a' && c <= 'z') return unsigned(c - 'a' + 1);
  if (c >= 'A' && c <= 'Z') return unsigned(c - 'A' + 1);
  return 0;
}

} // namespace

extern "C" uint16_t kvOSLangStrToID(const char* text)
{
  if (!text) return 0;
  const unsigned a = letter(text[0]);
  const unsigned b = a ? letter(text[1]) : 0;
  const unsigned c = b ? letter(text[2]) : 0;
  if (!c || text[3] != 0) return 0;
  const uint16_t id = uint16_t(a << 10 | b << 5 | c);
  return id == ((21u << 10) | (14u << 5) | 4u) ? 0 : id; // "und" names no language
}

extern "C" int kvOSLangIDToStr(uint32_t id, char* text, uint32_t capacity)
{
  if (!text || capacity == 0) return 0;
  text[0] = 0;
  if (capacity < 4 || id == 0 || id > 0x7FFF) return 0;
  const unsigned l[3] = {(id >> 10) & 31, (id >> 5) & 31, id & 31};
  for (unsigned v : l)
    if (v < 1 || v > 26) return 0;
  for (int i = 0; i < 3; ++i) text[i] = char('a' + l[i] - 1);
  text[3] = 0;
  return 1;
}
