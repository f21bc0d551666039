// Captions and ancillary data of the AJA record and play steps (konaanc.h).
#include "konaanc.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <map>

#include "ajakona.h"
#include "dframe.h"
#include "konaboard.h"
#include "kvcaption.h"
#include "kvaudioanc.h"
#include "kvcaptionaja.h"
#include "kvutil.h"
#include "kvvitc.h"

namespace {

constexpr uint16_t kCaptionDid = 0x161;    // DID 0x61 with its parity bits
constexpr uint16_t kCaptionSdid = 0x101;   // SDID 0x01
constexpr uint16_t kRp215Did = 0x151;      // RP 215 film data: DID 0x51
constexpr uint16_t kRp215Sdid = 0x101;     // SDID 0x01
constexpr uint32_t kRp215SearchLines = 32;
constexpr uint32_t kNoLine = 0xFFFFFFFFu;
constexpr uint32_t kCc608Field1 = 0x100, kCc608Field2 = 0x200, kCc708 = 0x1000, kCcService = 0x2000,
                   kCcList = 0x20000;

void putBe16(uint8_t* at, uint32_t v)
{
  at[0] = uint8_t(v >> 8);
  at[1] = uint8_t(v);
}
void putBe32(uint8_t* at, uint32_t v)
{
  putBe16(at, v >> 16);
  putBe16(at + 2, v);
}
uint32_t be16(const uint8_t* at) { return uint32_t(at[0]) << 8 | at[1]; }

// The entry of S packet bytes: 14 bytes of header, the bytes, zeros to 4.
uint32_t entryBytes(uint32_t s) { return 14 + (s + 3) / 4 * 4; }

// The NTSC line-21 formats: their captions are 608 waveforms, not packets.
bool isLine21Format(uint32_t f) { return f == 0x1100401Du || f == 0x1120421Du || f == 0x2110421Du; }

// The 2K RGBA centre-cut family carries no captions.
bool isCaptionlessFormat(uint32_t f)
{
  const uint32_t low = f & 0xFFu;
  if (low < 0x17 || low > 0x19) return false;
  const uint32_t high = f & 0xFFFFFF00u, family = high & 0x0FFFFF00u, kind = high >> 28;
  if (kind != 2 && kind != 4) return false;
  return family == 0x0500C000u || family == 0x0510C000u || family == 0x0640F000u || family == 0x06410000u;
}

// CDP frame-rate code of a signal format's rate byte (4, 29.97, when unknown).
uint8_t cdpRate(uint32_t f)
{
  switch (f & 0xFFu) {
    case 0x17: return 1;
    case 0x18: return 2;
    case 0x19: return 3;
    case 0x1D: return 4;
    case 0x1E: return 5;
    case 0x32: return 6;
    case 0x3B: return 7;
    case 0x3C: return 8;
    default: return 4;
  }
}

// One line between v210 and the 8-bit samples the 608 waveform routines
// read and write (1440 for an SD line).
void v210ToBytes(const uint8_t* v210, uint8_t* out, uint32_t samples)
{
  for (uint32_t k = 0; k < samples; ++k) {
    uint32_t w;
    memcpy(&w, v210 + (k / 3) * 4, 4);
    out[k] = uint8_t(((w >> (10 * (k % 3))) & 0x3FF) >> 2);
  }
}
void bytesToV210(const uint8_t* in, uint8_t* v210, uint32_t samples)
{
  for (uint32_t k = 0; k < samples; ++k) {
    uint32_t w;
    memcpy(&w, v210 + (k / 3) * 4, 4);
    const uint32_t shift = 10 * (k % 3);
    w = (w & ~(0x3FFu << shift)) | (uint32_t(in[k]) << 2 << shift);
    memcpy(v210 + (k / 3) * 4, &w, 4);
  }
}

} // namespace

KonaAncState::KonaAncState() = default;
KonaAncState::~KonaAncState() = default;

