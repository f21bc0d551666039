// The display board's play thread, "Devio::VgaPlay": takes the played frames
// from the play queue, decides for each whether it is due, early or late
// against the frame clock and the transport state, prepares it, has the
// renderer present it at its target time, records it as the current frame
// and hands it on to the preview queue.
//
// Every wait goes through the board's VgaClock, so a test can run passes on
// a virtual clock (PlayPass) without a thread and without timing.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "deviomonitor.h"
#include "framemem.h"
#include "kvutil.h"
#include "vclock.h"
#include "vgaboard.h"
#include "deviostate.h"

namespace {

constexpr uint32_t kPosHold = 0x40000000u;
constexpr uint32_t kPosFirst = 0x2u;
constexpr uint32_t kPosLast = 0x4u;
constexpr uint32_t kFlagAnc = 0x8000u;
constexpr uint32_t kStateLoop = 0x400000u;
constexpr uint32_t kStateSpeedValid = 0x10u;
// Frames after a play start that are not skipped for coming late.
constexpr uint32_t kPlayStartGrace = 8;

void threadErr(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGAThread): %s\n", text); }
void threadWarn(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGAThread): %s\n", text); }

bool isRef(const DFRAME* f) { return (f->flags & DFRAME_F_FOREIGN) != 0; }

uint32_t msOf(double v) { return (uint32_t)(int64_t)llround(v); }

} // namespace

// ---------------------------------------------------------------------------
// The clock.

uint32_t VgaClock::NowMs() { return vsyncGetCurMs(); }
void VgaClock::SleepExact(uint32_t ms) { vsyncSleepExact(ms); }
void VgaClock::Sleep(uint32_t ms) { kvOSSleep(ms); }

VgaClock* VgaRealClock()
{
  // Never destroyed: the play thread of a board a program never closed
  // still reads it while exit runs.
  static VgaClock* clock = new VgaClock;
  return clock;
}

// ---------------------------------------------------------------------------
// Frame hand-over helpers.

void CVideoVGA2::FreePlayFrame(DFRAME** f, const char* what)
{
  if (!f || !*f) return;
  if (*f == m_play.held) m_heldNumber = -1;
  if (isRef(*f)) {
    *f = nullptr;
    return;
  }
  if (DFrameMem(DFM_FREE, 0, 0, f) != 0) threadErr(what);
  *f = nullptr;
}

void CVideoVGA2::HandOn(DFRAME** f, const char* refusal, bool warning)
{
  if (!f || !*f) return;
  if (*f == m_play.held) m_heldNumber = -1;
  if (isRef(*f)) {
    *f = nullptr; // not ours: only unlinked
    return;
  }
  ComposeInPlace(*f, PlayLayout()); // the preview queue holds what the display shows
  PreviewQueueAdd(f, 1);
  if (*f) {
    if (warning) threadWarn(refusal);
    else threadErr(refusal);
    FreePlayFrame(f, "DFrameFree-FAIL(PreviewAddQ)");
  }
}

void CVideoVGA2::SkipFrame(DFRAME** f, const char* refusal, bool warning)
{
  if (!f || !*f) return;
  FeedCaptions(*f);
  HandOn(f, refusal, warning);
}

// The status is written by a pause from the engine's thread too.
int32_t CVideoVGA2::StatusFrame()
{
  if (!m_curStatus) return 0;
  std::lock_guard<std::mutex> g(m_leafLock);
  return m_curStatus->frameNumber;
}

DFRAME* CVideoVGA2::TakeNext()
{
  VgaListLock lock(m_playQ); // a pause flushing the queue sees the frame taken or left
  m_pauseDrops = -1;          // a pause drops only the frame held before it
  DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
  if (f) {
    memset(f->link, 0, sizeof(f->link));
    m_heldNumber = f->frameNumber;
  }
  return f;
}

bool CVideoVGA2::PutBack(DFRAME** f, const char* refusal, const char* freeFail, bool warning)
{
  if (!f || !*f) return false;
  if (*f == m_play.held) m_heldNumber = -1;
  if (d_ListAddTail(m_playQ, *f)) {
    *f = nullptr;
    return true;
  }
  if (warning) threadWarn(refusal);
  else threadErr(refusal);
  FreePlayFrame(f, freeFail);
  return false;
}

