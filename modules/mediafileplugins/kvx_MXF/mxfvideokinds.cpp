// Video frames by essence kind: where frame n's picture bytes lie. Each
// kind lays its pictures out in its own way (constant-size packages from
// the essence start, frame-wrapped elements found through the index, clip
// wrapping, field pairs); every plan is bounded by the file.
#include "mxfvideokinds.h"

#include "kvaudio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mxflib;

namespace {

bool PictureKey(const UL& k) { return k.b[12] == 0x05 || k.b[12] == 0x15 || k.b[12] == 0x18; }

constexpr int64_t kUsableMax = 0x7FFFFFFE;

// The KLV at `at`: value position and a usable length lying in the file.
bool KlvAt(MxfParseState& s, int64_t at, int64_t* value, uint32_t* size)
{
  MXFFile& f = *s.m_mxfFile;
  UL key;
  if (at < 0 || f.Seek(at) != 0 || !f.ReadKey(key)) return false;
  Length len = f.ReadBER();
  if (len < 1 || len > kUsableMax) return false;
  *value = f.Tell();
  *size = static_cast<uint32_t>(len);
  return *value + len <= f.Size();
}

// Learns, once, where the data of a kind begins: the first element at
// `at` gives its value position, the end of its value and its length.
bool FirstRead(MxfParseState& s, int64_t at)
{
  if (s.m_videoFirstRead) return true;
  MXFFile& f = *s.m_mxfFile;
  UL key;
  if (at < 0 || f.Seek(at) != 0 || !f.ReadKey(key)) return false;
  Length len = f.ReadBER();
  if (len <= 0) return false;  // 0, or all ones: incomplete or past the file
  s.m_videoDelta = f.Tell();
  s.m_videoFirstEnd = std::min<int64_t>(f.Tell() + len, f.Size());
  s.m_videoFirstLength = static_cast<uint32_t>(std::min<Length>(len, 0xFFFFFFFF));
  s.m_videoFirstRead = 1;
  return true;
}

// A run of `size` bytes from `at`, cut at the end of the file; false when
// nothing of it is in the file.
bool Span(const MxfParseState& s, int64_t at, uint64_t size, MxfVideoPart* out)
{
  const int64_t fileSize = s.m_mxfFile->Size();
  if (at < 0 || at >= fileSize || size == 0) return false;
  uint64_t room = static_cast<uint64_t>(fileSize - at);
  out->at = at;
  out->size = static_cast<uint32_t>(std::min<uint64_t>({size, room, uint64_t(kUsableMax)}));
  return true;
}

bool ValuePart(MxfParseState& s, int64_t u, MxfVideoPart* out)
{
  return MxfEditUnitValue(s, u, &out->at, &out->size);
}

// Constant-size packages from the first element's value (plus the fixed
// element offset): E bytes at D + n·E.
int32_t ConstantFromFirst(MxfParseState& s, uint32_t n, uint64_t skip, MxfVideoPlan* p)
{
  const uint32_t e = s.m_editUnitBytes;
  if (!e || !FirstRead(s, s.m_firstEssencePos)) return -1;
  int64_t d = s.m_videoDelta + s.m_elementOffset;
  if (skip >= e) return -1;
  if (!Span(s, d + int64_t(n) * e + int64_t(skip), e - skip, &p->part[0])) return -1;
  p->parts = 1;
  return 0;
}

void RefFromParts(MxfVideoPlan* p)
{
  p->refAt = p->part[0].at;
  uint64_t n = 0;
  for (int i = 0; i < p->parts; ++i) n += p->part[i].size;
  p->refSize = static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFF));
}

// File position of stream offset `offset` of body stream `sid`: the body
// partition holding it (partitions in stream and body-offset order, as the
// edit-unit look-up keeps them).
bool StreamPosition(const MxfParseState& s, uint32_t sid, int64_t offset, int64_t* pos)
{
  auto it = std::upper_bound(s.m_bodyOrder.begin(), s.m_bodyOrder.end(), std::make_pair(sid, offset),
                             [&](const std::pair<uint32_t, int64_t>& key, size_t i) {
                               const auto& r = s.m_partitions[i];
                               return key.first != r.bodySID ? key.first < r.bodySID : key.second < r.bodyOffset;
                             });
  if (it == s.m_bodyOrder.begin()) return false;
  const MxfPartitionRecord& r = s.m_partitions[*(it - 1)];
  if (r.bodySID != sid || r.bodyOffset > offset) return false;
  *pos = r.essenceStart + (offset - r.bodyOffset);
  return true;
}

