// CEA-708 caption distribution packets and their SMPTE ST 334 carriage.
#include <string.h>

#include "kvcaption.h"
#include "kvdraw.h"
#include "captionpicture.h"

namespace {

constexpr uint8_t kCdpId1 = 0x96, kCdpId2 = 0x69;
constexpr uint8_t kSecTimeCode = 0x71, kSecCcData = 0x72, kSecSvcInfo = 0x73, kSecFooter = 0x74;
constexpr uint8_t kFlagTimeCode = 0x80, kFlagCcData = 0x40, kFlagSvcInfo = 0x20, kFlagActive = 0x02;
constexpr uint8_t kDid708 = 0x61, kSdid708 = 0x01;
// The triple count travels in five bits (0xE0 | count when built, & 0x1F when parsed), so 31 is
// the most one packet can hold.
constexpr size_t kMaxTriples = 31;
constexpr size_t kMaxDtvcc = 4096;

} // namespace

// Writes header, triples and footer in one pass and returns the byte count, or 0 if an argument is
// refused or the buffer is too small. A null triples pointer is accepted when count is 0.
size_t kvBuildCdp(const KvCCTriple* triples, size_t count, uint8_t frameRate, uint16_t sequence, uint8_t* out,
                  size_t capacity)
{
  if ((!triples && count) || !out || count > kMaxTriples)
    return 0;
  // Header 7, section head 2, three bytes a triple, footer 4: 20 triples give 73 bytes and the
  // limit of 31 gives 106, so the length fits its single byte.
  const size_t length = 7 + 2 + 3 * count + 4;
  if (capacity < length)
    return 0;
  size_t p = 0;
  out[p++] = kCdpId1;
  out[p++] = kCdpId2;
  out[p++] = uint8_t(length);
  out[p++] = uint8_t((frameRate << 4) | 0x0F);
  out[p++] = kFlagCcData | kFlagActive | 0x01;
  out[p++] = uint8_t(sequence >> 8);
  out[p++] = uint8_t(sequence);
  out[p++] = kSecCcData;
  out[p++] = uint8_t(0xE0 | count);
  for (size_t i = 0; i < count; ++i) {
    out[p++] = uint8_t(0xF8 | (triples[i].valid ? 0x04 : 0) | (triples[i].type & 3));
    out[p++] = triples[i].b1;
    out[p++] = triples[i].b2;
  }
  // The footer repeats the header's sequence number; kvParseCdp rejects a packet in which the two
  // differ.
  out[p++] = kSecFooter;
  out[p++] = uint8_t(sequence >> 8);
  out[p++] = uint8_t(sequence);
  uint8_t sum = 0;
  for (size_t i = 0; i < p; ++i)
    sum = uint8_t(sum + out[i]);
  // The last byte is the negated sum, so that all bytes together add up to 0 modulo 256: a sum of
  // 0x3C gives 0xC4.
  out[p++] = uint8_t(-sum);
  return p;
}

// Checks length and checksum first, then walks the sections until the footer. On failure countOut
// stays 0, but out may already hold triples from a section that was read before the error, so
// callers must go by the result.
bool kvParseCdp(const uint8_t* cdp, size_t length, KvCCTriple* out, size_t capacity, size_t* countOut,
                uint8_t* frameRateOut, uint16_t* sequenceOut)
{
  if (countOut)
    *countOut = 0;
  if (!cdp || length < 11 || cdp[0] != kCdpId1 || cdp[1] != kCdpId2)
    return false;
  const size_t cdpLength = cdp[2];
  // 11 bytes are a header and a footer with nothing between. Bytes beyond the declared length are
  // ignored.
  if (cdpLength < 11 || cdpLength > length)
    return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < cdpLength; ++i)
    sum = uint8_t(sum + cdp[i]);
  if (sum != 0)
    return false;
  const uint16_t sequence = uint16_t((cdp[5] << 8) | cdp[6]);
  size_t p = 7;
  size_t n = 0;
  bool footer = false;
  while (p < cdpLength && !footer) {
    const uint8_t id = cdp[p];
    if (id == kSecTimeCode) {
      // No bounds check is needed here: a step past the end leaves the loop without a footer, and
      // the packet is then refused.
      p += 5;
    } else if (id == kSecCcData) {
      if (p + 2 > cdpLength)
        return false;
      const size_t cc = cdp[p + 1] & 0x1F;
      if (p + 2 + 3 * cc > cdpLength)
        return false;
      for (size_t i = 0; i < cc; ++i) {
        const uint8_t* t = cdp + p + 2 + 3 * i;
        // Triples beyond the caller's capacity are dropped without failing the parse, and countOut
        // tells how many were stored, not how many were sent.
        if (out && n < capacity)
          out[n++] = {uint8_t((t[0] >> 2) & 1), uint8_t(t[0] & 3), t[1], t[2]};
      }
      p += 2 + 3 * cc;
    } else if (id == kSecSvcInfo) {
      if (p + 2 > cdpLength)
        return false;
      p += 2 + 7 * size_t(cdp[p + 1] & 0x0F);
    } else if (id == kSecFooter) {
      if (p + 4 > cdpLength || uint16_t((cdp[p + 1] << 8) | cdp[p + 2]) != sequence)
        return false;
      footer = true;
    } else {
      return false; // future sections are not skippable without a length
    }
  }
  if (!footer)
    return false;
  if (countOut)
    *countOut = n;
  if (frameRateOut)
    *frameRateOut = cdp[3] >> 4;
  if (sequenceOut)
    *sequenceOut = sequence;
  return true;
}

