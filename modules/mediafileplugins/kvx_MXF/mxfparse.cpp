// The partition walk at open, the index readers and the edit-unit location.
#include "mxfparse.h"

#include "kvlog.h"
#include "kvmem.h"
#include "mxflabels.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstring>

using namespace mxflib;

namespace {

constexpr int32_t kRangesOp1b = 0xFFFFF;

void Warn(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_Mxf): %s\n", text); }

void RangeOffset(MxfParseState& s, int64_t offset)
{
  int32_t n = s.m_indexRangeCur;
  if (n >= 0 && static_cast<size_t>(n) < s.m_indexRanges.size()) s.m_indexRanges[static_cast<size_t>(n)].offset = offset;
}

int64_t RangeOffsetAt(const MxfParseState& s, int32_t n)
{
  return n >= 0 && static_cast<size_t>(n) < s.m_indexRanges.size() ? s.m_indexRanges[static_cast<size_t>(n)].offset : 0;
}

bool IsPictureElementKey(const UL& k)
{
  // Generic container picture and compound (DV) elements, and the content
  // package picture item.
  return k.b[0] == 0x06 && k.b[1] == 0x0e && k.b[4] == 0x01 && k.b[8] == 0x0d && k.b[9] == 0x01 &&
         k.b[10] == 0x03 && k.b[11] == 0x01 && (k.b[12] == 0x15 || k.b[12] == 0x05 || k.b[12] == 0x18);
}

}  // namespace

