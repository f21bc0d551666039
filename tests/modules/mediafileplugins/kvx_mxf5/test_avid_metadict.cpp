// The Avid metadictionary of the OP-Atom writer's files: the definitions it
// holds, their references resolved to the definition sets, and the primer
// that names every property, read back from a written header.
#include <avid_header_metadata.h>
#include <mxflib.h>
#include "mxf5testutil.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string nameOf(::MXFMetadataSet* s)
{
  uint16_t len = 0;
  const uint8_t* v = mxf_get_item(s, &g_MetaDefinition_Name_item_key, &len);
  std::string out;
  for (uint16_t i = 1; v && i < len; i += 2) out += (char)v[i];
  return out;
}

std::vector<uint8_t> uid(const mxfUUID& u) { return std::vector<uint8_t>(u.octet, u.octet + 16); }

struct Built {
  std::unique_ptr<mxfpp::DataModel> dm{new mxfpp::DataModel()};
  std::unique_ptr<AvidHeaderMetadataEx> hm;
  int result = 0;
  explicit Built(bool variantA)
  {
    hm.reset(new AvidHeaderMetadataEx(dm.get()));
    result = variantA ? hm->buildMetaDictionaryA() : hm->buildMetaDictionaryB();
  }
  std::vector<::MXFMetadataSet*> sets(bool (*pick)(::MXFMetadataSet*)) const
  {
    std::vector<::MXFMetadataSet*> out;
    for (size_t i = 0; i < mxf_get_num_sets(hm->getCHeaderMetadata()); ++i) {
      ::MXFMetadataSet* s = mxf_get_set(hm->getCHeaderMetadata(), i);
      if (pick(s)) out.push_back(s);
    }
    return out;
  }
};

bool isClass(::MXFMetadataSet* s) { return mxf_equals_key(mxf_set_key(s), &g_ClassDefinition_set_key); }
bool isProperty(::MXFMetadataSet* s) { return mxf_equals_key(mxf_set_key(s), &g_PropertyDefinition_set_key); }
bool isType(::MXFMetadataSet* s) { return mxf_avid_is_typedef(s) != 0; }

TEST(AvidMetaDictionary, VariantsHoldTheirDefinitions)
{
  struct Case {
    bool variantA;
    size_t properties;
    size_t headerProperties;
  } cases[] = {{true, 298, 12}, {false, 296, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variantA ? "A" : "B");
    Built b(c.variantA);
    ASSERT_NE(b.result, 0);
    ASSERT_NE(b.hm->getMetaDictionarySet(), nullptr);
    const auto classes = b.sets(isClass), props = b.sets(isProperty), types = b.sets(isType);
    EXPECT_EQ(classes.size(), 73u);
    EXPECT_EQ(props.size(), c.properties);
    EXPECT_EQ(types.size(), 121u);
    AvidMetaDictionaryCounts counts = avidMetaDictionaryCounts(c.variantA);
    EXPECT_EQ(counts.properties, c.properties);
    EXPECT_EQ(counts.elements, 202u);
    uint32_t n = 0;
    ASSERT_TRUE(mxf_get_array_item_count(b.hm->getMetaDictionarySet(), &g_MetaDictionary_ClassDefinitions_item_key, &n));
    EXPECT_EQ(n, 73u);
    ASSERT_TRUE(mxf_get_array_item_count(b.hm->getMetaDictionarySet(), &g_MetaDictionary_TypeDefinitions_item_key, &n));
    EXPECT_EQ(n, 121u);
    std::set<std::string> classNames, typeNames;
    size_t concrete = 0;
    for (auto* s : classes) {
      classNames.insert(nameOf(s));
      int isConcrete = 0;
      static const mxfKey isConcreteKey = {
          {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x07, 0x03, 0x00, 0x00, 0x00}};
      ASSERT_TRUE(mxf_get_boolean_item(s, &isConcreteKey, &isConcrete));
      concrete += isConcrete != 0;
      if (nameOf(s) == "Header") {
        ASSERT_TRUE(mxf_get_array_item_count(s, &g_ClassDefinition_Properties_item_key, &n));
        EXPECT_EQ(n, c.headerProperties);
      }
    }
    for (auto* s : types) typeNames.insert(nameOf(s));
    EXPECT_EQ(classNames.size(), 73u);
    EXPECT_EQ(typeNames.size(), 121u);
    EXPECT_EQ(concrete, 56u);
    EXPECT_EQ(nameOf(classes.back()), "DRMDescriptor");
    EXPECT_EQ(nameOf(props.back()), "ModificationTime");
    size_t unique = 0, editRate = 0;
    for (auto* s : props) {
      unique += mxf_have_item(s, &g_PropertyDefinition_IsUniqueIdentifier_item_key) != 0;
      editRate += nameOf(s) == "ProjectEditRate" || nameOf(s) == "AudioRateAdjustmentFactor";
    }
    EXPECT_EQ(unique, 4u);
    EXPECT_EQ(editRate, c.variantA ? 2u : 0u);
  }
}

