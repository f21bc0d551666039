// Our MXF library layer: KLV with BER lengths, run-in, partition packs, the
// random index pack, the primer, local sets into an object tree over a
// built-in dictionary, strong references, batches, label texts, the file
// object and index table segments with a look-up by edit unit.
//
// It stands in for the MXF library the MXF reader and the XDCAM writers
// were written against and holds only what they call, in the shape they
// call it. The write side (at the end) builds header metadata by
// dictionary names and writes partitions, index segments and the random
// index pack; every byte it writes is encoded by the MXF write library
// (platform/libmxf). XML dictionaries (ours, beside the writers) add to or
// replace the built-in names; without them the built-in table answers.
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
// The root set of an MXF-encoded AAF file, local-set coded under a key of
// its own (80.53.08.00.36.21.08.04...).
bool IsAafRootKey(const uint8_t* key);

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
struct WriteDef;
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

  // Writing. A new set of the dictionary's type `typeName` with a new
  // InstanceUID; null (and a warning) when the dictionary has no such set.
  static MDObjectPtr New(const std::string& typeName);
  const UL& InstanceUID() const { return m_instance; }
  // Items by dictionary name, encoded by the item's type; false (and a
  // warning) for a name the dictionary lacks or a value its type cannot
  // take. SetString takes "n/d" rationals, label texts and text (UTF-16);
  // SetValue the bytes as they stand. An item set again is replaced.
  bool SetUInt(const std::string& item, uint64_t v);
  bool SetUint(const std::string& item, uint64_t v) { return SetUInt(item, v); }
  bool SetInt64(const std::string& item, int64_t v) { return SetUInt(item, uint64_t(v)); }
  bool SetUint64(const std::string& item, uint64_t v) { return SetUInt(item, v); }
  bool SetString(const std::string& item, const std::string& text);
  bool SetValue(const std::string& item, const uint8_t* p, size_t n);
  // A strong reference to `target` (its InstanceUID); the target is then
  // written with this object.
  bool MakeLink(const std::string& item, const MDObjectPtr& target);
  // One more element of an array item: a reference, a 32-bit integer or a
  // label.
  bool AddLink(const std::string& arrayItem, const MDObjectPtr& target);
  bool AddUInt32(const std::string& arrayItem, uint32_t v);
  bool AddLabel(const std::string& arrayItem, const UL& label);
  const MDObjectList& Links() const { return m_links; }

