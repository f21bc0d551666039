// RTP for the WebRTC send tracks: the per-track packetization settings
// (SSRC, payload type, clock rate, start and current timestamps) and the
// packetizers that turn an H.264 access unit or an Opus packet into RTP
// packets (RFC 3550 headers; RFC 6184 single NAL units and FU-A; RFC 7587).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rtc {

using binary = std::vector<uint8_t>;

// Seconds from 1900 (NTP) to 1970 (Unix).
constexpr double kEpoch1970 = 2208988800.0;

struct RtpPacketizationConfig {
  // The sequence number and start timestamp are drawn at random unless
  // given, as RFC 3550 asks.
  RtpPacketizationConfig(uint32_t ssrc, std::string cname, uint8_t payloadType, uint32_t clockRate,
                         std::optional<uint16_t> sequenceNumber = std::nullopt,
                         std::optional<uint32_t> timestamp = std::nullopt);

  uint32_t ssrc;
  std::string cname;
  uint8_t payloadType;
  uint32_t clockRate;
  uint16_t sequenceNumber;
  // The stream's first timestamp and the one the next packets carry.
  uint32_t startTimestamp;
  uint32_t timestamp;
  // Wall-clock start of the stream, seconds since 1900.
  double startTime = 0;

  // Seconds to clock units (the nearest) and back.
  uint32_t secondsToTimestamp(double seconds) const;
  double timestampToSeconds(uint32_t units) const;
  // Sets the wall-clock start (seconds since `epoch` seconds after 1900)
  // and, when given, a new start timestamp.
  void setStartTime(double seconds, double epoch = kEpoch1970, std::optional<uint32_t> start = std::nullopt);
};

// Writes the 12-byte RTP header of the next packet and advances the
// sequence number.
void appendRtpHeader(RtpPacketizationConfig& config, bool marker, binary& out);

// Parsed fixed header, for receivers and tests.
struct RtpHeader {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  size_t payloadOffset = 0;
};
// false when the bytes are no RTP version 2 packet.
bool parseRtpHeader(const uint8_t* data, size_t size, RtpHeader* header);

class H264RtpPacketizer {
public:
  // How the NAL units of an access unit are delimited.
  enum class Separator { Length, LongStartSequence, ShortStartSequence, StartSequence };
  static constexpr size_t kDefaultMaxFragmentSize = 1220;

  H264RtpPacketizer(Separator separator, RtpPacketizationConfig* config,
                    size_t maxFragmentSize = kDefaultMaxFragmentSize);
  // The packets of one access unit, all at the config's current timestamp,
  // the marker on the last. NAL units larger than the fragment size go as
  // FU-A fragments whose payload is at most that size.
  std::vector<binary> packetize(const uint8_t* data, size_t size);
  // The NAL units of an access unit, without their separators.
  std::vector<binary> splitNalUnits(const uint8_t* data, size_t size) const;

private:
  Separator m_separator;
  RtpPacketizationConfig* m_config;
  size_t m_maxFragmentSize;
};

// The sender-report bookkeeping of a send track. The RTCP sender reports
// themselves come from webrtcbin's RTP session; this keeps what the send
// paths ask of it: the last timestamp reported and whether to report again.
class RtcpSrReporter {
public:
  explicit RtcpSrReporter(std::shared_ptr<RtpPacketizationConfig> config) : rtpConfig(std::move(config)) {}
  std::shared_ptr<RtpPacketizationConfig> rtpConfig;
  uint32_t lastReportedTimestamp() const { return m_last; }
  // The next packet's timestamp counts as reported.
  void setNeedsToReport() { m_last = rtpConfig->timestamp; ++m_reports; }
  void startRecording() { m_recording = true; m_last = rtpConfig->timestamp; }
  bool recording() const { return m_recording; }
  unsigned reports() const { return m_reports; }

private:
  uint32_t m_last = 0;
  unsigned m_reports = 0;
  bool m_recording = false;
};

class OpusRtpPacketizer {
public:
  explicit OpusRtpPacketizer(RtpPacketizationConfig* config) : m_config(config) {}
  // One packet carrying the Opus packet at the current timestamp.
  binary packetize(const uint8_t* data, size_t size);

private:
  RtpPacketizationConfig* m_config;
};

} // namespace rtc
