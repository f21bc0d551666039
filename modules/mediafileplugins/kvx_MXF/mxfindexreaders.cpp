// Index table segment readers of the library model (segments into the
// library index table and ranges into the index range tables) and of the
// own model, with the length, rate and audio-length rules they share.
#include "mxfparse.h"

#include <algorithm>
#include <cstdlib>

using namespace mxflib;

namespace {

// Reads the index segments of one partition into the parse state: index table, range tables, edit
// rate and lengths. Three readers loop over library segments, with F as a segment's start, G as
// its duration and T as the length reached, and differ in how they open and close ranges.
// AddRawMXFIndex works from the own index instead, and GetMXF4KIndexInfo records only the first
// segment in a table chosen by stream. Range counts and positions live in the state and carry over
// between calls, so the order in which partitions are passed matters. Lengths come last, because
// the audio length is computed from the frame count.
constexpr int64_t kLengthBound = 0x7FFFFFE;

// hasRate tells a missing edit rate, which leaves the state's rates alone, from a present one with
// a zero part, which triggers the fallback in EditRateStep.
struct SegmentRead {
  IndexSegment seg;
  bool hasRate = false;
};

bool Load(MxfParseState& s, const MDObject& obj, SegmentRead& out)
{
  if (!IndexSegmentFromObject(obj, out.seg)) return false;
  // The duration is limited here, so every user of the segment sees only what the file can hold.
  out.seg.Duration = MxfDurationHeld(s, out.seg.Duration, out.seg.EditUnitByteCount, s.m_headerByteCount);
  auto r = obj.Child("IndexEditRate");
  out.hasRate = r != nullptr;
  return true;
}

void EditRateStep(MxfParseState& s, const SegmentRead& r)
{
  if (!r.hasRate) return;
  s.m_video.rate = static_cast<uint32_t>(r.seg.EditRateNum);
  s.m_video.scale = static_cast<uint32_t>(r.seg.EditRateDen);
  // A usable rate goes to both video and system; with a zero in either part, the video rate is
  // taken back from the system rate instead.
  if (s.m_video.rate && s.m_video.scale) {
    s.m_sys.scale = s.m_video.scale;
    s.m_sys.rate = s.m_video.rate;
  } else {
    s.m_video.scale = s.m_sys.scale;
    s.m_video.rate = s.m_sys.rate;
  }
}

// Constant-size essence without a duration: what the file holds.
void ConstantSizeStep(MxfParseState& s, int64_t& G, int64_t base)
{
  // G is the caller's variable, so a duration found here becomes that segment's duration. The file
  // is left positioned at its end.
  if (G != 0 || !s.m_mxfFile) return;
  s.m_mxfFile->SeekEnd();
  int64_t size = s.m_mxfFile->Tell();
  // Whole units only: 1,050,000 bytes with base 50,000 and units of 300,000 give 3.
  if (s.m_editUnitBytes) G = static_cast<int64_t>(static_cast<uint64_t>(size - base) / s.m_editUnitBytes);
  if (MxfIndexRange* r = MxfRange(s.m_indexRanges, s.m_indexRangeCur))
    if (r->end == 0) r->end = static_cast<int32_t>(G);
}

void AudioLengthRule(MxfParseState& s, int64_t T, bool raise)
{
  uint32_t A = s.m_audio.length, L = s.m_video.length, N = s.m_sys.totalFrames;
  uint32_t product = MxfCountOf(static_cast<double>(N) * s.m_samplesPerFrame);
  // An audio length of 0, or one equal to the video length, is replaced by a sample count,
  // provided T agrees with the video length. For 300 frames at 1601.6 samples the product is
  // 480480.
  if ((A == 0 || A == L) && T == static_cast<int64_t>(L)) A = product;
  // With raise set, an audio length already present may grow to the product but never shrinks.
  if (raise && product > A) A = product;
  s.m_audio.length = A;
}

bool IsFooter(const PartitionPtr& p) { return p && p->IsFooter(); }

void SetRange(MxfParseState& s, int32_t i, int64_t first, int64_t end)
{
  // An index without a range entry changes nothing.
  if (MxfIndexRange* r = MxfRange(s.m_indexRanges, i)) {
    r->first = static_cast<int32_t>(first);
    r->end = static_cast<int32_t>(end);
  }
}

// The index segments of a partition, with the table made on first use; empty
// when there are none.
MDObjectList IndexSegmentsOf(MxfParseState& s, const PartitionPtr& partition, bool* footer)
{
  // On this path the footer flag is not written, so callers initialise it to false.
  if (!partition) return {};
  if (!s.m_indexTable) s.m_indexTable = std::make_shared<IndexTable>();
  *footer = IsFooter(partition);
  return partition->ReadIndex();
}

// A body segment that restarts at 0 continues the last range.
void AddBodySegment(MxfParseState& s, SegmentRead& r, int64_t* F)
{
  const int32_t cnt = s.m_indexRangeCount;
  // If the last range ends at 250, a segment with start 0 and duration 100 is moved to 250. F is
  // updated too, so the caller's range then ends at 350.
  if (cnt > 0 && *F == 0)
    if (MxfIndexRange* last = MxfRange(s.m_indexRanges, cnt - 1)) *F = last->end;
  r.seg.StartPosition = *F;
  s.m_indexTable->AddSegment(r.seg);
}

// A footer segment that continues the body's: taken only when it starts
// where the last range ends. False when it is skipped.
bool AddContinuingFooterSegment(MxfParseState& s, SegmentRead& r, int64_t* F, int f)
{
  const int32_t cnt = s.m_indexRangeCount;
  // There is no earlier range to continue, so the segment keeps its own start.
  if (cnt == 0) {
    s.m_indexTable->AddSegment(r.seg);
    return true;
  }
  // f counts the footer segments already seen, skipped ones included; from the second on, a start
  // of 0 is replaced by the end of range f - 1.
  if (f > 0 && *F == 0)
    if (MxfIndexRange* p = MxfRange(s.m_indexRanges, f - 1)) *F = p->end;
  r.seg.StartPosition = *F;
  MxfIndexRange* last = MxfRange(s.m_indexRanges, cnt - 1);
  // With the last range ending at 500, a first footer segment that starts at 0 is skipped, while
  // one starting at 500 is added.
  if (!last || *F != last->end) return false;
  s.m_indexTable->AddSegment(r.seg);
  return true;
}

}  // namespace