// Parent classes, property types and record member types name definition
// sets of the same header by instance UID once finalised.
TEST(AvidMetaDictionary, ReferencesResolveToDefinitionSets)
{
  Built b(true);
  ASSERT_NE(b.result, 0);
  std::map<std::vector<uint8_t>, ::MXFMetadataSet*> byUid;
  for (size_t i = 0; i < mxf_get_num_sets(b.hm->getCHeaderMetadata()); ++i) {
    ::MXFMetadataSet* s = mxf_get_set(b.hm->getCHeaderMetadata(), i);
    byUid[uid(*mxf_set_instance_uid(s))] = s;
  }
  auto target = [&](::MXFMetadataSet* s, const mxfKey& item) -> ::MXFMetadataSet* {
    uint16_t len = 0;
    const uint8_t* v = mxf_get_item(s, &item, &len);
    if (!v || len != 16) return nullptr;
    auto it = byUid.find(std::vector<uint8_t>(v, v + 16));
    return it == byUid.end() ? nullptr : it->second;
  };
  for (auto* s : b.sets(isClass)) {
    ::MXFMetadataSet* parent = target(s, g_ClassDefinition_ParentClass_item_key);
    ASSERT_NE(parent, nullptr) << nameOf(s);
    EXPECT_TRUE(isClass(parent));
    const std::string n = nameOf(s);
    if (n == "InterchangeObject" || n == "MetaDefinition" || n == "MetaDictionary") {
      EXPECT_EQ(parent, s);
    }
    if (n == "TypeDefinitionOpaque") {
      EXPECT_EQ(nameOf(parent), "TypeDefinitionIndirect");
    }
    if (n == "DRMDescriptor") {
      EXPECT_EQ(nameOf(parent), "Event");
    }
  }
  for (auto* s : b.sets(isProperty)) {
    ::MXFMetadataSet* type = target(s, g_PropertyDefinition_Type_item_key);
    ASSERT_NE(type, nullptr) << nameOf(s);
    EXPECT_TRUE(isType(type));
  }
  for (auto* s : b.sets(isType)) {
    if (nameOf(s) != "Rational") continue;
    uint32_t n = 0;
    ASSERT_TRUE(mxf_get_array_item_count(s, &g_TypeDefinitionRecord_MemberTypes_item_key, &n));
    ASSERT_EQ(n, 2u);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t size = 0;
      const uint8_t* e = mxf_get_array_item_element(s, &g_TypeDefinitionRecord_MemberTypes_item_key, i, &size);
      ASSERT_EQ(size, 16u);
      auto it = byUid.find(std::vector<uint8_t>(e, e + 16));
      ASSERT_NE(it, byUid.end());
      EXPECT_EQ(nameOf(it->second), "aafInt32");
    }
  }
}

