// Bento containers as OMF Interchange files use them: values of named
// properties of numbered objects, each value a list of byte segments in the
// file, located by a table of contents that a 24-byte label at the very end
// of the file points to. Reading is bounded: every length and offset is
// checked against the file before it is used, so a cut or damaged file
// gives an error text, never a read past its end.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bento {

constexpr uint8_t kMagic[8] = {0xA4, 'C', 'M', 0xA5, 'H', 'd', 'r', 0xD5};
constexpr uint32_t kLabelBytes = 24;
constexpr uint32_t kEntryBytes = 20;
constexpr uint16_t kMajor = 1;
constexpr uint16_t kMinor = 0;
// Object ids below this are the container's own (names of properties and
// types); objects of the content start here.
constexpr uint32_t kFirstUserObject = 0x100;
constexpr uint32_t kNameProperty = 1;   // the global name of a property or type object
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
  std::map<uint32_t, Object> objects;
  uint64_t dataEnd = 0; // where the table starts: no value reaches past it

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

// Writes a container through `write` (appending at the file's end, which
// the writer tracks): values go out as they are given, the table and label
// at finish().
class Writer {
public:
  using Append = std::function<bool(const void* data, uint32_t n)>;
  explicit Writer(Append append) : m_append(std::move(append)) {}

  uint32_t newObject() { return m_nextObject++; }
  // Appends bytes to the value of (object, property); a later call adds a
  // segment.
  bool add(uint32_t object, const std::string& property, const std::string& type, const void* data, uint32_t n);
  bool finish();
  uint64_t position() const { return m_pos; }

private:
  uint32_t nameId(const std::string& name);
  struct Entry {
    uint32_t object, property, type;
    uint64_t offset;
    uint32_t length;
  };
  Append m_append;
  uint64_t m_pos = 0;
  uint32_t m_nextObject = kFirstUserObject;
  uint32_t m_nextName = 2;
  std::map<std::string, uint32_t> m_names;
  std::vector<Entry> m_entries;
  bool m_failed = false;
};

} // namespace bento