int32_t GetMXFProperties(MxfParseState& s)
{
  if (!s.m_mxfFile || !s.m_mxfFile->IsOpen()) return -1;
  SetMessageFunctions(MxfDebugSink, MxfWarningSink, MxfErrorSink);
  MXFFile& f = *s.m_mxfFile;
  if (!s.m_indexTable) s.m_indexTable = std::make_shared<IndexTable>();
  if (!f.GetRIP(1048576) || f.FileRIP().empty()) {
    ErrOut("MXF Error:  Empty RIP segment, not supported");
    return -1;
  }
  const RIP& rip = f.FileRIP();
  s.m_partitions.assign(rip.size(), MxfPartitionRecord{});
  s.m_partitionFill = 0;
  int64_t lastE = 0;  // tell after the last SeekEssence
  int64_t carried = 0;
  int32_t deltaMarker = 0;
  bool labelsTaken = false;
  // A file whose footer is gone was cut (a copy stopped early, a recording
  // still being written).
  bool footerSeen = false;

  for (const auto& kv : rip) {
    if (s.Aborted()) return 0;
    if (f.Seek(kv.first) != 0) continue;
    int64_t P = f.Tell();
    PartitionPtr part = f.ReadPartition();
    if (!part) continue;
    if (part->IsFooter()) footerSeen = true;
    MDObjectPtr pack = part->Pack();
    uint64_t hbcRead = 0;
    if (auto c = pack->Child("HeaderByteCount")) {
      hbcRead = c->GetUInt64();
      s.m_headerByteCount = static_cast<uint32_t>(hbcRead);
    }
    if (auto c = pack->Child("PreviousPartition")) s.m_previousPartition = c->GetInt64();
    if (auto c = pack->Child("ThisPartition")) s.m_thisPartition = c->GetInt64();
    if (auto c = pack->Child("BodyOffset")) s.m_bodyOffset = c->GetInt64();
    if (auto c = pack->Child("IndexByteCount")) s.m_indexByteCount = static_cast<int32_t>(c->GetUInt64());
    // Byte offsets of a file: one past any file's size is damage, and the
    // partition table takes differences and sums of them.
    constexpr int64_t kMaxOffset = int64_t(1) << 48;
    for (int64_t offset : {s.m_previousPartition, s.m_thisPartition, s.m_bodyOffset}) {
      if (offset < 0 || offset >= kMaxOffset) {
        Warn("MXF partition pack gives an offset past any file's size");
        return -1;
      }
    }
    if (auto op = pack->Child("OperationalPattern")) {
      std::string text = MxfUlText(op, "");
      if (MxfLabelEquals(text, kMxfOpAtomLabels[0]) || MxfLabelEquals(text, kMxfOpAtomLabels[1]) ||
          MxfLabelEquals(text, kMxfOpAtomLabels[2])) {
        s.m_opAtom = 1;
      } else if (MxfLabelEquals(text, kMxfOp1bLabel)) {
        s.m_op1b = 1;
        if (s.m_indexRanges.size() < static_cast<size_t>(kRangesOp1b)) {
          s.m_indexRanges = MxfRangeTable(kRangesOp1b);
          s.m_indexRanges2 = MxfRangeTable(kRangesOp1b);
        }
      } else if (MxfLabelEquals(text, kMxfOp2bLabel)) {
        Warn("MXF file has unsupported operational pattern");
        return -1;
      }
    }
    uint32_t bodySID = MxfGetUIntByName(pack, "BodySID", 0);
    uint32_t indexSID = MxfGetUIntByName(pack, "IndexSID", 0);
    s.m_kagSize = MxfGetUIntByName(pack, "KAGSize", 0);
    s.m_bodySID = bodySID;

    MxfPartitionRecord& rec = s.m_partitions[s.m_partitionFill];
    rec.previousPartition = s.m_previousPartition;
    rec.indexSID = indexSID;
    rec.bodySID = bodySID;
    rec.thisPartition = s.m_thisPartition;
    rec.bodyOffset = s.m_bodyOffset;
    rec.kagSize = s.m_kagSize;
    rec.headerByteCount = hbcRead;
    rec.indexByteCount = s.m_indexByteCount;
    int64_t E = 0;
    if (bodySID != 0 && part->SeekEssence() == 0) {
      E = f.Tell();
      lastE = E;
      if (static_cast<int64_t>(s.m_headerByteCount) + s.m_indexByteCount <= E)
        s.m_headerByteCount += static_cast<uint32_t>(s.m_indexByteCount);
      rec.essenceStart = E;
      rec.essenceStartRel = E - s.m_thisPartition;
    }
    s.m_partitionFill++;

    // Essence identification over the containers of the first pack that
    // lists them, with the descriptors of its header metadata.
    if (auto batch = pack->Child("EssenceContainers")) {
      if (!labelsTaken && !batch->Children().empty()) {
        labelsTaken = true;
        if (hbcRead > 0 && part->ReadMetadata() > 0) s.m_metadataPartition = part;
        for (const auto& label : batch->Children()) {
          if (s.Aborted()) break;
          MxfIdentifyEssence(s, MxfUlText(label, ""));
        }
        MxfTakeColour(s);
      }
    }
    if (!s.m_hasVideo && !s.m_hasAudio && !s.m_dataOnly) {
      Warn("MXF file has no supported video or audio tracks");
      return -1;
    }
    if (s.m_queryFile) {
      if (s.m_headerByteCount > 0) return 0;
      continue;
    }

    int64_t S = static_cast<int64_t>(s.m_headerByteCount) + s.m_kagSize + s.m_indexByteCount;
    int64_t D = E - P;
    // The newer reader when the switch is on; the older one when it is off.
    auto newReaderWithFallback = [&](const std::function<void()>& older) {
      if (s.m_useNewIndex) AddRawMXFIndex(s, part);
      if (!s.m_useNewIndex) older();
    };
    auto mpegIndex = [&]() { AddMPEGMXFIndex(s, part, lastE); };
    auto bodyBookkeeping = [&]() {
      s.m_partition = part;
      s.m_bodySID = bodySID;
      if (part->SeekEssence() == 0 && s.m_firstEssencePos == 0) s.m_firstEssencePos = f.Tell();
    };
    auto ruleA = [&](bool interleaveTest) {
      int32_t n = s.m_indexRangeCur;
      if (interleaveTest && s.m_interleaveElement != 0) {
        RangeOffset(s, E);
      } else if (!interleaveTest || D <= S) {
        RangeOffset(s, n > 0 ? RangeOffsetAt(s, n - 1) + D + (carried ? P - carried : 0) : E);
      } else {
        RangeOffset(s, S == 1 ? E : D);
      }
      carried = 0;
    };
    int32_t layout = s.m_layoutKind;
    switch (layout) {
    case 3:
      GetTrackInfo(s, part);
      newReaderWithFallback(mpegIndex);
      for (size_t i = 0; i < s.m_indexTable->BaseDeltaArray().size(); ++i) {
        const DeltaEntry& de = s.m_indexTable->BaseDeltaArray()[i];
        if (de.PosTableIndex == -1) deltaMarker = static_cast<int32_t>(i);
        if (de.ElementDelta != 0 && deltaMarker == 0)
          s.m_interleaveElement = s.m_badOpencubeFile ? static_cast<int32_t>(i) : 0;
      }
      if (bodySID == 0) {
        carried = P;
      } else {
        bodyBookkeeping();
        ruleA(true);
      }
      break;
    case 4:
    case 5:
    case 7:
    case 16:
      GetTrackInfo(s, part);
      GetSourcePictureInfo(s, part);
      MxfReadPrefaceIds(s, part);
      if (bodySID != 0) {
        s.m_partition = part;
        s.m_bodySID = bodySID;
        if (part->SeekEssence() == 0) {
          if (s.m_firstEssencePos == 0) s.m_firstEssencePos = f.Tell();
          UL key;
          if (f.ReadKey(key)) {
            Length len = f.ReadBER();
            if (len >= 0 && s.m_clipEssenceLength == 0) {
              s.m_clipEssenceLength = len;
              s.m_clipValueStart = f.Tell();
            }
          }
        }
      }
      if (s.m_headerByteCount > 0) GetMXFTimecode(s, s.m_headerByteCount);
      if (layout == 16) newReaderWithFallback([&]() { GetMXFAvidIndex(s, part); });
      else GetMXFAvidIndex(s, part);
      break;
    case 8:
      GetTrackInfo(s, part);
      if (bodySID == 0) {
        if (!s.m_separateVideo || indexSID == 1) AddOmneonMPEGMXFIndex(s, part, lastE);
        carried = P;
      } else {
        bodyBookkeeping();
        AddOmneonMPEGMXFIndex(s, part, lastE);
        carried = 0;
      }
      break;
    case 9:
      GetSourceUUIDInfo(s, part);
      GetSourcePictureInfo(s, part);
      GetTrackInfo(s, part);
      if (bodySID != 0) {
        s.m_partition = part;
        s.m_bodySID = bodySID;
        if (s.m_firstEssencePos == 0 && f.Seek(0) == 0 && part->SeekEssence() == 0) s.m_firstEssencePos = f.Tell();
      }
      GetMXFIndex(s, part);
      break;
    case 10:
      GetTrackInfo(s, part);
      if (bodySID != 0) bodyBookkeeping();
      GetMXFIndex(s, part);
      break;
    case 11: {
      GetTrackInfo(s, part);
      auto index2 = [&]() { AddMPEGMXFIndex2(s, part, lastE); };
      if (s.m_essenceKind == 16 && s.m_useNewIndex) newReaderWithFallback(index2);
      else index2();
      if (bodySID != 0) {
        s.m_partition = part;
        s.m_bodySID = bodySID;
        int32_t n = s.m_indexRangeCur;
        RangeOffset(s, D + (n > 0 ? RangeOffsetAt(s, n - 1) : 0));
        carried = D;
        if (s.m_indexByteCount != 0) {
          s.m_indexRangeCur++;
          RangeOffset(s, 0);
        }
      }
      break;
    }
    case 12:
      GetTrackInfo(s, part);
      AddMPEGMXFIndex(s, part, lastE);
      if (bodySID == 0) {
        carried = S;
      } else {
        int32_t n = s.m_indexRangeCur;
        RangeOffset(s, D + (n > 0 ? RangeOffsetAt(s, n - 1) : 0));
        carried = RangeOffsetAt(s, n);
      }
      break;
    case 13:
      GetSourceUUIDInfo(s, part);
      GetTrackInfo(s, part);
      s.m_footerSum = 1;
      AddMPEGMXFIndex(s, part, lastE);
      if (bodySID == 0) carried = P;
      else ruleA(false);
      break;
    case 14: {
      GetTrackInfo(s, part);
      if (indexSID == 101) {
        s.m_footerSum = 1;
        AddMPEGMXFIndex(s, part, lastE);
        if (bodySID == 0) carried = P;
      } else if (indexSID >= 102) {
        if (indexSID >= 103 && indexSID < 103 + MxfParseState::kStreamTables &&
            s.m_streamRanges[indexSID - 103].empty())
          s.m_streamRanges[indexSID - 103].assign(0xFFFF, MxfIndexRange{});
        GetMXF4KIndexInfo(s, part);
      }
      if (bodySID == 1) {
        ruleA(false);
      } else if (bodySID == 2) {
        if (MxfIndexRange* r = MxfRange(s.m_indexRanges2, s.m_indexRange2Cur)) r->offset = E;
      } else if (bodySID >= 3 && bodySID < 3 + MxfParseState::kStreamTables) {
        int k = static_cast<int>(bodySID - 3);
        if (s.m_streamRanges[k].empty()) s.m_streamRanges[k].assign(0xFFFF, MxfIndexRange{});
        if (MxfIndexRange* r = MxfRange(s.m_streamRanges[k], s.m_streamRangeCur[k])) r->offset = E;
      }
      break;
    }
    default:
      GetTrackInfo(s, part);
      GetSourcePictureInfo(s, part);
      s.m_useNewIndex = 0;
      if (bodySID != 0) bodyBookkeeping();
      GetMXFIndex(s, part);
      if (s.m_startTimecodeFrames == 0) s.m_startTimecodeFrames = static_cast<int64_t>(s.m_picStartPosition);
      break;
    }
    (void)lastE;
  }
  if (s.m_startTimecodeFrames == 0) s.m_startTimecodeFrames = static_cast<int64_t>(s.m_tcPrimary.start);
  // No index at all (ffmpeg writes it in the footer, which a cut file
  // lacks): the frames are the whole picture elements the essence holds.
  const bool indexed = (s.m_indexTable && !s.m_indexTable->Segments().empty()) || s.m_ownIndex.segmentCount > 0 ||
                       s.m_ownIndex.editUnitByteCount != 0 || s.m_editUnitBytes != 0;
  if (s.m_hasVideo && !indexed && !s.Aborted()) {
    const size_t n = MxfWalkEssenceUnits(s);
    if (n > 0) {
      const uint32_t frames = static_cast<uint32_t>(n);
      if (s.m_video.length == 0 || s.m_video.length == 0xFFFFFFFFu || frames < s.m_video.length) {
        s.m_video.length = frames;
        // The sound of those packages, at the file's cadence (the track's
        // duration counts the frames before the cut).
        if (s.m_hasAudio && s.m_samplesPerFrame > 0)
          s.m_audio.length = MxfCountOf(static_cast<double>(frames) * s.m_samplesPerFrame);
      }
      s.m_sys.totalFrames = s.m_video.length;
    }
  } else if (s.m_hasVideo && !footerSeen && !s.Aborted()) {
    // Cut with its index: the segments written so far (each body partition
    // indexes the essence before it) end short of the essence the file
    // still holds. The frames are then the whole content packages of the
    // body partitions, found by their keys.
    const uint32_t indexedFrames = s.m_video.length == 0xFFFFFFFFu ? 0 : s.m_video.length;
    const size_t n = MxfWalkEssenceUnits(s);
    if (n > indexedFrames && n <= 0xFFFFFFFEu) {
      s.m_video.length = s.m_sys.totalFrames = static_cast<uint32_t>(n);
      // The sound of those packages, at the file's cadence.
      if (s.m_hasAudio && s.m_samplesPerFrame > 0)
        s.m_audio.length = MxfCountOf(static_cast<double>(n) * s.m_samplesPerFrame);
    } else {
      s.m_walkedUnits.clear();
    }
  }
  if (s.m_hasVideo && !footerSeen && !s.m_queryFile) {
    s.m_cutFile = 1;
    ErrFmtOut(0x80000000u, 0, 0,
              "WARNING(kvx_Mxf): MXF file is cut: no footer partition; %u whole frames of essence%s\n",
              s.m_video.length, s.m_walkedUnits.empty() ? "" : ", found by their keys");
    // Tools that copy the file report it from the information record.
    char text[160];
    std::snprintf(text, sizeof text, XJQINFO_CUT_PREFIX "no footer partition; the essence ends after %u whole frames",
                  s.m_video.length);
    char*& slot = s.m_info.text[XJQID_WARNING];
    KVFree(slot);
    slot = static_cast<char*>(KVAlloc(std::strlen(text) + 1));
    if (slot) std::memcpy(slot, text, std::strlen(text) + 1);
  }
  return 0;
}