TEST(AvidMetaDictionary, FinaliseFailsOnAnUndefinedReference)
{
  mxfpp::DataModel dm;
  mxfpp::AvidHeaderMetadata hm(&dm);
  struct Case {
    const char* what;
    bool dangleParent, dangleType;
  } cases[] = {{"complete", false, false}, {"parent class", true, false}, {"property type", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::AvidMetaDictionary* md = nullptr;
    ASSERT_TRUE(mxf_avid_create_metadictionary(hm.getCHeaderMetadata(), &md));
    mxfUL root, other, missing, type, prop;
    bounce_label(0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, &root);
    bounce_label(0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, &other);
    bounce_label(0xa0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, &missing);
    bounce_label(0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, &type);
    bounce_label(0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x08, 0x00, 0x00, 0x00, &prop);
    ::MXFMetadataSet *a = nullptr, *o = nullptr, *p = nullptr, *t = nullptr;
    ASSERT_TRUE(mxf_avid_create_classdef(md, &root, "InterchangeObject", nullptr, &root, 0, &a));
    ASSERT_TRUE(mxf_avid_create_classdef(md, &other, "Component", nullptr, c.dangleParent ? &missing : &root, 0, &o));
    ASSERT_TRUE(mxf_avid_create_propertydef(md, o, &prop, "Generation", nullptr, c.dangleType ? &missing : &type, 1, 0,
                                            0, &p));
    ASSERT_TRUE(mxf_avid_create_typedef_integer(md, &type, "aafUInt8", nullptr, 1, 0, &t));
    // A second definition of the same identifier is refused.
    EXPECT_FALSE(mxf_avid_create_typedef_integer(md, &type, "aafUInt8", nullptr, 1, 0, &t));
    ::MXFMetadataSet* out = nullptr;
    const bool complete = !c.dangleParent && !c.dangleType;
    EXPECT_EQ(mxf_avid_finalise_metadictionary(&md, &out) != 0, complete);
    EXPECT_EQ(md, nullptr);
    EXPECT_EQ(out != nullptr, complete);
  }
}

uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The written primer names every property of the table with the tag its
// definition carries; static tags are kept, dynamic ones are all different.
TEST(AvidMetaDictionary, PrimerNamesEveryProperty)
{
  for (bool variantA : {true, false}) {
    SCOPED_TRACE(variantA ? "A" : "B");
    Built b(variantA);
    ASSERT_NE(b.result, 0);
    const std::string written = mxf5test::writeHeaderFile(b.hm.get());
    ASSERT_FALSE(written.empty());
    const char* path = written.c_str();
    // The MXF reader's library finds the definition sets in the header.
    {
      auto reader = std::make_shared<mxflib::MXFFile>();
      ASSERT_TRUE(reader->Open(path));
      mxflib::PartitionPtr partition = reader->ReadPartition();
      ASSERT_TRUE(partition);
      ASSERT_GT(partition->ReadMetadata(), 0u);
      size_t classes = 0, props = 0, types = 0;
      for (const auto& o : partition->AllMetadata()) {
        const uint8_t* k = o->GetUL().b;
        classes += std::equal(k, k + 16, g_ClassDefinition_set_key.octet);
        props += std::equal(k, k + 16, g_PropertyDefinition_set_key.octet);
        types += k[12] == 0x02 && ((k[13] >= 0x03 && k[13] <= 0x0e) || (k[13] >= 0x20 && k[13] <= 0x23)) &&
                 std::equal(k, k + 12, g_ClassDefinition_set_key.octet);
      }
      EXPECT_EQ(classes, 73u);
      EXPECT_EQ(props, variantA ? 298u : 296u);
      EXPECT_EQ(types, 121u);
      // The properties and InstanceUID, the one item of the sets that the
      // table does not define.
      ASSERT_TRUE(partition->GetPrimer());
      EXPECT_EQ(partition->GetPrimer()->Size(), (variantA ? 298u : 296u) + 1u);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    // The primer follows the partition pack.
    size_t at = 0;
    auto klv = [&](size_t pos, size_t* valuePos) -> uint64_t {
      uint8_t l = bytes.at(pos + 16);
      if (l < 0x80) {
        *valuePos = pos + 17;
        return l;
      }
      uint64_t len = 0;
      for (int i = 0; i < (l & 0x7f); ++i) len = len << 8 | bytes.at(pos + 17 + i);
      *valuePos = pos + 17 + (l & 0x7f);
      return len;
    };
    size_t v = 0;
    at = v + klv(0, &v);
    ASSERT_TRUE(std::equal(g_PrimerPack_key.octet, g_PrimerPack_key.octet + 16, bytes.begin() + at));
    klv(at, &v);
    const uint32_t n = (uint32_t)bytes[v] << 24 | bytes[v + 1] << 16 | bytes[v + 2] << 8 | bytes[v + 3];
    std::map<std::vector<uint8_t>, uint16_t> primer;
    std::set<uint16_t> tags;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = &bytes[v + 8 + 18 * i];
      primer[std::vector<uint8_t>(e + 2, e + 18)] = be16(e);
      EXPECT_TRUE(tags.insert(be16(e)).second) << "tag " << be16(e) << " twice";
    }
    size_t named = 0;
    for (auto* s : b.sets(isProperty)) {
      uint16_t len = 0;
      const uint8_t* id = mxf_get_item(s, &g_MetaDefinition_Identification_item_key, &len);
      ASSERT_EQ(len, 16);
      auto it = primer.find(std::vector<uint8_t>(id, id + 16));
      ASSERT_NE(it, primer.end()) << nameOf(s);
      uint16_t tag = 0;
      ASSERT_TRUE(mxf_get_uint16_item(s, &g_PropertyDefinition_LocalIdentification_item_key, &tag));
      EXPECT_EQ(it->second, tag) << nameOf(s);
      if (nameOf(s) == "ClassDefinitions") {
        EXPECT_EQ(tag, 0x0003);
      }
      if (nameOf(s) == "CommentMarkerColor") {
        EXPECT_GE(tag, 0x8000);
      }
      ++named;
    }
    EXPECT_EQ(named, variantA ? 298u : 296u);
  }
}

}  // namespace