// ---------------------------------------------------------------- decoder

CNTV2CaptionDecoder708::CNTV2CaptionDecoder708() = default;
CNTV2CaptionDecoder708::~CNTV2CaptionDecoder708() = default;

// Drops all received data and counters but keeps the selected service and the prepared state, so
// drawing can go on without a new PrepareRenderer call.
void CNTV2CaptionDecoder708::Reset()
{
  m_packet.clear();
  memset(m_info, 0, sizeof m_info);
  m_sequence = 0;
  m_608[0].clear();
  m_608[1].clear();
  m_dtvcc.clear();
  m_packets = 0;
  m_assembly.clear();
  for (auto& service : m_services)
    service.Reset();
  m_screen.Reset();
}

bool CNTV2CaptionDecoder708::SetSMPTEAncData(const uint8_t* packet, uint32_t length, uint32_t)
{
  // Cleared before the checks, so that after a refused packet ParseSMPTE334AncPacket finds nothing
  // and cannot parse the previous one again.
  m_packet.clear();
  if (!packet || length < 7 || packet[3] != kDid708 || packet[4] != kSdid708)
    return false;
  const uint32_t n = packet[5];
  // Besides the n data bytes there are 7 others: three before the DID, then DID, SDID, count and
  // one closing byte.
  if (n + 7u > length)
    return false;
  m_packet.assign(packet + 6, packet + 6 + n);
  return true;
}

// Parses the packet stored by SetSMPTEAncData and shares its valid triples between the 608 queues
// and the DTVCC path. The stored packet is not used up, so call this once per packet: a second
// call would queue the same data again.
bool CNTV2CaptionDecoder708::ParseSMPTE334AncPacket()
{
  KvCCTriple t[kMaxTriples];
  size_t count = 0;
  uint8_t rate = 0;
  uint16_t sequence = 0;
  memset(m_info, 0, sizeof m_info);
  if (m_packet.empty() || !kvParseCdp(m_packet.data(), m_packet.size(), t, kMaxTriples, &count, &rate, &sequence))
    return false;
  const uint8_t flags = m_packet[4];
  m_info[0] = rate;
  m_info[1] = flags;
  m_info[2] = uint8_t(sequence >> 8);
  m_info[3] = uint8_t(sequence);
  m_info[4] = uint8_t(count);
  m_info[5] = (flags & kFlagTimeCode) ? 1 : 0;
  m_info[6] = (flags & kFlagCcData) ? 1 : 0;
  m_info[7] = (flags & kFlagSvcInfo) ? 1 : 0;
  m_info[8] = 1;
  m_sequence = sequence;
  ++m_packets;
  for (size_t i = 0; i < count; ++i) {
    if (!t[i].valid)
      continue;
    if (t[i].type < 2) {
      auto& q = m_608[t[i].type];
      // Two bytes go out for every two that come in, so the queue keeps whole pairs aligned while
      // it is limited to 256 of them.
      if (q.size() >= 2 * 256) {
        q.pop_front();
        q.pop_front();
      }
      q.push_back(t[i].b1);
      q.push_back(t[i].b2);
    } else {
      // When this raw buffer is full new pairs are left out of it, but they still reach the
      // service assembly below, which does not depend on anyone calling GetDTVCCData.
      if (m_dtvcc.size() + 2 <= kMaxDtvcc) {
        m_dtvcc.push_back(t[i].b1);
        m_dtvcc.push_back(t[i].b2);
      }
      AddDtvccPair(t[i].type, t[i].b1, t[i].b2);
    }
  }
  return true;
}

uint8_t CNTV2CaptionDecoder708::Get608Pair(uint32_t field, uint8_t* b1, uint8_t* b2)
{
  if (field < 1 || field > 2 || !b1 || !b2 || m_608[field - 1].size() < 2)
    return 0;
  auto& q = m_608[field - 1];
  *b1 = q[0];
  *b2 = q[1];
  q.pop_front();
  q.pop_front();
  return 1;
}

