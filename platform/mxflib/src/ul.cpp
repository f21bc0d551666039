// Labels, well-known keys, the bounded reader and BER lengths.
#include "mxflib.h"

#include <cstring>

namespace mxflib {

// Compares and prints 16-byte labels, recognises the keys the file and partition readers branch
// on, and decodes big-endian numbers and BER lengths from memory. The key tests read up to 16
// bytes without a size, so callers must have that many. ByteReader is the checked way through a
// buffer: after one read that does not fit, all later ones fail too.
UL::UL(const uint8_t* bytes) { std::memcpy(b, bytes, 16); }
bool UL::operator==(const UL& o) const { return std::memcmp(b, o.b, 16) == 0; }
bool UL::operator<(const UL& o) const { return std::memcmp(b, o.b, 16) < 0; }
bool UL::EqualsIgnoreVersion(const UL& o) const
{
  // Byte 7, the version, is left out, so labels that differ only there are equal here but not
  // under operator==.
  return std::memcmp(b, o.b, 7) == 0 && std::memcmp(b + 8, o.b + 8, 8) == 0;
}
std::string UL::GetString() const { return ULText(b); }

std::string ULText(const uint8_t* p)
{
  // Labels are compared as text all through the parse: formatted by hand,
  // not by printf.
  static const char kHex[] = "0123456789abcdef";
  // Both forms need 38 characters: 32 hex digits, 4 separators and 2 brackets.
  char s[40];
  size_t n = 0;
  auto hex = [&](uint8_t v) {
    s[n++] = kHex[v >> 4];
    s[n++] = kHex[v & 15];
  };
  if (p[0] & 0x80) {
    // A UUID: its two halves swapped, grouped 4-2-2-2-6.
    static const uint8_t kOrder[16] = {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7};
    s[n++] = '{';
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) s[n++] = '-';
      hex(p[kOrder[i]]);
    }
    s[n++] = '}';
  } else {
    s[n++] = '[';
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 12) s[n++] = '.';
      hex(p[i]);
    }
    s[n++] = ']';
  }
  return std::string(s, n);
}

namespace {
const uint8_t kPackPrefix[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
}

bool IsPartitionPackKey(const uint8_t* k)
{
  // Byte 13 tells header (2), body (3) and footer (4) apart; byte 14 is the open or closed,
  // incomplete or complete status, 1 to 4.
  return std::memcmp(k, kPackPrefix, 13) == 0 && k[13] >= 0x02 && k[13] <= 0x04 && k[14] >= 0x01 && k[14] <= 0x04 &&
         k[15] == 0;
}
bool IsFooterPartitionKey(const uint8_t* k) { return IsPartitionPackKey(k) && k[13] == 0x04; }
bool IsPrimerKey(const uint8_t* k) { return std::memcmp(k, kPackPrefix, 13) == 0 && k[13] == 0x05 && k[14] == 0x01; }
bool IsRIPKey(const uint8_t* k) { return std::memcmp(k, kPackPrefix, 13) == 0 && k[13] == 0x11 && k[14] == 0x01; }
bool IsFillKey(const uint8_t* k)
{
  static const uint8_t fill[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x00,
                                   0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
  // The version in byte 7 is skipped, so fill written with another version is still recognised.
  return std::memcmp(k, fill, 7) == 0 && std::memcmp(k + 8, fill + 8, 8) == 0;
}
bool IsIndexSegmentKey(const uint8_t* k)
{
  static const uint8_t seg[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                  0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
  return std::memcmp(k, seg, 5) == 0 && (k[5] == 0x53 || k[5] == 0x13) && std::memcmp(k + 6, seg + 6, 10) == 0;
}
bool IsAafRootKey(const uint8_t* k)
{
  static const uint8_t root[16] = {0x80, 0x53, 0x08, 0x00, 0x36, 0x21, 0x08, 0x04,
                                   0xb3, 0xb3, 0x98, 0xa5, 0x1c, 0x90, 0x11, 0xd4};
  return std::memcmp(k, root, 16) == 0;
}

bool IsLocalSetKey(const uint8_t* k)
{
  return k[0] == 0x06 && k[1] == 0x0e && k[2] == 0x2b && k[3] == 0x34 && k[4] == 0x02 && (k[5] == 0x53 || k[5] == 0x13);
}

bool ByteReader::Need(size_t n)
{
  // A failure sticks: m_ok stays false, so a parser may read several fields and still find out
  // afterwards. The position does not move on failure, and the number readers return 0, which
  // alone does not prove an error.
  if (!m_ok || Remaining() < n) {
    m_ok = false;
    return false;
  }
  return true;
}
bool ByteReader::Skip(size_t n)
{
  if (!Need(n)) return false;
  m_pos += n;
  return true;
}
uint8_t ByteReader::U8() { return Need(1) ? m_p[m_pos++] : 0; }
uint16_t ByteReader::U16()
{
  if (!Need(2)) return 0;
  uint16_t v = static_cast<uint16_t>((m_p[m_pos] << 8) | m_p[m_pos + 1]);
  m_pos += 2;
  return v;
}
uint32_t ByteReader::U32()
{
  if (!Need(4)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | m_p[m_pos + i];
  m_pos += 4;
  return v;
}
uint64_t ByteReader::U64()
{
  if (!Need(8)) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | m_p[m_pos + i];
  m_pos += 8;
  return v;
}
// Points into the caller's buffer without copying, so the result is valid only as long as that
// buffer.
const uint8_t* ByteReader::Bytes(size_t n)
{
  if (!Need(n)) return nullptr;
  const uint8_t* p = m_p + m_pos;
  m_pos += n;
  return p;
}

// Returns the length, or -1 with *fieldSize set to 0. The bytes 83 00 10 00 announce 3 length
// bytes and give 4096 with a field size of 4; a first byte below 0x80 is itself the length.
Length ReadBER(const uint8_t* p, size_t avail, size_t* fieldSize, size_t maxSize)
{
  if (fieldSize) *fieldSize = 0;
  if (avail == 0 || maxSize == 0) return -1;
  uint8_t first = p[0];
  if (first < 0x80) {
    if (fieldSize) *fieldSize = 1;
    return first;
  }
  size_t n = first & 0x7f;
  if (n == 0 || n > 8 || 1 + n > maxSize || 1 + n > avail) return -1;
  uint64_t v = 0;
  for (size_t i = 1; i <= n; ++i) v = (v << 8) | p[i];
  // Eight length bytes can hold more than a signed Length, and such a value would turn negative in
  // the cast.
  if (v > static_cast<uint64_t>(INT64_MAX)) return -1;
  if (fieldSize) *fieldSize = 1 + n;
  return static_cast<Length>(v);
}

}  // namespace mxflib
