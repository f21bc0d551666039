// Display board: the display device of the second output and the monitor
// mode changes of SetInfo, through the X server's RandR extension.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <QGuiApplication>
#include <QScreen>

#include "kvutil.h"
#include "vgaboard.h"

// After Qt: Xlib's macros (Bool, Status, None) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

// The second screen in Qt's order supplies the name. Without an application object the answer is
// empty before screens() is asked, and it is also empty with fewer than two screens. An empty name
// passed to VgaSetMonitorMode does not mean "no device": it selects the primary output.
std::string VgaDisplayDeviceName()
{
  if (!QGuiApplication::instance()) return std::string();
  const QList<QScreen*> list = QGuiApplication::screens();
  if (list.size() < 2 || !list[1]) return std::string();
  return list[1]->name().toStdString();
}

namespace {

// Dot clock over the pixels of one pass: 148500000 / (2200 * 1125) gives 60 Hz. Interlace halves
// the lines, so the result counts fields. A mode without totals rates 0, which avoids dividing by
// zero.
double modeRate(const XRRModeInfo& m)
{
  if (!m.hTotal || !m.vTotal) return 0.0;
  double v = (double)m.vTotal;
  if (m.modeFlags & RR_DoubleScan) v *= 2;
  if (m.modeFlags & RR_Interlace) v /= 2;
  return (double)m.dotClock / ((double)m.hTotal * v);
}

// Errors of the X server (a mode refused) are answers, not the end of the process.
int g_xError = 0;
int onXError(Display*, XErrorEvent* e)
{
  g_xError = e ? e->error_code : 1;
  return 0;
}

} // namespace

int32_t VgaSetMonitorMode(const char* device, int32_t width, int32_t height, uint32_t refreshHz)
{
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return VGA_MODE_NO_DISPLAY;
  int evBase = 0, errBase = 0;
  int32_t result = VGA_MODE_NO_DISPLAY;
  if (!XRRQueryExtension(dpy, &evBase, &errBase)) {
    XCloseDisplay(dpy);
    return result;
  }
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  if (!res) {
    XCloseDisplay(dpy);
    return result;
  }
  // From here on this value also means "keep looking": the loop stops at the first output that
  // yields another result.
  result = VGA_MODE_UNSUPPORTED;
  const RROutput primary = XRRGetOutputPrimary(dpy, DefaultRootWindow(dpy));
  for (int o = 0; o < res->noutput && result == VGA_MODE_UNSUPPORTED; ++o) {
    XRROutputInfo* out = XRRGetOutputInfo(dpy, res, res->outputs[o]);
    if (!out) continue;
    const bool named = device && *device;
    // An output without a CRTC is switched off and is skipped. Without a name and without a
    // primary output, the active outputs are tried in turn.
    const bool chosen = out->crtc && (named ? strcmp(out->name, device) == 0
                                            : (res->outputs[o] == primary || primary == None));
    if (chosen) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, out->crtc);
      // The output's mode of that size whose rate is nearest the wanted one.
      RRMode best = None;
      double bestDiff = 1e9;
      for (int m = 0; m < out->nmode; ++m)
        for (int i = 0; i < res->nmode; ++i) {
          const XRRModeInfo& mi = res->modes[i];
          // The output lists only mode ids; size and timing come from the shared list in res,
          // hence the inner loop.
          if (mi.id != out->modes[m] || (int32_t)mi.width != width || (int32_t)mi.height != height) continue;
          const double diff = refreshHz ? fabs(modeRate(mi) - refreshHz) : 0.0;
          // For 60 Hz a 59.94 mode passes (0.06 off) and a 50 one does not. With refreshHz 0 the
          // first mode of the size wins, as later ones tie.
          if (diff < bestDiff && (!refreshHz || diff < 1.0)) {
            bestDiff = diff;
            best = mi.id;
          }
        }
      if (crtc && best != None) {
        if (crtc->mode == best) {
          result = VGA_MODE_UNCHANGED;
        } else {
          g_xError = 0;
          XErrorHandler old = XSetErrorHandler(onXError);
          // Position, rotation and outputs are handed back as read, so only the mode differs.
          const Status s = XRRSetCrtcConfig(dpy, res, out->crtc, CurrentTime, crtc->x, crtc->y, best, crtc->rotation,
                                            crtc->outputs, crtc->noutput);
          // Waits until the server has handled the request, so that its error reaches onXError
          // before the old handler returns.
          XSync(dpy, False);
          XSetErrorHandler(old);
          result = (s == RRSetConfigSuccess && !g_xError) ? VGA_MODE_CHANGED : VGA_MODE_FAILED;
        }
      }
      if (crtc) XRRFreeCrtcInfo(crtc);
    }
    XRRFreeOutputInfo(out);
  }
  XRRFreeScreenResources(res);
  XCloseDisplay(dpy);
  return result;
}

const char* VgaMonitorModeText(int32_t result)
{
  switch (result) {
  case VGA_MODE_CHANGED: return "DVIRes: display mode changed";
  case VGA_MODE_UNCHANGED: return "DVIRes: display mode already in force";
  case VGA_MODE_UNSUPPORTED: return "DVIRes: The graphics mode is not supported.";
  case VGA_MODE_FAILED: return "DVIRes: The display driver failed the specified graphics mode.";
  case VGA_MODE_NO_DISPLAY: return "DVIRes: no display whose mode can be changed";
  default: return "DVIRes: Uknown Error!";
  }
}
