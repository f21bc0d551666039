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

// The container definitions as the header holds them: every name once, in
// creation order; the registered labels of the mappings (a row each for
// A-law, the JPEG 2000 picture-element and interlaced wrappings, DNx packed
// pictures and the MPEG 0x61 closed-GOP pair among them), the labels the AAF
// SDK and MAJ publish for their own and legacy definitions, and Avid's own
// for its file kinds. Each expected value names where it is published.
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
  // 154 definitions less the 23 whose labels no public source gives.
  ASSERT_EQ(rows.size(), 131u);
  // The AAF SDK's MXF-GC A-law definitions carry the same registered labels
  // as the mapping's own rows; every other label is one row's.
  const std::set<std::string> sameLabel = {"ContainerDef_MXFGC_Framewrapped_Alaw_Audio",
                                           "ContainerDef_MXFGC_Clipwrapped_Alaw_Audio"};
  std::set<std::string> names, labels;
  for (const auto& r : rows) {
    EXPECT_TRUE(names.insert(r.first).second) << r.first;
    if (!sameLabel.count(r.first)) {
      EXPECT_TRUE(labels.insert(r.second).second) << r.first << " " << r.second;
    }
  }
  static const char* const kRegister = "SMPTE essence-container register";
  static const char* const kAafSdk = "AAF SDK AAFContainerDefs.h";
  static const char* const kAafSdkBogus = "AAF SDK AAFContainerDefs.h, _Bogus alias";
  const struct {
    const char *name, *label, *source;
  } cases[] = {
      {"ContainerD10_50Mbps_625x50i_defined_template", "060e2b34040101010d01030102010101", kRegister},
      {"ContainerD10_50Mbps_625x50i_extended_template", "060e2b34040101010d01030102010102", kRegister},
      {"ContainerD10_50Mbps_625x50i_picture_only", "060e2b34040101010d0103010201017f", kRegister},
      {"ContainerDef_MXFGC_Framewrapped_SMPTE_D10_625x50I_50Mbps_PictureOnly", "060e2b34040101020d0103010201017f", kAafSdk},
      {"ContainerDef_MXFGC_Framewrapped_SMPTE_D10_525x5994I_50Mbps_PictureOnly", "060e2b34040101020d0103010201027f", kAafSdk},
      {"ContainerDef_MXFGC_Framewrapped_SMPTE_D10_625x50I_40Mbps_PictureOnly", "060e2b34040101020d0103010201037f", kAafSdk},
      {"ContainerDef_MXFGC_Framewrapped_SMPTE_D10_525x5994I_40Mbps_PictureOnly", "060e2b34040101020d0103010201047f", kAafSdk},
      {"ContainerDef_MXFGC_Framewrapped_SMPTE_D10_625x50I_30Mbps_PictureOnly", "060e2b34040101020d0103010201057f", kAafSdk},
      {"ContainerDef_MXFGC_Framewrapped_SMPTE_D10_525x5994I_30Mbps_PictureOnly", "060e2b34040101020d0103010201067f", kAafSdk},
      {"ContainerDV_25Mbps_525x60i_clip_wrapped", "060e2b34040101010d01030102024002", kRegister},
      {"ContainerDV_25Mbps_525x60i_clip_wrapped_bogus", "060e2b34040101020d01030102024002", kAafSdkBogus},
      {"ContainerDV_undefined_clip_wrapped_bogus", "060e2b34040101020d01030102027f02", kAafSdkBogus},
      {"ContainerMPEG_Elementary_Stream_stream_id_0x60_frame_wrapped_bogus", "060e2b34040101010d01030102046001", kAafSdkBogus},
      {"ContainerMPEG_ES_VideoStream_stream_id_0x60_Frame_wrapped", "060e2b34040101020d01030102046001", kRegister},
      {"ContainerUnknown_Sony002", "060e2b34040101010d01030102046107", kAafSdkBogus},
      {"ContainerMPEG_ES_VideoStream_stream_id_0x61_CustomClosedGOP_wrapped", "060e2b34040101020d01030102046107", kRegister},
      {"ContainerAES3xBWF_BWF_clip_wrapped", "060e2b34040101010d01030102060200", kRegister},
      {"ContainerALaw_Sound_Element_ALaw_Audio_frame_wrapped", "060e2b34040101030d010301020a0100", kRegister},
      {"ContainerDef_MXFGC_Framewrapped_Alaw_Audio", "060e2b34040101030d010301020a0100", kAafSdk},
      {"ContainerALaw_Sound_Element_ALaw_Audio_clip_wrapped", "060e2b34040101030d010301020a0200", kRegister},
      {"ContainerDef_MXFGC_Clipwrapped_Alaw_Audio", "060e2b34040101030d010301020a0200", kAafSdk},
      {"ContainerA_law_Audio_Custom_wrapped_bogus", "060e2b34040101010d010301020a0300", kAafSdkBogus},
      {"ContainerA_law_Audio_Custom_wrapped", "060e2b34040101030d010301020a0300", kRegister},
      {"ContainerJPEG2000_clip_wrapped", "060e2b34040101070d010301020c0200", kRegister},
      {"ContainerDef_MXFGC_JPEG2000_I1_Interlaced_Frame_1_field_KLV", "060e2b340401010d0d010301020c0300", kRegister},
      {"ContainerDef_MXFGC_JPEG2000_I2_Interlaced_Frame_2_fields_KLV", "060e2b340401010d0d010301020c0400", kRegister},
      {"ContainerDef_MXFGC_JPEG2000_F1_Fieldwrapped_Picture_Element", "060e2b340401010d0d010301020c0500", kRegister},
      {"ContainerDef_MXFGC_JPEG2000_P1_Framewrapped_Picture_Element", "060e2b340401010d0d010301020c0600", kRegister},
      {"ContainerANCData_frame_wrapped_bogus", "060e2b34040101070d010301020e0000", kAafSdkBogus},
      {"ContainerANCData_frame_wrapped", "060e2b34040101090d010301020e0000", kRegister},
      {"ContainerAVC_NAL_Unit_Stream_clip_wrapped_v1_Panasonic", "060e2b34040101010d010301020f6002", kAafSdkBogus},
      {"ContainerAVC_NAL_Unit_Stream_clip_wrapped", "060e2b340401010a0d010301020f6002", kRegister},
      {"ContainerDef_MXFGC_Fieldwrapped_AVCNALUnitStream_VideoStream0_SID", "060e2b340401010d0d010301020f6009", kAafSdk},
      {"ContainerDef_MXFGC_CustomUnconstrainedwrapped_AVCNALUnitStream_VideoStream0_SID", "060e2b340401010a0d010301020f607f", kAafSdk},
      {"ContainerAVC_Byte_Stream_clip_wrapped_v1_Panasonic", "060e2b34040101010d01030102106002", kAafSdkBogus},
      {"ContainerAVC_Byte_Stream_clip_wrapped", "060e2b340401010a0d01030102106002", kRegister},
      {"ContainerDef_MXFGC_Fieldwrapped_AVCByteStream_VideoStream0_SID", "060e2b340401010d0d01030102106009", kAafSdk},
      {"ContainerDef_MXFGC_CustomUnconstrainedwrapped_AVCByteStream_VideoStream0_SID", "060e2b340401010a0d0103010210607f", kAafSdk},
      {"ContainerVC3_clip_wrapped", "060e2b340401010a0d01030102110200", kRegister},
      {"ContainerDef_MXFGC_Framewrapped_ACES_Pictures", "060e2b340401010d0d01030102190100", "SMPTE ST 2065-5"},
      {"ContainerDef_MXFGC_Framewrapped_EssenceContainer_ProRes_Picture", "060e2b340401010d0d010301021c0100", kRegister},
      {"ContainerDef_MXFGC_EssenceContainer_DNxPacked_Framewrapped", "060e2b340401010d0d010301021e0100", kRegister},
      {"ContainerDef_MXFGC_EssenceContainer_DNxPacked_Clipwrapped", "060e2b340401010d0d010301021e0200", kRegister},
      {"ContainerGeneric_Wrapping_Generic_multiple_wrappings", "060e2b34040101030d010301027f0100", kRegister},
      {"ContainerDef_RIFFWAVE", "060e2b34040101060d01130101010100", kAafSdk},
      {"ContainerDef_JFIF", "060e2b34040101070d01130101020200", kAafSdk},
      {"ContainerDef_AIFFAIFC", "060e2b34040101060d01130101040100", kAafSdk},
      {"AAF MSS", "060e2b34010101ff42464141000d4d4f", "AAF SDK / MAJ ContainerConstant.AAFMSS"},
      {"AAF XML", "060e2b34010101ff58464141000d4d4f", "AAF SDK / MAJ ContainerConstant.AAFXML"},
      {"OMF", "80fb006008143e6f4b1c1a4603f211d4", "Avid"},
      {"AAF", "809b006008143e6f4313b571d8ba11d2", "Avid"},
      {"External", "809b006008143e6f4313b572d8ba11d2", "Avid"},
  };
  size_t last = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + c.source + ")");
    size_t at = 0;
    while (at < rows.size() && rows[at].first != c.name) ++at;
    ASSERT_LT(at, rows.size());
    EXPECT_EQ(rows[at].second, c.label);
    EXPECT_GE(at, last) << "creation order";
    last = at;
  }
  // Those without a published label are not given one.
  for (const char* unknown : {"ContainerAES3xBWF_Constant_Duration_BWF_custom_wrapped", "ContainerDef_MXFGC_Clipwrapped_ACES_Pictures",
                              "ContainerDef_MXFGC_HEVCNALUnitStream_With_VideoStream0_SID_Framewrapped",
                              "ContainerAvidHD_X_6_1_1080p", "MXF"})
    EXPECT_FALSE(names.count(unknown)) << unknown;
}

} // namespace
