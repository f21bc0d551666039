// The renderer base, the pick routine and the sizing and pacing rules the
// raster and memory renderers share.
#include "vdraw.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <math.h>
#include <string.h>

#include "kvlog.h"
#include "vgawindow.h"

// Supplies the defaults a renderer falls back on when it overrides nothing, and the routines that
// choose, open and replace renderers. A board calls VDrawFind first and passes its answer, with
// the same format record, to VDrawApplyFormat, which can still swap the renderer if it refuses the
// format. The renderer pointer belongs to the caller and is written only after a successful Open,
// so a failed attempt never leaves a half-opened object in it. VDrawPaceWait and VDrawPlacePicture
// keep no state and work from their arguments alone.
CVDraw::CVDraw(IVDrawHost* o)
    : destination{0, 0, 720, 486}, owner(o), openFlags(0), shareFormat(4), drawingEnabled(true)
{
  memset(&video, 0, sizeof(video));
  video.bmi.size = 40;
  video.bmi.width = 720;
  video.bmi.height = 486;
  video.bmi.bitCount = 32;
  video.bytesPerLine = 2880;
}

CVDraw::~CVDraw() = default;

// The base refuses to open, so a renderer that does not override Open is closed and deleted by the
// pick.
int32_t CVDraw::Open(uint32_t flags, XJQVIDEO* v)
{
  (void)v;
  openFlags = flags;
  return -1;
}

int32_t CVDraw::Close() { return 0; }

bool CVDraw::IsFullScreenRequested() { return VgaDisplay().fullScreenRequested.load(); }

int32_t CVDraw::SetVideo(const XJQVIDEO* v)
{
  // The self test matters because memcpy must not be given overlapping blocks; a null format keeps
  // the current one.
  if (v && v != &video) memcpy(&video, v, sizeof(video));
  return 0;
}

int32_t CVDraw::GetVideo(XJQVIDEO* out)
{
  if (out && out != &video) memcpy(out, &video, sizeof(video));
  return 0;
}

int32_t CVDraw::SetMode(MEDIACMD* cmd) { return cmd ? (int32_t)cmd->value : 0; }

double CVDraw::RefreshRateFromScreen(double hz) { return (hz >= 20.0 && hz <= 200.0) ? hz : 60.0; }

double CVDraw::GetRefreshRate()
{
  // Without an application object or a primary screen hz stays 0, which the range check turns into
  // 60.
  double hz = 0;
  if (QGuiApplication::instance()) {
    if (QScreen* s = QGuiApplication::primaryScreen()) hz = s->refreshRate();
  }
  return RefreshRateFromScreen(hz);
}

void CVDraw::SetWindowRect(const XJQRECT* r)
{
  if (r) destination = *r;
}

uint32_t CVDraw::GetMaxRate() { return 15; }
int32_t CVDraw::CheckWindowRect(XJQRECT*) { return 0; }
int32_t CVDraw::WindowMoved(XJQRECT*) { return 0; }

int32_t CVDraw::ResumeDrawing()
{
  drawingEnabled = true;
  return 0;
}

// Answers -1 whether or not drawing stopped. While fullScreenMonitor is not 0 the flag is left
// alone and drawing goes on.
int32_t CVDraw::SuspendDrawing()
{
  if (VgaDisplay().fullScreenMonitor.load() == 0) drawingEnabled = false;
  return -1;
}

int32_t CVDraw::Paint(VDrawPaint*) { return 0; }
int32_t CVDraw::ScalesInHardware() { return 0; }
bool CVDraw::IsReadyForFrame() { return false; }
int32_t CVDraw::Present(int32_t, uint32_t*, int32_t*) { return -1; }
int32_t CVDraw::GetShareFormat() { return shareFormat; }
int32_t CVDraw::LoadBuffers(uint32_t, uint32_t, int32_t*, int32_t*) { return -1; }
int32_t CVDraw::IsNewFrameReady() { return 0; }

int32_t CVDraw::GetDrawInfo(int32_t* width, int32_t* height, char* name)
{
  if (width) *width = 0;
  if (height) *height = 0;
  if (name) name[0] = 0;
  return -1;
}

uint32_t VDrawPaceWait(uint32_t nowMs, uint32_t targetMs)
{
  // At now 1000 a target of 1010 gives 10, a target of 1002 gives 0 because it is too close, and a
  // target of 1025 gives 0 because 25 is over the bound.
  uint32_t wait = (nowMs + 2 < targetMs) ? targetMs - nowMs : 0;
  return wait < 20 ? wait : 0;
}

