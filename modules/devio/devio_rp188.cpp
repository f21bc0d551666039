// SMPTE RP 188 timecode holder.
#include "devio_rp188.h"

#include <string.h>

#include "tcconv.h"

namespace {

constexpr uint32_t kDropFrame = 0x400u; // SMPTE 12M bit 10
constexpr uint32_t kField2 = 0x10u;

bool followsDropFlag(int32_t type) { return type == 2 || type == 4; }

// The four user-bit nibbles of one half (bits 4-7, 12-15, 20-23, 28-31).
uint32_t userNibbles(uint32_t w)
{
  // Closes the gaps between the user-bit nibbles, lowest first: 0x40302010 gives 0x4321.
  return ((w >> 4) & 0xFu) | ((w >> 8) & 0xF0u) | ((w >> 12) & 0xF00u) | ((w >> 16) & 0xF000u);
}

} // namespace

CKVRP188::CKVRP188()
    : m_type(2), m_dbb(0), m_low(0), m_high(0), m_field1Low(0), m_field1High(0), m_field2Low(0), m_field2High(0)
{
  memset(m_reserved, 0, sizeof(m_reserved));
}

CKVRP188::~CKVRP188() {}

void CKVRP188::Set(uint32_t dbb, uint32_t high, uint32_t low)
{
  m_dbb = dbb;
  m_high = high;
  m_low = low;
  // Only the copy of the field named by high is replaced; the other field keeps the words of its
  // last Set.
  if (high & kField2) {
    m_field2Low = low;
    m_field2High = high;
  } else {
    m_field1Low = low;
    m_field1High = high;
  }
  // A type other than 2 or 4 is kept, whatever the flag says.
  if (followsDropFlag(m_type)) m_type = (low & kDropFrame) ? 4 : 2;
}

int32_t CKVRP188::GetTcType()
{
  if (followsDropFlag(m_type)) return (m_low & kDropFrame) ? 4 : 2;
  return m_type;
}

uint32_t CKVRP188::GetUserBits() { return userNibbles(m_low) | (userNibbles(m_high) << 16); }

int32_t CKVRP188::ToFrames()
{
  // The tens masks leave out the flag bits that share their byte, such as drop-frame at bit 10. A
  // low word of 0x02050504 gives frames 0x14 and seconds 0x25, so bcd ends in 0x2514.
  const uint32_t frames = (m_low & 0xFu) | (((m_low >> 8) & 0x3u) << 4);
  const uint32_t seconds = ((m_low >> 16) & 0xFu) | (((m_low >> 24) & 0x7u) << 4);
  const uint32_t minutes = (m_high & 0xFu) | (((m_high >> 8) & 0x7u) << 4);
  const uint32_t hours = ((m_high >> 16) & 0xFu) | (((m_high >> 24) & 0x3u) << 4);
  const uint32_t bcd = frames | (seconds << 8) | (minutes << 16) | (hours << 24);
  return (int32_t)tcconvBcdToFrames(bcd, (uint32_t)GetTcType() | 0x1200u);
}

void TcPair::Init()
{
  // Zero can't mark an empty reading, since it is also the timecode 00:00:00:00.
  word[0] = word[1] = word[2] = 0xFFFFFFFFu;
}
