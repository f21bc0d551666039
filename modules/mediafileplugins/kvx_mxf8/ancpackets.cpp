// ST 436 ancillary data elements from frame records' caption areas (see
// ancpackets.h).
#include "ancpackets.h"

#include <algorithm>

#include "dframe.h"

namespace mxfw {

namespace {

constexpr uint32_t kCaptionLine = 9;      // VANC line of a CDP
constexpr uint8_t kVancFrame = 1;         // wrapping: VANC of the frame
constexpr uint8_t kEightBitLuma = 4;      // sample coding: 8-bit luma samples

void put16(std::vector<uint8_t>* v, uint32_t x)
{
  v->push_back(uint8_t(x >> 8));
  v->push_back(uint8_t(x));
}

void put32(std::vector<uint8_t>* v, uint32_t x)
{
  put16(v, x >> 16);
  put16(v, x);
}

} // namespace

bool AncPackets::carriesCaptions(uint32_t flags, uint32_t length)
{
  if (!length) return false;
  if (flags & DFRAME_CC_SERVICE) return length > 4;
  return (flags & (DFRAME_CC_DIGITAL2 | DFRAME_CC_DIGITAL | DFRAME_CC_FIELD1 | DFRAME_CC_FIELD2)) != 0;
}

void AncPackets::append(const Packet& p, std::vector<uint8_t>* value)
{
  // Line, wrapping, coding, sample count (DID, SDID, count, words), then
  // the payload array of bytes, padded to whole 4-byte words.
  const uint32_t samples = 3u + p.count, padded = (samples + 3) & ~3u;
  put16(value, p.line);
  value->push_back(p.wrapping);
  value->push_back(kEightBitLuma);
  put16(value, samples);
  put32(value, padded);
  put32(value, 1);
  value->push_back(p.did);
  value->push_back(p.sdid);
  value->push_back(p.count);
  value->insert(value->end(), p.words, p.words + p.count);
  value->insert(value->end(), padded - samples, 0);
  const uint16_t n = uint16_t(((*value)[0] << 8 | (*value)[1]) + 1);
  (*value)[0] = uint8_t(n >> 8);
  (*value)[1] = uint8_t(n);
}

void AncPackets::frameElement(uint32_t flags, uint32_t length, const uint8_t* area, uint32_t areaBytes,
                              std::vector<uint8_t>* value)
{
  value->assign(2, 0); // no packets yet
  const uint32_t n = std::min(length, areaBytes);
  if (n && area) {
    if (flags & DFRAME_CC_SERVICE) {
      // A whole element value after a 4-byte word; shorter is none.
      if (n > 4) value->assign(area + 4, area + n);
    } else if (flags & DFRAME_CC_DIGITAL2) {
      for (uint32_t at = 0; at + 7 <= n;) {
        const uint8_t count = uint8_t(std::min<uint32_t>(area[at + 6], n - at - 7));
        append({uint16_t(area[at] | area[at + 1] << 8), area[at + 2] ? area[at + 2] : kVancFrame, area[at + 4],
                area[at + 5], area + at + 7, count},
               value);
        at += 7u + count;
      }
    } else if (flags & DFRAME_CC_DIGITAL) {
      if (n > 7) {
        const uint8_t count = uint8_t(std::min<uint32_t>(area[6], n - 7));
        append({kCaptionLine, kVancFrame, area[4], area[5], area + 7, count}, value);
      }
    } else if (flags & (DFRAME_CC_FIELD1 | DFRAME_CC_FIELD2)) {
      // Pairs of one field, or field 1 and field 2 taking turns.
      const bool both = (flags & DFRAME_CC_FIELD1) && (flags & DFRAME_CC_FIELD2);
      const int only = (flags & DFRAME_CC_FIELD1) ? 0 : 1;
      for (uint32_t at = 0, k = 0; at + 2 <= n; at += 2, ++k) {
        std::deque<uint16_t>& q = m_pairs[both ? int(k & 1) : only];
        if (q.size() < kMaxWaiting) q.push_back(uint16_t(area[at] << 8 | area[at + 1]));
      }
    }
  }
  // One waiting pair of each field a frame (ST 334: the first word's top
  // bit marks field 1, its low bits the line in the field).
  for (int field = 0; field < 2; ++field) {
    if (m_pairs[field].empty()) continue;
    const uint16_t pair = m_pairs[field].front();
    m_pairs[field].pop_front();
    uint8_t* w = m_pairBytes[field];
    w[0] = uint8_t((field ? 0x00 : 0x80) | 21);
    w[1] = uint8_t(pair >> 8);
    w[2] = uint8_t(pair);
    append({uint16_t(field ? 284 : 21), kVancFrame, 0x61, 0x02, w, 3}, value);
  }
}

} // namespace mxfw
