// Own index table: raw index segment scan, merge rules and look-up.
#include "mxfindex.h"

#include "kvmem.h"
#include "mxflib.h"

#include <cstring>

namespace {

// Turns the raw KLV bytes of an index area into a list of segment records and answers edit-unit
// look-ups from it. ScanIndexSegments walks the packets, lets ParseIndexSegment fill one record
// per index segment key and hands it to Merge, which from then on owns the record. Merge either
// appends it to the list or frees it, and it accepts only a segment that continues the previous
// one. MxfLookupOwnIndex depends on that order for its binary search.
uint64_t BE(const uint8_t* p, size_t n)
{
  uint64_t v = 0;
  // Big-endian: the bytes 01 2c give 0x012c, which is 300. More than 8 bytes would push the first
  // ones out of v.
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void FreeRecord(MxfIndexSegment* r)
{
  if (!r) return;
  KVFree(r->temporalOffsets);
  KVFree(r->keyFrameOffsets);
  KVFree(r->flags);
  KVFree(r->streamOffsets);
  KVFree(r);
}

// Takes ownership of r on every path, so the caller must not touch it afterwards. The first
// segment sets the summary; later ones only lengthen its duration.
void Merge(MxfOwnIndex& index, MxfIndexSegment* r)
{
  if (index.segmentCount == 0) {
    index.indexSID = r->indexSID;
    index.bodySID = r->bodySID;
    index.editUnitByteCount = r->editUnitByteCount;
    index.editRateNum = r->editRateNum;
    index.editRateDen = r->editRateDen;
    index.startPosition = r->startPosition;
    index.duration = r->duration;
    // segmentCount stays 0 here, so look-ups find no records and readers work from the summary
    // alone.
    if (r->editUnitByteCount != 0) {
      FreeRecord(r);  // a constant-size index needs no entries
      return;
    }
    auto** list = static_cast<MxfIndexSegment**>(KVAlloc(sizeof(MxfIndexSegment*)));
    if (!list) {
      FreeRecord(r);
      return;
    }
    KVFree(index.segments);
    index.segments = list;
    list[0] = r;
    index.segmentCount = 1;
    return;
  }
  // With start 0 and duration 250, only a segment of the same indexSID starting at 250 is taken; a
  // repeat from 0 or one starting at 251 is freed.
  if (r->indexSID == index.indexSID && index.startPosition + index.duration == r->startPosition) {
    size_t n = static_cast<size_t>(index.segmentCount);
    auto** list = static_cast<MxfIndexSegment**>(KVAlloc((n + 1) * sizeof(MxfIndexSegment*)));
    if (!list) {
      // Growing the list failed: the segment is dropped, the index stays as it was.
      FreeRecord(r);
      return;
    }
    std::memcpy(list, index.segments, n * sizeof(MxfIndexSegment*));
    list[n] = r;
    KVFree(index.segments);
    index.segments = list;
    index.segmentCount++;
    index.duration += r->duration;
    return;
  }
  FreeRecord(r);
}

}  // namespace

MxfOwnIndex::~MxfOwnIndex() { MxfFreeAssetEntries(*this); }

int MxfBerLengthSize(uint8_t b)
{
  if (b < 0x80) return 1;
  if (b == 0x80) return 0;
  // Long form: the low seven bits count the length bytes that follow, so 0x83 gives 4 and 0x88
  // gives 9.
  if (b <= 0x88) return 1 + (b & 0x7f);
  return 9;
}

bool IsIndexSegmentKey(const uint8_t* key16) { return mxflib::IsIndexSegmentKey(key16); }

bool ParseIndexEntryArray(const uint8_t* value, size_t length, MxfIndexSegment* r)
{
  if (length < 8) return false;
  uint32_t count = static_cast<uint32_t>(BE(value, 4));
  uint32_t size = static_cast<uint32_t>(BE(value + 4, 4));
  r->entryCount = count;
  // Entries that do not lie wholly inside the item are not read, and the
  // arrays are not made larger than the item can fill.
  size_t readable = size >= 11 ? (length - 8) / size : 0;
  // With length 41 and size 11, (41 - 8) / 11 makes 3 entries readable: a declared count of 5 is
  // cut to 3, a count of 2 is kept.
  size_t n = count < readable ? count : readable;
  // An empty array still gets one element, so a non-null streamOffsets can mark the item as read.
  size_t alloc = n ? n : 1;
  r->temporalOffsets = static_cast<int8_t*>(KVAlloc(alloc));
  r->keyFrameOffsets = static_cast<int8_t*>(KVAlloc(alloc));
  r->flags = static_cast<uint8_t*>(KVAlloc(alloc));
  r->streamOffsets = static_cast<uint64_t*>(KVAlloc(alloc * 8));
  if (!r->temporalOffsets || !r->keyFrameOffsets || !r->flags || !r->streamOffsets) {
    KVFree(r->temporalOffsets);
    KVFree(r->keyFrameOffsets);
    KVFree(r->flags);
    KVFree(r->streamOffsets);
    // FreeRecord visits these pointers again when the record is dropped, so they must not keep
    // freed addresses.
    r->temporalOffsets = r->keyFrameOffsets = nullptr;
    r->flags = nullptr;
    r->streamOffsets = nullptr;
    return false;
  }
  // The count kept is what the arrays hold, so no reader looks past them.
  r->entryCount = static_cast<uint32_t>(n);
  const uint8_t* e = value + 8;
  // The step is the declared entry size; with size 15, the 4 bytes after the first 11 are passed
  // over.
  for (size_t i = 0; i < n; ++i, e += size) {
    r->temporalOffsets[i] = static_cast<int8_t>(e[0]);
    r->keyFrameOffsets[i] = static_cast<int8_t>(e[1]);
    r->flags[i] = e[2];
    r->streamOffsets[i] = BE(e + 3, 8);
  }
  return true;
}

bool ParseIndexSegment(const uint8_t* value, size_t length, MxfIndexSegment* r)
{
  // The null pointers matter: the entry array case tests streamOffsets, and FreeRecord releases
  // all four arrays.
  std::memset(r, 0, sizeof *r);
  size_t left = length;
  const uint8_t* p = value;
  while (left > 1) {
    if (left < 4) break;
    uint16_t tag = static_cast<uint16_t>(BE(p, 2));
    size_t len = static_cast<size_t>(BE(p + 2, 2));
    // A two-byte length cannot describe a large entry array, so the size is rebuilt from its count
    // and entry size: 6000 entries of 11 bytes give 66008. The 12 bytes cover the item header and
    // both numbers.
    if (len == 0xffff && left >= 12) {
      uint64_t need = BE(p + 4, 4) * BE(p + 8, 4) + 8;
      if (need > len) len = static_cast<size_t>(need);
    }
    if (len > left - 4) break;  // an item that does not fit ends the parse
    const uint8_t* v = p + 4;
    switch (tag) {
    case 0x3f05: if (len >= 4) r->editUnitByteCount = static_cast<uint32_t>(BE(v, 4)); break;
    case 0x3f06: if (len >= 4) r->indexSID = static_cast<uint32_t>(BE(v, 4)); break;
    case 0x3f07: if (len >= 4) r->bodySID = static_cast<uint32_t>(BE(v, 4)); break;
    case 0x3f08: if (len >= 1) r->sliceCount = v[0]; break;
    case 0x3f0a:
      // Once the arrays exist, a further entry array is skipped, as reading it would overwrite the
      // pointers and leak them.
      if (!r->streamOffsets) ParseIndexEntryArray(v, len, r);
      break;
    case 0x3f0b:
      if (len >= 8) {
        r->editRateNum = static_cast<uint32_t>(BE(v, 4));
        r->editRateDen = static_cast<uint32_t>(BE(v + 4, 4));
      }
      break;
    case 0x3f0c: if (len >= 8) r->startPosition = static_cast<int64_t>(BE(v, 8)); break;
    case 0x3f0d: if (len >= 8) r->duration = static_cast<int64_t>(BE(v, 8)); break;
    case 0x3f0e: if (len >= 1) r->posTableCount = v[0]; break;
    default: break;
    }
    p += 4 + len;
    left -= 4 + len;
  }
  return true;
}

void ScanIndexSegments(MxfOwnIndex& index, const uint8_t* buf, int32_t length)
{
  if (length < 1 || !buf) return;
  const uint8_t* p = buf;
  const uint8_t* end = buf + length;
  while (p < end) {
    size_t left = static_cast<size_t>(end - p);
    if (left >= 17 && IsIndexSegmentKey(p)) {
      size_t fs = 0;
      int64_t len = mxflib::ReadBER(p + 16, left - 16, &fs, 9);
      if (len < 0) return;
      size_t avail = left - 16 - fs;
      // A segment cut off by the end of the buffer is parsed as far as its bytes go.
      size_t vlen = static_cast<uint64_t>(len) < avail ? static_cast<size_t>(len) : avail;
      auto* r = static_cast<MxfIndexSegment*>(KVAlloc(sizeof(MxfIndexSegment)));
      // Without memory the segment is passed over, but the scan still moves on.
      if (r) {
        ParseIndexSegment(p + 16 + fs, vlen, r);
        Merge(index, r);
      }
      p += 16 + fs + vlen;
      continue;
    }
    if (left <= 64) return;  // trailing fill
    size_t fs = 0;
    int64_t len = mxflib::ReadBER(p + 16, left - 16, &fs, 9);
    if (len < 0) return;
    uint64_t step = 16 + fs + static_cast<uint64_t>(len);
    if (step >= left) return;
    p += step;
  }
}

bool MxfFreeAssetEntries(MxfOwnIndex& index)
{
  if (index.segments) {
    for (int32_t i = index.segmentCount; i-- > 0;) FreeRecord(index.segments[i]);
    KVFree(index.segments);
    // Clearing the pointer lets the destructor run after an explicit call without freeing the list
    // twice.
    index.segments = nullptr;
  }
  return true;
}

bool MxfLookupOwnIndex(const MxfOwnIndex& index, int64_t eu, MxfOwnIndexEntry* out)
{
  if (!index.segments || index.segmentCount <= 0 || eu < 0) return false;
  // Records are contiguous and in ascending order (the merge rule), so the
  // first with start > eu is found by halving.
  int32_t lo = 0, hi = index.segmentCount;
  // With starts 0, 100 and 250, edit unit 120 ends with lo at 2, so record 1 is used with entry
  // 20.
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (index.segments[mid]->startPosition <= eu) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return false;
  const MxfIndexSegment* s = index.segments[lo - 1];
  int64_t i = eu - s->startPosition;
  // entryCount alone does not suffice: after a failed allocation it still holds the declared count
  // while the arrays are null.
  if (i >= s->duration || i >= static_cast<int64_t>(s->entryCount) || !s->streamOffsets) return false;
  if (out) {
    out->streamOffset = s->streamOffsets[i];
    out->flags = s->flags[i];
    out->keyFrameOffset = s->keyFrameOffsets[i];
    out->temporalOffset = s->temporalOffsets[i];
    out->segment = lo - 1;
  }
  return true;
}
