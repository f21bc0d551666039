#include "rtc/rtp.h"

#include <cmath>
#include <random>

namespace rtc {

namespace {

uint32_t randomWord()
{
  static thread_local std::mt19937 gen{std::random_device{}()};
  return uint32_t(gen());
}

} // namespace

RtpPacketizationConfig::RtpPacketizationConfig(uint32_t ssrc_, std::string cname_, uint8_t payloadType_,
                                               uint32_t clockRate_, std::optional<uint16_t> sequenceNumber_,
                                               std::optional<uint32_t> timestamp_)
    : ssrc(ssrc_), cname(std::move(cname_)), payloadType(payloadType_), clockRate(clockRate_),
      sequenceNumber(sequenceNumber_ ? *sequenceNumber_ : uint16_t(randomWord())),
      startTimestamp(timestamp_ ? *timestamp_ : randomWord()), timestamp(startTimestamp)
{
}

uint32_t RtpPacketizationConfig::secondsToTimestamp(double seconds) const
{
  // Nearest unit: truncation would stamp frame i/30 s one unit early
  // whenever the product falls just below the whole number.
  return uint32_t(uint64_t(std::llround(seconds * clockRate)));
}

double RtpPacketizationConfig::timestampToSeconds(uint32_t units) const
{
  return clockRate ? double(units) / clockRate : 0.0;
}

void RtpPacketizationConfig::setStartTime(double seconds, double epoch, std::optional<uint32_t> start)
{
  startTime = seconds + epoch;
  if (start) {
    startTimestamp = *start;
    timestamp = *start;
  }
}

void appendRtpHeader(RtpPacketizationConfig& c, bool marker, binary& out)
{
  const uint16_t seq = c.sequenceNumber++;
  const uint8_t h[12] = {0x80,
                         uint8_t((marker ? 0x80 : 0) | (c.payloadType & 0x7F)),
                         uint8_t(seq >> 8),
                         uint8_t(seq),
                         uint8_t(c.timestamp >> 24),
                         uint8_t(c.timestamp >> 16),
                         uint8_t(c.timestamp >> 8),
                         uint8_t(c.timestamp),
                         uint8_t(c.ssrc >> 24),
                         uint8_t(c.ssrc >> 16),
                         uint8_t(c.ssrc >> 8),
                         uint8_t(c.ssrc)};
  out.insert(out.end(), h, h + sizeof h);
}

bool parseRtpHeader(const uint8_t* d, size_t size, RtpHeader* h)
{
  if (!d || size < 12 || (d[0] >> 6) != 2) return false;
  const size_t csrc = d[0] & 0x0F;
  size_t off = 12 + 4 * csrc;
  if (size < off) return false;
  if (d[0] & 0x10) {
    if (size < off + 4) return false;
    off += 4 + 4 * ((size_t(d[off + 2]) << 8) | d[off + 3]);
    if (size < off) return false;
  }
  h->marker = d[1] & 0x80;
  h->payloadType = d[1] & 0x7F;
  h->sequenceNumber = uint16_t((d[2] << 8) | d[3]);
  h->timestamp = (uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) | d[7];
  h->ssrc = (uint32_t(d[8]) << 24) | (uint32_t(d[9]) << 16) | (uint32_t(d[10]) << 8) | d[11];
  h->payloadOffset = off;
  return true;
}

binary OpusRtpPacketizer::packetize(const uint8_t* data, size_t size)
{
  binary out;
  if (!data || !size) return out;
  out.reserve(12 + size);
  appendRtpHeader(*m_config, false, out);
  out.insert(out.end(), data, data + size);
  return out;
}

} // namespace rtc
