/* The Avid metadictionary writer: definition sets, their references by
 * identifier, and the resolution of those references on finalising. */
#include "mxf_avid.h"
#include "mxf_internal.h"

#include <stdlib.h>
#include <string.h>

#define META_SET(b) {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x02, b, 0x00, 0x00}}
#define META_ITEM(b8, b9, b10, b11, b12, b13, b14, b15) \
  {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, b8, b9, b10, b11, b12, b13, b14, b15}}

const mxfKey g_MetaDictionary_set_key = META_SET(0x25);
const mxfKey g_ClassDefinition_set_key = META_SET(0x01);
const mxfKey g_PropertyDefinition_set_key = META_SET(0x02);

/* Sets: name, key byte, parent key byte (0 = InterchangeObject). */
#define AVID_META_SETS(X)                                                                                        \
  X(MetaDefinition, 0x24, 0) X(MetaDictionary, 0x25, 0) X(ClassDefinition, 0x01, 0x24)                          \
  X(PropertyDefinition, 0x02, 0x24) X(TypeDefinition, 0x03, 0x24) X(TypeDefinitionInteger, 0x04, 0x03)          \
  X(TypeDefinitionStrongObjectReference, 0x05, 0x03) X(TypeDefinitionWeakObjectReference, 0x06, 0x03)           \
  X(TypeDefinitionEnumeration, 0x07, 0x03) X(TypeDefinitionFixedArray, 0x08, 0x03)                              \
  X(TypeDefinitionVariableArray, 0x09, 0x03) X(TypeDefinitionSet, 0x0a, 0x03) X(TypeDefinitionString, 0x0b, 0x03) \
  X(TypeDefinitionStream, 0x0c, 0x03) X(TypeDefinitionRecord, 0x0d, 0x03) X(TypeDefinitionRename, 0x0e, 0x03)   \
  X(TypeDefinitionExtendibleEnumeration, 0x20, 0x03) X(TypeDefinitionIndirect, 0x21, 0x03)                      \
  X(TypeDefinitionOpaque, 0x22, 0x21) X(TypeDefinitionCharacter, 0x23, 0x03)

/* Items of the meta-definition sets with their static tags. */
#define AVID_META_ITEMS(X)                                                                                       \
  X(MetaDictionary, ClassDefinitions, 0x0003, ARRAY, 0x06, 0x01, 0x01, 0x07, 0x07, 0x00, 0x00, 0x00)             \
  X(MetaDictionary, TypeDefinitions, 0x0004, ARRAY, 0x06, 0x01, 0x01, 0x07, 0x08, 0x00, 0x00, 0x00)              \
  X(MetaDefinition, Identification, 0x0005, UUID, 0x06, 0x01, 0x01, 0x07, 0x13, 0x00, 0x00, 0x00)                \
  X(MetaDefinition, Name, 0x0006, UTF16, 0x03, 0x02, 0x04, 0x01, 0x02, 0x01, 0x00, 0x00)                         \
  X(MetaDefinition, Description, 0x0007, UTF16, 0x06, 0x01, 0x01, 0x07, 0x14, 0x01, 0x00, 0x00)                  \
  X(ClassDefinition, ParentClass, 0x0008, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x01, 0x00, 0x00, 0x00)               \
  X(ClassDefinition, Properties, 0x0009, ARRAY, 0x06, 0x01, 0x01, 0x07, 0x02, 0x00, 0x00, 0x00)                  \
  X(ClassDefinition, IsConcrete, 0x000a, BOOLEAN, 0x06, 0x01, 0x01, 0x07, 0x03, 0x00, 0x00, 0x00)                \
  X(PropertyDefinition, Type, 0x000b, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x04, 0x00, 0x00, 0x00)                   \
  X(PropertyDefinition, IsOptional, 0x000c, BOOLEAN, 0x03, 0x01, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00)             \
  X(PropertyDefinition, LocalIdentification, 0x000d, UINT16, 0x06, 0x01, 0x01, 0x07, 0x05, 0x00, 0x00, 0x00)     \
  X(PropertyDefinition, IsUniqueIdentifier, 0x000e, BOOLEAN, 0x06, 0x01, 0x01, 0x07, 0x06, 0x00, 0x00, 0x00)     \
  X(TypeDefinitionInteger, Size, 0x000f, UINT8, 0x03, 0x01, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00)                  \
  X(TypeDefinitionInteger, IsSigned, 0x0010, BOOLEAN, 0x03, 0x01, 0x02, 0x03, 0x02, 0x00, 0x00, 0x00)            \
  X(TypeDefinitionStrongObjectReference, ReferencedType, 0x0011, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x09, 0x00,    \
    0x00, 0x00)                                                                                                  \
  X(TypeDefinitionWeakObjectReference, ReferencedType, 0x0012, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x0a, 0x00,      \
    0x00, 0x00)                                                                                                  \
  X(TypeDefinitionWeakObjectReference, TargetSet, 0x0013, ARRAY, 0x03, 0x01, 0x02, 0x03, 0x0b, 0x00, 0x00, 0x00) \
  X(TypeDefinitionEnumeration, ElementType, 0x0014, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x0b, 0x00, 0x00, 0x00)     \
  X(TypeDefinitionEnumeration, ElementNames, 0x0015, BYTES, 0x03, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00)      \
  X(TypeDefinitionEnumeration, ElementValues, 0x0016, ARRAY, 0x03, 0x01, 0x02, 0x03, 0x05, 0x00, 0x00, 0x00)     \
  X(TypeDefinitionFixedArray, ElementType, 0x0017, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x0c, 0x00, 0x00, 0x00)      \
  X(TypeDefinitionFixedArray, ElementCount, 0x0018, UINT32, 0x03, 0x01, 0x02, 0x03, 0x03, 0x00, 0x00, 0x00)      \
  X(TypeDefinitionVariableArray, ElementType, 0x0019, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x0d, 0x00, 0x00, 0x00)   \
  X(TypeDefinitionSet, ElementType, 0x001a, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x0e, 0x00, 0x00, 0x00)             \
  X(TypeDefinitionString, ElementType, 0x001b, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x0f, 0x00, 0x00, 0x00)          \
  X(TypeDefinitionRecord, MemberTypes, 0x001c, ARRAY, 0x06, 0x01, 0x01, 0x07, 0x11, 0x00, 0x00, 0x00)            \
  X(TypeDefinitionRecord, MemberNames, 0x001d, BYTES, 0x03, 0x01, 0x02, 0x03, 0x06, 0x00, 0x00, 0x00)            \
  X(TypeDefinitionRename, RenamedType, 0x001e, WEAKREF, 0x06, 0x01, 0x01, 0x07, 0x12, 0x00, 0x00, 0x00)          \
  X(TypeDefinitionExtendibleEnumeration, ElementNames, 0x001f, BYTES, 0x03, 0x01, 0x02, 0x03, 0x07, 0x00, 0x00,  \
    0x00)                                                                                                        \
  X(TypeDefinitionExtendibleEnumeration, ElementValues, 0x0020, ARRAY, 0x03, 0x01, 0x02, 0x03, 0x08, 0x00, 0x00, \
    0x00)

