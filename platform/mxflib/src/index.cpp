// Index table segments and the look-up by edit unit.
#include "mxflib.h"

#include <iterator>

namespace mxflib {

// Reads the segment's tag and length items in one pass, then decodes the two arrays. It returns
// true once at least one item was read, so a caller may get a segment whose arrays are empty
// because their headers didn't fit.
bool ParseIndexSegmentValue(const uint8_t* value, size_t size, IndexSegment& out)
{
  out = IndexSegment();
  ByteReader r(value, size);
  const uint8_t* entries = nullptr;
  size_t entriesLen = 0;
  const uint8_t* deltas = nullptr;
  size_t deltasLen = 0;
  bool any = false;
  while (r.Remaining() >= 4) {
    uint16_t tag = r.U16();
    size_t len = r.U16();
    // A 2-byte length can't describe a long array, so the true size is worked out from the count
    // and element size at its start. For example, 6000 entries of 11 bytes need 66008 bytes. The
    // product of two 32-bit numbers plus 8 still fits in 64 bits.
    if (len == 0xffff && r.Remaining() >= 8) {
      ByteReader a(r.Here(), r.Remaining());
      uint64_t need = uint64_t(a.U32()) * a.U32() + 8;
      if (need > len && need <= r.Remaining()) len = static_cast<size_t>(need);
    }
    const uint8_t* v = r.Bytes(len);
    if (!v) break;
    // A reader confined to this item keeps a short value from taking bytes of the next one.
    ByteReader iv(v, len);
    any = true;
    switch (tag) {
    case 0x3f05: out.EditUnitByteCount = iv.U32(); break;
    case 0x3f06: out.IndexSID = iv.U32(); break;
    case 0x3f07: out.BodySID = iv.U32(); break;
    case 0x3f08: out.SliceCount = iv.U8(); break;
    case 0x3f0e: out.PosTableCount = iv.U8(); break;
    case 0x3f0b:
      out.EditRateNum = static_cast<int32_t>(iv.U32());
      out.EditRateDen = static_cast<int32_t>(iv.U32());
      break;
    case 0x3f0c: out.StartPosition = static_cast<Position>(iv.U64()); break;
    case 0x3f0d: out.Duration = static_cast<Length>(iv.U64()); break;
    // The arrays are only remembered here, because the layout of index entries depends on
    // SliceCount and PosTableCount, which may come later in the set.
    case 0x3f09: deltas = v; deltasLen = len; break;
    case 0x3f0a: entries = v; entriesLen = len; break;
    default: break;
    }
  }
  if (!any) return false;
  if (deltas) {
    ByteReader d(deltas, deltasLen);
    uint32_t count = d.U32();
    uint32_t esize = d.U32();
    // Six bytes are the position table index, the slice and the 4-byte delta. Dividing the
    // remaining size bounds count before the resize, so a huge count can't cause a huge
    // allocation.
    if (d.Ok() && esize >= 6 && count <= d.Remaining() / esize) {
      out.DeltaArray.resize(count);
      for (auto& e : out.DeltaArray) {
        ByteReader one(d.Bytes(esize), esize);
        e.PosTableIndex = static_cast<int8_t>(one.U8());
        e.Slice = one.U8();
        e.ElementDelta = one.U32();
      }
    }
  }
  if (entries) {
    ByteReader d(entries, entriesLen);
    uint32_t count = d.U32();
    uint32_t esize = d.U32();
    // An entry has 11 fixed bytes, then 4 for each slice and 8 for each position table entry: two
    // slices and one table entry make 27.
    size_t need = 11 + size_t(out.SliceCount) * 4 + size_t(out.PosTableCount) * 8;
    if (d.Ok() && esize >= 11 && count <= d.Remaining() / esize) {
      out.Entries.resize(count);
      // If the entries are too small for the declared slices, the fixed part is still read and
      // SliceOffsets stays empty, which Lookup tests for.
      bool slices = out.SliceCount > 0 && esize >= need;
      if (slices) out.SliceOffsets.resize(size_t(count) * out.SliceCount);
      for (uint32_t i = 0; i < count; ++i) {
        ByteReader one(d.Bytes(esize), esize);
        IndexEntry& e = out.Entries[i];
        e.TemporalOffset = static_cast<int8_t>(one.U8());
        e.KeyFrameOffset = static_cast<int8_t>(one.U8());
        e.Flags = one.U8();
        e.StreamOffset = one.U64();
        if (slices)
          for (uint8_t s = 0; s < out.SliceCount; ++s) out.SliceOffsets[size_t(i) * out.SliceCount + s] = one.U32();
      }
    }
  }
  return true;
}

bool IndexSegmentFromObject(const MDObject& obj, IndexSegment& out)
{
  return ParseIndexSegmentValue(obj.GetData().data(), obj.GetData().size(), out);
}

bool IndexTable::AddSegment(const MDObject& segment)
{
  IndexSegment s;
  if (!IndexSegmentFromObject(segment, s)) return false;
  return AddSegment(std::move(s));
}

// Adds a segment that can locate edit units, by constant size or by entries. False may still have
// had an effect: a segment with only delta entries supplies the table's default deltas.
bool IndexTable::AddSegment(IndexSegment s)
{
  if (s.EditUnitByteCount == 0 && s.Entries.empty()) {
    // A segment of delta entries only still describes the elements.
    if (m_baseDelta.empty() && !s.DeltaArray.empty()) m_baseDelta = s.DeltaArray;
    return false;
  }
  if (s.StartPosition < 0) return false;
  // Entries beyond the declared duration are not used; a missing duration
  // is taken from the entries.
  if (!s.Entries.empty() && (s.Duration <= 0 || s.Duration > static_cast<Length>(s.Entries.size())))
    s.Duration = static_cast<Length>(s.Entries.size());
  if (m_baseDelta.empty() && !s.DeltaArray.empty()) m_baseDelta = s.DeltaArray;
  // The first non-zero value is kept for the whole table; later segments don't change it.
  if (s.EditUnitByteCount && !m_editUnitByteCount) m_editUnitByteCount = s.EditUnitByteCount;
  if (s.EditRateNum && s.EditRateDen && !m_rateNum) {
    m_rateNum = s.EditRateNum;
    m_rateDen = s.EditRateDen;
  }
  if (s.EditUnitByteCount) {
    // Constant-size segments follow one another in the stream.
    s.StreamBase = uint64_t(s.StartPosition) * s.EditUnitByteCount;
    // lower_bound followed by a step back gives a segment that starts strictly earlier, so a
    // repeated segment isn't based on the one it replaces. If the earlier one starts at 0 with
    // 1000 bytes per unit, a segment starting at 100 gets base 100000 whatever its own unit size.
    // The base is set once, from segments already held, so add them in ascending order.
    auto prev = m_segments.lower_bound(s.StartPosition);
    if (prev != m_segments.begin()) {
      --prev;
      const IndexSegment& p = prev->second;
      if (p.EditUnitByteCount && p.Duration > 0)
        s.StreamBase = p.StreamBase + uint64_t(s.StartPosition - p.StartPosition) * p.EditUnitByteCount;
    }
  }
  // A segment with the same start replaces the earlier one.
  m_segments[s.StartPosition] = std::move(s);
  return true;
}

// Picks the last segment starting at or before eu, then checks that eu lies inside it. A
// constant-size segment without a duration is open-ended.
const IndexSegment* IndexTable::Find(Position eu) const
{
  auto it = m_segments.upper_bound(eu);
  if (it == m_segments.begin()) return nullptr;
  --it;
  const IndexSegment& s = it->second;
  if (s.Duration > 0 && eu >= s.StartPosition + s.Duration) return nullptr;
  if (s.Duration <= 0 && !s.EditUnitByteCount) return nullptr;
  return &s;
}

IndexPosPtr IndexTable::Lookup(Position eu, int subItem, bool reorder) const
{
  if (eu < 0) return nullptr;
  const IndexSegment* s = Find(eu);
  if (!s) return nullptr;
  auto pos = std::make_shared<IndexPos>();
  pos->ThisPos = eu;
  const std::vector<DeltaEntry>& delta = s->DeltaArray.empty() ? m_baseDelta : s->DeltaArray;
  // Sub-item 0, or one beyond the array, gets no delta and yields the start of the edit unit.
  const DeltaEntry* de = subItem > 0 && static_cast<size_t>(subItem) < delta.size() ? &delta[subItem] : nullptr;
  if (s->EditUnitByteCount) {
    pos->Location = static_cast<Position>(s->StreamBase + uint64_t(eu - s->StartPosition) * s->EditUnitByteCount);
    if (de) {
      pos->Location += de->ElementDelta;
      pos->Offset = true;
    }
    pos->Exact = true;
    pos->Flags = 0x80;  // every edit unit of constant-size essence is a random access point
    pos->KeyLocation = pos->Location;
    return pos;
  }
  const Length n = static_cast<Length>(s->Entries.size());
  // The index is in range: Find checked eu against Duration, and AddSegment limited Duration to
  // the number of entries.
  Length idx = eu - s->StartPosition;
  pos->TemporalOffset = s->Entries[static_cast<size_t>(idx)].TemporalOffset;
  if (reorder) {
    // The offset leads from the requested unit to the entry where it is stored: index 1 with
    // offset 2 uses entry 3. If that falls outside this segment, the unshifted entry is used and
    // the result is marked as not exact.
    Length stored = idx + pos->TemporalOffset;
    if (stored >= 0 && stored < n) {
      idx = stored;
    } else {
      pos->OtherPos = true;
    }
  }
  const IndexEntry& e = s->Entries[static_cast<size_t>(idx)];
  pos->Location = static_cast<Position>(e.StreamOffset);
  pos->Flags = e.Flags;
  pos->KeyFrameOffset = e.KeyFrameOffset;
  if (de) {
    // Slice 0 starts with the edit unit and has no stored offset, hence the minus one. With two
    // slices, entry 3 and slice 1 read element 6.
    if (de->Slice > 0 && de->Slice <= s->SliceCount && !s->SliceOffsets.empty())
      pos->Location += s->SliceOffsets[static_cast<size_t>(idx) * s->SliceCount + de->Slice - 1];
    pos->Location += de->ElementDelta;
    pos->Offset = true;
  }
  // The key frame offset counts from the entry used, after any reordering. A key frame outside
  // this segment leaves KeyLocation unset here.
  Length key = idx + e.KeyFrameOffset;
  if (key >= 0 && key < n) pos->KeyLocation = static_cast<Position>(s->Entries[static_cast<size_t>(key)].StreamOffset);
  pos->Exact = !pos->OtherPos;
  return pos;
}

// This is the furthest end of the segments, not the sum of their durations, so gaps count.
// Open-ended segments add nothing.
Length IndexTable::TotalDuration() const
{
  Length end = 0;
  for (const auto& kv : m_segments)
    if (kv.second.Duration > 0 && kv.second.StartPosition + kv.second.Duration > end)
      end = kv.second.StartPosition + kv.second.Duration;
  return end;
}

// The defaults must be reset along with the segments, since AddSegment only fills them while they
// are empty or zero.
void IndexTable::Clear()
{
  m_segments.clear();
  m_baseDelta.clear();
  m_editUnitByteCount = 0;
  m_rateNum = m_rateDen = 0;
}

}  // namespace mxflib
