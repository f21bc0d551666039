// Caption wrappers over the kit's line-21 captioner and 608/708 classes.
#include "deviocaption.h"

#include <string.h>

#include "kvcaption.h"

// ---------------------------------------------------------------- 608 encode

AjaCC608Encode::AjaCC608Encode() : m_captioner(new CNTV2Line21Captioner) {}
// Takes ownership of a captioner made elsewhere. A null one is accepted: IsValid then reports
// false and the calls return kCaptionNoKit.
AjaCC608Encode::AjaCC608Encode(std::unique_ptr<CNTV2Line21Captioner> captioner) : m_captioner(std::move(captioner))
{
}
AjaCC608Encode::~AjaCC608Encode() = default;

bool AjaCC608Encode::IsValid() { return m_captioner != nullptr; }

uint32_t AjaCC608Encode::CheckReady() { return m_captioner ? kCaptionOk : kCaptionNoKit; }

// The checks run in a fixed order: captioner, then line, then copy. So line must not be null even
// with copy 0, where the bytes are encoded but nothing is written to it.
uint32_t AjaCC608Encode::EncodeLine(uint8_t byte1, uint8_t byte2, uint8_t* line, uint32_t copy)
{
  if (!m_captioner)
    return kCaptionNoKit;
  if (!line)
    return kCaptionNullPtr;
  if (copy > 1)
    return kCaptionBadArg;
  const uint8_t* wave = m_captioner->EncodeLine21Captioning(byte1, byte2);
  // The copy has a fixed size, so the caller's buffer must have room for kCaptionLineBytes.
  if (copy == 1 && wave)
    memcpy(line, wave, kCaptionLineBytes);
  return kCaptionOk;
}

// ---------------------------------------------------------------- 608 decode

AjaCC608Decode::AjaCC608Decode() : AjaCC608Decode(std::unique_ptr<CNTV2Line21Captioner>(new CNTV2Line21Captioner))
{
}
AjaCC608Decode::AjaCC608Decode(std::unique_ptr<CNTV2Line21Captioner> captioner) : m_captioner(std::move(captioner))
{
  // The default constructor delegates here, so a captioner made here and one passed in both start
  // decoding from a reset state.
  if (m_captioner)
    m_captioner->Reset();
}
AjaCC608Decode::~AjaCC608Decode() = default;

bool AjaCC608Decode::IsValid() { return m_captioner != nullptr; }

// Mode 0 smooths a private copy of the line before decoding and mode 1 decodes the line as given.
// Either way the caller's samples are not changed.
uint32_t AjaCC608Decode::DecodeLine(uint8_t* byte1Out, uint8_t* byte2Out, const uint8_t* line, uint32_t mode)
{
  if (!m_captioner)
    return kCaptionNoKit;
  if (mode > 1)
    return kCaptionBadArg;
  if (!line || !byte1Out || !byte2Out)
    return kCaptionNullPtr;
  const uint8_t* src = line;
  std::unique_ptr<uint8_t[]> work;
  // The copy is needed because line is const. The unique_ptr frees it on return, after the decoder
  // has read it through src.
  if (mode == 0) {
    // A [1 2 1] smoothing of the luma samples takes single-sample noise
    // off the edges the decoder times the bits by.
    work.reset(new uint8_t[kCaptionLineBytes]);
    memcpy(work.get(), line, kCaptionLineBytes);
    const uint32_t n = kCaptionLineBytes / 2;
    // Luma sits in the odd bytes, so sample i is byte 2 * i + 1 and the even bytes stay as copied.
    // The first and last samples lack a neighbour and are skipped. Reading from line, not work,
    // keeps smoothed values out of the next sum. Neighbours 16 and 16 around 20 give (16 + 40 + 16
    // + 2) / 4 = 18; the largest sum, 1022, gives 255 and still fits a byte.
    for (uint32_t i = 1; i + 1 < n; ++i)
      work[2 * i + 1] = uint8_t((line[2 * i - 1] + 2 * line[2 * i + 1] + line[2 * i + 3] + 2) / 4);
    src = work.get();
  }
  return m_captioner->DecodeCaptionData(src, byte1Out, byte2Out) ? kCaptionOk : kCaptionNoData;
}

// ---------------------------------------------------------------- 608 extract

AjaCC608Extract::AjaCC608Extract() : m_decoder608(new CNTV2CaptionDecoder608) {}
AjaCC608Extract::AjaCC608Extract(std::unique_ptr<CNTV2CaptionDecoder608> decoder) : m_decoder608(std::move(decoder))
{
}
AjaCC608Extract::~AjaCC608Extract() = default;

bool AjaCC608Extract::IsValid() { return m_decoder608 != nullptr; }

uint32_t AjaCC608Extract::Reset()
{
  if (!m_decoder608)
    return kCaptionNoKit;
  m_decoder608->Reset();
  return kCaptionOk;
}

