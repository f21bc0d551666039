// Where an AJA channel stands: the frame on its output (or captured last)
// and the time it went out, from the card's frame stamp and the channel's
// frame-status ring; the transport state that follows from it.
#include "ajakona.h"
#include "konaboard.h"
#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"
#include "deviostate.h"

#include <string.h>

namespace {

// The leading part of a status block the frame report carries over: the
// frame number, its timecodes, time and colour words and the caption words.
constexpr size_t kStatusHead = 84;

bool inlineAnc(uint32_t n) { return n >= 1 && n <= AV_FRAME_ANC_MAX; }

} // namespace

// Takes a looked-up snapshot's ancillary bytes into the owner's buffer (the
// current status then points there), or its pointer when it held none.
static void takeAncillary(CAjaKona& o, const AvFrameDescriptor& d)
{
  o.m_curStatus->ancillaryLength = 0;
  if (inlineAnc(d.ancillaryLength)) {
    const uint32_t n = d.ancillaryLength < DEVIO_STATUS_TEXT_BYTES ? d.ancillaryLength : DEVIO_STATUS_TEXT_BYTES;
    memcpy(o.m_statusText, d.ancillary, n);
    o.m_statusTextLen = n;
    o.m_curStatus->ancillary = reinterpret_cast<uint8_t*>(o.m_statusText);
    o.m_curStatus->ancillaryLength = n;
  } else {
    o.m_statusTextLen = 0;
    o.m_curStatus->ancillary = d.status.ancillary;
    o.m_curStatus->ancillaryLength = d.status.ancillaryLength;
  }
}

