// CVGAVideoWindow: the window part of the computer-display board (its second
// base class). It creates, adopts, places, sizes and closes the display
// window, one per process, and routes the window's events to its virtual
// operations, which the board replaces.
//
// On Linux the display window is a Qt window (QWindow) whose surface takes
// OpenGL: the OpenGL renderer draws into it from the board's display thread,
// the raster renderer paints into it through a backing store. The window is
// created on the thread that runs the Qt GUI: the thread that made the
// QGuiApplication, whose event loop delivers the window's events. When the
// program made none, VgaEnsureGui makes one on a thread of its own that runs
// the event loop, so the window paints whatever the program's threads do.
//
// Besides the board's window, the object plays the application's OpenGL video
// surface for the frame exchange (ExchangeFrame): it asks a renderer for its
// newest picture in a texture of its own and reads the pixels back.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

#include "mediacmd.h"
#include "xjqrecords.h"

class QWindow;
class CVDraw;
struct VDrawPaint;
class VgaQtWindow;
class VgaSurfaceGL;

// Process-wide display state. The board writes it; renderers and the window
// read it. Plain atomics: the play thread, the command interface and the GUI
// thread read and change it without a lock.
struct VgaDisplayState {
  std::atomic<QWindow*> window{nullptr};      // the display window (ghVgaWnd)
  std::atomic<QWindow*> hostWindow{nullptr};  // host window (ghHostWnd)
  std::atomic<uint32_t> sizeMode{85};         // VgaSizeMode (gdwSizeMode)
  std::atomic<bool> suspended{false};         // display suspended: DrawFrame does nothing
  std::atomic<uint32_t> fullScreenMonitor{0}; // 0 = none chosen, else 1..3
  std::atomic<bool> fullScreenRequested{false};
  std::atomic<bool> hosted{false};            // lives inside another program's window
  std::atomic<bool> clientOwned{false};       // a remote preview client owns the window
  std::atomic<bool> clientPlaced{false};      // ... and passes its rectangle itself
  std::atomic<bool> fullScreenMenu{false};    // gbFullScreenMenu
  std::atomic<bool> hostGiven{false};         // gbHostGiven
  std::atomic<bool> previewHost{false};       // gbPreviewHost
  std::atomic<bool> embedded{false};          // gbEmbedded
  std::atomic<uint32_t> ignoreMouse{0};       // gdwIgnoreMouse
  std::atomic<bool> showAllFrames{false};     // gbShowAllFrames
  std::atomic<bool> windowMoved{false};       // gbWindowMoved
  std::atomic<bool> primaryDisplay{false};    // gbPrimaryDisplay
  std::atomic<bool> accelerated{false};       // gbAccelerated
  std::atomic<uint32_t> ownerPid{0};          // gdwOwnerPid
  std::atomic<int32_t> pictureWidth{720};
  std::atomic<int32_t> pictureHeight{486};    // may be negative
};
VgaDisplayState& VgaDisplay();

// The client rectangle of a window: (0, 0, width, height).
void VgaClientRect(QWindow* window, XJQRECT* out);

struct VgaPoint {
  int32_t x, y;
};

// Makes sure a Qt GUI with an X display exists. Answers 0, or -1 with a
// reason in why (no DISPLAY, display not reachable, platform missing) and a
// log line; never aborts the process as Qt would without a display.
int32_t VgaEnsureGui(std::string* why = nullptr);
// 0 when an OpenGL context can be made on the display (VgaEnsureGui first).
int32_t VgaCheckOpenGL(std::string* why = nullptr);
// Whether the display's own GUI thread has ended: the process is exiting,
// and the statics the board's threads use are going.
bool VgaOwnGuiEnded();

class CVGAVideoWindow {
 public:
  CVGAVideoWindow();
  virtual ~CVGAVideoWindow();