private:
  MDObjectPtr ItemFor(const std::string& item, const WriteDef** def);
  bool Link(const MDObjectPtr& target);
  UL m_instance;
  MDObjectList m_links;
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
  bool IsOpen() const { return m_fp != nullptr || m_mem != nullptr || m_wf != nullptr; }

  // Writing. OpenNew creates the file only when none of that name exists
  // (an existing file fails and is left untouched). Positions of a new
  // file have no run-in.
  bool OpenNew(const std::string& path);
  bool IsWriting() const { return m_wf != nullptr; }
  // The bytes as given; false (and the error kept) when not all went out.
  bool Write(const uint8_t* data, size_t n);
  bool Write(const DataChunk& c) { return Write(c.data(), c.size()); }
  // KLV fill from here to the next multiple of `kag` with at least
  // `minimum` bytes of it (none when already on the grid and minimum 0).
  bool Align(uint64_t kag, uint64_t minimum = 0);
  // The partition pack at the current position, then (with metadata) the
  // primer and the header metadata the partition was given, then (with
  // index) the index bytes, each filled to the partition's KAG; the whole
  // partition takes at least `minSize` bytes. ThisPartition,
  // PreviousPartition, the byte counts and (for a footer) FooterPartition
  // are set here. A partition written again at its place takes exactly the
  // bytes it took first, or fails without writing. The file remembers the
  // partitions for WriteRIP.
  bool WritePartition(const PartitionPtr& p, bool withMetadata = true, uint64_t padding = 0, uint64_t minSize = 0);
  bool WritePartitionWithIndex(const PartitionPtr& p, const DataChunk& index, bool withMetadata = true,
                               uint64_t padding = 0, uint64_t minSize = 0);
  // The random index pack of the partitions written, by offset.
  bool WriteRIP();
  // errno of the first failed write, 0 when none.
  int WriteError() const { return m_writeErrno; }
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
  // While block > 0, a read shorter than block that no held range answers
  // reads block bytes from its position into a range of its own and is
  // answered from it, as are the reads after it inside that range; an open
  // made meanwhile keeps its first bytes there. For the walk over partition
  // packs, header metadata and index segments, which reads many small KLVs
  // close together; 0 ends it and lets the range go.
  void ReadAhead(size_t block);
  // Lends a caller's buffer to the next Hold that reads the file and can
  // take it: that read puts the bytes from off after the range's start to
  // tail before its end straight into dst (at most capacity of them), the
  // rest into the held range, so a picture needs no second copy. Reads of
  // the lent bytes are answered from dst until EndLend, which answers how
  // many of them are the start of [pos, pos + n) (all that was lent, read
  // whole and inside it); otherwise 0, and the lent bytes are copied back
  // into the held range. dst must stay valid until EndLend; afterwards
  // reads of the bytes it kept read them back from the file.
  void Lend(uint8_t* dst, size_t capacity, size_t off, size_t tail);
  size_t EndLend(Position pos, size_t n);
  // The range the last Hold that read the file asked for.
  bool LastHold(Position* at, size_t* n) const;
  // Lent bytes read again from the file after their EndLend (the held
  // range's hole filled): the caller's bytes were wanted twice.
  uint64_t HoleRefills() const { return m_holeRefills; }
  // EndLends that kept the caller's bytes.
  uint64_t LendsKept() const { return m_lendsKept; }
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
  // Reads back a lent hole of a held range that [pos, pos + n) needs.
  void FillHole(Position pos, size_t n);
  bool WritePartitionImpl(const PartitionPtr& p, const DataChunk* index, bool withMetadata, uint64_t minSize);
  bool WriteFailed();
  void CloseWrite();
  int SeekWrite(Position pos);
  Position TellWrite() const;
  std::FILE* m_fp = nullptr;
  const uint8_t* m_mem = nullptr;
  void* m_wf = nullptr;  // the MXF write library's file
  int m_writeErrno = 0;
  struct Written {
    uint32_t bodySID = 0;
    uint64_t end = 0;  // first byte after the partition (pack, metadata, index, fill)
  };
  std::map<Position, Written> m_written;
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
    // Bytes [holeAt, holeAt + holeLength) of the range were read into a
    // lent buffer (holeBytes while lent, none after).
    Position holeAt = 0;
    size_t holeLength = 0;
    const uint8_t* holeBytes = nullptr;
    bool Spans(Position pos, size_t n) const
    {
      return length && pos >= at && pos - at <= static_cast<Position>(length) &&
             n <= length - static_cast<size_t>(pos - at);
    }
    bool Covers(Position pos, size_t n) const
    {
      if (!Spans(pos, n)) return false;
      return !holeLength || holeBytes || pos + static_cast<Position>(n) <= holeAt ||
             pos >= holeAt + static_cast<Position>(holeLength);
    }
    void CopyOut(uint8_t* dst, Position pos, size_t n) const;
  };
  Held m_held[2];
  uint64_t m_holdClock = 0;
  Held m_ahead;  // ReadAhead's range
  size_t m_aheadBlock = 0;
  struct Lent {
    uint8_t* dst = nullptr;
    size_t capacity = 0, off = 0, tail = 0;
    Held* into = nullptr;  // the range whose read used it
  } m_lent;
  Position m_lastHoldAt = -1;
  uint64_t m_holeRefills = 0, m_lendsKept = 0;
  size_t m_lastHoldLength = 0;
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

  // Writing: a new pack of a kind ("OpenHeader", "ClosedHeader",
  // "OpenCompleteHeader", "ClosedCompleteHeader", "Body" and the same four
  // forms with "BodyPartition", "Footer", "CompleteFooter"), KAG 1 and
  // every field 0. An unknown kind gives a closed complete body pack and a
  // warning.
  explicit Partition(const std::string& kind);
  bool ChangeType(const std::string& kind);
  void SetKAG(uint64_t kag) { m_kag = kag ? kag : 1; }
  uint64_t GetKAG() const { return m_kag; }
  // "BodySID", "IndexSID", "BodyOffset", "FooterPartition" (the others are
  // set when the pack is written); false for another name.
  bool SetUInt(const std::string& field, uint64_t v);
  bool SetUint(const std::string& field, uint64_t v) { return SetUInt(field, v); }
  bool SetInt64(const std::string& field, int64_t v) { return SetUInt(field, uint64_t(v)); }
  // The header metadata written with the partition; its operational
  // pattern and essence types go into the pack.
  void AddMetadata(const std::shared_ptr<class Metadata>& md) { m_md = md; }
  const std::shared_ptr<class Metadata>& GetMetadata() const { return m_md; }

