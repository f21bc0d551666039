// Our MXF library layer: KLV with BER lengths, run-in, partition packs, the
// random index pack, the primer, local sets into an object tree over a
// built-in dictionary, strong references, batches, label texts, the file
// object and index table segments with a look-up by edit unit.
//
// It stands in for the MXF library the MXF reader was written against and
// holds only what that reader calls, in the shape it calls it. It reads; it
// does not write MXF, load XML dictionaries or keep essence in memory.
// Every length and count read from a file is bounded by what the file (or
// the buffer being parsed) holds; damaged input gives empty results, never
// a read outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mxflib {

using Position = int64_t;
using Length = int64_t;
using DataChunk = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Messages: the program supplies one function per kind (printf-style);
// null discards. The library reports damage it steps over as warnings and
// errors; nothing is written anywhere unless a function is set.

using MessageFunction = void (*)(const char* fmt, ...);
void SetMessageFunctions(MessageFunction debug, MessageFunction warning, MessageFunction error);

// ---------------------------------------------------------------------------
// Universal labels

struct UL {
  uint8_t b[16] = {};
  UL() = default;
  explicit UL(const uint8_t* bytes);
  bool operator==(const UL& o) const;
  bool operator!=(const UL& o) const { return !(*this == o); }
  bool operator<(const UL& o) const;
  // Equal apart from the version byte (byte 7).
  bool EqualsIgnoreVersion(const UL& o) const;
  // "[060e2b34.0401.0101.0d010301.02010101]", or the brace form of a UUID
  // stored with its halves swapped when bit 7 of byte 0 is set.
  std::string GetString() const;
  bool IsSmpte() const { return b[0] == 0x06 && b[1] == 0x0e && b[2] == 0x2b && b[3] == 0x34; }
};

// Text form of 16 label bytes (see UL::GetString).
std::string ULText(const uint8_t* bytes);

// Well-known keys.
bool IsPartitionPackKey(const uint8_t* key);  // header, body or footer pack
bool IsFooterPartitionKey(const uint8_t* key);
bool IsPrimerKey(const uint8_t* key);
bool IsRIPKey(const uint8_t* key);
bool IsFillKey(const uint8_t* key);
bool IsIndexSegmentKey(const uint8_t* key);   // byte 5 0x53 or 0x13
bool IsLocalSetKey(const uint8_t* key);        // 06.0e.2b.34.02.53 ...

// ---------------------------------------------------------------------------
// Bounded byte reader over outside bytes.

class ByteReader {
public:
  ByteReader(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}
  size_t Remaining() const { return m_n - m_pos; }
  size_t Pos() const { return m_pos; }
  bool Ok() const { return m_ok; }
  const uint8_t* Here() const { return m_p + m_pos; }
  bool Skip(size_t n);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  // n bytes or null (and the reader fails) when fewer remain.
  const uint8_t* Bytes(size_t n);

private:
  bool Need(size_t n);
  const uint8_t* m_p;
  size_t m_n;
  size_t m_pos = 0;
  bool m_ok = true;
};

// Decodes a BER length at p, reading at most min(avail, maxSize) bytes.
// Returns the length, or -1 for an invalid field (the 0x80 indefinite
// form, a field longer than maxSize or than avail, or a length above
// INT64_MAX). *fieldSize (optional) gets the field's size in bytes.
Length ReadBER(const uint8_t* p, size_t avail, size_t* fieldSize = nullptr, size_t maxSize = 9);

// ---------------------------------------------------------------------------
// Built-in dictionary

enum class ValueType : uint8_t {
  Raw, UInt8, UInt16, UInt32, UInt64, Int8, Int16, Int32, Int64, Boolean,
  Rational, Label, UUID, UMID, UTF16, Timestamp, StrongRef, WeakRef,
  RefBatch,   // batch or array of 16-byte references (count, size, items)
  LabelBatch, // batch of labels
  Int32Array, // array of 32-bit integers (count, size, items)
  Set,        // a set or pack, not an item
};

struct DictEntry {
  const char* name;
  ValueType type;
  uint16_t tag;        // static local tag of an item, 0 when dynamic or a set
  uint8_t ul[16];      // label of a set or item; all zero when not known
  const char* parent;  // set derivation: the name of the parent type
};

// Look-ups over the built-in table; null when not known.
const DictEntry* DictByName(const std::string& name);
const DictEntry* DictByTag(uint16_t tag);
const DictEntry* DictByUL(const UL& ul);  // version byte ignored
// True when type `name` is `base` or derives from it.
bool DictDerivesFrom(const std::string& name, const std::string& base);

// ---------------------------------------------------------------------------
// Primer: local tag to label.

