// The size of the screen the output window goes to, from the windowing
// system the display board draws on (Qt). Without a GUI in this process, or
// when asked from a thread other than the GUI thread (Qt's screen list is
// only safe to read there), the screen is taken as 1920 x 1080.
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "pehelpers.h"

namespace {

// The caller's window: a QWindow given by address or by its native id.
QWindow* findWindow(void* handle)
{
  if (!handle) return nullptr;
  for (QWindow* w : QGuiApplication::allWindows())
    // winId() would create a native window that does not exist yet.
    if (static_cast<void*>(w) == handle || (w->handle() && w->winId() == (WId)(uintptr_t)handle)) return w;
  return nullptr;
}

// The monitor sharing the largest area with the rectangle, or, when none
// shares any, the one whose edge lies nearest to it.
QScreen* nearestScreen(const QList<QScreen*>& screens, const QRect& r)
{
  QScreen* best = nullptr;
  int64_t bestArea = 0;
  for (QScreen* s : screens) {
    const QRect i = s->geometry().intersected(r);
    const int64_t area = i.isEmpty() ? 0 : (int64_t)i.width() * i.height();
    if (area > bestArea) {
      bestArea = area;
      best = s;
    }
  }
  if (best) return best;
  int64_t bestDist = -1;
  for (QScreen* s : screens) {
    const QRect g = s->geometry();
    const int64_t dx = r.right() < g.left() ? g.left() - r.right() : r.left() > g.right() ? r.left() - g.right() : 0;
    const int64_t dy = r.bottom() < g.top() ? g.top() - r.bottom() : r.top() > g.bottom() ? r.top() - g.bottom() : 0;
    const int64_t d = dx * dx + dy * dy;
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = s;
    }
  }
  return best;
}

} // namespace

void peScreenSize(void* window, int32_t left, int32_t top, int32_t width, int32_t height, int32_t* w, int32_t* h)
{
  *w = 1920;
  *h = 1080;
  QGuiApplication* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return;
  const QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* s = QGuiApplication::primaryScreen();
  if (screens.size() > 1) {
    QRect r(left, top, width > 0 ? width : 1, height > 0 ? height : 1);
    if (QWindow* win = findWindow(window)) r = win->geometry();
    if (QScreen* n = nearestScreen(screens, r)) s = n;
  }
  if (!s) return;
  const QRect g = s->geometry();
  if (g.width() > 0 && g.height() > 0) {
    *w = g.width();
    *h = g.height();
  }
}
