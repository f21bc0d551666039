/* Avid header metadata: the metadictionary that describes every class,
 * property and type of an Avid file (AAF object model in MXF), written as
 * MetaDictionary, ClassDefinition, PropertyDefinition and type-definition
 * sets.
 *
 * Definitions name each other by identifier and may point forward; the
 * references are recorded while the table is built and resolved into the
 * instance UIDs of the definition sets by mxf_avid_finalise_metadictionary,
 * which fails (and names it in the log) when a referenced class or type is
 * not defined. Every property definition also enters its identifier and
 * local tag in the header's primer. Names are UTF-8, written as UTF-16. */
#ifndef LUMRIX_LIBMXF_MXF_AVID_H
#define LUMRIX_LIBMXF_MXF_AVID_H

#include "mxf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AvidMetaDictionary AvidMetaDictionary;

/* The metadictionary's sets and items in the data model, before it is
 * finalised. */
int mxf_avid_load_extensions(MXFDataModel* dm);

extern const mxfKey g_MetaDictionary_set_key;
extern const mxfKey g_ClassDefinition_set_key;
extern const mxfKey g_PropertyDefinition_set_key;
extern const mxfKey g_MetaDefinition_Identification_item_key;
extern const mxfKey g_MetaDefinition_Name_item_key;
extern const mxfKey g_MetaDefinition_Description_item_key;
extern const mxfKey g_MetaDictionary_ClassDefinitions_item_key;
extern const mxfKey g_MetaDictionary_TypeDefinitions_item_key;
extern const mxfKey g_ClassDefinition_ParentClass_item_key;
extern const mxfKey g_ClassDefinition_Properties_item_key;
extern const mxfKey g_PropertyDefinition_Type_item_key;
extern const mxfKey g_PropertyDefinition_LocalIdentification_item_key;
extern const mxfKey g_PropertyDefinition_IsUniqueIdentifier_item_key;
extern const mxfKey g_TypeDefinitionRecord_MemberTypes_item_key;

/* The root set of an MXF-encoded AAF file: its format version (UInt32,
 * a dynamic tag) and an empty class-definition array (the metadictionary's
 * ClassDefinitions item, which Avid readers require on the root too). */
extern const mxfKey g_AAFRoot_set_key;
extern const mxfKey g_AAFRoot_FormatVersion_item_key;

/* True when the set is one of the type-definition sets. */
int mxf_avid_is_typedef(const MXFMetadataSet* set);

/* Creates the record and the MetaDictionary set of the header. */
int mxf_avid_create_metadictionary(MXFHeaderMetadata* hm, AvidMetaDictionary** md);
/* Resolves every reference, frees the record (also on failure) and hands
 * back the MetaDictionary set (may be null). */
int mxf_avid_finalise_metadictionary(AvidMetaDictionary** md, MXFMetadataSet** metaDictSet);
void mxf_avid_free_metadictionary(AvidMetaDictionary** md);

int mxf_avid_create_classdef(AvidMetaDictionary* md, const mxfUL* id, const char* name, const char* description,
                             const mxfUL* parentId, int isConcrete, MXFMetadataSet** classDefSet);
int mxf_avid_create_propertydef(AvidMetaDictionary* md, MXFMetadataSet* classDefSet, const mxfUL* id,
                                const char* name, const char* description, const mxfUL* typeId, int isOptional,
                                mxfLocalTag localTag, int isUniqueIdentifier, MXFMetadataSet** propertyDefSet);

int mxf_avid_create_typedef_integer(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                    const char* description, uint8_t size, int isSigned, MXFMetadataSet** set);
int mxf_avid_create_typedef_char(AvidMetaDictionary* md, const mxfUL* id, const char* name, const char* description,
                                 MXFMetadataSet** set);
int mxf_avid_create_typedef_string(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                   const char* description, const mxfUL* elementTypeId, MXFMetadataSet** set);
int mxf_avid_create_typedef_strongref(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                      const char* description, const mxfUL* referencedClassId, MXFMetadataSet** set);
int mxf_avid_create_typedef_weakref(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                    const char* description, const mxfUL* referencedClassId, MXFMetadataSet** set);
int mxf_avid_add_typedef_weakref_target(MXFMetadataSet* set, const mxfUL* targetId);
int mxf_avid_create_typedef_enum(AvidMetaDictionary* md, const mxfUL* id, const char* name, const char* description,
                                 const mxfUL* elementTypeId, MXFMetadataSet** set);
int mxf_avid_add_typedef_enum_element(MXFMetadataSet* set, const char* name, int64_t value);
int mxf_avid_create_typedef_extenum(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                    const char* description, MXFMetadataSet** set);
int mxf_avid_add_typedef_extenum_element(MXFMetadataSet* set, const char* name, const mxfUL* value);
int mxf_avid_create_typedef_fixedarray(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                       const char* description, const mxfUL* elementTypeId, uint32_t elementCount,
                                       MXFMetadataSet** set);
int mxf_avid_create_typedef_vararray(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                     const char* description, const mxfUL* elementTypeId, MXFMetadataSet** set);
int mxf_avid_create_typedef_set(AvidMetaDictionary* md, const mxfUL* id, const char* name, const char* description,
                                const mxfUL* elementTypeId, MXFMetadataSet** set);