// Returns 0 once the pair is submitted, or -1 with no decoder or a kind above 3.
int32_t AjaCC608Extract::PushCC(uint8_t byte1, uint8_t byte2, uint32_t kind)
{
  if (!m_decoder608 || kind > 3)
    return -1;
  uint8_t record[k608RecordBytes] = {};
  // The record holds three-byte slots: a flag, then the two bytes. Kinds 0 and 1 share slot 0,
  // kind 2 takes slot 1 and kind 3 takes slot 2, so kind 3 fills bytes 6 to 8. Slots not written
  // stay zero, flag included.
  const uint32_t slot = kind <= 1 ? 0 : kind - 1;
  record[3 * slot] = 1;
  record[3 * slot + 1] = byte1;
  record[3 * slot + 2] = byte2;
  m_decoder608->SubmitData(record);
  return 0;
}

uint8_t AjaCC608Extract::SetDisplayChannel(uint32_t a, uint32_t b, uint32_t c)
{
  return m_decoder608 ? m_decoder608->SetDisplayChannel(a, b, c) : 0;
}

uint32_t AjaCC608Extract::BurnIn(void* buffer, uint32_t formatLow, uint32_t formatHigh, uint32_t d, uint32_t e)
{
  if (!m_decoder608)
    return kCaptionNoKit;
  if (!buffer)
    return kCaptionNullPtr;
  // The 64-bit format arrives as two halves. The cast must come before the shift, since shifting a
  // 32-bit value by 32 is undefined. High 1 and low 2 give 0x100000002.
  const uint64_t format = (uint64_t(formatHigh) << 32) | formatLow;
  // The renderer is prepared once, on the first call that gets past the checks, with that call's d
  // and format. Drawing takes the current arguments each time.
  if (!m_prepared) {
    m_decoder608->PrepareRenderer(d, format, formatHigh);
    m_prepared = 1;
  }
  m_decoder608->DrawCaptions(buffer, format, d, e);
  return kCaptionOk;
}

// Without a decoder the answer is 0, and b and c are left unwritten.
uint8_t AjaCC608Extract::Query608A(uint32_t a, uint8_t* b, uint8_t* c)
{
  return m_decoder608 ? m_decoder608->GetNextPair(a, b, c) : 0;
}

uint8_t AjaCC608Extract::Query608B(uint32_t a, uint32_t b, uint32_t c)
{
  return m_decoder608 ? m_decoder608->PendingPairs(a, b, c) : 0;
}

// ---------------------------------------------------------------- 708 decode

AjaCC708Decode::AjaCC708Decode()
    : AjaCC708Decode(std::unique_ptr<CNTV2CaptionDecoder608>(new CNTV2CaptionDecoder608),
                     std::unique_ptr<CNTV2CaptionDecoder708>(new CNTV2CaptionDecoder708))
{
}
// The 608 decoder moves into the base class and the 708 decoder stays here. Only the 608 one is
// reset at this point, and either may be null.
AjaCC708Decode::AjaCC708Decode(std::unique_ptr<CNTV2CaptionDecoder608> decoder608,
                               std::unique_ptr<CNTV2CaptionDecoder708> decoder708)
    : AjaCC608Extract(std::move(decoder608)), m_decoder708(std::move(decoder708))
{
  if (m_decoder608)
    m_decoder608->Reset();
}
AjaCC708Decode::~AjaCC708Decode() = default;

// Validity rests on the 708 decoder alone; a missing 608 decoder does not show here.
bool AjaCC708Decode::IsValid() { return m_decoder708 != nullptr; }

// Resets the 708 decoder only; the 608 decoder held by the base keeps its state.
uint32_t AjaCC708Decode::Reset()
{
  if (!m_decoder708)
    return kCaptionNoKit;
  m_decoder708->Reset();
  return kCaptionOk;
}

uint32_t AjaCC708Decode::BurnIn(void* buffer, uint32_t formatLow, uint32_t formatHigh, uint32_t d, uint32_t e)
{
  if (!m_decoder708)
    return kCaptionNoKit;
  if (!buffer)
    return kCaptionNullPtr;
  const uint64_t format = (uint64_t(formatHigh) << 32) | formatLow;
  if (!m_prepared) {
    m_decoder708->PrepareRenderer(d, format, formatHigh);
    m_prepared = 1;
  }
  m_decoder708->DrawCaptions(buffer, format, d, e);
  return kCaptionOk;
}

uint8_t AjaCC708Decode::Get608Pair(uint32_t field, uint8_t* b1, uint8_t* b2)
{
  return m_decoder708 ? m_decoder708->Get608Pair(field, b1, b2) : 0;
}

