// The X11 desktop duplicator: XShm grabs (XGetImage when shared memory is
// not offered), the pointer from XFixes, monitors from XRandR.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "desktopcapture.h"
#include "kvlog.h"

namespace {

// X errors of our own connections are counted instead of ending the
// process (Xlib's default handler exits); others go to the handler that
// was in place before ours.
std::mutex g_errLock;
// Connections opened by openDisplay and not yet closed, guarded by g_errLock; both error handlers
// look here to tell our displays from those of other code in the process.
std::set<Display*> g_ourDisplays;
XErrorHandler g_prevHandler = nullptr;
bool g_handlerSet = false;
// Per thread, because Xlib runs the error handler on the thread that is talking to the server.
// With each connection kept to one thread, a count read after XSync covers only that thread's own
// requests.
thread_local int t_errors = 0;

int onXError(Display* d, XErrorEvent* e)
{
  // The inner block drops the lock before the previous handler is called, so foreign code never
  // runs while g_errLock is held.
  bool ours;
  {
    std::lock_guard<std::mutex> l(g_errLock);
    ours = g_ourDisplays.count(d) != 0;
  }
  if (ours) {
    ++t_errors;
    return 0;
  }
  return g_prevHandler ? g_prevHandler(d, e) : 0;
}

// XOpenDisplay of a remote name can wait minutes on a host that does not
// answer (name look-up, TCP connect); it runs on a helper thread and a
// display that comes too late is closed by that thread.
struct PendingOpen {
  std::mutex lock;
  std::condition_variable done;
  Display* display = nullptr;
  bool finished = false;
  // Set under the lock when the caller stops waiting; from then on the helper thread owns the
  // display and must close it.
  bool abandoned = false;
};

Display* openWithTimeout(const char* name, uint32_t ms)
{
  // Shared ownership, since either side may finish last: after a timeout the caller returns while
  // the helper is still inside XOpenDisplay and will touch this state later.
  auto p = std::make_shared<PendingOpen>();
  std::string n = name ? name : "";
  // Remembers a null name separately, because the string copy cannot hold it and a null name is
  // what makes XOpenDisplay use $DISPLAY.
  const bool hasName = name != nullptr;
  std::thread([p, n, hasName] {
    Display* d = XOpenDisplay(hasName ? n.c_str() : nullptr);
    std::lock_guard<std::mutex> l(p->lock);
    if (p->abandoned) {
      if (d) XCloseDisplay(d);
    } else {
      p->display = d;
    }
    p->finished = true;
    p->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> l(p->lock);
  // wait_for holds the lock again when it returns, so the outcome is settled one way: either
  // finished is already true and the display is taken below, or abandoned is set before the helper
  // can look at it.
  if (!p->done.wait_for(l, std::chrono::milliseconds(ms), [&] { return p->finished; })) {
    p->abandoned = true;
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIOScreenCap): %s\n", "The X display does not answer");
    return nullptr;
  }
  return p->display;
}

// A connection whose server went away: Xlib's default would end the
// process; ours marks the connection lost, and the grab sets up again.
std::set<Display*> g_lostDisplays;

void onIoErrorExit(Display* d, void*)
{
  std::lock_guard<std::mutex> l(g_errLock);
  g_lostDisplays.insert(d);
}

bool displayLost(Display* d)
{
  std::lock_guard<std::mutex> l(g_errLock);
  return g_lostDisplays.count(d) != 0;
}

// Xlib's default I/O error handler itself ends the process; for our own
// connections the handler returns, so the exit handler above is reached.
// Connections of others keep the behaviour they had.
XIOErrorHandler g_prevIoHandler = nullptr;

// Returning from here for one of our displays lets Xlib go on to the exit handler registered in
// openDisplay, which records the loss and also returns, so the failed Xlib call comes back to its
// caller.
int onIoError(Display* d)
{
  bool ours;
  {
    std::lock_guard<std::mutex> l(g_errLock);
    ours = g_ourDisplays.count(d) != 0;
  }
  if (ours) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIOScreenCap): %s\n", "Connection to the X display lost");
    return 0;
  }
  if (g_prevIoHandler) return g_prevIoHandler(d);
  fprintf(stderr, "X connection to %s broken\n", DisplayString(d));
  exit(1);
}