VDrawPlacement VDrawPlacePicture(int32_t targetW, int32_t targetH, int32_t picW, int32_t picH, uint32_t maxPercent)
{
  VDrawPlacement p{0, 0, picW, std::abs(picH)};
  const int32_t h = std::abs(picH);
  if (picW <= 0 || h <= 0 || targetW <= 0 || targetH <= 0) return p;
  // The smaller ratio makes the whole picture fit. A 200 x 200 picture in a 1000 x 500 target gets
  // 2.5, so 500 x 500 at left 250, top 0; with maxPercent 200 it becomes 400 x 400 at left 300,
  // top 50.
  double scale = std::min((double)targetH / h, (double)targetW / picW);
  if (maxPercent == 0) maxPercent = 500;
  if (scale > 1.0) {
    if (maxPercent == 100) scale = 1.0;
    else scale = std::min(maxPercent * 0.01, scale);
  }
  // At 100 percent a picture exactly as wide as the target is not shrunk to fit the height: 720 x
  // 486 in 720 x 400 stays 486 lines high and starts at the top.
  if (maxPercent == 100 && targetW == picW) scale = 1.0;
  p.width = (int32_t)(picW * scale);
  p.height = (int32_t)(h * scale);
  // The unsigned difference wraps to a huge value when the picture is larger than the target, so
  // the two tests below must follow and put that edge at 0.
  p.left = (int32_t)((uint32_t)(targetW - p.width) / 2u);
  p.top = (int32_t)((uint32_t)(targetH - p.height) / 2u);
  if (targetW < p.width) p.left = 0;
  if (targetH < p.height) p.top = 0;
  return p;
}

namespace {

// Nulls the caller's pointer as well, which is what makes the pick go on to create a new renderer.
void DeleteRenderer(CVDraw** r)
{
  if (*r) {
    (*r)->Close();
    delete *r;
    *r = nullptr;
  }
}

bool SameShape(const XJQVIDEO& a, const XJQVIDEO& b)
{
  return a.bmi.compression == b.bmi.compression && a.bmi.bitCount == b.bmi.bitCount &&
         a.bmi.width == b.bmi.width && a.bmi.height == b.bmi.height;
}

// Opens a raster renderer; VDRAW_DR_GDI or VDRAW_PICK_FAILED.
uint32_t OpenRaster(CVDraw** renderer, CVDraw* (*make)(IVDrawHost*), IVDrawHost* host, uint32_t flags,
                    XJQVIDEO* format)
{
  CVDraw* r = make ? make(host) : nullptr;
  if (!r) return VDRAW_PICK_FAILED;
  if (r->Open(flags, format) != 0) {
    r->Close();
    delete r;
    return VDRAW_PICK_FAILED;
  }
  *renderer = r;
  return VDRAW_DR_GDI;
}

} // namespace

uint32_t VDrawFind(CVDraw** renderer, IVDrawHost* host, uint32_t flags, uint32_t modeFlags, XJQVIDEO* format,
                   const VDrawPickSettings& settings, bool clientOwned, const VDrawMakers& makers)
{
  if (!renderer || !format) return VDRAW_PICK_FAILED;
  // This must come before the test for an existing renderer, otherwise a renderer of another shape
  // would be kept.
  if (clientOwned && *renderer) {
    XJQVIDEO shown;
    (*renderer)->GetVideo(&shown);
    if (!SameShape(shown, *format)) DeleteRenderer(renderer);
  }
  bool useGL = settings.openGLEnable;
  bool forceMem = settings.forceMem;
  if (modeFlags & VDRAW_MODE_FORCE_MEM) {
    useGL = false;
    forceMem = true;
  }
  if (*renderer) return format->pictureFlags & VDRAW_DR_KIND_MASK;

  // All three bits of the mask have to be set; 0x300, for instance, does not qualify.
  if ((flags & VDRAW_FLAGS_CLIENT_WINDOW) == VDRAW_FLAGS_CLIENT_WINDOW && useGL && makers.makeOpenGL) {
    CVDraw* r = makers.makeOpenGL(host);
    if (r) {
      if (r->Open(flags, format) == 0) {
        *renderer = r;
        return format->pictureFlags & VDRAW_DR_KIND_MASK;
      }
      // A failed OpenGL open is not final: the object is released and the memory or raster
      // renderer is tried next.
      r->Close();
      delete r;
    }
  }
  if (forceMem) return OpenRaster(renderer, makers.makeMem, host, flags, format);
  // No DirectDraw on this system: straight on to the raster renderer.
  return OpenRaster(renderer, makers.makeGDI, host, flags, format);
}

int32_t VDrawApplyFormat(CVDraw** renderer, IVDrawHost* host, uint32_t flags, uint32_t answer, XJQVIDEO* format,
                         XJQVIDEO* shown, const VDrawMakers& makers)
{
  // The failure answer has to be caught before the merge below, since its top byte would otherwise
  // be stored as a renderer kind.
  if (!renderer || !format || !*renderer || answer == VDRAW_PICK_FAILED) return -1;
  // Only the top byte changes: flags 0x80000001 with answer 0x10000000 become 0x10000001.
  format->pictureFlags = (format->pictureFlags & ~VDRAW_DR_KIND_MASK) | (answer & VDRAW_DR_KIND_MASK);
  if ((*renderer)->SetVideo(format) != 0) {
    DeleteRenderer(renderer);
    if (OpenRaster(renderer, makers.makeGDI, host, flags, format) == VDRAW_PICK_FAILED) return -1;
    (*renderer)->SetVideo(format);
  }
  if (shown) (*renderer)->GetVideo(shown);
  return 0;
}
