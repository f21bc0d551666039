// CEA-608 pairs into SMPTE ST 334 caption packets (kvcaptiontranslate.h).
#include "kvcaptiontranslate.h"

CNTV2CaptionTranslator608to708::CNTV2CaptionTranslator608to708() { Reset(); }
CNTV2CaptionTranslator608to708::~CNTV2CaptionTranslator608to708() = default;

void CNTV2CaptionTranslator608to708::Reset()
{
  // 0x80 is a null byte in CEA-608: seven zero data bits plus the odd parity bit.
  m_data[0] = m_data[1] = {false, 0x80, 0x80};
  for (uint32_t& s : m_services) s = 0;
}

bool CNTV2CaptionTranslator608to708::SetChannelMapping(uint32_t channel, uint32_t service)
{
  // Both arguments are unsigned, so upper bounds are enough. Service 0 is accepted, and
  // ChannelService also answers 0 for a channel above 7.
  if (channel > 7 || service > 63) return false;
  m_services[channel] = service;
  return true;
}

uint32_t CNTV2CaptionTranslator608to708::ChannelService(uint32_t channel) const
{
  return channel <= 7 ? m_services[channel] : 0;
}

bool CNTV2CaptionTranslator608to708::Set608Data(const Data608 entries[3])
{
  if (!entries) return false;
  for (int f = 0; f < 2; ++f) {
    m_data[f] = entries[f];
    // An absent field gets the null pair here, so GetSMPTE334Packet can copy b1 and b2 without
    // looking at the flag again.
    if (!m_data[f].present) m_data[f].b1 = m_data[f].b2 = 0x80;
  }
  return true;
}

bool CNTV2CaptionTranslator608to708::GetSMPTE334Packet(uint32_t rateCode, uint32_t value, const uint16_t** wordsOut,
                                                      int32_t* countOut)
{
  // SetFrameRate comes last in the chain, so a call refused for its other arguments doesn't touch
  // the encoder's rate.
  if (!wordsOut || !countOut || value != 1 || !m_encoder.SetFrameRate(rateCode)) return false;
  // cc_data triples: marker bits, the valid bit, cc_type 0 (field 1) or 1.
  uint8_t ccData[6];
  for (int f = 0; f < 2; ++f) {
    // Field 1 gives 0xFC when present and 0xF8 when absent; field 2 gives 0xFD and 0xF9.
    ccData[3 * f] = uint8_t(0xF8 | (m_data[f].present ? 4 : 0) | f);
    ccData[3 * f + 1] = m_data[f].b1;
    ccData[3 * f + 2] = m_data[f].b2;
  }
  int32_t words = 0;
  if (!m_encoder.MakeSMPTE334Packet(ccData, sizeof ccData, &words)) return false;
  return m_encoder.GetSMPTE334Packet(wordsOut, countOut) != 0;
}
