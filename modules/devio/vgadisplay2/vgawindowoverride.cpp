// The board's window hooks: moving, sizing and painting the display window
// reach the current renderer.
#include <QGuiApplication>
#include <QThread>
#include <QWindow>

#include <algorithm>

#include <stdlib.h>

#include "kvlog.h"
#include "vdraw.h"
#include "vgawindow.h"

// These hooks turn a window event into calls on the current renderer, working on the state the
// board passes in and on the process-wide display atomics. Moving works out a rectangle and hands
// it to WindowMoved, while sizing passes null there and then draws black. Both restart the
// thinning counter. VgaWindowUpdate runs the size mode first and passes on the resulting rectangle
// between the caller's lock and unlock.
int64_t VgaOverrideOnMove(VgaOverrideState& s, int32_t x, int32_t y, XJQRECT* passed)
{
  VgaDisplayState& g = VgaDisplay();
  XJQRECT rect{x, y, 0, 0};
  // Without a host window the window stays on the screen: a window the user
  // drags to any place but the origin must not be thrown back by 100 pixels.
  const XJQRECT bounds = s.haveHost ? s.hostRect : XJQRECT{0, 0, s.virtualW, s.virtualH};
  // A client that places the window itself overrides x and y: the host rectangle is used, and only
  // left and top are capped. On a 1920 wide virtual screen a left of 1900 becomes 1820.
  if (g.clientPlaced.load()) {
    // Leaving here skips the end of the function too, so the thinning counter and passed stay
    // untouched.
    if (!s.renderer) return 0;
    rect = s.hostRect;
    s.renderer->CheckWindowRect(&rect);
    rect.left = std::min(rect.left, s.virtualW - 100);
    rect.top = std::min(rect.top, s.virtualH - 100);
  } else {
    if (!s.renderer) return 0;
    const int32_t W = g.pictureWidth.load();
    const int32_t H = std::abs(g.pictureHeight.load());
    const uint32_t mode = g.sizeMode.load();
    switch (mode) {
    // The shifts round down: a 720 x 486 picture gives 180 x 121 at quarter size.
    case VGA_SIZE_HALF: rect.right = x + (W >> 1); rect.bottom = y + (H >> 1); break;
    case VGA_SIZE_QUARTER: rect.right = x + (W >> 2); rect.bottom = y + (H >> 2); break;
    case VGA_SIZE_EIGHTH: rect.right = x + (W >> 3); rect.bottom = y + (H >> 3); break;
    case VGA_SIZE_DOUBLE: rect.right = x + 2 * W; rect.bottom = y + 2 * H; break;
    case VGA_SIZE_FULLSCREEN: rect = s.windowRect; break;
    default: rect.right = x + W; rect.bottom = y + H; break;
    }
    if (mode < VGA_SIZE_FULLSCREEN) {
      bool moved = false;
      // Only the top left corner is tested, and the size is kept. With bounds 0 to 1920 and a 720
      // wide picture, x = 1930 gives left 100 and right 820.
      if (x < bounds.left || x > bounds.right) {
        const int32_t w = rect.right - rect.left;
        rect.left = bounds.left + 100;
        rect.right = rect.left + w;
        moved = true;
      }
      if (y < bounds.top || y > bounds.bottom) {
        const int32_t h = rect.bottom - rect.top;
        rect.top = bounds.top + 100;
        rect.bottom = rect.top + h;
        moved = true;
      }
      if (moved) {
        // Only the point for place is converted; rect stays in screen coordinates for the
        // renderer.
        VgaPoint p{rect.left, rect.top};
        if (s.screenToClient) p = s.screenToClient(p);
        if (!s.windowIsHost && s.place) s.place(p.x, p.y, rect.right - rect.left, rect.bottom - rect.top);
      }
    }
    s.renderer->CheckWindowRect(&rect);
  }
  if (g.clientOwned.load()) {
    if (QWindow* w = g.window.load()) {
      // Qt windows may be touched only from their own thread, so a move handled on another thread
      // leaves the cursor alone.
      if (QGuiApplication::instance() && w->thread() == QThread::currentThread()) w->setCursor(Qt::ArrowCursor);
    }
  }
  s.renderer->WindowMoved(&rect);
  if (s.thinning) *s.thinning = 0;
  if (passed) *passed = rect;
  return 0;
}

int64_t VgaOverrideOnSize(VgaOverrideState& s)
{
  if (s.renderer) {
    s.renderer->WindowMoved(nullptr);
    s.renderer->DrawFrame(nullptr, VDRAW_DRAW_BLACK);
  }
  if (s.thinning) *s.thinning = 0;
  return -1;
}

int64_t VgaOverrideOnPaint(VgaOverrideState& s, VDrawPaint* paint)
{
  // The cast through uint32_t zero-extends the answer, so a 32-bit -1 comes back as 4294967295.
  return s.renderer ? (int64_t)(uint32_t)s.renderer->Paint(paint) : 0;
}

int32_t VgaWindowUpdate(CVGAVideoWindow* window, VgaOverrideState& s, const std::function<void()>& lock,
                        const std::function<void()>& unlock, const std::function<void(uint32_t)>& setCodecFlags,
                        int32_t* windowW, int32_t* windowH)
{
  if (window) {
    // This runs before the lock is taken, and the rectangle is read afterwards because the size
    // mode can change it.
    window->ApplySizeMode(nullptr);
    // The renderer takes the rectangle the window now has.
    s.windowRect = window->DisplayRect();
  }
  if (lock) lock();
  // Declared after lock(), so the unlock follows on every way out, an exception included.
  struct Unlock {
    const std::function<void()>& f;
    ~Unlock()
    {
      if (f) f();
    }
  } unlocker{unlock};
  // Modes other than these three leave the codec's flags as they were.
  if (setCodecFlags) {
    switch (VgaDisplay().sizeMode.load()) {
    case VGA_SIZE_NORMAL: setCodecFlags(0x80000001u); break;
    case VGA_SIZE_HALF: setCodecFlags(0x80000002u); break;
    case VGA_SIZE_QUARTER: setCodecFlags(0x80000004u); break;
    default: break;
    }
  }
  if (windowW) *windowW = s.windowRect.right - s.windowRect.left;
  if (windowH) *windowH = s.windowRect.bottom - s.windowRect.top;
  if (s.renderer) s.renderer->WindowMoved(&s.windowRect);
  return 0;
}