// ---------------------------------------------------------------------------
// Step 4 of the frame choice: the wanted frame number L and the target T.

int32_t CVideoVGA2::WantedNumber(DFRAME* f)
{
  VgaPlayState& p = m_play;
  const double period = m_srcPeriodMs;
  const int32_t e = f->frameNumber;
  const int32_t cmd = StateCommand();
  const int32_t speed = StateSpeed();
  const bool follow = (m_openFlags & VGA_OPEN_FOLLOW) != 0;
  const int32_t s = StatusFrame();

  if (follow) {
    if (cmd == 2 || cmd == 20 || cmd == 21 || (f->positionFlags & kPosHold)) {
      uint32_t t = 0;
      int32_t w = MasterSyncGetLocal(&t, m_fieldDouble, 2);
      t += (uint32_t)(int32_t)llround(m_vgaFrameOffset * period);
      const StateRange st = StateRangeNow();
      if (speed != MEDIACMD_SPEED_UNIT && (st.flags & kStateSpeedValid)) {
        w = MasterSyncGetLocal(&t, m_fieldDouble, 2);
        const int32_t as = abs(speed);
        if (as > 131040) t = (uint32_t)period;
        else if (as) t += msOf(period * 65520.0 / as);
        p.T = t;
        p.Tfrac = 0.0;
        return w;
      }
      const uint32_t now = m_clock->NowMs();
      uint32_t late = 0;
      if (w != -1)
        while (late < 31 && vsyncMsDiff(now, t + msOf((late + 1) * period)) > 0) ++late;
      t += msOf(late * period);
      p.T = t;
      p.Tfrac = 0.0;
      p.late = late;
      const int32_t in = st.start, out = st.end, pos = st.value;
      if (e < s || e - s > 15) {
        SetStateStart(e);
        return e;
      }
      if (w < in) return in - pos + (int32_t)late;
      if ((st.flags & kStateLoop) && out != -1 && out != 0) return (int32_t)((int64_t)(w + (int32_t)late) % out);
      return e <= out ? w + (int32_t)late : w;
    }
    return -1;
  }

  if (speed != MEDIACMD_SPEED_UNIT) return -1;
  const bool ownClock = m_master == nullptr || m_master == this;
  if (m_syncPriority < 7 && !ownClock) {
    uint32_t t = 0;
    int32_t l = MasterSyncGetLocal(&t, m_fieldDouble, 0);
    p.T = t;
    p.Tfrac = 0.0;
    return l;
  }
  // Genlocked (or free on its own clock): the frame number follows the
  // periods elapsed since the frame clock origin.
  uint32_t t = 0;
  MasterSyncGetLocal(&t, m_fieldDouble, 0);
  const uint32_t origin = m_clockOrigin.load();
  const double frac = m_clockOriginFrac.load();
  const double since = vsyncMsDiff(m_clock->NowMs(), origin) - frac;
  int32_t n = 0;
  if (since > 0 && p.L != -1 && period > 0.0) n = (int32_t)floor(since / period);
  int32_t L = p.L;
  if (s <= e && e - s < 31) L = s + n;
  else if (e - s >= 31) L = e - 1;
  // The target keeps its fraction of a ms, so the next origin is exact.
  const double target = frac + n * period;
  const double whole = floor(target);
  p.T = origin + (uint32_t)(int64_t)whole;
  p.Tfrac = target - whole;
  if ((s > e || e - s >= 31) && m_curStatus) {
    std::lock_guard<std::mutex> g(m_leafLock);
    m_curStatus->frameNumber = e;
  }
  return L;
}

