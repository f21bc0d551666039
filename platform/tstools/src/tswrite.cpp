// Transport-stream writing: PES headers, packets with continuity counters,
// PCR and stuffing, PAT/PMT sections, null packets.
#include <string.h>

#include <algorithm>

#include "tstools.h"

namespace tstools {

namespace {

constexpr uint64_t kTimeMask = (uint64_t(1) << 33) - 1;
// Payload bytes of a packet without adaptation field.
constexpr uint32_t kFullPayload = kPacketSize - 4;

void putTime(uint8_t* p, uint8_t prefix, uint64_t t)
{
  t &= kTimeMask;
  p[0] = uint8_t(prefix << 4 | ((t >> 30) & 0x7) << 1 | 1);
  p[1] = uint8_t(t >> 22);
  p[2] = uint8_t(((t >> 15) & 0x7F) << 1 | 1);
  p[3] = uint8_t(t >> 7);
  p[4] = uint8_t((t & 0x7F) << 1 | 1);
}

void putPcr(uint8_t* p, uint64_t base, uint32_t extension)
{
  base &= kTimeMask;
  extension %= 300;
  p[0] = uint8_t(base >> 25);
  p[1] = uint8_t(base >> 17);
  p[2] = uint8_t(base >> 9);
  p[3] = uint8_t(base >> 1);
  p[4] = uint8_t((base & 1) << 7 | 0x7E | ((extension >> 8) & 1));
  p[5] = uint8_t(extension);
}

void putCrc(uint8_t* section, uint32_t bodySize)
{
  const uint32_t crc = Crc32Mpeg(section, bodySize);
  section[bodySize] = uint8_t(crc >> 24);
  section[bodySize + 1] = uint8_t(crc >> 16);
  section[bodySize + 2] = uint8_t(crc >> 8);
  section[bodySize + 3] = uint8_t(crc);
}

}  // namespace

int64_t TimeDiff(uint64_t a, uint64_t b)
{
  const uint64_t d = (a - b) & kTimeMask;
  const uint64_t half = uint64_t(1) << 32;
  return d >= half ? int64_t(d) - int64_t(uint64_t(1) << 33) : int64_t(d);
}

uint32_t BuildPesHeader(uint8_t* out, uint32_t dataLength, uint8_t streamId, bool withPts, uint64_t pts, bool withDts,
                        uint64_t dts)
{
  if (!withPts) withDts = false;
  if (withDts && (dts & kTimeMask) == (pts & kTimeMask)) withDts = false;
  const uint32_t timeBytes = withDts ? 10 : withPts ? 5 : 0;
  const uint64_t packetLength = uint64_t(3) + timeBytes + dataLength;
  uint32_t lengthField = 0;
  if (packetLength <= 0xFFFF) {
    lengthField = uint32_t(packetLength);
  } else if ((streamId & 0xF0) != 0xE0) {
    Message("### PES of stream 0x%02X with %u bytes does not fit its length field\n", streamId, dataLength);
    return 0;
  }
  out[0] = 0;
  out[1] = 0;
  out[2] = 1;
  out[3] = streamId;
  out[4] = uint8_t(lengthField >> 8);
  out[5] = uint8_t(lengthField);
  out[6] = 0x80;  // '10', not scrambled
  out[7] = uint8_t(withDts ? 0xC0 : withPts ? 0x80 : 0);
  out[8] = uint8_t(timeBytes);
  if (withPts) putTime(out + 9, withDts ? 0x3 : 0x2, pts);
  if (withDts) putTime(out + 14, 0x1, dts);
  return 9 + timeBytes;
}

int32_t PacketWriter::sendPacket()
{
  ++m_packets;
  return m_sink ? m_sink(m_context, m_packet) : 0;
}

int32_t PacketWriter::WritePes(uint32_t pid, const uint8_t* header, uint32_t headerLength, const uint8_t* data,
                               uint32_t dataLength, bool unitStart, bool withPcr, uint64_t pcrBase,
                               uint32_t pcrExtension)
{
  if (pid >= kNullPid) {
    Message("### PES on PID 0x%X refused\n", pid);
    return -1;
  }
  if (!header) headerLength = 0;
  if (!data) dataLength = 0;
  uint64_t left = uint64_t(headerLength) + dataLength;
  if (left == 0) return withPcr ? WritePcrOnly(pid, pcrBase, pcrExtension) : 0;
  uint32_t fromHeader = 0;
  uint32_t fromData = 0;
  bool first = true;
  while (left > 0) {
    const bool pcrHere = first && withPcr;
    // Adaptation field: its length byte plus flags and PCR when carried.
    const uint32_t minimumField = pcrHere ? 8 : 0;
    uint32_t room = kFullPayload - minimumField;
    uint32_t take = left < room ? uint32_t(left) : room;
    uint32_t fieldBytes = kFullPayload - take;  // 0, or the whole adaptation field with its length byte
    uint8_t* p = m_packet;
    p[0] = kSync;
    p[1] = uint8_t((first && unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = uint8_t(pid);
    p[3] = uint8_t((fieldBytes ? 0x30 : 0x10) | (m_continuity[pid] & 0x0F));
    m_continuity[pid] = uint8_t((m_continuity[pid] + 1) & 0x0F);
    uint32_t at = 4;
    if (fieldBytes) {
      p[4] = uint8_t(fieldBytes - 1);
      at = 5;
      if (fieldBytes > 1) {
        p[5] = uint8_t(pcrHere ? 0x10 : 0);
        at = 6;
        if (pcrHere) {
          putPcr(p + 6, pcrBase, pcrExtension);
          at = 12;
        }
        const uint32_t end = 4 + fieldBytes;
        memset(p + at, 0xFF, end - at);
        at = end;
      }
    }
    uint32_t copied = 0;
    if (fromHeader < headerLength) {
      const uint32_t n = std::min<uint32_t>(take, headerLength - fromHeader);
      memcpy(p + at, header + fromHeader, n);
      fromHeader += n;
      copied = n;
    }
    if (copied < take) {
      const uint32_t n = take - copied;
      memcpy(p + at + copied, data + fromData, n);
      fromData += n;
    }
    left -= take;
    first = false;
    const int32_t r = sendPacket();
    if (r) return r;
  }
  return 0;
}

int32_t PacketWriter::WritePesPacket(uint32_t pid, uint8_t streamId, const uint8_t* data, uint32_t dataLength,
                                     bool withPts, uint64_t pts, bool withDts, uint64_t dts, bool withPcr,
                                     uint64_t pcrBase)
{
  uint8_t header[kMaxPesHeader];
  const uint32_t n = BuildPesHeader(header, dataLength, streamId, withPts, pts, withDts, dts);
  if (n == 0) return -1;
  return WritePes(pid, header, n, data, dataLength, true, withPcr, pcrBase, 0);
}

int32_t PacketWriter::WritePcrOnly(uint32_t pid, uint64_t pcrBase, uint32_t pcrExtension)
{
  if (pid >= kNullPid) {
    Message("### PCR on PID 0x%X refused\n", pid);
    return -1;
  }
  uint8_t* p = m_packet;
  p[0] = kSync;
  p[1] = uint8_t((pid >> 8) & 0x1F);
  p[2] = uint8_t(pid);
  // Adaptation field only: the counter does not advance.
  p[3] = uint8_t(0x20 | ((m_continuity[pid] - 1) & 0x0F));
  p[4] = 183;
  p[5] = 0x10;
  putPcr(p + 6, pcrBase, pcrExtension);
  memset(p + 12, 0xFF, kPacketSize - 12);
  return sendPacket();
}

int32_t PacketWriter::WriteNull()
{
  uint8_t* p = m_packet;
  p[0] = kSync;
  p[1] = 0x1F;
  p[2] = 0xFF;
  p[3] = 0x10;
  memset(p + 4, 0xFF, kFullPayload);
  return sendPacket();
}

int32_t PacketWriter::WriteSection(uint32_t pid, const uint8_t* section, uint32_t size)
{
  if (pid >= kNullPid || size == 0) {
    Message("### Section of %u bytes on PID 0x%X refused\n", size, pid);
    return -1;
  }
  uint32_t done = 0;
  bool first = true;
  while (done < size) {
    uint8_t* p = m_packet;
    p[0] = kSync;
    p[1] = uint8_t((first ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | (m_continuity[pid] & 0x0F));
    m_continuity[pid] = uint8_t((m_continuity[pid] + 1) & 0x0F);
    uint32_t at = 4;
    if (first) p[at++] = 0;  // pointer_field
    const uint32_t n = std::min<uint32_t>(kPacketSize - at, size - done);
    memcpy(p + at, section + done, n);
    at += n;
    memset(p + at, 0xFF, kPacketSize - at);
    done += n;
    first = false;
    const int32_t r = sendPacket();
    if (r) return r;
  }
  return 0;
}

int32_t PacketWriter::WriteProgramTables(uint16_t transportStreamId, uint16_t programNumber, uint8_t version,
                                         uint16_t pmtPid, uint16_t pcrPid, const StreamEntry* streams,
                                         uint32_t streamCount)
{
  const uint8_t versionByte = uint8_t(0xC1 | (version & 0x1F) << 1);
  uint8_t* s = m_section;
  // PAT: one program.
  s[0] = 0x00;
  s[1] = 0xB0;
  s[2] = 13;
  s[3] = uint8_t(transportStreamId >> 8);
  s[4] = uint8_t(transportStreamId);
  s[5] = versionByte;
  s[6] = 0;
  s[7] = 0;
  s[8] = uint8_t(programNumber >> 8);
  s[9] = uint8_t(programNumber);
  s[10] = uint8_t(0xE0 | ((pmtPid >> 8) & 0x1F));
  s[11] = uint8_t(pmtPid);
  putCrc(s, 12);
  int32_t r = WriteSection(0, s, 16);
  if (r) return r;
  // PMT.
  uint32_t at = 12;
  for (uint32_t i = 0; i < streamCount; ++i) {
    const StreamEntry& e = streams[i];
    const uint32_t dl = e.descriptors ? e.descriptorLength : 0;
    if (dl > 0x3FF || at + 5 + dl + 4 > kMaxSection) {
      Message("### PMT of %u streams does not fit one section\n", streamCount);
      return -1;
    }
    s[at] = e.streamType;
    s[at + 1] = uint8_t(0xE0 | ((e.pid >> 8) & 0x1F));
    s[at + 2] = uint8_t(e.pid);
    s[at + 3] = uint8_t(0xF0 | (dl >> 8));
    s[at + 4] = uint8_t(dl);
    if (dl) memcpy(s + at + 5, e.descriptors, dl);
    at += 5 + dl;
  }
  const uint32_t sectionLength = at + 4 - 3;
  s[0] = 0x02;
  s[1] = uint8_t(0xB0 | (sectionLength >> 8));
  s[2] = uint8_t(sectionLength);
  s[3] = uint8_t(programNumber >> 8);
  s[4] = uint8_t(programNumber);
  s[5] = versionByte;
  s[6] = 0;
  s[7] = 0;
  s[8] = uint8_t(0xE0 | ((pcrPid >> 8) & 0x1F));
  s[9] = uint8_t(pcrPid);
  s[10] = 0xF0;
  s[11] = 0;
  putCrc(s, at);
  return WriteSection(pmtPid, s, at + 4);
}

}  // namespace tstools
