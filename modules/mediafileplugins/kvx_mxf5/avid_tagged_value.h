// Avid's tagged values with nested attribute lists (the children carry
// Avid's indirect value encoding), and the wave-audio descriptor with its
// private DataOffset item.
#ifndef LUMRIX_KVX_MXF5_AVID_TAGGED_VALUE_H
#define LUMRIX_KVX_MXF5_AVID_TAGGED_VALUE_H

#include <mxfpp.h>

#include <string>
#include <vector>

class AvidTaggedValue : public mxfpp::TaggedValue {
 public:
  explicit AvidTaggedValue(mxfpp::HeaderMetadata* headerMetadata) : mxfpp::TaggedValue(headerMetadata) {}
  AvidTaggedValue(mxfpp::HeaderMetadata* headerMetadata, ::MXFMetadataSet* cSet) : mxfpp::TaggedValue(headerMetadata, cSet) {}
  ~AvidTaggedValue() override = default;

  // A child tagged value in this one's attribute list: Name and an indirect
  // Int32 or UTF-16 string Value. A string longer than the item holds is
  // cut to fit, and the cut logged.
  void appendInt32Attribute(const char* name, int32_t value);
  void appendStringAttribute(const char* name, const std::u16string& value);
};

class AvidWaveAudioDescriptor : public mxfpp::WaveAudioDescriptor {
 public:
  explicit AvidWaveAudioDescriptor(mxfpp::HeaderMetadata* headerMetadata) : mxfpp::WaveAudioDescriptor(headerMetadata) {}
  AvidWaveAudioDescriptor(mxfpp::HeaderMetadata* headerMetadata, ::MXFMetadataSet* cSet)
      : mxfpp::WaveAudioDescriptor(headerMetadata, cSet) {}
  ~AvidWaveAudioDescriptor() override = default;
};

// The indirect encoding of a tagged value's Value: byte order 'L', the
// type as a little-endian AUID, the value little-endian.
std::vector<uint8_t> avidIndirectInt32(int32_t value);
std::vector<uint8_t> avidIndirectString(const std::u16string& value, size_t maxBytes = 0xFFFF);

#endif