// Stream offset of edit unit u through the index in use; -1 without one.
int64_t StreamOffset(const MxfParseState& s, int64_t u)
{
  if (u < 0) return -1;
  MxfOwnIndexEntry e{};
  if (s.m_ownIndex.segmentCount > 0) return MxfLookupOwnIndex(s.m_ownIndex, u, &e) ? int64_t(e.streamOffset) : -1;
  if (s.m_ownIndex.editUnitByteCount) return u * s.m_ownIndex.editUnitByteCount;
  if (s.m_indexTable)
    if (auto pos = s.m_indexTable->Lookup(u, 0, false))
      if (pos->Exact) return pos->Location;
  return -1;
}

// Body stream the index describes (as the edit-unit look-up takes it).
uint32_t PackageStream(const MxfParseState& s)
{
  if (s.m_ownIndex.bodySID && (s.m_ownIndex.segmentCount > 0 || s.m_ownIndex.editUnitByteCount))
    return s.m_ownIndex.bodySID;
  if (s.m_indexTable && !s.m_indexTable->Segments().empty() && s.m_indexTable->Segments().begin()->second.BodySID)
    return s.m_indexTable->Segments().begin()->second.BodySID;
  return s.m_partition ? s.m_partition->GetUInt("BodySID") : s.m_bodySID;
}

bool PartitionKey(const UL& k)
{
  static const uint8_t p[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
  return std::memcmp(k.b, p, 13) == 0 && k.b[13] >= 2 && k.b[13] <= 4;
}

// Keys and lengths of a byte buffer, read as the file's are.
struct MemoryKlv {
  const uint8_t* bytes;
  int64_t size;
  int64_t pos = 0;
  int Seek(int64_t p)
  {
    if (p < 0 || p > size) return -1;
    pos = p;
    return 0;
  }
  int64_t Tell() const { return pos; }
  size_t Read(uint8_t* d, size_t n)
  {
    size_t k = static_cast<size_t>(std::min<int64_t>(int64_t(n), size - pos));
    std::memcpy(d, bytes + pos, k);
    pos += int64_t(k);
    return k;
  }
  bool ReadKey(UL& k)
  {
    if (size - pos < 16) return false;
    std::memcpy(k.b, bytes + pos, 16);
    pos += 16;
    return true;
  }
  Length ReadBER()
  {
    if (pos >= size) return -1;
    size_t n = 1;
    if (bytes[pos] >= 0x80) {
      size_t more = bytes[pos] & 0x7f;
      if (more == 0 || more > 8 || int64_t(more) >= size - pos) return -1;
      n += more;
    }
    Length len = mxflib::ReadBER(bytes + pos, n);
    if (len < 0 || len > size - pos - int64_t(n)) return -1;
    pos += int64_t(n);
    return len;
  }
};

// One walk over the KLVs of a content package from start to end: the first
// picture, up to 34 sound elements and the first data element. The walk
// ends at a key that is no SMPTE label, a partition pack, an element that
// runs out of the package, more than 16 empty items in a row, or the end.
// A sound element longer than kSoundLengthLimit is taken to be `soundBytes`
// long (the unit's samples in the stream's layout) when that is known.
constexpr Length kSoundLengthLimit = 599999;

template <class Source>
void WalkPackage(Source& f, int64_t start, int64_t end, MxfParseState::VideoPackage& c, uint32_t soundBytes = 0)
{
  int64_t at = start;
  int zeroRun = 0;
  while (at + 17 <= end) {
    UL key;
    if (f.Seek(at) != 0 || !f.ReadKey(key)) break;
    if (key.b[0] != 0x06 || key.b[1] != 0x0e || key.b[2] != 0x2b || key.b[3] != 0x34 || PartitionKey(key)) break;
    const uint8_t t = key.b[12];
    const int64_t berAt = f.Tell();
    Length len = f.ReadBER();
    if ((t == 0x06 || t == 0x16) && soundBytes && (len < 0 || len > kSoundLengthLimit)) {
      // The coded length is not believed (it may even pass the file's end):
      // skip its bytes and take the unit's sound.
      uint8_t first = 0;
      if (f.Seek(berAt) != 0 || f.Read(&first, 1) != 1 || first == 0x80 || (first > 0x80 && first - 0x80 > 8)) break;
      const int64_t coded = first < 0x80 ? 1 : 1 + (first - 0x80);
      if (f.Seek(berAt + coded) != 0) break;
      len = soundBytes;
    }
    if (len < 0) break;
    int64_t value = f.Tell();
    if (value + len > end) break;
    const uint32_t n32 = static_cast<uint32_t>(std::min<Length>(len, kUsableMax));
    if ((t == 0x05 || t == 0x15 || t == 0x18 || t == 0x19) && c.picture < 0 && len > 0) {
      c.picture = value;
      c.pictureLength = n32;
    } else if ((t == 0x06 || t == 0x16) && c.sounds < c.kSounds) {
      c.sound[c.sounds] = value;
      c.soundLength[c.sounds++] = n32;
    } else if ((t == 0x07 || t == 0x17) && c.anc < 0) {
      c.anc = value;
      c.ancLength = n32;
    }
    zeroRun = len == 0 ? zeroRun + 1 : 0;
    if (zeroRun > 16) break;
    at = value + len;
  }
}

}  // namespace

