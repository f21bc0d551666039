// Display board: frames entering the play queue (drop rules, de-interlace),
// emptying the queue, the frame-status answer, the test signal on the record
// side, caption feeding and the play-queue search of the play thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framemem.h"
#include "kvdraw.h"
#include "kvutil.h"
#include "pixconv.h"
#include "vclock.h"
#include "kvdeinterlace.h"
#include "vgaboard.h"
#include "vgapattern.h"

namespace {

void vgaErr(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGA): %s\n", text); }
void vgaTrace(const char* text)
{
  if (VgaBoard().lockTrace.load()) ErrOut("%s\n", text);
}

void freeFrame(DFRAME** f, const char* fmt)
{
  if (!f || !*f) return;
  DFRAME* keep = *f;
  if (DFrameMem(DFM_FREE, 0, 0, f) != 0) {
    char text[128];
    snprintf(text, sizeof text, fmt, (unsigned long)(uintptr_t)keep);
    ErrOut("%s", text);
  }
  *f = nullptr;
}

bool playing(int32_t state, int32_t speed)
{
  return (state == 2 || state == 20 || state == 21) && speed != MEDIACMD_SPEED_UNSET && abs(speed) >= 32761;
}

// Fills an empty picture with blue (BGRA, 2vuy and v210 layouts).
void fillBlue(DFRAME* f, const XJQVIDEO& vid)
{
  if (!f->data || !f->capacity) return;
  const uint32_t fcc = vid.bmi.compression;
  const int32_t w = vid.bmi.width > 0 ? vid.bmi.width : 0;
  const int32_t h = abs(vid.bmi.height);
  uint8_t* p = f->data;
  uint32_t cap = f->capacity;
  if (fcc == VGA_FCC_2VUY || fcc == VGA_FCC_UYVY) {
    const uint8_t px[4] = {240, 41, 110, 41}; // BT.601 blue, U Y V Y
    uint64_t n = (uint64_t)w * 2 * h;
    if (n > cap) n = cap;
    for (uint64_t i = 0; i < n; ++i) p[i] = px[i & 3];
    f->length = (uint32_t)n;
  } else if (fcc == VGA_FCC_V210 || fcc == VGA_FCC_V21A) {
    const uint32_t y = 41 << 2, cb = 240 << 2, cr = 110 << 2;
    const uint32_t words[4] = {cb | (y << 10) | (cr << 20), y | (cb << 10) | (y << 20), cr | (y << 10) | (cb << 20),
                               y | (cr << 10) | (y << 20)};
    uint64_t row = (uint64_t)(w + 47) / 48 * 128;
    uint64_t n = row * h;
    if (n > cap) n = cap;
    for (uint64_t i = 0; i + 4 <= n; i += 4) memcpy(p + i, &words[(i / 4) & 3], 4);
    f->length = (uint32_t)n;
  } else {
    uint64_t n = (uint64_t)w * 4 * h;
    if (n > cap) n = cap;
    for (uint64_t i = 0; i + 4 <= n; i += 4) {
      p[i] = 0xFF;
      p[i + 1] = 0;
      p[i + 2] = 0;
      p[i + 3] = 0xFF;
    }
    f->length = (uint32_t)n;
  }
}

} // namespace

VgaDropReason VgaDropRule(const VgaDropInput& in)
{
  const bool play = playing(in.state, in.speed);
  if (in.follow) {
    const bool slow = in.maxRate <= 15 && (in.reduce[0] != 0 || in.reduce[1] != 0);
    if (!slow) return in.queued < VGA_FOLLOW_QUEUE_MAX ? VGA_KEEP : VGA_DROP_FOLLOW_FULL;
    if ((in.frameNumber & 1) && play) return VGA_DROP_SLOW_ODD;
    if (in.putCount % 3 != 0) return VGA_DROP_SLOW_EVERY3;
    return in.queued < VGA_SLOW_QUEUE_MAX ? VGA_KEEP : VGA_DROP_SLOW_FULL;
  }
  const int32_t r = (int32_t)in.reduce[0];
  if ((r >= 2 || r < -1) && play) {
    const uint32_t n = (uint32_t)(r < 0 ? -(int64_t)r : r);
    if (in.putCount % n == 0) return VGA_DROP_REDUCE;
  }
  return VGA_KEEP;
}