Display* openDisplay(const char* name)
{
  Display* d = openWithTimeout(name, 5000);
  if (!d) return nullptr;
  // This handler belongs to a single display, so it is registered for every connection, unlike the
  // two process-wide handlers below.
  XSetIOErrorExitHandler(d, onIoErrorExit, nullptr);
  std::lock_guard<std::mutex> l(g_errLock);
  g_ourDisplays.insert(d);
  // Installed once per process: a second installation would get our own handlers back as the
  // previous ones, and an error on a foreign display would then call itself without end.
  if (!g_handlerSet) {
    g_prevHandler = XSetErrorHandler(onXError);
    g_prevIoHandler = XSetIOErrorHandler(onIoError);
    g_handlerSet = true;
  }
  return d;
}

void closeDisplay(Display* d)
{
  if (!d) return;
  // Closed before g_errLock is taken and while still registered as ours. Closing talks to the
  // server and can run the error handlers, which take the same non-recursive lock and need to find
  // the display in the set.
  XCloseDisplay(d);
  std::lock_guard<std::mutex> l(g_errLock);
  g_ourDisplays.erase(d);
  g_lostDisplays.erase(d);
}

void listMonitors(Display* d, std::vector<ScreenRect>& out)
{
  out.clear();
  Window root = DefaultRootWindow(d);
  int ev, er;
  if (XRRQueryExtension(d, &ev, &er)) {
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(d, root, True, &n);
    if (m) {
      // Right and bottom are exclusive: a monitor at x 1920 that is 1280 wide gives left 1920 and
      // right 3200.
      for (int i = 0; i < n; ++i) out.push_back({m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height});
      XRRFreeMonitors(m);
    }
  }
  // Guarantees at least one entry, so output 0 exists even without XRandR.
  if (out.empty()) {
    Screen* s = DefaultScreenOfDisplay(d);
    out.push_back({0, 0, WidthOfScreen(s), HeightOfScreen(s)});
  }
}

ScreenCapMonitorSource g_monitorSource = nullptr;
// Shared by all duplicators; exchange answers the old value, so only the first failure after a
// success is logged.
std::atomic<bool> g_openFailLogged{false};
DesktopDuplicatorFactory g_factory = nullptr;

// Byte position of a channel mask (0xFF << 8k); -1 when not byte-aligned.
int maskShift(unsigned long mask)
{
  for (int k = 0; k < 4; ++k)
    if (mask == (0xFFul << (8 * k))) return 8 * k;
  return -1;
}

class X11Duplicator final : public DesktopDuplicator {
public:
  ~X11Duplicator() override { disconnect(); }

