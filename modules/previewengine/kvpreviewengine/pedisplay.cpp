// The display thread: hands the frames of the display list to the output,
// while playing as fast as the output's play queues take them, while paused
// only the newest frame as a still (one field of it when stepping fields).
#include <string.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "framemem.h"
#include "kvutil.h"
#include "pecorvane.h"
#include "pixconv.h"

namespace {

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

DFRAME_ENGINE* eng(DFRAME* f) { return reinterpret_cast<DFRAME_ENGINE*>(f); }
bool inLoadList(DFRAME* f) { return eng(f)->listLink[2] != 0; }

DFRAME* dup(DFRAME* f)
{
  DFRAME* copy = nullptr;
  DFRAME* src = f;
  if (DFrameMem(DFM_SHARE, 0, reinterpret_cast<uintptr_t>(&src), &copy) != 0) return nullptr;
  return copy;
}

void freeRecord(DFRAME** f)
{
  if (*f) DFrameMem(DFM_FREE, 0, 0, f);
  *f = nullptr;
}

} // namespace

// Sound of a frame: each pair's record (a copy in RAM mode) goes to the
// output. A record the output took, or refused and was freed, is no longer
// the frame's (outside RAM mode), so the frame never frees it again.
void CPECorvane::PutAudio(DFRAME* frame, bool ram, uint32_t speed, bool copyTimecodes)
{
  DFRAME_ENGINE* e = eng(frame);
  for (int i = 0; i < DFRAME_AUDIO_PAIRS; ++i) {
    DFRAME* a = e->audio[i];
    if (!a) continue;
    DFRAME* handed = a;
    if (ram) {
      handed = dup(a);
      if (!handed) {
        ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(prevDAV): %s\n", "Unable to dup free for RAM mode audio frame");
        continue;
      }
    } else {
      e->audio[i] = nullptr;
    }
    if (copyTimecodes) {
      handed->tc1 = frame->tc1;
      handed->tc2 = frame->tc2;
    }
    DFRAME* p = handed;
    if (m_out.putPlayFrame(3u << (2 * i), 0, &p, speed) != 0 && p) freeRecord(&p);
  }
}

void CPECorvane::FieldStill(DFRAME* f)
{
  const int32_t fm = m_fieldMode.load();
  const uint32_t pf = m_pictureFlags.load();
  if (!fm || (pf & XJQVID_FRAMETYPE_MASK) != XJQVID_FRAMETYPE_FIELDS || !f->data) return;
  const int32_t w = m_width.load(), h = (int32_t)AbsHeight();
  // The layout the file delivers the pictures in.
  const uint32_t code = m_frameFourCC.load();
  const bool packed = code == XJQ_FCC('y', 'u', 'v', '2') || code == XJQ_FCC('2', 'v', 'u', 'y') ||
                      code == XJQ_FCC('U', 'Y', 'V', 'Y') || code == XJQ_FCC('Y', 'U', 'Y', '2') ||
                      code == XJQ_FCC('v', '2', '1', '0') || code == XJQ_FCC('0', '1', '2', 'v');
  const bool rgb = code == 0 || code == 3 || code == XJQ_FCC('B', 'G', 'R', 'A') || code == XJQ_FCC('R', 'G', 'B', 'A');
  if (!packed && !rgb) return;
  const int32_t bpl = (int32_t)m_frameRowBytes.load();
  if (bpl <= 0 || (uint64_t)bpl * (uint64_t)h > f->capacity) return;
  // Field 1 is the one first in time: the upper field when the source says
  // so (the stored "TopField" setting 2 turns the order round), else the
  // lower one. The upper field is the picture's lines 0, 2, 4 ..., which in
  // rows stored bottom row first of an even count are the buffer's odd rows.
  const bool upperFirst = ((pf & XJQVID_UPPER_FIELD_FIRST) != 0) != (m_topField == 2);
  const bool keepUpper = (fm == 1) == upperFirst;
  const bool upperOnEvenRows = !(m_frameBottomUp.load() && h % 2 == 0);
  // Mode 10 keeps the buffer's even rows, mode 9 its odd rows.
  const int32_t mode = keepUpper == upperOnEvenRows ? 10 : 9;
  ccnvt_change_field_rgb(f->data, mode, w, h, bpl, f->data, 0);
  f->positionFlags |= fm == 1 ? DFRAME_POS_FIELD1_ONLY : DFRAME_POS_FIELD2_ONLY;
}

void CPECorvane::ShowStill(DFRAME* f, bool ram)
{
  // A still goes out only before a play is sent: under the output's lock,
  // which the play command takes too, its sound and picture are either
  // queued before the play (which drops them) or not at all. Queued after
  // it, the picture would play as the first frame ahead of the play's own
  // (a board that waits for each picture's sound then gives every later
  // picture the sound of the one before, and the last one waits forever).
  std::unique_lock<std::recursive_mutex> g(m_out.lock());
  if (m_playPending.load() || m_loadState.load() == 2) {
    g.unlock();
    if (!ram) ReleaseFrame(&f);
    return;
  }
  PutAudio(f, ram, 0, false);
  DFRAME* pic = f;
  if (ram) {
    pic = dup(f);
    if (!pic) {
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(prevDAV): %s\n", "Unable to dup free video frame for RAM mode");
      return;
    }
  }
  FieldStill(pic);
  const uint32_t vm = m_videoChannelMask.load();
  if (dframePlayStamp(pic) == 0 && vm) {
    DFRAME* p = pic;
    if (m_out.putPlayFrame(vm, 1, &p, 0) == 0) return;
    if (!p) return;
  }
  g.unlock();
  if (ram)
    freeRecord(&pic);
  else
    ReleaseFrame(&pic);
}

