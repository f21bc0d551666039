// The Avid metadictionary builder: one pass over the definition table,
// classes each followed by their properties, then the types each followed
// by their elements, members or target entries.
#include "avid_header_metadata.h"

#include "avid_descriptors.h"
#include "avid_tagged_value.h"

#include <cstring>

namespace {

struct ClassRow {
  const char* name;
  mxfUL id;
  mxfUL parent;
  bool concrete;
  uint8_t propertyCount;
};

struct PropertyRow {
  const char* name;
  mxfUL id;
  mxfUL type;
  bool optional;
  mxfLocalTag tag;
  bool unique;
  bool variantAOnly;  // ProjectEditRate, AudioRateAdjustmentFactor of Header
};

enum class TypeKind {
  Integer, Character, String, StrongRef, WeakRef, Enum, ExtEnum, FixedArray, VarArray, Set, Record, Rename,
  Indirect, Stream
};

// Per kind: an enumeration element (name, value), an extendible-enumeration
// element (name, label), a record member (name, type) or a weak-reference
// target entry (id).
struct TypeElementRow {
  const char* name;
  int64_t value;
  mxfUL id;
};

struct TypeRow {
  TypeKind kind;
  const char* name;
  mxfUL id;
  const char* description;
  mxfUL ref;       // element, referenced, renamed type or referenced class
  uint32_t size;   // integer size, fixed-array count
  uint32_t sign;   // integer signed flag
  uint16_t firstElement;
  uint16_t elementCount;
};

#include "avid_metadict_table.inc"

struct ContainerRow {
  const char* name;
  mxfUL label;
};
#include "avid_dictionary_table.inc"

#define AVID_LABEL(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) \
  {{0x##a, 0x##b, 0x##c, 0x##d, 0x##e, 0x##f, 0x##g, 0x##h, 0x##i, 0x##j, 0x##k, 0x##l, 0x##m, 0x##n, 0x##o, 0x##p}}
#define CLASS_KEY(b) AVID_LABEL(06, 0e, 2b, 34, 02, 53, 01, 01, 0d, 01, 01, 01, 01, 01, b, 00)

const mxfUL kPictureLegacy = AVID_LABEL(80, 7d, 00, 60, 08, 14, 3e, 6f, 6f, 3c, 8c, e1, 6c, ef, 11, d2);
const mxfUL kSoundLegacy = AVID_LABEL(80, 7d, 00, 60, 08, 14, 3e, 6f, 78, e1, eb, e1, 6c, ef, 11, d2);

struct CodecRow {
  const char* name;
  mxfUL id;
  const mxfUL* dataDefinition;
  mxfUL descriptorClass;
};
const CodecRow kCodecs[] = {
    {"AIFC", AVID_LABEL(80, fb, 00, 60, 08, 14, 3e, 6f, 4b, 1c, 1a, 45, 03, f2, 11, d4), &kSoundLegacy, CLASS_KEY(26)},
    {"CDCI", AVID_LABEL(a3, 59, 00, 90, 27, df, ca, 6a, 4e, 84, 04, 5e, 0f, 29, 11, d4), &kPictureLegacy, CLASS_KEY(28)},
    {"RGBA", AVID_LABEL(a3, 59, 00, 90, 27, df, ca, 6a, 4e, 84, 04, 5f, 0f, 29, 11, d4), &kPictureLegacy, CLASS_KEY(29)},
    {"JPEG", AVID_LABEL(bf, d6, 00, 10, 4b, c9, 15, 6d, 18, 63, 4f, 8c, 3b, ab, 11, d3), &kPictureLegacy, CLASS_KEY(28)},
    {"MPEG2SoundDescriptor", AVID_LABEL(ae, fd, 05, 77, b9, 86, 67, 83, fe, 29, 48, 8e, 0c, bc, 42, 78), &kSoundLegacy,
     CLASS_KEY(5e)},
    {"WAVE", AVID_LABEL(80, 9f, 00, 60, 08, 14, 3e, 6f, 82, 0f, 09, b1, eb, 9b, 11, d2), &kSoundLegacy, CLASS_KEY(2c)},
    {"Avid MPEG", AVID_LABEL(b3, b7, 00, 06, 29, 43, 03, fa, ad, 72, 12, bb, 21, f4, 11, d5), &kPictureLegacy,
     CLASS_KEY(28)},
    {"PCM", AVID_LABEL(9e, 9e, a6, dd, 1c, 70, c8, 92, 90, ac, 17, c8, e3, e2, 45, 96), &kSoundLegacy, CLASS_KEY(48)},
};

struct DataDefRow {
  const char* name;
  mxfUL label;
  const char* description;
};
const DataDefRow kDataDefinitions[] = {
    {"SoundMasterTrack", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 01, 0e, 04, 01, 01, 01, 01, 00, 00), ""},
    {"Timecode", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 01, 01, 03, 02, 01, 01, 00, 00, 00), "Timecode data"},
    {"Timecode", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 01, 01, 03, 02, 01, 02, 00, 00, 00),
     "SMPTE 12M Timecode track with active user bits"},
    {"Timecode", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 01, 01, 03, 02, 01, 03, 00, 00, 00),
     "SMPTE 12M Timecode track with active user bits"},
    {"Descriptive Metadata", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 01, 01, 03, 02, 01, 10, 00, 00, 00),
     "Descriptive Metadata"},
    {"Picture", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 01, 01, 03, 02, 02, 01, 00, 00, 00), "Picture data"},
    {"Sound", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 01, 01, 03, 02, 02, 02, 00, 00, 00), "Sound data"},
    {"DataEssenceTrack", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 01, 01, 03, 02, 02, 03, 00, 00, 00), "Data Essence data"},
    {"Auxiliary", AVID_LABEL(06, 0e, 2b, 34, 04, 01, 01, 05, 01, 03, 02, 03, 01, 00, 00, 00), "Auxiliary data"},
    {"Matte", AVID_LABEL(80, ad, 00, 60, 08, 14, 3e, 6f, 05, cb, a7, 31, 1d, aa, 11, d3), "Matte data"},
    {"PictureWithMatte", AVID_LABEL(80, ad, 00, 60, 08, 14, 3e, 6f, 05, cb, a7, 32, 1d, aa, 11, d3),
     "Picture and Matte data"},
    {"Timecode", AVID_LABEL(80, 7f, 00, 60, 08, 14, 3e, 6f, 7f, 27, 5e, 81, 77, e5, 11, d2), "Timecode data (legacy)"},
    {"Picture", kPictureLegacy, "Picture data (legacy)"},
    {"Sound", kSoundLegacy, "Sound data (legacy)"},
    {"Edgecode", AVID_LABEL(89, ee, 00, 60, 97, 11, 62, 12, d2, bb, 2a, f0, d2, 34, 11, d2), "Edgecode data"},
};

}  // namespace