namespace {

// Exp-Golomb code at bit `*bit` of p[0..n); -1 past the end.
int64_t ReadUe(const uint8_t* p, size_t n, size_t* bit)
{
  int zeros = 0;
  while (*bit < n * 8 && !((p[*bit / 8] >> (7 - *bit % 8)) & 1)) {
    ++*bit;
    if (++zeros > 31) return -1;
  }
  if (*bit >= n * 8) return -1;
  ++*bit;
  int64_t v = 0;
  for (int i = 0; i < zeros; ++i, ++*bit) {
    if (*bit >= n * 8) return -1;
    v = v << 1 | ((p[*bit / 8] >> (7 - *bit % 8)) & 1);
  }
  return (int64_t(1) << zeros) - 1 + v;
}

int16_t Mpeg2Flags(const uint8_t* p, size_t n)
{
  bool sequence = false, gop = false;
  for (size_t i = 0; i + 6 <= n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const uint8_t code = p[i + 3];
    if (code == 0xB3) sequence = true;
    if (code == 0xB8) gop = true;
    if (code != 0x00) continue;
    switch ((p[i + 5] >> 3) & 7) {
    case 1: return int16_t(sequence || gop ? (sequence ? 0xC0 : 0x80) : 0x00);
    case 2: return 0x22;
    case 3: return 0x33;
    default: return -1;
    }
  }
  return -1;
}

int16_t H264Flags(const uint8_t* p, size_t n)
{
  bool recovery = false;
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const uint8_t header = p[i + 3];
    if (header & 0x80) return -1;
    const int type = header & 0x1F;
    // A recovery point message marks an open-GOP key frame.
    if (type == 6 && i + 4 < n && p[i + 4] == 6) recovery = true;
    if (type != 1 && type != 5) continue;
    size_t bit = 0;
    const uint8_t* slice = p + i + 4;
    const size_t left = std::min<size_t>(n - i - 4, 16);
    if (ReadUe(slice, left, &bit) < 0) return -1;
    const int64_t sliceType = ReadUe(slice, left, &bit);
    if (sliceType < 0) return -1;
    const int64_t t = sliceType % 5;
    if (t == 2 || t == 4) return int16_t(type == 5 || recovery ? 0x80 : 0x00);
    return t == 1 ? 0x33 : 0x22;
  }
  return -1;
}

}  // namespace