uint8_t CNTV2CaptionDecoder708::GetDTVCCData(uint8_t* out, int32_t* lengthOut, uint32_t capacity)
{
  if (!out || !lengthOut)
    return 0;
  // A small buffer takes the front part and the rest stays for the next call. An empty store sets
  // the length to 0 and returns 0.
  const size_t n = m_dtvcc.size() < capacity ? m_dtvcc.size() : capacity;
  if (n)
    memcpy(out, m_dtvcc.data(), n);
  m_dtvcc.erase(m_dtvcc.begin(), m_dtvcc.begin() + long(n));
  *lengthOut = int32_t(n);
  return n ? 1 : 0;
}

uint8_t CNTV2CaptionDecoder708::SetDisplayService(uint32_t service, uint32_t, uint32_t)
{
  if (service < 1 || service > 63)
    return 0;
  if (service != m_service)
    m_screen.Reset(); // another service's windows start empty
  m_service = service;
  return 1;
}

void CNTV2CaptionDecoder708::GetCdpInfo(uint8_t info[9]) const
{
  if (info)
    memcpy(info, m_info, sizeof m_info);
}

uint8_t CNTV2CaptionDecoder708::GetSequence(uint32_t, int32_t* sequenceOut, uint32_t)
{
  if (!sequenceOut || !m_packets)
    return 0;
  *sequenceOut = m_sequence;
  return 1;
}

// cc_type 3 starts a DTVCC packet, 2 continues it; the packet's size is in
// its header byte (code 0 meaning 128 bytes).
void CNTV2CaptionDecoder708::AddDtvccPair(uint8_t type, uint8_t b1, uint8_t b2)
{
  if (type == 3) {
    // A new start discards whatever an unfinished packet had gathered.
    m_assembly.clear();
  } else if (m_assembly.empty()) {
    return; // continuation without a start
  }
  m_assembly.push_back(b1);
  m_assembly.push_back(b2);
  const size_t code = m_assembly[0] & 0x3F;
  // The size counts the header byte too: code 5 means 10 bytes, that is the start pair and four
  // more. Sizes are even and bytes arrive in twos, so the end is met exactly.
  const size_t size = code ? code * 2 : 128;
  if (m_assembly.size() >= size) {
    kvSplitServiceBlocks(m_assembly.data(), size, m_services, &m_screen, m_service);
    m_assembly.clear();
  }
}

uint8_t CNTV2CaptionDecoder708::GetServiceCounts(uint32_t service, int32_t* bytesOut, int32_t* packetsOut,
                                                 uint32_t, uint32_t)
{
  if (service > 63 || !bytesOut || !packetsOut)
    return 0;
  *bytesOut = int32_t(m_services[service].Bytes());
  *packetsOut = int32_t(m_services[service].Blocks());
  return 1;
}

uint8_t CNTV2CaptionDecoder708::ClearService(uint32_t service, uint32_t, uint32_t)
{
  if (service > 63)
    return 0;
  m_services[service].Reset();
  return 1;
}

uint8_t CNTV2CaptionDecoder708::ServiceHasData(uint32_t service, uint32_t, uint32_t)
{
  return service <= 63 && m_services[service].Bytes() ? 1 : 0;
}

// ---------------------------------------------------------------- services

bool CNTV2Caption708ServiceInfo::SetServiceInfo(uint32_t a, uint32_t b, uint32_t c)
{
  if (a >= 16)
    return false;
  m_language[a] = b;
  m_flags[a] = c;
  return true;
}

void CNTV2Caption708Service::AddBlock(const uint8_t* data, size_t size)
{
  if (!data)
    return;
  for (size_t i = 0; i < size; ++i)
    m_bytes.push_back(data[i]);
  // The oldest bytes go first once the limit is passed. The block count is not reduced with them,
  // and a block of size 0 still counts.
  while (m_bytes.size() > kMaxBytes)
    m_bytes.pop_front();
  ++m_blocks;
}

size_t CNTV2Caption708Service::Take(uint8_t* out, size_t capacity)
{
  if (!out)
    return 0;
  const size_t n = m_bytes.size() < capacity ? m_bytes.size() : capacity;
  for (size_t i = 0; i < n; ++i) {
    out[i] = m_bytes.front();
    m_bytes.pop_front();
  }
  return n;
}

// Walks the service blocks of one DTVCC packet and returns how many were delivered. The services
// array must have 64 entries, because an extended number can reach 63.
uint32_t kvSplitServiceBlocks(const uint8_t* packet, size_t length, CNTV2Caption708Service* services,
                              KvCaption708Screen* screen, uint32_t shown)
{
  if (!packet || !services || length < 2)
    return 0;
  uint32_t delivered = 0;
  size_t p = 1; // past the packet header
  while (p < length) {
    const uint8_t header = packet[p++];
    uint32_t number = header >> 5;
    // The top three bits are the service and the low five the size: 0x45 is service 2 with 5
    // bytes. 0xE3 followed by 0x09 is service 9 with 3 bytes.
    const size_t size = header & 0x1F;
    if (number == 0)
      break; // null block: the rest is padding
    if (number == 7) {
      if (p >= length)
        break;
      number = packet[p++] & 0x3F;
    }
    // A block that claims more than is left ends the walk; blocks delivered before it stand.
    if (size > length - p)
      break;
    services[number].AddBlock(packet + p, size);
    if (screen && number == shown)
      screen->Bytes(packet + p, size);
    ++delivered;
    p += size;
  }
  return delivered;
}