#define AVID_ITEM_KEY(s, n, tag, t, b8, b9, b10, b11, b12, b13, b14, b15) \
  const mxfKey g_##s##_##n##_item_key = META_ITEM(b8, b9, b10, b11, b12, b13, b14, b15);

/* The dictionary's sets: DefinitionObject (01.01.1a) and below. */
#define OBJ_SET(b) {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, b, 0x00}}
const mxfKey g_DefinitionObject_set_key = OBJ_SET(0x1a);
const mxfKey g_DataDefinition_set_key = OBJ_SET(0x1b);
const mxfKey g_CodecDefinition_set_key = OBJ_SET(0x1f);
const mxfKey g_ContainerDefinition_set_key = OBJ_SET(0x20);
const mxfKey g_Dictionary_set_key = OBJ_SET(0x22);
const mxfKey g_TaggedValue_set_key = OBJ_SET(0x3f);
const mxfKey g_ImportDescriptor_set_key = OBJ_SET(0x4a);
const mxfKey g_TapeDescriptor_set_key = OBJ_SET(0x2e);

/* Avid's private items: the nested attribute list of a tagged value and
 * the wave-audio descriptor's data offset (both given dynamic tags). */
const mxfKey g_TaggedValue_TaggedValueAttributeList_item_key = {
    {0xa0, 0x1c, 0x00, 0x04, 0xac, 0x96, 0x9f, 0x50, 0x60, 0x95, 0x81, 0x85, 0x47, 0xb1, 0x11, 0xd4}};
#define AVID_PRIV(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) {{a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p}}
const mxfKey g_CDCIEssenceDescriptor_ResolutionID_item_key =
    AVID_PRIV(0xa0, 0x24, 0x00, 0x60, 0x94, 0xeb, 0x75, 0xcb, 0xce, 0x2a, 0xca, 0x4d, 0x51, 0xab, 0x11, 0xd3);
const mxfKey g_CDCIEssenceDescriptor_ImageSize_item_key =
    AVID_PRIV(0xa0, 0x24, 0x00, 0x60, 0x94, 0xeb, 0x75, 0xcb, 0xce, 0x2a, 0xca, 0x4f, 0x51, 0xab, 0x11, 0xd3);
const mxfKey g_CDCIEssenceDescriptor_FrameSampleSize_item_key =
    AVID_PRIV(0xa0, 0x24, 0x00, 0x60, 0x94, 0xeb, 0x75, 0xcb, 0xce, 0x2a, 0xca, 0x50, 0x51, 0xab, 0x11, 0xd3);
const mxfKey g_CDCIEssenceDescriptor_DataOffset_item_key =
    AVID_PRIV(0xa8, 0x0e, 0x21, 0x4d, 0xc0, 0xf1, 0x46, 0x84, 0xbf, 0xde, 0x81, 0xe4, 0xbc, 0xc8, 0x4a, 0xbd);
const mxfKey g_CDCIEssenceDescriptor_OffsetToFrameIndexes64_item_key =
    AVID_PRIV(0x8c, 0x90, 0xcf, 0x63, 0xaa, 0x79, 0x3c, 0x34, 0x29, 0x8e, 0xb2, 0x60, 0x30, 0xb6, 0x4e, 0x30);
const mxfKey g_CDCIEssenceDescriptor_OffsetToFrameIndexes_item_key =
    AVID_PRIV(0xa0, 0x29, 0x00, 0x60, 0x94, 0xeb, 0x75, 0xcb, 0x9d, 0x15, 0xfc, 0xa3, 0x54, 0xc5, 0x11, 0xd3);
const mxfKey g_CDCIEssenceDescriptor_ValidBox_item_key =
    AVID_PRIV(0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x06);
const mxfKey g_CDCIEssenceDescriptor_EssenceBox_item_key =
    AVID_PRIV(0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x07);
const mxfKey g_CDCIEssenceDescriptor_SourceBox_item_key =
    AVID_PRIV(0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x08);
/* Avid's MPEG items of the picture descriptor. */
const mxfKey g_CDCIEssenceDescriptor_AvidBitRate_item_key =
    AVID_PRIV(0x82, 0x14, 0x9f, 0x0b, 0x14, 0xba, 0x0c, 0xe0, 0x47, 0x3f, 0x46, 0xbf, 0x56, 0x2e, 0x49, 0xb6);
const mxfKey g_CDCIEssenceDescriptor_AvidGOPStructure_item_key =
    AVID_PRIV(0x93, 0xc0, 0xb4, 0x4a, 0x15, 0x6e, 0xd5, 0x2a, 0x94, 0x5d, 0xf2, 0xfa, 0xf4, 0x65, 0x47, 0x71);
