// The box tree of an MP4, fragmented MP4 or QuickTime file: every box
// becomes a node with its position, type and size, its children and, for
// the types this reader knows, a record of its fields. Every length and
// count taken from the file is checked against the bytes its box holds;
// a box that claims more than its parent or the file holds is dropped and
// ends the reading of its siblings.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kvos.h"

namespace fmp4 {

constexpr uint32_t Fcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
// The four characters of a type, for messages.
std::string FccText(uint32_t type);

// Boxes deeper than this are not read (a hostile file nests without end).
constexpr int kMaxDepth = 24;

// Big-endian fields of a byte range; a field the range no longer holds
// reads as 0 and marks the reader short.
class ByteReader {
public:
  ByteReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  size_t left() const { return m_n - m_at; }
  size_t offset() const { return m_at; }
  bool short_() const { return m_short; }
  uint8_t u8() { return uint8_t(take(1)); }
  uint16_t u16() { return uint16_t(take(2)); }
  uint32_t u24() { return uint32_t(take(3)); }
  uint32_t u32() { return uint32_t(take(4)); }
  uint64_t u64() { return take(8); }
  // Four type bytes in file order as one value (first byte most significant).
  uint32_t fcc() { return u32(); }
  // `n` bytes, or null (and nothing consumed) when fewer remain.
  const uint8_t* bytes(size_t n)
  {
    if (n > left()) {
      m_short = true;
      return nullptr;
    }
    const uint8_t* p = m_p + m_at;
    m_at += n;
    return p;
  }
  bool skip(size_t n) { return bytes(n) != nullptr; }

private:
  uint64_t take(size_t n)
  {
    if (n > left()) {
      m_short = true;
      m_at = m_n;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | m_p[m_at + i];
    m_at += n;
    return v;
  }
  const uint8_t* m_p;
  size_t m_n;
  size_t m_at = 0;
  bool m_short = false;
};

// The file operations of a tree: one file handle and its size.
class BoxIo {
public:
  BoxIo() = default;
  ~BoxIo() { close(); }
  BoxIo(const BoxIo&) = delete;
  BoxIo& operator=(const BoxIo&) = delete;

  // Mode with low bits 1: read; bit 0x4: read and write; bit 0x8: create.
  bool open(const char* path, uint32_t mode);
  // Reads `n` bytes held by the caller (kept alive while open) as the file.
  bool openMemory(const uint8_t* bytes, size_t n);
  // Bytes read (0 on failure, which is logged).
  uint32_t read(void* buffer, uint32_t count);
  uint32_t write(const void* buffer, uint32_t count);
  // Reads at the current position and seeks back.
  uint32_t peek(void* buffer, uint32_t count);
  int64_t tell() const;
  bool seek(int64_t position) const;
  // The file's size now (0 when it cannot be told).
  int64_t size() const;
  void close();
  KVHANDLE handle() const { return m_handle; }
  bool isOpen() const { return m_memory || (m_handle != nullptr && m_handle != KV_INVALID_HANDLE_VALUE); }

private:
  KVHANDLE m_handle = nullptr;
  const uint8_t* m_memory = nullptr;
  size_t m_memorySize = 0;
  mutable int64_t m_memoryAt = 0;
};

// A box's fields. Each known type has its own record type below.
struct BoxRecord {
  virtual ~BoxRecord() = default;
};

struct BoxNode {
  int64_t position = 0;
  uint32_t type = 0;
  uint32_t shortSize = 0;
  uint8_t extendedType[16] = {};
  uint64_t size = 0;
  std::unique_ptr<BoxRecord> record;
  BoxNode* parent = nullptr;
  std::vector<std::unique_ptr<BoxNode>> children;
  int depth = 0;
  bool damaged = false; // a box inside could not be read, so the ones after it were not

