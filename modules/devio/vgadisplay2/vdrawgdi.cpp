// The raster renderer: a 32-bit top-down picture in memory that frames are
// converted into directly, painted into the display window with Qt's raster
// painting (scaled and centred by the sizing rules). The fallback renderer:
// it needs nothing but the display window.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <vector>

#include "kvfcc.h"
#include "vclock.h"
#include "vdraw.h"
#include "vdrawconv.h"
#include "vgawindow.h"

namespace {

// Keeps one 32-bit picture in memory, has the owner convert each frame straight into it, and
// paints it into the display window. SetVideo must size the picture before frames can land in it;
// DrawFrame then fills it and Present waits for the target time, works out the place and paints.
// The picture lock keeps filling, resizing and painting apart, and is not recursive, so code that
// holds it must not call SetVideo, DrawFrame or Present. A change of the destination rectangle is
// remembered in a flag until the next paint reports it to the window.
bool IsRawSensor(uint32_t code)
{
  static const char* const kRaw[] = {"80d3", "01d3", "03d3", "23d3", "GBd3", "BGd3", "RGd3", "GRd3"};
  for (const char* r : kRaw) {
    uint32_t c;
    memcpy(&c, r, 4);
    if (c == code) return true;
  }
  return false;
}

class CVDrawGDI : public CVDraw {
 public:
  // The frame shell is a record without storage of its own: its data pointer is borrowed from the
  // pixel buffer and set by SetVideo.
  explicit CVDrawGDI(IVDrawHost* o) : CVDraw(o), frameShell(new DFRAME)
  {
    memset(frameShell.get(), 0, sizeof(DFRAME));
    frameShell->version = DFRAME_RECORD_SIZE;
    frameShell->flags = 0x10021002u;
  }
  ~CVDrawGDI() override { Close(); }

  int32_t Open(uint32_t flags, XJQVIDEO* v) override
  {
    openFlags = flags;
    // The kind bits are in the caller's record only while SetVideo copies it, and are cleared
    // again afterwards; VDrawApplyFormat writes them back from the pick's answer.
    if (v) v->pictureFlags = (v->pictureFlags & ~VDRAW_DR_KIND_MASK) | VDRAW_DR_GDI;
    SetVideo(v);
    if (v) v->pictureFlags &= ~VDRAW_DR_KIND_MASK;
    video.pictureFlags = VDRAW_DR_GDI;
    // Like a device context, the display window must really be there.
    CVGAVideoWindow* w = window();
    // The format is already taken over at this point, so the result depends only on whether a
    // display window exists.
    return (w && w->DisplayWindow()) ? 0 : -1;
  }

  int32_t SetVideo(const XJQVIDEO* v) override
  {
    std::lock_guard<std::mutex> lock(pictureLock);
    if (v && v != &video) memcpy(&video, v, sizeof(video));
    VDrawMake32BitRecord(&video);
    const int32_t w = video.bmi.width;
    const int32_t h = -video.bmi.height;
    // Computed in 64 bits so that the size limit below sees the true value; 1920 x 1080 needs
    // 8294400 bytes.
    const uint64_t bytes = (w > 0 && h > 0) ? (uint64_t)w * (uint64_t)h * 4u : 0;
    if (bytes > 0x7FFFFFFFu) return -1; // no picture of that size
    // Fills with zeros, so a new format starts black. The buffer may move here, which is why the
    // shell's pointer is set again below and why a pointer from GetDrawDC must not be kept across
    // this call.
    pixels.assign((size_t)bytes, 0);
    video.bmi.sizeImage = (uint32_t)bytes;
    frameShell->capacity = (uint32_t)bytes;
    frameShell->data = pixels.empty() ? nullptr : pixels.data();
    video.pictureFlags = (video.pictureFlags & ~VDRAW_DR_KIND_MASK) | VDRAW_DR_GDI;
    return 0;
  }

  int32_t GetVideo(XJQVIDEO* out) override
  {
    CVDraw::GetVideo(out);
    if (out) {
      out->bmi.size = 40;
      // Callers get a positive height although the picture is held with a negative one; VDrawFind
      // compares heights with their sign.
      if (out->bmi.height < 0) out->bmi.height = -out->bmi.height;
    }
    return 0;
  }

  bool GetDrawDC(VDrawDC* out) override
  {
    if (!out) return false;
    out->pixels = pixels.empty() ? nullptr : pixels.data();
    out->width = video.bmi.width;
    out->height = std::abs(video.bmi.height);
    out->pitch = video.bmi.width * 4;
    return true;
  }
  bool ReleaseDrawDC(VDrawDC*) override { return true; }

  void SetWindowRect(const XJQRECT* r) override
  {
    if (!r) return;
    if (memcmp(r, &destination, sizeof(*r)) != 0) rectChanged = true;
    destination = *r;
  }

  uint32_t GetMaxRate() override
  {
    // A zero scale would divide by zero, so it answers 0.
    if (!video.scale) return 0;
    uint32_t r = (video.rate + 1) / video.scale;
    // Pictures wider than 1440 get half the rate: 2500 over 100 gives 25, but 12 at 1920 pixels.
    return video.bmi.width > 1440 ? r >> 1 : r;
  }

