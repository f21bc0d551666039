// The Avid metadictionary builder: one pass over the definition table,
// classes each followed by their properties, then the types each followed
// by their elements, members or target entries.
#include "avid_header_metadata.h"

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

AvidHeaderMetadataEx::AvidHeaderMetadataEx(mxfpp::DataModel* dataModel) : mxfpp::AvidHeaderMetadata(dataModel) {}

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