int64_t MxfDurationHeld(MxfParseState& s, int64_t duration, uint32_t unitBytes, int64_t base)
{
  // A negative duration becomes 0, the value ConstantSizeStep later treats as not given.
  if (duration < 0) return 0;
  // Without a constant unit size, the file size says nothing about the number of units.
  if (unitBytes == 0 || duration == 0 || !s.m_mxfFile) return duration;
  s.m_mxfFile->SeekEnd();
  const int64_t size = s.m_mxfFile->Tell();
  // With 1,000,000 bytes after base and units of 250,000, 4 units are held, so a duration of 10
  // becomes 4.
  const int64_t held = size > base ? (size - base) / unitBytes : 0;
  return std::min(duration, held);
}


// Decides whether the index total T replaces the video length; totalFrames changes only together
// with it.
void MxfLengthRuleA(MxfParseState& s, int64_t T)
{
  uint32_t L = s.m_video.length;
  uint32_t n = L;
  // Lengths of 0, 1 and 0xFFFFFFFF count as unset and yield to T, as does any length that a T
  // within the bound exceeds.
  if (L <= 1 || L == 0xFFFFFFFFu || (T > static_cast<int64_t>(L) && T >= 1 && T <= kLengthBound)) {
    n = static_cast<uint32_t>(T);
  } else if (std::abs(static_cast<int32_t>(L - static_cast<uint32_t>(T))) < 3) {
    n = std::min<uint32_t>(L, static_cast<uint32_t>(T));
  } else {
    return;
  }
  s.m_video.length = n;
  s.m_sys.totalFrames = n;
}

void MxfSamplesPerFrame(MxfParseState& s)
{
  uint32_t scale = s.m_video.scale, rate = s.m_video.rate;
  float audio = static_cast<float>(s.m_audio.wfx.samplesPerSec);
  if (!rate || !scale) return;  // no rate: the value stays
  // These two are the 48 kHz results, 48000 * 1001 / 30000 = 1601.6 and half of that, held as
  // constants so float rounding does not enter. The last branch gives 1920 for 48000 at 25/1.
  if (scale == 1001 && rate == 30000) s.m_samplesPerFrame = 1601.6;
  else if (scale == 1001 && rate == 60000) s.m_samplesPerFrame = 800.8;
  else if (scale == 1001) s.m_samplesPerFrame = (audio + 0.5f) / (static_cast<float>(rate) / 1001.0f);
  else s.m_samplesPerFrame = audio / (static_cast<float>(rate) / static_cast<float>(scale));
}