void CVideoVGA2::SnapToDisplay()
{
  VgaPlayState& p = m_play;
  bool found = false;
  for (int k = 1; k <= 3; ++k) {
    const double cand = p.P1 + k * m_dispPeriodMs;
    const int64_t diff = (int64_t)p.T - (int64_t)(llround(cand) + p.A);
    const uint32_t dist = (uint32_t)(diff < 0 ? -diff : diff);
    const double kd = k * m_dispPeriodMs;
    const bool ok = (m_rateRelation >= 0 && kd >= m_srcPeriodMs - m_dispPeriodMs) ||
                    (m_rateRelation <= 0 && kd <= m_dispPeriodMs + m_srcPeriodMs);
    if ((int64_t)dist < (int64_t)p.D && ok) {
      p.C = msOf(cand);
      p.D = (int32_t)dist;
      found = true;
    }
  }
  p.D = (int32_t)p.T;
  // Without a candidate on the display grid the frame keeps its own target
  // rather than an old candidate's.
  if (found) {
    p.T = p.C;
    p.Tfrac = 0.0;
  }
}

// ---------------------------------------------------------------------------
// The frame choice: runs until a frame is held (true: present it), or
// answers false when there is nothing to show in this pass.

bool CVideoVGA2::ChooseFrame()
{
  VgaPlayState& p = m_play;
  VgaDisplayState& ds = VgaDisplay();
  const bool follow = (m_openFlags & VGA_OPEN_FOLLOW) != 0;
  const double period = m_srcPeriodMs > 0.5 ? m_srcPeriodMs.load() : 33.3667;
  const uint32_t third = msOf(period / 3);

  bool redecide = false;
  while (m_bPlayRun.load() == 1) {
    if (!redecide) {
      if (VgaBoard().windowClosed.load()) {
        if (!p.held) p.held = TakeNext();
        if (follow) {
          ClearPlayQ();
          m_clock->Sleep(30);
          return p.held != nullptr;
        }
      }
      p.prepared = false;
      if (uint32_t start = m_startAtMs.load()) {
        const uint32_t now = m_clock->NowMs();
        bool go = vsyncMsDiff(start, now + m_drawWaitMs) <= 0;
        if (!go && vsyncMsDiff(start, now + 50) <= 0) {
          int32_t wait = vsyncMsDiff(start - m_drawWaitMs, now);
          if (wait > 0) m_clock->SleepExact((uint32_t)wait);
          go = true;
        }
        if (!go) {
          m_clock->Sleep(third);
          continue;
        }
        m_clockOrigin = start;
        m_clockOriginFrac = 0.0;
        {
          // Taken and started under one lock: the play command, which sets
          // the paused state of a start still to come, sees either both or
          // neither.
          std::lock_guard<std::mutex> g(m_leafLock);
          m_startAtMs = 0;
          DevioSetStateSpeed(&m_state, MEDIACMD_SPEED_UNIT);
          DevioSetStateCommand(&m_state, 2);
        }
        p.L = -1;
        p.startGrace = kPlayStartGrace;
      }
      if (!p.held) p.held = TakeNext();
      if (!p.held) {
        WaitForPut(third);
        // A picture put during the wait (a still, an open's first picture)
        // is decided on in this pass: the pass's own wait on an empty queue
        // would hold it another quarter of a frame.
        if (m_bPlayRun.load() == 1) p.held = TakeNext();
        if (!p.held) return false;
        // A play start set during the wait: the picture waits for it at the
        // start above. Decided on now, under the paused state the start
        // leaves meanwhile, it would be shown as a still and the frames
        // queued behind it thrown away.
        if (m_startAtMs.load()) continue;
      }
    }
    redecide = false;
    DFRAME*& f = p.held;
    const int32_t e = f->frameNumber;
    const int32_t cmd = StateCommand();
    const int32_t speed = StateSpeed();
    // Taken before a pause that leaves it unshown.
    if (cmd != 2 && cmd != 20 && e == m_pauseDrops.load()) {
      m_pauseDrops = -1;
      FreePlayFrame(&f, "DFrameFree-FAIL(pause)");
      return false;
    }

    int32_t L = WantedNumber(f);
    if (p.W != 0 && L != p.W) SnapToDisplay();
    if (follow && (cmd == 2 || cmd == 20 || cmd == 21 || (f->positionFlags & kPosHold))) p.W = L;
    p.L = L;

    if (cmd != 2) m_putCount = d_ListCount(m_playQ);

    if (ds.showAllFrames.load()) {
      PrepFrame(f);
      p.prepared = true;
      return true;
    }

    if (L == -1) {
      if (cmd == 0 || cmd == 3 || cmd == 4) {
        // Frame by frame (each take is locked): the captions and the preview
        // queue take locks of their own, which are never taken under the
        // play queue's.
        while (d_ListCount(m_playQ) > 0) {
          FeedCaptions(f);
          HandOn(&f, "PreviewAddQ-VGA:Failed to add", false);
          f = TakeNext();
          if (VgaBoard().lockTrace.load()) ErrOut("SDrawDroppingFrameRec\n");
          if (!f) break;
        }
        if (!f) return false;
        PrepFrame(f);
        p.prepared = true;
        p.T = m_clock->NowMs();
        return true;
      }
      if (cmd == 2 || cmd == 20) {
        const uint32_t now = m_clock->NowMs();
        if (p.M > 0 && (double)now >= p.M) {
          if ((double)now > p.M + 15 && d_ListCount(m_playQ) > 0 && speed == MEDIACMD_SPEED_UNIT) {
            SkipFrame(&f, "PreviewAddQ-VGA:Failed to add", false);
            p.M += period;
            continue;
          }
          PrepFrame(f);
        } else if (p.M > 0) {
          PrepFrame(f);
          int32_t wait = (int32_t)llround(p.M - m_clock->NowMs());
          if (wait > 0) m_clock->SleepExact((uint32_t)wait);
        } else {
          PrepFrame(f);
        }
        p.prepared = true;
        const double now2 = m_clock->NowMs();
        // Shown now: the frame clock follows this picture, not the last
        // paced one (a paced run after a free one would be seconds late).
        p.T = (uint32_t)now2;
        if (p.M < now2 - period) p.M = now2;
        p.M += (f->framesLeft > 0 ? f->framesLeft : 1) * period;
        return true;
      }
      PrepFrame(f);
      p.prepared = true;
      p.T = m_clock->NowMs();
      p.M = -1.0;
      ClearPlayQ();
      return true;
    }

    // Paced, transport not playing.
    if (cmd != 2 && cmd != 20) {
      if (d_ListCount(m_playQ) == 0) return true;
      FeedCaptions(f);
      if (!isRef(f) && (f->positionFlags & kPosHold)) return true;
      HandOn(&f, "PreviewAddQ-VGA:Failed to add", true);
      continue;
    }

    const uint32_t count = d_ListCount(m_playQ);
    if (speed <= 0) {
      if (e < L) {
        PutBack(&f, "Error adding vga play list backwards too early", "Unable to free frame after add list fail", true);
        m_clock->Sleep(third);
        continue;
      }
      if (e == L || L == 0) {
        PrepFrame(f);
        p.prepared = true;
        const uint32_t now = m_clock->NowMs();
        const uint32_t due = p.T + msOf(period);
        if (vsyncMsDiff(due, now) > 3) {
          uint32_t wait = (uint32_t)vsyncMsDiff(due, now);
          m_clock->SleepExact(wait);
          p.T += wait;
        }
        return true;
      }
      if (count > 0 && (abs(e - L) < 5 || p.putBacks > 5)) {
        SkipFrame(&f, "PreviewAddQ-VGA:Failed to add", true);
        continue;
      }
      if (count > 0) {
        ++p.putBacks;
        PutBack(&f, "Error adding vga play list toss", "Error freeing video frame after add vga play toss fail", false);
        m_clock->Sleep(third);
        continue;
      }
      return true;
    }

    // Paced forward.
    auto show = [&]() {
      PrepFrame(f);
      p.prepared = true;
      const uint32_t now = m_clock->NowMs();
      if (vsyncMsDiff(p.T, now + m_drawWaitMs) > 0) {
        int32_t wait = vsyncMsDiff(p.T - m_drawWaitMs, now);
        if (wait >= 2 && wait <= 99) m_clock->SleepExact((uint32_t)wait);
      }
      return true;
    };
    auto slowWait = [&]() {
      if (abs(speed) < MEDIACMD_SPEED_UNIT) {
        const uint32_t now = m_clock->NowMs();
        const int32_t ahead = (int32_t)llround((e - L - 1) * period);
        if (vsyncMsDiff(p.T - 2 + (uint32_t)ahead, now) > 0) {
          int32_t w = vsyncMsDiff(p.T + 2 + (uint32_t)ahead, now);
          if (w > 75) w = 75;
          if (w < 0) w = 0;
          m_clock->Sleep((uint32_t)w + 1);
        }
      }
    };

    if (e >= L - 1 && e <= L) {
      if (p.startGrace) --p.startGrace;
      return show();
    }

    if (e + 1 < L) {
      if (f->positionFlags & kPosLast) {
        ErrOut("Clip End %d\n", (int)e);
        return show();
      }
      // Late at the start of play: shown now, and the clock starts again
      // from it.
      if (p.startGrace) {
        --p.startGrace;
        PrepFrame(f);
        p.prepared = true;
        p.T = m_clock->NowMs();
        p.Tfrac = 0.0;
        p.L = e;
        return true;
      }
      if (f->positionFlags & kPosFirst) {
        const int32_t s = StatusFrame();
        {
          std::lock_guard<std::mutex> g(m_leafLock);
          if (m_state.end == -1 || m_state.end < s) m_state.end = s;
        }
        p.L = e > 0 ? e - 1 : 0;
        return show();
      }
      const StateRange st = StateRangeNow();
      if (abs(st.end - L) <= 5 || abs(st.start - L) <= 5 || count == 0) return show();
      SkipFrame(&f, "PreviewAddQ-VGA:Failed to add", false);
      if (FindFrameQ(L)) {
        f = TakeNext();
        if (f) return show();
        continue;
      }
      std::vector<DFRAME*> late;
      {
        VgaListLock lock(m_playQ);
        // The newest frame stays: taken next, it is shown as the last one
        // queued, so a play that fell behind ends on its last picture, not
        // on the one before the stall.
        for (;;) {
          DFRAME* t = static_cast<DFRAME*>(d_ListTail(m_playQ));
          if (!t || t->frameNumber >= L - 1 || d_ListCount(m_playQ) <= 1) break;
          d_ListRemove(m_playQ, t);
          memset(t->link, 0, sizeof(t->link));
          late.push_back(t);
        }
      }
      // Handed on outside the queue's lock (captions and the preview queue
      // lock on their own).
      for (DFRAME* t : late) SkipFrame(&t, "PreviewAddQ-VGA:Failed to add", false);
      const bool removed = !late.empty();
      if (removed) {
        f = TakeNext();
        if (f) return show();
      }
      continue;
    }

    // Early.
    bool near = e <= L + 2 && !(speed != MEDIACMD_SPEED_UNIT && (StateRangeNow().flags & kStateSpeedValid));
    if (!near) {
      const uint32_t limit = speed == 0 ? count : (uint32_t)((int64_t)abs(speed) * 30 / 65520);
      if ((uint32_t)abs(e - L) < limit) {
        PutBack(&f, "Bad:d_ListAddTail(732) ", "Unable to free dframe, too early", false);
      } else if (follow) {
        FreePlayFrame(&f, "Unable to free dframe, too early");
      } else {
        near = true; // held and treated as a near frame
      }
      if (!near) {
        if (FindFrameQ(L)) {
          f = TakeNext();
          m_clock->Sleep(2);
          if (f) redecide = true;
          continue;
        }
        slowWait();
        // Nothing due yet: let the clock move on before choosing again.
        m_clock->Sleep(2);
        continue;
      }
    }
    if ((f->positionFlags & kPosFirst) && !(f->positionFlags & kPosLast)) {
      ErrOut("Clip Start\n");
      p.L = e - 1;
      p.T = m_clockOrigin.load();
      p.Tfrac = m_clockOriginFrac.load();
      return true;
    }
    slowWait();
    m_clock->Sleep(2);
    redecide = true;
  }
  return p.held != nullptr;
}