KonaAncLayout KonaWriteAncLayout(const std::vector<KonaAncPacket>& packets, uint8_t* area, uint32_t capacity)
{
  KonaAncLayout r;
  if (!area || capacity < 8) return r;
  capacity = std::min(capacity, kKonaAncArea);
  memset(area, 0x80, 4);
  if (packets.empty()) return r;
  uint32_t at = 4;
  for (const KonaAncPacket& p : packets) {
    if (p.words.size() < 7 || p.words[3] != kCaptionDid || p.words[4] != kCaptionSdid) continue;
    const uint32_t dc = p.words[5] & 0xFFu;
    if (p.words.size() < 7 + dc) continue;
    for (uint32_t k = 0; k < 3 + dc; ++k) area[4 + k] = uint8_t(p.words[3 + k]);
    at = 7 + dc;
    break;
  }
  r.captionFlags = kCc708 | kCcList;
  r.captionLength = at;
  // The list: its length word and count, then the entries that fit.
  const uint32_t head = at;
  uint32_t end = head + 4;
  if (end > capacity) {
    r.dropped = uint32_t(packets.size());
    r.used = at;
    return r;
  }
  for (const KonaAncPacket& p : packets) {
    const uint32_t dc = p.words.size() >= 6 ? (p.words[5] & 0xFFu) : 0;
    const uint32_t s = dc + 3;
    if (p.words.size() < 7 + dc || end + entryBytes(s) > capacity) {
      ++r.dropped;
      continue;
    }
    uint8_t* e = area + end;
    putBe16(e, p.line);
    e[2] = 1;   // wrapping type
    e[3] = 7;   // sample coding: 8-bit luma samples
    putBe16(e + 4, s);
    putBe32(e + 6, s & 0xFFu);
    putBe32(e + 10, 1);
    for (uint32_t k = 0; k < s; ++k) e[14 + k] = uint8_t(p.words[3 + k]);
    memset(e + 14 + s, 0, entryBytes(s) - 14 - s);
    end += entryBytes(s);
    ++r.listed;
  }
  putBe16(area + head, end - head - 2);
  putBe16(area + head + 2, r.listed);
  r.used = end;
  return r;
}

bool KonaReadAncList(const uint8_t* list, uint32_t length,
                     const std::function<void(uint32_t line, const uint8_t* bytes, uint32_t count)>& fn)
{
  if (!list || length < 2) return false;
  const uint32_t n = be16(list);
  uint32_t at = 2;
  for (uint32_t i = 0; i < n; ++i) {
    if (at + 14 > length) return false;
    const uint8_t* e = list + at;
    // A line of two zero bytes is read one byte later.
    const uint32_t line = (e[0] == 0 && e[1] == 0) ? be16(e + 1) : be16(e);
    const uint32_t s = be16(e + 4);
    if (at + entryBytes(s) > length) return false;
    if (fn) fn(line, e + 14, s);
    at += entryBytes(s);
  }
  return true;
}

bool KonaAncWords(const uint8_t* bytes, uint32_t count, std::vector<uint16_t>* words)
{
  if (!bytes || !words || count < 3 || count != 3u + bytes[2]) return false;
  words->assign({0x000, 0x3FF, 0x3FF});
  for (uint32_t k = 0; k < count; ++k) words->push_back(CNTV2SMPTEAncData::AddParity(bytes[k]));
  words->push_back(CNTV2SMPTEAncData::Checksum(words->data() + 3, count));
  return true;
}

size_t KonaCleanName(const uint8_t* bytes, size_t count, char* out, size_t cap)
{
  if (!out || !cap) return 0;
  size_t n = 0;
  for (size_t i = 0; bytes && i < count && n + 1 < cap; ++i) {
    char c = char(bytes[i]);
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out[n++] = c;
  }
  out[n] = 0;
  return n;
}

bool KonaCameraClipName(const uint8_t* area, int year, int month, int day, char* out, size_t cap)
{
  if (!out || !cap) return false;
  out[0] = 0;
  if (!area || area[1272] == 0 || area[1272] == 255) return false;
  uint8_t head[8];
  memcpy(head, area + 1272, 4);
  memcpy(head + 4, area + 1296, 4);
  char a[9], b[5];
  KonaCleanName(head, 8, a, sizeof a);
  KonaCleanName(area + 1276, 4, b, sizeof b);
  snprintf(out, cap, "%s_%02d%02d%02d_%s", a, ((year % 100) + 100) % 100, month % 100, day % 100, b);
  return true;
}

