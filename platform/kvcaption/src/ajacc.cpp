// Caption wrappers over the kit's line-21 captioner and 608/708 classes.
#include "kvcaptionaja.h"
#include "kvcaptionop47.h"

#include <string.h>

#include "kvcaption.h"

// ---------------------------------------------------------------- 608 encode

AjaCC608Encode::AjaCC608Encode() : m_captioner(new CNTV2Line21Captioner) {}
// Takes ownership of the captioner passed in. A null one is accepted: IsValid then answers false
// and the other calls return kCaptionNoKit instead of reaching through the pointer.
AjaCC608Encode::AjaCC608Encode(std::unique_ptr<CNTV2Line21Captioner> captioner) : m_captioner(std::move(captioner))
{
}
AjaCC608Encode::~AjaCC608Encode() = default;

bool AjaCC608Encode::IsValid() { return m_captioner != nullptr; }

uint32_t AjaCC608Encode::CheckReady() { return m_captioner ? kCaptionOk : kCaptionNoKit; }

// Encodes two caption bytes through the captioner. With copy 0 the encoder still runs but the line
// is left untouched; with copy 1 the line must have room for kCaptionLineBytes. The line pointer
// must be non-null in both cases, and a copy value above 1 is refused before the encoder is
// called.
uint32_t AjaCC608Encode::EncodeLine(uint8_t byte1, uint8_t byte2, uint8_t* line, uint32_t copy)
{
  if (!m_captioner)
    return kCaptionNoKit;
  if (!line)
    return kCaptionNullPtr;
  if (copy > 1)
    return kCaptionBadArg;
  const uint8_t* wave = m_captioner->EncodeLine21Captioning(byte1, byte2);
  if (copy == 1 && wave)
    memcpy(line, wave, kCaptionLineBytes);
  return kCaptionOk;
}

// ---------------------------------------------------------------- 608 decode

AjaCC608Decode::AjaCC608Decode() : AjaCC608Decode(std::unique_ptr<CNTV2Line21Captioner>(new CNTV2Line21Captioner))
{
}
// The default constructor delegates here, so both ways of building the object start from a reset
// captioner.
AjaCC608Decode::AjaCC608Decode(std::unique_ptr<CNTV2Line21Captioner> captioner) : m_captioner(std::move(captioner))
{
  if (m_captioner)
    m_captioner->Reset();
}
AjaCC608Decode::~AjaCC608Decode() = default;

bool AjaCC608Decode::IsValid() { return m_captioner != nullptr; }

// Reads one line and answers the two caption bytes found in it. Mode 0 decodes a smoothed private
// copy and mode 1 decodes the caller's samples as they are; the caller's line is not modified in
// either mode. kCaptionNoData means that the arguments were accepted but the captioner found no
// caption data.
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
  if (mode == 0) {
    // A [1 2 1] smoothing of the luma samples takes single-sample noise
    // off the edges the decoder times the bits by.
    work.reset(new uint8_t[kCaptionLineBytes]);
    // The whole line is copied first, so the chroma bytes and the first and last luma samples,
    // which the loop does not write, keep their original values.
    memcpy(work.get(), line, kCaptionLineBytes);
    const uint32_t n = kCaptionLineBytes / 2;
    // Luma sits in the odd bytes, so sample i is byte 2i+1. The sums read from line and not from
    // work, otherwise samples already smoothed would feed into the next ones. The added 2 rounds
    // the division: neighbours 16 and 16 around 80 give (16 + 160 + 16 + 2) / 4 = 48.
    for (uint32_t i = 1; i + 1 < n; ++i)
      work[2 * i + 1] = uint8_t((line[2 * i - 1] + 2 * line[2 * i + 1] + line[2 * i + 3] + 2) / 4);
    src = work.get();
  }
  return m_captioner->DecodeCaptionData(src, byte1Out, byte2Out) ? kCaptionOk : kCaptionNoData;
}

// ---------------------------------------------------------------- 608 extract

