// CMFTsr: key-frame search and the frame read.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "kvcca53.h"
#include "kvutil.h"
#include "realtimeindex.h"
#include "tcconv.h"
#include "tsrClass.h"
#include "vclock.h"

namespace tsr {

namespace {
// Turns frame numbers into packet positions and decode times on a transport stream, for key-frame
// searches and frame reads. Both paths set m_curPacket from an average packets-per-frame estimate,
// let ProcessStreamForward fill the video queue, then compare each queued unit's DTS with the
// wanted frame and back off when the estimate landed too late. They share m_curPacket and the
// queue, so a search that reads packets sets nextFrame to -1, which makes the next video read
// start afresh. ReadVideo selects the unit; Deliver fills the record and advances nextFrame.
// m_sought, set by a reposition, tells a wrong estimate from a real gap in the stream.
constexpr const char* kSourceName = "modules/mediafileplugins/kvx_tsr/tsrClass";
}

// The picture type may sit in either flag word, so an intra code in one of them is enough. Null
// counts as not a key frame, which lets callers pass a queue head without testing it.
bool CMFTsr::IsKeyFrameRecord(const EsFrame* f)
{
  if (!f) return false;
  const uint64_t w = uint64_t(f->flags2) << 32 | f->pictureFlags;
  return (uint32_t(w) & kPicMask) == kPicIntra || (uint32_t(w >> 32) & kPicMask) == kPicIntra;
}

// Lifts a time that follows a clock wrap onto the same rising axis as m_firstPts. With a first
// time of 8589900000, a time of 5000 lies more than 4294967296 below it and gains kWrap; a time of
// 8589890000 stays as it is. The no-time marker passes through unchanged.
uint64_t CMFTsr::WrapCorrect(uint64_t t) const
{
  if (t == kNoTime) return t;
  // A time far below the first one (by more than half the 33-bit range)
  // lies after a wrap of the clock; times a few frames below it (pictures
  // decoded before the first one shown) do not.
  if (t < kWrap && m_firstPts != ~0ull && m_firstPts > t && m_firstPts - t > (kWrap >> 1)) t += kWrap;
  return t;
}

// Gives the frame number by DTS distance from m_firstDts, negative for units decoded before it. At
// 3753.75 ticks per frame, the third step falls on 11261.25; a stored 11261 divides to 2.9999 and
// still rounds to 3. An undated unit, or an unknown frame length, yields 0.
int64_t CMFTsr::FrameOfDts(uint64_t dts) const
{
  if (m_frameTicks <= 0 || dts == kNoTime) return 0;
  // Rounded: the steps of rates such as 24000/1001 are not whole ticks.
  const double f = floor(double(int64_t(dts - m_firstDts)) / m_frameTicks + 0.5);
  // Converting a double outside the int64 range is undefined in C++, so extreme distances saturate
  // instead.
  return f > 9e18 ? INT64_MAX : f < -9e18 ? INT64_MIN : int64_t(f);
}

// Moves the read position back by the distance between dts and upper, converted to packets. At
// 3600 ticks and 40 packets per frame, a dts 36000 ticks past upper moves back 10 frames, or 400
// packets, stopping at packet 0. The subtraction is unsigned, so dts must not be below upper.
void CMFTsr::MoveBackPast(uint64_t dts, uint64_t upper)
{
  ResetAllStreams();
  const uint64_t frames = m_frameTicks > 0 ? uint64_t(double(dts - upper) / m_frameTicks) : 0;
  const uint64_t back = frames * m_packetsPerFrame;
  m_curPacket = uint64_t(m_curPacket) > back ? m_curPacket - int64_t(back) : 0;
}

// Direction 2 looks for the last key frame at or before f; other values look for the first at or
// after it. Forward searches have three stages: find a start at or before f, drop the units before
// f, then let FindIFrameForward take the first key picture left. A result equal to the length
// means that none was found.
uint32_t CMFTsr::FindKeyFrame(uint32_t, uint32_t, uint32_t f, uint32_t direction)
{
  EnterLeaveQueue();
  CEStream* v = Stream(kSlotVideo);
  const uint32_t length = m_vidInfo.length;
  if (!v) return f;
  const double fps = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 25.0;
  if (m_bPlaylist && direction == 2) {
    // The first frame of the segment that holds f.
    const double seconds = f / fps;
    double into = 0;
    TsFindNearest(seconds, &into);
    // Subtracting the offset into the segment gives its start time. Frame 130 at 25 fps is 5.2 s;
    // 1.2 s into the segment, the start is 4.0 s and the answer is frame 100.
    return std::min<uint32_t>(uint32_t((seconds - into) * fps + 0.5), length);
  }
  // For these stream types the requested frame is itself the answer, and no packet is read.
  if (m_videoStreamType == 0x21 || m_videoStreamType == 0x32 || m_videoStreamType == 0x90 ||
      m_videoStreamType == 0xEA || (m_videoStreamType >= 0xB0 && m_videoStreamType <= 0xB5))
    return f;
  // Frame 0 needs no search: the key packet is the start of the source.
  if (f == 0) {
    m_keyPacket = 0;
    ResetVideoAndAudio();
    return 0;
  }
  // Whatever the search leaves in the queue, the read starts afresh.
  if (CAMediaFile::m_streams[0]) CAMediaFile::m_streams[0]->nextFrame = -1;
  if (direction == 2) return std::min(FindIFrameReverse(f), length);
  const uint64_t ppf = m_packetsPerFrame;
  // Start at or before f: from its estimated packet, backing off while the
  // first unit read lies past f.
  uint64_t start = uint64_t(f > 45 ? f - 45 : 0) * ppf;
  // Each retry steps back further: 60 frames, then 120, then 180. For frame 500 at 40 packets per
  // frame the starts are packets 18200, 15800 and 11000. The loop ends once the head is at or
  // before f, or the start is packet 0.
  for (int tries = 0; tries < 8; ++tries) {
    ResetVideoAndAudio();
    m_curPacket = int64_t(start);
    m_keyPacket = start;
    if (ProcessStreamForward(start, 10, 0, int32_t(f)) < 0 && !v->Head()) {
      LogError("FindKeyFrame unable to find video frame, tsr process stream forward failed");
      if (start == 0) return f < 33 ? 0 : std::min(f, length);
    }
    const EsFrame* h = v->Head();
    if (start == 0 || (h && FrameOfDts(WrapCorrect(h->dts)) <= int64_t(f))) break;
    const uint64_t back = uint64_t(60) * (tries + 1) * ppf;
    start = start > back ? start - back : 0;
  }
  // Records before f are not answers.
  for (int refills = 0; refills < 400; ++refills) {
    while (v->Head() && FrameOfDts(WrapCorrect(v->Head()->dts)) < int64_t(f)) v->Drop(v->Head());
    if (v->Head()) break;
    if (ProcessStreamForward(uint64_t(m_curPacket), 10, 0, int32_t(f)) < 0 && !v->Head()) break;
  }
  return std::min(FindIFrameForward(f), length);
}

// Consumes the queue: pictures ahead of the key picture are dropped for good, and the key picture
// stays at the head with its packet noted in m_keyPacket. Returns the video length when no key
// picture turns up. Expects the caller to have placed the queue or m_curPacket near f.
uint32_t CMFTsr::FindIFrameForward(uint32_t f)
{
  EnterLeaveQueue();
  CEStream* v = Stream(kSlotVideo);
  if (!v) return f;
  if (!v->Head()) {
    if (ProcessStreamForward(uint64_t(m_curPacket), 10, 0, int32_t(f)) < 0 && !v->Head()) {
      LogError("Find I Frame - Unable to find video frame, tsr open failed");
      return m_vidInfo.length;
    }
    if (!v->Head()) return m_vidInfo.length;
  }
  // Non-key pictures are dropped from the head until a key picture leads.
  uint32_t dropped = 0;
  while (!IsKeyFrameRecord(v->Head())) {
    if (EsFrame* h = v->Head()) v->Drop(h);
    ++dropped;
    if (!v->Head()) {
      // The queue ran empty before a key picture appeared, so more is read from the current
      // packet. Failure matters only if it also left the queue empty, since a read can fail after
      // adding units.
      if (ProcessStreamForward(uint64_t(m_curPacket), 10, 0, int32_t(f + dropped + 1)) < 0 && !v->Head())
        return m_vidInfo.length;  // no key picture at or after f
      if (!v->Head()) return m_vidInfo.length;
    }
    // Bounds the search in a stream that has no key pictures.
    if (dropped > 100000) return m_vidInfo.length;
  }
  m_keyPacket = v->Head()->startPacket;
  const int64_t kf = FrameOfDts(WrapCorrect(v->Head()->dts));
  // A key picture decoded before m_firstDts has a negative frame number, which an unsigned result
  // cannot carry; the count of dropped pictures then stands in for it.
  return kf >= 0 ? uint32_t(kf) : f + dropped;
}

// Reads forward from a point well before f and remembers the latest key frame seen that does not
// pass f. If a round finds none, it starts four blocks earlier, for up to eight rounds; 0 is the
// answer when the start of the source is reached or the rounds run out.
uint32_t CMFTsr::FindIFrameReverse(uint32_t f)
{
  EnterLeaveQueue();
  CEStream* v = Stream(kSlotVideo);
  if (!v) return f;
  // Back far enough that the key frame before f is in the queue, then
  // take the last key frame at or before f.
  uint32_t n = f > 128 ? f - 128 : 0;
  // Rounds the start down to a block boundary. For f = 1000, 40 packets per frame and 1000 packets
  // per block, n is 872, the estimate is packet 34880 and B becomes 34000.
  uint64_t B = uint64_t(m_blockPackets) * ((uint64_t(n) * m_packetsPerFrame) / m_blockPackets);
  for (int round = 0; round < 8; ++round) {
    ResetVideoAndAudio();
    m_curPacket = int64_t(B);
    int32_t best = -1;
    for (int refills = 0; refills < 400; ++refills) {
      const int32_t pr = ProcessStreamForward(uint64_t(m_curPacket), 10, 0, int32_t(n));
      if (pr < 0 && !v->Head()) break;
      bool past = false;
      for (EsFrame* r = v->Head(); r; r = v->Next(r)) {
        const int64_t fr = FrameOfDts(WrapCorrect(r->dts));
        if (fr > int64_t(f)) {
          past = true;
          break;
        }
        // Later key frames overwrite earlier ones, so the last one at or before f remains. Units
        // still queued from the previous refill are looked at again without changing the outcome.
        if (IsKeyFrameRecord(r) && fr >= 0) best = int32_t(fr);
      }
      if (past || pr < 0) break;  // past f, or the end of the source
      while (v->QueueCount() > 16) v->Drop(v->Head());
      // Stops a round whose read position has run a whole block beyond the end of the source.
      if (uint64_t(m_curPacket) >= m_totalPackets + m_blockPackets) break;
    }
    if (best >= 0) return uint32_t(best);
    if (B == 0) return 0;
    B = B > uint64_t(m_blockPackets) * 4 ? B - uint64_t(m_blockPackets) * 4 : 0;
  }
  return 0;
}

// Walks packets from p towards later ones until a unit of this pid has a DTS in the window of
// frame n, and leaves m_curPacket on that packet. Returns -1 when a block cannot be loaded.
int32_t CMFTsr::SeekPtsForward(uint64_t p, uint32_t pid, uint32_t n)
{
  // The window reaches five frames back but only half a frame forward. With 3600 ticks per frame,
  // a first time of 90000 and n = 100, it runs from 432000 to 451800.
  const int64_t lo = int64_t(m_firstPts + uint64_t(n * m_frameTicks)) - 10 * m_halfFrameTicks;
  const int64_t hi = int64_t(m_firstPts + uint64_t(n * m_frameTicks)) + m_halfFrameTicks;
  if (m_blockFirstPacket < 0 || int64_t(p) < m_blockFirstPacket || int64_t(p) > m_blockEndPacket)
    if (LoadBlock(p / m_blockPackets, true) < 0) return -1;
  int backSteps = 0;
  for (int blocks = 0; blocks < 100000; ++blocks) {
    for (int64_t i = std::max<int64_t>(int64_t(p), m_blockFirstPacket); i < m_blockEndPacket; ++i) {
      // Packet numbers count from the start of the source, so the block's first packet is
      // subtracted to index the buffer. m_syncOffset shifts the result to where packets begin, and
      // may place one before the buffer.
      const int64_t pos = (i - m_blockFirstPacket) * int64_t(m_packetSize) + m_syncOffset;
      if (pos < 0) continue;
      const uint64_t at = uint64_t(pos);
      if (at + 188 > m_blockBytesRead) break;
      tstools::Packet pk;
      if (tstools::SplitPacket(m_readBuf + at, m_blockBytesRead - at, &pk) != tstools::kSplitOk) continue;
      // The clock reference is kept while scanning because units without a DTS are placed by it
      // further down.
      if (m_pmt && pk.pid == m_pmt->pcrPid && pk.adaptation) {
        uint64_t pcr;
        if (tstools::GetPcr(pk.adaptation, pk.adaptationLength, &pcr)) m_pcr = pcr;
      }
      if (pk.pid != pid || !pk.unitStart || !pk.payload) continue;
      uint64_t pts, dts;
      PesTimes(pk.payload, pk.payloadLength, &pts, &dts);
      // Corrections for this packet must be applied before the comparison, as the window is on the
      // corrected time axis.
      if (const TimeFixes* fx = FixesOf(pid)) fx->Apply(uint64_t(i), &pts, &dts);
      if (dts != kNoTime) {
        // When the window lies at the top of the 33-bit range or beyond, a small DTS belongs after
        // the wrap and is raised to match.
        if (lo > int64_t(0x1FFFC0000ll) && dts < 0xFFFFFFFFull) dts += kWrap;
        if (int64_t(dts) > lo && int64_t(dts) <= hi) {
          m_curPacket = i;
          return 0;
        }
        if (int64_t(dts) > hi) {
          ErrOut("Seek has gone beyond requested PTS");
          // Each overshoot jumps back two blocks more than the last: 2, 4, 6, up to 14. The eighth
          // brings the count to 16, and the current packet is accepted, so a stream with a jump in
          // its times cannot keep the search going back and forth.
          backSteps += 2;
          if (backSteps >= 15) {
            m_curPacket = i;
            return 0;
          }
          const int64_t back = std::max<int64_t>(0, m_blockIndex - backSteps);
          if (LoadBlock(uint64_t(back), false) < 0) return -1;
          p = uint64_t(m_blockFirstPacket);
          // The loop's increment brings i to the first packet of the newly loaded block.
          i = m_blockFirstPacket - 1;
          continue;
        }
      } else if (int64_t(m_pcr / 300) > lo && int64_t(m_pcr / 300) < hi) {
        m_curPacket = i;
        return 0;
      }
    }
    if (uint64_t(m_blockIndex) > m_totalPackets / m_blockPackets) return 0;
    if (LoadBlock(uint64_t(m_blockIndex + 1), false) < 0) return -1;
    p = uint64_t(m_blockFirstPacket);
  }
  return -1;
}

// Same window as SeekPtsForward, but scanned towards earlier packets, so it stops at the last
// matching unit before p. Units without a DTS are passed over; the PCR is not consulted.
int32_t CMFTsr::SeekPtsReverse(uint64_t p, uint32_t pid, uint32_t n)
{
  const int64_t lo = int64_t(m_firstPts + uint64_t(n * m_frameTicks)) - 10 * m_halfFrameTicks;
  const int64_t hi = int64_t(m_firstPts + uint64_t(n * m_frameTicks)) + m_halfFrameTicks;
  if (m_blockFirstPacket < 0 || int64_t(p) < m_blockFirstPacket || int64_t(p) > m_blockEndPacket)
    if (LoadBlock(p / m_blockPackets, true) < 0) return -1;
  // The packet at p itself is excluded. If p is the block's first packet, the inner loop does not
  // run and the previous block is loaded next.
  int64_t i = std::min<int64_t>(int64_t(p), m_blockEndPacket) - 1;
  for (;;) {
    for (; i >= m_blockFirstPacket; --i) {
      const int64_t pos = (i - m_blockFirstPacket) * int64_t(m_packetSize) + m_syncOffset;
      // Going down, all remaining packets would lie even further before the buffer, so this ends
      // the block. A packet past the bytes read only needs skipping, as lower ones may still fit.
      if (pos < 0) break;
      const uint64_t at = uint64_t(pos);
      if (at + 188 > m_blockBytesRead) continue;
      tstools::Packet pk;
      if (tstools::SplitPacket(m_readBuf + at, m_blockBytesRead - at, &pk) != tstools::kSplitOk) continue;
      if (pk.pid != pid || !pk.unitStart || !pk.payload) continue;
      uint64_t pts, dts;
      PesTimes(pk.payload, pk.payloadLength, &pts, &dts);
      if (const TimeFixes* fx = FixesOf(pid)) fx->Apply(uint64_t(i), &pts, &dts);
      if (dts == kNoTime) continue;
      if (lo > int64_t(0x1FFFC0000ll) && dts < 0xFFFFFFFFull) dts += kWrap;
      if (int64_t(dts) > lo && int64_t(dts) <= hi) {
        m_curPacket = i;
        return 0;
      }
    }
    // With block 0 or 1 exhausted the search settles for packet 0, from which a forward read
    // reaches whatever lies in block 0.
    if (m_blockIndex < 2) {
      m_curPacket = 0;
      return 0;
    }
    if (LoadBlock(uint64_t(m_blockIndex - 1), false) < 0) return -1;
    i = m_blockEndPacket - 1;
  }
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFTsr::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED*)
{
  EnterLeaveQueue();
  return ReadTsFrame(frame, int32_t(count), channelMask, type, rec);
}

// The low byte of type selects the kind of read and the higher bits are flags. A video read
// without a record is a size query: it returns the image size, or 0 for a frame past the end. A
// kind not handled here returns 0 and leaves the record untouched.
uint32_t CMFTsr::ReadTsFrame(uint32_t frame, int32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  const uint32_t kind = type & 0xFF;
  tagMFSTREAMHOLDER* holder = CAMediaFile::m_streams[0];
  if (kind == MF_READ_VIDEO) {
    if (!rec) return (holder && frame < m_sysInfo.totalFrames) ? holder->format.video.bmi.sizeImage : 0;
    return ReadVideo(frame, count, type, rec);
  }
  if (kind == MF_READ_AUDIO) return ReadAudio(frame, count, channelMask, type, rec);
  if (kind == MF_READ_SECONDARY_NAME) {
    if (!(type & MF_READ_REFERENCE) || !rec) return kFail;
    if (!(m_flags & 0x1000)) {
      // Set before the scan, so the folder is listed only once, even when splitting the path or
      // opening the folder fails.
      m_flags |= 0x1000;
      char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], name[KV_MAX_FNAME], ext[KV_MAX_EXT];
      if (kvOSSplitPath(m_fileName, drive, folder, name, ext) == 0) {
        std::string pattern = std::string(folder) + "*";
        KV_FIND_DATA fd;
        KVHANDLE s = kvOSFindFirstFile(pattern.c_str(), &fd);
        if (s != KV_INVALID_HANDLE_VALUE) {
          do {
            std::string full = std::string(folder) + fd.cFileName;
            if (strstr(full.c_str(), ".m3u8") && kvOSFileExists(full.c_str())) m_addSecondaryFile(full.c_str());
          } while (kvOSFindNextFile(s, &fd));
          kvOSFindClose(s);
        }
      }
    }
    // The channel argument is the 1-based number of the file.
    const uint32_t n = channelMask;
    // Zero is tested first because n - 1 would wrap to the largest unsigned value.
    if (n == 0 || n - 1 >= m_totalSecondaryFiles()) return kFail;
    const char* name = m_getSecondaryFile(n - 1);
    const size_t len = name ? strlen(name) : 0;
    // The capacity must exceed the length, since the terminating zero is copied too.
    if (!name || !rec->data || rec->capacity <= len) return kFail;
    memcpy(rec->data, name, len + 1);
    rec->refSize = 24;
    rec->position = 0;
    rec->framesLeft = int32_t(m_vidInfo.length - frame);
    return 0;
  }
  return 0;
}