mxfUL* bounce_label(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7,
                    uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11, uint8_t b12, uint8_t b13, uint8_t b14,
                    uint8_t b15, mxfUL* buf)
{
  const uint8_t b[16] = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
  std::memcpy(buf->octet, b, 16);
  return buf;
}

AvidMetaDictionaryCounts avidMetaDictionaryCounts(bool variantA)
{
  size_t props = 0;
  for (const PropertyRow& p : kProperties) props += variantA || !p.variantAOnly;
  return {sizeof kClasses / sizeof kClasses[0], props, sizeof kTypes / sizeof kTypes[0],
          sizeof kTypeElements / sizeof kTypeElements[0]};
}

AvidHeaderMetadataEx::AvidHeaderMetadataEx(mxfpp::DataModel* dataModel) : mxfpp::AvidHeaderMetadata(dataModel)
{
  registerCDCIDescriptorFactory();
  registerWaveAudioDescriptorFactory();
  registerTapeDescriptorFactory();
  registerImportDescriptorFactory();
  registerTaggedValueFactory();
}

void AvidHeaderMetadataEx::registerCDCIDescriptorFactory()
{
  registerObjectFactory(g_CDCIEssenceDescriptor_set_key, new mxfpp::MetadataSetFactoryT<AvidCDCIEssenceDescriptor>());
  // Its MPEG video subclass carries the same Avid items.
  registerObjectFactory(g_MPEGVideoDescriptor_set_key, new mxfpp::MetadataSetFactoryT<AvidCDCIEssenceDescriptor>());
}

void AvidHeaderMetadataEx::registerTapeDescriptorFactory()
{
  registerObjectFactory(g_TapeDescriptor_set_key, new mxfpp::MetadataSetFactoryT<TapeDescriptor>());
}

void AvidHeaderMetadataEx::registerImportDescriptorFactory()
{
  registerObjectFactory(g_ImportDescriptor_set_key, new mxfpp::MetadataSetFactoryT<ImportDescriptor>());
}

void AvidHeaderMetadataEx::registerWaveAudioDescriptorFactory()
{
  registerObjectFactory(g_WaveAudioDescriptor_set_key, new mxfpp::MetadataSetFactoryT<AvidWaveAudioDescriptor>());
}

