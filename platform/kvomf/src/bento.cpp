#include "bento.h"

#include <string.h>

#include <algorithm>
#include <initializer_list>

namespace bento {

namespace {

struct Order {
  bool little = false;
  uint16_t u16(const uint8_t* p) const { return little ? uint16_t(p[1] << 8 | p[0]) : uint16_t(p[0] << 8 | p[1]); }
  uint32_t u32(const uint8_t* p) const
  {
    return little ? uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  uint64_t u64(const uint8_t* p) const
  {
    return little ? uint64_t(u32(p + 4)) << 32 | u32(p) : uint64_t(u32(p)) << 32 | u32(p + 4);
  }
};

void put32(std::vector<uint8_t>& o, uint32_t v)
{
  for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
}
void put16(std::vector<uint8_t>& o, uint16_t v)
{
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}

// Operand bytes after each code; 0 for codes not read.
uint32_t operandBytes(uint8_t code)
{
  switch (code) {
  case kNewObject: return 12;
  case kNewProperty: return 8;
  case kNewType: case kGeneration: case kReferenceList: return 4;
  case kOffset4Len4: case kContdOffset4Len4: return 8;
  case kOffset8Len4: case kContdOffset8Len4: return 12;
  case kOffset8Len8: case kContdOffset8Len8: return 16;
  case kImmediate0: return 0;
  default: return code > kImmediate0 && code <= kContdImmediate4 ? 4 : 0;
  }
}

std::string at(const std::string& what, uint64_t where) { return what + " at byte " + std::to_string(where); }

struct Raw {
  uint32_t object, property, type;
  Segment seg;
  uint64_t where; // of the entry, for errors
};

} // namespace

const Value* Toc::find(uint32_t object, const std::string& property) const
{
  auto o = objects.find(object);
  if (o == objects.end()) return nullptr;
  auto p = o->second.find(property);
  return p == o->second.end() ? nullptr : &p->second;
}

bool readToc(const ReadAt& read, uint64_t fileSize, Toc* toc, std::string* error)
{
  toc->objects.clear();
  if (fileSize < kLabelBytes) {
    *error = "the file is too short for a container label (" + std::to_string(fileSize) + " bytes)";
    return false;
  }
  uint8_t label[kLabelBytes];
  if (!read(fileSize - kLabelBytes, label, kLabelBytes)) {
    *error = "the container label cannot be read";
    return false;
  }
  if (memcmp(label, kMagic, sizeof kMagic) != 0) {
    *error = "no container label at the end of the file (cut or not an OMF file)";
    return false;
  }
  // The major version, in the container's byte order, tells the order.
  Order o;
  const uint16_t big = o.u16(label + 12);
  o.little = big != kMajorOmf1 && big != kMajorOmf2;
  const uint16_t major = o.u16(label + 12);
  if (major != kMajorOmf1 && major != kMajorOmf2) {
    *error = "container version " + std::to_string(big) + " is not read";
    return false;
  }
  toc->littleEndian = o.little;
  const uint64_t block = uint64_t(o.u16(label + 10)) << 10;
  const uint64_t tocOffset = o.u32(label + 16), tocSize = o.u32(label + 20);
  const uint64_t labelAt = fileSize - kLabelBytes;
  if (tocOffset > labelAt || tocSize > labelAt - tocOffset || tocSize > uint64_t(kMaxEntries) * 16) {
    *error = "the table of contents (" + std::to_string(tocSize) + " bytes at " + std::to_string(tocOffset) +
             ") does not fit the file";
    return false;
  }
  std::vector<uint8_t> t(static_cast<size_t>(tocSize));
  if (tocSize && !read(tocOffset, t.data(), uint32_t(tocSize))) {
    *error = "the table of contents cannot be read";
    return false;
  }

  // The entries: each segment belongs to the object, property and type the
  // codes before it set.
  std::vector<Raw> raws;
  // Values naming their reference lists, and the lists' own values.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> refLists; // (object, property) -> recording object
  std::map<uint32_t, Value> recordings;
  uint32_t object = 0, property = 0, type = 0;
  size_t i = 0;
  while (i < t.size()) {
    const uint64_t where = tocOffset + i;
    const uint8_t code = t[i];
    if (code == kFiller) {
      ++i;
      continue;
    }
    if (code == kEndOfBlock) {
      if (!block) {
        *error = at("an end of block in a table without blocks", where);
        return false;
      }
      i = size_t((i / block + 1) * block);
      continue;
    }
    const uint32_t n = operandBytes(code);
    if (code == 0 || (n == 0 && code != kImmediate0)) {
      *error = at("an unknown entry code " + std::to_string(code) + " in the table", where);
      return false;
    }
    if (n > t.size() - i - 1) {
      *error = at("an entry cut short by the end of the table", where);
      return false;
    }
    const uint8_t* p = t.data() + i + 1;
    i += 1 + n;
    Segment seg;
    switch (code) {
    case kNewObject:
      object = o.u32(p), property = o.u32(p + 4), type = o.u32(p + 8);
      continue;
    case kNewProperty:
      property = o.u32(p), type = o.u32(p + 4);
      continue;
    case kNewType:
      type = o.u32(p);
      continue;
    case kGeneration:
      continue;
    case kReferenceList:
      // 0 names no list.
      if (const uint32_t rec = o.u32(p)) {
        if (!object || rec < kFirstUserObject) {
          *error = at("a reference list of object " + std::to_string(rec) + " for object " + std::to_string(object), where);
          return false;
        }
        refLists[{object, property}] = rec;
      }
      continue;
    case kOffset4Len4:
    case kContdOffset4Len4:
      seg = {o.u32(p), o.u32(p + 4)};
      break;
    case kOffset8Len4:
    case kContdOffset8Len4:
      seg = {o.u64(p), o.u32(p + 8)};
      break;
    case kOffset8Len8:
    case kContdOffset8Len8: {
      const uint64_t len = o.u64(p + 8);
      if (len > 0xFFFFFFFFull) {
        *error = at("a segment of " + std::to_string(len) + " bytes", where);
        return false;
      }
      seg = {o.u64(p), uint32_t(len)};
      break;
    }
    default: // held in the table: the bytes are the operand's first
      seg = {tocOffset + (p - t.data()), code == kContdImmediate4 ? 4u : uint32_t(code - kImmediate0)};
      break;
    }
    if (!object) {
      *error = at("a value before any object in the table", where);
      return false;
    }
    // The container's own value spans the whole file, label and all.
    if (seg.offset > fileSize || seg.length > fileSize - seg.offset) {
      *error = at("a value of " + std::to_string(seg.length) + " bytes past the data", where);
      return false;
    }
    if (raws.size() >= kMaxEntries) {
      *error = "the table of contents has more than " + std::to_string(kMaxEntries) + " values";
      return false;
    }
    if (property == kObjReferencesProperty && type == kObjRefDataType) {
      recordings[object].segments.push_back(seg);
      continue;
    }
    raws.push_back({object, property, type, seg, where});
  }

  // Names first: every property and type id a value uses must be named.
  std::map<uint32_t, Value> nameValues;
  // Names the container defines for its own ids are not needed here.
  for (const Raw& r : raws)
    if ((r.property == kTypeNameProperty || r.property == kPropNameProperty) && r.object >= kFirstUserObject &&
        (r.type == k7BitAsciiType || r.type == k8BitAsciiType))
      nameValues[r.object].segments.push_back(r.seg);
  std::map<uint32_t, std::string> names;
  for (const auto& nv : nameValues) {
    std::vector<uint8_t> b;
    std::string why;
    if (nv.second.size() == 0 || !readValue(read, nv.second, &b, kMaxNameBytes, &why)) {
      *error = "the name of object " + std::to_string(nv.first) + " is empty or unreadable" + (why.empty() ? "" : ": " + why);
      return false;
    }
    std::string s(b.begin(), std::find(b.begin(), b.end(), uint8_t(0)));
    if (s.empty()) {
      *error = "the name of object " + std::to_string(nv.first) + " is empty";
      return false;
    }
    names.emplace(nv.first, std::move(s));
  }
  for (const Raw& r : raws) {
    // The container's own bookkeeping (seeds, the table, free space) and
    // the names themselves are not content.
    if (r.property < kFirstUserObject) continue;
    if (r.object < kFirstUserObject && r.object != kTocObject) {
      *error = at("a value of reserved object " + std::to_string(r.object), r.where);
      return false;
    }
    auto pn = names.find(r.property), tn = names.find(r.type);
    if (pn == names.end() || tn == names.end()) {
      *error = at("a value whose property or type has no name", r.where);
      return false;
    }
    Value& v = toc->objects[r.object][pn->second];
    if (v.segments.empty()) v.type = tn->second;
    else if (v.type != tn->second) {
      *error = "object " + std::to_string(r.object) + " property " + pn->second + " changes its type";
      return false;
    }
    v.segments.push_back(r.seg);
  }

  // Each reference list: the keys its value holds and the objects they
  // stand for.
  for (const auto& rl : refLists) {
    const std::string what = "the reference list of object " + std::to_string(rl.first.first);
    auto pn = names.find(rl.first.second);
    Value* v = nullptr;
    if (pn != names.end()) {
      auto ob = toc->objects.find(rl.first.first);
      if (ob != toc->objects.end()) {
        auto pv = ob->second.find(pn->second);
        if (pv != ob->second.end()) v = &pv->second;
      }
    }
    if (!v) {
      *error = what + " belongs to no value";
      return false;
    }
    auto rec = recordings.find(rl.second);
    if (rec == recordings.end()) {
      *error = what + " " + pn->second + " (object " + std::to_string(rl.second) + ") is missing";
      return false;
    }
    std::vector<uint8_t> b;
    std::string why;
    if (!readValue(read, rec->second, &b, kMaxEntries * 8, &why) || b.size() % 8) {
      *error = what + " " + pn->second + " is unreadable or not a list of pairs" + (why.empty() ? "" : ": " + why);
      return false;
    }
    v->refList = rl.second;
    for (size_t k = 0; k < b.size(); k += 8) v->refs[o.u32(b.data() + k)] = o.u32(b.data() + k + 4);
  }
  return true;
}

bool readValue(const ReadAt& read, const Value& v, std::vector<uint8_t>* out, uint32_t limit, std::string* error)
{
  const uint64_t size = v.size();
  if (size > limit) {
    *error = "a value of " + std::to_string(size) + " bytes is larger than " + std::to_string(limit);
    return false;
  }
  out->resize(size_t(size));
  if (!readValueRange(read, v, 0, out->data(), uint32_t(size))) {
    *error = "a value cannot be read";
    return false;
  }
  return true;
}

bool readValueRange(const ReadAt& read, const Value& v, uint64_t at, void* out, uint32_t n)
{
  uint8_t* o = static_cast<uint8_t*>(out);
  uint64_t base = 0;
  for (const Segment& s : v.segments) {
    if (n == 0) break;
    if (at < base + s.length) {
      const uint64_t in = at - base;
      const uint32_t take = uint32_t(std::min<uint64_t>(n, s.length - in));
      if (!read(s.offset + in, o, take)) return false;
      o += take;
      n -= take;
      at += take;
    }
    base += s.length;
  }
  return n == 0;
}

uint32_t Writer::nameId(uint32_t kind, const std::string& name)
{
  auto it = m_names.find({kind, name});
  if (it != m_names.end()) return it->second;
  if (name.empty() || name.size() >= kMaxNameBytes || m_nextObject == 0xFFFFFFFFu) return 0;
  const uint32_t id = m_nextObject++;
  m_names.emplace(std::make_pair(kind, name), id);
  Val v{kind, k7BitAsciiType, {}, 0, Piece()};
  // Global names are kept with their terminating NUL.
  if (!appendPiece(v, name.c_str(), uint32_t(name.size() + 1))) return 0;
  m_objects[id].push_back(std::move(v));
  return id;
}

bool Writer::appendPiece(Val& v, const void* data, uint32_t n)
{
  if (m_pos + n > 0xFFFFFFFFull - kLabelBytes) return false;
  Piece p;
  p.offset = m_pos;
  p.length = n;
  if (n && !m_append(data, n)) return false;
  m_pos += n;
  v.pieces.push_back(p);
  return true;
}

bool Writer::declare(const std::string& property, const std::string& type)
{
  if (m_failed || !nameId(kPropNameProperty, property) || !nameId(kTypeNameProperty, type)) return !(m_failed = true);
  return true;
}

bool Writer::add(uint32_t object, const std::string& property, const std::string& type, const void* data, uint32_t n)
{
  if (m_failed) return false;
  const uint32_t p = nameId(kPropNameProperty, property), t = nameId(kTypeNameProperty, type);
  if (!p || !t) return !(m_failed = true);
  std::vector<Val>& vals = m_objects[object];
  auto v = std::find_if(vals.begin(), vals.end(), [p](const Val& x) { return x.property == p; });
  if (v == vals.end()) {
    // A value of up to 4 bytes is held in the table, until more is added.
    Val nv{p, t, {}, 0, Piece()};
    if (n <= 4) {
      Piece pc;
      pc.immediate = true;
      pc.length = n;
      if (n) memcpy(pc.bytes, data, n);
      nv.pieces.push_back(pc);
      vals.push_back(nv);
      return true;
    }
    vals.push_back(nv);
    v = vals.end() - 1;
  } else if (v->type != t) {
    return !(m_failed = true);
  }
  if (v->pieces.size() == 1 && v->pieces[0].immediate) {
    const Piece held = v->pieces[0];
    v->pieces.clear();
    if (held.length && !appendPiece(*v, held.bytes, held.length)) return !(m_failed = true);
  }
  if (!appendPiece(*v, data, n)) return !(m_failed = true);
  return true;
}

bool Writer::setReferences(uint32_t object, const std::string& property, const std::vector<uint32_t>& objects)
{
  if (m_failed) return false;
  const uint32_t p = nameId(kPropNameProperty, property);
  if (!p) return !(m_failed = true);
  m_refs[{object, p}] = objects;
  return true;
}

bool Writer::rename(uint32_t object, const std::string& from, const std::string& to)
{
  if (m_failed) return false;
  auto f = m_names.find({kPropNameProperty, from});
  auto o = m_objects.find(object);
  if (f == m_names.end() || o == m_objects.end()) return true; // nothing was added
  for (Val& v : o->second)
    if (v.property == f->second) {
      const uint32_t p = nameId(kPropNameProperty, to);
      if (!p) return !(m_failed = true);
      // nameId may have added an object: look the value up again.
      for (Val& x : m_objects[object])
        if (x.property == f->second) x.property = p;
      return true;
    }
  return true;
}

std::vector<uint8_t> Writer::table(uint64_t tocOffset, uint64_t tocSize) const
{
  std::vector<uint8_t> out;
  // One entry: its code and operands, never across a block's end.
  auto emit = [&out](uint8_t code, const std::vector<uint8_t>& operands) {
    const size_t used = out.size() % kBlockBytes;
    if (used + 1 + operands.size() > kBlockBytes) {
      out.push_back(kEndOfBlock);
      out.resize(out.size() + (kBlockBytes - out.size() % kBlockBytes) % kBlockBytes, 0);
    }
    out.push_back(code);
    out.insert(out.end(), operands.begin(), operands.end());
  };
  auto words = [](std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> b;
    for (uint32_t x : w) put32(b, x);
    return b;
  };
  // The table object: the seeds, the table itself, the whole container.
  emit(kNewObject, words({kTocObject, kSeedProperty, kTocType}));
  emit(kGeneration, words({1}));
  emit(kImmediate4, words({m_nextObject}));
  emit(kNewProperty, words({kMinSeedProperty, kTocType}));
  emit(kImmediate4, words({kFirstUserObject}));
  emit(kNewProperty, words({kTocProperty, kTocType}));
  emit(kOffset4Len4, words({uint32_t(tocOffset), uint32_t(tocSize)}));
  emit(kNewProperty, words({kContainerProperty, kTocType}));
  emit(kOffset4Len4, words({0, uint32_t(tocOffset + tocSize + kLabelBytes)}));
  for (const auto& obj : m_objects) {
    bool first = obj.first != kTocObject;
    for (const Val& v : obj.second) {
      emit(first ? kNewObject : kNewProperty,
           first ? words({obj.first, v.property, v.type}) : words({v.property, v.type}));
      first = false;
      for (size_t i = 0; i < v.pieces.size(); ++i) {
        const Piece& p = v.pieces[i];
        const bool more = i + 1 < v.pieces.size();
        if (p.immediate) {
          emit(uint8_t(kImmediate0 + p.length),
               p.length ? std::vector<uint8_t>(p.bytes, p.bytes + 4) : std::vector<uint8_t>());
        } else {
          emit(more ? kContdOffset4Len4 : kOffset4Len4, words({uint32_t(p.offset), p.length}));
        }
      }
      if (v.refObject) emit(kReferenceList, words({v.refObject}));
    }
  }
  // The recording objects, after the content.
  for (const auto& obj : m_objects)
    for (const Val& v : obj.second)
      if (v.refObject) {
        emit(kNewObject, words({v.refObject, kObjReferencesProperty, kObjRefDataType}));
        emit(kOffset4Len4, words({uint32_t(v.refPiece.offset), v.refPiece.length}));
      }
  return out;
}

bool Writer::finish()
{
  if (m_failed) return false;
  // The reference lists go out before the table: key k + 1, its object.
  for (const auto& r : m_refs) {
    auto o = m_objects.find(r.first.first);
    if (o == m_objects.end()) continue;
    for (Val& v : o->second) {
      if (v.property != r.first.second || r.second.empty() || v.refObject) continue;
      std::vector<uint8_t> list;
      for (size_t k = 0; k < r.second.size(); ++k) {
        put32(list, uint32_t(k + 1));
        put32(list, r.second[k]);
      }
      if (m_nextObject == 0xFFFFFFFFu || list.size() > 0xFFFFFFFFull) return false;
      Val rec{kObjReferencesProperty, kObjRefDataType, {}, 0, Piece()};
      if (!appendPiece(rec, list.data(), uint32_t(list.size()))) return false;
      v.refObject = m_nextObject++;
      v.refPiece = rec.pieces[0];
    }
  }
  const uint64_t tocOffset = m_pos;
  // Entries have fixed sizes: the real offsets leave the table's size alone.
  const uint64_t tocSize = table(0, 0).size();
  if (tocOffset + tocSize + kLabelBytes > 0xFFFFFFFFull) return false;
  std::vector<uint8_t> t = table(tocOffset, tocSize);
  t.insert(t.end(), kMagic, kMagic + sizeof kMagic);
  put16(t, 0);                                 // flags: big-endian
  put16(t, uint16_t(kBlockBytes >> 10));       // table block size in KiB
  put16(t, m_major);
  put16(t, kMinor);
  put32(t, uint32_t(tocOffset));
  put32(t, uint32_t(tocSize));
  if (!m_append(t.data(), uint32_t(t.size()))) return false;
  m_pos += t.size();
  return true;
}

} // namespace bento
