#include "src/amf0.h"

#include <string.h>

namespace amf0 {

namespace {

enum : uint8_t {
  kNumber = 0x00,
  kBool = 0x01,
  kString = 0x02,
  kObject = 0x03,
  kNull = 0x05,
  kUndefined = 0x06,
  kEcmaArray = 0x08,
  kObjectEnd = 0x09,
  kStrictArray = 0x0A,
  kDate = 0x0B,
  kLongString = 0x0C,
};

void put16(std::vector<uint8_t>& b, uint32_t v)
{
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
  put16(b, v >> 16);
  put16(b, v);
}

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool need(size_t n) const { return size_t(end - p) >= n; }
  uint32_t u16()
  {
    const uint32_t v = uint32_t(p[0]) << 8 | p[1];
    p += 2;
    return v;
  }
  uint32_t u32()
  {
    const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    p += 4;
    return v;
  }
  bool text(size_t n, std::string* s)
  {
    if (!need(n)) return false;
    s->assign(reinterpret_cast<const char*>(p), n);
    p += n;
    return true;
  }
  bool properties(Value* v, int depth)
  {
    for (;;) {
      if (!need(3)) return false;
      if (p[0] == 0 && p[1] == 0 && p[2] == kObjectEnd) {
        p += 3;
        return true;
      }
      std::string key;
      if (!text(u16(), &key)) return false;
      Value item;
      if (!value(&item, depth + 1)) return false;
      v->properties.emplace_back(std::move(key), std::move(item));
    }
  }
  bool value(Value* v, int depth)
  {
    if (depth > 16 || !need(1)) return false;
    const uint8_t marker = *p++;
    switch (marker) {
      case kNumber: {
        if (!need(8)) return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | *p++;
        memcpy(&v->number, &bits, 8);
        v->type = Value::kNumber;
        return true;
      }
      case kBool:
        if (!need(1)) return false;
        v->type = Value::kBool;
        v->number = *p++ ? 1 : 0;
        return true;
      case kString:
        if (!need(2)) return false;
        v->type = Value::kString;
        return text(u16(), &v->text);
      case kLongString:
        if (!need(4)) return false;
        v->type = Value::kString;
        return text(u32(), &v->text);
      case kNull:
      case kUndefined:
        v->type = Value::kNull;
        return true;
      case kObject:
        v->type = Value::kObject;
        return properties(v, depth);
      case kEcmaArray:
        if (!need(4)) return false;
        u32();
        v->type = Value::kObject;
        return properties(v, depth);
      case kStrictArray: {
        if (!need(4)) return false;
        const uint32_t n = u32();
        if (n > size_t(end - p)) return false;  // every item takes a byte at least
        v->type = Value::kArray;
        for (uint32_t i = 0; i < n; ++i) {
          Value item;
          if (!value(&item, depth + 1)) return false;
          v->items.push_back(std::move(item));
        }
        return true;
      }
      case kDate:
        if (!need(10)) return false;
        p += 10;
        v->type = Value::kOther;
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

void putNumber(std::vector<uint8_t>& b, double v)
{
  uint64_t bits;
  memcpy(&bits, &v, 8);
  b.push_back(kNumber);
  for (int i = 7; i >= 0; --i) b.push_back(uint8_t(bits >> (i * 8)));
}

void putBool(std::vector<uint8_t>& b, bool v)
{
  b.push_back(kBool);
  b.push_back(v ? 1 : 0);
}

void putString(std::vector<uint8_t>& b, const std::string& s)
{
  if (s.size() > 0xFFFF) {
    b.push_back(kLongString);
    put32(b, uint32_t(s.size()));
  } else {
    b.push_back(kString);
    put16(b, uint32_t(s.size()));
  }
  b.insert(b.end(), s.begin(), s.end());
}

void putNull(std::vector<uint8_t>& b) { b.push_back(kNull); }

void putKey(std::vector<uint8_t>& b, const std::string& s)
{
  put16(b, uint32_t(s.size() > 0xFFFF ? 0xFFFF : s.size()));
  b.insert(b.end(), s.begin(), s.begin() + long(s.size() > 0xFFFF ? 0xFFFF : s.size()));
}

void beginObject(std::vector<uint8_t>& b) { b.push_back(kObject); }

void beginEcmaArray(std::vector<uint8_t>& b, uint32_t count)
{
  b.push_back(kEcmaArray);
  put32(b, count);
}

void beginStrictArray(std::vector<uint8_t>& b, uint32_t count)
{
  b.push_back(kStrictArray);
  put32(b, count);
}

void endObject(std::vector<uint8_t>& b)
{
  b.push_back(0);
  b.push_back(0);
  b.push_back(kObjectEnd);
}

const Value* Value::find(const std::string& key) const
{
  for (const auto& kv : properties)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

bool decodeAll(const uint8_t* data, size_t size, std::vector<Value>* out)
{
  Reader r{data, data + size};
  while (r.p < r.end) {
    Value v;
    if (!r.value(&v, 0)) return false;
    out->push_back(std::move(v));
  }
  return true;
}

}  // namespace amf0