class Primer {
public:
  // Parses a primer pack value; false (and nothing kept) when damaged.
  bool Parse(const uint8_t* value, size_t size);
  const UL* Lookup(uint16_t tag) const;
  size_t Size() const { return m_map.size(); }

private:
  std::map<uint16_t, UL> m_map;
};
using PrimerPtr = std::shared_ptr<Primer>;

// ---------------------------------------------------------------------------
// Metadata objects

class MDObject;
using MDObjectPtr = std::shared_ptr<MDObject>;
using MDObjectList = std::vector<MDObjectPtr>;
using ObjectMap = std::map<UL, std::weak_ptr<MDObject>>;  // InstanceUID to set

class MDObject {
public:
  MDObject() = default;
  // Name of the dictionary type ("SourcePackage", "Duration", ...) or ""
  // when not known; the key is the set's key or the item's label.
  const std::string& Name() const { return m_name; }
  const UL& GetUL() const { return m_ul; }
  uint16_t GetTag() const { return m_tag; }
  const DictEntry* GetType() const { return m_type; }
  Position GetLocation() const { return m_location; }

  // Direct children (items of a set, entries of a batch, parts of a
  // compound value such as "Numerator" and "Denominator").
  const MDObjectList& Children() const { return m_children; }
  MDObjectPtr Child(const std::string& name) const;
  MDObjectPtr Child(const UL& ul) const;  // version byte ignored
  MDObjectPtr Child(uint16_t tag) const;

  // True when the object's type is `typeName` or derives from it.
  bool IsA(const std::string& typeName) const;

  // Value bytes as stored (big-endian).
  const DataChunk& GetData() const { return m_value; }
  size_t Size() const { return m_value.size(); }

  // Integer forms of the value, big-endian; the default when the value is
  // empty. A value shorter than the width is read as a shorter integer.
  int32_t GetInt(int32_t def = 0) const;
  uint32_t GetUInt(uint32_t def = 0) const;
  int64_t GetInt64(int64_t def = 0) const;
  uint64_t GetUInt64(uint64_t def = 0) const;
  // Text form: UTF-16 as UTF-8, labels as label text, integers decimal,
  // rationals "n/d", anything else as hex.
  std::string GetString() const;

  // Named child's value, or the default when absent.
  int32_t GetInt(const std::string& name, int32_t def) const;
  uint32_t GetUInt(const std::string& name, uint32_t def) const;
  int64_t GetInt64(const std::string& name, int64_t def) const;
  std::string GetString(const std::string& name, const std::string& def) const;

  // Target of a strong or weak reference held in this value; null when the
  // value is not a reference or the target is not in the same metadata.
  MDObjectPtr GetLink() const;

  // Building (the parsers use these).
  void SetType(const DictEntry* t);
  void SetName(const std::string& n) { m_name = n; }
  void SetUL(const UL& ul) { m_ul = ul; }
  void SetTag(uint16_t t) { m_tag = t; }
  void SetValue(const uint8_t* p, size_t n) { m_value.assign(p, p + n); }
  void SetLocation(Position p) { m_location = p; }
  void AddChild(MDObjectPtr c) { m_children.push_back(std::move(c)); }
  void SetObjectMap(std::shared_ptr<ObjectMap> m) { m_objects = std::move(m); }
  // Creates the sub-values of a compound or batch value.
  void ExpandValue();

private:
  std::string m_name;
  UL m_ul;
  uint16_t m_tag = 0;
  const DictEntry* m_type = nullptr;
  Position m_location = -1;
  DataChunk m_value;
  MDObjectList m_children;
  std::weak_ptr<ObjectMap> m_objects;
};

// Parses one local set value (2-byte tags and 2-byte lengths) into an
// object; items are named through the primer (may be null) and the
// dictionary's static tags. A damaged item ends the set (what was read stays).
MDObjectPtr ParseLocalSet(const UL& key, const uint8_t* value, size_t size, const Primer* primer,
                          const std::shared_ptr<ObjectMap>& objects);

// ---------------------------------------------------------------------------
// Random index pack

struct RIPEntry {
  uint32_t BodySID = 0;
  Position ByteOffset = 0;
};
// Partition map by byte offset (ascending).
using RIP = std::map<Position, RIPEntry>;

// ---------------------------------------------------------------------------
// File object

class Partition;
using PartitionPtr = std::shared_ptr<Partition>;

class MXFFile : public std::enable_shared_from_this<MXFFile> {
public:
  MXFFile() = default;
  ~MXFFile();
  MXFFile(const MXFFile&) = delete;
  MXFFile& operator=(const MXFFile&) = delete;

  // Opens read-only and finds the run-in (bytes before the header
  // partition key, up to 65,535). False when the file cannot be opened or
  // holds no header partition key within the run-in limit.
  bool Open(const std::string& path, bool readOnly = true);
  // The same over bytes in memory, which the caller keeps alive until
  // Close (fuzzing and tests read without a file).
  bool OpenMemory(const uint8_t* data, size_t size, const std::string& name);
  void Close();
  bool IsOpen() const { return m_fp != nullptr || m_mem != nullptr; }
  const std::string& Name() const { return m_name; }
  uint32_t GetRunIn() const { return m_runIn; }