int32_t CVideoVGA2::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t reserved, uint32_t audioMask)
{
  if (!frame || !*frame) return -1;
  if (!(kind & 1u)) {
    vgaTrace("Trying to put none video frame on video queue");
    return -1;
  }
  DFRAME* f = *frame;
  // The layout as one whole: a format change on another thread writes it
  // under this lock. Nothing is held while the frame is worked on.
  XJQVIDEO vid;
  uint32_t signalFormat;
  {
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    memcpy(&vid, &m_vid, sizeof vid);
    signalFormat = m_signalFormat;
  }
  if (f->length == 0) {
    vgaTrace("Trying to put 0 size video frame on queue, replacing with blue");
    fillBlue(f, vid);
  }
  if (audioMask && !(audioMask & m_showMask.load())) {
    // A channel not shown: the frame is consumed, the caller's pointer cleared.
    vgaTrace("No pDraw available");
    freeFrame(frame, "DevIO-VGA: PutPlayFrame:NOSHOW-DFrameFree(0x%lX) ");
    return -1;
  }

  // De-interlacing of interlaced pictures.
  DFRAME* second = nullptr;
  if (!(signalFormat & 0x20000000u) && f->data) {
    const uint32_t fcc = vid.bmi.compression;
    int32_t pitch = (int32_t)vid.bytesPerLine;
    if (fcc == VGA_FCC_V210 || fcc == VGA_FCC_V21A) pitch = (vid.bmi.width + 47) / 48 * 128;
    const int32_t w = vid.bmi.width;
    int32_t h = abs(vid.bmi.height);
    if (pitch > 0 && h > 0 && (uint64_t)pitch * h > f->capacity) h = (int32_t)(f->capacity / (uint32_t)pitch);
    const uint32_t d = m_deinterlace.load();
    if (pitch > 0 && h > 1 && w > 0) {
      if (d == 0 && m_useFieldDup && m_fieldDouble) {
        ccnvt_change_field_rgb(f->data, 1, w, h, pitch, f->data, 0);
      } else if (d == 7) {
        DFRAME* src = f;
        if (DFrameMem(DFM_LIKE, 0, reinterpret_cast<uintptr_t>(&src), &second) == 0 && second && second->data &&
            second->capacity >= (uint64_t)pitch * h) {
          ccnvt_change_field_rgb(f->data, 13, w, h, pitch, second->data, 0);
          const uint64_t eye = (uint64_t)pitch * (uint64_t)h;
          if (fcc == VGA_FCC_3D08 && eye * 2u <= f->capacity && eye * 2u <= second->capacity)
            ccnvt_change_field_rgb(f->data + eye, 13, w, h, pitch, second->data + eye, 0);
          second->length = f->length;
          second->frameNumber = f->frameNumber;
        } else if (second) {
          freeFrame(&second, "DevIO-VGA: PutPlayFrame:FIELD-DFrameFree(0x%lX) ");
        }
      } else if (d == 9) {
        ccnvt_change_field_rgb(f->data, 3, w, h, pitch, f->data, 0);
      } else if (d != 1) {
        // The other modes go to the de-interlacer, both eyes of a '3d08'
        // frame (the second eye is the second half of the data).
        const uint32_t format = (fcc == VGA_FCC_V210 || fcc == VGA_FCC_V21A) ? KVDI_FORMAT_V210 : KVDI_FORMAT_BYTES;
        kvDeInterlace(f->data, pitch, f->data, pitch, w, h, d, 1, format);
        if (fcc == VGA_FCC_3D08 && (uint64_t)pitch * (uint64_t)h * 2u <= f->capacity) {
          uint8_t* eye = f->data + (size_t)pitch * (size_t)h;
          kvDeInterlace(eye, pitch, eye, pitch, w, h, d, 1, format);
        }
      }
    }
  }
  m_putCount += second ? 2 : 1;

  // The renderer may be replaced by a format change on another thread.
  bool haveDraw;
  uint32_t maxRate;
  {
    VgaLock lock(this);
    haveDraw = pDraw != nullptr;
    maxRate = haveDraw ? pDraw->GetMaxRate() : 0;
  }
  if (!haveDraw) {
    vgaTrace("No pDraw available");
    freeFrame(frame, "DevIO-VGA: PutPlayFrame:NODRAW-DFrameFree(0x%lX) ");
    freeFrame(&second, "DevIO-VGA: PutPlayFrame:NODRAW-DFrameFree(0x%lX) ");
    return 0;
  }

  const bool follow = (m_openFlags & VGA_OPEN_FOLLOW) != 0;
  VgaDropInput in{};
  in.follow = follow;
  in.maxRate = maxRate;
  in.reduce[0] = g_devio.reduceVga[0];
  in.reduce[1] = g_devio.reduceVga[1];
  {
    std::lock_guard<std::mutex> g(m_leafLock);
    in.state = m_state.command;
    in.speed = m_state.speed;
  }
  in.putCount = m_putCount.load();
  in.frameNumber = f->frameNumber;
  in.queued = d_ListCount(m_playQ);
  VgaDropReason why = VgaDropRule(in);
  if (why == VGA_KEEP && follow && (f->positionFlags & 0x40000000u)) {
    // A frame that asks for it drops the older queued frames but one.
    VgaListLock lock(m_playQ);
    while (d_ListCount(m_playQ) > 1) {
      DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
      if (!old) break;
      if (old->flags & DFRAME_F_FOREIGN) continue;
      freeFrame(&old, "DevIO-VGA: PutPlayFrame:FASTTOOMANY-DFrameFree(0x%lX) ");
    }
  }
  if (why != VGA_KEEP) {
    static const char* const kTrace[] = {"", "Frame ignored due more the 60 frames in buffer",
                                         "Frame ignored due to GetMaxRate() slow", "Frame ignored due to GetMaxRate() every 3",
                                         "Frame ignored due to GetMaxRate() > 30", "Frame ignored due to gdwReduceVgaFrameRate"};
    vgaTrace(kTrace[why]);
    freeFrame(frame, "DevIO-VGA: PutPlayFrame:SLOWDRAW-DFrameFree(0x%lX) ");
    freeFrame(&second, "DevIO-VGA: PutPlayFrame:SLOWDRAW-DFrameFree(0x%lX) ");
    return 0;
  }
  int32_t r;
  {
    // Judged and queued under the queue's lock, as a pause empties it.
    VgaListLock lock(m_playQ);
    // Played by the followed board after the frame it paused on (its play
    // ran on a moment past the pause): not shown, the output never shows it.
    const int32_t standsOn = m_pauseStandsOn.load();
    if (reserved != 0 && standsOn >= 0 && f->frameNumber > standsOn && StateCommand() == 1) {
      freeFrame(frame, "DevIO-VGA: PutPlayFrame:PAUSED-DFrameFree(0x%lX) ");
      freeFrame(&second, "DevIO-VGA: PutPlayFrame:PAUSED-DFrameFree(0x%lX) ");
      return 0;
    }
    if (second) {
      int32_t r2 = CDevio::PutPlayFrame(&second, kind, reserved, audioMask);
      if (r2 != 0) second = nullptr;
    }
    r = CDevio::PutPlayFrame(frame, kind, reserved, audioMask);
  }
  if (r == 0 && (kind & 1u)) WakeForPut();
  return r;
}

