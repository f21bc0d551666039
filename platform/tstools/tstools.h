// Own layer standing in for the transport-stream toolkit tstools, holding
// only what the transport-stream reader calls of it: the split of one
// packet into header, adaptation field and payload; the PCR of an
// adaptation field; PSI sections gathered across packets with their CRC-32
// checked; the program list of a PAT and the stream table of a PMT, their
// comparison and their report; the PTS and DTS of a PES header. Every
// length read from the stream is checked against its packet, section or
// payload before it is used. The writing side builds PES headers with
// PTS/DTS, splits PES packets into transport packets with continuity
// counters, PCR adaptation fields and stuffing, writes PAT/PMT sections with
// their CRC-32 and null packets, handing each 188-byte packet to a sink.
// Errors go to the message sink as "### " lines, warnings as "!!! ". Not
// provided: ES and PS files, the toolkit's programs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tstools {

constexpr uint32_t kPacketSize = 188;
constexpr uint8_t kSync = 0x47;
constexpr uint32_t kPidCount = 8192;
// Longest PAT/PMT section: 3 header bytes and a section_length of 1021.
constexpr uint32_t kMaxSection = 1024;

// Where the toolkit's messages go: text lines (messages and errors); null
// silences them.
typedef void (*MessageSink)(const char* text);
void SetMessageSink(MessageSink sink);
void Message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One packet split into its parts; the pointers point into the packet.
struct Packet {
  uint32_t pid = 0;
  bool unitStart = false;       // payload_unit_start_indicator
  bool transportError = false;
  uint8_t continuity = 0;
  uint8_t scrambling = 0;
  const uint8_t* adaptation = nullptr;  // after its length byte
  uint32_t adaptationLength = 0;
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
};

enum SplitResult : int32_t {
  kSplitOk = 0,
  kSplitNoSync = -1,       // byte 0 is not 0x47
  kSplitShort = -2,        // fewer than 188 bytes
  kSplitBadAdaptation = -3 // adaptation_field_length past the packet
};

// Splits the 188 bytes at `p` (`size` bytes are readable there).
int32_t SplitPacket(const uint8_t* p, size_t size, Packet* out);

// PCR (27 MHz: base x 300 + extension) of an adaptation field; false when
// the field carries none or is too short.
bool GetPcr(const uint8_t* adaptation, uint32_t length, uint64_t* pcr);

// CRC-32 of MPEG-2 systems (polynomial 0x04C11DB7, no reflection, initial
// 0xFFFFFFFF): a whole section including its CRC gives 0.
uint32_t Crc32Mpeg(const uint8_t* data, size_t size);

// A PSI section gathered across packets.
class SectionBuffer {
public:
  enum Result : int32_t {
    kComplete = 0,        // Data()/Size() hold one whole section, CRC checked
    kIncomplete = 1,      // more packets needed
    kNotStarted = -1,     // a continuation with no section begun
    kBadPointer = -2,     // pointer_field past the payload
    kBadLength = -3,      // section_length outside 1..1021
    kBadCrc = -4,         // CRC-32 mismatch
  };
  // Adds the payload of one packet of the table's PID.
  int32_t Add(const uint8_t* payload, uint32_t length, bool unitStart);
  void Reset();
  bool Started() const { return m_have > 0; }
  const uint8_t* Data() const { return m_buf; }
  uint32_t Size() const { return m_need; }

private:
  uint8_t m_buf[kMaxSection + 188] = {};
  uint32_t m_have = 0;   // bytes gathered
  uint32_t m_need = 0;   // bytes of the whole section, 0 until known
};

struct Program {
  uint16_t number = 0;
  uint16_t pmtPid = 0;
};
typedef std::vector<Program> ProgramList;  // network PID (program 0) left out

// The program list of a whole PAT section (table_id 0); false when the
// section is not a PAT.
bool ExtractProgramList(const uint8_t* section, uint32_t size, ProgramList* out);
bool SameProgramList(const ProgramList& a, const ProgramList& b);
void ReportProgramList(const ProgramList& list, const char* listName, const char* itemName);

struct PmtStream {
  uint8_t streamType = 0;
  uint16_t pid = 0;
  std::vector<uint8_t> esInfo;  // descriptor loop
};
struct Pmt {
  uint16_t programNumber = 0;
  uint8_t version = 0;
  uint16_t pcrPid = 0x1FFF;
  std::vector<uint8_t> programInfo;
  std::vector<PmtStream> streams;
};

// The PMT of a whole section (table_id 2); false when the section is not a
// PMT or a loop runs past it.
bool ExtractPmt(const uint8_t* section, uint32_t size, Pmt* out);
bool SamePmt(const Pmt& a, const Pmt& b);
void ReportPmt(const Pmt& pmt, const char* prefix);
// Name of a stream_type as the report writes it.
const char* StreamTypeName(uint8_t streamType);

