// The tests' own small reader and writer of the container layout OMF
// Interchange files use, kept apart from platform/kvomf so that the two
// check each other: the 24-byte label at the file's end (signature, flags,
// table block size in KiB, major and minor version, table offset and size)
// and the table's coded entries, numbered as the format numbers them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bentolayout {

const uint8_t kSignature[8] = {0xA4, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7};

struct Order {
  bool little = false;
  uint32_t get(const uint8_t* p, int n) const
  {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = little ? v | uint32_t(p[i]) << (8 * i) : v << 8 | p[i];
    return v;
  }
  void put(std::vector<uint8_t>& o, uint32_t v, int n) const
  {
    for (int i = 0; i < n; ++i) o.push_back(uint8_t(little ? v >> (8 * i) : v >> (8 * (n - 1 - i))));
  }
};

struct Label {
  uint16_t flags = 0, blockKiB = 0, major = 0, minor = 0;
  uint32_t tocOffset = 0, tocSize = 0;
};

// One entry of the table as it stands in the file.
struct Entry {
  size_t at = 0;             // of its code, from the table's start
  uint8_t code = 0;
  size_t operands = 0;       // bytes after the code
  uint32_t object = 0, property = 0, type = 0;
  uint32_t offset = 0, length = 0; // a segment (held in the table: its file position)
  bool segment = false;
  uint32_t refList = 0;      // code 15: the recording object of the value's references
};

struct Walk {
  Label label;
  Order order;
  std::vector<Entry> entries;
  std::string error;
  bool straddles = false;    // an entry crosses a block's end
  bool endOfBlock = false;   // a block ended early (code 24)
};

// Walks the label and table of a whole file.
inline bool walk(const std::vector<uint8_t>& f, Walk* w)
{
  if (f.size() < 24 || memcmp(f.data() + f.size() - 24, kSignature, 8) != 0) return w->error = "no label", false;
  const uint8_t* l = f.data() + f.size() - 24;
  // The major version is 1 or 2 read in the container's byte order.
  w->order.little = !(l[12] == 0 && (l[13] == 1 || l[13] == 2));
  const Order& o = w->order;
  w->label = {uint16_t(o.get(l + 8, 2)), uint16_t(o.get(l + 10, 2)), uint16_t(o.get(l + 12, 2)),
              uint16_t(o.get(l + 14, 2)), o.get(l + 16, 4), o.get(l + 20, 4)};
  const size_t start = w->label.tocOffset, end = start + w->label.tocSize, block = size_t(w->label.blockKiB) * 1024;
  if (end > f.size() - 24 || !block) return w->error = "table outside the file", false;
  uint32_t obj = 0, prop = 0, type = 0;
  for (size_t i = start; i < end;) {
    Entry e;
    e.at = i - start;
    e.code = f[i];
    if (e.code == 0xFF) {
      ++i;
      continue;
    }
    if (e.code == 24) {
      w->endOfBlock = true;
      i = start + (e.at / block + 1) * block;
      continue;
    }
    static const std::map<uint8_t, size_t> kOperands = {{1, 12}, {2, 8},  {3, 4},  {4, 4},  {5, 8},  {6, 8},
                                                        {7, 12}, {8, 12}, {9, 0},  {10, 4}, {11, 4}, {12, 4},
                                                        {13, 4}, {14, 4}, {15, 4}, {25, 16}, {26, 16}};
    auto n = kOperands.find(e.code);
    if (n == kOperands.end()) return w->error = "code " + std::to_string(e.code), false;
    e.operands = n->second;
    if (i + 1 + e.operands > end) return w->error = "entry past the table", false;
    if (e.at % block + 1 + e.operands > block) w->straddles = true;
    const uint8_t* p = f.data() + i + 1;
    if (e.code == 1) obj = o.get(p, 4), prop = o.get(p + 4, 4), type = o.get(p + 8, 4);
    if (e.code == 2) prop = o.get(p, 4), type = o.get(p + 4, 4);
    if (e.code == 3) type = o.get(p, 4);
    e.object = obj, e.property = prop, e.type = type;
    if (e.code == 5 || e.code == 6) e.segment = true, e.offset = o.get(p, 4), e.length = o.get(p + 4, 4);
    if (e.code == 15) e.refList = o.get(p, 4);
    if (e.code >= 9 && e.code <= 14)
      e.segment = true, e.offset = uint32_t(i + 1), e.length = e.code == 14 ? 4 : uint32_t(e.code - 9);
    w->entries.push_back(e);
    i += 1 + e.operands;
  }
  return true;
}

// The values of a walked file by object and property name, and the names of
// the property and type ids (objects whose global name is their value).
struct Values {
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, std::map<std::string, std::vector<uint8_t>>> objects;
  std::map<uint32_t, std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> bento; // obj -> std prop -> segments
  std::map<std::pair<uint32_t, std::string>, std::string> types;
  // Values holding references: key -> object, from the recording object's
  // property 31 (type 32) of 4-byte key and object pairs.
  std::map<std::pair<uint32_t, std::string>, std::map<uint32_t, uint32_t>> refs;
};