  uint32_t headerSize() const { return (shortSize == 1 ? 16u : 8u) + (type == Fcc("uuid") ? 16u : 0u); }
  int64_t end() const { return position + int64_t(size); }
  template <typename R>
  const R* as() const
  {
    return dynamic_cast<const R*>(record.get());
  }
};

// Records of the known types (fields as ISO/IEC 14496-12 names them).
struct FtypRecord : BoxRecord {
  uint32_t majorBrand = 0, minorVersion = 0;
  std::vector<uint32_t> brands;
};
struct SidxReference {
  uint8_t referenceType = 0;
  uint32_t referencedSize = 0, subsegmentDuration = 0;
  uint8_t startsWithSap = 0, sapType = 0;
  uint32_t sapDeltaTime = 0;
};
struct SidxRecord : BoxRecord {
  uint8_t version = 0;
  uint32_t flags = 0, referenceId = 0, timeScale = 0;
  uint64_t earliestPresentationTime = 0, firstOffset = 0;
  std::vector<SidxReference> references;
};
struct MovieHeaderRecord : BoxRecord { // mvhd, tkhd, mdhd
  uint8_t version = 0;
  uint32_t flags = 0;
  uint64_t creationTime = 0, modificationTime = 0, duration = 0;
  uint32_t timeScale = 0;  // mvhd, mdhd
  uint32_t trackId = 0;    // tkhd
  uint32_t nextTrackId = 0;
  uint32_t width = 0, height = 0; // tkhd, 16.16
  char language[4] = {};   // mdhd
};
struct HdlrRecord : BoxRecord {
  uint8_t version = 0;
  uint32_t flags = 0, preDefined = 0, handlerType = 0;
  std::string name;
};
struct DataEntryRecord : BoxRecord { // url , urn , dref
  uint8_t version = 0;
  uint32_t flags = 0, entryCount = 0;
  std::string name, location;
};
struct TimeTableRecord : BoxRecord { // stts, ctts, stsc, stsh: two or three columns
  uint32_t entryCount = 0;
  std::vector<uint32_t> a, b, c;
};
struct StszRecord : BoxRecord {
  uint32_t sampleSize = 0, sampleCount = 0;
  std::vector<uint32_t> sizes;
};
struct ChunkOffsetRecord : BoxRecord { // stco, co64
  std::vector<uint64_t> offsets;
};
struct StssRecord : BoxRecord {
  std::vector<uint32_t> samples; // 0-based
};
struct ElstRecord : BoxRecord {
  struct Entry {
    uint64_t segmentDuration;
    int64_t mediaTime;
    uint16_t rateInteger, rateFraction;
  };
  std::vector<Entry> entries;
};
struct EsdsRecord : BoxRecord {
  uint16_t esId = 0;
  uint8_t objectType = 0, streamType = 0;
  uint32_t bufferSize = 0, maxBitrate = 0, avgBitrate = 0;
  std::vector<uint8_t> specificInfo;
};
struct AvcCRecord : BoxRecord {
  std::vector<uint8_t> payload;
  uint8_t version = 0, profile = 0, compatibility = 0, level = 0, lengthSize = 0;
  std::vector<std::vector<uint8_t>> sps, pps;
};
struct Dac3Record : BoxRecord {
  uint8_t fscod = 0, bsid = 0, bsmod = 0, acmod = 0, lfeon = 0, bitRateCode = 0;
};
struct PaspRecord : BoxRecord {
  uint32_t hSpacing = 0, vSpacing = 0;
};
struct SampleEntryRecord : BoxRecord { // common to the sample entries
  uint16_t dataReferenceIndex = 0;
  std::vector<uint8_t> payload; // the entry's bytes after its first 8
  uint16_t version = 0, revision = 0;
  uint32_t vendor = 0;
};
struct SoundEntryRecord : SampleEntryRecord {
  uint16_t channels = 0, sampleSize = 0, compressionId = 0, packetSize = 0, rateInteger = 0, rateFraction = 0;
  uint32_t samplesPerPacket = 0, bytesPerPacket = 0, bytesPerFrame = 0, bytesPerSample = 0;
};
struct VideoEntryRecord : SampleEntryRecord {
  uint32_t temporalQuality = 0, spatialQuality = 0;
  uint16_t width = 0, height = 0;
  uint32_t hResolution = 0, vResolution = 0, dataSize = 0;
  uint16_t frameCount = 0;
  char compressorName[33] = {};
  uint16_t depth = 0, colorTableId = 0;
};
struct TextEntryRecord : SampleEntryRecord {
  uint32_t displayFlags = 0;
  uint8_t hJustification = 0, vJustification = 0;
};
struct MfhdRecord : BoxRecord {
  uint32_t sequenceNumber = 0;
};
struct TfhdRecord : BoxRecord {
  uint8_t version = 0;
  uint32_t flags = 0, trackId = 0;
  uint64_t baseDataOffset = 0;
  uint32_t sampleDescriptionIndex = 0, defaultSampleDuration = 0, defaultSampleSize = 0, defaultSampleFlags = 0;
};
struct TfdtRecord : BoxRecord {
  uint8_t version = 0;
  uint64_t baseMediaDecodeTime = 0;
};
struct TrunEntry {
  uint32_t duration = 0, size = 0, flags = 0, compositionOffset = 0;
};
struct TrunRecord : BoxRecord {
  uint8_t version = 0;
  uint32_t flags = 0, sampleCount = 0;
  int32_t dataOffset = 0;
  uint32_t firstSampleFlags = 0;
  std::vector<TrunEntry> entries;
};
struct TrexRecord : BoxRecord {
  uint32_t trackId = 0, defaultSampleDescriptionIndex = 0, defaultSampleDuration = 0, defaultSampleSize = 0,
           defaultSampleFlags = 0;
};
struct MehdRecord : BoxRecord {
  uint64_t fragmentDuration = 0;
};
struct BytesRecord : BoxRecord { // sdtp, chap and other plain payloads
  std::vector<uint8_t> bytes;
};
struct TfraRecord : BoxRecord {
  struct Entry {
    uint64_t time, moofOffset;
    uint32_t trafNumber, trunNumber, sampleNumber;
  };
  uint32_t trackId = 0;
  std::vector<Entry> entries;
};
struct MfroRecord : BoxRecord {
  uint32_t size = 0;
};
struct TextRecord : BoxRecord { // name, the 0xA9 text items
  std::string text;
};

// Reads the header at the current position into `node` (position, type,
// sizes). False when fewer than 8 bytes can be peeked.
bool ReadBoxHeader(BoxIo& io, BoxNode* node);
// The box at the current position with its record and subtree, or none.
// `limit` is the end of the space the box must lie in (its parent's end,
// or the file's size).
std::unique_ptr<BoxNode> ReadBox(BoxIo& io, BoxNode* parent);
// Children of `node` from the current position to its end.
bool ReadChildren(BoxIo& io, BoxNode* node);
bool ReadContainerBox(BoxIo& io, BoxNode* node);
// 1 when the file stands at the next box, 0 at the parent's end or on a
// failed seek, 2 when the box has size 0.
int SkipToNextBox(BoxIo& io, const BoxNode* node);
// Reads one more child of `node` at the current position; whether more
// may follow.
bool ReadOneMoreChild(BoxIo& io, BoxNode* node);

// The root of the file at io (read from its start): every top-level box
// with its subtree when `whole`, else the top-level boxes up to the first
// "moov". Returned even when no box could be read.
std::unique_ptr<BoxNode> CreateRootBox(BoxIo& io, bool whole);

// A path of elements separated by "/": a type, "type[n]" (the n-th such
// child from 0), "[n]" (the n-th child), "..", "." or a leading "/". With
// `noReading` clear a missing "moof", "mdat" or "sidx" of the node searched
// is read from the file on demand.
BoxNode* GetBox(BoxIo& io, BoxNode* start, bool noReading, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
BoxNode* FindBoxByPath(BoxIo& io, BoxNode* start, bool noReading, const char* path);
// One element of a path: its text and index; false at the end.
bool NextPathToken(const char** cursor, std::string* element, uint32_t* index);

// The whole bytes of a box (header included), at most `cap` bytes; empty
// when it cannot be read.
std::vector<uint8_t> ReadBoxBytes(BoxIo& io, const BoxNode* node, uint64_t cap);

} // namespace fmp4