bool MxfScanPackageBytes(const uint8_t* bytes, size_t length, MxfParseState::VideoPackage* out)
{
  *out = MxfParseState::VideoPackage();
  if (!bytes) return false;
  MemoryKlv m{bytes, static_cast<int64_t>(std::min<size_t>(length, size_t(INT64_MAX)))};
  WalkPackage(m, 0, m.size, *out);
  out->end = m.size;
  return out->picture >= 0 || out->sounds > 0 || out->anc >= 0;
}

bool MxfFindDataElement(MxfParseState& s, int64_t n, int64_t* value, uint32_t* length)
{
  if (!MxfScanContentPackage(s, n) || s.m_videoPackage.anc < 0 || s.m_videoPackage.ancLength == 0) return false;
  *value = s.m_videoPackage.anc;
  *length = s.m_videoPackage.ancLength;
  return true;
}

bool MxfUsesPackageReader(const MxfParseState& s)
{
  return (s.m_essenceKind == 3 || s.m_essenceKind == 16) && s.m_useNewIndex && !s.m_videoTrackFile &&
         s.m_audio.fccHandler != 0x61632D33u;
}

namespace {

// Where content package n begins and ends, through the index.
bool IndexedPackage(MxfParseState& s, int64_t n, int64_t* startOut, int64_t* endOut)
{
  const int64_t a = StreamOffset(s, n);
  if (a < 0) return false;
  const int64_t b = StreamOffset(s, n + 1);
  if (s.m_bodyOrder.empty()) {
    // Body partitions in stream and body-offset order, as the edit-unit
    // look-up orders them.
    for (size_t i = 0; i < s.m_partitionFill && i < s.m_partitions.size(); ++i)
      if (s.m_partitions[i].bodySID && s.m_partitions[i].essenceStart > 0) s.m_bodyOrder.push_back(i);
    std::stable_sort(s.m_bodyOrder.begin(), s.m_bodyOrder.end(), [&](size_t x, size_t y) {
      const auto& l = s.m_partitions[x];
      const auto& r = s.m_partitions[y];
      return l.bodySID != r.bodySID ? l.bodySID < r.bodySID : l.bodyOffset < r.bodyOffset;
    });
  }
  MXFFile& f = *s.m_mxfFile;
  const int64_t pad = 512;
  int64_t& start = *startOut;
  int64_t& end = *endOut;
  const uint32_t sid = PackageStream(s);
  if (!StreamPosition(s, sid, a + (s.m_unitPadding ? pad * n : 0), &start)) return false;
  // The last package ends where its stream does: the walk stops at the
  // next partition pack or the end of the file.
  const bool last = b < 0 || !StreamPosition(s, sid, b + (s.m_unitPadding ? pad * (n + 1) : 0), &end);
  if (last) end = f.Size();
  if (n == 0 && !last && !s.m_unitPadding && f.Seek(end) == 0) {
    // Sixteen zero bytes where the next key should begin: 512 bytes of
    // padding follow every edit unit.
    uint8_t next[16];
    if (f.Read(next, 16) == 16 && std::all_of(next, next + 16, [](uint8_t x) { return x == 0; })) {
      s.m_unitPadding = 1;
      end += pad;
    }
  }
  return true;
}

}  // namespace

