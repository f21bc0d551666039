// RP 188 holder operations of the capture and playout steps: validity, the
// camera record flag and clip names, and writing a count back into the 64
// bits with their flag and parity bits.
#include "devio_rp188.h"

#include "tcconv.h"

namespace {

constexpr uint32_t kUserBits = 0xF0F0F0F0u;
constexpr uint32_t kDropFrame = 0x400u;   // low word bit 10

uint32_t bitCount(uint32_t w)
{
  uint32_t n = 0;
  for (; w; w &= w - 1) ++n;
  return n;
}

// Only letters, digits and '_' reach a recording's name; a value the bits
// spell outside them (a damaged or foreign word) becomes '_'.
char nameChar(int c)
{
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return char(c);
  return '_';
}

char idChar(uint32_t v) { return nameChar(v < 26 ? int('A' + v) : int('0' + v)); }

} // namespace

bool CKVRP188::HasTimecode() const
{
  if (m_dbb == 0xFFFFFFFFu) return true;
  const uint32_t source = m_dbb & 0xFFu;
  return m_dbb != 0 && source != 0x80u && source != 0xFFu;
}

bool CKVRP188::IsVitc() const
{
  const uint32_t source = m_dbb & 0xFFu;
  return source == 1 || source == 2;
}

bool CKVRP188::IsRecordFlagSet() const { return (m_field1Low & 0x80u) ? (m_field2Low & 0x80u) != 0 : false; }

void CKVRP188::SetUserBits(uint32_t ub)
{
  uint32_t lo = 0, hi = 0;
  for (int g = 0; g < 4; ++g) {
    lo |= ((ub >> (4 * g)) & 0xFu) << (8 * g + 4);
    hi |= ((ub >> (4 * g + 16)) & 0xFu) << (8 * g + 4);
  }
  m_low = (m_low & ~kUserBits) | lo;
  m_high = (m_high & ~kUserBits) | hi;
}

uint32_t CKVRP188::Parity() const { return (bitCount(m_low) + bitCount(m_high)) & 1u; }

bool CKVRP188::SetFrames(int32_t frames, int32_t type)
{
  if (type == -1) {
    type = m_type;
    if (type == 2 || type == 4) type = (m_low & kDropFrame) ? 4 : 2;
  }
  if (frames < 0) return false;
  const uint32_t bcd = tcconvFramesToBcd(uint32_t(frames), uint32_t(type));
  if (bcd == TCCONV_ERROR) return false;
  const uint32_t f = bcd & 0xFFu, s = (bcd >> 8) & 0xFFu, m = (bcd >> 16) & 0xFFu, h = (bcd >> 24) & 0xFFu;
  uint32_t lo = m_low & kUserBits, hi = m_high & kUserBits;
  lo |= (f & 0xFu) | ((f >> 4) & 0x3u) << 8 | (s & 0xFu) << 16 | ((s >> 4) & 0x7u) << 24;
  hi |= (m & 0xFu) | ((m >> 4) & 0x7u) << 8 | (h & 0xFu) << 16 | ((h >> 4) & 0x7u) << 24;
  // The drop-frame flag goes in before the parity is taken: set after it,
  // every drop-frame word would carry the wrong parity.
  if (type == 4) lo |= kDropFrame;
  m_low = lo;
  m_high = hi;
  // The last flag goes into Hi bit 26 (binary group flag 1, free above the
  // two hour-tens bits): bit 28 would be the low bit of user-bit group 8,
  // and every timecode written would change the user bits it carries. A
  // parity bit takes the parity of every other bit written so far.
  constexpr int kLastFlag = 26;
  auto parityInto = [this](uint32_t& word, int bit) {
    word &= ~(1u << bit);
    word |= Parity() << bit;
  };
  switch (type) {
  case 16:
    m_high |= 1u << 11;
    parityInto(m_high, kLastFlag);
    break;
  case 32:
  case 64:
    parityInto(m_low, 27);
    m_high |= 1u << kLastFlag;
    break;
  case 8:
    m_high |= 1u << 27;
    m_high |= 1u << 11;
    parityInto(m_high, kLastFlag);
    break;
  default:
    m_high |= 1u << 27;
    parityInto(m_low, 27);
    m_high |= 1u << kLastFlag;
    break;
  }
  return true;
}

bool CKVRP188::GetClipName(char* out) const
{
  const uint32_t l1 = m_field1Low, h1 = m_field1High, l2 = m_field2Low, h2 = m_field2High;
  const char letter = nameChar(int('A' + (h1 >> 28) + ((h1 >> 3) & 0x10u)));
  char reel[3], clip[3];
  const int shifts[3] = {28, 20, 12};
  for (int i = 0; i < 3; ++i) {
    reel[i] = nameChar(int('0' + ((l1 >> shifts[i]) & 0xFu)));
    clip[i] = nameChar(int('0' + ((l2 >> shifts[i]) & 0xFu)));
  }
  const char c1 = idChar(((h2 >> 10) & 0x30u) + (h2 >> 28));
  const char c2 = idChar(((h2 >> 8) & 0x30u) + ((h2 >> 20) & 0xFu));
  const uint32_t month = (h1 >> 12) & 0xFu, day = ((h1 >> 20) & 0xFu) + ((h1 >> 2) & 0x10u);
  char* s = out;
  *s++ = letter;
  for (char c : reel) *s++ = c;
  *s++ = clip[1];
  *s++ = clip[2];
  *s++ = c1;
  *s++ = c2;
  *s = '\0';
  s = out + 9;
  *s++ = letter;
  for (char c : reel) *s++ = c;
  *s++ = '_';
  *s++ = 'C';
  for (char c : clip) *s++ = c;
  *s++ = '_';
  *s++ = char('0' + month / 10);
  *s++ = char('0' + month % 10);
  *s++ = char('0' + day / 10);
  *s++ = char('0' + day % 10);
  *s++ = c1;
  *s++ = c2;
  *s = '\0';
  return true;
}