// ---------------------------------------------------------------- encoder

CNTV2CaptionEncoder708::CNTV2CaptionEncoder708() = default;
CNTV2CaptionEncoder708::~CNTV2CaptionEncoder708() = default;

uint8_t CNTV2CaptionEncoder708::SetFrameRate(uint32_t rateCode)
{
  if (rateCode < 1 || rateCode > 8)
    return 0;
  m_rate = uint8_t(rateCode);
  return 1;
}

uint8_t CNTV2CaptionEncoder708::Add608Pair(uint8_t b1, uint8_t b2, uint32_t field)
{
  if (field < 1 || field > 2 || m_pending.size() >= kMaxTriples)
    return 0;
  m_pending.push_back({1, uint8_t(field - 1), b1, b2});
  return 1;
}

uint8_t CNTV2CaptionEncoder708::AddDTVCCData(const uint8_t* data, uint32_t length)
{
  // All or nothing: the data must be whole pairs and fit beside what is already pending, so 62
  // bytes fit only when nothing is.
  if (!data || (length & 1) || m_pending.size() + length / 2 > kMaxTriples)
    return 0;
  // One call is one DTVCC packet: its first pair is marked 3 (start) and the others 2, which is
  // what AddDtvccPair relies on to find the beginning.
  for (uint32_t i = 0; i < length; i += 2)
    m_pending.push_back({1, uint8_t(i == 0 ? 3 : 2), data[i], data[i + 1]});
  return 1;
}

uint8_t CNTV2CaptionEncoder708::MakeSMPTE334Packet(const uint8_t* ccData, uint32_t length, int32_t* wordsOut)
{
  if (wordsOut)
    *wordsOut = 0;
  if ((!ccData && length) || length % 3)
    return 0;
  std::vector<KvCCTriple> t;
  for (uint32_t i = 0; i < length; i += 3)
    t.push_back({uint8_t((ccData[i] >> 2) & 1), uint8_t(ccData[i] & 3), ccData[i + 1], ccData[i + 2]});
  // The caller's triples go first, then the pending ones. If together they exceed 31, kvBuildCdp
  // returns 0 and the pending ones are kept for another try.
  t.insert(t.end(), m_pending.begin(), m_pending.end());
  uint8_t cdp[255];
  const size_t n = kvBuildCdp(t.data(), t.size(), m_rate, m_sequence, cdp, sizeof cdp);
  if (!n)
    return 0;
  // Pending triples and the sequence number move on only after the packet was built, so a failed
  // call uses up neither.
  m_pending.clear();
  ++m_sequence;
  m_words.assign({0x000, 0x3FF, 0x3FF, CNTV2SMPTEAncData::AddParity(kDid708),
                  CNTV2SMPTEAncData::AddParity(kSdid708), CNTV2SMPTEAncData::AddParity(uint8_t(n))});
  for (size_t i = 0; i < n; ++i)
    m_words.push_back(CNTV2SMPTEAncData::AddParity(cdp[i]));
  // The checksum starts at the DID and leaves out the three leading 0x000, 0x3FF, 0x3FF words.
  m_words.push_back(CNTV2SMPTEAncData::Checksum(m_words.data() + 3, m_words.size() - 3));
  if (wordsOut)
    *wordsOut = int32_t(m_words.size());
  return 1;
}

// Lends a pointer into the encoder's own word buffer. The next successful MakeSMPTE334Packet
// rewrites that buffer, so copy the words before calling it.
uint8_t CNTV2CaptionEncoder708::GetSMPTE334Packet(const uint16_t** wordsOut, int32_t* lengthOut)
{
  if (!wordsOut || !lengthOut || m_words.empty())
    return 0;
  *wordsOut = m_words.data();
  *lengthOut = int32_t(m_words.size());
  return 1;
}

bool CNTV2CaptionDecoder708::PrepareRenderer(uint32_t, uint64_t, uint32_t)
{
  m_prepared = true;
  return true;
}

bool CNTV2CaptionDecoder708::DrawCaptions(void* buffer, uint64_t format, uint32_t d, uint32_t e)
{
  KVDRAW_PICTURE pic;
  if (!m_prepared || !captionPicture(buffer, format, d, e, &pic)) return false;
  return m_screen.Print(&pic) == 0;
}