// ------------------------------------------------------------ record side

KonaAncState& CKonaBoard::ancState()
{
  if (!m_anc) m_anc = std::make_shared<KonaAncState>();
  return *m_anc;
}

void CKonaBoard::RecordCaptions(DFRAME* v)
{
  if (!v || !v->data || !v->length || !m_owner) return;
  KonaAncState& s = ancState();
  s.listedRp215Line = -1;
  m_vbiPrefixDue = false;
  if (isCaptionlessFormat(m_owner->m_signalFormat)) {
    // no captions in these formats
  } else if (isLine21Format(m_signalFormat)) {
    record608(v);
  } else if (IsVancEnabled()) {
    try {
      record708(v);
    } catch (const std::exception& e) {
      ErrOut("ERROR: Exception CAjaKonaThread::GetRecFrameAnc\n%s(%d) %s\n", "modules/devio/ajakona/konaanc",
             __LINE__, e.what());
      v->captionFlags = v->captionLength = 0;
    }
  }
  recordRp215(v);
}

// RP 215 film data of a capture's vertical interval: the line it was last
// found on, else the "RP215EncodeLine" one, else (with "RP215AllowSearch")
// the line the packet search listed it on or the first lines in turn. The
// data goes into the owner's RP 215 status, and into the caption area when
// the capture left that empty (a packet list already holds the packet).
void CKonaBoard::recordRp215(DFRAME* v)
{
  KonaAncState& s = ancState();
  s.rp215Length = 0;
  CAjaKona& o = *m_owner;
  if (!IsVancEnabled() || o.m_rp215EncodeLine == kNoLine) {
    // No film data to read in the blanking lines: with the VBI video
    // channel on, the frame hands on its picture alone (once its VITC is
    // read).
    if (o.m_enableVbiVideoChannel) m_vbiPrefixDue = true;
    return;
  }
  if (!(__atomic_load_n(&o.m_activeData, __ATOMIC_RELAXED) & 1u)) return;
  // Only HD and larger rasters carry it above the picture; rp215Decode
  // reads 10-bit lines only.
  if (m_frameBufferFormat != 0 || !m_vancLines || m_bufferLines <= 720) return;
  const uint32_t width = uint32_t(std::max<int32_t>(int32_t(o.m_vid.bmi.width), 0));
  const uint32_t lineBytes = KonaAncLineBytes(width, m_frameBufferFormat);
  if (!lineBytes) return;
  const uint32_t lines = std::min(m_vancLines, v->length / lineBytes);
  if (s.rp215.size() < kKonaAncArea) s.rp215.assign(kKonaAncArea, 0);
  auto decode = [&](int32_t line) {
    if (line < 0 || uint32_t(line) >= lines) return false;
    uint32_t length = kKonaAncArea;
    if (rp215Decode(v->data + size_t(line) * lineBytes, o.tcType(), KVVITC_FMT_V210, width, v, nullptr, s.rp215.data(),
                    &length) != 1)
      return false;
    s.rp215Length = length;
    return true;
  };
  if (s.rp215Line < 0) s.rp215Line = int32_t(o.m_rp215EncodeLine);
  bool found = decode(s.rp215Line);
  if (!found && o.m_rp215AllowSearch) {
    s.rp215Line = -1;
    if (decode(s.listedRp215Line)) {
      s.rp215Line = s.listedRp215Line;
      found = true;
    }
    for (uint32_t line = 0; !found && line < std::min(lines, kRp215SearchLines); ++line)
      if (decode(int32_t(line))) {
        s.rp215Line = int32_t(line);
        found = true;
      }
  }
  if (!found || v->captionLength != 0) return;
  memcpy(v->caption, s.rp215.data(), s.rp215Length);
  v->captionLength = s.rp215Length;
  v->flags &= ~DFRAME_F_BLACK_PREFIX;
}