  bool initialise(uint32_t outputNumber) override
  {
    // Drops any earlier connection and segment first, so the same object can be initialised again
    // after DUPL_LOST.
    disconnect();
    m_display = openDisplay(adapter.empty() ? nullptr : adapter.c_str());
    if (!m_display) {
      // Said once per outage: the grab retries every half second.
      if (!g_openFailLogged.exchange(true))
        ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIOScreenCap): %s\n", "Unable to open the X display");
      return false;
    }
    g_openFailLogged = false;
    std::vector<ScreenRect> mons;
    listMonitors(m_display, mons);
    if (outputNumber >= mons.size()) {
      disconnect();
      return false;
    }
    Screen* s = DefaultScreenOfDisplay(m_display);
    // Keep the grab inside the screen: XGetImage outside it is an error.
    ScreenRect r = mons[outputNumber];
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    // On a screen 3000 wide, a monitor spanning 1920 to 3840 is cut to 1920 to 3000, a grab width
    // of 1080.
    if (r.right > WidthOfScreen(s)) r.right = WidthOfScreen(s);
    if (r.bottom > HeightOfScreen(s)) r.bottom = HeightOfScreen(s);
    if (r.width() <= 0 || r.height() <= 0) {
      disconnect();
      return false;
    }
    m_rect = r;
    m_root = DefaultRootWindow(m_display);
    m_visual = DefaultVisual(m_display, DefaultScreen(m_display));
    m_depth = DefaultDepth(m_display, DefaultScreen(m_display));
    int ev, er;
    m_fixes = XFixesQueryExtension(m_display, &ev, &er) != 0;
    // Failure here is not an error: m_shmImage stays null and fetch uses XGetImage instead.
    if (sharedMemory) setupShm();
    width = uint32_t(r.width());
    height = uint32_t(r.height());
    // Gives image its full size, zero-filled, before the first fetch.
    image.assign(size_t(width) * height * 4, 0);
    return true;
  }

  bool ready() const override { return m_display != nullptr; }

  // A pass on a lost or never opened connection answers DUPL_LOST, which tells the caller to
  // initialise again.
  int32_t acquire() override
  {
    // X11 has no cheap change notice without XDamage: every pass is a new
    // image.
    return m_display && !displayLost(m_display) ? DUPL_NEW_IMAGE : DUPL_LOST;
  }

  bool fetch(bool showCursor, const ScreenRect* region) override
  {
    if (!m_display || displayLost(m_display)) return false;
    XImage* img = nullptr;
    bool fromShm = false;
    // Cleared so that only errors of this pass count. Errors arrive asynchronously, which is why
    // the count is read after an XSync.
    t_errors = 0;
    if (m_shmImage) {
      if (XShmGetImage(m_display, m_root, m_shmImage, m_rect.left, m_rect.top, AllPlanes)) {
        XSync(m_display, False);
        if (t_errors == 0) {
          img = m_shmImage;
          fromShm = true;
        }
      }
    }
    // Reached without a shared segment and also when the shared grab failed; the segment is kept
    // and tried again on the next pass.
    if (!img) {
      img = XGetImage(m_display, m_root, m_rect.left, m_rect.top, uint32_t(m_rect.width()), uint32_t(m_rect.height()),
                      AllPlanes, ZPixmap);
      XSync(m_display, False);
      if (!img || t_errors) {
        if (img) XDestroyImage(img);
        return false;
      }
    }
    const uint32_t w = uint32_t(m_rect.width());
    const uint32_t h = uint32_t(m_rect.height());
    // Back to the full output size each time, since a crop in the previous pass shrank image,
    // width and height.
    image.resize(size_t(w) * h * 4);
    width = w;
    height = h;
    copyImage(img, w, h);
    // An XGetImage result belongs to this call, while the shared image is reused until disconnect.
    if (!fromShm) XDestroyImage(img);
    // The pointer goes in before the crop, because drawCursor places it in output coordinates and
    // relies on width and height still being those of the whole output.
    if (showCursor) drawCursor();
    if (region && region->right != 0 && region->bottom != 0) cropTo(*region);
    return true;
  }

  ScreenRect outputRect() const override { return m_rect; }

