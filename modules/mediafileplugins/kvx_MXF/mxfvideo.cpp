// Video frames by edit unit: where a frame lies in the file and its bytes.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kvfcc.h"
#include "kvlog.h"
#include "mxfinternal.h"

using namespace mxflib;
using namespace mxfplug;

bool CMFMXF::ConstantPackageElement(int64_t at, int64_t* value, uint32_t* size)
{
  MXFFile& f = *m_mxfFile;
  UL key;
  if (f.Seek(at) != 0 || !f.ReadKey(key)) return false;
  mxflib::Length len = f.ReadBER();
  if (len < 1 || len > 0x7FFFFFFE) return false;
  *value = f.Tell();
  *size = static_cast<uint32_t>(len);
  return f.Tell() + len <= m_mxfFileSize;
}

bool CMFMXF::PictureSpan(uint32_t frame, int64_t* value, uint32_t* size)
{
  if (!m_mxfFile) return false;
  const int64_t packageStart = m_firstEssencePos + int64_t(frame) * m_editUnitBytes;
  // Camera raw pictures lie at a constant stride from the essence start.
  if (m_essenceKind == 20 && m_editUnitBytes) return ConstantPackageElement(packageStart, value, size);
  uint32_t n = 0;
  int64_t at = MxfLocateEditUnit(*this, frame, &n);
  if (at < 0 || !m_mxfFile) return false;
  // A frame-wrapped picture: the look-up names the element's key. Clip
  // wrapping names the frame's first byte inside the one element.
  MXFFile& f = *m_mxfFile;
  if (f.Seek(at) != 0) return false;
  UL key;
  if (f.ReadKey(key) && IsPictureKey(key)) {
    mxflib::Length len = f.ReadBER();
    if (len >= 0 && static_cast<uint64_t>(len) == n) {
      // A D-10 or DV package whose first picture item is this short is a
      // constant-size package: the picture is the element 512 bytes in.
      if ((m_essenceKind == 1 || m_essenceKind == 2) && n < 255 && m_editUnitBytes) {
        int64_t dummy = 0;
        uint32_t first = 0;
        if (!ConstantPackageElement(packageStart, &dummy, &first)) return false;
        return ConstantPackageElement(packageStart + 512, value, size);
      }
      *value = f.Tell();
      *size = n;
      return true;
    }
  }
  if (at + static_cast<int64_t>(n) > m_mxfFileSize) return false;
  *value = at;
  *size = n;
  return true;
}

int32_t CMFMXF::ReadVideoFrame(uint8_t* dst, uint32_t capacity, uint32_t frame, uint32_t* flags)
{
  if (NoVideoReader(m_essenceKind) || !dst) return 0;
  int64_t at = 0;
  uint32_t n = 0;
  if (!PictureSpan(frame, &at, &n) || n == 0 || n > 0x7FFFFFFEu) return 0;
  if (n > capacity) {
    Error("Unable to read video frame, allocation too small");
    return -1;
  }
  if (m_mxfFile->Seek(at) != 0) return 0;
  size_t got = m_mxfFile->Read(dst, n);
  if (flags) *flags = FrameTypeBits(frame, *flags);
  return static_cast<int32_t>(got);
}

uint32_t CMFMXF::FrameTypeBits(uint32_t frame, uint32_t word) const
{
  uint8_t f = 0;
  int8_t keyOffset = 0;
  MxfOwnIndexEntry e{};
  if (m_ownIndex.segmentCount > 0 && MxfLookupOwnIndex(m_ownIndex, frame, &e)) {
    f = e.flags;
    keyOffset = e.keyFrameOffset;
  } else if (m_indexTable) {
    if (auto pos = m_indexTable->Lookup(frame, 0, false)) {
      f = pos->Flags;
      keyOffset = pos->KeyFrameOffset;
    }
  }
  uint32_t bit = 0x10000000u;
  if ((f & 3) == 3 || f == 0x30) bit = 0x20000000u;
  else if ((f & 2) || f == 0x20) bit = 0x80000000u;
  uint32_t out = (word & 0x4BFFFFFFu) | bit;
  // A bidirectionally predicted frame read before its key frame in this
  // run of reads cannot be shown on its own.
  int64_t into = int64_t(frame) - int64_t(m_lastRequestedFrame);
  if (bit == 0x20000000u && into < std::abs(int(keyOffset))) out |= 0x04000000u;
  return out;
}

int32_t CMFMXF::LocateVideoFrame(DFRAME* rec, uint32_t frame)
{
  int64_t at = 0;
  uint32_t n = 0;
  if (!PictureSpan(frame, &at, &n)) return -1;
  // File offsets for the host count the run-in too.
  rec->position = at + m_mxfFile->GetRunIn();
  rec->refSize = n;
  rec->flags = 0x10000001u;
  AncReference(rec, frame);
  return 0;
}
