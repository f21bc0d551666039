// The timecode component scan and the index segment variants of the
// layouts that settle lengths and rates in their own ways.
#include "mxfparse.h"

#include "tcconv.h"

#include <algorithm>

using namespace mxflib;

namespace {

// Settles length, rate, timecode and audio length from a timecode component found by walking the
// file key by key, and from the index segments of a partition. Results go into the shared
// MxfParseState, and both index functions also add their segments to its index table. GetMXFIndex
// reads the timecode flag, start and frame count that GetMXFTimecode sets, so the order in which
// the two run changes the outcome.
const char kTimecodeKey[] = "[060e2b34.0253.0101.0d010101.01011400]";

// Leaves the file positioned at its end, so a caller that goes on reading must seek first.
int64_t FileSize(MxfParseState& s)
{
  if (!s.m_mxfFile) return 0;
  s.m_mxfFile->SeekEnd();
  return s.m_mxfFile->Tell();
}

uint32_t TrackRateNum(const MxfParseState& s) { return s.m_picRateNum ? s.m_picRateNum : 30000; }
uint32_t TrackRateDen(const MxfParseState& s) { return s.m_picRateDen ? s.m_picRateDen : 1001; }

}  // namespace

// Returns 0 once a timecode set has been applied and -1 otherwise. Reaching endOffset leaves the
// earlier timecode fields untouched, while a failed seek, key or length clears the found flag and
// the start.
int32_t GetMXFTimecode(MxfParseState& s, int64_t endOffset)
{
  if (!s.m_mxfFile) return -1;
  MXFFile& f = *s.m_mxfFile;
  // The division is between integers: 30000/1001 gives 29 and 24000/1001 gives 23. That is why the
  // ranges in the table below accept 29 to 30 and 23 to 24. A zero scale gives 0, which lies
  // outside them all.
  double x = s.m_video.scale ? static_cast<double>(s.m_video.rate / s.m_video.scale) : 0;
  MDObjectPtr comp;
  int64_t at = 0;
  while (!comp) {
    if (s.Aborted()) {
      s.m_startTimecodeFrames = 0;
      return -1;
    }
    if (at >= endOffset) return -1;
    UL key;
    if (f.Seek(at) != 0 || !f.ReadKey(key)) {
      s.m_timecodeFound = 0;
      s.m_startTimecodeFrames = 0;
      return -1;
    }
    Length len = f.ReadBER();
    // A negative length would move the walk backwards, so the walk ends here.
    if (len <= 0) {
      s.m_timecodeFound = 0;
      s.m_startTimecodeFrames = 0;
      return -1;
    }
    if (key.GetString() == kTimecodeKey) {
      DataChunk v = f.Read(static_cast<size_t>(len));
      comp = ParseLocalSet(key, v.data(), v.size(), nullptr, nullptr);
      break;
    }
    // Tell is now just past key and length, so adding the value's length gives the next key. A key
    // at 1000 with 20 bytes of key and length and a 200-byte value leads to 1220.
    at = f.Tell() + len;
  }
  s.m_timecodeDuration = comp->GetInt64("Duration", 0);
  // Zero, -1 and durations over 32 bits leave the lengths as they were.
  if (s.m_timecodeDuration != 0 && s.m_timecodeDuration != -1 && s.m_timecodeDuration <= 0xFFFFFFFFll) {
    s.m_video.length = static_cast<uint32_t>(s.m_timecodeDuration);
    s.m_sys.totalFrames = static_cast<uint32_t>(s.m_timecodeDuration);
  }
  int64_t start = comp->GetInt64("StartTimecode", 0);
  s.m_startTimecodeFrames = start;
  // With a package timecode known, a component start of 0 takes that timecode whole, and another
  // start is shifted by the offset: 100 with an offset of 50 gives 150.
  if (s.m_packageTimecode != 0) s.m_startTimecodeFrames = start ? start + s.m_packageTimecodeOffset : s.m_packageTimecode;
  else if (s.m_packageTimecodeOffset != 0) s.m_startTimecodeFrames = start + s.m_packageTimecodeOffset;
  s.m_timecodeBase = static_cast<uint16_t>(comp->GetUInt("RoundedTimecodeBase", 0));
  s.m_dropFrame = comp->GetInt("DropFrame", 0) != 0 ? 1 : 0;
  s.m_timecodeFound = 1;

  // The rate and scale are applied only when out is set, that is, when the stored rate contradicts
  // the timecode base. The type, day wrap and GOP length apply to every listed base.
  struct Row {
    uint32_t rate, scale, type, wrap, gop;
    bool out;
  } row{};
  bool listed = true;
  bool df = s.m_dropFrame != 0;
  switch (s.m_timecodeBase) {
  case 24: row = {df ? 24000u : 24u, df ? 1001u : 1u, 1, df ? 128u : 1u, 12, x < 23 || x > 24}; break;
  case 25: row = {25, 1, 8, 8, 12, x != 25}; break;
  case 29:
  // A stored 25/1 under base 30 gives x = 25 and is replaced by 30000/1001, while a stored 30/1
  // stays.
  case 30: row = {30000, 1001, df ? 4u : 2u, df ? 4u : 2u, 15, x < 29 || x > 30}; break;
  case 48: row = {24, 1, 1, 1, 12, x != 24}; break;
  // A stored rate of 25 is also accepted under a base of 50 and is kept.
  case 50: row = {50, 1, 16, 16, 12, x != 50 && x != 25}; break;
  case 59:
  case 60: row = {60000, 1001, df ? 32u : 64u, df ? 32u : 64u, 15, x < 59 || x > 60}; break;
  default: listed = false; break;
  }
  if (listed) {
    if (row.out) {
      s.m_video.rate = row.rate;
      s.m_video.scale = row.scale;
    }
    s.m_tcType[0] = s.m_tcType[1] = s.m_tcType[2] = row.type;
    int64_t L = tcconvDayLastFrame(row.wrap);
    // Takes off one day at most. If the day's last frame is 2159999, a start of 2160000 becomes 0.
    if (s.m_startTimecodeFrames > L) s.m_startTimecodeFrames -= L + 1;
    s.m_gopLength = row.gop;
  }
  uint32_t packed = tcconvWrapFrames(static_cast<uint32_t>(s.m_startTimecodeFrames), s.m_tcType[2]);
  s.m_startTimecode[0] = s.m_startTimecode[1] = packed;
  return 0;
}