// Logs at most once in ten seconds, as a reader waiting at the live edge may ask again and again.
// m_beyondLogged lets the first message through whatever the clock says. The result is kPending,
// which a caller can tell from kFail.
uint32_t CMFTsr::BeyondEnd(uint32_t frame, uint32_t length)
{
  const uint32_t now = kvOSGetMs();
  if (!m_beyondLogged || vsyncMsElapsed(now, m_lastBeyondLogMs) > 10000) {
    tagMFSTREAMHOLDER* holder = CAMediaFile::m_streams[0];
    Logf(1, "Video read beyond end of available video %d Length %d last video frame %d %s\n", int(frame),
         int(length), holder ? int(holder->nextFrame) : -1, m_isLive ? "is live" : "not live");
    m_lastBeyondLogMs = now;
    m_beyondLogged = true;
  }
  return kPending;
}

// Fills the record from the chosen unit, then moves the reader on: trims the queue, clears
// m_sought and advances nextFrame. A reference read returns the file name, size and position
// instead of picture bytes. The kTooSmall returns come before those steps, so a record that is too
// small neither trims the queue nor advances the reader.
uint32_t CMFTsr::Deliver(EsFrame* unit, uint32_t frame, int32_t count, bool reference, bool discontinuity,
                         DFRAME* rec)
{
  CEStream* v = Stream(kSlotVideo);
  tagMFSTREAMHOLDER* holder = CAMediaFile::m_streams[0];
  rec->frameNumber = int32_t(frame);
  // A start timecode of -1 means there is none, and the frame number itself is used.
  rec->tc1 = m_startTC == -1 ? frame : tcconvWrapFrames(frame + uint32_t(m_startTC), 1);
  rec->tc2 = m_startTC2 == -1 ? frame : tcconvWrapFrames(frame + uint32_t(m_startTC2), 1);
  if (reference) {
    const size_t n = strlen(m_fileName);
    if (!rec->data || rec->capacity <= n) return kTooSmall;
    memcpy(rec->data, m_fileName, n + 1);
    rec->refSize = unit->length;
    rec->position = int64_t(unit->startPacket * m_packetSize);  // the packet where the picture's PES packet begins
    rec->flags = unit->pictureFlags;
    rec->framesLeft = int32_t(m_vidInfo.length - frame);
    rec->captionFlags |= 0x800000;
  } else {
    // The unit is copied only into a record that holds it.
    if (!rec->data || unit->length > rec->capacity) {
      Logf(0xC0000000u, "Frame %u of %u bytes does not fit the record's %u bytes", frame, unit->length,
           rec->data ? rec->capacity : 0);
      rec->length = 0;
      return kTooSmall;
    }
    v->ReadFrame(unit, 0, frame, uint32_t(count), nullptr, nullptr, rec);
    // The picture's own colour description: a stream joined from two
    // recordings changes it at the join.
    dframeSetColour(rec, unit->colour[0], unit->colour[1], unit->colour[2]);
  }
  m_deliveredPts = WrapCorrect(unit->pts);
  m_deliveredKey = IsKeyFrameRecord(unit);
  if (discontinuity) {
    // After a gap the record reports the frame the unit really belongs to. If 104 is delivered for
    // a request of 100, frameNumber becomes 104 and the top bit of pictureFlags marks the
    // difference.
    const int64_t actual64 = FrameOfDts(unit->dts);
    const int32_t actual = actual64 > INT32_MAX ? INT32_MAX : actual64 < INT32_MIN ? INT32_MIN : int32_t(actual64);
    rec->frameNumber = actual;
    if (actual != int32_t(frame)) rec->pictureFlags |= 0x80000000u;
  }
  if (rec->flags & 0x40000000u) {
    // A skipped frame keeps its own flags.
    const uint32_t now = kvOSGetMs();
    if (vsyncMsElapsed(now, m_lastSkipLogMs) > 1000) ErrOut("TSR Skip frame");
    m_lastSkipLogMs = now;
  }
  v->TrimQueue(frame, uint32_t(std::max(count, 1)), m_frameTicks, m_firstDts, m_trimDepth);
  FlushLtcQueue();
  if (!reference) {
    DeliverAncillary(unit, frame, rec);
    // Captions inside the picture are a fallback, so this must follow DeliverAncillary. It parses
    // rec->data, which holds picture bytes only in a non-reference read.
    if (rec->captionLength == 0) DeliverPictureCaptions(frame, rec);
  }
  m_videoResynced = m_videoResynced || m_sought || frame == 0;
  // A delivered picture completes the seek. From here on, a unit past its window counts as a gap
  // in the stream, not as a bad start estimate.
  m_sought = false;
  if (holder) {
    // A count of 0 or less still advances by one frame.
    holder->nextFrame = int64_t(frame) + std::max(count, 1);
    holder->lastFrame = frame;
    holder->lastSize = reference ? unit->length : rec->length;
    holder->audioPosition = int64_t(2 * uint64_t(rec->refSize));
  }
  return 0;
}

