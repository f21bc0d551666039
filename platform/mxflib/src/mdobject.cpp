// Metadata objects: local sets into an object tree, values and references.
#include "mxflib.h"

#include <cinttypes>

namespace mxflib {

namespace {

// Reads at most width bytes from the front, big-endian. A shorter value is read whole, so bytes 01
// 02 give 258 for a width of 8; an empty one gives 0.
uint64_t ReadBE(const DataChunk& v, size_t width)
{
  size_t n = v.size() < width ? v.size() : width;
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) x = (x << 8) | v[i];
  return x;
}

// Extends the sign of a value that is bytes wide. For one byte, 0xff becomes 0x7f after the xor,
// and subtracting 0x80 gives -1. Widths of 8 and more need no extension and would overflow the
// shift.
int64_t SignExtend(uint64_t x, size_t bytes)
{
  if (bytes == 0 || bytes >= 8) return static_cast<int64_t>(x);
  uint64_t sign = 1ull << (bytes * 8 - 1);
  uint64_t mask = (sign << 1) - 1;
  x &= mask;
  return static_cast<int64_t>((x ^ sign) - sign);
}

// Writes one code point in one to four bytes; for example, 0xe9 becomes c3 a9. Surrogates must be
// resolved beforehand, as Utf16ToUtf8 does.
void AppendUtf8(std::string& s, uint32_t c)
{
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xc0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xe0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Decodes big-endian UTF-16 up to the first zero unit or the end; an odd last byte is ignored.
std::string Utf16ToUtf8(const DataChunk& v)
{
  std::string s;
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    uint32_t c = static_cast<uint32_t>((v[i] << 8) | v[i + 1]);
    if (c == 0) break;
    if (c >= 0xd800 && c < 0xdc00 && i + 3 < v.size()) {
      uint32_t lo = static_cast<uint32_t>((v[i + 2] << 8) | v[i + 3]);
      if (lo >= 0xdc00 && lo < 0xe000) {
        // Joins a surrogate pair: d83d de00 gives 0x1f600. The extra step of i skips the second
        // unit.
        c = 0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00);
        i += 2;
      } else {
        // Only the unpaired first unit is replaced; the one after it is decoded on its own in the
        // next round.
        c = 0xfffd;
      }
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    AppendUtf8(s, c);
  }
  return s;
}

const DictEntry* SetType(const UL& key)
{
  UL k = key;
  // The table's set labels carry 0x53 in byte 5, so a key accepted as a local set is given that
  // value before the look-up.
  if (IsLocalSetKey(k.b)) k.b[5] = 0x53;
  const DictEntry* e = DictByUL(k);
  return e && e->type == ValueType::Set ? e : nullptr;
}

}  // namespace

// Also takes over the type's name, so SetName must come after this call to have an effect. A null
// type leaves the name as it was.
void MDObject::SetType(const DictEntry* t)
{
  m_type = t;
  if (t) m_name = t->name;
}

MDObjectPtr MDObject::Child(const std::string& name) const
{
  for (const auto& c : m_children)
    if (c->m_name == name) return c;
  return nullptr;
}

MDObjectPtr MDObject::Child(const UL& ul) const
{
  for (const auto& c : m_children)
    if (c->m_ul.EqualsIgnoreVersion(ul)) return c;
  return nullptr;
}

MDObjectPtr MDObject::Child(uint16_t tag) const
{
  for (const auto& c : m_children)
    if (c->m_tag == tag) return c;
  return nullptr;
}

// The name is compared first, so an object without a type can still match its own name.
bool MDObject::IsA(const std::string& typeName) const
{
  if (m_name == typeName) return true;
  return m_type && DictDerivesFrom(m_type->name, typeName);
}

