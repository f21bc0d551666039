// A GL context current on the main thread, on a private Xvfb.
#include "glcontext.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "vgashaders.h"
#include "xvfb.h"

namespace scopetest {

namespace {

struct Gl {
  lumrixtest::Xvfb xvfb;
  Display* dpy = nullptr;
  GLXContext ctx = nullptr;
  Window win = 0;
  Colormap cmap = 0;
  bool ok = false;
  Gl()
  {
    if (!xvfb.ok()) return;
    xvfb.use();
    dpy = XOpenDisplay(xvfb.display().c_str());
    if (!dpy) return;
    const int attrs[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RED_SIZE, 8,
                         GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int n = 0;
    GLXFBConfig* configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), attrs, &n);
    if (!configs || n == 0) return;
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* vi = glXGetVisualFromFBConfig(dpy, config);
    if (!vi) return;
    XSetWindowAttributes swa{};
    swa.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
    cmap = swa.colormap;
    win = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, 64, 64, 0, vi->depth, InputOutput, vi->visual,
                        CWColormap, &swa);
    ctx = glXCreateNewContext(dpy, config, GLX_RGBA_TYPE, nullptr, True);
    XFree(vi);
    ok = ctx && glXMakeCurrent(dpy, win, ctx);
    if (ok) kvDevioCompileShaders();
  }
  ~Gl()
  {
    if (!dpy) return;
    if (ok) DeleteShaderPrograms();
    glXMakeCurrent(dpy, None, nullptr);
    if (ctx) glXDestroyContext(dpy, ctx);
    if (win) XDestroyWindow(dpy, win);
    if (cmap) XFreeColormap(dpy, cmap);
    XCloseDisplay(dpy);
  }
};

} // namespace

Gl& gl()
{
  // Kept to the end of the process: closing the display unloads Mesa's
  // driver, and what it never freed would then be reported as leaks of
  // unknown modules, out of reach of the driver's suppressions.
  static Gl* made = new Gl;
  return *made;
}

bool GlContextReady() { return gl().ok; }

void GlMakeCurrent()
{
  if (gl().ok) glXMakeCurrent(gl().dpy, gl().win, gl().ctx);
}

} // namespace scopetest