void CMFTsr::DeliverPictureCaptions(uint32_t frame, DFRAME* rec)
{
  // A/53 captions the picture carries in its own bytes (SEI or user
  // data), where no ancillary stream gave the frame any.
  std::vector<uint8_t> triplets, area;
  kvcc::A53CcData(rec->data, rec->length, m_videoStreamType, &triplets);
  if (triplets.empty()) return;
  // Only the low 16 bits of the frame number are passed, so the value starts again from 0 at frame
  // 65536.
  if (!kvcc::CdpArea(triplets, m_vidInfo.rate, m_vidInfo.scale, uint16_t(frame), &area)) return;
  dframeSetCaptions(rec, 0x1000, area.data(), uint32_t(area.size()));
}

// Looks through the ancillary queue for a unit at the picture's time and reads on for up to four
// passes if none is there yet. Does nothing for a picture without a PTS.
void CMFTsr::DeliverAncillary(const EsFrame* unit, uint32_t frame, DFRAME* rec)
{
  CEStream* a = Stream(kSlotAnc);
  if (!a || unit->pts == kNoTime) return;
  // The ancillary data of a picture carries the picture's presentation
  // time (matching by decode time would give a reordered picture the data
  // of another).
  const uint64_t want = unit->pts & kMaxTime;
  const uint64_t half = uint64_t(m_halfFrameTicks > 0 ? m_halfFrameTicks : 1);
  // Signed distance from the picture, taken modulo the 33-bit range. With the picture at
  // 8589934000 and a unit at 500, just after the wrap, the result is 1092 and not a huge negative
  // number.
  auto rel = [&](const EsFrame* u) { return int64_t(((u->pts & kMaxTime) - want + (kWrap >> 1)) & kMaxTime) - int64_t(kWrap >> 1); };
  bool found = false;
  for (int passes = 0; passes < 4 && !found; ++passes) {
    for (EsFrame* u = a->Head(); u && !found; u = a->Next(u)) {
      if (u->pts == kNoTime) continue;
      const int64_t d = rel(u);
      // The upper end is excluded, so a unit exactly halfway between two pictures matches one of
      // them only. With a half frame of 1800, distances from -1800 to 1799 match.
      if (d >= -int64_t(half) && d < int64_t(half)) {
        a->ReadFrame(u, 0, frame, 1, nullptr, nullptr, rec);
        found = true;
      }
    }
    const EsFrame* t = a->Tail();
    if (found) break;
    // Reading on is pointless once the last queued unit lies past the window. An empty queue ends
    // the search too, without a read.
    if (!t || (t->pts != kNoTime && rel(t) >= int64_t(half))) break;
    const uint32_t before = a->QueueCount();
    if (ProcessStreamForward(uint64_t(m_curPacket), 10, 10, int32_t(frame)) < 0 && a->QueueCount() == before) {
      Logf(1, "Unable to find more ANC data %d (%d of %d)", int(a->QueueCount()), int(frame), int(m_vidInfo.length));
      break;
    }
  }
  // What lies more than two seconds before the picture is not needed again.
  while (EsFrame* h = a->Head()) {
    // At 90 kHz, 180000 ticks are two seconds. Undated units at the head are dropped as well, and
    // the first recent one stops the loop.
    if (h->pts != kNoTime && rel(h) >= -int64_t(180000)) break;
    a->Drop(h);
  }
}