AjaCC608Extract::AjaCC608Extract() : m_decoder608(new CNTV2CaptionDecoder608) {}
// Takes ownership of the decoder. The 708 and OP-47 decoders hand their 608 decoder through here
// to the shared base, and it may be null.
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

// Hands one byte pair to the decoder as a record of three-byte entries: a present flag and the two
// bytes. The other entries stay zero, so they are marked absent. Answers 0 when submitted and -1
// for a missing decoder or a kind above 3, unlike the kCaption codes used by Reset.
int32_t AjaCC608Extract::PushCC(uint8_t byte1, uint8_t byte2, uint32_t kind)
{
  if (!m_decoder608 || kind > 3)
    return -1;
  uint8_t record[k608RecordBytes] = {};
  // Kinds 0 and 1 share the first entry, kind 2 takes the second and kind 3 the third. Kind 3
  // gives slot 2, so its flag and pair go to bytes 6, 7 and 8.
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

// Draws the decoded captions into the caller's buffer. The 64-bit format arrives as two halves:
// low 2 and high 1 join to 0x100000002.
uint32_t AjaCC608Extract::BurnIn(void* buffer, uint32_t formatLow, uint32_t formatHigh, uint32_t d, uint32_t e)
{
  if (!m_decoder608)
    return kCaptionNoKit;
  if (!buffer)
    return kCaptionNullPtr;
  const uint64_t format = (uint64_t(formatHigh) << 32) | formatLow;
  // The renderer has to be prepared before the first draw. m_prepared keeps later calls from
  // repeating that work, so the preparation uses the d and format of the first call that gets this
  // far.
  if (!m_prepared) {
    m_decoder608->PrepareRenderer(d, format, formatHigh);
    m_prepared = 1;
  }
  m_decoder608->DrawCaptions(buffer, format, d, e);
  return kCaptionOk;
}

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
// The 608 decoder goes to the base class and the 708 decoder stays here. The reset below must use
// m_decoder608, because the decoder608 parameter has been moved from by then.
AjaCC708Decode::AjaCC708Decode(std::unique_ptr<CNTV2CaptionDecoder608> decoder608,
                               std::unique_ptr<CNTV2CaptionDecoder708> decoder708)
    : AjaCC608Extract(std::move(decoder608)), m_decoder708(std::move(decoder708))
{
  if (m_decoder608)
    m_decoder608->Reset();
}
AjaCC708Decode::~AjaCC708Decode() = default;

// Validity here depends on the 708 decoder alone. The base methods that work on m_decoder608 make
// their own null test, so a missing 608 decoder does not show in this answer.
bool AjaCC708Decode::IsValid() { return m_decoder708 != nullptr; }

uint32_t AjaCC708Decode::Reset()
{
  if (!m_decoder708)
    return kCaptionNoKit;
  m_decoder708->Reset();
  return kCaptionOk;
}

// Same sequence as the base class version, but the pixels come from the 708 decoder, so pairs
// given to PushCC are not what is drawn here.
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

// Two steps that must stay in this order: the packet is stored in the decoder, then the stored
// packet is parsed. Answers 1 when both succeed and 0 when either fails, so a packet that was
// taken but could not be parsed counts as a failure.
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

// Copies the nine CDP header values out of the decoder. Each output pointer may be null when the
// caller has no use for that value.
uint8_t AjaCC708Decode::GetCdpInfo(uint8_t* rate, uint8_t* flags, uint8_t* seqHigh, uint8_t* seqLow, uint8_t* count,
                                   uint8_t* timeCode, uint8_t* ccData, uint8_t* svcInfo, uint8_t* parsed)
{
  if (!m_decoder708)
    return 0;
  uint8_t info[9];
  m_decoder708->GetCdpInfo(info);
  uint8_t* outs[9] = {rate, flags, seqHigh, seqLow, count, timeCode, ccData, svcInfo, parsed};
  for (int i = 0; i < 9; ++i)
    if (outs[i])
      *outs[i] = info[i];
  // The result is nonzero when at least one of the time code, caption data and service info
  // entries is set; the parsed entry does not count towards it. Entries 0, 1 and 0 give 1.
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

// Gives back a word count but no words; the words themselves are fetched with GetPacket.
uint8_t AjaCC708Encode::MakePacket(const uint8_t* ccData, uint32_t length, int32_t* wordsOut)
{
  return m_encoder ? m_encoder->MakeSMPTE334Packet(ccData, length, wordsOut) : 0;
}

uint8_t AjaCC708Encode::GetPacket(const uint16_t** wordsOut, int32_t* lengthOut)
{
  return m_encoder ? m_encoder->GetSMPTE334Packet(wordsOut, lengthOut) : 0;
}

// ---------------------------------------------------------------- OP-47

AjaCCOP47Decode::AjaCCOP47Decode() : m_op47(new CNTV2CaptionDecoderOP47)
{
  // The base default constructor has already created this 608 decoder, since no initializer names
  // the base class.
  if (m_decoder608)
    m_decoder608->Reset();
}

AjaCCOP47Decode::AjaCCOP47Decode(std::unique_ptr<CNTV2CaptionDecoder608> decoder608,
                                 std::unique_ptr<CNTV2CaptionDecoderOP47> op47)
    : AjaCC608Extract(std::move(decoder608)), m_op47(std::move(op47))
{
  if (m_decoder608)
    m_decoder608->Reset();
}

AjaCCOP47Decode::~AjaCCOP47Decode() = default;

bool AjaCCOP47Decode::IsValid() { return m_op47 != nullptr; }

uint32_t AjaCCOP47Decode::Reset()
{
  if (!m_op47)
    return kCaptionNoKit;
  m_op47->Reset();
  return kCaptionOk;
}

// Unlike the 608 and 708 versions, this prepares the glyphs on every call, so the current d and
// format are used without an m_prepared test.
uint32_t AjaCCOP47Decode::BurnIn(void* buffer, uint32_t formatLow, uint32_t formatHigh, uint32_t d, uint32_t e)
{
  if (!m_op47)
    return kCaptionNoKit;
  if (!buffer)
    return kCaptionNullPtr;
  const uint64_t format = (uint64_t(formatHigh) << 32) | formatLow;
  m_op47->PrepareGlyphs(d, format);
  m_op47->RenderPage(static_cast<uint8_t*>(buffer), format, d, e);
  return kCaptionOk;
}

// Searches the vertical-interval rows of a frame for the first packet with DID 0x43 and SDID 0x02
// and stores its user bytes in the OP-47 decoder. Nothing is decoded here; a true answer means
// that SetPacket accepted the bytes.
bool AjaCCOP47Decode::ExtractFromFrame(const void* buffer, uint32_t format, uint32_t standard)
{
  if (!m_op47 || !buffer)
    return false;
  KvAncStandard desc;
  if (!CNTV2SMPTEAncData::GetStandard(format, &desc))
    return false;
  // 262 words hold the largest possible packet: seven words of framing and 255 user words.
  uint16_t work[262];
  uint32_t words = 0, row = 0, offset = 0;
  CNTV2SMPTEAncData anc;
  if (!anc.FindAnc(0x43, 0x02, buffer, format, standard, 0, desc.vancRows, work, 262, &words, &row, &offset,
                   false) ||
      words < 7)
    return false;
  uint8_t user[262];
  // The seven words that are not user data are three flag words, DID, SDID, count and checksum. A
  // 50-word packet thus has 43 user words, work[6] to work[48]. The cast drops the parity bits.
  const uint32_t n = words - 7;
  for (uint32_t i = 0; i < n; ++i)
    user[i] = uint8_t(work[6 + i]);
  return m_op47->SetPacket(user, n);
}

bool AjaCCOP47Decode::DecodePacket(const uint8_t* data, uint32_t length)
{
  if (!m_op47 || !data || length >= 512)
    return false;
  // The length test comes first so that bytes 3 to 5 can be read and length - 3 cannot wrap. A
  // count of 0 is refused because count - 1 would wrap to a huge unsigned length.
  if (length >= 6 && data[0] == 0x00 && data[3] == 0x43 && data[4] == 0x02) {
    // The packet's own count must lie within what was given.
    if (data[5] == 0 || uint32_t(data[5]) - 1 > length - 3)
      return false;
    length = uint32_t(data[5]) - 1;
    data += 3;
  }
  if (!m_op47->SetPacket(data, length))
    return false;
  return m_op47->Decode();
}

// Hands out the decoder's own pointer and makes no copy, so the caller must not free it.
bool AjaCCOP47Decode::GetPacket(const uint8_t** dataOut, uint32_t* lengthOut)
{
  if (!m_op47 || !dataOut || !lengthOut)
    return false;
  size_t n = 0;
  *dataOut = m_op47->PacketBuffer(&n);
  *lengthOut = uint32_t(n);
  return true;
}

bool AjaCCOP47Decode::SetDefaultColours()
{
  if (!m_op47)
    return false;
  for (int i = 0; i < 3; ++i) {
    m_op47->Colors()[i][0] = 0x00;
    m_op47->Colors()[i][1] = 0x80;
    m_op47->Colors()[i][2] = 0x80;
  }
  return true;
}

// Appends a pair to queue 1 or 2; other queue numbers answer 0. The queue holds at most 255
// entries, and the 256th push drops the oldest one, so an unread queue cannot grow without bound.
uint8_t AjaCCOP47Decode::PushQueue(uint32_t queue, uint32_t a, uint32_t b, uint32_t c)
{
  if (!m_op47 || (queue != 1 && queue != 2))
    return 0;
  auto& q = m_op47->Queue608(queue);
  q.push_back({uint8_t(a), uint8_t(b), int32_t(c)});
  while (q.size() > 255)
    q.pop_front();
  return 1;
}

// Takes the oldest pair first. An empty queue answers 0 and leaves the outputs alone. The third
// value given to PushQueue is discarded with the entry.
uint8_t AjaCCOP47Decode::PopQueue(uint32_t queue, uint8_t* b1, uint8_t* b2)
{
  if (!m_op47 || (queue != 1 && queue != 2) || !b1 || !b2)
    return 0;
  auto& q = m_op47->Queue608(queue);
  if (q.empty())
    return 0;
  *b1 = q.front().b1;
  *b2 = q.front().b2;
  // The bytes must be copied before this, since removing the entry ends the life of what front()
  // refers to.
  q.pop_front();
  return 1;
}

bool AjaCCOP47Decode::GetPageText(const uint8_t** dataOut, uint32_t* lengthOut)
{
  if (!m_op47 || !dataOut || !lengthOut)
    return false;
  size_t n = 0;
  *dataOut = m_op47->TextBuffer(&n);
  *lengthOut = uint32_t(n);
  return true;
}

uint8_t AjaCCOP47Decode::ServiceHasData(uint32_t service, uint32_t, uint32_t)
{
  if (!m_op47 || service > 63)
    return 0;
  // Tests for nonzero instead of casting the count: 256 bytes cast to uint8_t would read as 0.
  return m_op47->Service(service).Bytes() ? 1 : 0;
}

uint8_t AjaCCOP47Decode::ClearService(uint32_t service, uint32_t, uint32_t)
{
  if (!m_op47 || service > 63)
    return 0;
  m_op47->Service(service).Reset();
  return 1;
}

uint8_t AjaCCOP47Decode::GetServiceCounts(uint32_t service, int32_t* bytesOut, int32_t* blocksOut)
{
  if (!m_op47 || service > 63 || !bytesOut || !blocksOut)
    return 0;
  *bytesOut = int32_t(m_op47->Service(service).Bytes());
  *blocksOut = int32_t(m_op47->Service(service).Blocks());
  return 1;
}