// The bytes a frame's caption area already holds: a packet list runs on
// past the caption packet by its length word.
static uint32_t captionAreaUsed(const DFRAME* v)
{
  const uint32_t length = std::min<uint32_t>(v->captionLength, DFRAME_CAPTION_BYTES);
  if (!(v->captionFlags & kCcList) || length + 2 > DFRAME_CAPTION_BYTES) return length;
  return std::min<uint32_t>(DFRAME_CAPTION_BYTES, length + 2 + be16(v->caption + length));
}

void CKonaBoard::RecordAudioAnc(DFRAME* v, DFRAME* const* pairs)
{
  if (!v || !pairs || !m_owner) return;
  CAjaKona& o = *m_owner;
  const uint32_t mask = o.EAudioDataChannel;
  if (mask == 0 || mask == 0xFFFFFFFFu || o.m_audioBits <= 16 || IsDualLinkTransferType()) return;
  KonaAncState& s = ancState();
  // Film data on a known line is the frame's ancillary data.
  if (s.rp215Line != -1) return;
  static constexpr const char* kWhere[4] = {"RecGetFrame2", "GetRecFrame3", "GetRecFrame4", "GetRecFrame5"};
  bool found = false;
  for (int p = 0; p < 4 && !found; ++p) {
    const DFRAME* a = pairs[p];
    if (!((mask >> (2 * p)) & 3u) || !a || !a->data || a->length <= 128) continue;
    try {
      if (s.audioAnc.size() < kKonaAudioAncBytes) s.audioAnc.assign(kKonaAudioAncBytes, 0);
      uint32_t length = kKonaAudioAncBytes;
      const int32_t r = audEvertzDeEmbed(a->data, std::min(a->length, a->capacity), s.audioAnc.data(), &length, nullptr);
      if (r != KVAUDIO_ANC_OK) {
        if (r != KVAUDIO_ANC_NONE)
          ErrOut("[%u]AJA-ANC in audio pair %d of frame %d not read (%d)\n", (unsigned)m_boardNumber, p + 1,
                 int(v->frameNumber), int(r));
        v->aux = nullptr;
        v->auxSize = 0;
      } else {
        found = true;
        s.audioAncLength = length;
        // An empty caption area takes the bytes; one holding captions keeps
        // them and the bytes go into its last 1024, when those are free.
        const uint32_t used = captionAreaUsed(v);
        uint8_t* at = nullptr;
        if (!v->captionFlags && !used) {
          at = v->caption;
          v->captionLength = length;
        } else if (used <= DFRAME_CAPTION_BYTES - kKonaAudioAncBytes) {
          at = v->caption + DFRAME_CAPTION_BYTES - kKonaAudioAncBytes;
        } else {
          ErrOut("[%u]AJA-ANC in audio pair %d of frame %d: no room beside its captions\n", (unsigned)m_boardNumber,
                 p + 1, int(v->frameNumber));
        }
        if (at) {
          memcpy(at, s.audioAnc.data(), length);
          v->aux = at;
          v->auxSize = length;
          v->flags |= AV_FRAME_ADD_ANC;
        }
      }
    } catch (const std::exception& e) {
      ErrOut("ERROR: Exception CAjaKonaThread::%s\n%s(%d) %s\n", kWhere[p], "modules/devio/ajakona/konathread",
             __LINE__, e.what());
      v->flags |= AV_FRAME_ADD_ANC;
    }
  }
  // The owner's copy follows what the last try left in the frame.
  if (!found) s.audioAncLength = 0;
}

void CKonaBoard::skipVbiPrefix(DFRAME* v)
{
  const uint32_t prefix = m_owner->m_vbiBytes;
  if (!prefix) return;
  if (prefix >= v->length || prefix > v->capacity) {
    ErrOut("[%u]AJA-VBI of %u bytes not passed: frame %d holds %u\n", (unsigned)m_boardNumber, (unsigned)prefix,
           int(v->frameNumber), (unsigned)v->length);
    return;
  }
  v->data += prefix;
  v->length -= prefix;
  v->capacity -= prefix;
}