void CPECorvane::WakeDisplay()
{
  std::lock_guard<std::mutex> g(m_displayNapLock);
  m_displayWoken = true;
  m_displayNap.notify_one();
}

void CPECorvane::NapDisplay(uint32_t ms)
{
  std::unique_lock<std::mutex> g(m_displayNapLock);
  // A frame added since the last look ends the wait before it begins.
  m_displayNap.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_displayWoken; });
  m_displayWoken = false;
}

void CPECorvane::DisplayThread()
{
  // The run flag is the starter's (see LoadThread).
  while (m_displayRun.load()) {
    const int32_t mode = m_displayMode.load();
    const bool ram = (m_playMode.load() & 0x100u) != 0;
    if (mode == 2) {
      const uint32_t v = m_out.open() ? m_out.bufsInPlayQ(1, 1) : 0;
      const uint32_t a = m_out.open() ? m_out.bufsInPlayQ(3, 0) : 0;
      if (!((HasVideo() && v < 8) || (HasSound() && a < 8))) {
        sleepMs(1);
        continue;
      }
      // A pause flushing now: its lists are emptied first.
      const uint32_t flush = m_pauseFlush.load();
      if (flush & 1u) {
        sleepMs(1);
        continue;
      }
      // Set before the frame leaves the display list, cleared once it is
      // put (or dropped): the end of play never finds the lists empty and
      // the output idle with the last frame still on its way.
      struct Putting {
        std::atomic<bool>& b;
        ~Putting() { b = false; }
      } putting{m_displayPutting};
      m_displayPutting = true;
      // In RAM mode the originals belong to the loaded-frame list: its lock
      // keeps them alive while they are copied.
      if (ram) d_ListLock(&m_loadList);
      DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(&m_displayList));
      if (!f) {
        // Nothing on its way: the end of play may be seen while this waits.
        m_displayPutting = false;
        if (ram) d_ListUnLock(&m_loadList);
        sleepMs(7);
        continue;
      }
      struct Unlock {
        d_List* l;
        ~Unlock()
        {
          if (l) d_ListUnLock(l);
        }
      } unlock{ram ? &m_loadList : nullptr};
      // A frame loaded for a still that play overtook is not played: play
      // loads its own frames.
      if (!ram && dframePlayStamp(f) == 0) {
        // Taken just as the load thread turned to stills (this round's mode
        // was read before): it is the still of a seek or a step, shown as
        // in stills mode. Dropped, nothing would send it again.
        d_ListLock(&m_loadList);
        if (m_displayMode.load() == 1)
          ShowStill(f, inLoadList(f));
        else
          ReleaseFrame(&f);
        d_ListUnLock(&m_loadList);
        continue;
      }
      // Under the output's lock no pause comes between the check and the
      // put: a frame of the play a pause ended (taken before its flush was
      // over) goes, also when a new play has begun since.
      std::unique_lock<std::recursive_mutex> outLock(m_out.lock());
      if (m_pauseFlush.load() != flush) {
        outLock.unlock();
        if (!ram) ReleaseFrame(&f);
        continue;
      }
      PutAudio(f, ram, MEDIACMD_SPEED_UNIT, true);
      DFRAME* pic = f;
      if (ram) {
        pic = dup(f);
        if (!pic) {
          ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(prevDAV): %s\n", "Unable to dup free video frame 2 for RAM mode");
          continue;
        }
      }
      const uint32_t vm = m_videoChannelMask.load();
      DFRAME* p = pic;
      m_lastPut = pic->frameNumber;
      if (m_out.putPlayFrame(vm ? vm : 1u, 1, &p, MEDIACMD_SPEED_UNIT) != 0 && p) {
        if (ram)
          freeRecord(&p);
        else
          ReleaseFrame(&p);
      }
      continue;
    }
    if (mode == 1) {
      DFRAME* f = nullptr;
      d_ListLock(&m_loadList);
      // The load thread switches to play before it moves frames under this
      // lock: seen here under it, frames meant for play are never taken as
      // stills.
      if (m_displayMode.load() != 1) {
        d_ListUnLock(&m_loadList);
        continue;
      }
      if (d_ListCount(&m_displayList)) {
        d_ListLock(&m_displayList);
        while (d_ListCount(&m_displayList) > 1) {
          DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(&m_displayList));
          if (old && !ram && !inLoadList(old)) ReleaseFrame(&old);
        }
        f = static_cast<DFRAME*>(d_ListRemoveTail(&m_displayList));
        d_ListUnLock(&m_displayList);
      }
      if (f) ShowStill(f, ram || inLoadList(f));
      d_ListUnLock(&m_loadList);
      const double fd = m_frameDuration.load();
      NapDisplay(fd >= 500 ? 125 : (uint32_t)(fd / 2));
      m_loadAvg = m_loadMin = m_loadMax = 0;
      m_dispAvg = m_dispMin = m_dispMax = 0;
      m_stat2 = m_stat3 = m_stat4 = 0;
      continue;
    }
    const double fd = m_frameDuration.load();
    sleepMs(fd >= 500 ? 125 : (uint32_t)(fd / 2));
  }
  m_displayRun = false;
}
