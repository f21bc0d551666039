// The Avid dictionary of the OP-Atom writer's headers: its definitions, the
// Preface's reference to it and the codec definitions' references resolved
// to the descriptor classes and data definitions of the same header.
#include <avid_header_metadata.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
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

namespace {

std::string hex(const uint8_t* b, size_t n)
{
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

// The container definitions as the header holds them: every name and every
// label once, in creation order; the registered labels of the mappings (a
// row each for A-law, the JPEG 2000 picture-element and interlaced
// wrappings, DNx packed pictures and the MPEG 0x61 closed-GOP pair among
// them), and Avid's own for its file kinds.
TEST(AvidDictionary, ContainerDefinitionsCarryTheirMappingsLabels)
{
  mxfpp::DataModel dm;
  AvidHeaderMetadataEx header(&dm);
  ASSERT_NE(header.buildMetaDictionaryA(), 0);
  mxfpp::MetadataSet* preface = header.createSet(g_Preface_set_key);
  avidLinkReferencedSets(&header, preface);
  std::vector<std::pair<std::string, std::string>> rows; // name, label
  for (::MXFMetadataSet* c : setsOf(header.getCHeaderMetadata(), g_ContainerDefinition_set_key)) {
    uint16_t len = 0;
    const uint8_t* id = mxf_get_item(c, &g_DefinitionObject_Identification_item_key, &len);
    ASSERT_EQ(len, 16);
    rows.emplace_back(text(c, g_DefinitionObject_Name_item_key), hex(id, 16));
    EXPECT_TRUE(mxf_have_item(c, &g_DefinitionObject_Description_item_key)) << rows.back().first;
    EXPECT_EQ(text(c, g_DefinitionObject_Description_item_key), "") << rows.back().first;
  }
  ASSERT_EQ(rows.size(), 106u);
  std::set<std::string> names, labels;
  for (const auto& r : rows) {
    EXPECT_TRUE(names.insert(r.first).second) << r.first;
    EXPECT_TRUE(labels.insert(r.second).second) << r.first << " " << r.second;
  }
  const struct {
    const char *name, *label;
  } cases[] = {
      {"ContainerD10_50Mbps_625x50i_defined_template", "060e2b34040101010d01030102010101"},
      {"ContainerD10_50Mbps_625x50i_extended_template", "060e2b34040101010d01030102010102"},
      {"ContainerMPEG_ES_VideoStream_stream_id_0x60_Frame_wrapped", "060e2b34040101020d01030102046001"},
      {"ContainerUnknown_Sony002", "060e2b34040101010d01030102046107"},
      {"ContainerMPEG_ES_VideoStream_stream_id_0x61_CustomClosedGOP_wrapped", "060e2b34040101020d01030102046107"},
      {"ContainerAES3xBWF_BWF_clip_wrapped", "060e2b34040101010d01030102060200"},
      {"ContainerALaw_Sound_Element_ALaw_Audio_frame_wrapped", "060e2b34040101030d010301020a0100"},
      {"ContainerALaw_Sound_Element_ALaw_Audio_clip_wrapped", "060e2b34040101030d010301020a0200"},
      {"ContainerA_law_Audio_Custom_wrapped", "060e2b34040101030d010301020a0300"},
      {"ContainerJPEG2000_clip_wrapped", "060e2b34040101070d010301020c0200"},
      {"ContainerDef_MXFGC_JPEG2000_I1_Interlaced_Frame_1_field_KLV", "060e2b340401010d0d010301020c0300"},
      {"ContainerDef_MXFGC_JPEG2000_I2_Interlaced_Frame_2_fields_KLV", "060e2b340401010d0d010301020c0400"},
      {"ContainerDef_MXFGC_JPEG2000_F1_Fieldwrapped_Picture_Element", "060e2b340401010d0d010301020c0500"},
      {"ContainerDef_MXFGC_JPEG2000_P1_Framewrapped_Picture_Element", "060e2b340401010d0d010301020c0600"},
      {"ContainerAVC_Byte_Stream_clip_wrapped", "060e2b340401010a0d01030102106002"},
      {"ContainerVC3_clip_wrapped", "060e2b340401010a0d01030102110200"},
      {"ContainerDef_MXFGC_Framewrapped_EssenceContainer_ProRes_Picture", "060e2b340401010d0d010301021c0100"},
      {"ContainerDef_MXFGC_EssenceContainer_DNxPacked_Framewrapped", "060e2b340401010d0d010301021e0100"},
      {"ContainerDef_MXFGC_EssenceContainer_DNxPacked_Clipwrapped", "060e2b340401010d0d010301021e0200"},
      {"OMF", "80fb006008143e6f4b1c1a4603f211d4"},
      {"AAF", "809b006008143e6f4313b571d8ba11d2"},
      {"External", "809b006008143e6f4313b572d8ba11d2"},
  };
  size_t last = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t at = 0;
    while (at < rows.size() && rows[at].first != c.name) ++at;
    ASSERT_LT(at, rows.size());
    EXPECT_EQ(rows[at].second, c.label);
    EXPECT_GE(at, last) << "creation order";
    last = at;
  }
}

} // namespace
