// Bento containers as OMF Interchange files use them: values of named
// properties of numbered objects, each value a list of byte segments in the
// file (or of up to 4 bytes held in the table itself), located by a table of
// contents of coded entries that a 24-byte label at the very end of the file
// points to. Property and type ids are objects whose values are their
// names. Files of either byte order are read; the label says which.
// Reading is bounded: every length and offset is checked against the file
// before it is used, so a cut or damaged file gives an error text, never a
// read past its end.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bento {

// The label's signature, as every OMF Interchange file ends with it.
constexpr uint8_t kMagic[8] = {0xA4, 'C', 'M', 0xA5, 'H', 'd', 'r', 0xD7};
constexpr uint32_t kLabelBytes = 24;
// Label major version: 1 in OMF 1 files, 2 in OMF 2 files.
constexpr uint16_t kMajorOmf1 = 1;
constexpr uint16_t kMajorOmf2 = 2;
constexpr uint16_t kMinor = 0;
// The table is written in blocks of this many bytes; no entry straddles two.
constexpr uint32_t kBlockBytes = 1024;

// Object, property and type ids the container itself defines.
constexpr uint32_t kTocObject = 1;          // also the OMF header object
constexpr uint32_t kSeedProperty = 2;       // next free object id
constexpr uint32_t kMinSeedProperty = 3;    // first object id of the content
constexpr uint32_t kTocProperty = 4;        // where the table is
constexpr uint32_t kContainerProperty = 5;  // the whole container
constexpr uint32_t kTocType = 19;
constexpr uint32_t k7BitAsciiType = 21;
constexpr uint32_t k8BitAsciiType = 22;
constexpr uint32_t kTypeNameProperty = 23;  // a type object's global name
constexpr uint32_t kPropNameProperty = 24;  // a property object's global name
// A value that holds references (keys standing for objects) names a
// recording object whose value of this property and type lists its keys
// and the objects they stand for, as 4-byte pairs in the container's order.
constexpr uint32_t kObjReferencesProperty = 31;
constexpr uint32_t kObjRefDataType = 32;
// Ids below this are the container's own; the content's objects, and the
// objects naming its properties and types, start here.
constexpr uint32_t kFirstUserObject = 100;

// Codes of the table's entries, each followed by its operands.
enum Code : uint8_t {
  kNewObject = 1,          // object, property, type
  kNewProperty = 2,        // property, type
  kNewType = 3,            // type
  kGeneration = 4,         // generation
  kOffset4Len4 = 5,        // a segment: 4-byte offset, 4-byte length
  kContdOffset4Len4 = 6,   // the same, continued by the next segment
  kOffset8Len4 = 7,
  kContdOffset8Len4 = 8,
  kImmediate0 = 9,         // 9 + n: n bytes (up to 4) held in the table, in 4
  kImmediate4 = 13,
  kContdImmediate4 = 14,
  kReferenceList = 15,     // id of the value's reference list
  kEndOfBlock = 24,        // the rest of this block is unused
  kOffset8Len8 = 25,
  kContdOffset8Len8 = 26,
  kFiller = 0xFF,
};

constexpr uint32_t kMaxEntries = 1u << 22;
constexpr uint32_t kMaxNameBytes = 256;

struct Segment {
  uint64_t offset = 0;
  uint32_t length = 0;
};

// One value: a type name and its bytes, in segments.
struct Value {
  std::string type;
  std::vector<Segment> segments;
  uint32_t refList = 0;                // recording object of the value's references, 0 when none
  std::map<uint32_t, uint32_t> refs;   // reference key -> object, from that list
  uint64_t size() const
  {
    uint64_t n = 0;
    for (const Segment& s : segments) n += s.length;
    return n;
  }
};

using Object = std::map<std::string, Value>; // property name -> value

// Bytes of the file; false when the range cannot be read whole.
using ReadAt = std::function<bool(uint64_t offset, void* buf, uint32_t n)>;

// The table of contents of a container of `fileSize` bytes.
struct Toc {
  std::map<uint32_t, Object> objects; // the content's objects, the header's (object 1) among them
  bool littleEndian = false;          // the container's byte order, as its label gives it (the model reads values in the header's)

  const Value* find(uint32_t object, const std::string& property) const;
};

// Reads label and table of contents. On failure returns false with `error`
// saying what is wrong and where.
bool readToc(const ReadAt& read, uint64_t fileSize, Toc* toc, std::string* error);

// Up to `limit` bytes of a value (all its segments); false when it is
// larger than the limit or a segment cannot be read.
bool readValue(const ReadAt& read, const Value& v, std::vector<uint8_t>* out, uint32_t limit, std::string* error);
// `n` bytes of a value from logical position `at`.
bool readValueRange(const ReadAt& read, const Value& v, uint64_t at, void* out, uint32_t n);

// Writes a big-endian container through `append` (at the file's end, which
// the writer tracks): values go out as they are given, values of up to 4
// bytes are held in the table, the table (in blocks) and label at finish().
class Writer {
public:
  using Append = std::function<bool(const void* data, uint32_t n)>;
  explicit Writer(Append append, uint16_t major = kMajorOmf2) : m_append(std::move(append)), m_major(major) {}

  uint32_t newObject() { return m_nextObject++; }
  // Writes the names of a property and a type now, so that they lead the
  // file (identification tools look for the class property's name there).
  bool declare(const std::string& property, const std::string& type);
  // Appends bytes to the value of (object, property); a later call adds a
  // segment.
  bool add(uint32_t object, const std::string& property, const std::string& type, const void* data, uint32_t n);
  // Makes the value of (object, property), added before or after, a holder
  // of references: its keys 1 to n stand for `objects` in order, through a
  // reference list written at finish().
  bool setReferences(uint32_t object, const std::string& property, const std::vector<uint32_t>& objects);
  // Gives a value added earlier another property name (the class of an
  // object whose samples were written before its kind was known).
  bool rename(uint32_t object, const std::string& from, const std::string& to);
  bool finish();
  uint64_t position() const { return m_pos; }

private:
  struct Piece {
    uint64_t offset = 0;
    uint32_t length = 0;
    bool immediate = false;
    uint8_t bytes[4] = {};
  };
  struct Val {
    uint32_t property, type;
    std::vector<Piece> pieces;
    uint32_t refObject = 0;     // the recording object, given at finish()
    Piece refPiece;             // its list's bytes
  };
  uint32_t nameId(uint32_t kind, const std::string& name);
  bool appendPiece(Val& v, const void* data, uint32_t n);
  std::vector<uint8_t> table(uint64_t tocOffset, uint64_t tocSize) const;

  Append m_append;
  uint16_t m_major;
  uint64_t m_pos = 0;
  uint32_t m_nextObject = kFirstUserObject;
  std::map<std::pair<uint32_t, std::string>, uint32_t> m_names; // (kind, name) -> id
  std::map<uint32_t, std::vector<Val>> m_objects;                // values of each object, in order given
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> m_refs; // (object, property) -> objects of its keys
  bool m_failed = false;
};

} // namespace bento