// The 32-bit getters take the value's low 32 bits: an 8-byte field (a
// partition pack's byte counts) read this way is its value, not its top half.
int32_t MDObject::GetInt(int32_t def) const
{
  if (m_value.empty()) return def;
  // Signs are extended from the stored width, not the declared one, so a 2-byte fffe is -2. Only
  // an empty value gives the default.
  size_t w = m_value.size() < 8 ? m_value.size() : 8;
  return static_cast<int32_t>(SignExtend(ReadBE(m_value, w), w));
}
uint32_t MDObject::GetUInt(uint32_t def) const
{
  return m_value.empty() ? def : static_cast<uint32_t>(ReadBE(m_value, 8));
}
int64_t MDObject::GetInt64(int64_t def) const
{
  if (m_value.empty()) return def;
  size_t w = m_value.size() < 8 ? m_value.size() : 8;
  return SignExtend(ReadBE(m_value, w), w);
}
uint64_t MDObject::GetUInt64(uint64_t def) const { return m_value.empty() ? def : ReadBE(m_value, 8); }

// Formats by the dictionary type; an object without one counts as raw. Values too short for their
// type fall through to the end, where 16 bytes print as a label and other sizes as hex.
std::string MDObject::GetString() const
{
  ValueType t = m_type ? m_type->type : ValueType::Raw;
  char buf[64];
  switch (t) {
  case ValueType::UTF16:
    return Utf16ToUtf8(m_value);
  case ValueType::Label:
  case ValueType::UUID:
  case ValueType::StrongRef:
  case ValueType::WeakRef:
    if (m_value.size() >= 16) return ULText(m_value.data());
    break;
  case ValueType::UInt8:
  case ValueType::UInt16:
  case ValueType::UInt32:
  case ValueType::UInt64:
  case ValueType::Boolean:
    std::snprintf(buf, sizeof buf, "%" PRIu64, GetUInt64());
    return buf;
  case ValueType::Int8:
  case ValueType::Int16:
  case ValueType::Int32:
  case ValueType::Int64:
    std::snprintf(buf, sizeof buf, "%" PRId64, GetInt64());
    return buf;
  case ValueType::Rational:
    if (m_value.size() >= 8) {
      std::snprintf(buf, sizeof buf, "%d/%d", static_cast<int32_t>(ReadBE(m_value, 4)),
                    static_cast<int32_t>(ReadBE(DataChunk(m_value.begin() + 4, m_value.begin() + 8), 4)));
      return buf;
    }
    break;
  default:
    break;
  }
  if (m_value.size() == 16) return ULText(m_value.data());
  static const char kHex[] = "0123456789abcdef";
  std::string s(m_value.size() * 2, '0');
  for (size_t i = 0; i < m_value.size(); ++i) {
    s[2 * i] = kHex[m_value[i] >> 4];
    s[2 * i + 1] = kHex[m_value[i] & 15];
  }
  return s;
}

int32_t MDObject::GetInt(const std::string& name, int32_t def) const
{
  auto c = Child(name);
  return c ? c->GetInt(def) : def;
}
uint32_t MDObject::GetUInt(const std::string& name, uint32_t def) const
{
  auto c = Child(name);
  return c ? c->GetUInt(def) : def;
}
int64_t MDObject::GetInt64(const std::string& name, int64_t def) const
{
  auto c = Child(name);
  return c ? c->GetInt64(def) : def;
}
std::string MDObject::GetString(const std::string& name, const std::string& def) const
{
  auto c = Child(name);
  return c ? c->GetString() : def;
}

// Resolves a 16-byte reference through the map that ParseLocalSet fills. Look-up happens on each
// call, so the target may be parsed after the referrer. Map and target are held weakly: someone
// else must keep them alive, or the result is null.
MDObjectPtr MDObject::GetLink() const
{
  if (m_value.size() != 16) return nullptr;
  auto map = m_objects.lock();
  if (!map) return nullptr;
  auto it = map->find(UL(m_value.data()));
  return it == map->end() ? nullptr : it->second.lock();
}