// Returns 1 or 2 for a coded field and 0 when the payload is empty, the stream type differs or the
// code is not one of those listed.
uint32_t CMFTsr::HevcFieldParity(const uint8_t* payload, uint32_t length) const
{
  // Keyed on the stream type: the reader's own H.265 code is not one the
  // codec tables name.
  if (m_videoStreamType != 0x24 || !payload || length == 0) return 0;
  // The code is in the upper four bits of the first byte: 0xB0 gives 11 and so 1, while 0x9F gives
  // 9 and so 2.
  const uint32_t ps = payload[0] >> 4;
  if (ps == 1 || ps == 11 || ps == 12) return 1;
  if (ps == 2 || ps == 9 || ps == 10) return 2;
  return 0;
}

// Maps the frame to an index entry and reads it; false means no index, an entry number beyond 32
// bits or a failed read. With field entries, a half frame of 1800 ticks and an offset of 7200,
// frame 10 becomes entry 20 + 4 = 24.
bool CMFTsr::ReadIndexEntry(uint32_t frame, IndexRecord* e)
{
  if (!m_ruZuvor) return false;
  // Entries count fields when the index codes them; an index that starts
  // before the file has the file's first frame further on.
  const double tick = m_fieldPictures ? double(m_halfFrameTicks) : m_frameTicks;
  uint64_t entry = uint64_t(frame) * (m_fieldPictures ? 2u : 1u);
  if (tick > 0 && m_ptsOffset) entry += uint64_t(double(m_ptsOffset) / tick + 0.5);
  if (entry > 0xFFFFFFFFull) return false;
  uint32_t b = 0, c = 0;
  uint16_t w = 0;
  return ruZuvorReadEntry(m_ruZuvor, 0, uint32_t(entry), &e->offset, &e->size, &e->tc1, &e->ub1, &e->flags, &b, &c,
                          &e->tc2, &e->ub2, &w, &e->pts) >= 0;
}