int32_t CVideoVGA2::GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind)
{
  if ((kind & 1u) && !(kind & 0x100u) && d_ListCount(m_playQ) >= VGA_PLAY_QUEUE_MAX) {
    vgaTrace("More frames in q then MAX DVI QUEUE SIZE ");
    if (out) *out = nullptr;
    return 4;
  }
  int32_t r = CDevio::GetPlayFrame(out, bytes, kind);
  if ((kind & 1u) && d_ListCount(m_playQ) > 15) ErrOut("No Fail Video %d in q\n", (int)d_ListCount(m_playQ));
  return r;
}

uint32_t CVideoVGA2::BufsInPlayQ(uint32_t kind, uint32_t)
{
  d_List* l = (kind & 1u) ? m_playQ : m_audioPlayQ[0];
  return l ? d_ListCount(l) : 0;
}

int32_t CVideoVGA2::ClearPlayQ()
{
  VgaListLock lock(m_playQ);
  CDevio::ClearPlayQ();
  CDevio::ClearRecQ();
  return 0;
}

int32_t CVideoVGA2::FlushPlayQ(uint32_t keep, bool)
{
  VgaListLock lock(m_playQ);
  FlushQueues(keep, keep);
  return 0;
}

void CVideoVGA2::FreezeForPause(int32_t pausedAt)
{
  // Under the queue's lock, as the play thread takes a frame: a frame is
  // either flushed or already held, and then its number is known.
  VgaListLock lock(m_playQ);
  const int32_t held = m_heldNumber.load();
  // A display behind the board still has the frame it paused on queued.
  if (held != pausedAt && KeepForPause(pausedAt)) return;
  FlushQueues(0, 1);
  m_pauseStandsOn = pausedAt;
  if (held >= 0 && pausedAt >= 0 && held > pausedAt) {
    m_pauseDrops = held;
    return;
  }
  if (held >= 0 && m_curStatus) {
    std::lock_guard<std::mutex> g(m_leafLock);
    m_curStatus->frameNumber = held;
  }
}