bool MxfIndexedPackageBytes(MxfParseState& s, int64_t n, uint64_t* bytes)
{
  int64_t start = 0, end = 0;
  if (!s.m_mxfFile || n < 0 || !s.m_walkedUnits.empty() || !IndexedPackage(s, n, &start, &end) || end <= start)
    return false;
  *bytes = static_cast<uint64_t>(end - start);
  return true;
}

bool MxfScanContentPackage(MxfParseState& s, int64_t n)
{
  MxfParseState::VideoPackage& c = s.m_videoPackage;
  if (c.unit == n && n >= 0) return true;
  c = MxfParseState::VideoPackage();
  if (!s.m_mxfFile || n < 0) return false;
  MXFFile& f = *s.m_mxfFile;
  int64_t start = 0, end = 0;
  if (!s.m_walkedUnits.empty()) {
    // No index: the packages the walk at open found.
    if (uint64_t(n) >= s.m_walkedUnits.size()) return false;
    start = s.m_walkedUnits[size_t(n)].start;
    end = s.m_walkedUnits[size_t(n)].end;
  } else if (!IndexedPackage(s, n, &start, &end)) {
    return false;
  }
  if (end <= start || end > f.Size()) return false;
  // The unit's sound in the stream's layout, for sound lengths past belief.
  uint32_t soundBytes = 0;
  const XJQAUDIO& sound = s.m_audio;
  if (sound.wfx.channels && sound.wfx.bitsPerSample && s.m_video.scale) {
    const uint32_t rate = static_cast<uint32_t>(double(s.m_video.rate) / s.m_video.scale);
    const uint32_t frameBytes = uint32_t(sound.wfx.channels) * ((uint32_t(sound.wfx.bitsPerSample) + 7) / 8);
    audSamplesPerFrame48kHz(static_cast<uint32_t>(n), rate, frameBytes, &soundBytes, nullptr);
  }
  // The package in one read: the walk's keys and lengths, then its picture
  // and sound, come from it.
  if (end - start <= kHeldPackageMax) f.Hold(start, static_cast<size_t>(end - start));
  WalkPackage(f, start, end, c, soundBytes);
  if (c.picture < 0 && c.sounds == 0 && c.anc < 0) return false;
  c.unit = n;
  c.start = start;
  c.end = end;
  return true;
}

void MxfResetVideoReaders(MxfParseState& s)
{
  s.m_videoFirstRead = 0;
  s.m_videoDelta = s.m_videoFirstEnd = 0;
  s.m_videoFirstLength = 0;
  s.m_editUnitShift = 0;
  s.m_skipShiftOnce = 0;
  s.m_videoPackage = MxfParseState::VideoPackage();
  s.m_unitPadding = 0;
  s.m_videoRunStart = 0;
  s.m_bodyOrder.clear();  // the look-up's partition order of the previous file
}

int64_t MxfLookupEditUnit(MxfParseState& s, int64_t u, uint32_t* size)
{
  if (size) *size = 0;
  if (u != 0 && s.m_editUnitShift != 0) {
    if (s.m_skipShiftOnce) s.m_skipShiftOnce = 0;
    else u += s.m_editUnitShift;
  }
  if (u < 0) return -1;
  return MxfLocateEditUnit(s, u, size);
}

