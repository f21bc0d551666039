// CEA-608 to CEA-708 translation as brmetadata's caption writers need it:
// one frame's 608 pairs become an SMPTE ST 334 caption packet whose CDP
// carries them as its 608 compatibility bytes (cc_type 0 and 1). The
// channel mapping (608 channels CC1..CC4 and TEXT1..TEXT4 to 708 services)
// is kept for callers that ask; no 708 service text is made from the pairs.
#pragma once

#include <stdint.h>

#include "kvcaption.h"

class CNTV2CaptionTranslator608to708 {
public:
  struct Data608 {
    bool present;
    uint8_t b1, b2;
  };

  CNTV2CaptionTranslator608to708();
  virtual ~CNTV2CaptionTranslator608to708();
  virtual void Reset();
  // 608 channel 0..7 to 708 service 1..63, or 0 for none; false outside.
  virtual bool SetChannelMapping(uint32_t channel, uint32_t service);
  virtual uint32_t ChannelService(uint32_t channel) const;
  // One frame's data: field 1, field 2 and a third entry, which the packet
  // does not carry. Absent pairs go out as 0x80 0x80 marked not valid.
  virtual bool Set608Data(const Data608 entries[3]);
  // Builds the packet of the data set last at the CDP frame-rate code
  // (1..8) and answers its 10-bit words: three flag words, DID 0x61, SDID
  // 0x01, count, the CDP, checksum. Value 1 asks for the compatibility
  // bytes, the only content offered; false for another value or rate.
  virtual bool GetSMPTE334Packet(uint32_t rateCode, uint32_t value, const uint16_t** wordsOut, int32_t* countOut);

private:
  CNTV2CaptionEncoder708 m_encoder;
  Data608 m_data[2] = {{false, 0x80, 0x80}, {false, 0x80, 0x80}};
  uint32_t m_services[8] = {};
};