// Under the root's key: every set without a factory of its own class or
// an ancestor's, tagged values among them, becomes an AvidTaggedValue.
void AvidHeaderMetadataEx::registerTaggedValueFactory()
{
  static const mxfKey interchangeObject = {
      {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}};
  registerObjectFactory(interchangeObject, new mxfpp::MetadataSetFactoryT<AvidTaggedValue>());
}

// The results of the single steps are not examined: a refused definition
// is logged by libMXF and missing from the table, and a reference to it
// makes the finalisation fail.
static void fillMetaDictionary(::AvidMetaDictionary* md, bool variantA)
{
  size_t nextProperty = 0;
  for (const ClassRow& c : kClasses) {
    ::MXFMetadataSet* classDef = nullptr;
    const bool made = mxf_avid_create_classdef(md, &c.id, c.name, nullptr, &c.parent, c.concrete, &classDef) != 0;
    for (size_t i = 0; i < c.propertyCount; ++i) {
      const PropertyRow& p = kProperties[nextProperty++];
      if (!made || (p.variantAOnly && !variantA)) continue;
      ::MXFMetadataSet* propertyDef = nullptr;
      mxf_avid_create_propertydef(md, classDef, &p.id, p.name, nullptr, &p.type, p.optional, p.tag, p.unique,
                                  &propertyDef);
    }
  }
  for (const TypeRow& t : kTypes) {
    ::MXFMetadataSet* set = nullptr;
    const TypeElementRow* e = kTypeElements + t.firstElement;
    int ok = 0;
    switch (t.kind) {
      case TypeKind::Integer:
        ok = mxf_avid_create_typedef_integer(md, &t.id, t.name, t.description, (uint8_t)t.size, t.sign, &set);
        break;
      case TypeKind::Character: ok = mxf_avid_create_typedef_char(md, &t.id, t.name, t.description, &set); break;
      case TypeKind::String: ok = mxf_avid_create_typedef_string(md, &t.id, t.name, t.description, &t.ref, &set); break;
      case TypeKind::StrongRef:
        ok = mxf_avid_create_typedef_strongref(md, &t.id, t.name, t.description, &t.ref, &set);
        break;
      case TypeKind::WeakRef:
        ok = mxf_avid_create_typedef_weakref(md, &t.id, t.name, t.description, &t.ref, &set);
        for (uint16_t i = 0; ok && i < t.elementCount; ++i) mxf_avid_add_typedef_weakref_target(set, &e[i].id);
        break;
      case TypeKind::Enum:
        ok = mxf_avid_create_typedef_enum(md, &t.id, t.name, t.description, &t.ref, &set);
        for (uint16_t i = 0; ok && i < t.elementCount; ++i) mxf_avid_add_typedef_enum_element(set, e[i].name, e[i].value);
        break;
      case TypeKind::ExtEnum:
        ok = mxf_avid_create_typedef_extenum(md, &t.id, t.name, t.description, &set);
        for (uint16_t i = 0; ok && i < t.elementCount; ++i) mxf_avid_add_typedef_extenum_element(set, e[i].name, &e[i].id);
        break;
      case TypeKind::FixedArray:
        ok = mxf_avid_create_typedef_fixedarray(md, &t.id, t.name, t.description, &t.ref, t.size, &set);
        break;
      case TypeKind::VarArray:
        ok = mxf_avid_create_typedef_vararray(md, &t.id, t.name, t.description, &t.ref, &set);
        break;
      case TypeKind::Set: ok = mxf_avid_create_typedef_set(md, &t.id, t.name, t.description, &t.ref, &set); break;
      case TypeKind::Record:
        ok = mxf_avid_create_typedef_record(md, &t.id, t.name, t.description, &set);
        for (uint16_t i = 0; ok && i < t.elementCount; ++i) mxf_avid_add_typedef_record_member(md, set, e[i].name, &e[i].id);
        break;
      case TypeKind::Rename: ok = mxf_avid_create_typedef_rename(md, &t.id, t.name, t.description, &t.ref, &set); break;
      case TypeKind::Indirect: ok = mxf_avid_create_typedef_indirect(md, &t.id, t.name, t.description, &set); break;
      case TypeKind::Stream: ok = mxf_avid_create_typedef_stream(md, &t.id, t.name, t.description, &set); break;
    }
    (void)ok;
  }
}

void AvidHeaderMetadataEx::fillMetaDictionaryA(::AvidMetaDictionary* metaDict) { fillMetaDictionary(metaDict, true); }
void AvidHeaderMetadataEx::fillMetaDictionaryB(::AvidMetaDictionary* metaDict) { fillMetaDictionary(metaDict, false); }

