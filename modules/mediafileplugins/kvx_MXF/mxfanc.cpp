// Ancillary data beside the pictures: the data element of an edit unit
// found, read (1 to 8191 bytes) and decoded into the frame record, the
// ancillary file references, and files that carry only ancillary data.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstring>

#include "kvcc.h"
#include "kvvideo.h"
#include "mxfanc.h"
#include "mxfvideokinds.h"
#include "mxfinternal.h"

using namespace mxflib;
using namespace mxfplug;

namespace {

constexpr uint32_t kAncReferenceFlags = 0x3000u;
constexpr uint32_t kDataOnlySize = 0x8000u;
// Elements walked in one content package before giving up.
constexpr int kPackageElements = 64;

// A generic-container data item (ST 436 VBI or ANC element).
bool IsDataKey(const UL& k)
{
  return k.b[0] == 0x06 && k.b[1] == 0x0E && k.b[2] == 0x2B && k.b[3] == 0x34 && (k.b[12] == 0x07 || k.b[12] == 0x17);
}

}  // namespace

int64_t CMFMXF::AncPackageStart(uint32_t n, int64_t* essence)
{
  int64_t offset = -1;
  uint32_t bodySID = m_bodySID;
  if (m_ownIndex.bodySID) bodySID = m_ownIndex.bodySID;
  MxfOwnIndexEntry e{};
  if (m_ownIndex.segmentCount > 0 && MxfLookupOwnIndex(m_ownIndex, n, &e)) {
    offset = static_cast<int64_t>(e.streamOffset);
  } else if (m_ownIndex.editUnitByteCount) {
    offset = int64_t(n) * m_ownIndex.editUnitByteCount;
  } else if (m_indexTable) {
    auto pos = m_indexTable->Lookup(n, 0, false);
    if (!pos || !pos->Exact) return -1;
    offset = pos->Location;
    if (!m_indexTable->Segments().empty() && m_indexTable->Segments().begin()->second.BodySID)
      bodySID = m_indexTable->Segments().begin()->second.BodySID;
  }
  if (offset < 0) return -1;
  // The body partition of the stream whose range holds the offset.
  const MxfPartitionRecord* best = nullptr;
  for (size_t i = 0; i < m_partitionFill && i < m_partitions.size(); ++i) {
    const MxfPartitionRecord& r = m_partitions[i];
    if (r.essenceStart <= 0 || (bodySID && r.bodySID != bodySID) || r.bodyOffset > offset) continue;
    if (!best || r.bodyOffset >= best->bodyOffset) best = &r;
  }
  if (!best) return -1;
  const int64_t at = best->essenceStart + (offset - best->bodyOffset);
  if (essence) *essence = best->essenceStart;
  return at < m_mxfFileSize ? at : -1;
}

bool CMFMXF::AncElementAt(uint32_t n, int64_t* value, uint32_t* length)
{
  if (!m_mxfFile || !(m_hasVbi || m_hasAnc)) return false;
  MXFFile& f = *m_mxfFile;
  if (m_essenceKind == 26) {
    // One element serves every frame of an index range.
    if (m_indexRange2Count <= 0 || size_t(m_indexRange2Count) > m_indexRanges2.size()) return false;
    if (!MxfStepRangeRecord(m_indexRanges2.data(), m_indexRange2Count, &m_indexRange2Cur, n)) return false;
    const MxfIndexRange& r = m_indexRanges2[size_t(m_indexRange2Cur)];
    UL key;
    if (f.Seek(r.offset) != 0 || !f.ReadKey(key)) return false;
    const mxflib::Length len = f.ReadBER();
    if (len < 1 || len > kMxfAncMax) return false;
    *value = f.Tell();
    *length = uint32_t(len);
    return *value + len <= m_mxfFileSize;
  }
  // Frames of the content-package reader: its scan of the unit (cached for
  // the frame just read) found the element.
  if (MxfUsesPackageReader(*this)) {
    if (!MxfFindDataElement(*this, n, value, length)) return false;
    return *length >= 1 && *length <= kMxfAncMax;
  }
  // Walk the content package of edit unit n to its first data element.
  int64_t essence = 0;
  const int64_t start = AncPackageStart(n, &essence);
  if (start < 0) return false;
  // An edit unit that starts where the next one does holds nothing; the
  // last one runs to the end of the file.
  int64_t end = AncPackageStart(n + 1);
  // Clip wrapping (OP-Atom): one data element holds every unit's and the
  // offsets count from its value. Frame by frame, the next unit starts
  // past the first element's value (and a later unit too).
  {
    UL key;
    if (f.Seek(essence) != 0 || !f.ReadKey(key)) return false;
    const mxflib::Length len = f.ReadBER();
    const int64_t from = start - essence, to = end >= 0 ? end - essence : len;
    if (IsDataKey(key) && len > 0 && (end >= 0 ? to <= len : from < len)) {
      const int64_t valueStart = f.Tell();
      if (to - from < 1 || to - from > kMxfAncMax || valueStart + len > m_mxfFileSize) return false;
      *value = valueStart + from;
      *length = uint32_t(to - from);
      return true;
    }
  }
  if (end < 0) end = m_mxfFileSize;
  int64_t at = start;
  for (int i = 0; i < kPackageElements && at < end; ++i) {
    UL key;
    if (f.Seek(at) != 0 || !f.ReadKey(key)) return false;
    const mxflib::Length len = f.ReadBER();
    if (len < 0 || f.Tell() + len > m_mxfFileSize) return false;
    if (IsDataKey(key)) {
      if (len < 1 || len > kMxfAncMax) return false;
      *value = f.Tell();
      *length = uint32_t(len);
      return true;
    }
    at = f.Tell() + len;
  }
  return false;
}