namespace {

// A segment's edit rate and unit size; counted, a constant-size segment's
// duration as far as the essence holds it.
void SegmentSizes(MxfParseState& s, const SegmentRead& r, int64_t& G, bool counted)
{
  EditRateStep(s, r);
  // A segment without a unit size keeps the earlier one. This must come before ConstantSizeStep,
  // which divides by it.
  if (r.seg.EditUnitByteCount) s.m_editUnitBytes = r.seg.EditUnitByteCount;
  if (counted) ConstantSizeStep(s, G, s.m_headerByteCount);
}

// The lengths from the segments' total T, or from the last segment's
// duration G where they gave none.
void IndexLengths(MxfParseState& s, int64_t T, int64_t G, bool raiseAudio)
{
  // T was formed before ConstantSizeStep could fill in G, so a lone segment from 0 without a
  // duration arrives with T 0 and its length in G.
  if (T == 0 && G > 0) T = G;
  // The order counts: this sets the frame count, the next call the samples per frame, and
  // AudioLengthRule multiplies the two.
  MxfLengthRuleA(s, T);
  MxfSamplesPerFrame(s);
  AudioLengthRule(s, T, raiseAudio);
}

}  // namespace

int AddMPEGMXFIndex(MxfParseState& s, PartitionPtr partition, int64_t essencePos)
{
  bool footer = false;
  MDObjectList segs = IndexSegmentsOf(s, partition, &footer);
  if (segs.empty()) return 0;
  // References into the state: changing cnt or cur here moves the range tables on for later calls
  // as well.
  int32_t& cnt = s.m_indexRangeCount;
  int32_t& cur = s.m_indexRangeCur;
  int b = 0, f = 0;
  int64_t T = 0, G = 0;
  for (const auto& obj : segs) {
    // Stopping early still runs the closing steps below on the segments read so far.
    if (s.Aborted()) break;
    SegmentRead r;
    if (!Load(s, *obj, r)) continue;
    int64_t F = r.seg.StartPosition;
    G = r.seg.Duration;
    bool skipped = false;
    if (!footer) {
      AddBodySegment(s, r, &F);
      b += 1;
      // The first body segment opens the range; each one then moves its end.
      if (b == 1)
        if (MxfIndexRange* c = MxfRange(s.m_indexRanges, cur)) c->first = static_cast<int32_t>(F);
      if (MxfIndexRange* c = MxfRange(s.m_indexRanges, cur)) c->end = static_cast<int32_t>(F + G);
      T = F + G;
    } else if (s.m_footerContinuity) {
      skipped = !AddContinuingFooterSegment(s, r, &F, f);
      f += 1;
      if (!skipped) {
        SetRange(s, cur, F, F + G);
        // An offset of 0 counts as not set, so a position already stored is kept.
        if (MxfIndexRange* c = MxfRange(s.m_indexRanges, cur))
          if (c->offset == 0) c->offset = essencePos;
        cnt += 1;
        cur = cnt;
        T = F + G;
      }
    } else if (s.m_footerSum) {
      // While cur is 0, all segments gather in range 0: from start 0, durations 100 and 150 give
      // an end of 100, then 250, with T also 250.
      if (f == 0 && cur == 0) {
        SetRange(s, 0, F, G);
      } else if (cur == 0) {
        if (MxfIndexRange* z = MxfRange(s.m_indexRanges, 0)) z->end += static_cast<int32_t>(G);
      } else {
        SetRange(s, cur, F, F + G);
      }
      T += G;
      f += 1;
      // A refused segment leaves at once, without the range count and length steps after the loop.
      if (!s.m_indexTable->AddSegment(r.seg)) return 0;
    } else {
      if (!s.m_indexTable->AddSegment(r.seg)) return 0;
      SetRange(s, cur, F, F + G);
      T = F + G;
    }
    SegmentSizes(s, r, G, !skipped);
  }
  MxfIndexRange* c = MxfRange(s.m_indexRanges, cur);
  // A range without an offset stays current, so a later call writes into it again; one that has
  // its offset is left behind.
  if (f < 2) {
    cnt += 1;
    if (c && c->offset != 0) cur += 1;
  } else if (c && c->offset != 0 && b == 0) {
    cnt += 1;
  }
  IndexLengths(s, T, G, false);
  return 0;
}