  // Positions exclude the run-in. Seek fails (-1) for a negative position
  // or one past the end of the file; 0 on success.
  int Seek(Position pos);
  int SeekEnd();
  Position Tell() const;
  // Size of the file less the run-in.
  Length Size() const { return m_size - m_runIn; }
  bool Eof() const { return Tell() >= Size(); }
  // Bytes read from the file since it was opened (all reads, run-in search
  // included).
  uint64_t BytesRead() const { return m_bytesRead; }

  // Reads a 16-byte key at the current position; false at the end.
  bool ReadKey(UL& key);
  // Reads a BER length at the current position; -1 for an invalid field
  // or a length that runs past the end of the file.
  Length ReadBER();
  // Reads up to n bytes (bounded by what the file holds).
  size_t Read(uint8_t* dst, size_t n);
  DataChunk Read(size_t n);
  // Reads [pos, pos + n) in one call and answers the reads that follow
  // inside it from memory: a content package's keys, lengths, picture and
  // sound then cost one read. Two ranges are kept (the one used longest
  // ago gives way), so a partition's first KLV, looked at for every edit
  // unit, stays beside the package; a range held already is not read
  // again. Reads reaching outside both go to the file. False when nothing
  // could be read.
  bool Hold(Position pos, size_t n);
  // Reads made of the file itself (a held range answers without one).
  uint64_t ReadCalls() const { return m_readCalls; }

  // Partition map: the random index pack at the end of the file, else a
  // backward scan for one within scanLimit bytes of the end, else a walk
  // over the partitions (footer and previous-partition chain, then KLV by
  // KLV from the start). Entries that do not point at a partition pack
  // are dropped. The map is empty when no partition is found.
  bool GetRIP(Length scanLimit = 1048576);
  const RIP& FileRIP() const { return m_rip; }
  // The three ways one by one (each fills FileRIP on success).
  bool ReadRIP();
  bool ScanRIP(Length scanLimit);
  bool BuildRIP();

  // Reads the partition pack at the current position; null when there is
  // none. The file position is left after the pack.
  PartitionPtr ReadPartition();

  // Reads one KLV at the current position as a metadata object (a local
  // set through the primer, an index segment, or an unknown KLV kept raw);
  // null at the end or on a damaged KLV.
  MDObjectPtr ReadObject(const Primer* primer);

private:
  bool ValidPartitionAt(Position pos);
  bool WalkPartitions();
  bool FindRunIn();
  // Up to n bytes at absolute position at (run-in included).
  size_t ReadAt(uint8_t* dst, size_t n, int64_t at);
  std::FILE* m_fp = nullptr;
  const uint8_t* m_mem = nullptr;
  std::string m_name;
  uint32_t m_runIn = 0;
  Length m_size = 0;
  Position m_pos = 0;
  uint64_t m_bytesRead = 0;
  uint64_t m_readCalls = 0;
  struct Held {
    std::unique_ptr<uint8_t[]> bytes;  // length bytes at at, read by Hold
    size_t capacity = 0, length = 0;
    Position at = 0;
    uint64_t used = 0;  // m_holdClock when last read from
    bool Covers(Position pos, size_t n) const
    {
      return length && pos >= at && pos - at <= static_cast<Position>(length) &&
             n <= length - static_cast<size_t>(pos - at);
    }
  };
  Held m_held[2];
  uint64_t m_holdClock = 0;
  RIP m_rip;
};
using MXFFilePtr = std::shared_ptr<MXFFile>;

// ---------------------------------------------------------------------------
// Partition

class Partition {
public:
  // The pack's fields as children ("MajorVersion", "KAGSize",
  // "ThisPartition", "PreviousPartition", "FooterPartition",
  // "HeaderByteCount", "IndexByteCount", "IndexSID", "BodyOffset",
  // "BodySID", "OperationalPattern", "EssenceContainers").
  MDObjectPtr Pack() const { return m_pack; }
  MDObjectPtr Child(const std::string& name) const { return m_pack->Child(name); }
  int64_t GetInt64(const std::string& name, int64_t def = 0) const { return m_pack->GetInt64(name, def); }
  uint32_t GetUInt(const std::string& name, uint32_t def = 0) const { return m_pack->GetUInt(name, def); }
  const UL& GetKey() const { return m_pack->GetUL(); }
  bool IsFooter() const;
  // File position of the pack's key, and of the first byte after the pack.
  Position GetPosition() const { return m_pos; }
  Position GetPackEnd() const { return m_packEnd; }