int64_t MxfLookupEditUnit(MxfParseState& s, int64_t u, int subItem, uint32_t* flags)
{
  (void)subItem;
  int64_t shifted = u;
  if (u != 0 && s.m_editUnitShift != 0 && !s.m_skipShiftOnce) shifted += s.m_editUnitShift;
  int64_t at = MxfLookupEditUnit(s, u, nullptr);
  if (flags && shifted >= 0) *flags = MxfFrameTypeBits(s, shifted, *flags, s.m_videoRunStart);
  return at;
}

bool MxfEditUnitValue(MxfParseState& s, int64_t u, int64_t* value, uint32_t* size)
{
  if (!s.m_mxfFile) return false;
  uint32_t n = 0;
  int64_t at = MxfLookupEditUnit(s, u, &n);
  if (at < 0 || n == 0) return false;
  MXFFile& f = *s.m_mxfFile;
  // Frame wrapping names the element's key; clip wrapping the frame's first
  // byte inside the one element.
  if (f.Seek(at) != 0) return false;
  UL key;
  if (f.ReadKey(key) && PictureKey(key)) {
    Length len = f.ReadBER();
    if (len >= 0 && static_cast<uint64_t>(len) == n) at = f.Tell();
  }
  if (n > kUsableMax || at + int64_t(n) > f.Size()) return false;
  *value = at;
  *size = n;
  return true;
}

uint32_t MxfFrameTypeBits(const MxfParseState& s, int64_t u, uint32_t word, int64_t runStart)
{
  uint8_t f = 0;
  int keyOffset = 0;
  MxfOwnIndexEntry e{};
  if (s.m_ownIndex.segmentCount > 0 && MxfLookupOwnIndex(s.m_ownIndex, u, &e)) {
    f = e.flags;
    keyOffset = e.keyFrameOffset;
  } else if (s.m_indexTable) {
    if (auto pos = s.m_indexTable->Lookup(u, 0, false)) {
      f = pos->Flags;
      keyOffset = pos->KeyFrameOffset;
    }
  }
  uint32_t bit = 0x10000000u;
  if ((f & 3) == 3 || f == 0x30) bit = 0x20000000u;
  else if ((f & 2) || f == 0x20) bit = 0x80000000u;
  uint32_t out = (word & 0x4BFFFFFFu) | bit;
  // A bidirectionally predicted frame read before its key frame in this run
  // of reads cannot be shown on its own.
  if (s.m_essenceKind == 19) keyOffset /= 2;
  if (bit == 0x20000000u && u - runStart < std::abs(keyOffset)) out |= 0x04000000u;
  return out;
}

void MxfFieldUnits(const MxfParseState& s, bool standardDefinition, uint32_t n, int64_t* first, int64_t* second)
{
  const bool allowMissing =
      !s.m_ownWriter && (standardDefinition ? s.m_allowFirstFieldMissingSD != 0 : s.m_allowFirstFieldMissingHD != 0);
  if (!allowMissing) {
    *first = 2 * int64_t(n);
    *second = *first + 1;
  } else if (n == 0) {
    *first = 0;
    *second = -1;
  } else {
    *first = 2 * int64_t(n) - 1;
    *second = *first + 1;
  }
}

