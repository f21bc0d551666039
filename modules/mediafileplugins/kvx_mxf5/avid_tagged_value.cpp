#include "avid_tagged_value.h"

#include <algorithm>

#include "kvlog.h"

namespace {

// aafInt32 and aafString as little-endian AUIDs: the label's last eight
// bytes as Data1, Data2, Data3 (each little-endian), then its first eight.
const uint8_t kInt32Type[16] = {0x00, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
                                0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01};
const uint8_t kStringType[16] = {0x00, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00,
                                 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01};

std::vector<uint8_t> indirectHead(const uint8_t* type)
{
  std::vector<uint8_t> v;
  v.reserve(64);
  v.push_back(0x4c);
  v.insert(v.end(), type, type + 16);
  return v;
}

}  // namespace

std::vector<uint8_t> avidIndirectInt32(int32_t value)
{
  std::vector<uint8_t> v = indirectHead(kInt32Type);
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(uint32_t(value) >> (8 * i)));
  return v;
}

std::vector<uint8_t> avidIndirectString(const std::u16string& value, size_t maxBytes)
{
  std::vector<uint8_t> v = indirectHead(kStringType);
  const size_t units = std::min(value.size(), (maxBytes - v.size()) / 2);
  for (size_t i = 0; i < units; ++i) {
    v.push_back(uint8_t(value[i]));
    v.push_back(uint8_t(value[i] >> 8));
  }
  return v;
}

// The appenders report nothing (an attribute the header refuses is left
// out): a failed step is logged by the library and the list goes on.
static void appendAttribute(AvidTaggedValue* parent, const char* name, const std::vector<uint8_t>& value)
{
  ::MXFHeaderMetadata* hm = parent->getHeaderMetadata()->getCHeaderMetadata();
  ::MXFMetadataSet* child = nullptr;
  if (!mxf_create_set(hm, &g_TaggedValue_set_key, &child)) return;
  mxf_add_array_item_strongref(parent->getCMetadataSet(), &g_TaggedValue_TaggedValueAttributeList_item_key, child);
  mxf_set_utf16string_item(child, &g_TaggedValue_Name_item_key, name, 0);
  mxf_set_item(child, &g_TaggedValue_Value_item_key, value.data(), uint16_t(value.size()));
}

void AvidTaggedValue::appendInt32Attribute(const char* name, int32_t value)
{
  appendAttribute(this, name, avidIndirectInt32(value));
}

void AvidTaggedValue::appendStringAttribute(const char* name, const std::u16string& value)
{
  const std::vector<uint8_t> v = avidIndirectString(value);
  if (v.size() < 17 + 2 * value.size())
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_MXF5): %s\n",
              ("attribute '" + std::string(name) + "' cut to " + std::to_string((v.size() - 17) / 2) + " characters").c_str());
  appendAttribute(this, name, v);
}