void CVideoVGA2::PauseBeforeStart(int32_t pausedAt)
{
  VgaListLock lock(m_playQ);
  if (KeepForPause(pausedAt)) return;
  // Not queued yet: it may still come; the frame taken for the start is not it.
  FlushQueues(1, 1);
  m_pauseStandsOn = pausedAt;
  const int32_t held = m_heldNumber.load();
  if (held >= 0 && held != pausedAt) m_pauseDrops = held;
}

// Play queue lock held.
bool CVideoVGA2::KeepForPause(int32_t pausedAt)
{
  if (pausedAt < 0) return false;
  DFRAME* kept = nullptr;
  for (void* e = d_ListTail(m_playQ); e && !kept; e = d_ListPrev(m_playQ, e)) {
    DFRAME* t = static_cast<DFRAME*>(e);
    if (t->frameNumber == pausedAt && !(t->flags & DFRAME_F_FOREIGN)) kept = t;
  }
  if (!kept) return false;
  d_ListRemove(m_playQ, kept);
  memset(kept->link, 0, sizeof(kept->link));
  FlushQueues(0, 1);
  d_ListAddTail(m_playQ, kept);
  m_pauseStandsOn = pausedAt;
  // The frame the play thread holds is not the one.
  const int32_t held = m_heldNumber.load();
  if (held >= 0 && held != pausedAt) m_pauseDrops = held;
  return true;
}

// Play queue lock held.
void CVideoVGA2::FlushQueues(uint32_t keep, uint32_t previewKeep)
{
  CDevio::ClearRecQ();
  CodecFlushPlayQ();
  while (d_ListCount(m_playQ) > keep) {
    DFRAME* f = static_cast<DFRAME*>(d_ListRemoveHead(m_playQ));
    if (!f) break;
    if (f->flags & DFRAME_F_FOREIGN) {
      f->framesLeft = 1;
      continue;
    }
    if (d_ListCount(m_playQ) <= keep) f->framesLeft = 1;
    if (DFrameMem(DFM_FREE, 0, 0, &f) != 0) vgaErr("DFrameFree-FAIL(flushQ)");
  }
  for (d_List* l : m_audioPlayQ) m_clearQ(l);
  m_flushQ(m_previewQ, previewKeep);
}

int32_t CVideoVGA2::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags)
{
  if (flags & 0x20u) return ((m_signalFormat & 0x10000000u) && m_useFieldDup) ? 0 : 3;
  if (statusOut && m_curStatus) {
    std::lock_guard<std::mutex> g(m_leafLock);
    memcpy(statusOut, m_curStatus, sizeof(AvFrameStatus));
  }
  uint32_t ms = 0;
  int32_t n = SyncGetLocal(&ms, 0, 0);
  if (msOut) *msOut = ms;
  return n;
}

// ---------------------------------------------------------------------------
// Test signal.

namespace {

// (The patterns themselves are the test-pattern module's.)

} // namespace