  int32_t DrawFrame(DFRAME** frame, uint32_t flags) override
  {
    DFRAME* f = frame ? *frame : nullptr;
    const bool black = (flags & VDRAW_DRAW_BLACK) != 0;
    // Without data there is nothing to convert and the last picture stays, unless black was asked
    // for, which needs no frame.
    if (!(f && f->data) && !black) return 0;
    if (!drawingEnabled || VgaDisplay().suspended.load()) return 0;
    // The window's size hook clears the picture from the GUI thread while
    // the display thread draws: one at a time.
    std::lock_guard<std::mutex> lock(pictureLock);
    RefreshDestination();
    if (black) {
      std::fill(pixels.begin(), pixels.end(), 0);
      return 0;
    }
    if (f->length == 0 || pixels.empty()) return 0;
    // The shell is handed to the owner as a writable record, so its pointer, flags and length are
    // set afresh for each frame.
    frameShell->data = pixels.data();
    frameShell->flags = 0x10021002u;
    frameShell->length = frameShell->capacity;
    const XJQVIDEO* src = owner ? owner->DrawSourceFormat() : nullptr;
    if (src && IsRawSensor(src->bmi.compression)) owner->DrawRawConvert(f, frameShell.get());
    else if (owner) owner->DrawCopyImage(frameShell.get(), (uint32_t)video.bmi.width * 4u, frameShell->capacity, f);
    return 0;
  }

  int32_t Present(int32_t, uint32_t* targetMs, int32_t* blitMs) override
  {
    uint32_t now = vsyncGetCurMs();
    if (!drawingEnabled) return 0;
    if (targetMs) {
      // The wait is worked out before the target is overwritten. The caller gets back the time
      // read on entry, before any sleep.
      uint32_t wait = VDrawPaceWait(now, *targetMs);
      *targetMs = now;
      if (wait) vsyncSleepExact(wait);
    } else {
      vsyncSleepExact(0);
    }
    uint32_t blitStart = vsyncGetCurMs();
    if (blitMs) *blitMs = (int32_t)blitStart;
    const int32_t W = destination.left + destination.right;
    const int32_t H = destination.top + destination.bottom;
    const int32_t w = video.bmi.width;
    const int32_t h = std::abs(video.bmi.height);
    const uint32_t percent = owner ? owner->DrawMaxSizePercent() : 500;
    VDrawPlacement p = VDrawPlacePicture(W, H, w, h, percent);
    // A standalone window at full screen is stretched over the window.
    const bool standalone = owner ? owner->DrawStandalone() : true;
    // Replaces the placement entirely, so neither the picture's proportions nor the maximum
    // percent apply here.
    if (standalone && VgaDisplay().sizeMode.load() == VGA_SIZE_FULLSCREEN) p = VDrawPlacement{0, 0, W, H};
    // Stays -1 when there is no window or no picture, so Present reports failure.
    int32_t rc = -1;
    CVGAVideoWindow* win = window();
    // Taken after the sleep, so a thread that wants to clear or resize the picture is not held up
    // by the pacing.
    std::lock_guard<std::mutex> lock(pictureLock);
    if (win && !pixels.empty()) {
      XJQRECT target{p.left, p.top, p.left + p.width, p.top + p.height};
      rc = win->PresentRaster(pixels.data(), w, h, w * 4, target, rectChanged);
    }
    // The start time stored earlier is replaced by the milliseconds spent, which include any wait
    // for the lock.
    if (blitMs) *blitMs = (int32_t)(vsyncGetCurMs() - blitStart);
    rectChanged = false;
    return rc == 0 ? 0 : -1;
  }

  int32_t Close() override { return 0; }

 private:
  CVGAVideoWindow* window() const { return owner ? owner->DrawWindow() : nullptr; }

  // Runs with the picture lock held by DrawFrame. It follows the window's client area only when
  // the rectangle is not set from outside.
  void RefreshDestination()
  {
    // A rectangle inverted in both directions is left as it is.
    if (destination.left > destination.right && destination.top > destination.bottom) return;
    VgaDisplayState& g = VgaDisplay();
    const bool standalone = owner ? owner->DrawStandalone() : true;
    // In a hosted display that is not standalone, or is owned by a client, the rectangle given to
    // SetWindowRect stays in force.
    if (g.hosted.load() && (!standalone || g.clientOwned.load())) return;
    if (QWindow* w = g.window.load()) {
      XJQRECT r{0, 0, 0, 0};
      VgaClientRect(w, &r);
      if (memcmp(&r, &destination, sizeof(r)) != 0) rectChanged = true;
      destination = r;
    }
  }

  std::mutex pictureLock; // guards pixels and the frame shell
  std::unique_ptr<DFRAME> frameShell;
  std::vector<uint8_t> pixels; // the 32-bit top-down picture
  bool rectChanged = false;
};

} // namespace

CVDraw* VDrawCreateGDI(IVDrawHost* owner) { return new CVDrawGDI(owner); }
