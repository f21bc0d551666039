// The MXF reader's own index table: index table segments parsed from the
// raw bytes of a partition's index area, merged while they continue one
// another, and the look-up of an edit unit in them.
#pragma once

#include <cstddef>
#include <cstdint>

// One index table segment as the reader keeps it. The record and its four
// arrays come from KVAlloc.
struct MxfIndexSegment {
  uint32_t editUnitByteCount;
  uint32_t editRateNum;
  uint32_t editRateDen;
  uint32_t indexSID;
  uint32_t bodySID;
  int64_t startPosition;
  int64_t duration;
  int8_t* temporalOffsets;
  int8_t* keyFrameOffsets;
  uint8_t* flags;
  uint64_t* streamOffsets;
  uint32_t entryCount;
  uint8_t sliceCount;
  uint8_t posTableCount;
};

// Summary of the first accepted segment and the list of segment records.
struct MxfOwnIndex {
  int64_t startPosition = 0;
  int64_t duration = 0;
  uint32_t indexSID = 0;
  uint32_t bodySID = 0;
  uint32_t editUnitByteCount = 0;
  uint32_t editRateNum = 0;
  uint32_t editRateDen = 0;
  int32_t segmentCount = 0;
  MxfIndexSegment** segments = nullptr;
  MxfOwnIndex() = default;
  MxfOwnIndex(const MxfOwnIndex&) = delete;
  MxfOwnIndex& operator=(const MxfOwnIndex&) = delete;
  ~MxfOwnIndex();
};

// Size in bytes of the BER length field that starts with `first`.
int MxfBerLengthSize(uint8_t first);
bool IsIndexSegmentKey(const uint8_t* key16);

// Finds every index table segment among the KLV packets of buf and merges
// it into the index. Nothing happens for a length below 1.
void ScanIndexSegments(MxfOwnIndex& index, const uint8_t* buf, int32_t length);
// Fills a zeroed record from a segment value; true.
bool ParseIndexSegment(const uint8_t* value, size_t length, MxfIndexSegment* record);
// Reads an IndexEntryArray item value (length bytes) into the record's
// arrays; false when they could not be allocated.
bool ParseIndexEntryArray(const uint8_t* value, size_t length, MxfIndexSegment* record);
// Frees every record and the list; the summary and count stay.
bool MxfFreeAssetEntries(MxfOwnIndex& index);

// Answer of the own-index look-up.
struct MxfOwnIndexEntry {
  uint64_t streamOffset;
  uint8_t flags;
  int8_t keyFrameOffset;
  int8_t temporalOffset;
  int32_t segment;  // record number in the list
};
// Finds edit unit `editUnit` in the segment records (each covering its
// start position for its duration). The records are searched by halving,
// so the cost does not grow with the edit unit. False when no record
// holds the edit unit or the record has no entry for it.
bool MxfLookupOwnIndex(const MxfOwnIndex& index, int64_t editUnit, MxfOwnIndexEntry* out);