void CKonaBoard::DropVancArea(DFRAME* v)
{
  const bool outside = IsVancEnabled() && !IsVancActive();
  const bool due = m_vbiPrefixDue;
  m_vbiPrefixDue = false;
  if (!v || !v->data || !m_owner || !(outside || due)) return;
  const uint8_t* before = v->data;
  skipVbiPrefix(v);   // a capture too short for its interval is logged and kept
  // What the card's buffer holds past the picture (its 4 KiB rounding) is
  // not the owner's; a dual-link frame keeps its second link's part.
  if (v->data == before || !outside || IsDualLinkMode() || m_dualCaptureAtStart.load()) return;
  const int32_t h = m_owner->m_vid.bmi.height;
  const uint64_t picture = uint64_t(h < 0 ? -int64_t(h) : h) * m_owner->m_vid.bytesPerLine;
  if (picture && picture < v->length) v->length = uint32_t(picture);
}

void CKonaBoard::record708(DFRAME* v)
{
  memset(v->caption, 0x80, 4);
  v->captionFlags = v->captionLength = 0;
  const uint32_t width = uint32_t(std::max<int32_t>(int32_t(m_owner->m_vid.bmi.width), 0));
  const uint32_t lineBytes = KonaAncLineBytes(width, m_frameBufferFormat);
  if (!lineBytes) return;
  const uint32_t lines = std::min(kKonaAncSearchLines, v->length / lineBytes);
  const bool sd = IsSdSignalFormat();
  CNTV2SMPTEAncData kit;
  std::vector<KonaAncPacket> packets;
  std::vector<uint16_t> work(kKonaAncPacketWords);
  for (uint32_t line = 0; line < lines; ++line) {
    const uint8_t* at = v->data + size_t(line) * lineBytes;
    uint32_t position = 0, words = 9;
    while (kit.FindAnc(0x2FF, 0x2FF, at, m_frameBufferFormat, work.data(), uint32_t(work.size()), &words, lineBytes,
                       sd, 1, &position)) {
      packets.push_back({line, std::vector<uint16_t>(work.begin(), work.begin() + words)});
      if (words > 5 && work[3] == kRp215Did && work[4] == kRp215Sdid && ancState().listedRp215Line < 0)
        ancState().listedRp215Line = int32_t(line);
      words = 9;
    }
  }
  const KonaAncLayout l = KonaWriteAncLayout(packets, v->caption, DFRAME_CAPTION_BYTES);
  v->captionFlags = l.captionFlags;
  v->captionLength = l.captionLength;
  if (l.dropped) {
    ++ancState().cutLists;
    ErrOut("[%u]AJA-ANC of frame %d cut at %u bytes: %u of %u packets listed\n", (unsigned)m_boardNumber,
           int(v->frameNumber), (unsigned)DFRAME_CAPTION_BYTES, (unsigned)l.listed, (unsigned)packets.size());
  }
}

