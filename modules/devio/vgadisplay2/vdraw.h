// CVDraw: the renderer family of the computer-display board. The board never
// draws itself: it hands each picture to one renderer, which owns the drawing
// resources, converts the frame into its back buffer, paces and presents it.
//
// Renderers on Linux:
//   CVDrawOpenGL  OpenGL through Qt's GL classes on the display window
//   CVDrawMEM     keeps nothing and draws nothing (head-less play)
//   CVDrawGDI     32-bit top-down picture drawn with Qt raster painting into
//                 the display window; the fallback that must always open
//                 while a display window exists
// There is no DirectDraw renderer: the pick goes from OpenGL or memory
// straight to the raster renderer.
//
// The board serialises every call into its renderer with its draw lock; the
// renderers add no lock of their own, except the OpenGL renderer around its
// pair of exchange buffers (the application's GL thread reads them without
// the draw lock).
//
// Results: 0 success, -1 failure, unless an operation says otherwise.
#pragma once

#include <stdint.h>

#include "dframe.h"
#include "mediacmd.h"
#include "xjqrecords.h"

class CVDraw;
class CVGAVideoWindow;

// Flags of DrawFrame.
#define VDRAW_DRAW_BLACK 0x40000000u // clear the picture to black instead

// Top byte of a format record's dr flags word (XJQVIDEO::pictureFlags):
// which kind of renderer draws it.
#define VDRAW_DR_KIND_MASK 0xFF000000u
#define VDRAW_DR_GDI 0x10000000u
#define VDRAW_DR_MEM 0x80000000u
#define VDRAW_PICK_FAILED 0xFFFFFFFFu

// Board mode and open flags the renderers and the pick read.
#define VDRAW_MODE_FORCE_MEM 0x10000u     // board mode: memory renderer only
#define VDRAW_MODE_10BIT 0x20000000u      // board mode: show 10-bit sources as "012v"
#define VDRAW_FLAGS_CLIENT_WINDOW 0x700u  // open flags: the caller owns the window

// Window size modes (display state sizeMode).
enum VgaSizeMode : uint32_t {
  VGA_SIZE_NORMAL = 17,
  VGA_SIZE_HALF = 18,
  VGA_SIZE_QUARTER = 20,
  VGA_SIZE_EIGHTH = 24,
  VGA_SIZE_DOUBLE = 33,
  VGA_SIZE_FULLSCREEN = 85,
};

// What a renderer reads of the board that owns it. CVideoVGA2 implements it;
// tests implement it with a fake. The defaults describe a board that shows
// 8-bit pictures in a standalone window with no settings changed.
class IVDrawHost {
 public:
  virtual ~IVDrawHost() = default;
  // Board mode flags (VDRAW_MODE_*).
  virtual uint32_t DrawModeFlags() const { return 0; }
  // Source format last set on the board (compression FourCC, bit count,
  // width, height, bytes per line); null before any format.
  virtual const XJQVIDEO* DrawSourceFormat() const { return nullptr; }
  // Colour space value of item 64016 (2 BT.601 legal, 8/0x80 BT.709,
  // 0x10/0x20/0x40 BT.2020; 0x40000000 added = full range); 0 = by size.
  virtual uint32_t DrawColorSpace() const { return 0; }
  // Colour transfer value: 1 PQ, 0x4000 HLG, other SDR.
  virtual uint32_t DrawColorTransfer() const { return 0; }
  // The on-screen frame record whose frame information (from frameNumber
  // on) the OpenGL renderer overwrites on each upload; may be null.
  virtual DFRAME* DrawShownFrame() { return nullptr; }
  // Converts src into a 32-bit BGRA picture in dst (dst->data, capacity
  // bytes, rowBytes per row) by the board's current FourCC. The default
  // serves UYVY/yuv2, "012v" and 32-bit BGRA sources (see vdrawcopy.cpp).
  virtual int32_t DrawCopyImage(DFRAME* dst, uint32_t rowBytes, uint32_t capacity, const DFRAME* src);
  // Raw sensor formats into a 32-bit picture; default: not supported.
  virtual int32_t DrawRawConvert(const DFRAME* src, DFRAME* dst) { (void)src; (void)dst; return -1; }
  // Effective "MaximumVGASizePercent" (500 when the stored value is 0).
  virtual uint32_t DrawMaxSizePercent() const { return 500; }
  // No host window: the display window is a top-level window of its own.
  virtual bool DrawStandalone() const { return true; }
  // The frame-grab hook: called with every converted frame (code = FourCC
  // of the data the frame holds, 0 = BGRA).
  virtual void DrawSaveFrameGrab(const DFRAME* frame, uint32_t code) { (void)frame; (void)code; }
  // "Use10BitVGAProcessing": 1 shows 10-bit sources as "012v".
  virtual uint32_t DrawUse10Bit() const { return 0; }
  // Joins the two eyes of a stereo source into one 32-bit picture in
  // target's data; null when it cannot (default: no stereo support).
  virtual DFRAME* DrawConvertStereo(const DFRAME* src, DFRAME* target) { (void)src; (void)target; return nullptr; }
  // The board's display window (null when none).
  virtual CVGAVideoWindow* DrawWindow() const { return nullptr; }
  // The caller's own video surface takes the pictures (item 64010): the
  // display window then does not take them for itself.
  virtual bool DrawCallerSurface() const { return false; }
};

// A drawing context handed out by GetDrawDC: a 32-bit BGRA picture that text
// and marks can be drawn onto (with QPainter over a QImage, or kvdraw).
struct VDrawDC {
  uint8_t* pixels;
  int32_t width;
  int32_t height; // rows, top-down
  int32_t pitch;  // bytes per row
};