int AddOmneonMPEGMXFIndex(MxfParseState& s, PartitionPtr partition, int64_t essencePos)
{
  bool footer = false;
  MDObjectList segs = IndexSegmentsOf(s, partition, &footer);
  if (segs.empty()) return 0;
  int32_t& cnt = s.m_indexRangeCount;
  int32_t& cur = s.m_indexRangeCur;
  int b = 0, f = 0;
  int64_t T = 0, G = 0;
  for (const auto& obj : segs) {
    if (s.Aborted()) break;
    SegmentRead r;
    if (!Load(s, *obj, r)) continue;
    int64_t F = r.seg.StartPosition;
    G = r.seg.Duration;
    if (!footer) {
      // Unlike AddBodySegment, this keeps the segment's own start, even when it is 0.
      s.m_indexTable->AddSegment(r.seg);
      b += 1;
      // Only the first body segment shapes the range; later ones still go into the table and move
      // T.
      if (b < 2) SetRange(s, cur, F, F + G);
      T = F + G;
    } else {
      if (!s.m_indexTable->AddSegment(r.seg)) return 0;
      f += 1;
      SetRange(s, cur, F, F + G);
      if (MxfIndexRange* c = MxfRange(s.m_indexRanges, cur))
        if (c->offset == 0) c->offset = essencePos;
      // Each footer segment closes a range of its own: starting from 0, two segments fill ranges 0
      // and 1 and leave cnt and cur at 2.
      cnt += 1;
      cur = cnt;
      T = F + G;
    }
    SegmentSizes(s, r, G, true);
  }
  MxfIndexRange* c = MxfRange(s.m_indexRanges, cur);
  if (f == 0) {
    // Body segments close their range here, once, by giving it the essence position it lacks.
    if (c && c->offset == 0 && b > 0) {
      c->offset = essencePos;
      cnt += 1;
      cur += 1;
    }
  } else if (c && c->offset != 0 && b == 0) {
    cnt += 1;
  }
  IndexLengths(s, T, G, true);
  return 0;
}

int AddMPEGMXFIndex2(MxfParseState& s, PartitionPtr partition, int64_t /*essencePos*/)
{
  bool footer = false;
  MDObjectList segs = IndexSegmentsOf(s, partition, &footer);
  if (segs.empty()) return 0;
  int32_t& cnt = s.m_indexRangeCount;
  int32_t& cur = s.m_indexRangeCur;
  int b = 0, f = 0;
  int64_t T = 0, G = 0;
  for (const auto& obj : segs) {
    if (s.Aborted()) break;
    SegmentRead r;
    if (!Load(s, *obj, r)) continue;
    int64_t F = r.seg.StartPosition;
    G = r.seg.Duration;
    bool skipped = false;
    if (!footer) {
      AddBodySegment(s, r, &F);
      b += 1;
    } else if (s.m_footerContinuity) {
      skipped = !AddContinuingFooterSegment(s, r, &F, f);
      f += 1;
    } else {
      s.m_indexTable->AddSegment(r.seg);
    }
    if (!skipped) {
      // b below 2 marks the first segment taken. Footer segments do not count b themselves, so it
      // is set to 2 below to keep later ones from moving the start.
      if (b < 2)
        if (MxfIndexRange* c = MxfRange(s.m_indexRanges, cur)) c->first = static_cast<int32_t>(F);
      if (MxfIndexRange* c = MxfRange(s.m_indexRanges, cur)) c->end = static_cast<int32_t>(F + G);
      // T adds up durations here, where the other two segment loops mostly use the end position F
      // + G.
      T += G;
      if (footer) b = 2;
    }
    EditRateStep(s, r);
    // Assigned even when 0, unlike in SegmentSizes, so the last segment read decides.
    s.m_editUnitBytes = r.seg.EditUnitByteCount;
    if (!skipped) ConstantSizeStep(s, G, s.m_firstEssencePos);
  }
  // One range is counted per call, however many segments it covered.
  cnt += 1;
  if (MxfIndexRange* c = MxfRange(s.m_indexRanges, cur))
    if (c->offset != 0) cur += 1;
  if (T == 0 && G != 0) T = G;
  uint32_t L = s.m_video.length;
  // T must also fit in the track: with a track duration of 500, a T of 520 leaves the length
  // unchanged.
  if ((L <= 1 || L == 0xFFFFFFFFu || (T > static_cast<int64_t>(L) && T >= 1 && T <= kLengthBound)) &&
      static_cast<uint64_t>(T) <= static_cast<uint64_t>(s.m_trackDuration)) {
    s.m_video.length = static_cast<uint32_t>(T);
    s.m_sys.totalFrames = static_cast<uint32_t>(T);
  }
  AudioLengthRule(s, T, false);
  return 0;
}