// Works in two steps: the decoder first takes the packet, then parses what it took. The result is
// 1 only when both succeed, and a refused packet is never parsed.
uint8_t AjaCC708Decode::ParseAncPacket(const uint8_t* packet, uint32_t length, uint32_t flags)
{
  if (!m_decoder708)
    return 0;
  const uint8_t taken = m_decoder708->SetSMPTEAncData(packet, length, flags) ? 1 : 0;
  if (!taken)
    return 0;
  return m_decoder708->ParseSMPTE334AncPacket() ? taken : 0;
}

uint8_t AjaCC708Decode::GetDTVCCData(uint8_t* out, int32_t* lengthOut, uint32_t capacity)
{
  return m_decoder708 ? m_decoder708->GetDTVCCData(out, lengthOut, capacity) : 0;
}

uint8_t AjaCC708Decode::SelectService(uint32_t service, uint32_t b, uint32_t c)
{
  return m_decoder708 ? m_decoder708->SetDisplayService(service, b, c) : 0;
}

// Without a decoder it returns 0 and writes no output.
uint8_t AjaCC708Decode::GetCdpInfo(uint8_t* rate, uint8_t* flags, uint8_t* seqHigh, uint8_t* seqLow, uint8_t* count,
                                   uint8_t* timeCode, uint8_t* ccData, uint8_t* svcInfo, uint8_t* parsed)
{
  if (!m_decoder708)
    return 0;
  uint8_t info[9];
  m_decoder708->GetCdpInfo(info);
  // The order here must match the order of the bytes in info, because the loop pairs them by
  // index. A null pointer skips that field, so callers can ask for just the ones they want.
  uint8_t* outs[9] = {rate, flags, seqHigh, seqLow, count, timeCode, ccData, svcInfo, parsed};
  for (int i = 0; i < 9; ++i)
    if (outs[i])
      *outs[i] = info[i];
  // Nonzero when at least one of timeCode, ccData and svcInfo is nonzero, whether or not the
  // caller asked for them. Values 0, 1, 0 give 1.
  return uint8_t(info[5] | info[6] | info[7]);
}

uint8_t AjaCC708Decode::GetSequence(uint32_t a, int32_t* sequenceOut, uint32_t b)
{
  return m_decoder708 ? m_decoder708->GetSequence(a, sequenceOut, b) : 0;
}

uint8_t AjaCC708Decode::Reserved14() { return 0; }

uint8_t AjaCC708Decode::GetServiceCounts(uint32_t service, int32_t* bytesOut, int32_t* packetsOut, uint32_t p,
                                         uint32_t q)
{
  return m_decoder708 ? m_decoder708->GetServiceCounts(service, bytesOut, packetsOut, p, q) : 0;
}

uint8_t AjaCC708Decode::ClearService(uint32_t service, uint32_t b, uint32_t c)
{
  return m_decoder708 ? m_decoder708->ClearService(service, b, c) : 0;
}

uint8_t AjaCC708Decode::ServiceHasData(uint32_t service, uint32_t b, uint32_t c)
{
  return m_decoder708 ? m_decoder708->ServiceHasData(service, b, c) : 0;
}

// ---------------------------------------------------------------- 708 encode

AjaCC708Encode::AjaCC708Encode() : m_encoder(new CNTV2CaptionEncoder708) {}
// A null encoder is accepted: IsValid reports false and the other calls return 0 without touching
// their outputs.
AjaCC708Encode::AjaCC708Encode(std::unique_ptr<CNTV2CaptionEncoder708> encoder) : m_encoder(std::move(encoder)) {}
AjaCC708Encode::~AjaCC708Encode() = default;

bool AjaCC708Encode::IsValid() { return m_encoder != nullptr; }

uint8_t AjaCC708Encode::SetFrameRate(uint32_t rateCode) { return m_encoder ? m_encoder->SetFrameRate(rateCode) : 0; }

uint8_t AjaCC708Encode::Add608Pair(uint8_t b1, uint8_t b2, uint32_t field)
{
  return m_encoder ? m_encoder->Add608Pair(b1, b2, field) : 0;
}

uint8_t AjaCC708Encode::AddDTVCCData(const uint8_t* data, uint32_t length)
{
  return m_encoder ? m_encoder->AddDTVCCData(data, length) : 0;
}

uint8_t AjaCC708Encode::MakePacket(const uint8_t* ccData, uint32_t length, int32_t* wordsOut)
{
  return m_encoder ? m_encoder->MakeSMPTE334Packet(ccData, length, wordsOut) : 0;
}

// Passes the address of the caller's pointer on, so wordsOut receives a pointer to packet words
// rather than a filled buffer.
uint8_t AjaCC708Encode::GetPacket(const uint16_t** wordsOut, int32_t* lengthOut)
{
  return m_encoder ? m_encoder->GetSMPTE334Packet(wordsOut, lengthOut) : 0;
}

