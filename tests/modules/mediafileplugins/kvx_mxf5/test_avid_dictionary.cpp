// The Avid dictionary of the OP-Atom writer's headers: its definitions, the
// Preface's reference to it and the codec definitions' references resolved
// to the descriptor classes and data definitions of the same header.
#include <avid_header_metadata.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<::MXFMetadataSet*> setsOf(::MXFHeaderMetadata* hm, const mxfKey& key)
{
  std::vector<::MXFMetadataSet*> out;
  for (size_t i = 0; i < mxf_get_num_sets(hm); ++i)
    if (mxf_equals_key(mxf_set_key(mxf_get_set(hm, i)), &key)) out.push_back(mxf_get_set(hm, i));
  return out;
}

::MXFMetadataSet* byUid(::MXFHeaderMetadata* hm, const uint8_t* uid)
{
  for (size_t i = 0; i < mxf_get_num_sets(hm); ++i)
    if (std::memcmp(mxf_set_instance_uid(mxf_get_set(hm, i))->octet, uid, 16) == 0) return mxf_get_set(hm, i);
  return nullptr;
}

std::string text(::MXFMetadataSet* s, const mxfKey& item)
{
  uint16_t len = 0;
  const uint8_t* v = mxf_get_item(s, &item, &len);
  std::string out;
  for (uint16_t i = 1; v && i < len; i += 2) out += char(v[i]);
  return out;
}

TEST(AvidDictionary, LinkedIntoThePrefaceWithResolvedCodecs)
{
  mxfpp::DataModel dm;
  AvidHeaderMetadataEx header(&dm);
  ASSERT_NE(header.buildMetaDictionaryA(), 0);
  mxfpp::MetadataSet* preface = header.createSet(g_Preface_set_key);
  avidLinkReferencedSets(&header, preface);
  ::MXFHeaderMetadata* hm = header.getCHeaderMetadata();

  const auto dicts = setsOf(hm, g_Dictionary_set_key);
  ASSERT_EQ(dicts.size(), 1u);
  uint16_t len = 0;
  const uint8_t* ref = mxf_get_item(preface->getCMetadataSet(), &g_Preface_Dictionary_item_key, &len);
  ASSERT_EQ(len, 16);
  EXPECT_EQ(byUid(hm, ref), dicts[0]);
  uint32_t n = 0;
  ASSERT_TRUE(mxf_get_array_item_count(dicts[0], &g_Dictionary_CodecDefinitions_item_key, &n));
  EXPECT_EQ(n, 8u);
  ASSERT_TRUE(mxf_get_array_item_count(dicts[0], &g_Dictionary_DataDefinitions_item_key, &n));
  EXPECT_EQ(n, 15u);
  const auto containers = setsOf(hm, g_ContainerDefinition_set_key);
  ASSERT_TRUE(mxf_get_array_item_count(dicts[0], &g_Dictionary_ContainerDefinitions_item_key, &n));
  EXPECT_EQ(n, containers.size());
  EXPECT_EQ(text(containers.front(), g_DefinitionObject_Name_item_key), "ContainerD10_50Mbps_625x50i_defined_template");
  EXPECT_TRUE(mxf_have_item(containers.front(), &g_DefinitionObject_Description_item_key));
  EXPECT_EQ(text(containers.back(), g_DefinitionObject_Name_item_key), "External");

  struct Expect {
    const char* codec;
    const char* descriptorClass;
    const char* dataDescription;
  } expects[] = {{"AIFC", "AIFCDescriptor", "Sound data (legacy)"},      {"CDCI", "CDCIDescriptor", "Picture data (legacy)"},
                 {"RGBA", "RGBADescriptor", "Picture data (legacy)"},    {"JPEG", "CDCIDescriptor", "Picture data (legacy)"},
                 {"MPEG2SoundDescriptor", "MPEGAudioDescriptor", "Sound data (legacy)"},
                 {"WAVE", "WAVEDescriptor", "Sound data (legacy)"},      {"Avid MPEG", "CDCIDescriptor", "Picture data (legacy)"},
                 {"PCM", "PCMDescriptor", "Sound data (legacy)"}};
  const auto codecs = setsOf(hm, g_CodecDefinition_set_key);
  ASSERT_EQ(codecs.size(), 8u);
  for (size_t i = 0; i < codecs.size(); ++i) {
    SCOPED_TRACE(expects[i].codec);
    EXPECT_EQ(text(codecs[i], g_DefinitionObject_Name_item_key), expects[i].codec);
    const uint8_t* cls = mxf_get_item(codecs[i], &g_CodecDefinition_FileDescriptorClass_item_key, &len);
    ASSERT_EQ(len, 16);
    ::MXFMetadataSet* classDef = byUid(hm, cls);
    ASSERT_NE(classDef, nullptr);
    EXPECT_EQ(text(classDef, g_MetaDefinition_Name_item_key), expects[i].descriptorClass);
    ASSERT_TRUE(mxf_get_array_item_count(codecs[i], &g_CodecDefinition_DataDefinitions_item_key, &n));
    ASSERT_EQ(n, 1u);
    uint32_t size = 0;
    const uint8_t* dd = mxf_get_array_item_element(codecs[i], &g_CodecDefinition_DataDefinitions_item_key, 0, &size);
    ::MXFMetadataSet* dataDef = byUid(hm, dd);
    ASSERT_NE(dataDef, nullptr);
    EXPECT_TRUE(mxf_equals_key(mxf_set_key(dataDef), &g_DataDefinition_set_key));
    EXPECT_EQ(text(dataDef, g_DefinitionObject_Description_item_key), expects[i].dataDescription);
  }
}

// Without a metadictionary the codec definitions have no class to name and
// stay without items.
TEST(AvidDictionary, CodecsWithoutAMetaDictionaryCarryNothing)
{
  mxfpp::DataModel dm;
  AvidHeaderMetadataEx header(&dm);
  ::MXFMetadataSet* dict = nullptr;
  header.buildAvidDictionary(&dict);
  const auto codecs = setsOf(header.getCHeaderMetadata(), g_CodecDefinition_set_key);
  ASSERT_EQ(codecs.size(), 8u);
  for (auto* c : codecs) {
    EXPECT_FALSE(mxf_have_item(c, &g_DefinitionObject_Identification_item_key));
    EXPECT_FALSE(mxf_have_item(c, &g_CodecDefinition_FileDescriptorClass_item_key));
  }
}

} // namespace