int16_t MxfPictureIndexFlags(const uint8_t* p, size_t n)
{
  if (!p || n < 8) return -1;
  if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0xB3 || p[3] == 0xB8 || p[3] == 0x00)) return Mpeg2Flags(p, n);
  if (p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1))) return H264Flags(p, n);
  // Intra-only codings: every picture stands alone.
  const bool dv = p[0] == 0x1F && p[1] == 0x07 && p[2] == 0x00;
  const bool dnxhd = p[0] == 0 && p[1] == 0 && p[2] == 2 && p[3] == 0x80 && p[4] >= 1 && p[4] <= 3;
  const bool jpeg2000 = p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
  const bool prores = std::memcmp(p + 4, "icpf", 4) == 0;
  return dv || dnxhd || jpeg2000 || prores ? 0x80 : -1;
}

size_t MxfWalkEssenceUnits(MxfParseState& s)
{
  s.m_walkedUnits.clear();
  if (!s.m_mxfFile) return 0;
  MXFFile& f = *s.m_mxfFile;
  const int64_t size = f.Size();
  // As many units as a long programme has (10 hours at 300 a second).
  constexpr size_t kMaxUnits = 10800000;
  for (size_t i = 0; i < s.m_partitionFill && i < s.m_partitions.size(); ++i) {
    const MxfPartitionRecord& r = s.m_partitions[i];
    if (r.bodySID == 0 || r.essenceStart <= 0) continue;
    int64_t at = r.essenceStart;
    // The package being walked: it begins at its system item, or at its
    // picture when it has none, and ends where the next one begins.
    MxfParseState::WalkedUnit unit;
    bool open = false, hasPicture = false;
    auto close = [&](int64_t end) {
      if (open && hasPicture) {
        unit.end = end;
        s.m_walkedUnits.push_back(unit);
      }
      open = hasPicture = false;
    };
    while (s.m_walkedUnits.size() < kMaxUnits && !s.Aborted()) {
      if (f.Seek(at) != 0) break;
      UL key;
      if (!f.ReadKey(key)) break;
      // The next partition ends this one's essence.
      if (key.b[0] == 0x06 && key.b[4] == 0x02 && key.b[5] == 0x05 && key.b[8] == 0x0d && key.b[9] == 0x01 &&
          key.b[10] == 0x02 && key.b[11] == 0x01 && key.b[12] == 0x01)
        break;
      const Length len = f.ReadBER();
      if (len < 0) break;  // runs past the end of the file: cut there
      const int64_t value = f.Tell();
      // The items of a system item (its pack and its metadata) open one
      // package together.
      const bool system = key.b[0] == 0x06 && key.b[1] == 0x0e && (key.b[4] == 0x01 || key.b[4] == 0x02) &&
                          key.b[8] == 0x0d && key.b[9] == 0x01 && key.b[10] == 0x03 && key.b[11] == 0x01 &&
                          (key.b[12] == 0x04 || key.b[12] == 0x14);
      const bool picture = IsPictureElementKey(key);
      if ((system && (!open || hasPicture)) || (picture && hasPicture)) {
        close(at);
        open = true;
        unit = MxfParseState::WalkedUnit();
        unit.start = at;
      }
      if (value + len > size) {
        // A picture cut by the end of the file is no unit; sound or data
        // cut after a whole picture leaves the picture.
        if (picture) open = false;
        at = size;
        break;
      }
      if (picture && !hasPicture) {
        if (!open) {
          open = true;
          unit = MxfParseState::WalkedUnit();
          unit.start = at;
        }
        if (len > 0xFFFFFFFFll) break;
        unit.picture = at;
        unit.pictureLength = static_cast<uint32_t>(len);
        hasPicture = true;
      }
      at = value + len;
    }
    close(std::min(at, size));
  }
  return s.m_walkedUnits.size();
}