// Answers a reference read from the index alone, so the queue, m_curPacket and nextFrame stay as
// they are.
uint32_t CMFTsr::IndexReference(uint32_t frame, DFRAME* rec)
{
  IndexRecord e;
  if (!ReadIndexEntry(frame, &e)) {
    Logf(1, "Unable to find video frame %lu on source rtin", (unsigned long)frame);
    return kFail;
  }
  const size_t n = strlen(m_fileName);
  if (!rec->data || rec->capacity <= n) return kTooSmall;
  memcpy(rec->data, m_fileName, n + 1);
  rec->frameNumber = int32_t(frame);
  rec->framesLeft = int32_t(m_vidInfo.length - frame);
  rec->position = int64_t(e.offset);
  rec->refSize = uint32_t(std::min<uint64_t>(e.size, 0xFFFFFFFFull));
  // The index keeps timecodes as SMPTE words; the record counts frames.
  auto frames = [&](uint32_t word, int32_t type) {
    // A timecode type of -1 is unset: the file's general type is tried next, then 2. If the word
    // cannot be converted, the plain frame number is returned.
    if (type == -1) type = m_tcType != -1 ? m_tcType : 2;
    uint32_t out = 0;
    if (tcconvTextToFrames(reinterpret_cast<const char*>(&word), uint32_t(type) | 0x3200u, &out) == TCCONV_ERROR)
      return frame;
    return out;
  };
  rec->tc1 = frames(e.tc1, m_ltcTcType);
  rec->tc2 = frames(e.tc2, m_vitcTcType);
  rec->ub1 = e.ub1;
  rec->ub2 = e.ub2;
  uint32_t flags = (e.flags & kPicMask) ? (e.flags & 0xB0000001u) | 1u : 0x10000001u;
  flags |= 4u;
  // An empty entry gets the same bit that Deliver treats as a skipped frame.
  if (e.size == 0 || (e.flags & 0x40000000u)) flags |= 0x40000000u;
  rec->flags = flags;
  return 0;
}