// ---------------------------------------------------------------------------
// Present.

void CVideoVGA2::Present()
{
  VgaPlayState& p = m_play;
  DFRAME*& f = p.held;
  // Chosen while playing, due after a pause that leaves it unshown.
  if (f->frameNumber == m_pauseDrops.load()) {
    m_pauseDrops = -1;
    FreePlayFrame(&f, "DFrameFree-FAIL(pause)");
    return;
  }
  if (!p.prepared) {
    PrepFrame(f);
    p.prepared = true;
  }
  p.putBacks = 0;
  const bool follow = (m_openFlags & VGA_OPEN_FOLLOW) != 0;
  uint32_t now = m_clock->NowMs();
  if (follow && !m_ignoreCpu) {
    if (p.cpu >= 93) {
      p.cpu = m_clock->CpuUsage();
      if (p.cpu < 93) p.cpuGoodMs = now;
    } else {
      p.cpuGoodMs = now;
    }
  } else {
    p.cpu = 0;
    p.cpuGoodMs = now;
  }
  const double fp = m_framePeriodMs > 0.5 ? m_framePeriodMs : m_srcPeriodMs.load();
  const int32_t cmd = StateCommand();
  if ((double)(now - p.P2) <= 3 * fp && p.cpu >= 93 && (double)(now - p.cpuGoodMs) >= 4 * fp && cmd != 0 && cmd != 1) {
    char text[96];
    snprintf(text, sizeof text, "Skip VGA CPU %d Last Good MS Elapsed (%d)", (int)p.cpu, (int)(now - p.cpuGoodMs));
    ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIO-VGAThread): %s\n", text);
    ++p.skippedPresents;
  } else {
    p.P2 = p.P1;
    p.P1 = p.T;
    if (!m_bSuspended.load()) {
      m_clockOrigin = p.T;
      m_clockOriginFrac = p.Tfrac;
      VgaLock lock(this);
      if (pDraw) {
        int32_t second = 0;
        pDraw->Present((int32_t)p.T, &p.P1, &second);
        m_presentWord = (uint32_t)second;
      }
      ++p.presents;
      ReviewFeed(f);
    }
    const int32_t delta = (int32_t)(p.P1 - p.P2);
    if (delta < m_srcPeriodMs - 3) p.A = 4;
    else if (delta > m_srcPeriodMs + 3) p.A = -4;
    else if (p.A > 0) --p.A;
    else if (p.A < 0) ++p.A;
  }

  // Current status: the frame's information block and its ancillary bytes.
  if (m_curStatus) {
    std::lock_guard<std::mutex> g(m_leafLock);
    memcpy(m_curStatus, reinterpret_cast<const uint8_t*>(f) + AV_FRAME_STATUS_OFFSET, 84);
    m_statusTextLen = 0;
    m_curStatus->ancillaryLength = 0;
    if ((f->flags & kFlagAnc) && f->aux && f->auxSize >= 1 && f->auxSize <= 1024 && m_curStatus->ancillary) {
      memcpy(m_curStatus->ancillary, f->aux, f->auxSize);
      m_curStatus->ancillaryLength = f->auxSize;
      m_statusTextLen = f->auxSize;
    }
  }
  kvOSSetThreadPriority(kvOSGetCurrentThread(), 15);
  HandOn(&f, "PreviewAddQ-VGA:Failed to add", false);
  f = nullptr;
  p.cpu = m_clock->CpuUsage();
  m_clock->Sleep(2);
}

