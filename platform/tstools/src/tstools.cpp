// Transport-stream packets, PSI sections and PES headers, bounded reads.
#include "tstools.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

namespace tstools {

namespace {

std::atomic<MessageSink> g_sink{nullptr};

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

uint64_t timeStamp(const uint8_t* p)
{
  return (uint64_t(p[0] >> 1) & 0x07) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
         uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
}

struct CrcTable {
  uint32_t t[256];
  CrcTable()
  {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
  }
};

}  // namespace

void SetMessageSink(MessageSink sink) { g_sink.store(sink); }

void Message(const char* fmt, ...)
{
  MessageSink sink = g_sink.load();
  if (!sink) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  sink(buf);
}

int32_t SplitPacket(const uint8_t* p, size_t size, Packet* out)
{
  *out = Packet();
  if (size < kPacketSize) return kSplitShort;
  if (p[0] != kSync) return kSplitNoSync;
  out->transportError = (p[1] & 0x80) != 0;
  out->unitStart = (p[1] & 0x40) != 0;
  out->pid = (uint32_t(p[1] & 0x1F) << 8) | p[2];
  out->scrambling = uint8_t(p[3] >> 6);
  const uint8_t control = uint8_t((p[3] >> 4) & 0x3);
  out->continuity = uint8_t(p[3] & 0x0F);
  uint32_t at = 4;
  if (control & 0x2) {
    const uint32_t len = p[4];
    // With a payload the field leaves room for at least one byte of it
    // (183 at most); without one it may fill the packet (183).
    if (len > 183 || (len == 183 && (control & 0x1))) return kSplitBadAdaptation;
    out->adaptation = p + 5;
    out->adaptationLength = len;
    at = 5 + len;
  }
  if (control & 0x1) {
    out->payload = p + at;
    out->payloadLength = kPacketSize - at;
  }
  return kSplitOk;
}

bool GetPcr(const uint8_t* a, uint32_t length, uint64_t* pcr)
{
  if (!a || length < 7 || !(a[0] & 0x10)) return false;
  const uint64_t base = uint64_t(a[1]) << 25 | uint64_t(a[2]) << 17 | uint64_t(a[3]) << 9 | uint64_t(a[4]) << 1 |
                        uint64_t(a[5] >> 7);
  const uint64_t ext = uint64_t(a[5] & 0x1) << 8 | a[6];
  *pcr = base * 300 + ext;
  return true;
}

uint32_t Crc32Mpeg(const uint8_t* data, size_t size)
{
  static const CrcTable table;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = (c << 8) ^ table.t[((c >> 24) ^ data[i]) & 0xFF];
  return c;
}

void SectionBuffer::Reset()
{
  m_have = 0;
  m_need = 0;
}

int32_t SectionBuffer::Add(const uint8_t* payload, uint32_t length, bool unitStart)
{
  if (unitStart) {
    Reset();
    if (length < 1) return kBadPointer;
    const uint32_t pointer = payload[0];
    if (1 + pointer >= length) return kBadPointer;
    payload += 1 + pointer;
    length -= 1 + pointer;
  } else if (m_have == 0) {
    return kNotStarted;
  }
  // Take what the section still lacks (all of it while its length is not
  // known yet), bounded by the buffer.
  uint32_t room = uint32_t(sizeof m_buf) - m_have;
  uint32_t take = length < room ? length : room;
  if (m_need) {
    const uint32_t left = m_need - m_have;
    if (take > left) take = left;
  }
  memcpy(m_buf + m_have, payload, take);
  m_have += take;
  if (m_need == 0 && m_have >= 3) {
    const uint32_t sectionLength = be16(m_buf + 1) & 0x0FFF;
    if (sectionLength < 5 || sectionLength > kMaxSection - 3) {
      Reset();
      return kBadLength;
    }
    m_need = 3 + sectionLength;
    if (m_have > m_need) m_have = m_need;
  }
  if (m_need == 0 || m_have < m_need) return kIncomplete;
  if ((m_buf[1] & 0x80) && Crc32Mpeg(m_buf, m_need) != 0) {
    Reset();
    return kBadCrc;
  }
  return kComplete;
}

bool ExtractProgramList(const uint8_t* s, uint32_t size, ProgramList* out)
{
  out->clear();
  if (size < 12 || s[0] != 0x00) return false;
  const uint32_t end = size - 4;  // CRC
  for (uint32_t at = 8; at + 4 <= end; at += 4) {
    Program p;
    p.number = uint16_t(be16(s + at));
    p.pmtPid = uint16_t(be16(s + at + 2) & 0x1FFF);
    if (p.number == 0) continue;  // network information PID
    out->push_back(p);
  }
  return true;
}

bool SameProgramList(const ProgramList& a, const ProgramList& b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].number != b[i].number || a[i].pmtPid != b[i].pmtPid) return false;
  return true;
}

void ReportProgramList(const ProgramList& list, const char* listName, const char* itemName)
{
  Message("%s (%zu entr%s)\n", listName, list.size(), list.size() == 1 ? "y" : "ies");
  for (const Program& p : list) Message("    %s %d -> PMT PID %04x (%d)\n", itemName, p.number, p.pmtPid, p.pmtPid);
}

