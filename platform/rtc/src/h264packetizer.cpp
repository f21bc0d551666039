#include "rtc/rtp.h"

#include <algorithm>

namespace rtc {

H264RtpPacketizer::H264RtpPacketizer(Separator separator, RtpPacketizationConfig* config, size_t maxFragmentSize)
    : m_separator(separator), m_config(config), m_maxFragmentSize(std::max<size_t>(maxFragmentSize, 3))
{
}

std::vector<binary> H264RtpPacketizer::splitNalUnits(const uint8_t* d, size_t size) const
{
  std::vector<binary> units;
  if (!d || !size) return units;
  if (m_separator == Separator::Length) {
    // 4-byte big-endian lengths; a length past the end ends the walk.
    size_t at = 0;
    while (at + 4 <= size) {
      const size_t n = (size_t(d[at]) << 24) | (size_t(d[at + 1]) << 16) | (size_t(d[at + 2]) << 8) | d[at + 3];
      at += 4;
      if (n == 0 || n > size - at) break;
      units.emplace_back(d + at, d + at + n);
      at += n;
    }
    return units;
  }
  const bool takeShort = m_separator != Separator::LongStartSequence;
  const bool takeLong = m_separator != Separator::ShortStartSequence;
  // Start of every unit: after 00 00 01 (short) or 00 00 00 01 (long).
  auto codeAt = [&](size_t i, size_t* len) {
    if (takeLong && i + 4 <= size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
      *len = 4;
      return true;
    }
    if (takeShort && i + 3 <= size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      *len = 3;
      return true;
    }
    return false;
  };
  size_t begin = SIZE_MAX;
  size_t i = 0;
  while (i < size) {
    size_t len = 0;
    if (codeAt(i, &len)) {
      if (begin != SIZE_MAX && i > begin) {
        // Trailing zero bytes before a 3-byte code belong to no unit.
        size_t end = i;
        while (end > begin && d[end - 1] == 0) --end;
        if (end > begin) units.emplace_back(d + begin, d + end);
      }
      i += len;
      begin = i;
      continue;
    }
    ++i;
  }
  if (begin != SIZE_MAX && begin < size) units.emplace_back(d + begin, d + size);
  return units;
}

std::vector<binary> H264RtpPacketizer::packetize(const uint8_t* data, size_t size)
{
  std::vector<binary> packets;
  const std::vector<binary> units = splitNalUnits(data, size);
  for (size_t u = 0; u < units.size(); ++u) {
    const binary& nal = units[u];
    const bool lastUnit = u + 1 == units.size();
    if (nal.size() <= m_maxFragmentSize) {
      binary p;
      p.reserve(12 + nal.size());
      appendRtpHeader(*m_config, lastUnit, p);
      p.insert(p.end(), nal.begin(), nal.end());
      packets.push_back(std::move(p));
      continue;
    }
    // FU-A: indicator (F, NRI of the unit, type 28), header (S, E, type),
    // then a piece of the unit without its own header byte.
    const uint8_t indicator = uint8_t((nal[0] & 0xE0) | 28);
    const uint8_t type = nal[0] & 0x1F;
    const size_t piece = m_maxFragmentSize - 2;
    for (size_t at = 1; at < nal.size(); at += piece) {
      const size_t n = std::min(piece, nal.size() - at);
      const bool first = at == 1, last = at + n == nal.size();
      binary p;
      p.reserve(14 + n);
      appendRtpHeader(*m_config, last && lastUnit, p);
      p.push_back(indicator);
      p.push_back(uint8_t((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
      p.insert(p.end(), nal.begin() + long(at), nal.begin() + long(at + n));
      packets.push_back(std::move(p));
    }
  }
  return packets;
}

} // namespace rtc