int32_t MxfPlanVideoFrame(MxfParseState& s, uint32_t n, const MxfVideoOptions& o, MxfVideoPlan* p)
{
  *p = MxfVideoPlan();
  if (!s.m_mxfFile || !s.m_mxfFile->IsOpen()) return -1;
  const int64_t S = s.m_firstEssencePos;
  const uint32_t E = s.m_editUnitBytes;
  const int64_t X = s.m_elementOffset;
  const int64_t N = n;
  // Constant-size layouts: frame n's package lies n·E bytes on, which must
  // be inside the file (both factors are 32-bit, the product fits 64 bits).
  const bool strideInFile = E != 0 && uint64_t(n) * E <= uint64_t(s.m_mxfFile->Size());
  if (s.m_frameHeaderSize) return MxfPlanMarkerFramedFrame(s, n, p);
  switch (s.m_essenceKind) {
  case 8:
  case 9:
  case 14:
  case 23:
  case 29:
    return -1;  // sound-only and data-only files

  case 1:
  case 2: {
    // D-10 and DV: a first element shorter than 255 bytes marks a
    // constant-size package whose picture is the element 512 bytes in.
    // A unit size only worked out from the file size is an average, not a
    // stride: there a short element is a short picture (a long GOP's).
    if (!ValuePart(s, N, &p->part[0])) return -1;
    if (p->part[0].size < 255 && E && !s.m_unitBytesFromSize) {
      if (!strideInFile) return -1;
      int64_t v = 0;
      uint32_t len = 0;
      if (!KlvAt(s, S + N * E, &v, &len)) return -1;
      if (!KlvAt(s, S + N * E + 512, &p->part[0].at, &p->part[0].size)) return -1;
    }
    p->parts = 1;
    p->typeUnit = N;
    RefFromParts(p);
    return 0;
  }

  case 4: {
    if (!FirstRead(s, S)) return -1;
    if (E) {
      if (!strideInFile || ConstantFromFirst(s, n, 0, p) != 0) return -1;
    } else {
      // Clip wrapping through the index; the last frame ends with the
      // first element's value.
      uint32_t size = 0;
      int64_t at = MxfLookupEditUnit(s, N, &size);
      if (at < 0) return -1;
      if (size == 0) size = s.m_videoFirstEnd > at ? static_cast<uint32_t>(std::min<int64_t>(s.m_videoFirstEnd - at, kUsableMax)) : 0;
      if (!Span(s, at, size, &p->part[0])) return -1;
      p->parts = 1;
      p->typeUnit = N;
    }
    RefFromParts(p);
    if (o.avcIntraHeader) {
      p->lead = kMxfAvcIntraHeaderBytes;
      p->leadIsAvcHeader = true;
    }
    return 0;
  }

  case 5: {
    // Avid private codecs: the first element's length is the frame's own
    // length unless the file is OP-Atom.
    if (!FirstRead(s, S) || !strideInFile) return -1;
    uint64_t len = E;
    if (!s.m_opAtom && s.m_videoFirstLength >= 129) len = s.m_videoFirstLength;
    if (!Span(s, s.m_videoDelta + X + N * E, len, &p->part[0])) return -1;
    p->parts = 1;
    RefFromParts(p);
    return 0;
  }

  case 6:
    if (!strideInFile || ConstantFromFirst(s, n, 0, p) != 0) return -1;
    RefFromParts(p);
    return 0;

  case 28:
    // The picture begins the descriptor's image offset into the package.
    if (!strideInFile || ConstantFromFirst(s, n, s.m_imageStartOffset, p) != 0) return -1;
    RefFromParts(p);
    return 0;

  case 7:
  case 22:
  case 24: {
    // Clip wrapping: the frame runs from its index position to the next
    // one, the last frame to the end of the element.
    if (!ValuePart(s, N, &p->part[0])) return -1;
    p->parts = 1;
    p->typeUnit = N;
    p->refIndexFlags = s.m_essenceKind == 24;
    RefFromParts(p);
    return 0;
  }

  case 10: {
    // AVC-Intra clip: the file's 512-byte header (the parameter sets)
    // before the first picture, handed in front of every frame: without it
    // a later frame is no H.264 picture a writer or decoder can take.
    if (!strideInFile) return -1;
    const int64_t first = S + X + 24;
    if (!Span(s, first + kMxfAvcIntraHeaderBytes + N * E, E, &p->part[0])) return -1;
    p->parts = 1;
    p->lead = kMxfAvcIntraHeaderBytes;
    p->leadAt = first;
    // The answer spans the same count, ending with the frame's last byte.
    p->refAt = first + N * E;
    p->refSize = E + kMxfAvcIntraHeaderBytes;
    return 0;
  }

  case 12:
  case 17:
  case 25: {
    if (!s.m_fieldPerEditUnit) {
      if (!ValuePart(s, N, &p->part[0])) return -1;
      p->parts = 1;
      p->typeUnit = N;
      RefFromParts(p);
      return 0;
    }
    int64_t u1 = 0, u2 = 0;
    MxfFieldUnits(s, o.standardDefinition, n, &u1, &u2);
    if (!ValuePart(s, u1, &p->part[0])) return -1;
    p->parts = 1;
    if (u2 >= 0) {
      if (!ValuePart(s, u2, &p->part[1])) return -1;
      p->parts = 2;
    } else {
      p->repeatFirst = true;
    }
    p->fieldPair = true;
    p->typeUnit = u1;
    // The answer names the field at edit unit 2n.
    MxfVideoPart ref;
    if (ValuePart(s, 2 * N, &ref)) {
      p->refAt = ref.at;
      p->refSize = ref.size;
    }
    return 0;
  }

  case 15: {
    // Elementary stream packages: the whole content package, keys
    // included, from the frame's entry to the next one's; the last
    // package ends with its last essence element.
    const int64_t at = MxfLookupEditUnit(s, N, 0, nullptr);
    int64_t v = 0;
    uint32_t len = 0;
    if (!KlvAt(s, at, &v, &len)) return -1;
    int64_t end = MxfLookupEditUnit(s, N + 1, 0, nullptr);
    if (end <= at) {
      end = at;
      for (int items = 0; items < 64 && KlvAt(s, end, &v, &len); ++items) {
        uint8_t k[16] = {};
        if (s.m_mxfFile->Seek(end) != 0 || s.m_mxfFile->Read(k, 16) != 16) break;
        if (!(k[4] == 0x01 && k[5] == 0x02 && k[8] == 0x0d && k[9] == 0x01 && k[10] == 0x03)) break;
        end = v + len;
      }
    }
    if (end <= at || end - at > kUsableMax || end > s.m_mxfFile->Size()) return -1;
    p->part[0] = {at, static_cast<uint32_t>(end - at)};
    p->parts = 1;
    p->typeUnit = N;
    RefFromParts(p);
    return 0;
  }

  case 18: {
    // Picture-only packages: the element 97 bytes in carries 14,400 bytes
    // of lines before the picture.
    constexpr uint32_t kLines = 14400;
    if (!strideInFile) return -1;
    int64_t v = 0;
    uint32_t len = 0;
    if (!KlvAt(s, S + N * E + 97, &v, &len) || len <= kLines) return -1;
    p->part[0] = {v + kLines, len - kLines};
    p->parts = 1;
    p->refAt = S + N * E + 97;
    p->refSize = E;
    return 0;
  }

  case 19: {
    // Two edit units a frame; a constant edit-unit size gives one element
    // of E bytes a frame.
    if (E) {
      if (!ValuePart(s, N, &p->part[0])) return -1;
      p->part[0].size = std::min(p->part[0].size, E);
      p->parts = 1;
      p->typeUnit = N;
    } else {
      if (!ValuePart(s, 2 * N, &p->part[0])) return -1;
      p->parts = 1;
      if (ValuePart(s, 2 * N + 1, &p->part[1])) {
        if (p->part[1].at == p->part[0].at + p->part[0].size) {
          p->part[0].size += p->part[1].size;  // one run in the file
        } else {
          p->parts = 2;
        }
      }
      p->typeUnit = 2 * N;
    }
    p->refIndexFlags = true;
    RefFromParts(p);
    if (o.avcIntraHeader) {
      p->lead = kMxfAvcIntraHeaderBytes;
      p->leadIsAvcHeader = true;
    }
    return 0;
  }

  case 20: {
    // Camera raw: one element a package at a constant stride.
    if (!strideInFile) return -1;
    if (!KlvAt(s, S + N * E, &p->part[0].at, &p->part[0].size)) return -1;
    p->parts = 1;
    RefFromParts(p);
    return 0;
  }

  case 3:
  case 16:
    // The own-index reader: the picture of the content package.
    if (MxfUsesPackageReader(s) && MxfScanContentPackage(s, N) && s.m_videoPackage.picture >= 0) {
      p->part[0] = {s.m_videoPackage.picture, s.m_videoPackage.pictureLength};
      p->parts = 1;
      p->typeUnit = N;
      p->refIndexFlags = true;
      RefFromParts(p);
      return 0;
    }
    // Otherwise (the last frame, no own-index entry) the element reader.
    if (!ValuePart(s, N, &p->part[0])) return -1;
    p->parts = 1;
    p->typeUnit = N;
    p->refIndexFlags = s.m_essenceKind == 3;
    RefFromParts(p);
    return 0;

  case 11:
    if (s.m_separateVideo) {
      // The picture essence of a bundle lies in a file of its own; its
      // stream offsets are file positions there.
      int64_t a = StreamOffset(s, N), b = StreamOffset(s, N + 1);
      if (a < 0 || b <= a || b - a > kUsableMax) return -1;
      p->part[0] = {a, static_cast<uint32_t>(b - a)};
      p->parts = 1;
      p->sideFile = true;
      RefFromParts(p);
      return 0;
    }
    if (!ValuePart(s, N, &p->part[0])) return -1;
    p->parts = 1;
    p->typeUnit = N;
    RefFromParts(p);
    return 0;

  case 21:
    p->refusesLongQuietly = true;
    [[fallthrough]];
  default:
    // Frame-wrapped pictures found through the index.
    if (!ValuePart(s, N, &p->part[0])) return -1;
    p->parts = 1;
    p->typeUnit = N;
    p->refIndexFlags = s.m_essenceKind == 26;
    RefFromParts(p);
    return 0;
  }
}