// Splits rationals and batches into child objects. Children are appended, so call it once, after
// the type, value and object map are set.
void MDObject::ExpandValue()
{
  if (!m_type) return;
  auto objects = m_objects.lock();
  auto addChild = [&](const char* name, const uint8_t* p, size_t n, const DictEntry* type) {
    auto c = std::make_shared<MDObject>();
    if (type) c->SetType(type);
    // This must follow SetType, which would otherwise overwrite the name with the empty one of the
    // local types.
    c->SetName(name);
    c->SetValue(p, n);
    c->m_location = m_location;
    if (objects) c->SetObjectMap(objects);
    m_children.push_back(std::move(c));
  };
  switch (m_type->type) {
  case ValueType::Rational:
    if (m_value.size() >= 8) {
      static const DictEntry kInt32 = {"", ValueType::Int32, 0, {}, nullptr};
      addChild("Numerator", m_value.data(), 4, &kInt32);
      addChild("Denominator", m_value.data() + 4, 4, &kInt32);
    }
    break;
  case ValueType::RefBatch:
  case ValueType::LabelBatch:
  case ValueType::Int32Array: {
    ByteReader r(m_value.data(), m_value.size());
    uint32_t count = r.U32();
    uint32_t size = r.U32();
    // A zero element size would divide by zero, and a count beyond the data would run past it;
    // either leaves the item without children.
    if (!r.Ok() || size == 0 || count > r.Remaining() / size) break;
    static const DictEntry kRef = {"", ValueType::StrongRef, 0, {}, nullptr};
    static const DictEntry kLabel = {"", ValueType::Label, 0, {}, nullptr};
    static const DictEntry kInt32 = {"", ValueType::Int32, 0, {}, nullptr};
    const DictEntry* t = m_type->type == ValueType::RefBatch ? &kRef
                         : m_type->type == ValueType::LabelBatch ? &kLabel
                                                                 : &kInt32;
    for (uint32_t i = 0; i < count; ++i) addChild("", r.Bytes(size), size, t);
    break;
  }
  default:
    break;
  }
}

// Turns the set's tagged items into children of a new object, and returns that object even if the
// data breaks off early.
MDObjectPtr ParseLocalSet(const UL& key, const uint8_t* value, size_t size, const Primer* primer,
                          const std::shared_ptr<ObjectMap>& objects)
{
  auto set = std::make_shared<MDObject>();
  set->SetUL(key);
  set->SetType(SetType(key));
  if (objects) set->SetObjectMap(objects);
  ByteReader r(value, size);
  while (r.Remaining() >= 4) {
    uint16_t tag = r.U16();
    size_t len = r.U16();
    if (len == 0xffff && r.Remaining() >= 8) {
      // Arrays too long for a 2-byte length: the true length is given by
      // their count and element size.
      ByteReader a(r.Here(), r.Remaining());
      uint64_t count = a.U32();
      uint64_t elem = a.U32();
      uint64_t need = count * elem + 8;
      // The computed length is taken only if it exceeds 0xffff and fits the set; otherwise the
      // item really is 65535 bytes long.
      if (need > len && need <= r.Remaining()) len = static_cast<size_t>(need);
    }
    const uint8_t* v = r.Bytes(len);
    if (!v) break;  // an item running past the set ends it
    auto item = std::make_shared<MDObject>();
    item->SetTag(tag);
    const DictEntry* type = nullptr;
    const UL* ul = primer ? primer->Lookup(tag) : nullptr;
    if (ul) {
      item->SetUL(*ul);
      type = DictByUL(*ul);
    }
    // The primer's label has priority. The static tag is the fallback, for tags below 0x8000 only,
    // since higher ones are assigned per file. An item that neither resolves stays as an untyped
    // child.
    if (!type && tag < 0x8000) type = DictByTag(tag);
    if (type) {
      item->SetType(type);
      if (!ul && type->ul[0]) item->SetUL(UL(type->ul));
    }
    item->SetValue(v, len);
    item->SetLocation(set->GetLocation());
    if (objects) item->SetObjectMap(objects);
    // Comes after the object map is set, because the children made here inherit it and need it for
    // GetLink.
    item->ExpandValue();
    set->AddChild(item);
  }
  if (objects) {
    auto uid = set->Child("InstanceUID");
    // Registers the set under its instance UID so that references can find it; a later set with
    // the same UID takes its place.
    if (uid && uid->Size() == 16) (*objects)[UL(uid->GetData().data())] = set;
  }
  return set;
}

}  // namespace mxflib