  // Reads the header metadata (primer and sets) of the partition; the
  // number of sets read (0 when the partition holds none). Replaces what
  // an earlier call read.
  size_t ReadMetadata();
  const MDObjectList& AllMetadata() const { return m_metadata; }
  PrimerPtr GetPrimer() const { return m_primer; }
  // First set of the type (or a type derived from it); null when none.
  MDObjectPtr FindFirst(const std::string& typeName) const;

  // Index table segments of the partition as objects; empty when none.
  MDObjectList ReadIndex();
  // Raw bytes of the partition's index table area; empty when none.
  DataChunk ReadIndexChunk();
  // Positions the file at the partition's first essence byte (past pack,
  // header metadata, index and fill); 0 on success, -1 when that lies
  // outside the file.
  int SeekEssence();

  // Built by MXFFile::ReadPartition.
  Partition(MXFFilePtr file, MDObjectPtr pack, Position pos, Position packEnd);

private:
  Position SkipFill(Position pos, Position limit);
  Position HeaderStart();
  MXFFilePtr m_file;
  MDObjectPtr m_pack;
  Position m_pos;
  Position m_packEnd;
  PrimerPtr m_primer;
  MDObjectList m_metadata;
  std::shared_ptr<ObjectMap> m_objects;
};

// ---------------------------------------------------------------------------
// Index tables

struct DeltaEntry {
  int8_t PosTableIndex = 0;
  uint8_t Slice = 0;
  uint32_t ElementDelta = 0;
};

struct IndexEntry {
  int8_t TemporalOffset = 0;
  int8_t KeyFrameOffset = 0;
  uint8_t Flags = 0;
  uint64_t StreamOffset = 0;
};
static_assert(sizeof(IndexEntry) == 16, "index entries stay compact: one per edit unit");

struct IndexSegment {
  Position StartPosition = 0;
  Length Duration = 0;
  uint32_t EditUnitByteCount = 0;
  uint32_t IndexSID = 0;
  uint32_t BodySID = 0;
  int32_t EditRateNum = 0;
  int32_t EditRateDen = 0;
  uint8_t SliceCount = 0;
  uint8_t PosTableCount = 0;
  std::vector<DeltaEntry> DeltaArray;
  std::vector<IndexEntry> Entries;
  std::vector<uint32_t> SliceOffsets;  // SliceCount per entry, entry by entry
  uint64_t StreamBase = 0;             // constant-size segments: offset of the first edit unit
};

// Parses an index table segment value; false when it is no segment
// (damaged set). Arrays are bounded by the item that holds them.
bool ParseIndexSegmentValue(const uint8_t* value, size_t size, IndexSegment& out);
bool IndexSegmentFromObject(const MDObject& obj, IndexSegment& out);

struct IndexPos {
  Position ThisPos = 0;       // edit unit asked for
  Position Location = 0;      // stream offset of the element
  bool Exact = false;         // the location is that of the edit unit asked for
  bool OtherPos = false;      // the look-up answered for another edit unit
  bool Offset = false;        // a sub-item offset was applied
  int8_t TemporalOffset = 0;
  int8_t KeyFrameOffset = 0;
  uint8_t Flags = 0;
  Position KeyLocation = -1;  // stream offset of the key frame, -1 when not known
};
using IndexPosPtr = std::shared_ptr<IndexPos>;

class IndexTable {
public:
  // Adds a segment; segments are kept by start position (a later segment
  // with the same start replaces the earlier one). False for a segment
  // with neither entries nor an edit-unit byte count.
  bool AddSegment(const MDObject& segment);
  bool AddSegment(IndexSegment segment);
  // Location of edit unit `editUnit`, sub-item `subItem` (element of the
  // delta array); with reorder the temporal offset is applied first
  // (presentation to stored order). Null when no segment covers the edit
  // unit. Costs O(log segments), independent of the edit unit.
  IndexPosPtr Lookup(Position editUnit, int subItem = 0, bool reorder = true) const;

  const std::map<Position, IndexSegment>& Segments() const { return m_segments; }
  // Delta array of the first segment that has one.
  const std::vector<DeltaEntry>& BaseDeltaArray() const { return m_baseDelta; }
  uint32_t EditUnitByteCount() const { return m_editUnitByteCount; }
  int32_t EditRateNum() const { return m_rateNum; }
  int32_t EditRateDen() const { return m_rateDen; }
  Length TotalDuration() const;
  void Clear();

private:
  const IndexSegment* Find(Position editUnit) const;
  std::map<Position, IndexSegment> m_segments;
  std::vector<DeltaEntry> m_baseDelta;
  uint32_t m_editUnitByteCount = 0;
  int32_t m_rateNum = 0;
  int32_t m_rateDen = 0;
};
using IndexTablePtr = std::shared_ptr<IndexTable>;

}  // namespace mxflib