// Adds up the durations of the partition's index segments in t, falls back on the file size where
// a segment has none, then reconciles picture length, audio length and total frames. Returns 0
// whatever it finds.
int GetMXFIndex(MxfParseState& s, PartitionPtr partition)
{
  if (!partition) return 0;
  if (!s.m_indexTable) s.m_indexTable = std::make_shared<IndexTable>();
  MDObjectList segs = partition->ReadIndex();
  if (segs.empty()) return 0;
  int64_t t = 0;
  // A segment that starts where the counted frames end continues them (a
  // body partition's index every few hundred frames, the rest in the
  // footer): the file is as long as the sum.
  bool continues = false;
  const int64_t essenceStart = s.m_firstEssencePos;
  for (const auto& obj : segs) {
    if (s.Aborted()) break;
    IndexSegment seg;
    if (!IndexSegmentFromObject(*obj, seg)) continue;
    int64_t p = seg.StartPosition;
    uint32_t e = seg.EditUnitByteCount;
    // Only a real unit size bounds a duration by the file: one worked out
    // from the file size over the first segment is an average, which
    // would cut every later segment down to the first one's length.
    int64_t d = MxfDurationHeld(s, seg.Duration, e ? e : s.m_unitBytesFromSize ? 0 : s.m_editUnitBytes, essenceStart);
    // A start or duration past any file's (2^40 edit units are centuries
    // of pictures) is damage: the segment is not used.
    constexpr int64_t kMaxUnits = int64_t(1) << 40;
    if (p < 0 || p > kMaxUnits || d < 0 || d > kMaxUnits) continue;
    bool hasRate = obj->Child("IndexEditRate") != nullptr;
    uint32_t b = static_cast<uint32_t>(seg.EditRateNum), c = static_cast<uint32_t>(seg.EditRateDen);
    // The values used below were copied out of seg beforehand, because it must not be read after
    // the move.
    s.m_indexTable->AddSegment(std::move(seg));
    int64_t n = s.m_sys.totalFrames;
    // A segment starting at the known total restarts the sum from that total: with 250 frames
    // known, one of 250 units starting at 250 gives 500. With a total of 0, a segment at 0 just
    // starts the sum.
    if (p == n || p == n + 1) {
      t = n;
      continues = continues || (n > 0 && d > 0);
    }
    if (e) s.m_editUnitBytes = e;
    if (hasRate) {
      // An index counted in audio samples sets only the system rate; the picture rate stays as it
      // was.
      if (b == 44100 || b == 48000 || b == 96000) {
        s.m_sys.rate = b;
        s.m_sys.scale = c;
      } else {
        // The comparison must come before the picture rate is overwritten below. After that both
        // rates agree, so a further segment with the same rate does not double the counts again.
        if (s.m_timecodeFound && s.m_video.scale && c && b &&
            (double(s.m_video.rate) / s.m_video.scale) / (double(b) / c) > 1.9) {
          s.m_sys.totalFrames *= 2;
          s.m_sys.length = s.m_video.length = s.m_sys.totalFrames;
          s.m_startTimecodeFrames *= 2;
          s.m_startTimecode[0] *= 2;
          s.m_startTimecode[1] *= 2;
        }
        if (!b || !c) {
          b = TrackRateNum(s);
          c = TrackRateDen(s);
        }
        s.m_sys.rate = b;
        s.m_sys.scale = c;
        s.m_video.scale = c;
        s.m_video.rate = b;
      }
    }
    // The count so far may come from the header's own (unchecked) duration.
    t = t > INT64_MAX - d ? INT64_MAX : t + d;
    int64_t size = 0;
    // A segment without a duration is measured by the file: with 10050000 bytes, essence from
    // 50000 and units of 100000 bytes, t becomes 100. For sound alone at 44100 or 48000, a known
    // sound track duration takes precedence.
    if (d == 0) {
      size = FileSize(s);
      if ((s.m_sys.rate != 44100 && s.m_sys.rate != 48000) || s.m_hasVideo) {
        if (s.m_editUnitBytes) {
          t = (size - essenceStart) / s.m_editUnitBytes;
          s.m_audio.length = static_cast<uint32_t>(t);
        }
      } else if (s.m_soundTrackDuration) {
        s.m_audio.length = static_cast<uint32_t>(s.m_soundTrackDuration);
        t = 0;
      } else if (s.m_editUnitBytes) {
        t = (size - essenceStart) / s.m_editUnitBytes;
      }
    }
    if (s.m_editUnitBytes == 0 && d != 0) {
      size = FileSize(s);
      s.m_editUnitBytes = static_cast<uint32_t>((size - essenceStart) / d);
      // Marks the unit size as an average, so that later segments are not bounded by it.
      s.m_unitBytesFromSize = 1;
    }
  }
  if (s.m_hasVideo && (s.m_video.length < 2 || s.m_video.length > 10799999)) {
    // When the index is one short of the picture clip's duration, the clip wins: 499 against 500
    // gives 500.
    int64_t v = t + 1 == static_cast<int64_t>(s.m_picClipDuration) ? static_cast<int64_t>(s.m_picClipDuration) : t;
    s.m_video.length = s.m_sys.totalFrames = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 0xFFFFFFFFll));
  } else if (s.m_hasVideo && continues && t > int64_t(s.m_video.length) && t <= 10799999) {
    s.m_video.length = s.m_sys.totalFrames = static_cast<uint32_t>(t);
  }
  uint32_t A = s.m_audio.length, v = s.m_video.length;
  double f = s.m_samplesPerFrame;
  bool audioRate = (s.m_sys.rate == 44100 || s.m_sys.rate == 48000) && !s.m_hasVideo;
  // An audio length equal to the picture length is taken for a frame count and converted: 250
  // frames at 1920 samples each become 480000.
  if (A == 0 || A == v) {
    uint32_t n = s.m_sys.totalFrames;
    if (!audioRate) {
      A = MxfCountOf(n * f);
    } else if (n == v) {
      A = MxfCountOf(n * f);
    } else if (f > 0) {
      uint32_t rate = MxfCountOf(s.m_audio.wfx.samplesPerSec / f);
      if (rate) {
        s.m_video.rate = rate;
        s.m_video.scale = 1;
        // The divisor is one more than the samples per frame so that whole multiples do not gain a
        // frame. For 480000 samples at 48000 Hz and 1920 per frame, rate is 25, div is 1921, and
        // 249 + 1 gives 250 frames.
        uint32_t div = static_cast<uint32_t>(s.m_audio.wfx.samplesPerSec / rate + 1);
        s.m_sys.totalFrames = s.m_video.length = n / div + 1;
        A = n;
      }
    }
  } else if (v != 0) {
    // Where picture and audio lengths differ, the picture length decides and the audio length
    // follows from it.
    uint32_t want = MxfCountOf(v * f);
    if (A != want) A = want;
  }
  s.m_audio.length = A;
  if (!s.m_hasVideo && f != 0) s.m_sys.totalFrames = MxfCountOf(A / f);
  return 0;
}