// Prefers the index, whose byte offset divided by the packet size is an exact packet: 1880000 /
// 188 is packet 10000. Frame 0, a failed lookup or an offset past the end falls back to the
// caller's estimate. m_indexPlaced records which was used, so that ReadVideo does not replace an
// exact position with a guess.
int64_t CMFTsr::StartPacketOf(uint32_t frame, int64_t estimate)
{
  m_indexPlaced = false;
  IndexRecord e;
  if (frame > 0 && ReadIndexEntry(frame, &e)) {
    const uint64_t p = e.offset / m_packetSize;
    if (p < m_totalPackets) {
      m_indexPlaced = true;
      return int64_t(p);
    }
  }
  if (frame > 0 && m_ruZuvor) Logf(1, "Unable to find video frame %lu on source rtin", (unsigned long)frame);
  return estimate;
}

// Checks the length, repositions if needed, then walks the queue for a unit whose DTS falls in the
// frame's window, refilling as it goes. A failed search on a source that is not live sets
// nextFrame to -1, so the next read starts from a reset.
uint32_t CMFTsr::ReadVideo(uint32_t frame, int32_t count, uint32_t type, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = CAMediaFile::m_streams[0];
  CEStream* v = Stream(kSlotVideo);
  if (!holder || !v) return kFail;
  const bool reference = (type & MF_READ_REFERENCE) != 0;
  if (reference && rec->version != DFRAME_VERSION) return 0xE8024018u;
  rec->flags &= ~0x8000u;
  if (frame == MF_FRAME_CONTINUE) frame = holder->nextFrame >= 0 ? uint32_t(holder->nextFrame) : 0;
  if (holder->nextFrame == -1) {
    ResetAllStreams();
    holder->nextFrame = frame;
    // Starting three frames early allows for an estimate that is slightly late: frame 100 at 40
    // packets per frame starts at packet 3880.
    m_curPacket = m_seekPacket = StartPacketOf(frame, frame < 3 ? 0 : int64_t(uint64_t(frame - 3) * m_packetsPerFrame));
    m_sought = frame != 0;
  }
  // Length and live edge.
  uint32_t length = m_sysInfo.totalFrames;
  if (m_isLive != 1 && frame >= length) {
    // A source that has grown since it was seen last is followed again.
    UpdateGrowingFile();
    length = m_sysInfo.totalFrames;
  }
  if (m_isLive != 1) {
    if (frame >= length) return kFail;
  } else if (uint64_t(frame) + 30 >= length) {
    kvOSSleep(10);
    UpdateGrowingFile();
    length = m_sysInfo.totalFrames;
    if (m_isLive == 1 && int64_t(frame) > int64_t(length) - 30) return BeyondEnd(frame, length);
    if (m_isLive != 1 && frame >= length) return kFail;
  }
  // A recording with its real-time index: the index answers references.
  if (reference && m_ruZuvor) return IndexReference(frame, rec);
  // Repositioning: forward beyond 10 frames, and backward unless the
  // queue still reaches back to the frame.
  const int64_t P = holder->nextFrame;
  bool behind = false;
  if (int64_t(frame) < P) {
    const EsFrame* h = v->Head();
    const uint64_t want = uint64_t(double(frame) * m_frameTicks) + m_firstDts;
    // The minimum keeps the unsigned subtraction from going below zero near the start of the time
    // axis.
    behind = !h || h->dts == kNoTime || h->dts > want - std::min<uint64_t>(want, uint64_t(m_halfFrameTicks));
  }
  // With nextFrame at 100, frame 110 is reached by reading on and 111 by a seek. Any step back
  // from beyond frame 10 seeks; only at 10 or below does the state of the queue decide.
  if (int64_t(frame) > P + 10 || (P > 10 && int64_t(frame) < P) || behind) {
    ErrOut("\nTSR Seek for frame %d from current frame %d", int(frame), int(P));
    ResetAllStreams();
    m_pcr = 0;
    holder->nextFrame = frame;
    rec->frameNumber = int32_t(frame);
    m_curPacket = m_seekPacket = StartPacketOf(frame, int64_t(uint64_t(frame) * m_packetsPerFrame));
    if (m_bPlaylist) {
      const double fps = double(m_vidInfo.rate) / m_vidInfo.scale;
      double into = 0;
      const uint64_t off = TsFindNearest(frame / fps, &into);
      // In a playlist the packet estimate is replaced by the start of the segment holding the
      // frame, and the source itself has to be moved there as well.
      tsSeek(off);
      ResetAllStreams();
      m_curPacket = m_seekPacket = off / m_packetSize;
    }
    m_sought = true;
  }
  // The time window of the frame on the DTS axis.
  rec->pictureFlags = 0;
  // At 3600 ticks per frame and a first DTS of 90000, frame 100 is centred on 450000 and accepts
  // 448200 to 451800.
  const uint64_t centre = uint64_t(double(frame) * m_frameTicks) + m_firstDts;
  const uint64_t upper = centre + uint64_t(m_halfFrameTicks);
  const uint64_t lower = centre > uint64_t(m_halfFrameTicks) ? centre - uint64_t(m_halfFrameTicks) : 0;
  auto dtsOf = [&](const EsFrame* u) {
    uint64_t d = u->dts;
    // Raises times after a clock wrap so that they compare correctly with a window that extends
    // past the 33-bit range.
    if (d != kNoTime && upper > kWrap && d < 0xFFFFFFFFull && m_firstPacket < uint64_t(m_curPacket)) d += kWrap;
    return d;
  };
  auto inWindow = [&](const EsFrame* u) {
    const uint64_t d = dtsOf(u);
    return d != kNoTime && d >= lower && d <= upper;
  };
  if (!v->Head()) {
    // A position from the playlist or the index is kept after a seek; otherwise the start is
    // estimated again, three frames early.
    if (!((m_bPlaylist || m_indexPlaced) && m_sought)) m_curPacket = frame < 3 ? 0 : int64_t(uint64_t(frame - 3) * m_packetsPerFrame);
    if (ProcessStreamForward(uint64_t(m_curPacket), 10, 0, int32_t(frame)) < 0 && !v->Head()) {
      LogError("Unable to find video frame, tsr read check frame failed");
      holder->nextFrame = -1;
      return kFail;
    }
  }
  // In these streams a picture may depend on others, so after backing off the walk resumes at a
  // key frame. Other types take the branch for pictures that stand alone.
  const bool ordered = m_videoStreamType == 0x02 || m_videoStreamType == 0x1B || m_videoStreamType == 0x20 ||
                       m_videoStreamType == 0x24;
  EsFrame* r = v->Head();
  EsFrame* prev = nullptr;
  uint64_t lastDts = 0;
  int backoffs = 0;
  // Only refills are counted. Steps along the queue are bounded by its length, so this limit is
  // what ends the search.
  for (int refills = 0; refills <= 64;) {
    if (!r) {
      // The queue is exhausted: read on.
      if (v->QueueCount() > 64) {
        v->TrimQueue(frame, uint32_t(std::max(count, 1)), m_frameTicks, m_firstDts, m_trimDepth);
        // Trimming may have dropped the unit prev points to, so it must not be delivered
        // afterwards.
        prev = nullptr;
      }
      int32_t n = 10;
      if (lastDts && lastDts < lower && m_frameTicks > 0)
        n = std::min<int32_t>(50, std::max<int32_t>(10, int32_t(double(lower - lastDts) / m_frameTicks) + 10));
      const EsFrame* tail = v->Tail();
      const uint32_t before = v->QueueCount();
      const int32_t pr = ProcessStreamForward(uint64_t(m_curPacket), n, 0, int32_t(frame));
      ++refills;
      if (pr < 0 && v->QueueCount() == before) {
        // Nothing more to read: the last queued unit in the window, if any.
        EsFrame* best = nullptr;
        for (EsFrame* u = v->Head(); u; u = v->Next(u))
          if (inWindow(u)) best = u;
        if (best) return Deliver(best, frame, count, reference, false, rec);
        break;
      }
      // Resumes at the first unit added by the refill. The old tail is followed only if it is
      // still queued; otherwise the walk begins again at the head.
      r = (tail && v->Contains(const_cast<EsFrame*>(tail))) ? v->Next(const_cast<EsFrame*>(tail)) : v->Head();
      continue;
    }
    const uint64_t d = dtsOf(r);
    if (d != kNoTime) lastDts = d;
    if (ordered) {
      if (inWindow(r)) return Deliver(r, frame, count, reference, false, rec);
      if (d == kNoTime || d < lower) {
        r = v->Next(r);
        continue;
      }
      // Past the window.
      const int64_t unitFrame = FrameOfDts(d);
      // A small jump without a recent seek is a real gap. For frame 100 with 12 units queued, a
      // unit of frame 104 is accepted as the nearest, whereas one of frame 300 leads to backing
      // off.
      if (!m_sought && unitFrame <= int64_t(frame) + int64_t(v->QueueCount())) {
        Logf(1,
             "Discontinuity in video stream skipping frames [frame %d test %d diff %d checkdts %llu lower %llu- "
             "upper %llu]\n",
             int(frame), int(unitFrame), int(unitFrame - int64_t(frame)), (unsigned long long)d,
             (unsigned long long)lower, (unsigned long long)upper);
        for (EsFrame* u = v->Head(); u; u = v->Next(u)) {
          const uint64_t ud = dtsOf(u);
          if (ud == kNoTime) continue;
          if (inWindow(u) || (ud & kMaxTime) >= (lower & kMaxTime)) return Deliver(u, frame, count, reference, true, rec);
        }
        return Deliver(r, frame, count, reference, true, rec);
      }
      // Too far ahead, or just sought: start earlier.
      if (++backoffs > 8) break;
      ResetAllStreams();
      const uint64_t back = uint64_t(60 * backoffs) * m_packetsPerFrame;
      m_curPacket = uint64_t(m_curPacket) > back ? m_curPacket - int64_t(back) : 0;
      // Reading has moved m_curPacket forward, so stepping back from it alone could land after the
      // original seek point. This keeps the new start ahead of that point by a distance that grows
      // with each attempt.
      if (m_seekPacket > back * 2) m_curPacket = std::min<int64_t>(m_curPacket, int64_t(m_seekPacket - back));
      if (ProcessStreamForward(uint64_t(m_curPacket), 10, 0, int32_t(frame)) < 0 && !v->Head())
        LogError("Unable to find video frame, tsr read processstreamforward failed");
      ++refills;
      // A start still past the window means the estimate is off: keep
      // backing off rather than taking it for a discontinuity.
      const EsFrame* h = v->Head();
      const bool stillAhead = h && dtsOf(h) != kNoTime && dtsOf(h) > upper && m_curPacket > 0;
      m_videoResynced = m_sought;
      if (!stillAhead) m_sought = false;
      r = v->Head();
      // Skips leading pictures that are neither key frames nor in the window; if there is no such
      // unit, the walk starts at the head.
      for (EsFrame* u = r; u; u = v->Next(u)) {
        if (IsKeyFrameRecord(u) || inWindow(u)) {
          r = u;
          break;
        }
      }
      continue;
    }
    // Pictures that stand alone: JPEG 2000, JPEG XS.
    if (d != kNoTime && d > lower && d <= upper) return Deliver(r, frame, count, reference, false, rec);
    if (d != kNoTime && d > upper) {
      if (!m_sought) {
        // After a gap the last picture before it is repeated, flagged as a discontinuity.
        if (prev) return Deliver(prev, frame, count, reference, true, rec);
        break;
      }
      ResetAllStreams();
      const uint64_t back = 60 * m_packetsPerFrame;
      m_curPacket = uint64_t(m_curPacket) > back ? m_curPacket - int64_t(back) : 0;
      if (ProcessStreamForward(uint64_t(m_curPacket), 10, 0, int32_t(frame)) < 0 && !v->Head())
        LogError("Unable to find video frame, tsr read process failed - non fatal");
      ++refills;
      // Only one step back is made for these types: with the flag cleared, the next unit past the
      // window is handled as a gap.
      m_sought = false;
      prev = nullptr;
      r = v->Head();
      continue;
    }
    prev = r;
    r = v->Next(r);
  }
  if (reference) {
    rec->refSize = 0;
    rec->position = 1024;
    rec->flags = 0;
    rec->framesLeft = int32_t(m_vidInfo.length - frame);
    return kFail;
  }
  rec->length = 0;
  // On a live source the frame may still arrive, so nextFrame is kept and the answer is pending,
  // not a failure.
  if (m_isLive) return BeyondEnd(frame, length);
  LogError("Unable to find video frame, tsr read failed could not find anything");
  holder->nextFrame = -1;
  return kFail;
}

}  // namespace tsr