bool ExtractPmt(const uint8_t* s, uint32_t size, Pmt* out)
{
  *out = Pmt();
  if (size < 16 || s[0] != 0x02) return false;
  const uint32_t end = size - 4;
  out->programNumber = uint16_t(be16(s + 3));
  out->version = uint8_t((s[5] >> 1) & 0x1F);
  out->pcrPid = uint16_t(be16(s + 8) & 0x1FFF);
  const uint32_t infoLength = be16(s + 10) & 0x0FFF;
  uint32_t at = 12;
  if (infoLength > end - at) return false;
  out->programInfo.assign(s + at, s + at + infoLength);
  at += infoLength;
  while (at + 5 <= end) {
    PmtStream e;
    e.streamType = s[at];
    e.pid = uint16_t(be16(s + at + 1) & 0x1FFF);
    const uint32_t esLength = be16(s + at + 3) & 0x0FFF;
    at += 5;
    if (esLength > end - at) return false;
    e.esInfo.assign(s + at, s + at + esLength);
    at += esLength;
    out->streams.push_back(std::move(e));
  }
  return at == end;
}

bool SamePmt(const Pmt& a, const Pmt& b)
{
  if (a.programNumber != b.programNumber || a.version != b.version || a.pcrPid != b.pcrPid ||
      a.programInfo != b.programInfo || a.streams.size() != b.streams.size())
    return false;
  for (size_t i = 0; i < a.streams.size(); ++i)
    if (a.streams[i].streamType != b.streams[i].streamType || a.streams[i].pid != b.streams[i].pid ||
        a.streams[i].esInfo != b.streams[i].esInfo)
      return false;
  return true;
}

const char* StreamTypeName(uint8_t t)
{
  switch (t) {
  case 0x01: return "ISO/IEC 11172 video";
  case 0x02: return "H.262/ISO/IEC 13818-2 video";
  case 0x03: return "ISO/IEC 11172 audio";
  case 0x04: return "ISO/IEC 13818-3 audio";
  case 0x06: return "PES private data";
  case 0x0F: return "ISO/IEC 13818-7 audio (ADTS)";
  case 0x10: return "ISO/IEC 14496-2 video";
  case 0x11: return "ISO/IEC 14496-3 audio (LATM)";
  case 0x1B: return "H.264/AVC video";
  case 0x20: return "H.264/MVC video";
  case 0x21: return "JPEG 2000 video";
  case 0x24: return "H.265/HEVC video";
  case 0x32: return "JPEG XS video";
  case 0x42: return "AVS video";
  case 0x81: return "AC-3 audio";
  case 0x86: return "SCTE 35";
  case 0x87: return "E-AC-3 audio";
  default: return t >= 0x80 ? "user private" : "reserved";
  }
}

void ReportPmt(const Pmt& pmt, const char* prefix)
{
  Message("%sProgram %d, version %d, PCR PID %04x (%d)\n", prefix, pmt.programNumber, pmt.version, pmt.pcrPid,
          pmt.pcrPid);
  for (const PmtStream& e : pmt.streams)
    Message("%s  Stream type %02x (%s), PID %04x (%d), %zu descriptor bytes\n", prefix, e.streamType,
            StreamTypeName(e.streamType), e.pid, e.pid, e.esInfo.size());
}

int32_t ParsePesHeader(const uint8_t* d, uint32_t size, PesHeader* out)
{
  *out = PesHeader();
  if (size < 6) return kPesShort;
  if (d[0] != 0 || d[1] != 0 || d[2] != 1) return kPesNoStartCode;
  out->streamId = d[3];
  out->packetLength = be16(d + 4);
  // Stream ids without the optional header: program stream map, padding,
  // private stream 2, ECM, EMM, directory, DSMCC, H.222.1 type E.
  switch (out->streamId) {
  case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xFF: case 0xF2: case 0xF8:
    out->headerLength = 6;
    return kPesOk;
  default:
    break;
  }
  if (size < 9) return kPesShort;
  if ((d[6] & 0xC0) != 0x80) return kPesBadMarker;
  out->headerLength = 9u + d[8];
  if (out->packetLength != 0 && out->packetLength + 6 < out->headerLength) return kPesBadLength;
  if (out->headerLength > size) return kPesShort;
  const uint8_t flags = uint8_t(d[7] >> 6);
  if (flags & 0x2) {
    if (d[8] < 5) return kPesBadLength;
    out->hasPts = true;
    out->pts = timeStamp(d + 9);
    if (flags & 0x1) {
      if (d[8] < 10) return kPesBadLength;
      out->hasDts = true;
      out->dts = timeStamp(d + 14);
    }
  }
  return kPesOk;
}

int32_t GetPtsDts(const uint8_t* data, uint32_t size, bool* hasPts, uint64_t* pts, bool* hasDts, uint64_t* dts)
{
  PesHeader h;
  *hasPts = *hasDts = false;
  if (ParsePesHeader(data, size, &h) != kPesOk) return -1;
  *hasPts = h.hasPts;
  *pts = h.pts;
  *hasDts = h.hasDts || h.hasPts;
  *dts = h.hasDts ? h.dts : h.pts;
  return 0;
}

}  // namespace tstools