// Unlike GetMXFIndex, this does not add durations up: the length comes from the picture track's
// duration, and the last usable segment decides the rate and unit size.
int GetMXFAvidIndex(MxfParseState& s, PartitionPtr partition)
{
  if (!partition) return 0;
  if (!s.m_indexTable) s.m_indexTable = std::make_shared<IndexTable>();
  MDObjectList segs = partition->ReadIndex();
  if (segs.empty()) return 0;
  for (const auto& obj : segs) {
    if (s.Aborted()) break;
    IndexSegment seg;
    if (!IndexSegmentFromObject(*obj, seg)) continue;
    int64_t d = seg.Duration;
    if (obj->Child("IndexEditRate")) {
      s.m_video.rate = static_cast<uint32_t>(seg.EditRateNum);
      s.m_video.scale = static_cast<uint32_t>(seg.EditRateDen);
      // A segment rate with a zero in it is replaced by the system rate, so the picture rate does
      // not keep the bad pair.
      if (s.m_video.rate && s.m_video.scale) {
        s.m_sys.rate = s.m_video.rate;
        s.m_sys.scale = s.m_video.scale;
      } else {
        s.m_video.rate = s.m_sys.rate;
        s.m_video.scale = s.m_sys.scale;
      }
    }
    s.m_editUnitBytes = seg.EditUnitByteCount;
    s.m_indexTable->AddSegment(std::move(seg));
    bool settle = d != 0;
    // Without a duration, the unit count is worked out from the file size, and essence of exactly
    // one unit keeps the length it has.
    if (d == 0 && s.m_editUnitBytes) settle = (FileSize(s) - s.m_firstEssencePos) / s.m_editUnitBytes != 1;
    if (settle && s.m_trackDuration > 0 && s.m_trackDuration <= 0xFFFFFFFFll)
      s.m_video.length = s.m_sys.totalFrames = static_cast<uint32_t>(s.m_trackDuration);
  }
  s.m_elementOffset = 0;
  uint32_t code = s.m_video.bmi.compression;
  bool listed = code == 0x3031446D || code == 0x34363268 || code == 0x41563130 || code == 0x41566430 ||
                (code >= 0x41566432 && code <= 0x41566439) || code == 0x4156646E || code == 0x41567861 ||
                code == 0x61693136 || code == 0x646E3169 || code == 0x646E3170 || code == 0x646E3770 ||
                code == 0x646E7834;
  // For the other compression codes, whatever a unit holds beyond the picture buffer becomes the
  // element offset: a unit of 120000 bytes with a buffer of 118000 gives 2000.
  if (!listed && s.m_editUnitBytes > s.m_video.suggestedBufferSize)
    s.m_elementOffset = s.m_editUnitBytes - s.m_video.suggestedBufferSize;
  return 0;
}