private:
  friend class MXFFile;
  UL m_kind;
  uint64_t m_kag = 1;
  uint32_t m_bodySID = 0, m_indexSID = 0;
  uint64_t m_bodyOffset = 0, m_footer = 0;
  std::shared_ptr<class Metadata> m_md;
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

  // Writing (a table made by IndexManager::MakeIndex).
  void DefineDeltaArray(const std::vector<DeltaEntry>& entries) { m_w.delta = entries; }
  // The next edit unit's entry (entries are kept in the order added);
  // sliceOffsets gives the table's slice count on the first entry.
  void AddIndexEntry(int8_t temporalOffset, int8_t keyFrameOffset, uint8_t flags, uint64_t streamOffset,
                     const std::vector<uint32_t>& sliceOffsets = {});
  size_t EntryCount() const { return m_w.entries.size(); }
  // Constant-size edit units: the duration the segment states.
  void SetDuration(Length d) { m_w.duration = d; }
  void SetStartPosition(Position p) { m_w.start = p; }
  // One segment of what the table holds into `out` (replacing it), its
  // bytes encoded by the MXF write library; the byte count (0 on failure).
  size_t WriteIndex(DataChunk& out) const;

private:
  friend class IndexManager;
  struct WriteForm {
    uint32_t bodySID = 0, indexSID = 0, editUnitByteCount = 0;
    int32_t rateNum = 0, rateDen = 1;
    Position start = 0;
    Length duration = 0;
    uint8_t sliceCount = 0;
    std::vector<DeltaEntry> delta;
    std::vector<IndexEntry> entries;
    std::vector<uint32_t> slices;
  } m_w;
  const IndexSegment* Find(Position editUnit) const;
  std::map<Position, IndexSegment> m_segments;
  std::vector<DeltaEntry> m_baseDelta;
  uint32_t m_editUnitByteCount = 0;
  int32_t m_rateNum = 0;
  int32_t m_rateDen = 0;
};
using IndexTablePtr = std::shared_ptr<IndexTable>;

// ---------------------------------------------------------------------------
// Writing: dictionaries

// Our XML dictionaries: "types.xml" names the value types, the dictionary
// file the sets and items (name, key, local tag, type). Their names add to
// or replace the built-in table, which answers every name the writers use
// when no file is loaded. 0 on success; the reason is given to the
// warning function.
int LoadTypes(const std::string& path);
int LoadDictionary(const std::string& path, bool fastFail = false);
// Forgets what the files gave (the built-in table stays).
void UnloadDictionaries();

struct WriteDef {
  std::string name;
  UL key;            // set key or item label
  uint16_t tag = 0;  // static local tag of an item, 0 for a set or a dynamic tag
  std::string type;  // "Set", "UInt8" ... "UTF16", "StrongRef", "RefArray", "Int32Array", "LabelBatch"
};
// The definition of a name: the loaded files first, then the built-in table.
const WriteDef* WriteDictLookup(const std::string& name, bool set = false);

// ---------------------------------------------------------------------------
// Writing: identifiers and KLV helpers

struct UMID {
  uint8_t b[32] = {};
};
// A basic UMID of material type `type` (0x0D: a new UUID-generated number).
UMID MakeUMID(uint8_t type);
// 16 bytes from libuuid.
UL MakeUUID();
// BER length of `size` bytes (4 by default: 0x83 and three bytes) into
// dst; the bytes written.
size_t MakeBER(uint8_t* dst, uint64_t len, uint8_t size = 4);
// A KLV fill item of exactly `gap` bytes (at least 20) into dst.
bool MakeFill(uint8_t* dst, size_t gap);
// Text forms: "n/d" rationals; labels and identifiers as 16 hex bytes with
// any separators ("06.0e.2b.34...").
bool ParseLabel(const std::string& text, UL& out);