const mxfKey g_CDCIEssenceDescriptor_AvidLeadingDiscard_item_key =
    AVID_PRIV(0xa5, 0x77, 0xa5, 0x00, 0x58, 0x1c, 0x9f, 0x05, 0x0f, 0xbf, 0x8f, 0x90, 0x4d, 0x98, 0x4e, 0x06);
const mxfKey g_CDCIEssenceDescriptor_AvidTrailingDiscard_item_key =
    AVID_PRIV(0xb9, 0x4a, 0x62, 0xf9, 0x73, 0xfe, 0x60, 0x63, 0xf3, 0xe9, 0xdc, 0x41, 0xbb, 0xec, 0x46, 0xbd);
const mxfKey g_CDCIEssenceDescriptor_AvidMPEGStreamType_item_key =
    AVID_PRIV(0x8b, 0xb3, 0xad, 0x5a, 0x84, 0x2b, 0x05, 0x85, 0xf6, 0xe5, 0x9f, 0x10, 0x24, 0x8e, 0x49, 0x4c);
const mxfKey g_CDCIEssenceDescriptor_AvidMPEGVersion_item_key =
    AVID_PRIV(0xb1, 0xf0, 0x77, 0x50, 0xaa, 0xd8, 0x87, 0x5d, 0x78, 0x39, 0xba, 0x85, 0x99, 0x9b, 0x4d, 0x60);
const mxfKey g_CDCIEssenceDescriptor_AvidMinGOP_item_key =
    AVID_PRIV(0x8b, 0x4e, 0xba, 0xf0, 0xca, 0x09, 0x40, 0xb5, 0x54, 0x40, 0x5d, 0x72, 0xbf, 0xbd, 0x4b, 0x0e);
const mxfKey g_CDCIEssenceDescriptor_AvidProfileAndLevel_item_key =
    AVID_PRIV(0xbf, 0x73, 0x4a, 0xe5, 0x2b, 0x16, 0xb9, 0xea, 0xf8, 0xfd, 0x06, 0x1d, 0xea, 0x7e, 0x46, 0xba);
const mxfKey g_CDCIEssenceDescriptor_AvidRandomAccess_item_key =
    AVID_PRIV(0xa5, 0x73, 0xfa, 0x76, 0x5a, 0xa6, 0x46, 0x8a, 0x06, 0xe9, 0x29, 0xb3, 0x7d, 0x15, 0x4f, 0xd7);
const mxfKey g_GenericPackage_MobAttributeList_item_key =
    AVID_PRIV(0xa0, 0x1c, 0x00, 0x04, 0xac, 0x96, 0x9f, 0x50, 0x60, 0x95, 0x81, 0x83, 0x47, 0xb1, 0x11, 0xd4);
const mxfKey g_WaveAudioDescriptor_AvidDataOffset_item_key = {
    {0x97, 0x59, 0xc7, 0x27, 0x77, 0x1f, 0xcc, 0x4a, 0xbb, 0x3f, 0xab, 0xdd, 0xfc, 0xc0, 0x43, 0xa8}};

const mxfKey g_AAFRoot_set_key = {
    {0x80, 0x53, 0x08, 0x00, 0x36, 0x21, 0x08, 0x04, 0xb3, 0xb3, 0x98, 0xa5, 0x1c, 0x90, 0x11, 0xd4}};
/* The root's format version: the registered Root::FormatVersion property
 * (06.01.01.07.19), next to Root::MetaDictionary (.16) and Root::Header (.17). */
const mxfKey g_AAFRoot_FormatVersion_item_key = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0a, 0x06, 0x01, 0x01, 0x07, 0x19, 0x00, 0x00, 0x00}};

#define AVID_DATA_ITEM(b) {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, b}}
const mxfKey g_AvidDataDescriptor_OffsetToFrameIndexes_item_key = AVID_DATA_ITEM(0x01);
const mxfKey g_AvidDataDescriptor_MinSampleSize_item_key = AVID_DATA_ITEM(0x03);
const mxfKey g_AvidDataDescriptor_MaxSampleSize_item_key = AVID_DATA_ITEM(0x04);
const mxfKey g_AvidDataDescriptor_ManifestArray_item_key = AVID_DATA_ITEM(0x05);
const mxfKey g_AvidDataDescriptor_DataOffset_item_key = AVID_DATA_ITEM(0x09);

#define AVID_DICT_ITEMS(X)                                                                                      \
  X(DefinitionObject, Identification, 0x1b01, UUID, 0x01, 0x01, 0x15, 0x03, 0x00, 0x00, 0x00, 0x00)            \
  X(DefinitionObject, Name, 0x1b02, UTF16, 0x01, 0x07, 0x01, 0x02, 0x03, 0x01, 0x00, 0x00)                      \
  X(DefinitionObject, Description, 0x1b03, UTF16, 0x03, 0x02, 0x03, 0x01, 0x02, 0x01, 0x00, 0x00)               \
  X(CodecDefinition, FileDescriptorClass, 0x2301, WEAKREF, 0x06, 0x01, 0x01, 0x04, 0x01, 0x07, 0x00, 0x00)      \
  X(CodecDefinition, DataDefinitions, 0x2302, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x03, 0x01, 0x00, 0x00)            \
  X(Dictionary, DataDefinitions, 0x2605, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x05, 0x05, 0x00, 0x00)                 \
  X(Dictionary, CodecDefinitions, 0x2607, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x05, 0x07, 0x00, 0x00)                \
  X(Dictionary, ContainerDefinitions, 0x2608, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x05, 0x08, 0x00, 0x00)            \
  X(Preface, Dictionary, 0x3b04, STRONGREF, 0x06, 0x01, 0x01, 0x04, 0x02, 0x02, 0x00, 0x00)                    \
  X(Identification, ProductVersion, 0x3c03, BYTES, 0x05, 0x20, 0x07, 0x01, 0x04, 0x00, 0x00, 0x00)              \
  X(Identification, ToolkitVersion, 0x3c07, BYTES, 0x05, 0x20, 0x07, 0x01, 0x0a, 0x00, 0x00, 0x00)              \
  X(GenericPackage, UserComments, 0x4406, ARRAY, 0x03, 0x02, 0x01, 0x02, 0x0c, 0x00, 0x00, 0x00)                \
  X(TaggedValue, Name, 0x5001, UTF16, 0x03, 0x02, 0x01, 0x02, 0x09, 0x01, 0x00, 0x00)                           \
  X(TaggedValue, Value, 0x5003, BYTES, 0x03, 0x02, 0x01, 0x02, 0x0a, 0x01, 0x00, 0x00)

