// SMPTE ST 436 ancillary data elements taken apart into frame records, and
// the packets of a frame record's caption area found again by DID/SDID.
//
// Caption area written by ExtractSMPTE436 (flag 0x20000): a run of packets,
// each 4 bytes of where it came from (line number, little-endian, wrapping
// type, sample coding), then DID, SDID, the count of user data words and
// the words themselves. A CEA-708 CDP packet goes first and adds flag
// 0x1000, so the area keeps the layout the CDP readers expect (DID at 4,
// SDID at 5, the CDP from 7). A VBI line with a line-21 caption waveform
// is taken as the ST 334 608 packet of its byte pair.
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "kvcaption.h"
#include "kvcc.h"

namespace {

constexpr uint32_t kPacketHead = 14;  // line, wrapping, coding, samples, array count and size
constexpr uint32_t kAreaHead = 7;     // source word, DID, SDID, count

// Big-endian reads bounded by the caller.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool knownWrapping(uint8_t w) { return (w >= 1 && w <= 4) || (w >= 0x11 && w <= 0x14); }

// Sample codings of ANC payloads: 8-bit samples (with or without parity
// errors) and 10-bit samples; the 1-bit codings are VBI lines.
enum class Coding { Bits8, Bits10, Other };
Coding codingOf(uint8_t c)
{
  if ((c >= 4 && c <= 6) || (c >= 10 && c <= 12)) return Coding::Bits8;
  if (c >= 7 && c <= 9) return Coding::Bits10;
  return Coding::Other;
}

// Sample i of a payload: bytes as they are, or the low 8 bits of 10-bit
// samples packed three to a big-endian 32-bit word, first in bits 29-20.
struct Samples {
  const uint8_t* p;
  uint32_t available;  // samples the payload bytes hold
  bool tenBit;
  uint8_t at(uint32_t i) const
  {
    if (!tenBit) return p[i];
    const uint32_t w = be32(p + (i / 3) * 4);
    const uint32_t shift = 20 - 10 * (i % 3);
    return uint8_t(w >> shift);
  }
};

// 720 luma samples (1440 with colour difference) make one SD line.
constexpr uint32_t kVbiLineSamples = 720;

// Line-21 captions (lines 21 and 284 of 525-line video, also counted from
// the field) out of a VBI line, as the 608 packet of ST 334: bit 7 of the
// first word marks field 1, its low bits the line.
bool vbiLine21(uint16_t line, uint8_t wrapping, uint8_t coding, const uint8_t* p, uint32_t n, KVCC436PACKET* out)
{
  const bool field2 = wrapping == 3 || (wrapping == 1 && line > 263);
  const uint16_t inField = uint16_t(line > 263 ? line - 263 : line);
  if (inField != 21 && !(wrapping == 3 && line == 21)) return false;
  // The waveform decoder reads 8-bit UYVY lines.
  uint8_t uyvy[kLine21Bytes];
  const bool lumaOnly = coding == 4 || coding == 10;
  const bool both = coding == 6 || coding == 12;
  if (!lumaOnly && !both) return false;
  if (both && n < 2 * kVbiLineSamples) return false;
  for (uint32_t i = 0; i < kVbiLineSamples; ++i) {
    uyvy[2 * i] = both ? p[2 * i] : 0x80;
    uyvy[2 * i + 1] = both ? p[2 * i + 1] : p[i];
  }
  uint8_t b1 = 0, b2 = 0;
  CNTV2Line21Captioner decoder;
  if (!decoder.DecodeCaptionData(uyvy, &b1, &b2)) return false;
  out->line = line;
  out->wrapping = wrapping;
  out->coding = coding;
  out->samples = uint16_t(n);
  out->did = 0x61;
  out->sdid = 0x02;
  out->count = 3;
  out->udw[0] = uint8_t((field2 ? 0 : 0x80) | (inField & 0x1F));
  out->udw[1] = b1;
  out->udw[2] = b2;
  return true;
}

}  // namespace

extern "C" int32_t kvccParse436(const uint8_t* bytes, uint32_t length, KVCC436PACKET* out, uint32_t capacity)
{
  if (!bytes || length < 2) return -1;
  const uint32_t packets = be16(bytes);
  uint32_t at = 2, taken = 0;
  for (uint32_t i = 0; i < packets; ++i) {
    if (length - at < kPacketHead) break;  // the element ends inside a packet header
    const uint8_t* h = bytes + at;
    const uint16_t line = be16(h);
    const uint8_t wrapping = h[2], coding = h[3];
    const uint16_t samples = be16(h + 4);
    const uint32_t count = be32(h + 6), size = be32(h + 10);
    at += kPacketHead;
    // The payload array must lie inside the element.
    const uint64_t arrayBytes = uint64_t(count) * size;
    if (arrayBytes > length - at) break;
    const uint8_t* payload = bytes + at;
    at += uint32_t(arrayBytes);
    const Coding c = codingOf(coding);
    if (!knownWrapping(wrapping) || c == Coding::Other) continue;
    Samples s{payload, 0, c == Coding::Bits10};
    s.available = s.tenBit ? uint32_t(arrayBytes / 4) * 3 : uint32_t(arrayBytes);
    if (samples < s.available) s.available = samples;
    // A whole line of 8-bit samples is a VBI line, not a packet: a line-21
    // caption waveform there becomes a 608 packet.
    if (!s.tenBit && s.available >= kVbiLineSamples) {
      KVCC436PACKET p608{};
      if (vbiLine21(line, wrapping, coding, payload, s.available, &p608)) {
        if (taken < capacity && out) out[taken] = p608;
        ++taken;
      }
      continue;
    }
    if (s.available < 3) continue;
    const uint8_t dc = s.at(2);
    // A data count past the payload marks a damaged packet.
    if (uint32_t(dc) + 3 > s.available) continue;
    if (taken < capacity && out) {
      KVCC436PACKET& p = out[taken];
      p.line = line;
      p.wrapping = wrapping;
      p.coding = coding;
      p.samples = samples;
      p.did = s.at(0);
      p.sdid = s.at(1);
      p.count = dc;
      for (uint32_t k = 0; k < dc; ++k) p.udw[k] = s.at(3 + k);
    }
    ++taken;
  }
  return int32_t(taken < capacity || !out ? taken : capacity);
}

