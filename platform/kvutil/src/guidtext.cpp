// GUID text conversion.
#include <ctype.h>
#include <string.h>

#include "kvguidtext.h"

namespace {

// Dashes after these byte counts.
bool dashAfter(int byte) { return byte == 4 || byte == 6 || byte == 8 || byte == 10; }

int hexValue(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int strSetGUID(const uint8_t* guid, char* out, uint32_t capacity)
{
  if (!guid || !out || capacity < KV_GUID_TEXT_CHARS + 1) return -1;
  static const char kHex[] = "0123456789ABCDEF";
  char* p = out;
  for (int i = 0; i < 16; ++i) {
    if (dashAfter(i)) *p++ = '-';
    *p++ = kHex[guid[i] >> 4];
    *p++ = kHex[guid[i] & 0xF];
  }
  *p = 0;
  return 0;
}

int strGetGUID(const char* text, uint8_t* guid)
{
  if (!text || !guid) return -1;
  const size_t n = strlen(text);
  const bool braces = n == KV_GUID_TEXT_CHARS + 2 && text[0] == '{' && text[n - 1] == '}';
  if (n != KV_GUID_TEXT_CHARS && !braces) return -1;
  const char* p = text + (braces ? 1 : 0);
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    if (dashAfter(i) && *p++ != '-') return -1;
    const int hi = hexValue(p[0]);
    const int lo = hexValue(p[1]);
    if (hi < 0 || lo < 0) return -1;
    bytes[i] = uint8_t(hi << 4 | lo);
    p += 2;
  }
  memcpy(guid, bytes, 16);
  return 0;
}