bool CMFMXF::ReadAncElement(int64_t value, uint32_t length)
{
  if (!m_mxfFile || length < 1 || length > kMxfAncMax) return false;
  if (m_ancBuffer.size() < kMxfAncBuffer) m_ancBuffer.assign(kMxfAncBuffer, 0);
  if (m_mxfFile->Seek(value) != 0) return false;
  return m_mxfFile->Read(m_ancBuffer.data(), length) == length;
}

int32_t CMFMXF::MxfDecodeAncPacket(const uint8_t* buf, uint32_t len, DFRAME* rec)
{
  // Acquisition metadata updates the device metadata text, once a frame.
  if (rec && rec->captionLength == 0 && CAMediaFile::m_info.text[kMxfInfoDeviceMetadata] && buf && len >= 18 &&
      buf[16] == 0x43 && buf[17] == 0x05) {
    ParseAcquisitionMetadata(&(this->CAMediaFile::m_info), buf, len);
    rec->captionFlags = 0;
    rec->captionLength = len;
    return 0;
  }
  return int32_t(ExtractSMPTE436(buf, len, rec));
}

void CMFMXF::ReadFrameAnc(uint32_t frame, DFRAME* rec)
{
  if (!rec || !(m_hasVbi || m_hasAnc)) return;
  int64_t value = 0;
  uint32_t length = 0;
  if (!AncElementAt(frame, &value, &length) || !ReadAncElement(value, length)) return;
  MxfDecodeAncPacket(m_ancBuffer.data(), length, rec);
}

bool CMFMXF::AncReference(DFRAME* rec, uint32_t frame)
{
  if (!rec) return false;
  rec->captionFlags = 0;
  rec->captionLength = 0;
  MxfSetAncPosition(rec, 0);
  MxfSetAncFileName(rec, std::string());
  int64_t value = 0;
  uint32_t length = 0;
  if (!AncElementAt(frame, &value, &length)) return false;
  rec->captionFlags = kAncReferenceFlags;
  rec->captionLength = length;
  // Host offsets count the run-in; the reference names the element's value.
  MxfSetAncPosition(rec, value + m_mxfFile->GetRunIn());
  MxfSetAncFileName(rec, m_openPath);
  return true;
}

void CMFMXF::ReadAnnouncedAnc(DFRAME* rec)
{
  if (!rec) return;
  const int64_t at = MxfAncPosition(rec) - int64_t(m_mxfFile ? m_mxfFile->GetRunIn() : 0);
  const uint32_t length = rec->captionLength;
  // Only an answer that named an element is read.
  if ((rec->captionFlags & kAncReferenceFlags) == kAncReferenceFlags && length && MxfAncPosition(rec) > 0) {
    if (at <= 0 || !ReadAncElement(at, length)) {
      rec->captionLength = 0;
    } else {
      rec->captionLength = 0;
      MxfDecodeAncPacket(m_ancBuffer.data(), length, rec);
    }
  }
  if (rec->captionLength == 0) rec->captionFlags = 0;
}

int32_t CMFMXF::MxfReadAncOnly(uint8_t* dst, uint32_t frame, uint32_t flags, DFRAME* rec)
{
  (void)dst;
  (void)flags;
  if (!rec) return 0;
  if (!(m_hasVbi || m_hasAnc)) return int32_t(rec->length);
  int64_t value = 0;
  uint32_t length = 0;
  if (!AncElementAt(frame, &value, &length)) return 0;
  if (rec->capacity < length) {
    Error("Unable to read video frame, allocation too small");
    return -1;
  }
  if (!ReadAncElement(value, length)) return 0;
  MxfDecodeAncPacket(m_ancBuffer.data(), length, rec);
  return int32_t(rec->length);
}

int32_t CMFMXF::MxfLocateAncOnly(DFRAME* rec, uint32_t frame)
{
  return AncReference(rec, frame) ? 0 : -1;
}

uint32_t CMFMXF::ReadDataOnly(uint32_t frame, uint32_t type, DFRAME* rec)
{
  if (!rec) return kDataOnlySize;
  if (type & kReferenceBit) return static_cast<uint32_t>(MxfLocateAncOnly(rec, frame));
  // A record that already holds a picture (read by a parent object) keeps
  // it; an empty one gets black.
  const int32_t got = MxfReadAncOnly(rec->data, frame, rec->flags, rec);
  const uint32_t bytes = m_vidInfo.bmi.sizeImage;
  if (got <= 0 && rec->data && bytes && rec->capacity >= bytes) {
    if (vidBlack(rec, m_vidInfo.bmi.compression, bytes) == 0) rec->length = bytes;
  }
  rec->frameNumber = static_cast<int32_t>(frame);
  SetTimecodes(rec, frame);
  return 0;
}