int AddRawMXFIndex(MxfParseState& s, PartitionPtr partition)
{
  if (!partition) return 0;
  DataChunk chunk = partition->ReadIndexChunk();
  if (chunk.empty()) return 0;
  // The scan takes a 32-bit signed length, so a larger chunk is cut to its maximum.
  size_t n = std::min<size_t>(chunk.size(), 0x7fffffff);
  ScanIndexSegments(s.m_ownIndex, chunk.data(), static_cast<int32_t>(n));
  // m_ownIndex collects segments over several calls, so these values describe the merged index,
  // not just this partition.
  s.m_video.rate = s.m_ownIndex.editRateNum;
  s.m_video.scale = s.m_ownIndex.editRateDen;
  if (s.m_video.rate && s.m_video.scale) {
    s.m_sys.rate = s.m_video.rate;
    s.m_sys.scale = s.m_video.scale;
  } else {
    s.m_video.rate = s.m_sys.rate;
    s.m_video.scale = s.m_sys.scale;
  }
  s.m_editUnitBytes = s.m_ownIndex.editUnitByteCount;
  int64_t T = s.m_ownIndex.duration;
  if (T != 0) {
    s.m_video.length = static_cast<uint32_t>(std::min<int64_t>(T, 0xFFFFFFFF));
  } else {
    // With no duration in the index, the known video length serves; failing that, the track
    // duration does, for constant-size units.
    T = s.m_video.length;
    if (T == 0 && s.m_mxfFile) {
      s.m_mxfFile->SeekEnd();
      if (s.m_editUnitBytes) T = s.m_trackDuration;
    }
  }
  // A T from the index, 300 say, already equals the length, so the call just carries it into
  // totalFrames.
  MxfLengthRuleA(s, T);
  // Frames the index promises beyond the track; only when a track duration
  // is known (without one the length would drop to 0).
  int64_t D = s.m_trackDuration;
  // Length 310 with track duration 300 records 10 frames beyond the track and cuts both counts to
  // 300.
  if (D > 0 && static_cast<int64_t>(s.m_video.length) > D) {
    s.m_framesBeyondTrack = static_cast<int32_t>(s.m_video.length - D);
    s.m_video.length = static_cast<uint32_t>(D);
    s.m_sys.totalFrames = static_cast<uint32_t>(D);
  }
  MxfSamplesPerFrame(s);
  // After such a cut T no longer equals the length, so only the raise can still set the audio
  // length, from the reduced frame count.
  AudioLengthRule(s, T, true);
  return 0;
}

int GetMXF4KIndexInfo(MxfParseState& s, PartitionPtr partition)
{
  if (!partition) return 0;
  MDObjectList segs = partition->ReadIndex();
  if (segs.empty()) return 0;
  SegmentRead r;
  if (!Load(s, *segs.front(), r)) return 0;
  int64_t S = r.seg.StartPosition, D = r.seg.Duration;
  uint32_t sid = r.seg.IndexSID;
  // Set before the stream is checked, so it changes even when no table fits.
  s.m_editUnitBytes = r.seg.EditUnitByteCount;
  MxfIndexRange* rec = nullptr;
  int32_t *count = nullptr, *cur = nullptr;
  if (sid == 102) {
    count = &s.m_indexRange2Count;
    cur = &s.m_indexRange2Cur;
    rec = MxfRange(s.m_indexRanges2, *cur);
  } else if (sid >= 103 && sid < 103 + MxfParseState::kStreamTables) {
    // Stream 105 uses table 2. The table is filled on first use, before MxfRange looks into it.
    int k = static_cast<int>(sid - 103);
    if (s.m_streamRanges[k].empty()) s.m_streamRanges[k].assign(0xFFFF, MxfIndexRange{});
    count = &s.m_streamRangeCount[k];
    cur = &s.m_streamRangeCur[k];
    rec = MxfRange(s.m_streamRanges[k], *cur);
  } else {
    return 0;  // no table for this stream
  }
  // Both counters below advance even when there was no record to write.
  if (rec) {
    rec->first = static_cast<int32_t>(S);
    rec->end = static_cast<int32_t>(S + D);
  }
  *cur += 1;
  *count += 1;
  return 0;
}