  virtual int32_t OnCreate(void* create);                                // 0
  virtual int32_t Reserved1();                                           // 1
  virtual int32_t OnMove(int32_t left, int32_t top);                     // 2
  virtual int32_t OnPaint(const XJQRECT* paint);                         // 3
  virtual int32_t OnSize(uint32_t kind, int32_t width, int32_t height);  // 4
  virtual int32_t Reserved5();                                           // 5
  virtual int32_t SetRectFromRecord(const uint8_t* record);              // 6
  virtual int32_t ResumeDisplay();                                       // 7
  virtual int32_t SuspendDisplay();                                      // 8
  virtual int32_t OnContextMenuHost(uint32_t keys, int32_t x, int32_t y); // 9
  virtual int32_t ToggleHalfSize();                                      // 10
  virtual int32_t OnLButtonUp(uint32_t keys, int32_t x, int32_t y);      // 11
  virtual int32_t OnLButtonDown(uint32_t keys, int32_t x, int32_t y);    // 12
  virtual int32_t OnRButtonUp(uint32_t keys, int32_t x, int32_t y);      // 13
  virtual int32_t OnRButtonDblClk();                                     // 14
  virtual int32_t SetShowAll(uint32_t value);                            // 15
  virtual int32_t SetSizeMode(uint32_t mode, const VgaPoint* point);     // 16
  virtual int32_t GetOpenChannels();                                     // 17
  virtual int32_t SetShowMask(uint32_t mask);                            // 18
  virtual int32_t GetShowMask();                                         // 19

  // True when the caller shows the pictures in a window of its own (its
  // video surface takes them through the shared-picture item): the display
  // window is then made for its GL context only and never shown.
  virtual bool CallerShowsPictures() const { return false; }

  // Creates the display window, or adopts given (nothing is created then)
  // when plain is set or there is one screen. 0, or -1 when no window can
  // be made (no display included).
  int32_t CreateDisplayWindow(XJQVIDEO* format, QWindow* given, int32_t plain);
  // Closes the window unless hostGiven or primary is set. Answers 0.
  int32_t CloseDisplayWindow(int32_t hostGiven, int32_t primary);
  // Places and sizes the window for the size mode. Answers 0.
  int32_t ApplySizeMode(const VgaPoint* point);
  // Shows the pointer again (the pointer is hidden over a full-screen
  // picture only).
  void ReleaseMouseHook();
  // Screens are always known through Qt; answers 1 with a GUI.
  static int32_t BindMonitorApi();
  // Whether p is a window of this process: window words that reach the
  // board in command blocks are ids, not pointers, and are never taken as one.
  static bool IsLiveWindow(const void* p);

  // The window's right-button menu ("Resize": "1/4 size", "1/2 size",
  // "Normal", "Full Screen"; "Channel": "Video 1".."Video 4"; "Show All"),
  // shown at a screen point when the application runs Qt widgets. The
  // chosen command goes to HandleMenuCommand. Answers ResumeDisplay's.
  int32_t ShowContextMenu(int32_t x, int32_t y);
  // One menu command (40001-40003 sizes, 40015 full screen, 40009 show all,
  // 40011-40014 channels). Answers 0, -1 for an unknown command.
  int32_t HandleMenuCommand(int32_t command);

  // Delivers pending window events on the GUI thread; with the display's own
  // GUI thread, has it deliver them and waits (no-op on other threads).
  static void PumpEvents(int32_t maxMs = 0);
  // Waits (pumping events) until the window is shown on screen; false when
  // it did not happen within maxMs.
  bool WaitExposed(int32_t maxMs = 2000);

  // The application-surface side of the frame exchange: asks renderer for
  // its newest picture (LoadBuffers into a texture of this object's own GL
  // context) and reads the texture back as 32-bit BGRA rows, top-down.
  // Answers 1 when a new picture came, 0 when none, -1 on failure.
  int32_t ExchangeFrame(CVDraw* renderer, std::vector<uint8_t>* bgra, int32_t* width, int32_t* height);
  // Reads what the display window now shows (the screen's pixels of its
  // client area) as 32-bit BGRA rows. 0, or -1 without a window.
  int32_t GrabWindow(std::vector<uint8_t>* bgra, int32_t* width, int32_t* height);

  QWindow* DisplayWindow() const;

  // Raster presentation (used by the raster renderer): paints a 32-bit
  // top-down picture at target in the window, scaled to it; blackOutside
  // clears the rest. 0, or -1 without a window of ours.
  int32_t PresentRaster(const uint8_t* bgra, int32_t w, int32_t h, int32_t pitch, const XJQRECT& target,
                        bool blackOutside);
  // The window's GL context, current on the calling thread until released
  // (for renderer calls that need GL while no context of the caller's is
  // current). false when there is no window or no GL.
  bool AcquireSurface();
  void ReleaseSurface();

  // The renderer whose pictures the window shows as its own video surface
  // (the OpenGL renderer, when the board has one). RequestSurfacePaint, from
  // any thread, has the GUI thread take the newest picture and show it.
  void SetSurfaceSource(CVDraw* renderer);
  void ClearSurfaceSource(CVDraw* renderer); // only if it is the source
  void RequestSurfacePaint();
  // Shows the source's newest picture now (GUI thread): 1 shown, 0 none new.
  int32_t PaintSurfaceNow();
  // Shows the last picture the surface took again (GUI thread, on expose):
  // 1 shown, 0 none kept.
  int32_t RepaintSurface();
  // Shows the surface's kept picture in the window (its context current).
  void PresentTarget(QWindow* win);