inline Values values(const std::vector<uint8_t>& f, const Walk& w)
{
  Values v;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> raw;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> typeOf;
  for (const Entry& e : w.entries) {
    if (!e.segment) continue;
    if (e.property < 100) v.bento[e.object][e.property].emplace_back(e.offset, e.length);
    std::vector<uint8_t>& b = raw[{e.object, e.property}];
    if (size_t(e.offset) + e.length <= f.size()) b.insert(b.end(), f.begin() + e.offset, f.begin() + e.offset + e.length);
    typeOf[{e.object, e.property}] = e.type;
  }
  // 23: a type's global name, 24: a property's; 21: 7-bit text.
  for (const auto& r : raw)
    if ((r.first.second == 23 || r.first.second == 24) && typeOf[r.first] == 21)
      v.names[r.first.first] = std::string(r.second.begin(), std::find(r.second.begin(), r.second.end(), uint8_t(0)));
  for (const auto& r : raw) {
    if (r.first.second < 100) continue;
    const std::string p = v.names.count(r.first.second) ? v.names[r.first.second] : "?";
    v.objects[r.first.first][p] = r.second;
    v.types[{r.first.first, p}] = v.names.count(typeOf[r.first]) ? v.names[typeOf[r.first]] : "?";
  }
  for (const Entry& e : w.entries) {
    if (e.code != 15 || !e.refList) continue;
    const std::string p = v.names.count(e.property) ? v.names[e.property] : "?";
    std::map<uint32_t, uint32_t>& m = v.refs[{e.object, p}];
    auto r = raw.find({e.refList, 31});
    if (r == raw.end() || typeOf[r->first] != 32) continue;
    for (size_t k = 0; k + 8 <= r->second.size(); k += 8)
      m[w.order.get(r->second.data() + k, 4)] = w.order.get(r->second.data() + k + 4, 4);
  }
  return v;
}

// Lays out a container from a table of values: the values' bytes first,
// then the table (the container's own object 1 entries, a block ended early,
// each object's values with those of up to 4 bytes held in the table, a
// value split in segments where `splitAt` says), then the label.
struct Row {
  uint32_t object;
  const char* property;
  const char* type;
  std::vector<uint8_t> bytes;
  std::vector<size_t> splitAt = {}; // segment boundaries within the bytes
};

// References as Bento keeps them: every omfi:ObjRef and omfi:ObjRefArray
// value holds keys (from 0x100 up, not the objects' ids) and names, by a
// code 15 entry after its segments, a recording object (from 9000 up)
// whose property 31 of type 32 lists key and object pairs. `damage` breaks
// the first list: 1 leaves its last pair out, 2 leaves the recording
// object out, 3 gives it a byte too many. `wide` gives each key 8 bytes,
// the key then 4 zero bytes, as OMF 1.0 files hold references.
struct Keyed {
  bool on = false;
  int damage = 0;
  bool littleValues = false; // the values' references are little-endian ("II" files)
  bool wide = false;
};