private:
  void setupShm()
  {
    if (!XShmQueryExtension(m_display)) return;
    // Created without data: the image is needed first to learn bytes_per_line, from which the
    // segment size follows. It also keeps a pointer to m_shm, so that member must outlive it.
    XImage* img = XShmCreateImage(m_display, m_visual, uint32_t(m_depth), ZPixmap, nullptr, &m_shm,
                                  uint32_t(m_rect.width()), uint32_t(m_rect.height()));
    if (!img) return;
    m_shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * size_t(img->height), IPC_CREAT | 0600);
    if (m_shm.shmid < 0) {
      XDestroyImage(img);
      return;
    }
    // Both sides of the grab must name the same memory: shmaddr for the attach, data for reading
    // the pixels.
    m_shm.shmaddr = img->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
    if (m_shm.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(m_shm.shmid, IPC_RMID, nullptr);
      // XDestroyImage frees data with the image, and this pointer never came from malloc, so it is
      // cleared first. The other clean-up paths do the same after shmdt.
      img->data = nullptr;
      XDestroyImage(img);
      return;
    }
    m_shm.readOnly = False;
    t_errors = 0;
    bool ok = XShmAttach(m_display, &m_shm) != 0;
    // Makes the server process the attach before the segment is marked for removal, and brings in
    // a refusal, as from a server on another host, so t_errors is valid below.
    XSync(m_display, False);
    // Marked for removal now: it goes when both sides have detached.
    shmctl(m_shm.shmid, IPC_RMID, nullptr);
    if (!ok || t_errors) {
      shmdt(m_shm.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      return;
    }
    m_shmImage = img;
  }

  void copyImage(XImage* img, uint32_t w, uint32_t h)
  {
    const int rs = maskShift(img->red_mask), gs = maskShift(img->green_mask), bs = maskShift(img->blue_mask);
    uint8_t* dst = image.data();
    // With these masks and least significant byte first, a pixel lies in memory as B, G, R,
    // padding, so whole rows can be copied. Rows are still taken one at a time because
    // bytes_per_line may exceed width x 4.
    if (img->bits_per_pixel == 32 && rs == 16 && gs == 8 && bs == 0 && img->byte_order == LSBFirst) {
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
        uint8_t* d = dst + size_t(y) * w * 4;
        memcpy(d, src, size_t(w) * 4);
        // The fourth byte is padding in the source; 255 makes every pixel opaque.
        for (uint32_t x = 0; x < w; ++x) d[x * 4 + 3] = 255;
      }
      return;
    }
    // Any other visual: pixel by pixel through the masks.
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* d = dst + size_t(y) * w * 4;
      for (uint32_t x = 0; x < w; ++x) {
        unsigned long p = XGetPixel(img, int(x), int(y));
        // A channel whose mask is not byte-aligned has shift -1 and is written as 0.
        d[x * 4 + 0] = bs >= 0 ? uint8_t(p >> bs) : 0;
        d[x * 4 + 1] = gs >= 0 ? uint8_t(p >> gs) : 0;
        d[x * 4 + 2] = rs >= 0 ? uint8_t(p >> rs) : 0;
        d[x * 4 + 3] = 255;
      }
    }
  }

  void drawCursor()
  {
    if (!m_fixes) return;
    XFixesCursorImage* c = XFixesGetCursorImage(m_display);
    if (!c) return;
    // The server reports the hot spot's position on the desktop; taking off the hot spot offset
    // and the output's origin gives the picture's corner in image. Position 2000 with offset 4 on
    // an output starting at 1920 gives 76.
    const int x0 = c->x - c->xhot - m_rect.left;
    const int y0 = c->y - c->yhot - m_rect.top;
    for (int cy = 0; cy < c->height; ++cy) {
      const int y = y0 + cy;
      // The pointer may hang over any edge, so the parts outside are skipped; the sign is tested
      // before the unsigned comparison.
      if (y < 0 || uint32_t(y) >= height) continue;
      for (int cx = 0; cx < c->width; ++cx) {
        const int x = x0 + cx;
        if (x < 0 || uint32_t(x) >= width) continue;
        // Premultiplied ARGB in the low 32 bits of each element.
        const uint32_t p = uint32_t(c->pixels[size_t(cy) * c->width + cx]);
        const uint32_t a = p >> 24;
        if (a == 0) continue;
        uint8_t* d = &image[(size_t(y) * width + uint32_t(x)) * 4];
        // The low byte of the pixel is blue, so k runs through B, G, R in the order of image; the
        // alpha byte stays 255.
        for (int k = 0; k < 3; ++k) {
          const uint32_t s = (p >> (8 * k)) & 0xFF;
          // The source is already multiplied by its alpha, so only the background is scaled: s =
          // 64, a = 128 over 200 gives 64 + 200 * 127 / 255 = 163.
          d[k] = uint8_t(s + d[k] * (255 - a) / 255);
        }
      }
    }
    XFree(c);
  }

  void cropTo(const ScreenRect& r)
  {
    ScreenRect c = r;
    if (c.left < 0) c.left = 0;
    if (c.top < 0) c.top = 0;
    if (c.right > int32_t(width)) c.right = int32_t(width);
    if (c.bottom > int32_t(height)) c.bottom = int32_t(height);
    // A region that misses the output entirely leaves the picture uncropped.
    if (c.width() <= 0 || c.height() <= 0) return;
    const uint32_t nw = uint32_t(c.width()), nh = uint32_t(c.height());
    // Packs the rows in place from the top. A target row never starts after its source, so later
    // rows are still intact when read; memmove handles overlap within a row. In a picture 4 wide,
    // a crop 2 wide from (1,1) moves pixel 5 to 0, then pixel 9 to 2.
    for (uint32_t y = 0; y < nh; ++y)
      memmove(&image[size_t(y) * nw * 4], &image[(size_t(y + uint32_t(c.top)) * width + uint32_t(c.left)) * 4],
              size_t(nw) * 4);
    width = nw;
    height = nh;
    image.resize(size_t(nw) * nh * 4);
  }

  void disconnect()
  {
    if (m_shmImage) {
      // A lost connection gets no more requests; unmapping our side below needs no server.
      if (!displayLost(m_display)) {
        XShmDetach(m_display, &m_shm);
        XSync(m_display, False);
      }
      shmdt(m_shm.shmaddr);
      m_shmImage->data = nullptr;
      XDestroyImage(m_shmImage);
      m_shmImage = nullptr;
    }
    // Accepts null, so this is fine on the first initialise and in the destructor after a failed
    // one.
    closeDisplay(m_display);
    m_display = nullptr;
  }

  Display* m_display = nullptr;
  Window m_root = 0;
  Visual* m_visual = nullptr;
  int m_depth = 24;
  bool m_fixes = false;
  XShmSegmentInfo m_shm{};
  XImage* m_shmImage = nullptr;
  // The grabbed output in desktop coordinates, after clamping to the screen; a crop does not
  // change it.
  ScreenRect m_rect{0, 0, 0, 0};
};

} // namespace

