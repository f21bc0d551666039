// ST 2110-40 ancillary data output: a frame's ANC packets (as the frame
// record's caption area carries them) packed as RFC 8331 RTP payloads,
// the stream's SDP, and the Rivermax stream that sends them beside the
// video, a picture's data at that picture's RTP time.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "dframe.h"
#include "ipflowconfig.h"
#include "kvnetio.h"
#include "rvmstreamsettings.h"

// One ANC packet (SMPTE ST 291-1): 8-bit words; parity and checksum are
// added when packed.
struct RvmAncPacket {
  uint16_t line = 0x7FF;     // 0x7FF: no particular line
  uint16_t offset = 0xFFF;   // horizontal offset; 0xFFF: none in particular
  bool chroma = false;       // C bit: the colour-difference channel
  uint8_t stream = 0;        // S bit set with a stream number when non-zero
  uint8_t did = 0, sdid = 0;
  std::vector<uint8_t> udw;  // at most 255
};

// A word with its parity bits: b8 the even parity of b0-b7, b9 its inverse.
KVNETIO_API uint16_t RvmAncWord(uint8_t value);
// The checksum word of a packet: the nine low bits of DID, SDID, DC and
// every user word summed, b9 the inverse of b8.
KVNETIO_API uint16_t RvmAncChecksum(const RvmAncPacket& p);

// The packets of a frame record's caption area: the ST 436 element list
// when flag 0x20000 marks it (after the caption packet when 0x1000 or
// 0x2000 marks one), else the caption packet alone on `captionLine`.
// Elements are bounded by the area; a malformed one ends the list with a
// log line.
KVNETIO_API std::vector<RvmAncPacket> RvmAncFromCaptionArea(uint32_t flags, const uint8_t* area, uint32_t length,
                                                            uint16_t captionLine);

// ST 12-2 payload kinds (DBB1) of an ancillary timecode packet.
constexpr uint8_t kRvmAtcLtc = 0x00, kRvmAtcVitc1 = 0x01, kRvmAtcVitc2 = 0x02;

// The ancillary timecode packet (ST 12-2, DID 0x60, SDID 0x60) of a frame
// count and its user bits at a picture rate: the 64 time and user bits a
// nibble in each of the 16 user words (bits 4-7), timecode and user-bit
// nibbles alternating from the frame units on; bit 3 of words 1-8 carries
// the payload kind (ATC_LTC, or ATC_VITC of field 1 or 2), of words 9-16
// the second data byte (0: valid, no line named). Rates above 30 count
// frame pairs with the field mark; ATC_VITC2 sets the field mark too, as
// the second field's VITC does. False for a rate without a timecode type.
KVNETIO_API bool RvmAncTimecode(uint32_t frames, uint32_t userBits, double rate, uint16_t line, RvmAncPacket* out,
                                uint8_t kind = kRvmAtcLtc);
// The payload kind (DBB1) of an ancillary timecode packet; -1 when the
// packet is not one.
KVNETIO_API int32_t RvmAncTimecodeKind(const RvmAncPacket& p);
// The frame count and user bits an ancillary timecode packet spells at a
// picture rate (frame pairs with their field mark above 30); false when it
// is no timecode packet or its digits are no timecode of the rate.
KVNETIO_API bool RvmAncTimecodeFrames(const RvmAncPacket& p, double rate, uint32_t* frames, uint32_t* userBits);
// The lines a picture's timecode packets go on: ATC_LTC, ATC_VITC1 and,
// for an interlaced picture, ATC_VITC2 in the second field.
KVNETIO_API void RvmAncTimecodeLines(uint32_t height, bool interlaced, uint16_t* ltc, uint16_t* vitc1,
                                     uint16_t* vitc2);

// RFC 8331 payloads: packets `first` on packed after a 20-byte RTP header
// slot each of `stride` bytes, at most `room` payload bytes a packet. The
// 8 bytes after the RTP header (extended sequence, length, ANC count, F)
// are filled except the extended sequence, which the header writer sets.
// Answers the packets' sizes (header included); a packet that cannot fit
// even alone is left out and counted in `dropped`.
KVNETIO_API std::vector<uint16_t> RvmAncToRtp(const std::vector<RvmAncPacket>& packets, uint8_t field,
                                              uint8_t* out, uint32_t stride, uint32_t slots, uint32_t room,
                                              uint32_t* dropped = nullptr);

// The stream's SDP (RFC 8331 "smpte291/90000" with its fmtp: the DID and
// SDID pairs sent, the VPID code of the picture) as receivers read it.
KVNETIO_API std::string RvmAncSdp(const RvmStreamSettings& s, const std::vector<std::pair<uint8_t, uint8_t>>& ids,
                                  uint32_t vpidCode);
// The ST 352 picture code of a raster: 0 when none is written.
KVNETIO_API uint32_t RvmAncVpidCode(uint32_t height, bool interlaced, double frameRate);

// The ancillary output of a sender: one Rivermax stream; each picture's
// packets are committed at that picture's send time with its RTP time (a
// field's own in an interlaced picture), the marker on the last packet.
class KVNETIO_API Rvm2110AncSender {
public:
  // clockKind as the video's; height, scan and rate are the video's.
  Rvm2110AncSender(const IpFlowConfig& flow, uint32_t clockKind, uint16_t height, bool interlaced, double frameRate);
  ~Rvm2110AncSender();
  Rvm2110AncSender(const Rvm2110AncSender&) = delete;
  Rvm2110AncSender& operator=(const Rvm2110AncSender&) = delete;

  // Builds the record and SDP: 0, or -1 with the reason logged.
  int32_t Setup();
  int32_t CreateStream();
  void DestroyStream();
  // A picture's packets: rtpTime of its first field, fieldStep the RTP
  // time to its second (interlaced), sendNs its send time (0: now).
  // Answers the Rivermax status (0 when sent or nothing to send).
  int32_t Send(const std::vector<RvmAncPacket>& packets, uint32_t rtpTime, uint32_t fieldStep, uint64_t sendNs);
  const std::string& Sdp() const { return m_rec.sdp; }
  uint64_t PacketsSent() const { return m_sent; }

private:
  static constexpr uint32_t kSlots = 32;  // RTP packets a picture at most
  static constexpr uint32_t kBlocks = 8;  // as many pictures ahead as the video keeps
  IpFlowConfig m_flow{};
  uint32_t m_clockKind = 1;
  uint16_t m_height = 0;
  bool m_interlaced = false;
  double m_rate = 0;
  RvmStreamSettings m_rec;
  uint32_t m_streamId = 0xFFFFFFFFu;
  bool m_haveStream = false;
  uint16_t m_stride = 0;
  std::vector<std::vector<uint8_t>> m_blocks;
  std::vector<uint16_t> m_sizes;
  uint32_t m_sequence = 0;
  uint64_t m_sent = 0;
};