void CKonaBoard::record608(DFRAME* v)
{
  KonaAncState& s = ancState();
  if (!s.decode608) s.decode608.reset(new AjaCC608Decode);
  const bool vanc = IsVancEnabled();
  const uint32_t lineBytes = m_frameBufferFormat == 0 ? 1920 : m_frameBufferFormat == 1 ? 1440 : 2880;
  // Without the vertical interval the picture's first line holds line 21.
  const uint32_t first = vanc ? 22 : 0;
  v->captionFlags = v->captionLength = 0;
  memset(v->caption, 0x80, 4);
  v->caption[4] = v->caption[5] = 0;
  uint8_t bytes[1440];
  auto decode = [&](uint32_t line, uint8_t* b1, uint8_t* b2) {
    if (size_t(line + 1) * lineBytes > v->length) return false;
    const uint8_t* at = v->data + size_t(line) * lineBytes;
    if (m_frameBufferFormat == 0) v210ToBytes(at, bytes, sizeof bytes);
    else if (m_frameBufferFormat == 1) memcpy(bytes, at, sizeof bytes);
    else return false;
    return s.decode608->DecodeLine(b1, b2, bytes, 1) == kCaptionOk;
  };
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t line = vanc ? first + i : first;
    if (!decode(line, &v->caption[0], &v->caption[1])) {
      v->caption[0] = v->caption[1] = 0x80;
      continue;
    }
    s.line608 = int32_t(i + 22);
    v->captionFlags = kCc608Field1;
    v->captionLength = 2;
    s.flags = 3;
    if (decode(vanc ? line + 1 : first, &v->caption[2], &v->caption[3])) {
      // Both fields' pairs: a field-2 flag alone would name all four
      // bytes field 2 for every reader of the area.
      v->captionFlags = kCc608Field1 | kCc608Field2;
      v->captionLength = 4;
      s.flags |= 0xC;
      s.field2Ms = v->ms;
    } else {
      v->caption[2] = v->caption[3] = 0x80;
    }
    return;
  }
  s.line608 = -1;
  s.flags = 0;
}

// -------------------------------------------------------------- play side

void CKonaBoard::PlayCaptions(DFRAME* v, uint8_t* video, uint32_t bytes)
{
  if (!v || !video || !bytes || !m_owner || !IsVancEnabled()) return;
  const uint32_t flags = v->captionFlags;
  const uint32_t length = std::min<uint32_t>(uint32_t(v->captionLength), DFRAME_CAPTION_BYTES);
  if (!length && !(flags & kCcList)) return;
  try {
    if (isLine21Format(m_signalFormat)) play608(v, video, bytes);
    else play708(v, video, bytes);
  } catch (const std::exception& e) {
    ErrOut("Exception Inserting ANC %s %d %s\n", "modules/devio/ajakona/konaanc", __LINE__, e.what());
  }
}

void CKonaBoard::play708(DFRAME* v, uint8_t* video, uint32_t bytes)
{
  const uint32_t flags = v->captionFlags;
  const uint32_t length = std::min<uint32_t>(uint32_t(v->captionLength), DFRAME_CAPTION_BYTES);
  const uint32_t width = uint32_t(std::max<int32_t>(int32_t(m_owner->m_vid.bmi.width), 0));
  const uint32_t lineBytes = KonaAncLineBytes(width, m_frameBufferFormat);
  if (!lineBytes || bytes < lineBytes) return;
  const uint32_t lines = bytes / lineBytes;
  const bool sd = IsSdSignalFormat();
  CNTV2SMPTEAncData kit;
  // Packets of one line follow each other from its first sample.
  std::map<uint32_t, uint32_t> next;   // line -> next free sample
  auto insert = [&](uint32_t line, const std::vector<uint16_t>& words) {
    if (line >= lines) return false;
    uint32_t& at = next[line];
    if (!kit.InsertAncLine(words.data(), uint32_t(words.size()), video + size_t(line) * lineBytes,
                           m_frameBufferFormat, lineBytes, sd, at))
      return false;
    at += uint32_t(words.size());
    return true;
  };
  std::vector<uint16_t> words;
  if (flags & kCcList) {
    // The list follows the caption packet part and its length word.
    if (length + 4 > DFRAME_CAPTION_BYTES) return;
    const uint8_t* list = v->caption + length + 2;
    const uint32_t listBytes = std::min<uint32_t>(be16(v->caption + length), DFRAME_CAPTION_BYTES - length - 2);
    uint32_t refused = 0;
    KonaReadAncList(list, listBytes, [&](uint32_t line, const uint8_t* b, uint32_t count) {
      if (!KonaAncWords(b, count, &words) || !insert(line, words)) ++refused;
    });
    if (refused) ErrOut("[%u]AJA-Play: %u ANC packets of frame %d left out\n", (unsigned)m_boardNumber,
                        (unsigned)refused, int(v->frameNumber));
    return;
  }
  const uint32_t line = m_owner->m_ancInsertLine;
  if ((flags & kCc708) && length > 7) {
    // The caption packet of the area: its CDP from byte 7.
    uint8_t packet[3 + 255];
    const uint32_t dc = std::min<uint32_t>(length - 7, 255);
    packet[0] = 0x61;
    packet[1] = 0x01;
    packet[2] = uint8_t(dc);
    memcpy(packet + 3, v->caption + 7, dc);
    if (KonaAncWords(packet, 3 + dc, &words)) insert(line, words);
    return;
  }
  if (flags & (kCc608Field1 | kCc608Field2)) {
    // 608 pairs on a digital link go in a CDP: both fields take turns in
    // the area, a field alone fills it.
    const bool both = (flags & (kCc608Field1 | kCc608Field2)) == (kCc608Field1 | kCc608Field2);
    std::vector<KvCCTriple> t;
    for (uint32_t at = 0; at + 1 < length && t.size() < 31; at += 2) {
      const uint8_t field = both ? uint8_t(at / 2 % 2) : (flags & kCc608Field1) ? 0 : 1;
      t.push_back({1, field, v->caption[at], v->caption[at + 1]});
    }
    uint8_t cdp[255];
    KonaAncState& s = ancState();
    const size_t n = kvBuildCdp(t.data(), t.size(), cdpRate(m_signalFormat), s.cdpSequence++, cdp, sizeof cdp);
    if (!n) return;
    uint8_t packet[3 + 255];
    packet[0] = 0x61;
    packet[1] = 0x01;
    packet[2] = uint8_t(n);
    memcpy(packet + 3, cdp, n);
    if (KonaAncWords(packet, uint32_t(3 + n), &words)) insert(line, words);
  }
}