std::unique_ptr<DesktopDuplicator> MakeX11DesktopDuplicator() { return std::unique_ptr<DesktopDuplicator>(new X11Duplicator); }

// The result is not connected yet; initialise must succeed before acquire or fetch can deliver
// anything.
std::unique_ptr<DesktopDuplicator> ScreenCapMakeDuplicator()
{
  return g_factory ? g_factory() : MakeX11DesktopDuplicator();
}

DesktopDuplicatorFactory ScreenCapSetDuplicatorFactory(DesktopDuplicatorFactory factory)
{
  DesktopDuplicatorFactory prev = g_factory;
  g_factory = factory;
  return prev;
}

ScreenCapMonitorSource ScreenCapSetMonitorSource(ScreenCapMonitorSource source)
{
  ScreenCapMonitorSource prev = g_monitorSource;
  g_monitorSource = source;
  return prev;
}

bool ScreenCapWindowRect(uint64_t window, ScreenRect* rect, const char* display)
{
  if (!window || !rect) return false;
  Display* d = openDisplay(display);
  if (!d) return false;
  XWindowAttributes a{};
  Window child = 0;
  int x = 0, y = 0;
  const int before = t_errors;
  // A window that does not exist raises an X error, which onXError counts instead of ending the
  // process; comparing with the earlier count catches it.
  bool ok = XGetWindowAttributes(d, Window(window), &a) != 0 && t_errors == before &&
            XTranslateCoordinates(d, Window(window), a.root, 0, 0, &x, &y, &child) != 0;
  XSync(d, False);
  ok = ok && t_errors == before;
  // The window's origin translated to the root plus its inner size, so the border is not included:
  // a window at (100, 50) sized 640 x 480 gives 100, 50, 740, 530. On failure rect is left
  // untouched.
  if (ok) *rect = ScreenRect{x, y, x + a.width, y + a.height};
  closeDisplay(d);
  return ok;
}

bool ScreenCapEnumMonitors(std::vector<ScreenRect>& monitors, const char* display)
{
  monitors.clear();
  // A replaced source answers alone: no display is opened and the display argument is ignored.
  if (g_monitorSource) return g_monitorSource(monitors);
  Display* d = openDisplay(display);
  if (!d) return false;
  listMonitors(d, monitors);
  closeDisplay(d);
  return true;
}