int AvidHeaderMetadataEx::buildMetaDictionary(bool variantA)
{
  ::AvidMetaDictionary* md = nullptr;
  if (!mxf_avid_create_metadictionary(m_cHeaderMetadata, &md))
    throw mxfpp::MXFException("mxf_avid_create_metadictionary failed");
  if (variantA)
    fillMetaDictionaryA(md);
  else
    fillMetaDictionaryB(md);
  m_metaDictionarySet = nullptr;
  return mxf_avid_finalise_metadictionary(&md, &m_metaDictionarySet);
}

int AvidHeaderMetadataEx::buildMetaDictionaryA() { return buildMetaDictionary(true); }
int AvidHeaderMetadataEx::buildMetaDictionaryB() { return buildMetaDictionary(false); }

void createAvidCodecDefinition(::MXFMetadataSet* dictSet, const mxfUL& id, const char* name, const char* description,
                               const mxfUL& dataDefinition, const mxfUL& fileDescriptorClass)
{
  ::MXFHeaderMetadata* hm = mxf_set_header_metadata(dictSet);
  ::MXFMetadataSet* classDef = nullptr;
  for (size_t i = 0; i < mxf_get_num_sets(hm) && !classDef; ++i) {
    ::MXFMetadataSet* s = mxf_get_set(hm, i);
    uint16_t len = 0;
    const uint8_t* v = mxf_get_item(s, &g_MetaDefinition_Identification_item_key, &len);
    if (mxf_equals_key(mxf_set_key(s), &g_ClassDefinition_set_key) && v && len == 16 &&
        std::memcmp(v, fileDescriptorClass.octet, 16) == 0)
      classDef = s;
  }
  ::MXFMetadataSet* codec = nullptr;
  if (!mxf_avid_create_defobject(dictSet, &g_CodecDefinition_set_key, &g_Dictionary_CodecDefinitions_item_key,
                                 classDef ? &id : nullptr, name, description, &codec) ||
      !classDef)
    return;
  mxf_set_weakref_item(codec, &g_CodecDefinition_FileDescriptorClass_item_key, classDef);
  mxf_add_array_item_ul(codec, &g_CodecDefinition_DataDefinitions_item_key, &dataDefinition);
}

void AvidHeaderMetadataEx::buildAvidDictionary(::MXFMetadataSet** dictSet)
{
  *dictSet = nullptr;
  if (!mxf_avid_create_dictionary(m_cHeaderMetadata, dictSet))
    throw mxfpp::MXFException("mxf_avid_create_dictionary failed");
  ::MXFMetadataSet* set = nullptr;
  for (const ContainerRow& c : kContainers) mxf_avid_create_containerdef(*dictSet, &c.label, c.name, "", &set);
  for (const CodecRow& c : kCodecs) createAvidCodecDefinition(*dictSet, c.id, c.name, "", *c.dataDefinition, c.descriptorClass);
  for (const DataDefRow& d : kDataDefinitions) mxf_avid_create_datadef(*dictSet, &d.label, d.name, d.description, &set);
}

void avidLinkReferencedSets(AvidHeaderMetadataEx* header, mxfpp::MetadataSet* preface)
{
  ::MXFMetadataSet* dict = nullptr;
  header->buildAvidDictionary(&dict);
  preface->setStrongRefItem(g_Preface_Dictionary_item_key, header->wrap(dict));
  ::MXFHeaderMetadata* hm = header->getCHeaderMetadata();
  const size_t n = mxf_get_num_sets(hm);
  for (size_t i = 0; i < n; ++i) {
    ::MXFMetadataSet* codec = mxf_get_set(hm, i);
    if (!mxf_equals_key(mxf_set_key(codec), &g_CodecDefinition_set_key)) continue;
    uint32_t size = 0;
    const uint8_t* wanted = mxf_get_array_item_element(codec, &g_CodecDefinition_DataDefinitions_item_key, 0, &size);
    if (!wanted || size != 16) continue;
    for (size_t j = 0; j < n; ++j) {
      ::MXFMetadataSet* dataDef = mxf_get_set(hm, j);
      uint16_t len = 0;
      const uint8_t* id = mxf_get_item(dataDef, &g_DefinitionObject_Identification_item_key, &len);
      if (!mxf_equals_key(mxf_set_key(dataDef), &g_DataDefinition_set_key) || !id || len != 16 ||
          std::memcmp(id, wanted, 16) != 0)
        continue;
      mxf_set_empty_array_item(codec, &g_CodecDefinition_DataDefinitions_item_key, 16);
      mxf_add_array_item_strongref(codec, &g_CodecDefinition_DataDefinitions_item_key, dataDef);
      break;
    }
  }
}