// ---------------------------------------------------------------------------
// Writing: header metadata

class Track;
class Package;
using TrackPtr = std::shared_ptr<Track>;
using PackagePtr = std::shared_ptr<Package>;

struct RationalValue {
  int32_t Numerator = 0, Denominator = 1;
};

class Component {
public:
  MDObjectPtr Object;
  MDObjectPtr Sequence;  // of the track holding it
  // The component's and its sequence's duration (-1: open).
  void SetDuration(Length d);
};
class SourceClip : public Component {
public:
  // Refers to the track (of another package) from position `pos`.
  bool MakeLink(const TrackPtr& track, Position pos = 0);
};
class TimecodeComponent : public Component {
public:
  // "StartTimecode" and the like go through Object.
};
using SourceClipPtr = std::shared_ptr<SourceClip>;
using TimecodeComponentPtr = std::shared_ptr<TimecodeComponent>;

class Track {
public:
  MDObjectPtr Object;
  MDObjectPtr Sequence;
  uint32_t TrackID = 0;
  UMID PackageID;
  UL DataDef;
  SourceClipPtr AddSourceClip(Length duration = -1);
  TimecodeComponentPtr AddTimecodeComponent(uint32_t fps, bool dropFrame, Position start, Length duration = -1);
  std::vector<std::shared_ptr<Component>> Components;
};

class Package {
public:
  MDObjectPtr Object;
  UMID ID;
  uint32_t BodySID = 0;
  // The index stream of its essence (0: the IndexSID of the partition
  // the metadata is written in).
  uint32_t IndexSID = 0;
  std::vector<TrackPtr> Tracks;
  // A track named as MXF writers name them ("Timecode Track", "Picture
  // Track", "Sound Track"); id 0 takes the next free one from 1.
  TrackPtr AddTimecodeTrack(RationalValue editRate, uint32_t id = 0);
  TrackPtr AddPictureTrack(uint32_t number, RationalValue editRate, uint32_t id = 0);
  TrackPtr AddSoundTrack(uint32_t number, RationalValue editRate, uint32_t id = 0);
  TrackPtr AddTrack(const UL& dataDef, uint32_t number, RationalValue editRate, const std::string& name, uint32_t id);
};

class Metadata {
public:
  Metadata();
  void SetOP(const UL& op) { m_op = op; }
  void AddEssenceType(const UL& ec);
  const UL& GetOP() const { return m_op; }
  const std::vector<UL>& EssenceTypes() const { return m_essence; }
  // An Identification set joins the Preface's list with a new generation
  // and its modification date (`time` "YYYY-MM-DD HH:MM:SS", now when
  // empty).
  void UpdateGenerations(const MDObjectPtr& identification, const std::string& time = "");
  // "MaterialPackage" or "SourcePackage"; a source package with a BodySID
  // gets the essence container data that links it to the essence.
  PackagePtr AddPackage(const std::string& type, const std::string& name, const UMID& id, uint32_t bodySID = 0);
  // The primer and every set reachable from the Preface, in that order,
  // at the file's position (the MXF write library encodes them).
  bool Write(void* libraryFile, uint32_t indexSID);

private:
  UL m_op;
  std::vector<UL> m_essence;
  MDObjectPtr m_preface, m_storage;
  std::vector<MDObjectPtr> m_idents;
  std::vector<PackagePtr> m_packages;
  uint8_t m_now[8] = {};
};
using MetadataPtr = std::shared_ptr<Metadata>;

// ---------------------------------------------------------------------------
// Writing: index tables

class IndexManager {
public:
  // `elementSize` non-zero: constant bytes per edit unit.
  IndexManager(bool positionTable, uint32_t elementSize) : m_elementSize(elementSize) { (void)positionTable; }
  void SetBodySID(uint32_t sid) { m_bodySID = sid; }
  void SetIndexSID(uint32_t sid) { m_indexSID = sid; }
  void SetEditRate(RationalValue r) { m_rate = r; }
  IndexTablePtr MakeIndex() const;

private:
  uint32_t m_elementSize;
  uint32_t m_bodySID = 0, m_indexSID = 0;
  RationalValue m_rate;
};
using IndexManagerPtr = std::shared_ptr<IndexManager>;

}  // namespace mxflib