// PES header at the start of a unit.
struct PesHeader {
  uint8_t streamId = 0;
  uint32_t packetLength = 0;     // PES_packet_length (0: unbounded)
  uint32_t headerLength = 0;     // 9 + PES_header_data_length, 6 for stream ids without the optional header
  bool hasPts = false, hasDts = false;
  uint64_t pts = 0, dts = 0;     // 33 bits
};
enum PesResult : int32_t {
  kPesOk = 0,
  kPesNoStartCode = -1,   // not 00 00 01
  kPesShort = -2,         // header longer than the bytes given
  kPesBadLength = -3,     // PES_packet_length shorter than its own header
  kPesBadMarker = -4,     // optional header without its '10' bits
};
int32_t ParsePesHeader(const uint8_t* data, uint32_t size, PesHeader* out);
// PTS and DTS of a PES header; a PTS without DTS gives DTS = PTS. -1 when
// the header cannot be read (times left unset).
int32_t GetPtsDts(const uint8_t* data, uint32_t size, bool* hasPts, uint64_t* pts, bool* hasDts, uint64_t* dts);

// ---- Writing ----

// Takes one whole 188-byte packet; 0 when it was taken, any other value is
// the output's own code (handed back to the caller unchanged).
typedef int32_t (*PacketSink)(void* context, const uint8_t* packet);

constexpr uint32_t kNullPid = 0x1FFF;
// a - b for 33-bit time stamps (PTS, DTS, PCR base) that wrap at 2^33:
// the signed difference of the shorter way round, so a time just past the
// wrap is later than one just before it.
int64_t TimeDiff(uint64_t a, uint64_t b);

// Longest PES header built here: 9 bytes and PTS plus DTS.
constexpr uint32_t kMaxPesHeader = 19;

// Builds a PES header for `dataLength` bytes of payload into `out` (room for
// kMaxPesHeader): PTS alone, PTS and DTS, or neither. PES_packet_length is
// 0 (unbounded) when the packet would not fit 16 bits; only video stream
// ids (0xE0-0xEF) may be unbounded, others are refused. A DTS equal to the
// PTS is left out. Times are taken modulo 2^33. The header's length, or 0
// when refused (logged).
uint32_t BuildPesHeader(uint8_t* out, uint32_t dataLength, uint8_t streamId, bool withPts, uint64_t pts, bool withDts,
                        uint64_t dts);

// One PAT/PMT stream entry.
struct StreamEntry {
  uint16_t pid = 0;
  uint8_t streamType = 0;
  const uint8_t* descriptors = nullptr;
  uint16_t descriptorLength = 0;
};

// Writes transport packets to a sink, keeping one continuity counter per
// PID. No allocation per packet: one packet buffer lives in the object.
class PacketWriter {
public:
  PacketWriter(PacketSink sink, void* context) : m_sink(sink), m_context(context) {}

  // Writes `header` (may be null) then `data` as the payload of packets on
  // `pid`. `unitStart`: the first packet starts a PES
  // (payload_unit_start_indicator); a continuation passes false. With
  // `withPcr` the first packet carries the PCR (base in 90 kHz, modulo
  // 2^33, extension 0-299) in its adaptation field. The last packet is
  // filled with adaptation-field stuffing. The results of the sink are
  // ORed; the first non-zero one stops the write.
  int32_t WritePes(uint32_t pid, const uint8_t* header, uint32_t headerLength, const uint8_t* data,
                   uint32_t dataLength, bool unitStart, bool withPcr, uint64_t pcrBase, uint32_t pcrExtension);
  // A PES of `data` with a header built by BuildPesHeader.
  int32_t WritePesPacket(uint32_t pid, uint8_t streamId, const uint8_t* data, uint32_t dataLength, bool withPts,
                         uint64_t pts, bool withDts, uint64_t dts, bool withPcr, uint64_t pcrBase);
  // One packet on the PCR PID with only the PCR (no payload).
  int32_t WritePcrOnly(uint32_t pid, uint64_t pcrBase, uint32_t pcrExtension);
  // A null packet (PID 0x1FFF, payload 0xFF).
  int32_t WriteNull();
  // One PAT section on PID 0 (the program and its PMT PID) and one PMT
  // section on `pmtPid` (PCR PID and the streams in order), each in its own
  // packets. -1 when the PMT does not fit one section (logged).
  int32_t WriteProgramTables(uint16_t transportStreamId, uint16_t programNumber, uint8_t version, uint16_t pmtPid,
                             uint16_t pcrPid, const StreamEntry* streams, uint32_t streamCount);
  // Writes one whole section (with its CRC) as the payload of packets on
  // `pid`, the first with pointer_field 0, the last padded with 0xFF.
  int32_t WriteSection(uint32_t pid, const uint8_t* section, uint32_t size);
  // The continuity counter the next packet with payload on `pid` gets.
  uint8_t NextContinuity(uint32_t pid) const { return m_continuity[pid & 0x1FFF]; }
  uint64_t PacketsWritten() const { return m_packets; }

private:
  int32_t sendPacket();  // not "emit": Qt code includes this header
  PacketSink m_sink;
  void* m_context;
  uint8_t m_packet[kPacketSize] = {};
  uint8_t m_continuity[kPidCount] = {};
  uint8_t m_section[kMaxSection] = {};
  uint64_t m_packets = 0;
};

}  // namespace tstools
