// The writer's own descriptor classes: the picture descriptor with Avid's
// items, and typed wrappers of the tape and import descriptors.
#ifndef LUMRIX_KVX_MXF5_AVID_DESCRIPTORS_H
#define LUMRIX_KVX_MXF5_AVID_DESCRIPTORS_H

#include <mxfpp.h>

struct AvidBoundsBox {
  mxfRational x, y, width, height;
};

class AvidCDCIEssenceDescriptor : public mxfpp::InterchangeObject {
 public:
  using mxfpp::InterchangeObject::InterchangeObject;
  void setResolutionID(int32_t v) { setInt32Item(g_CDCIEssenceDescriptor_ResolutionID_item_key, v); }
  void setFrameSampleSize(int32_t v) { setInt32Item(g_CDCIEssenceDescriptor_FrameSampleSize_item_key, v); }
  void setImageSize(int32_t v) { setInt32Item(g_CDCIEssenceDescriptor_ImageSize_item_key, v); }
  void setDataOffset(uint32_t v) { setUInt32Item(g_CDCIEssenceDescriptor_DataOffset_item_key, v); }
  void setOffsetToFrameIndexes(uint32_t v) { setUInt32Item(g_CDCIEssenceDescriptor_OffsetToFrameIndexes_item_key, v); }
  void setOffsetToFrameIndexes64(int64_t v) { setInt64Item(g_CDCIEssenceDescriptor_OffsetToFrameIndexes64_item_key, v); }
  // Avid's own MPEG items (readers of other MXF files find the MPEG video
  // descriptor's).
  void setBitRate(uint32_t v) { setUInt32Item(g_CDCIEssenceDescriptor_AvidBitRate_item_key, v); }
  void setGOPStructure(uint32_t v) { setUInt32Item(g_CDCIEssenceDescriptor_AvidGOPStructure_item_key, v); }
  void setLeadingDiscard(bool v) { setBooleanItem(g_CDCIEssenceDescriptor_AvidLeadingDiscard_item_key, v); }
  void setTrailingDiscard(bool v) { setBooleanItem(g_CDCIEssenceDescriptor_AvidTrailingDiscard_item_key, v); }
  void setMPEGStreamType(uint32_t v) { setUInt32Item(g_CDCIEssenceDescriptor_AvidMPEGStreamType_item_key, v); }
  void setMPEGVersion(uint32_t v) { setUInt32Item(g_CDCIEssenceDescriptor_AvidMPEGVersion_item_key, v); }
  void setMinGOP(uint32_t v) { setUInt32Item(g_CDCIEssenceDescriptor_AvidMinGOP_item_key, v); }
  void setProfileAndLevel(uint16_t v) { setUInt16Item(g_CDCIEssenceDescriptor_AvidProfileAndLevel_item_key, v); }
  void setRandomAccess(bool v) { setBooleanItem(g_CDCIEssenceDescriptor_AvidRandomAccess_item_key, v); }
  void setValidBox(const AvidBoundsBox& b) { setBox(g_CDCIEssenceDescriptor_ValidBox_item_key, b); }
  void setEssenceBox(const AvidBoundsBox& b) { setBox(g_CDCIEssenceDescriptor_EssenceBox_item_key, b); }
  void setSourceBox(const AvidBoundsBox& b) { setBox(g_CDCIEssenceDescriptor_SourceBox_item_key, b); }

 private:
  void setBox(const mxfKey& item, const AvidBoundsBox& b);
};

class TapeDescriptor : public mxfpp::InterchangeObject {
 public:
  using mxfpp::InterchangeObject::InterchangeObject;
};

class ImportDescriptor : public mxfpp::InterchangeObject {
 public:
  using mxfpp::InterchangeObject::InterchangeObject;
};

#endif