int32_t CVideoVGA2::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t)
{
  if (!out) return 2;
  if (!(kind & 1u)) {
    // Audio: silence into the caller's frame, as far as it holds.
    DFRAME* a = *out;
    if (!a || !a->data) return 1;
    uint32_t n = a->capacity < 6404u ? a->capacity : 6404u;
    memset(a->data, 0, n);
    a->length = n;
    return 0;
  }
  XJQVIDEO vid;
  {
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    memcpy(&vid, &m_vid, sizeof vid);
  }
  const int32_t w = vid.bmi.width;
  const int32_t h = abs(vid.bmi.height);
  uint32_t pitch = vid.bytesPerLine ? vid.bytesPerLine : (uint32_t)w * 4u;
  if (w <= 0 || h <= 0) return 1;
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, pitch * (uint32_t)h, DFRAME_RECORD_SIZE, &f) != 0 || !f) return (int32_t)0xFFFFFFFEu;
  memset(f->link, 0, sizeof(f->link));
  f->flags = DFRAME_F_VALID;
  f->length = pitch * (uint32_t)h;
  // Bars by picture size; the UHD layouts as the scope-view words of item
  // 64016 choose them.
  if (VgaPaintTestPattern(vid.bmi.compression, f->data, f->capacity, w, h, pitch, m_scopeViewB, m_scopeViewA) != 0)
    memset(f->data, 0, f->length);
  if (m_superimpose == 0) m_superimpose = 1;
  const uint32_t counter = ++m_testSignalCount;
  f->frameNumber = (int32_t)counter;
  f->tc1 = counter;
  f->ub1 = 0xA0A0A0A0u;
  f->tc2 = counter;
  f->ub2 = 0xA5A5A5A5u;
  if (m_frameOffset == 0) f->flags &= ~1u;
  *out = f;
  m_clock->Sleep(5);
  return 0;
}

// ---------------------------------------------------------------------------
// Captions and the queue search of the play thread.

int32_t CVideoVGA2::FeedCaptions(DFRAME* frame)
{
  if (!frame) return 0;
  VgaLock lock(this);
  if (frame->captionLength) {
    uint32_t w = 0;
    const uint32_t cf = frame->captionFlags;
    if (cf & 0x100u) w |= 5;
    if (cf & 0x200u) w |= 0xA;
    if (cf & 0x2000u) w |= 0x2000;
    if (cf & 0x20000u) w |= 0x1000;
    if (cf & 0x1000u) {
      uint8_t sub = reinterpret_cast<const uint8_t*>(frame)[DFRAME_CAPTION_SUBTYPE_OFFSET];
      w |= (sub == 0xFC || sub == 0xFD) ? 0x1005u : 0x1000u;
    }
    m_captionFlags = w;
  } else {
    m_captionFlags = 0;
  }
  if (m_ccType && frame->captionFlags) {
    m_vbiLineBase = 9;
  }
  return 0;
}

bool CVideoVGA2::FindFrameQ(int32_t n)
{
  VgaLock lock(this);
  VgaListLock qlock(m_playQ);
  const uint32_t start = m_clock->NowMs();
  bool found = false;
  for (void* e = d_ListTail(m_playQ); e; e = d_ListPrev(m_playQ, e))
    if (static_cast<DFRAME*>(e)->frameNumber == n) {
      found = true;
      break;
    }
  if (!found) {
    uint32_t took = m_clock->NowMs() - start;
    if (took > 20) ErrOut("FindOnQ %d ms\n", (int)took);
    return false;
  }
  // Every frame before n in play direction goes, wherever it lies.
  const bool forward = StateSpeed() >= 0;
  for (void* e = d_ListTail(m_playQ); e;) {
    DFRAME* t = static_cast<DFRAME*>(e);
    e = d_ListPrev(m_playQ, e);
    const bool before = forward ? t->frameNumber < n : t->frameNumber > n;
    if (!before) continue;
    d_ListRemove(m_playQ, t);
    memset(t->link, 0, sizeof(t->link));
    FeedCaptions(t);
    if (!(t->flags & DFRAME_F_FOREIGN) && DFrameMem(DFM_FREE, 0, 0, &t) != 0)
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGAThread): %s\n", "DFrameFree-FAIL(CCTempFrame)");
  }
  return true;
}
