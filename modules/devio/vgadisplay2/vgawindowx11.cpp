// Apart from the Qt sources: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

bool VgaX11DisplayReachable(const char* display);

bool VgaX11DisplayReachable(const char* display)
{
  Display* d = XOpenDisplay(display);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}