int mxf_avid_create_typedef_record(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                   const char* description, MXFMetadataSet** set);
int mxf_avid_add_typedef_record_member(AvidMetaDictionary* md, MXFMetadataSet* set, const char* name,
                                       const mxfUL* typeId);
int mxf_avid_create_typedef_rename(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                   const char* description, const mxfUL* renamedTypeId, MXFMetadataSet** set);
int mxf_avid_create_typedef_indirect(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                     const char* description, MXFMetadataSet** set);
int mxf_avid_create_typedef_stream(AvidMetaDictionary* md, const mxfUL* id, const char* name,
                                   const char* description, MXFMetadataSet** set);

/* The Dictionary: container, codec and data definitions (DefinitionObject
 * sets with Identification, Name and Description, the description empty
 * when none is given), each added to its list in the Dictionary set. */
extern const mxfKey g_DefinitionObject_set_key;
extern const mxfKey g_DataDefinition_set_key;
extern const mxfKey g_CodecDefinition_set_key;
extern const mxfKey g_ContainerDefinition_set_key;
extern const mxfKey g_Dictionary_set_key;
extern const mxfKey g_DefinitionObject_Identification_item_key;
extern const mxfKey g_DefinitionObject_Name_item_key;
extern const mxfKey g_DefinitionObject_Description_item_key;
extern const mxfKey g_CodecDefinition_FileDescriptorClass_item_key;
extern const mxfKey g_CodecDefinition_DataDefinitions_item_key;
extern const mxfKey g_Dictionary_DataDefinitions_item_key;
extern const mxfKey g_Dictionary_CodecDefinitions_item_key;
extern const mxfKey g_Dictionary_ContainerDefinitions_item_key;
extern const mxfKey g_Preface_Dictionary_item_key;

/* Tagged values (Name, indirect Value, Avid's nested attribute list) and
 * the wave-audio descriptor's Avid DataOffset. */
extern const mxfKey g_TaggedValue_set_key;
/* The tape package's descriptor. */
extern const mxfKey g_ImportDescriptor_set_key;
extern const mxfKey g_TapeDescriptor_set_key;
extern const mxfKey g_TaggedValue_Name_item_key;
extern const mxfKey g_TaggedValue_Value_item_key;
extern const mxfKey g_TaggedValue_TaggedValueAttributeList_item_key;
extern const mxfKey g_WaveAudioDescriptor_AvidDataOffset_item_key;
/* Identification versions (five UInt16), a package's user comments and
 * Avid attribute list (tagged values). */
extern const mxfKey g_Identification_ProductVersion_item_key;
extern const mxfKey g_Identification_ToolkitVersion_item_key;
extern const mxfKey g_GenericPackage_UserComments_item_key;
extern const mxfKey g_GenericPackage_MobAttributeList_item_key;
/* Avid's items of the picture descriptor. */
extern const mxfKey g_CDCIEssenceDescriptor_ResolutionID_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_ImageSize_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_FrameSampleSize_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_DataOffset_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_OffsetToFrameIndexes64_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_OffsetToFrameIndexes_item_key;
/* Bounds boxes: four rationals (x, y, width, height). */
extern const mxfKey g_CDCIEssenceDescriptor_ValidBox_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_EssenceBox_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_SourceBox_item_key;

/* Avid's MPEG items of the picture descriptor (its own keys, beside the
 * MPEG video descriptor's). */
extern const mxfKey g_CDCIEssenceDescriptor_AvidBitRate_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_AvidGOPStructure_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_AvidLeadingDiscard_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_AvidTrailingDiscard_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_AvidMPEGStreamType_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_AvidMPEGVersion_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_AvidMinGOP_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_AvidProfileAndLevel_item_key;
extern const mxfKey g_CDCIEssenceDescriptor_AvidRandomAccess_item_key;

/* Avid's items of the ancillary-data descriptor. */
extern const mxfKey g_AvidDataDescriptor_OffsetToFrameIndexes_item_key;
extern const mxfKey g_AvidDataDescriptor_MinSampleSize_item_key;
extern const mxfKey g_AvidDataDescriptor_MaxSampleSize_item_key;
extern const mxfKey g_AvidDataDescriptor_ManifestArray_item_key;
extern const mxfKey g_AvidDataDescriptor_DataOffset_item_key;

int mxf_avid_create_dictionary(MXFHeaderMetadata* hm, MXFMetadataSet** dictSet);
int mxf_avid_create_containerdef(MXFMetadataSet* dictSet, const mxfUL* label, const char* name,
                                 const char* description, MXFMetadataSet** set);
int mxf_avid_create_datadef(MXFMetadataSet* dictSet, const mxfUL* label, const char* name, const char* description,
                            MXFMetadataSet** set);
/* A definition of `setKey` added to `listItem` of the Dictionary; with no
 * identifier (null) the set carries none of the DefinitionObject items. */
int mxf_avid_create_defobject(MXFMetadataSet* dictSet, const mxfKey* setKey, const mxfKey* listItem,
                              const mxfUL* id, const char* name, const char* description, MXFMetadataSet** set);

#ifdef __cplusplus
}
#endif

#endif
