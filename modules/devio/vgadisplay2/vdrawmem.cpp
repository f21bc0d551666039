// The memory renderer: shows nothing and keeps nothing, so a board can play
// with no display at all. It paces like the raster renderer.
#include <string.h>

#include "vclock.h"
#include "vdraw.h"
#include "vdrawconv.h"
#include "vgawindow.h"

namespace {

class CVDrawMEM : public CVDraw {
 public:
  explicit CVDrawMEM(IVDrawHost* o) : CVDraw(o) {}

  int32_t Open(uint32_t flags, XJQVIDEO* v) override
  {
    openFlags = flags;
    if (v) v->pictureFlags = (v->pictureFlags & ~VDRAW_DR_KIND_MASK) | VDRAW_DR_GDI;
    SetVideo(v);
    if (v) v->pictureFlags &= ~VDRAW_DR_KIND_MASK;
    video.pictureFlags = VDRAW_DR_MEM | VDRAW_DR_GDI;
    return 0;
  }

  int32_t SetVideo(const XJQVIDEO* v) override
  {
    if (v && v != &video) memcpy(&video, v, sizeof(video));
    VDrawMake32BitRecord(&video);
    video.pictureFlags |= VDRAW_DR_MEM;
    return 0;
  }

  int32_t GetVideo(XJQVIDEO* out) override
  {
    CVDraw::GetVideo(out);
    if (out) {
      out->bmi.size = 40;
      if (out->bmi.height < 0) out->bmi.height = -out->bmi.height;
    }
    return 0;
  }

  bool GetDrawDC(VDrawDC*) override { return false; }
  bool ReleaseDrawDC(VDrawDC*) override { return false; }

  uint32_t GetMaxRate() override { return video.scale ? ((video.rate + 1) / video.scale) / 2 : 0; }

  int32_t DrawFrame(DFRAME**, uint32_t) override { return 0; }

  int32_t Present(int32_t, uint32_t* targetMs, int32_t* blitMs) override
  {
    if (!drawingEnabled) return 0;
    uint32_t now = vsyncGetCurMs();
    if (targetMs) {
      uint32_t wait = VDrawPaceWait(now, *targetMs);
      *targetMs = now;
      if (wait) vsyncSleepExact(wait);
    } else {
      vsyncSleepExact(0);
    }
    if (blitMs) {
      uint32_t a = vsyncGetCurMs();
      *blitMs = (int32_t)(vsyncGetCurMs() - a);
    }
    return 0;
  }

  int32_t Close() override { return 0; }
};

} // namespace

CVDraw* VDrawCreateMem(IVDrawHost* owner) { return new CVDrawMEM(owner); }