uint32_t CKonaBoard::GetFrame(AvFrameStatus* status, uint32_t* msOut, uint32_t flags)
{
  if (!m_owner || !m_owner->m_curStatus) return 0;
  CAjaKona& o = *m_owner;
  AvFrameStatus& cur = *o.m_curStatus;
  // The ring, the owner's current status and the last-report memory are
  // shared with the play and record steps and with other callers.
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  const int32_t mode = m_transportMode;
  int32_t state = mode;
  const int32_t speed = DevioStateSpeed(&o.m_state);

  // Loop recording reports the frame within the loop.
  const uint32_t loop = o.m_compressionFlags == 8 ? o.m_loopFrames : 0;
  auto inLoop = [&](uint32_t frame) { return loop ? frame % loop : frame; };
  auto fallback = [&]() -> uint32_t {
    if (status) {
      memcpy(status, &cur, kStatusHead);
      status->ancillary = cur.ancillary;
      status->ancillaryLength = inlineAnc(o.m_statusTextLen) ? o.m_statusTextLen : cur.ancillaryLength;
      if (loop) status->frameNumber = int32_t(inLoop(uint32_t(cur.frameNumber)));
    }
    if (msOut) *msOut = o.m_lastFrameMs;
    return inLoop(uint32_t(cur.frameNumber));
  };

  // A timed start close to now runs on the clock alone: the position the
  // output will have reached, without asking the card.
  if (m_timedStart.active && m_timedStart.startMs != 0xFFFFFFFFu) {
    TimedStart& e = m_timedStart;
    const uint32_t setPeriod = m_framePeriodUs;
    const uint32_t period = setPeriod ? setPeriod : 1;
    // Before the start the position stands at the start frame.
    const int32_t since = vsyncMsDiff(vsyncGetCurMs(), e.startMs);
    const uint32_t elapsed = since > 0 ? uint32_t(uint64_t(since) * 1000 / period) : 0;
    e.position = e.startPosition + elapsed;
    e.positionMs = e.startMs + uint32_t(uint64_t(elapsed) * period / 1000);
    if (e.endFrame != 0xFFFFFFFFu && e.position < e.endFrame) {
      o.m_lastFrameMs = e.positionMs;
      if (msOut) *msOut = e.positionMs;
      if (status) {
        memcpy(status, &cur, kStatusHead);
        status->frameNumber = int32_t(e.position);
        status->tc1 = cur.tc1 + elapsed;
        status->tc2 = cur.tc2 + elapsed;
        status->ancillary = nullptr;
        status->ancillaryLength = 0;
      }
      return e.position;
    }
    ClearTimedStart();
  }

  bool output;
  ULWord index = 0xFFFFFFFFu;
  if (IsCircRunning()) {
    if ((flags & 0x10) && mode == 1) {
      const uint32_t n = o.m_playQ ? d_ListCount(o.m_playQ) : 0;
      if (n) ErrOut("%d already Queued", int(n));
      return m_lastPlayedFrame + (n + 1) / 2;
    }
    if (flags & 0x20) {
      if ((m_signalFormat & 0x10000000u) && m_useFieldDup) return m_fieldIndicator == 0 ? 1u : 0u;
      return 3;
    }
    GetOutputFrame(m_channel, index);
    output = true;
  } else {
    if (mode != 20 && !IsCaptureActive()) return fallback();
    GetInputFrame(m_channel, index);
    output = false;
  }
  if (index == 0xFFFFFFFFu) index = 0;

  FRAME_STAMP stamp;
  if (!GetFrameStamp(output ? m_outCrosspoint : m_recCrosspoint, index, stamp) || stamp.acCurrentFrameClock == 0)
    return fallback();
  const uint32_t t = o.AudioPosToMs(uint64_t(stamp.acCurrentFrameClock), uint32_t(o.m_clockFrequency), 0,
                                    uint64_t(stamp.acCurrentFrameClock));
  o.m_lastFrameMs = t;
  if (t == 0) return fallback();

  if (mode == 20) state = m_simultaneousRecPlay ? 3 : 2;
  AvFrameDescriptor d;
  uint32_t s = t;
  uint32_t result;
  const uint32_t periodUs = m_framePeriodUs;
  if (state == 0 || state == 4) {
    // Stopped: the frame captured last (the status as it stands when
    // fully stopped).
    m_frameRing->Empty();
    m_frameRing->PeekAtOrAfter(&d, 0);
    const AvFrameStatus& src = m_transportMode == 0 ? cur : d.status;
    if (status) {
      memcpy(status, &src, 20);
      const bool own = m_transportMode != 0 && inlineAnc(d.ancillaryLength);
      status->ancillary = own ? nullptr : src.ancillary;
      status->ancillaryLength = own ? 0 : src.ancillaryLength;
    }
    result = uint32_t(src.frameNumber);
  } else if (state == 3) {
    // Recording: the frame the recording reached, counted from the
    // newest snapshot's time. The snapshots are keyed by the card's frame
    // clock (the record step's capture times), so the distance is taken
    // on that clock too, not on the host's.
    const uint32_t cardMs = uint32_t(uint64_t(stamp.acFrameTime) * periodUs / 1000);
    m_frameRing->Empty();
    m_frameRing->PeekAtOrAfter(&d, 0);
    const uint32_t key = d.status.ms;
    bool before = false;
    // Once the record step has recorded a frame the start is behind us,
    // whatever the host's clock says (a card's clock may run ahead of it).
    if (m_recStartTargetMs != 0xFFFFFFFFu && m_recFrames == 0) {
      const uint32_t r = m_recStartRequestMs;
      before = vsyncMsDiff(s, r) < 0;
      if (before) {
        // Still before the start: the count of the frames to go, in the
        // counters; the frame number stands at 0 until the start.
        const uint32_t togo = periodUs ? uint32_t(uint64_t(uint32_t(r - s) + 10) * 1000 / periodUs) : 0;
        memcpy(&cur, &d.status, kStatusHead);
        cur.frameNumber = 0;
        cur.tc1 = d.status.tc1 - togo;
        cur.tc2 = d.status.tc2 - togo;
      }
    }
    if (!before) {
      int32_t p = periodUs ? int32_t(int64_t(vsyncMsDiff(cardMs, key) + 10) * 1000 / int64_t(periodUs)) : 0;
      if (p < 0) p = 0;
      memcpy(&cur, &d.status, kStatusHead);
      cur.frameNumber = d.status.frameNumber + p;
      cur.tc1 = d.status.tc1 + uint32_t(p);
      cur.tc2 = d.status.tc2 + uint32_t(p);
    }
    cur.ancillary = d.status.ancillary;
    cur.ancillaryLength = d.status.ancillaryLength;
    o.m_statusTextLen = 0;
    if (status) memcpy(status, &cur, sizeof cur);
    result = inLoop(uint32_t(cur.frameNumber));
    if (status) status->frameNumber = int32_t(result);
  } else {
    // Play (and pause and the other states): the snapshot of the frame the
    // output carries, found by the cookie its transfer carried.
    // Sync frames that follow no picture: the report stands where it stood.
    if (stamp.acCurrentUserCookie == kNoPictureCookie) return fallback();
    const uint32_t cookie = uint32_t(stamp.acCurrentUserCookie);
    m_frameRing->PeekAtOrAfter(&d, cookie);
    if (state == 2 && !IsCaptureActive()) {
      if (stamp.acCurrentReps > 1) {
        // The output stands on a frame it showed before: its time stays.
        s = 0;
        m_lastReportedMs = t;
      } else if (m_syncInsertCount >= 0) {
        m_syncInsertCount = -1;
        m_lastReportedMs = t;
      }
    }
    memcpy(&cur, &d.status, kStatusHead);
    takeAncillary(o, d);
    if (status) {
      memcpy(status, &cur, sizeof cur);
      if (inlineAnc(d.ancillaryLength)) {
        status->ancillary = nullptr;
        status->ancillaryLength = 0;
      }
    }
    result = uint32_t(cur.frameNumber);
    if (state == 2 && speed < 65520 && result == m_lastReported) s = m_lastReportedMs;
  }

  // Reporting: at high frame rates odd frames are held back (the output
  // shows the pair as one); a frame that stands keeps its first time.
  uint32_t reportMs = s ? o.m_lastFrameMs : m_lastReportedMs;
  if (state == 2 && speed == 65520 && s && ((m_signalFormat & 0x1FFu) > 30 || IsHighFrameRateFormat()) &&
      (result & 1u) && result == m_lastReported + 1) {
    result = m_lastReported;
    if (status) {
      status->frameNumber -= 1;
      status->tc1 -= 1;
      status->tc2 -= 1;
    }
    reportMs = m_lastReportedMs;
  } else if (result == m_lastReported && s) {
    if ((mode == 2 && speed == 65520) || mode == 3 || mode == 20) {
      o.m_lastFrameMs = m_lastReportedMs;
      reportMs = m_lastReportedMs;
    }
  }
  if (msOut) *msOut = reportMs;
  // In play the record carries the time the frame on the output went out
  // on the card (a frame that stands keeps its first time), not the time
  // the caller gave the frame: a player waits on the card's clock with it.
  if (status && state == 2 && !IsCaptureActive() && reportMs) status->ms = reportMs;
  if (result != m_lastReported) {
    m_lastReported = result;
    m_lastReportedMs = o.m_lastFrameMs;
    m_lastReportedCookie = stamp.acCurrentUserCookie;
  }
  return result;
}

