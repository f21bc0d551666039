// The memory renderer (see vdrawmem.h).
#include "vdrawmem.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "vclock.h"
#include "vdrawconv.h"
#include "vgawindow.h"

// Keeps the current picture as 32-bit pixels in ordinary memory instead of on a display. SetVideo
// sizes and clears it, DrawFrame has the owner convert a frame into it, and CopyPicture hands out
// a copy; all three hold m_lock while they touch it. Present shows nothing: it only paces the
// caller and counts.
CVDrawMEM::CVDrawMEM(IVDrawHost* o) : CVDraw(o) {}

int32_t CVDrawMEM::Open(uint32_t flags, XJQVIDEO* v)
{
  openFlags = flags;
  if (v) v->pictureFlags = (v->pictureFlags & ~VDRAW_DR_KIND_MASK) | VDRAW_DR_GDI;
  SetVideo(v);
  if (v) v->pictureFlags &= ~VDRAW_DR_KIND_MASK;
  video.pictureFlags = VDRAW_DR_MEM | VDRAW_DR_GDI;
  return 0;
}

int32_t CVDrawMEM::SetVideo(const XJQVIDEO* v)
{
  if (v && v != &video) memcpy(&video, v, sizeof(video));
  VDrawMake32BitRecord(&video);
  video.pictureFlags |= VDRAW_DR_MEM;
  std::lock_guard<std::mutex> lock(m_lock);
  // The 64-bit product cannot wrap before the limit test: 1920 x 1080 gives 8294400 bytes. A
  // negative width counts as 0, which leaves an empty picture that DrawFrame skips.
  const uint64_t bytes = (uint64_t)std::max(video.bmi.width, 0) * (uint64_t)std::abs(video.bmi.height) * 4u;
  if (bytes > 0x7FFFFFFFu) return -1;
  m_picture.assign((size_t)bytes, 0);
  // The zeroed bytes are not a drawn picture, so CopyPicture refuses until the next draw.
  m_havePicture = false;
  return 0;
}

int32_t CVDrawMEM::GetVideo(XJQVIDEO* out)
{
  CVDraw::GetVideo(out);
  if (out) {
    out->bmi.size = 40;
    if (out->bmi.height < 0) out->bmi.height = -out->bmi.height;
  }
  return 0;
}

// Half the whole frame rate: 60000/1001 gives 60001 / 1001 = 59, then 29.
uint32_t CVDrawMEM::GetMaxRate() { return video.scale ? ((video.rate + 1) / video.scale) / 2 : 0; }

int32_t CVDrawMEM::DrawFrame(DFRAME** framep, uint32_t flags)
{
  DFRAME* f = framep ? *framep : nullptr;
  const bool black = (flags & VDRAW_DRAW_BLACK) != 0;
  if (!(f && f->data) && !black) return 0;
  if (!drawingEnabled || VgaDisplay().suspended.load()) return 0;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_picture.empty()) return 0;
  if (black) {
    std::fill(m_picture.begin(), m_picture.end(), 0);
    m_havePicture = true;
    return 0;
  }
  if (f->length == 0) return 0;
  // A frame header laid over m_picture, so the owner converts straight into it; it holds only
  // while m_lock keeps SetVideo from resizing the vector.
  DFRAME shell;
  memset(&shell, 0, sizeof(shell));
  shell.version = DFRAME_RECORD_SIZE;
  shell.flags = 0x10021002u;
  shell.data = m_picture.data();
  shell.capacity = (uint32_t)m_picture.size();
  shell.length = shell.capacity;
  if (owner && owner->DrawCopyImage(&shell, (uint32_t)video.bmi.width * 4u, shell.capacity, f) == 0) {
    m_havePicture = true;
    m_frameNumber = f->frameNumber;
    ++m_drawn;
  }
  return 0;
}

int32_t CVDrawMEM::Present(int32_t, uint32_t* targetMs, int32_t* blitMs)
{
  if (!drawingEnabled) return 0;
  const uint32_t now = vsyncGetCurMs();
  if (targetMs) {
    // Worked out from the caller's old target, which is then replaced by the time before the
    // sleep.
    const uint32_t wait = VDrawPaceWait(now, *targetMs);
    *targetMs = now;
    if (wait) vsyncSleepExact(wait);
  } else {
    vsyncSleepExact(0);
  }
  if (blitMs) {
    const uint32_t a = vsyncGetCurMs();
    *blitMs = (int32_t)(vsyncGetCurMs() - a);
  }
  ++m_presents;
  return 0;
}

bool CVDrawMEM::CopyPicture(std::vector<uint8_t>* out, int32_t* width, int32_t* height, int32_t* frameNumber)
{
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_havePicture) return false;
  if (out) *out = m_picture;
  if (width) *width = video.bmi.width;
  if (height) *height = std::abs(video.bmi.height);
  if (frameNumber) *frameNumber = m_frameNumber;
  return true;
}

CVDraw* VDrawCreateMem(IVDrawHost* owner) { return new CVDrawMEM(owner); }