  uint8_t m_reserved[80];
  int32_t m_borderH;
  int32_t m_borderW;
  int32_t m_screenH, m_screenW, m_virtualH, m_virtualW;
  XJQRECT m_rcDisplay;  // where the window goes
  // The window rectangle as the play thread takes it while the GUI thread
  // sizes the window.
  XJQRECT DisplayRect()
  {
    std::lock_guard<std::mutex> g(m_rectLock);
    return m_rcDisplay;
  }
  void SetDisplayRect(const XJQRECT& r)
  {
    std::lock_guard<std::mutex> g(m_rectLock);
    m_rcDisplay = r;
  }
  XJQRECT m_rcPlaced;   // window rectangle last seen by the window timer
  MEDIACMD m_windowCmd; // last window set-up command
  uint64_t m_timerId;   // 0x101AB101 while the window timer runs
  bool m_ownWindow;

 private:
  friend class VgaQtWindow;
  void OnTimer();
  void MeasureScreens();
  // Moves a window rectangle back onto the virtual screen.
  void KeepOnScreen(XJQRECT* r);
  VgaQtWindow* m_qtWindow = nullptr; // our own window, null when adopted
  VgaSurfaceGL* m_surface = nullptr; // the application-surface GL side
  std::mutex m_sourceLock;
  std::mutex m_rectLock; // a leaf: m_rcDisplay between the GUI and the play thread
  CVDraw* m_source = nullptr;
  std::atomic<bool> m_paintQueued{false};
};

// Holds the display window's GL context current on this thread for a scope.
class VgaSurfaceScope {
 public:
  explicit VgaSurfaceScope(CVGAVideoWindow* w) : m_window(w && w->AcquireSurface() ? w : nullptr) {}
  ~VgaSurfaceScope()
  {
    if (m_window) m_window->ReleaseSurface();
  }
  bool ok() const { return m_window != nullptr; }
  VgaSurfaceScope(const VgaSurfaceScope&) = delete;
  VgaSurfaceScope& operator=(const VgaSurfaceScope&) = delete;

 private:
  CVGAVideoWindow* m_window;
};

// What the board's window hooks (move, size, paint) work with. The board
// fills it from its own members when its hook is called.
struct VgaOverrideState {
  CVDraw* renderer = nullptr;            // may be null
  XJQRECT windowRect{0, 0, 0, 0};        // the window part's stored rectangle
  XJQRECT hostRect{0, 0, 0, 0};          // host window on screen; empty without one
  bool haveHost = false;
  int32_t virtualW = 0, virtualH = 0;    // virtual screen
  uint64_t* thinning = nullptr;          // the board's thinning counter
  // Places the display window at (x, y) of the host's client area with the
  // given size; called only when the window is not the host itself.
  std::function<void(int32_t x, int32_t y, int32_t w, int32_t h)> place;
  // Host screen point to its client point (identity when not given).
  std::function<VgaPoint(VgaPoint)> screenToClient;
  bool windowIsHost = false;
};

// The board's move hook: works out the picture rectangle for the window
// size mode, keeps the window inside its bounds, and tells the renderer.
// The rectangle given to the renderer is stored in passed when not null.
// Answers 0.
int64_t VgaOverrideOnMove(VgaOverrideState& s, int32_t left, int32_t top, XJQRECT* passed = nullptr);
// The size hook: the renderer forgets its place and clears to black; the
// thinning counter restarts. Answers -1 (default handling goes on).
int64_t VgaOverrideOnSize(VgaOverrideState& s);
// The paint hook: the renderer's Paint, or 0 without a renderer.
int64_t VgaOverrideOnPaint(VgaOverrideState& s, VDrawPaint* paint);
// Re-applies the size mode, then under the draw lock (lock/unlock) sets the
// preview codec's scale flags for the mode (setCodecFlags may be empty),
// copies the window size and tells the renderer. Answers 0.
int32_t VgaWindowUpdate(CVGAVideoWindow* window, VgaOverrideState& s, const std::function<void()>& lock,
                        const std::function<void()>& unlock, const std::function<void(uint32_t)>& setCodecFlags,
                        int32_t* windowW, int32_t* windowH);
