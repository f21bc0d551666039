// Header metadata of the OP-Atom writer's files: libMXF++'s Avid header
// metadata with the Avid metadictionary of these files (definition A for
// each track file, B for the AAF clip file).
#ifndef LUMRIX_KVX_MXF5_AVID_HEADER_METADATA_H
#define LUMRIX_KVX_MXF5_AVID_HEADER_METADATA_H

#include <mxfpp.h>

class AvidHeaderMetadataEx : public mxfpp::AvidHeaderMetadata {
 public:
  explicit AvidHeaderMetadataEx(mxfpp::DataModel* dataModel);
  ~AvidHeaderMetadataEx() override = default;

  // Creates the metadictionary, adds every definition and finalises it;
  // nonzero on success (0 when a referenced class or type is missing).
  void registerCDCIDescriptorFactory();
  void registerTapeDescriptorFactory();
  void registerImportDescriptorFactory();
  void registerTaggedValueFactory();
  void registerWaveAudioDescriptorFactory();

  int buildMetaDictionaryA();
  int buildMetaDictionaryB();
  void fillMetaDictionaryA(::AvidMetaDictionary* metaDict);
  void fillMetaDictionaryB(::AvidMetaDictionary* metaDict);

  // The Dictionary set: container, codec and data definitions; the codec
  // definitions name their descriptor classes in the metadictionary, built
  // first. Called by avidLinkReferencedSets.
  void buildAvidDictionary(::MXFMetadataSet** dictSet);

  // The MetaDictionary set once built (null before, or after a failure).
  ::MXFMetadataSet* getMetaDictionarySet() const { return m_metaDictionarySet; }

 private:
  int buildMetaDictionary(bool variantA);
  ::MXFMetadataSet* m_metaDictionarySet = nullptr;
};

// Builds the dictionary, hangs it on the Preface and turns each codec
// definition's data-definition identifier into the instance UID of that
// DataDefinition set.
void avidLinkReferencedSets(AvidHeaderMetadataEx* header, mxfpp::MetadataSet* preface);
// One codec definition in the Dictionary: without the descriptor class in
// the metadictionary it stays without items.
void createAvidCodecDefinition(::MXFMetadataSet* dictSet, const mxfUL& id, const char* name, const char* description,
                               const mxfUL& dataDefinition, const mxfUL& fileDescriptorClass);

// Sizes of the definition table, for its users' checks.
struct AvidMetaDictionaryCounts {
  size_t classes, properties, types, elements;
};
AvidMetaDictionaryCounts avidMetaDictionaryCounts(bool variantA);

// Writes sixteen byte values into buf in argument order; returns buf.
mxfUL* bounce_label(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7,
                    uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11, uint8_t b12, uint8_t b13, uint8_t b14,
                    uint8_t b15, mxfUL* buf);

#endif