int32_t CKonaBoard::UpdateFrameStatus()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (m_timedStart.active) {
    // The emulated position moves on; the state follows its frames.
    GetFrame(nullptr, nullptr, 0);
    const TimedStart e = m_timedStart;
    if (e.active) {
      if (e.changeFrame == 0xFFFFFFFFu) {
        if (e.endFrame != 0xFFFFFFFFu && e.position < e.endFrame) return e.before;
      } else if (e.position < e.changeFrame) {
        return e.before;
      } else if (e.endFrame != 0xFFFFFFFFu && e.position < e.endFrame) {
        return e.after;
      }
    }
  }
  // Play that has handed out its last frame, with that frame on the output
  // and nothing queued, has ended: the channel pauses.
  if (m_transportMode == 2 && m_owner && m_owner->m_curStatus) {
    const uint32_t last = m_lastPlayedFrame;
    const int32_t marked = m_markedLastFrame;
    const bool atEnd = marked >= 0 && (last == uint32_t(marked) || last + 1 == uint32_t(marked));
    if (atEnd && (!m_owner->m_playQ || d_ListCount(m_owner->m_playQ) == 0) &&
        uint32_t(m_owner->m_curStatus->frameNumber) == last)
      m_transportMode = 1;
  }
  return m_transportMode;
}

int32_t CAjaKona::Frame(AvFrameStatus* status, uint32_t* msOut, uint32_t flags)
{
  CKonaBoard* b = Board(0);
  if (!b) return CDevio::Frame(status, msOut, flags);
  const int32_t r = int32_t(b->GetFrame(status, msOut, flags));
  // Reported times repeat or move on by about a frame at least: a board
  // time a millisecond or two off the frame's is not a new frame time.
  if (msOut && *msOut) {
    *msOut = KonaSmoothFrameMs(*msOut, m_reportedFrameMs, b->m_framePeriodUs);
    m_reportedFrameMs = *msOut;
  }
  return r;
}

int32_t CAjaKona::Status()
{
  CKonaBoard* b = Board(0);
  if (!b) return CDevio::Status();
  const int32_t s = b->UpdateFrameStatus();
  DevioSetStateCommand(&m_state, s);
  return s;
}