extern "C" uint32_t ExtractSMPTE436(const uint8_t* bytes, uint32_t length, DFRAME* frame)
{
  if (!frame) return 0;
  // 8191 bytes of element hold at most a few hundred packets.
  constexpr uint32_t kMax = 512;
  // Per thread and on the heap: a 135 KB thread-local array made every
  // thread's TLS block that large.
  static thread_local std::vector<KVCC436PACKET> table;
  if (table.size() < kMax) {
    try {
      table.resize(kMax);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  KVCC436PACKET* packets = table.data();
  const int32_t n = kvccParse436(bytes, length, packets, kMax);
  if (n <= 0) return 0;
  // The CDP first, then the rest in element order.
  int32_t cdp = -1;
  for (int32_t i = 0; i < n && cdp < 0; ++i)
    if (packets[i].did == 0x61 && packets[i].sdid == 0x01) cdp = i;
  uint32_t used = 0, taken = 0;
  auto put = [&](const KVCC436PACKET& p) {
    const uint32_t need = kAreaHead + p.count;
    if (need > DFRAME_CAPTION_BYTES - used) return;
    uint8_t* d = frame->caption + used;
    d[0] = uint8_t(p.line);
    d[1] = uint8_t(p.line >> 8);
    d[2] = p.wrapping;
    d[3] = p.coding;
    d[4] = p.did;
    d[5] = p.sdid;
    d[6] = p.count;
    memcpy(d + kAreaHead, p.udw, p.count);
    used += need;
    ++taken;
  };
  if (cdp >= 0) put(packets[cdp]);
  for (int32_t i = 0; i < n; ++i)
    if (i != cdp) put(packets[i]);
  if (!taken) return 0;
  frame->captionLength = used;
  frame->captionFlags = DFRAME_CC_DIGITAL2 | (cdp >= 0 ? DFRAME_CC_DIGITAL : 0u);
  return taken;
}

extern "C" uint32_t ExtractData(const uint8_t* area, uint32_t length, uint32_t flags, uint8_t did, uint8_t sdid,
                                uint8_t** payload)
{
  if (payload) *payload = nullptr;
  if (!area || !(flags & DFRAME_CC_DIGITAL2)) return 0;
  if (length > DFRAME_CAPTION_BYTES) length = DFRAME_CAPTION_BYTES;
  uint32_t at = 0;
  while (length - at >= kAreaHead) {
    const uint8_t* p = area + at;
    const uint32_t count = p[6];
    if (count > length - at - kAreaHead) return 0;
    if (p[4] == did && p[5] == sdid) {
      const uint32_t n = 3 + count;
      if (payload) {
        uint8_t* copy = static_cast<uint8_t*>(malloc(n));
        if (!copy) return 0;
        memcpy(copy, p + 4, n);
        *payload = copy;
      }
      return n;
    }
    at += kAreaHead + count;
  }
  return 0;
}

extern "C" void kvccFreeData(uint8_t* payload) { free(payload); }

extern "C" uint32_t kvccGet608Pairs(const DFRAME* frame, uint8_t field1[2], uint8_t field2[2])
{
  if (!frame || !frame->captionLength) return 0;
  const uint32_t length = frame->captionLength < DFRAME_CAPTION_BYTES ? frame->captionLength : DFRAME_CAPTION_BYTES;
  const uint8_t* area = frame->caption;
  uint32_t found = 0;
  auto take = [&](int field, uint8_t b1, uint8_t b2) {
    uint8_t* dst = field == 0 ? field1 : field2;
    const uint32_t bit = field == 0 ? 1u : 2u;
    if (found & bit) return;
    if (dst) {
      dst[0] = b1;
      dst[1] = b2;
    }
    found |= bit;
  };
  if (!(frame->captionFlags & (DFRAME_CC_DIGITAL | DFRAME_CC_DIGITAL2))) {
    // Plain pairs: field 1 first when flagged, then field 2.
    uint32_t at = 0;
    if ((frame->captionFlags & DFRAME_CC_FIELD1) && at + 2 <= length) {
      take(0, area[0], area[1]);
      at += 2;
    }
    if ((frame->captionFlags & DFRAME_CC_FIELD2) && at + 2 <= length) take(1, area[at], area[at + 1]);
    return found;
  }
  uint32_t at = 0;
  while (length - at >= kAreaHead) {
    const uint8_t* p = area + at;
    const uint32_t count = p[6];
    if (count > length - at - kAreaHead) break;
    const uint8_t* udw = p + kAreaHead;
    if (p[4] == 0x61 && p[5] == 0x01) {
      KvCCTriple t[31];
      size_t n = 0;
      if (kvParseCdp(udw, count, t, 31, &n, nullptr, nullptr))
        for (size_t i = 0; i < n; ++i)
          if (t[i].valid && t[i].type <= 1) take(t[i].type, t[i].b1, t[i].b2);
    } else if (p[4] == 0x61 && p[5] == 0x02 && count >= 3) {
      // Bit 7 of the first word marks field 1.
      take((udw[0] & 0x80) ? 0 : 1, udw[1], udw[2]);
    }
    at += kAreaHead + count;
  }
  return found;
}
