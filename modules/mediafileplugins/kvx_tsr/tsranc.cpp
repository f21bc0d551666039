// SMPTE 291 ancillary data in ST 2038 PES packets: the CEA-708 caption
// distribution packet of each frame into its caption area.
#include <string.h>

#include "kvcc.h"
#include "tsrestream.h"

namespace tsr {

namespace {

constexpr uint32_t kAncBuffer = 0xFFFF;

// Bits most significant first; past the end every bit is 0.
struct Bits {
  const uint8_t* d;
  uint32_t n;
  uint64_t pos = 0;
  // Collects k bits in the low end of v, for k up to 32. The position moves on past the end of the
  // data too, so a loop bounded by pos finishes on a truncated packet.
  uint32_t get(uint32_t k)
  {
    uint32_t v = 0;
    for (uint32_t i = 0; i < k; ++i, ++pos) {
      const uint64_t byte = pos >> 3;
      const uint32_t bit = byte < n ? (d[byte] >> (7 - (pos & 7))) & 1 : 0;
      v = v << 1 | bit;
    }
    return v;
  }
};

}  // namespace

CSMPTE291EStream::CSMPTE291EStream()
{
  m_rate = 1;
  m_scale = 0;
  m_fourcc = 1;
  m_streamType = 0x06;
  m_stripPesHeader = true;
}

bool CSMPTE291EStream::GetFormat(XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) { return true; }

// A start that meets an open unit queues that unit and returns kAddCompleted without touching
// payload, so the same payload has to be offered again to open the next unit.
int32_t CSMPTE291EStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                     uint32_t frameHint, double frameTicks, uint64_t, uint64_t, uint64_t packetIndex,
                                     uint32_t)
{
  int32_t taken = 0;
  if (TakeContinuation(unitStart, payload, length, &taken)) return taken;
  if (m_inUnit && m_pCurUnit) {
    Enqueue(m_pCurUnit);
    m_pCurUnit = nullptr;
    m_inUnit = false;
    return kAddCompleted;
  }
  if (m_pCurUnit) {
    Enqueue(m_pCurUnit);
    m_pCurUnit = nullptr;
  }
  uint64_t pts, dts;
  StartTimes(payload, length, frameHint, frameTicks, &pts, &dts);
  EsFrame* f = AllocUnit(kAncBuffer);
  if (!f) return kAddNoMemory;
  m_pCurUnit = f;
  m_inUnit = true;
  f->startPacket = packetIndex;
  f->pts = pts;
  f->dts = dts;
  if (length >= 6) m_pesHeaderLen = uint32_t(payload[4]) << 8 | payload[5];
  AppendPayload(f, payload, uint32_t(length), true);
  return kAddOpened;
}

// Walks the ancillary packets of one unit; a later caption packet overwrites an earlier one in
// rec. Returns -1 with the 0x4000 flag set when no packet matches, while an empty unit returns
// before rec is touched.
int32_t CSMPTE291EStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  if (!unit || !rec || unit->length == 0) return -1;
  rec->captionLength = 0;
  Bits b{unit->data, unit->length};
  const uint64_t end = uint64_t(unit->length) * 8;
  // A packet header is 6 + 1 + 11 + 12 + 10 + 10 + 10 bits.
  while (b.pos + 60 <= end) {
    b.get(6);
    b.get(1);   // c_not_y_channel_flag
    b.get(11);  // line_number
    b.get(12);  // horizontal_offset
    const uint32_t did = b.get(10), sdid = b.get(10);
    const uint32_t n = b.get(10) & 0xFF;
    // Both words are compared with their parity bits: 0x61 and 0x01 hold an odd number of ones, so
    // bit 8 is set, giving 0x161 and 0x101.
    if (did == 0x161 && sdid == 0x101) {
      uint8_t* c = rec->caption;
      c[0] = c[1] = c[2] = c[3] = 0x80;
      c[4] = 0x61;
      c[5] = 0x01;
      c[6] = uint8_t(n);
      for (uint32_t i = 0; i < n; ++i) c[7 + i] = uint8_t(b.get(10));
      rec->captionLength = n + 7;
      rec->captionFlags = 0x1000;
    } else {
      b.pos += 10ull * n;
    }
    b.get(10);  // checksum_word
    // The next packet begins on a byte: two data words give 60 + 20 + 10 = 90 bits, rounded up to
    // 96.
    b.pos = (b.pos + 7) & ~7ull;
  }
  rec->flags |= 0x4000u;
  if (rec->captionLength == 0) return -1;
  kvccCheck608708(rec->caption, rec->captionLength);
  return 0;
}

}  // namespace tsr