int MxfOpenSideVideo(const MxfParseState& s)
{
  if (s.m_videoPath.empty()) return -1;
  std::string folder = s.m_folder;
  if (folder.empty()) {
    size_t slash = s.m_openPath.find_last_of('/');
    folder = slash == std::string::npos ? "." : s.m_openPath.substr(0, slash + 1);
  }
  char dir[PATH_MAX], file[PATH_MAX];
  if (!realpath(folder.c_str(), dir) || !realpath(s.m_videoPath.c_str(), file)) return -1;
  std::string inside = std::string(dir) + "/";
  if (std::strncmp(file, inside.c_str(), inside.size()) != 0) return -1;
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

int32_t MxfReadPlannedFrame(MxfParseState& s, const MxfVideoPlan& p, const uint8_t* avcIntraHeader, uint8_t* dst,
                            uint32_t capacity, int sideFd, size_t inPlace)
{
  if (!dst || !s.m_mxfFile || p.parts < 1) return 0;
  const uint64_t total = p.Total();
  if (total == 0 || total > uint64_t(kUsableMax)) return 0;
  if (total > capacity) return -1;
  if (p.sideFile) {
    // One read from the separate file, bounded by what it holds.
    if (sideFd < 0) return 0;
    ssize_t got;
    do {
      got = pread(sideFd, dst, p.part[0].size, p.part[0].at);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<int32_t>(got) : 0;
  }
  MXFFile& f = *s.m_mxfFile;
  uint8_t* out = dst;
  if (p.lead) {
    bool filled = false;
    if (p.leadIsAvcHeader && avcIntraHeader) {
      std::memcpy(out, avcIntraHeader, p.lead);
      filled = true;
    } else if (p.leadAt >= 0 && f.Seek(p.leadAt) == 0) {
      filled = f.Read(out, p.lead) == p.lead;
    }
    if (!filled) std::memset(out, 0, p.lead);
    out += p.lead;
  }
  if (inPlace && p.parts == 1 && !p.lead && !p.repeatFirst && inPlace <= p.part[0].size) {
    // The rest of the picture after what the package's read put in place.
    const MxfVideoPart& part = p.part[0];
    const size_t rest = part.size - inPlace;
    if (rest && (f.Seek(part.at + static_cast<int64_t>(inPlace)) != 0 || f.Read(dst + inPlace, rest) != rest)) return 0;
    return static_cast<int32_t>(part.size);
  }
  for (int i = 0; i < p.parts; ++i) {
    const MxfVideoPart& part = p.part[i];
    if (f.Seek(part.at) != 0) return 0;
    size_t got = f.Read(out, part.size);
    out += got;
    if (got < part.size) {
      if (i > 0 || p.fieldPair) return 0;
      return static_cast<int32_t>(out - dst);
    }
  }
  if (p.repeatFirst) {
    std::memcpy(out, dst + p.lead, p.part[0].size);
    out += p.part[0].size;
  }
  return static_cast<int32_t>(out - dst);
}