int64_t MxfLocateEditUnit(MxfParseState& s, int64_t eu, uint32_t* size)
{
  if (size) *size = 0;
  if (!s.m_mxfFile || eu < 0) return -1;
  if (!s.m_walkedUnits.empty()) {
    if (static_cast<uint64_t>(eu) >= s.m_walkedUnits.size()) return -1;
    if (size) *size = s.m_walkedUnits[size_t(eu)].pictureLength;
    return s.m_walkedUnits[size_t(eu)].picture;
  }
  MXFFile& f = *s.m_mxfFile;
  // Stream offset of the edit unit and of the next one (clip wrapping).
  int64_t offset = -1, next = -1;
  // The stream of the current body partition, or that the index names.
  uint32_t bodySID = s.m_partition ? s.m_partition->GetUInt("BodySID") : s.m_bodySID;
  if (s.m_ownIndex.bodySID && (s.m_ownIndex.segmentCount > 0 || s.m_ownIndex.editUnitByteCount))
    bodySID = s.m_ownIndex.bodySID;
  MxfOwnIndexEntry e{};
  if (s.m_ownIndex.segmentCount > 0 && MxfLookupOwnIndex(s.m_ownIndex, eu, &e)) {
    offset = static_cast<int64_t>(e.streamOffset);
    MxfOwnIndexEntry n{};
    if (MxfLookupOwnIndex(s.m_ownIndex, eu + 1, &n)) next = static_cast<int64_t>(n.streamOffset);
  } else if (s.m_ownIndex.editUnitByteCount) {
    offset = eu * s.m_ownIndex.editUnitByteCount;
    next = offset + s.m_ownIndex.editUnitByteCount;
  } else if (s.m_indexTable) {
    auto pos = s.m_indexTable->Lookup(eu, 0, false);
    if (!pos) return -1;
    offset = pos->Location;
    auto np = s.m_indexTable->Lookup(eu + 1, 0, false);
    if (np) next = np->Location;
  }
  if (offset < 0) return -1;

  if (s.m_indexTable && !s.m_indexTable->Segments().empty() && s.m_ownIndex.segmentCount == 0 &&
      !s.m_ownIndex.editUnitByteCount && s.m_indexTable->Segments().begin()->second.BodySID)
    bodySID = s.m_indexTable->Segments().begin()->second.BodySID;
  // The body partition of the stream whose range holds the offset.
  if (s.m_bodyOrder.empty()) {
    for (size_t i = 0; i < s.m_partitionFill; ++i)
      if (s.m_partitions[i].bodySID && s.m_partitions[i].essenceStart > 0) s.m_bodyOrder.push_back(i);
    std::stable_sort(s.m_bodyOrder.begin(), s.m_bodyOrder.end(), [&](size_t x, size_t y) {
      const auto& a = s.m_partitions[x];
      const auto& b = s.m_partitions[y];
      return a.bodySID != b.bodySID ? a.bodySID < b.bodySID : a.bodyOffset < b.bodyOffset;
    });
  }
  auto it = std::upper_bound(s.m_bodyOrder.begin(), s.m_bodyOrder.end(), std::make_pair(bodySID, offset),
                             [&](const std::pair<uint32_t, int64_t>& key, size_t i) {
                               const auto& r = s.m_partitions[i];
                               return key.first != r.bodySID ? key.first < r.bodySID : key.second < r.bodyOffset;
                             });
  const MxfPartitionRecord* best = nullptr;
  if (it != s.m_bodyOrder.begin()) {
    const MxfPartitionRecord& r = s.m_partitions[*(it - 1)];
    if (r.bodySID == bodySID && r.bodyOffset <= offset) best = &r;
  }
  if (!best) return -1;
  int64_t at = best->essenceStart + (offset - best->bodyOffset);
  // Clip wrapping: one element holds every edit unit and the offsets count
  // from its value. (The first KLV's key and length, held: every edit unit
  // looks at them.)
  f.Hold(best->essenceStart, 16 + 9);
  if (f.Seek(best->essenceStart) != 0) return -1;
  UL first;
  if (!f.ReadKey(first)) return -1;
  Length firstLen = f.ReadBER();
  if (firstLen < 0) return -1;
  int64_t valueStart = f.Tell();
  bool clipLayout = s.m_layoutKind == 4 || s.m_layoutKind == 5 || s.m_layoutKind == 7 || s.m_layoutKind == 16;
  // A later unit lies inside the first element only when that element is
  // the clip; frame by frame, each later unit starts after the first
  // element's value, however large that key frame and small this one are
  // (a long GOP's B picture after its I picture).
  const bool later = offset > best->bodyOffset;
  bool clip = IsPictureElementKey(first) &&
              (clipLayout || (later ? firstLen > offset - best->bodyOffset : next >= 0 && firstLen > next - offset + 32));
  if (clip) {
    int64_t end = valueStart + firstLen;
    at = valueStart + (offset - best->bodyOffset);
    int64_t stop = next >= 0 ? valueStart + (next - best->bodyOffset) : end;
    if (at >= end || stop > end || stop <= at) return -1;
    if (size) *size = static_cast<uint32_t>(std::min<int64_t>(stop - at, 0xFFFFFFFF));
    return at;
  }
  // Walk the few elements of the content package to its picture element,
  // the package read whole when the index bounds it: its picture and sound
  // are read next.
  if (next > offset && next - offset <= kHeldPackageMax) f.Hold(at, static_cast<size_t>(next - offset));
  else if (next < 0 && at < f.Size()) f.Hold(at, static_cast<size_t>(std::min<int64_t>(f.Size() - at, kHeldTailMax)));
  for (int i = 0; i < 8; ++i) {
    if (f.Seek(at) != 0) return -1;
    UL key;
    if (!f.ReadKey(key)) return -1;
    Length len = f.ReadBER();
    if (len < 0) return -1;  // runs past the end of the file
    if (IsPictureElementKey(key)) {
      if (size) *size = static_cast<uint32_t>(std::min<Length>(len, 0xFFFFFFFF));
      return at;
    }
    at = f.Tell() + len;
  }
  return -1;
}