// ---------------------------------------------------------------------------
// One pass of the outer loop.

void CVideoVGA2::PlayPass()
{
  VgaPlayState& p = m_play;
  VgaDisplayState& ds = VgaDisplay();
  if (VgaBoard().lockTrace.load() == 1) ErrOut("v");
  if (p.held) {
    FreePlayFrame(&p.held, "DFrameFree-FAILE(BadFreeFrameChashingSync)");
    if (p.held) threadWarn("PDF on interation");
  }
  if (ds.windowMoved.load()) {
    VgaLock lock(this); // the renderer is replaced under this lock
    const XJQRECT rect = DisplayRect();
    if (pDraw) pDraw->SetWindowRect(&rect);
    ds.windowMoved = false;
  }
  ChooseFrame();
  if (m_bPlayRun.load() != 1) return;

  const bool follow = (m_openFlags & VGA_OPEN_FOLLOW) != 0;
  const double period = m_srcPeriodMs > 0.5 ? m_srcPeriodMs.load() : 33.3667;
  const int32_t cmd = StateCommand();
  if (!follow) {
    if ((cmd == 2 || cmd == 20) && d_ListCount(m_playQ) == 0 && !p.held) {
      m_clock->Sleep(msOf(period / 4));
      return;
    }
    if (cmd == 0 || cmd == 3 || cmd == 4) {
      FreePlayFrame(&p.held, "DFrameFree-FAILE(BadFreeFrameChashingSync)");
      DFRAME* t = nullptr;
      if (GetRecFrame(&t, 1, 1) == 0 && t) {
        p.held = t;
        p.prepared = false;
        // The scopes show the test signal of a stopped board.
        if (m_scope && g_devioMonitorServices.scopeAddVideo) g_devioMonitorServices.scopeAddVideo(m_scope, t);
        m_clock->Sleep(period > 5 ? msOf(period - 5) : 0);
      }
    }
  }
  if (!p.held) {
    WaitForPut(msOf(period / 4));
    return;
  }
  Present();
}

