#include "bento.h"

#include <string.h>

#include <algorithm>

namespace bento {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void put32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void put16(uint8_t* p, uint16_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

std::string at(const std::string& what, uint64_t where) { return what + " at byte " + std::to_string(where); }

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
  const uint16_t major = be16(label + 12);
  if (major != kMajor) {
    *error = "container version " + std::to_string(major) + " is not read";
    return false;
  }
  const uint64_t tocOffset = be32(label + 16), tocSize = be32(label + 20);
  const uint64_t labelAt = fileSize - kLabelBytes;
  if (tocOffset > labelAt || tocSize > labelAt - tocOffset || tocSize % kEntryBytes != 0 ||
      tocSize / kEntryBytes > kMaxEntries) {
    *error = "the table of contents (" + std::to_string(tocSize) + " bytes at " + std::to_string(tocOffset) +
             ") does not fit the file";
    return false;
  }
  std::vector<uint8_t> t(static_cast<size_t>(tocSize));
  if (tocSize && !read(tocOffset, t.data(), uint32_t(tocSize))) {
    *error = "the table of contents cannot be read";
    return false;
  }
  toc->dataEnd = tocOffset;
  // Names first: every property and type id a value uses must be named.
  std::map<uint32_t, std::string> names;
  const size_t n = size_t(tocSize / kEntryBytes);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = t.data() + i * kEntryBytes;
    const uint32_t object = be32(e), property = be32(e + 4), offset = be32(e + 12), length = be32(e + 16);
    if (property != kNameProperty) continue;
    if (object >= kFirstUserObject || object <= kNameProperty) {
      *error = at("a name for object " + std::to_string(object) + " in the table", tocOffset + i * kEntryBytes);
      return false;
    }
    if (length == 0 || length > kMaxNameBytes || offset > tocOffset || length > tocOffset - offset) {
      *error = at("a name of " + std::to_string(length) + " bytes outside the data", tocOffset + i * kEntryBytes);
      return false;
    }
    std::string s(length, '\0');
    if (!read(offset, &s[0], length)) {
      *error = at("an unreadable name", offset);
      return false;
    }
    if (!names.emplace(object, s).second) {
      *error = "object " + std::to_string(object) + " is named twice";
      return false;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = t.data() + i * kEntryBytes;
    const uint32_t object = be32(e), property = be32(e + 4), type = be32(e + 8), offset = be32(e + 12),
                   length = be32(e + 16);
    if (property == kNameProperty) continue;
    if (object < kFirstUserObject) {
      *error = at("a value of reserved object " + std::to_string(object), tocOffset + i * kEntryBytes);
      return false;
    }
    auto pn = names.find(property), tn = names.find(type);
    if (pn == names.end() || tn == names.end()) {
      *error = at("a value whose property or type has no name", tocOffset + i * kEntryBytes);
      return false;
    }
    if (offset > tocOffset || length > tocOffset - offset) {
      *error = at("a value of " + std::to_string(length) + " bytes past the data", tocOffset + i * kEntryBytes);
      return false;
    }
    Value& v = toc->objects[object][pn->second];
    if (v.segments.empty()) v.type = tn->second;
    else if (v.type != tn->second) {
      *error = "object " + std::to_string(object) + " property " + pn->second + " changes its type";
      return false;
    }
    v.segments.push_back({offset, length});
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

uint32_t Writer::nameId(const std::string& name)
{
  auto it = m_names.find(name);
  if (it != m_names.end()) return it->second;
  if (m_nextName >= kFirstUserObject || name.empty() || name.size() > kMaxNameBytes) return 0;
  const uint32_t id = m_nextName++;
  m_names.emplace(name, id);
  if (!m_append(name.data(), uint32_t(name.size()))) m_failed = true;
  m_entries.push_back({id, kNameProperty, kNameProperty, m_pos, uint32_t(name.size())});
  m_pos += name.size();
  return id;
}

bool Writer::add(uint32_t object, const std::string& property, const std::string& type, const void* data, uint32_t n)
{
  if (m_failed) return false;
  const uint32_t p = nameId(property), t = nameId(type);
  if (!p || !t || m_pos + n > 0xFFFFFFFFull - kLabelBytes) {
    m_failed = true;
    return false;
  }
  if (n && !m_append(data, n)) {
    m_failed = true;
    return false;
  }
  m_entries.push_back({object, p, t, m_pos, n});
  m_pos += n;
  return true;
}

bool Writer::finish()
{
  if (m_failed) return false;
  const uint64_t tocOffset = m_pos;
  const uint64_t tocSize = uint64_t(m_entries.size()) * kEntryBytes;
  if (tocOffset + tocSize + kLabelBytes > 0xFFFFFFFFull) return false;
  std::vector<uint8_t> t(size_t(tocSize) + kLabelBytes);
  uint8_t* e = t.data();
  for (const Entry& en : m_entries) {
    put32(e, en.object);
    put32(e + 4, en.property);
    put32(e + 8, en.type);
    put32(e + 12, uint32_t(en.offset));
    put32(e + 16, en.length);
    e += kEntryBytes;
  }
  memcpy(e, kMagic, sizeof kMagic);
  put16(e + 8, 0);       // flags
  put16(e + 10, 64);     // buffer size in KiB
  put16(e + 12, kMajor);
  put16(e + 14, kMinor);
  put32(e + 16, uint32_t(tocOffset));
  put32(e + 20, uint32_t(tocSize));
  if (!m_append(t.data(), uint32_t(t.size()))) return false;
  m_pos += t.size();
  return true;
}

} // namespace bento
