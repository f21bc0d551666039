// Ancillary data, acquisition metadata and camera sidecars of the MXF
// reader: pure parsers over bytes (shared with the parse tests and the fuzz
// target) and the reference fields an ancillary file reference adds to a
// frame record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dframe.h"
#include "xjqrecords.h"

// Largest ancillary element the readers take, and their buffer.
constexpr uint32_t kMxfAncMax = 8191;
constexpr uint32_t kMxfAncBuffer = 8192;
// Device metadata text and the raw-development block of the info record.
constexpr int kMxfInfoDeviceMetadata = 84;
constexpr int kMxfInfoRawBlock = 81;
constexpr uint32_t kMxfRawBlockBytes = 840;

// The 16 bytes as 32 lower-case hexadecimal digits and a terminating zero
// (text holds at least 33 bytes).
bool MxfHexKey(char* text, const uint8_t key[16]);

// The device metadata text of the lens and camera sets in one ancillary
// element (bytes as stored: the scan starts at the third byte).
std::string MxfAcquisitionMetadataText(const uint8_t* element, size_t length);
// Stores that text as info text 84 and a fresh 840-byte raw-development
// block as item 81, both replacing what the record held. Nothing for an
// empty element.
void ParseAcquisitionMetadata(XJQINFO* info, const uint8_t* element, uint32_t length);

// Camera sidecars beside a clip (P2/GH5 clip XML, Sony M01 XML, slate
// text): what they hold goes into the info record and its device metadata
// text (item 84). Always 0; the record is unchanged when there is none.
int32_t ReadDeviceMetadataSidecar(const char* path, XJQINFO* info);
// The same readers over text already in memory, for tests and fuzzing.
int32_t MxfDeviceMetadataFromXml(const char* xml, size_t length, XJQINFO* info);
int32_t MxfDeviceMetadataFromSlate(const char* text, size_t length, XJQINFO* info);

// Replaces an info text (freed with KVFree, the copy made with KVAlloc of
// length + 2).
void MxfSetInfoText(XJQINFO* info, int id, const std::string& text);
// The int32 fields of the info record by their byte position (800 ... 968).
bool MxfSetInfoInt(XJQINFO* info, uint32_t bytePosition, int32_t value);
int32_t MxfInfoInt(const XJQINFO* info, uint32_t bytePosition);

// Moves *cur to the index range record that holds edit unit n (0 for
// n = 0; back while n is below the record's first unit, on while it is not
// below its end). False when n lies outside every record.
template <typename Range>
bool MxfStepRangeRecord(const Range* ranges, int32_t count, int32_t* cur, int64_t n)
{
  if (!ranges || count <= 0 || !cur) return false;
  if (n == 0 || *cur < 0 || *cur >= count) *cur = 0;
  while (*cur > 0 && n < ranges[*cur].first) --*cur;
  while (*cur + 1 < count && n >= ranges[*cur].end) ++*cur;
  return n >= ranges[*cur].first && n < ranges[*cur].end;
}

// Ancillary file reference of a frame record: the element's file position
// and the file that holds it, kept in the record's reserved bytes after the
// auxiliary area (8 bytes of position, then a name of up to 123 bytes; a
// longer name is refused and left empty).
constexpr size_t kMxfAncRefAt = offsetof(DFRAME, reserved8284);
constexpr size_t kMxfAncNameBytes = sizeof(((DFRAME*)nullptr)->reserved8284) - 8;
static_assert(kMxfAncNameBytes == 124, "ancillary reference name room");
inline void MxfSetAncPosition(DFRAME* f, int64_t position)
{
  std::memcpy(reinterpret_cast<uint8_t*>(f) + kMxfAncRefAt, &position, 8);
}
inline int64_t MxfAncPosition(const DFRAME* f)
{
  int64_t v = 0;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(f) + kMxfAncRefAt, 8);
  return v;
}
inline bool MxfSetAncFileName(DFRAME* f, const std::string& name)
{
  uint8_t* p = reinterpret_cast<uint8_t*>(f) + kMxfAncRefAt + 8;
  if (name.size() + 1 > kMxfAncNameBytes) {
    p[0] = 0;
    return false;
  }
  std::memcpy(p, name.c_str(), name.size() + 1);
  return true;
}
inline std::string MxfAncFileName(const DFRAME* f)
{
  const char* p = reinterpret_cast<const char*>(f) + kMxfAncRefAt + 8;
  return std::string(p, strnlen(p, kMxfAncNameBytes));
}
