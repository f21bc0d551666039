// Partitions: header metadata, index table area and the essence start.
#include "mxflib.h"
#include "messages.h"

#include <algorithm>

namespace mxflib {

namespace {
// Largest header metadata read in one call.
constexpr Length kHeldMetadataMax = Length(16) << 20;
}  // namespace

// Shares ownership of the file, so the file object lives as long as its partitions. packEnd is the
// position just behind the pack's value.
Partition::Partition(MXFFilePtr file, MDObjectPtr pack, Position pos, Position packEnd)
    : m_file(std::move(file)), m_pack(std::move(pack)), m_pos(pos), m_packEnd(packEnd)
{
}

bool Partition::IsFooter() const { return IsFooterPartitionKey(GetKey().b); }

// Returns the position of the first KLV from pos on that is not fill, or pos itself when there is
// nothing to skip. It moves the file position, so callers must seek to the result.
Position Partition::SkipFill(Position pos, Position limit)
{
  // Fill KLVs only; anything else (or damage) stops the skip.
  for (size_t guard = 0; guard < 4096 && pos < limit; ++guard) {
    if (m_file->Seek(pos) != 0) break;
    UL key;
    if (!m_file->ReadKey(key) || !IsFillKey(key.b)) break;
    Length len = m_file->ReadBER();
    if (len < 0) break;
    Position next = m_file->Tell() + len;
    if (next > limit) break;
    pos = next;
  }
  return pos;
}

// HeaderByteCount is counted from here, so the fill behind the pack is not part of it.
Position Partition::HeaderStart() { return SkipFill(m_packEnd, m_file->Size()); }

MDObjectPtr Partition::FindFirst(const std::string& typeName) const
{
  for (const auto& o : m_metadata)
    if (o->IsA(typeName)) return o;
  return nullptr;
}

// Drops the earlier result and reads the header metadata again, returning the number of objects
// kept. The primer and fill are not counted.
size_t Partition::ReadMetadata()
{
  m_metadata.clear();
  m_primer.reset();
  m_objects = std::make_shared<ObjectMap>();
  Length hbc = GetInt64("HeaderByteCount");
  if (hbc <= 0) return 0;
  Position start = HeaderStart();
  // A byte count beyond the end of the file is cut, so a truncated file still yields its first
  // sets.
  Position end = start + std::min<Length>(hbc, m_file->Size() - start);
  Position at = start;
  auto primer = std::make_shared<Primer>();
  // The header metadata in one read: its sets are parsed KLV by KLV.
  if (end > start && end - start <= kHeldMetadataMax) m_file->Hold(start, static_cast<size_t>(end - start));
  while (at < end) {
    if (m_file->Seek(at) != 0) break;
    UL key;
    if (!m_file->ReadKey(key)) break;
    Length len = m_file->ReadBER();
    if (len < 0 || len > end - m_file->Tell()) {
      // Damaged: what was read so far is kept.
      LibError("MXF file %s: header metadata damaged at %lld\n", m_file->Name().c_str(), static_cast<long long>(at));
      break;
    }
    Position value = m_file->Tell();
    if (IsPrimerKey(key.b)) {
      DataChunk v = m_file->Read(static_cast<size_t>(len));
      if (!primer->Parse(v.data(), v.size())) break;
      // Local sets from here on are parsed with this primer; any that came earlier got a null one.
      m_primer = primer;
    } else if (IsFillKey(key.b)) {
      // nothing
    } else {
      DataChunk v = m_file->Read(static_cast<size_t>(len));
      if (static_cast<Length>(v.size()) != len) break;
      MDObjectPtr obj;
      if (IsLocalSetKey(key.b) || IsAafRootKey(key.b)) {
        obj = ParseLocalSet(key, v.data(), v.size(), m_primer.get(), m_objects);
      } else {
        obj = std::make_shared<MDObject>();
        obj->SetUL(key);
        obj->SetValue(v.data(), v.size());
      }
      obj->SetLocation(at);
      m_metadata.push_back(std::move(obj));
    }
    // Computed from the value's start, not from Tell(), because the value of a fill is not read.
    at = value + len;
  }
  return m_metadata.size();
}

// Returns the raw index area, cut at the end of the file, or an empty chunk when the pack
// announces none or its counts do not fit.
DataChunk Partition::ReadIndexChunk()
{
  Length ibc = GetInt64("IndexByteCount");
  if (ibc <= 0) return {};
  Position start = HeaderStart();
  Length hbc = GetInt64("HeaderByteCount");
  if (hbc < 0 || hbc > m_file->Size() - start) return {};
  start += hbc;
  if (hbc > 0) start = SkipFill(start, m_file->Size());
  if (m_file->Seek(start) != 0) return {};
  Length n = std::min<Length>(ibc, m_file->Size() - start);
  return m_file->Read(static_cast<size_t>(n));
}

MDObjectList Partition::ReadIndex()
{
  MDObjectList out;
  DataChunk chunk = ReadIndexChunk();
  ByteReader r(chunk.data(), chunk.size());
  // 17 bytes are the least a KLV can take: a 16-byte key and one length byte.
  while (r.Remaining() >= 17) {
    const uint8_t* key = r.Bytes(16);
    size_t fs = 0;
    Length len = mxflib::ReadBER(r.Here(), r.Remaining(), &fs);
    if (len < 0 || !r.Skip(fs) || static_cast<Length>(r.Remaining()) < len) break;
    const uint8_t* v = r.Bytes(static_cast<size_t>(len));
    if (IsIndexSegmentKey(key)) {
      UL k(key);
      // IsIndexSegmentKey accepts 0x53 and 0x13 here; ParseLocalSet gets the same key for both.
      k.b[5] = 0x53;
      auto seg = ParseLocalSet(k, v, static_cast<size_t>(len), m_primer.get(), nullptr);
      seg->SetValue(v, static_cast<size_t>(len));  // kept whole for the index table
      out.push_back(std::move(seg));
    }
  }
  return out;
}

// Steps over the header metadata, the index area and the fill behind each. With the header at 512,
// 4096 metadata bytes, 1024 index bytes and no fill, the essence starts at 5632. Returns -1 if a
// count is negative or passes the end of the file.
int Partition::SeekEssence()
{
  Position start = HeaderStart();
  Length hbc = GetInt64("HeaderByteCount");
  Length ibc = GetInt64("IndexByteCount");
  if (hbc < 0 || ibc < 0 || hbc > m_file->Size() - start) return -1;
  Position at = start + hbc;
  if (hbc > 0) at = SkipFill(at, m_file->Size());
  if (ibc > m_file->Size() - at) return -1;
  at += ibc;
  if (ibc > 0) at = SkipFill(at, m_file->Size());
  return m_file->Seek(at);
}

}  // namespace mxflib