// The part of the display window a paint message asks to renew.
struct VDrawPaint {
  XJQRECT rect;
};

class CVDraw {
 public:
  explicit CVDraw(IVDrawHost* owner);
  virtual ~CVDraw();                                                    // 0
  virtual int32_t Open(uint32_t flags, XJQVIDEO* video);                // 1
  virtual int32_t Close();                                              // 2
  virtual bool IsFullScreenRequested();                                 // 3
  virtual int32_t SetVideo(const XJQVIDEO* video);                      // 4
  virtual int32_t GetVideo(XJQVIDEO* out);                              // 5
  virtual int32_t SetMode(MEDIACMD* cmd);                               // 6
  virtual double GetRefreshRate();                                      // 7
  virtual bool GetDrawDC(VDrawDC* out) = 0;                             // 8
  virtual bool ReleaseDrawDC(VDrawDC* dc) = 0;                          // 9
  virtual void SetWindowRect(const XJQRECT* r);                         // 10
  virtual uint32_t GetMaxRate();                                        // 11
  virtual int32_t CheckWindowRect(XJQRECT* inOut);                      // 12
  virtual int32_t WindowMoved(XJQRECT* screenRect);                     // 13
  virtual int32_t ResumeDrawing();                                      // 14
  virtual int32_t SuspendDrawing();                                     // 15
  virtual int32_t Paint(VDrawPaint* paint);                             // 16
  virtual int32_t ScalesInHardware();                                   // 17
  virtual bool IsReadyForFrame();                                       // 18
  virtual int32_t DrawFrame(DFRAME** frame, uint32_t flags) = 0;        // 19
  virtual int32_t Present(int32_t field, uint32_t* targetMs, int32_t* blitMs); // 20
  virtual int32_t GetShareFormat();                                     // 21
  virtual int32_t LoadBuffers(uint32_t texture, uint32_t mode, int32_t* width, int32_t* height); // 22
  virtual int32_t IsNewFrameReady();                                    // 23
  virtual int32_t GetDrawInfo(int32_t* width, int32_t* height, char* name); // 24

  CVDraw(const CVDraw&) = delete;
  CVDraw& operator=(const CVDraw&) = delete;

  XJQRECT destination;   // where the picture goes in the display window
  IVDrawHost* owner;     // not owned
  XJQVIDEO video;        // the format the renderer shows
  uint32_t openFlags;
  int32_t shareFormat;   // 4
  bool drawingEnabled;

  // Screen refresh rate as the renderers use it: 60 unless between 20 and
  // 200 Hz inclusive (0, 1, 240 all give 60).
  static double RefreshRateFromScreen(double hz);
};

// Renderer makers. Each returns a new, not yet opened renderer.
CVDraw* VDrawCreateMem(IVDrawHost* owner);
CVDraw* VDrawCreateGDI(IVDrawHost* owner);
CVDraw* VDrawCreateOpenGL(IVDrawHost* owner);

// Pacing shared by the raster and memory renderers: the milliseconds to
// sleep for a target time (now + 2 < target and below 20 ms, else 0).
uint32_t VDrawPaceWait(uint32_t nowMs, uint32_t targetMs);

// Size and place of the picture in a W x H target for the raster renderer:
// scale kept, centred, bounded by the maximum size percent.
struct VDrawPlacement {
  int32_t left, top, width, height;
};
VDrawPlacement VDrawPlacePicture(int32_t targetW, int32_t targetH, int32_t picW, int32_t picH, uint32_t maxPercent);

// Settings that steer the pick ("XJQ\\Advanced\\VGA", read by the board).
struct VDrawPickSettings {
  bool openGLEnable = true;
  bool forceMem = false;
};

// How the pick makes renderers; tests replace the makers.
struct VDrawMakers {
  CVDraw* (*makeOpenGL)(IVDrawHost*) = VDrawCreateOpenGL;
  CVDraw* (*makeMem)(IVDrawHost*) = VDrawCreateMem;
  CVDraw* (*makeGDI)(IVDrawHost*) = VDrawCreateGDI;
};

// The board's find-renderer routine (call it under the draw lock).
//   renderer      in/out: the board's renderer pointer (owned by the board)
//   flags         the board's open flags (0x700 all set: caller owns window)
//   modeFlags     the board's mode flags (VDRAW_MODE_FORCE_MEM forces memory)
//   format        in/out: the new picture format; stored by the caller
//   clientOwned   the display window is owned by a remote client: a renderer
//                 of another FourCC, bit count, width or height is replaced
// Answers the top byte of the format's dr flags for a kept or OpenGL
// renderer, VDRAW_DR_GDI for a new raster or memory renderer, and
// VDRAW_PICK_FAILED when not even the raster renderer opens.
uint32_t VDrawFind(CVDraw** renderer, IVDrawHost* host, uint32_t flags, uint32_t modeFlags, XJQVIDEO* format,
                   const VDrawPickSettings& settings, bool clientOwned, const VDrawMakers& makers = VDrawMakers());

// The format set that follows the pick: writes the answer's top byte into
// format's dr flags, gives the renderer the format (a refusal replaces it by
// an opened raster renderer), and reads the shown format into shown.
// Answers 0, or -1 when no renderer is left.
int32_t VDrawApplyFormat(CVDraw** renderer, IVDrawHost* host, uint32_t flags, uint32_t answer, XJQVIDEO* format,
                         XJQVIDEO* shown, const VDrawMakers& makers = VDrawMakers());