inline std::vector<uint8_t> layout(const std::vector<Row>& given, bool little, Keyed keyed = {})
{
  Order o;
  o.little = little;
  std::vector<Row> rows = given;
  std::map<size_t, std::vector<uint8_t>> pairs; // row -> its reference list's bytes
  if (keyed.on)
    for (size_t i = 0; i < rows.size(); ++i) {
      Row& r = rows[i];
      const bool one = !strcmp(r.type, "omfi:ObjRef"), many = !strcmp(r.type, "omfi:ObjRefArray");
      if (!one && !many) continue;
      const size_t skip = many ? 2 : 0, n = (r.bytes.size() - skip) / 4;
      std::vector<uint8_t>& list = pairs[i];
      Order vo;
      vo.little = keyed.littleValues;
      std::vector<uint8_t> keys(r.bytes.begin(), r.bytes.begin() + ptrdiff_t(skip));
      for (size_t k = 0; k < n; ++k) {
        const uint32_t obj = vo.get(r.bytes.data() + skip + 4 * k, 4);
        const uint32_t key = uint32_t(0x100 + 3 * k);
        vo.put(keys, key, 4);
        if (keyed.wide) vo.put(keys, 0, 4);
        o.put(list, key, 4);
        o.put(list, obj, 4);
      }
      r.bytes = keys;
    }
  uint32_t nextRecording = 9000;
  std::map<const Row*, uint32_t> recordingOf;
  std::vector<uint8_t> data, toc;
  std::map<std::pair<int, std::string>, uint32_t> ids;
  uint32_t next = 5000;
  auto id = [&](int kind, const std::string& name) {
    auto it = ids.find({kind, name});
    if (it != ids.end()) return it->second;
    return ids[{kind, name}] = next++;
  };
  for (const Row& r : rows) id(24, r.property), id(23, r.type);
  auto words = [&](std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> b;
    for (uint32_t x : w) o.put(b, x, 4);
    return b;
  };
  // An entry that would cross a block's end starts the next block.
  auto code = [&](uint8_t c, const std::vector<uint8_t>& operands) {
    if (toc.size() % 1024 + 1 + operands.size() > 1024) {
      toc.push_back(24);
      toc.resize((toc.size() + 1023) / 1024 * 1024, 0);
    }
    toc.push_back(c);
    toc.insert(toc.end(), operands.begin(), operands.end());
  };
  struct Seg {
    bool held;
    uint32_t offset, length;
    std::vector<uint8_t> bytes;
  };
  auto value = [&](const std::vector<uint8_t>& b, const std::vector<size_t>& splits) {
    std::vector<Seg> segs;
    if (b.size() <= 4 && splits.empty()) {
      std::vector<uint8_t> held = b;
      held.resize(4, 0);
      segs.push_back({true, 0, uint32_t(b.size()), held});
      return segs;
    }
    size_t from = 0;
    std::vector<size_t> cuts = splits;
    cuts.push_back(b.size());
    for (size_t c : cuts) {
      segs.push_back({false, uint32_t(data.size()), uint32_t(c - from), {}});
      data.insert(data.end(), b.begin() + from, b.begin() + c);
      data.push_back(0x5A); // a byte between segments that belongs to no value
      from = c;
    }
    return segs;
  };
  auto emitValue = [&](const std::vector<Seg>& segs) {
    for (size_t i = 0; i < segs.size(); ++i) {
      const bool more = i + 1 < segs.size();
      if (segs[i].held) code(uint8_t(9 + segs[i].length), segs[i].length ? segs[i].bytes : std::vector<uint8_t>());
      else code(more ? 6 : 5, words({segs[i].offset, segs[i].length}));
    }
  };
  // The names lead the file.
  std::vector<std::pair<uint32_t, std::pair<int, std::vector<Seg>>>> named;
  for (const auto& n : ids) {
    std::vector<uint8_t> text(n.first.second.begin(), n.first.second.end());
    text.push_back(0);
    named.push_back({n.second, {n.first.first, value(text, {})}});
  }
  std::map<uint32_t, std::vector<std::pair<const Row*, std::vector<Seg>>>> objects;
  for (const Row& r : rows) objects[r.object].push_back({&r, value(r.bytes, r.splitAt)});
  // The reference lists' bytes follow the values'.
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> recordings; // object, (offset, length)
  for (auto& pl : pairs) {
    std::vector<uint8_t> list = pl.second;
    const bool firstList = pl.first == pairs.begin()->first;
    if (firstList && keyed.damage == 1) list.resize(list.size() - 8);
    if (firstList && keyed.damage == 3) list.push_back(0);
    const uint32_t rec = nextRecording++;
    recordingOf[&rows[pl.first]] = rec;
    if (firstList && keyed.damage == 2) continue;
    recordings.push_back({rec, {uint32_t(data.size()), uint32_t(list.size())}});
    data.insert(data.end(), list.begin(), list.end());
  }

  // Object 1: seed, minimum seed, then its content values; a reference list
  // and a filler the reader passes over; then the block ends early.
  code(1, words({1, 2, 19}));
  code(4, words({1}));
  code(13, words({next}));
  code(2, words({3, 19}));
  code(13, words({100}));
  code(15, words({0}));
  code(0xFF, {});
  for (const auto& v : objects[1]) {
    code(2, words({id(24, v.first->property), id(23, v.first->type)}));
    emitValue(v.second);
    if (recordingOf.count(v.first)) code(15, words({recordingOf[v.first]}));
  }
  code(24, {});
  toc.resize((toc.size() + 1023) / 1024 * 1024, 0);
  for (const auto& n : named) {
    code(1, words({n.first, uint32_t(n.second.first), 21}));
    emitValue(n.second.second);
  }
  for (const auto& obj : objects) {
    if (obj.first == 1) continue;
    bool first = true;
    for (const auto& v : obj.second) {
      const uint32_t p = id(24, v.first->property), t = id(23, v.first->type);
      if (first) code(1, words({obj.first, p, t}));
      else code(2, words({p, t}));
      first = false;
      emitValue(v.second);
      if (recordingOf.count(v.first)) code(15, words({recordingOf[v.first]}));
    }
  }
  for (const auto& rec : recordings) {
    code(1, words({rec.first, 31, 32}));
    code(5, words({rec.second.first, rec.second.second}));
  }
  std::vector<uint8_t> file = data;
  const uint32_t tocOffset = uint32_t(file.size());
  file.insert(file.end(), toc.begin(), toc.end());
  file.insert(file.end(), kSignature, kSignature + 8);
  o.put(file, little ? 0x0101 : 0, 2);
  o.put(file, 1, 2);
  o.put(file, 2, 2);
  o.put(file, 0, 2);
  o.put(file, tocOffset, 4);
  o.put(file, uint32_t(toc.size()), 4);
  return file;
}

} // namespace bentolayout