void CVideoVGA2::WaitForPut(uint32_t ms)
{
  if (m_clock != VgaRealClock()) {
    m_clock->Sleep(ms);
    return;
  }
  std::unique_lock<std::mutex> g(m_putWakeLock);
  // A picture put since the last look ends the wait before it begins.
  m_putWake.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_putWoken; });
  m_putWoken = false;
}

void CVideoVGA2::WakeForPut()
{
  std::lock_guard<std::mutex> g(m_putWakeLock);
  m_putWoken = true;
  m_putWake.notify_one();
}

uint32_t CVideoVGA2::PlayThreadEntry(void* arg)
{
  CVideoVGA2* b = static_cast<CVideoVGA2*>(arg);
  b->m_bPlayRun = 1;
  b->m_play.M = -1.0;
  b->m_play.D = (int32_t)b->m_srcPeriodMs;
  // A board a program never closed stops at the end of the display's own
  // GUI: exit is destroying what its passes use.
  while (b->m_bPlayRun.load() == 1 && !VgaOwnGuiEnded()) {
    try {
      b->PlayPass();
    } catch (const std::exception& e) {
      ErrOut("ERROR: Exception CVGADisplay::m_vgaThread-end\n%s(%d) %s\n", "vgaplay.cpp", __LINE__, e.what());
    } catch (...) {
      ErrOut("ERROR: Exception CVGADisplay::m_vgaThread-end\n%s(%d) \n", "vgaplay.cpp", __LINE__);
    }
  }
  if (b->m_play.held && !VgaOwnGuiEnded()) {
    threadWarn("PDF Still exists @ thread end.");
    b->FreePlayFrame(&b->m_play.held, "DFrameFree-FAILE(BadFreeFrameChashingSync)");
  }
  b->m_bPlayRun = 1;
  return 0;
}

void CVideoVGA2::StopPlayThread()
{
  m_bPlayRun = 0;
  if (!m_hPlayThread) return;
  // A wait on an empty queue lasts a quarter of a frame: seconds for a
  // slow source, longer than the stop waits.
  WakeForPut();
  uint32_t code = 259;
  for (int i = 0; i < 99; ++i) {
    if (kvOSGetExitCodeThread(m_hPlayThread, &code, "Devio::VgaPlay") != 259) break;
    kvOSSleep(5);
  }
  if (code == 259) {
    ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIO-VGA): %s\n", "Unable to close thread, terminating (DevIO::DVI VGA)");
    // Threads are not killed: wait on for a pass that is slow to end (a
    // renderer stuck in its present), then let it go on its own.
    kvOSWaitForSingleObject(m_hPlayThread, 10000);
  }
  kvOSCloseThread(m_hPlayThread, "Devio::VgaPlay");
  m_hPlayThread = nullptr;
}