AVID_DICT_ITEMS(AVID_ITEM_KEY)

#define AVID_SET_KEY(n, b, p) static const mxfKey k_##n##_set = META_SET(b);
AVID_META_SETS(AVID_SET_KEY)
#undef AVID_SET_KEY

AVID_META_ITEMS(AVID_ITEM_KEY)
#undef AVID_ITEM_KEY

#define IK(s, n) (&g_##s##_##n##_item_key)
#define SK(n) (&k_##n##_set)

int mxf_avid_load_extensions(MXFDataModel* dm)
{
  static const mxfKey interchangeObject = {
      {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}};
#define AVID_SET_REG(n, b, p)                                                                    \
  {                                                                                              \
    const mxfKey parent = META_SET(p);                                                           \
    CHK(mxf_register_set_def(dm, #n, (p) ? &parent : &interchangeObject, SK(n)));                \
  }
  AVID_META_SETS(AVID_SET_REG)
#undef AVID_SET_REG
#define AVID_ITEM_REG(s, n, tag, t, b8, b9, b10, b11, b12, b13, b14, b15) \
  CHK(mxf_register_item_def(dm, #n, SK(s), IK(s, n), tag, MXF_T_##t));
  AVID_META_ITEMS(AVID_ITEM_REG)
  CHK(mxf_register_set_def(dm, "DefinitionObject", &interchangeObject, &g_DefinitionObject_set_key));
  CHK(mxf_register_set_def(dm, "DataDefinition", &g_DefinitionObject_set_key, &g_DataDefinition_set_key));
  CHK(mxf_register_set_def(dm, "CodecDefinition", &g_DefinitionObject_set_key, &g_CodecDefinition_set_key));
  CHK(mxf_register_set_def(dm, "ContainerDefinition", &g_DefinitionObject_set_key, &g_ContainerDefinition_set_key));
  CHK(mxf_register_set_def(dm, "Dictionary", &interchangeObject, &g_Dictionary_set_key));
  CHK(mxf_register_set_def(dm, "TaggedValue", &interchangeObject, &g_TaggedValue_set_key));
  CHK(mxf_register_set_def(dm, "ImportDescriptor", &interchangeObject, &g_ImportDescriptor_set_key));
  CHK(mxf_register_set_def(dm, "TapeDescriptor", &interchangeObject, &g_TapeDescriptor_set_key));
#undef AVID_ITEM_REG
/* Package items are registered with the material package: a set of any
 * class may carry an item the model knows. */
#define g_GenericPackage_set_key g_MaterialPackage_set_key
#define AVID_DICT_REG(s, n, tag, t, b8, b9, b10, b11, b12, b13, b14, b15) \
  CHK(mxf_register_item_def(dm, #n, &g_##s##_set_key, IK(s, n), tag, MXF_T_##t));
  AVID_DICT_ITEMS(AVID_DICT_REG)
#undef AVID_DICT_REG
#undef g_GenericPackage_set_key
  CHK(mxf_register_item_def(dm, "TaggedValueAttributeList", &g_TaggedValue_set_key,
                            &g_TaggedValue_TaggedValueAttributeList_item_key, 0, MXF_T_ARRAY));
  static const struct {
    const char* name;
    const mxfKey* key;
    MXFItemType type;
  } cdci[] = {{"ResolutionID", &g_CDCIEssenceDescriptor_ResolutionID_item_key, MXF_T_INT32},
              {"ImageSize", &g_CDCIEssenceDescriptor_ImageSize_item_key, MXF_T_INT32},
              {"FrameSampleSize", &g_CDCIEssenceDescriptor_FrameSampleSize_item_key, MXF_T_INT32},
              {"DataOffset", &g_CDCIEssenceDescriptor_DataOffset_item_key, MXF_T_INT32},
              {"OffsetToFrameIndexes64", &g_CDCIEssenceDescriptor_OffsetToFrameIndexes64_item_key, MXF_T_INT64},
              {"OffsetToFrameIndexes", &g_CDCIEssenceDescriptor_OffsetToFrameIndexes_item_key, MXF_T_INT32},
              {"ValidBox", &g_CDCIEssenceDescriptor_ValidBox_item_key, MXF_T_BYTES},
              {"EssenceBox", &g_CDCIEssenceDescriptor_EssenceBox_item_key, MXF_T_BYTES},
              {"SourceBox", &g_CDCIEssenceDescriptor_SourceBox_item_key, MXF_T_BYTES},
              {"BitRate", &g_CDCIEssenceDescriptor_AvidBitRate_item_key, MXF_T_INT32},
              {"GOPStructure", &g_CDCIEssenceDescriptor_AvidGOPStructure_item_key, MXF_T_INT32},
              {"LeadingDiscard", &g_CDCIEssenceDescriptor_AvidLeadingDiscard_item_key, MXF_T_BOOLEAN},
              {"TrailingDiscard", &g_CDCIEssenceDescriptor_AvidTrailingDiscard_item_key, MXF_T_BOOLEAN},
              {"StreamType", &g_CDCIEssenceDescriptor_AvidMPEGStreamType_item_key, MXF_T_INT32},
              {"MPEGVersion", &g_CDCIEssenceDescriptor_AvidMPEGVersion_item_key, MXF_T_INT32},
              {"MinGOP", &g_CDCIEssenceDescriptor_AvidMinGOP_item_key, MXF_T_INT32},
              {"ProfileAndLevel", &g_CDCIEssenceDescriptor_AvidProfileAndLevel_item_key, MXF_T_UINT16},
              {"RandomAccess", &g_CDCIEssenceDescriptor_AvidRandomAccess_item_key, MXF_T_BOOLEAN}};
  for (size_t i = 0; i < sizeof cdci / sizeof cdci[0]; ++i)
    CHK(mxf_register_item_def(dm, cdci[i].name, &g_CDCIEssenceDescriptor_set_key, cdci[i].key, 0, cdci[i].type));
  CHK(mxf_register_set_def(dm, "AAFRoot", &interchangeObject, &g_AAFRoot_set_key));
  CHK(mxf_register_item_def(dm, "FormatVersion", &g_AAFRoot_set_key, &g_AAFRoot_FormatVersion_item_key, 0, MXF_T_UINT32));
  static const struct {
    const char* name;
    const mxfKey* key;
    MXFItemType type;
  } data[] = {{"OffsetToFrameIndexes", &g_AvidDataDescriptor_OffsetToFrameIndexes_item_key, MXF_T_UINT64},
              {"MinSampleSize", &g_AvidDataDescriptor_MinSampleSize_item_key, MXF_T_UINT32},
              {"MaxSampleSize", &g_AvidDataDescriptor_MaxSampleSize_item_key, MXF_T_UINT32},
              {"ManifestArray", &g_AvidDataDescriptor_ManifestArray_item_key, MXF_T_ARRAY},
              {"DataOffset", &g_AvidDataDescriptor_DataOffset_item_key, MXF_T_UINT32}};
  for (size_t i = 0; i < sizeof data / sizeof data[0]; ++i)
    CHK(mxf_register_item_def(dm, data[i].name, &g_ANCDataDescriptor_set_key, data[i].key, 0, data[i].type));
  CHK(mxf_register_item_def(dm, "MobAttributeList", &g_MaterialPackage_set_key, &g_GenericPackage_MobAttributeList_item_key,
                            0, MXF_T_ARRAY));
  CHK(mxf_register_item_def(dm, "DataOffset", &g_WaveAudioDescriptor_set_key, &g_WaveAudioDescriptor_AvidDataOffset_item_key,
                            0, MXF_T_UINT32));
  return 1;
}

int mxf_avid_is_typedef(const MXFMetadataSet* set)
{
  const mxfKey* k = mxf_set_key(set);
  static const mxfKey prefix = META_SET(0x00);
  if (memcmp(k->octet, prefix.octet, 13) != 0 || k->octet[14] || k->octet[15]) return 0;
  const uint8_t b = k->octet[13];
  return (b >= 0x03 && b <= 0x0e) || (b >= 0x20 && b <= 0x23);
}

/* ------------------------------------------------------------------------ */

typedef struct Def {
  mxfUL id;
  MXFMetadataSet* set;
} Def;

/* A reference by identifier; element >= 0 names a slot of an array item. */
typedef struct Ref {
  MXFMetadataSet* set;
  const mxfKey* item;
  int32_t element;
  mxfUL id;
} Ref;

struct AvidMetaDictionary {
  MXFHeaderMetadata* hm;
  MXFMetadataSet* set;
  Def* defs;
  size_t defCount, defCapacity;
  Ref* refs;
  size_t refCount, refCapacity;
};

static void* grow(void* items, size_t count, size_t* capacity, size_t size)
{
  if (count < *capacity) return items;
  const size_t cap = *capacity ? *capacity * 2 : 64;
  void* grown = realloc(items, cap * size);
  if (grown) *capacity = cap;
  return grown;
}

static void hexId(const mxfUL* id, char* out)
{
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    *out++ = digits[id->octet[i] >> 4];
    *out++ = digits[id->octet[i] & 15];
    if (i < 15) *out++ = '.';
  }
  *out = 0;
}

static const Def* findDef(const AvidMetaDictionary* md, const mxfUL* id)
{
  for (size_t i = 0; i < md->defCount; ++i)
    if (mxf_equals_key(&md->defs[i].id, id)) return &md->defs[i];
  return NULL;
}

static int addRef(AvidMetaDictionary* md, MXFMetadataSet* set, const mxfKey* item, int32_t element, const mxfUL* id)
{
  Ref* refs = (Ref*)grow(md->refs, md->refCount, &md->refCapacity, sizeof *refs);
  CHK(refs);
  md->refs = refs;
  Ref* r = &md->refs[md->refCount++];
  r->set = set;
  r->item = item;
  r->element = element;
  r->id = *id;
  return 1;
}

/* UTF-8 text with its terminating zero appended as UTF-16 big-endian to a
 * list item (enumeration element and record member names). */
static int appendNameToList(MXFMetadataSet* set, const mxfKey* item, const char* utf8)
{
  uint16_t len = 0;
  const uint8_t* old = mxf_get_item(set, item, &len);
  const size_t in = strlen(utf8);
  uint8_t* b = (uint8_t*)malloc((size_t)len + 2 * in + 2);
  CHK(b);
  if (len) memcpy(b, old, len);
  size_t n = len;
  const unsigned char* p = (const unsigned char*)utf8;
  while (*p) {
    uint32_t c = *p++;
    if (c >= 0xC0) {
      int extra = c >= 0xE0 ? 2 : 1; /* names are of the basic plane */
      c &= extra == 2 ? 0x0F : 0x1F;
      while (extra-- && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
    } else if (c >= 0x80) {
      c = 0xFFFD;
    }
    b[n++] = (uint8_t)(c >> 8);
    b[n++] = (uint8_t)c;
  }
  b[n++] = 0;
  b[n++] = 0;
  int ok = n <= 0xFFFF && mxf_set_item(set, item, b, (uint16_t)n);
  free(b);
  CHK(ok);
  return 1;
}

int mxf_avid_create_metadictionary(MXFHeaderMetadata* hm, AvidMetaDictionary** md)
{
  AvidMetaDictionary* m = (AvidMetaDictionary*)calloc(1, sizeof *m);
  CHK(m);
  m->hm = hm;
  if (!mxf_create_set(hm, &g_MetaDictionary_set_key, &m->set) ||
      !mxf_set_empty_array_item(m->set, IK(MetaDictionary, ClassDefinitions), 16) ||
      !mxf_set_empty_array_item(m->set, IK(MetaDictionary, TypeDefinitions), 16)) {
    free(m);
    mxf_log_error("Avid metadictionary cannot be created\n");
    return 0;
  }
  *md = m;
  return 1;
}

void mxf_avid_free_metadictionary(AvidMetaDictionary** md)
{
  if (!md || !*md) return;
  free((*md)->defs);
  free((*md)->refs);
  free(*md);
  *md = NULL;
}

/* A definition set with its identifier, name and description. Classes and
 * types (`listItem` given) are kept by identifier for the references and
 * listed in the MetaDictionary; identifiers are unique among them. */
static int createDef(AvidMetaDictionary* md, const mxfKey* setKey, const mxfUL* id, const char* name,
                     const char* description, const mxfKey* listItem, MXFMetadataSet** out)
{
  if (listItem && findDef(md, id)) {
    char hex[48];
    hexId(id, hex);
    mxf_log_error("Avid metadictionary: %s (%s) is defined twice\n", name, hex);
    return 0;
  }
  MXFMetadataSet* set = NULL;
  CHK(mxf_create_set(md->hm, setKey, &set));
  CHK(mxf_set_uuid_item(set, IK(MetaDefinition, Identification), id));
  CHK(mxf_set_utf16string_item(set, IK(MetaDefinition, Name), name, 0));
  if (description) CHK(mxf_set_utf16string_item(set, IK(MetaDefinition, Description), description, 0));
  if (listItem) {
    Def* defs = (Def*)grow(md->defs, md->defCount, &md->defCapacity, sizeof *defs);
    CHK(defs);
    md->defs = defs;
    md->defs[md->defCount].id = *id;
    md->defs[md->defCount++].set = set;
    CHK(mxf_add_array_item_strongref(md->set, listItem, set));
  }
  *out = set;
  return 1;
}

int mxf_avid_create_classdef(AvidMetaDictionary* md, const mxfUL* id, const char* name, const char* description,
                             const mxfUL* parentId, int isConcrete, MXFMetadataSet** classDefSet)
{
  MXFMetadataSet* set = NULL;
  CHK(createDef(md, SK(ClassDefinition), id, name, description, IK(MetaDictionary, ClassDefinitions), &set));
  CHK(addRef(md, set, IK(ClassDefinition, ParentClass), -1, parentId));
  CHK(mxf_set_uuid_item(set, IK(ClassDefinition, ParentClass), parentId));
  CHK(mxf_set_empty_array_item(set, IK(ClassDefinition, Properties), 16));
  CHK(mxf_set_boolean_item(set, IK(ClassDefinition, IsConcrete), isConcrete));
  *classDefSet = set;
  return 1;
}

int mxf_avid_create_propertydef(AvidMetaDictionary* md, MXFMetadataSet* classDefSet, const mxfUL* id,
                                const char* name, const char* description, const mxfUL* typeId, int isOptional,
                                mxfLocalTag localTag, int isUniqueIdentifier, MXFMetadataSet** propertyDefSet)
{
  CHK(classDefSet && mxf_equals_key(mxf_set_key(classDefSet), SK(ClassDefinition)));
  mxfLocalTag tag = 0;
  CHK(mxf_register_primer_entry(md->hm, id, localTag, &tag));
  MXFMetadataSet* set = NULL;
  CHK(createDef(md, SK(PropertyDefinition), id, name, description, NULL, &set));
  CHK(addRef(md, set, IK(PropertyDefinition, Type), -1, typeId));
  CHK(mxf_set_uuid_item(set, IK(PropertyDefinition, Type), typeId));
  CHK(mxf_set_boolean_item(set, IK(PropertyDefinition, IsOptional), isOptional));
  CHK(mxf_set_uint16_item(set, IK(PropertyDefinition, LocalIdentification), tag));
  if (isUniqueIdentifier) CHK(mxf_set_boolean_item(set, IK(PropertyDefinition, IsUniqueIdentifier), 1));
  CHK(mxf_add_array_item_strongref(classDefSet, IK(ClassDefinition, Properties), set));
  *propertyDefSet = set;
  return 1;
}

static int createTypedef(AvidMetaDictionary* md, const mxfKey* setKey, const mxfUL* id, const char* name,
                         const char* description, MXFMetadataSet** set)
{
  return createDef(md, setKey, id, name, description, IK(MetaDictionary, TypeDefinitions), set);
}

/* A type with one reference item (element, referenced or renamed type). */
static int createTypedefRef(AvidMetaDictionary* md, const mxfKey* setKey, const mxfKey* refItem, const mxfUL* id,
                            const char* name, const char* description, const mxfUL* refId, MXFMetadataSet** out)
{
  MXFMetadataSet* set = NULL;
  CHK(createTypedef(md, setKey, id, name, description, &set));
  CHK(addRef(md, set, refItem, -1, refId));
  CHK(mxf_set_uuid_item(set, refItem, refId));
  *out = set;
  return 1;
}

int mxf_avid_create_typedef_integer(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                    const char* description, uint8_t size, int isSigned, MXFMetadataSet** out)
{
  MXFMetadataSet* set = NULL;
  CHK(createTypedef(md, SK(TypeDefinitionInteger), id, name, description, &set));
  CHK(mxf_set_uint8_item(set, IK(TypeDefinitionInteger, Size), size));
  CHK(mxf_set_boolean_item(set, IK(TypeDefinitionInteger, IsSigned), isSigned));
  *out = set;
  return 1;
}

int mxf_avid_create_typedef_char(AvidMetaDictionary* md, const mxfUL* id, const char* name, const char* description,
                                 MXFMetadataSet** set)
{
  return createTypedef(md, SK(TypeDefinitionCharacter), id, name, description, set);
}

int mxf_avid_create_typedef_string(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                   const char* description, const mxfUL* elementTypeId, MXFMetadataSet** set)
{
  return createTypedefRef(md, SK(TypeDefinitionString), IK(TypeDefinitionString, ElementType), id, name,
                          description, elementTypeId, set);
}

int mxf_avid_create_typedef_strongref(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                      const char* description, const mxfUL* referencedClassId, MXFMetadataSet** set)
{
  return createTypedefRef(md, SK(TypeDefinitionStrongObjectReference),
                          IK(TypeDefinitionStrongObjectReference, ReferencedType), id, name, description,
                          referencedClassId, set);
}

int mxf_avid_create_typedef_weakref(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                    const char* description, const mxfUL* referencedClassId, MXFMetadataSet** out)
{
  MXFMetadataSet* set = NULL;
  CHK(createTypedefRef(md, SK(TypeDefinitionWeakObjectReference),
                       IK(TypeDefinitionWeakObjectReference, ReferencedType), id, name, description,
                       referencedClassId, &set));
  CHK(mxf_set_empty_array_item(set, IK(TypeDefinitionWeakObjectReference, TargetSet), 16));
  *out = set;
  return 1;
}

int mxf_avid_add_typedef_weakref_target(MXFMetadataSet* set, const mxfUL* targetId)
{
  /* The path stays identifiers: its entries are properties, not sets. */
  return mxf_add_array_item_ul(set, IK(TypeDefinitionWeakObjectReference, TargetSet), targetId);
}

int mxf_avid_create_typedef_enum(AvidMetaDictionary* md, const mxfUL* id, const char* name, const char* description,
                                 const mxfUL* elementTypeId, MXFMetadataSet** out)
{
  MXFMetadataSet* set = NULL;
  CHK(createTypedefRef(md, SK(TypeDefinitionEnumeration), IK(TypeDefinitionEnumeration, ElementType), id, name,
                       description, elementTypeId, &set));
  CHK(mxf_set_item(set, IK(TypeDefinitionEnumeration, ElementNames), NULL, 0));
  CHK(mxf_set_empty_array_item(set, IK(TypeDefinitionEnumeration, ElementValues), 8));
  *out = set;
  return 1;
}

int mxf_avid_add_typedef_enum_element(MXFMetadataSet* set, const char* name, int64_t value)
{
  CHK(appendNameToList(set, IK(TypeDefinitionEnumeration, ElementNames), name));
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = (uint8_t)((uint64_t)value >> (56 - 8 * i));
  /* Eight-byte elements: the array is grown by hand (the library's
   * appenders take references and labels). */
  uint16_t len = 0;
  const uint8_t* old = mxf_get_item(set, IK(TypeDefinitionEnumeration, ElementValues), &len);
  CHK(old && len >= 8 && (uint32_t)len + 8 <= 0xFFFF);
  uint8_t* grown = (uint8_t*)malloc((size_t)len + 8);
  CHK(grown);
  memcpy(grown, old, len);
  memcpy(grown + len, b, 8);
  const uint32_t count = (((uint32_t)grown[0] << 24) | ((uint32_t)grown[1] << 16) | ((uint32_t)grown[2] << 8) |
                          grown[3]) + 1;
  for (int i = 0; i < 4; ++i) grown[i] = (uint8_t)(count >> (24 - 8 * i));
  int ok = mxf_set_item(set, IK(TypeDefinitionEnumeration, ElementValues), grown, (uint16_t)(len + 8));
  free(grown);
  CHK(ok);
  return 1;
}

int mxf_avid_create_typedef_extenum(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                    const char* description, MXFMetadataSet** out)
{
  MXFMetadataSet* set = NULL;
  CHK(createTypedef(md, SK(TypeDefinitionExtendibleEnumeration), id, name, description, &set));
  CHK(mxf_set_item(set, IK(TypeDefinitionExtendibleEnumeration, ElementNames), NULL, 0));
  CHK(mxf_set_empty_array_item(set, IK(TypeDefinitionExtendibleEnumeration, ElementValues), 16));
  *out = set;
  return 1;
}

int mxf_avid_add_typedef_extenum_element(MXFMetadataSet* set, const char* name, const mxfUL* value)
{
  CHK(appendNameToList(set, IK(TypeDefinitionExtendibleEnumeration, ElementNames), name));
  return mxf_add_array_item_ul(set, IK(TypeDefinitionExtendibleEnumeration, ElementValues), value);
}

int mxf_avid_create_typedef_fixedarray(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                       const char* description, const mxfUL* elementTypeId, uint32_t elementCount,
                                       MXFMetadataSet** out)
{
  MXFMetadataSet* set = NULL;
  CHK(createTypedefRef(md, SK(TypeDefinitionFixedArray), IK(TypeDefinitionFixedArray, ElementType), id, name,
                       description, elementTypeId, &set));
  CHK(mxf_set_uint32_item(set, IK(TypeDefinitionFixedArray, ElementCount), elementCount));
  *out = set;
  return 1;
}

int mxf_avid_create_typedef_vararray(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                     const char* description, const mxfUL* elementTypeId, MXFMetadataSet** set)
{
  return createTypedefRef(md, SK(TypeDefinitionVariableArray), IK(TypeDefinitionVariableArray, ElementType), id,
                          name, description, elementTypeId, set);
}

int mxf_avid_create_typedef_set(AvidMetaDictionary* md, const mxfUL* id, const char* name, const char* description,
                                const mxfUL* elementTypeId, MXFMetadataSet** set)
{
  return createTypedefRef(md, SK(TypeDefinitionSet), IK(TypeDefinitionSet, ElementType), id, name, description,
                          elementTypeId, set);
}

int mxf_avid_create_typedef_record(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                   const char* description, MXFMetadataSet** out)
{
  MXFMetadataSet* set = NULL;
  CHK(createTypedef(md, SK(TypeDefinitionRecord), id, name, description, &set));
  CHK(mxf_set_empty_array_item(set, IK(TypeDefinitionRecord, MemberTypes), 16));
  CHK(mxf_set_item(set, IK(TypeDefinitionRecord, MemberNames), NULL, 0));
  *out = set;
  return 1;
}

int mxf_avid_add_typedef_record_member(AvidMetaDictionary* md, MXFMetadataSet* set, const char* name,
                                       const mxfUL* typeId)
{
  uint32_t count = 0;
  CHK(mxf_get_array_item_count(set, IK(TypeDefinitionRecord, MemberTypes), &count));
  CHK(appendNameToList(set, IK(TypeDefinitionRecord, MemberNames), name));
  CHK(mxf_add_array_item_ul(set, IK(TypeDefinitionRecord, MemberTypes), typeId));
  return addRef(md, set, IK(TypeDefinitionRecord, MemberTypes), (int32_t)count, typeId);
}

int mxf_avid_create_typedef_rename(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                   const char* description, const mxfUL* renamedTypeId, MXFMetadataSet** set)
{
  return createTypedefRef(md, SK(TypeDefinitionRename), IK(TypeDefinitionRename, RenamedType), id, name,
                          description, renamedTypeId, set);
}

int mxf_avid_create_typedef_indirect(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                     const char* description, MXFMetadataSet** set)
{
  return createTypedef(md, SK(TypeDefinitionIndirect), id, name, description, set);
}

int mxf_avid_create_typedef_stream(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                   const char* description, MXFMetadataSet** set)
{
  return createTypedef(md, SK(TypeDefinitionStream), id, name, description, set);
}

/* Writes the instance UID of the referenced definition into the item (or
 * the array slot) that held its identifier. */
static int resolve(const Ref* r, const MXFMetadataSet* target)
{
  const mxfUUID* uid = mxf_set_instance_uid(target);
  if (r->element < 0) return mxf_set_uuid_item(r->set, r->item, uid);
  uint16_t len = 0;
  const uint8_t* old = mxf_get_item(r->set, r->item, &len);
  const size_t at = 8 + 16 * (size_t)r->element;
  CHK(old && at + 16 <= len);
  uint8_t* b = (uint8_t*)malloc(len);
  CHK(b);
  memcpy(b, old, len);
  memcpy(b + at, uid->octet, 16);
  int ok = mxf_set_item(r->set, r->item, b, len);
  free(b);
  return ok;
}

int mxf_avid_finalise_metadictionary(AvidMetaDictionary** md, MXFMetadataSet** metaDictSet)
{
  CHK(md && *md);
  AvidMetaDictionary* m = *md;
  int ok = 1;
  for (size_t i = 0; i < m->refCount; ++i) {
    const Def* d = findDef(m, &m->refs[i].id);
    if (!d) {
      char hex[48];
      hexId(&m->refs[i].id, hex);
      uint16_t len = 0;
      const uint8_t* name = mxf_get_item(m->refs[i].set, IK(MetaDefinition, Name), &len);
      char text[128];
      size_t n = 0;
      for (uint16_t j = 1; name && j < len && n + 1 < sizeof text; j += 2) text[n++] = (char)name[j];
      text[n] = 0;
      mxf_log_error("Avid metadictionary: %s refers to %s, which is not defined\n", text, hex);
      ok = 0;
      continue;
    }
    if (!resolve(&m->refs[i], d->set)) ok = 0;
  }
  if (ok && metaDictSet) *metaDictSet = m->set;
  mxf_avid_free_metadictionary(md);
  return ok;
}

/* ------------------------------------------------------------------------
 * Dictionary */

int mxf_avid_create_dictionary(MXFHeaderMetadata* hm, MXFMetadataSet** dictSet)
{
  CHK(mxf_create_set(hm, &g_Dictionary_set_key, dictSet));
  CHK(mxf_set_empty_array_item(*dictSet, &g_Dictionary_CodecDefinitions_item_key, 16));
  CHK(mxf_set_empty_array_item(*dictSet, &g_Dictionary_ContainerDefinitions_item_key, 16));
  CHK(mxf_set_empty_array_item(*dictSet, &g_Dictionary_DataDefinitions_item_key, 16));
  return 1;
}

int mxf_avid_create_defobject(MXFMetadataSet* dictSet, const mxfKey* setKey, const mxfKey* listItem,
                              const mxfUL* id, const char* name, const char* description, MXFMetadataSet** set)
{
  CHK(mxf_create_set(mxf_set_header_metadata(dictSet), setKey, set));
  CHK(mxf_add_array_item_strongref(dictSet, listItem, *set));
  if (!id) return 1;
  CHK(mxf_set_uuid_item(*set, &g_DefinitionObject_Identification_item_key, id));
  CHK(mxf_set_utf16string_item(*set, &g_DefinitionObject_Name_item_key, name, 0));
  CHK(mxf_set_utf16string_item(*set, &g_DefinitionObject_Description_item_key, description ? description : "", 0));
  return 1;
}

int mxf_avid_create_containerdef(MXFMetadataSet* dictSet, const mxfUL* label, const char* name,
                                 const char* description, MXFMetadataSet** set)
{
  return mxf_avid_create_defobject(dictSet, &g_ContainerDefinition_set_key,
                                   &g_Dictionary_ContainerDefinitions_item_key, label, name, description, set);
}

int mxf_avid_create_datadef(MXFMetadataSet* dictSet, const mxfUL* label, const char* name, const char* description,
                            MXFMetadataSet** set)
{
  return mxf_avid_create_defobject(dictSet, &g_DataDefinition_set_key, &g_Dictionary_DataDefinitions_item_key,
                                   label, name, description, set);
}