void CKonaBoard::play608(DFRAME* v, uint8_t* video, uint32_t bytes)
{
  KonaAncState& s = ancState();
  if (!s.encode608) s.encode608.reset(new AjaCC608Encode);
  const uint32_t flags = v->captionFlags;
  const uint32_t length = std::min<uint32_t>(uint32_t(v->captionLength), DFRAME_CAPTION_BYTES);
  uint8_t pairs[2][2] = {{0x80, 0x80}, {0x80, 0x80}};
  bool have[2] = {false, false};
  if (flags & (kCc708 | kCcService)) {
    // The pairs out of the 708 packet's CDP.
    KvCCTriple t[31];
    size_t n = 0;
    if (length > 7 && kvParseCdp(v->caption + 7, length - 7, t, 31, &n, nullptr, nullptr))
      for (size_t i = 0; i < n; ++i)
        if (t[i].valid && t[i].type < 2 && !have[t[i].type]) {
          pairs[t[i].type][0] = t[i].b1;
          pairs[t[i].type][1] = t[i].b2;
          have[t[i].type] = true;
        }
  } else {
    const bool both = (flags & (kCc608Field1 | kCc608Field2)) == (kCc608Field1 | kCc608Field2);
    if ((flags & kCc608Field1) && length >= 2) {
      memcpy(pairs[0], v->caption, 2);
      have[0] = true;
    }
    if ((flags & kCc608Field2) && length >= (both ? 4u : 2u)) {
      memcpy(pairs[1], v->caption + (both ? 2 : 0), 2);
      have[1] = true;
    }
  }
  const uint32_t lineBytes = m_frameBufferFormat == 0 ? 1920 : 1440;
  const uint32_t line = m_owner->m_ancInsertLine;
  uint8_t wave[kCaptionLineBytes];
  for (uint32_t f = 0; f < 2; ++f) {
    if (!have[f] || size_t(line + f + 1) * lineBytes > bytes) continue;
    uint8_t* at = video + size_t(line + f) * lineBytes;
    if (m_frameBufferFormat == 1) {
      s.encode608->EncodeLine(pairs[f][0], pairs[f][1], at, 1);
    } else if (m_frameBufferFormat == 0) {
      v210ToBytes(at, wave, sizeof wave);
      s.encode608->EncodeLine(pairs[f][0], pairs[f][1], wave, 1);
      bytesToV210(wave, at, sizeof wave);
    }
  }
}
