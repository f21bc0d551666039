// The display window: one Qt window per process, created, adopted, placed
// and closed here; its events go to the virtual operations of
// CVGAVideoWindow, which the board replaces.
#include "vgawindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "kvlog.h"
#include "sessionbus.h"
#include "vdraw.h"
#include "vgawindow_qt.h"

namespace {

constexpr uint64_t kWindowTimerId = 0x101AB101ull;
constexpr int kWindowTimerMs = 30;
XJQVIDEO gWindowVideo; // the format the window was made for

int gArgc = 1;
char gArg0[] = "lumrix";
char* gArgv[] = {gArg0, nullptr};

// The GUI thread of the display's own, for a program that made no GUI: it
// runs the event loop nobody else would. Ended at exit, before the statics
// its loop uses go.
std::thread* gOwnGui = nullptr;
std::atomic<bool> gOwnGuiEnded{false};

bool OnGuiThread()
{
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Microseconds a hand-over to the GUI thread waits between its check and
// its post (LUMRIX_VGA_HANDOVER_PAUSE_US): lets a test meet the GUI thread
// ending in between. Read once; 0 without it.
uint32_t HandOverPauseUs()
{
  static const uint32_t us = [] {
    const char* v = getenv("LUMRIX_VGA_HANDOVER_PAUSE_US");
    return v ? uint32_t(strtoul(v, nullptr, 10)) : 0u;
  }();
  return us;
}

// One call handed to the GUI thread. Whoever claims it runs it, once: the
// GUI thread while its loop runs, else the caller itself once that loop has
// ended (a call posted just after the loop emptied its queue would never
// be answered). The lock and condition also order the caller's data for
// the thread checker, which cannot see Qt's own hand-over.
struct HandOver {
  std::mutex lock;
  std::condition_variable done;
  bool claimed = false;
  bool finished = false;
  bool Claim()
  {
    std::lock_guard<std::mutex> g(lock);
    if (claimed) return false;
    claimed = true;
    return true;
  }
};

// Runs f on the GUI thread and waits for it.
template <typename F> void OnGui(F f)
{
  if (OnGuiThread() || !QCoreApplication::instance() || gOwnGuiEnded.load()) {
    f();
    return;
  }
  if (const uint32_t us = HandOverPauseUs()) usleep(us);
  auto h = std::make_shared<HandOver>();
  { std::lock_guard<std::mutex> g(h->lock); } // what the caller wrote before is the GUI's to read
  F* call = &f;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [h, call] {
        // Claimed by the caller, f is no longer ours to touch.
        if (!h->Claim()) return;
        (*call)();
        std::lock_guard<std::mutex> g(h->lock);
        h->finished = true;
        h->done.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> g(h->lock);
  while (!h->finished) {
    if (h->done.wait_for(g, std::chrono::milliseconds(20), [&] { return h->finished; })) break;
    if (h->claimed) continue; // running on the GUI thread: wait for its end
    // A loop that ended leaves it to us; a host's application that went
    // away dropped it unrun (as Qt's blocking hand-over answers then).
    const bool ended = gOwnGuiEnded.load();
    if (!ended && h.use_count() > 1) continue;
    h->claimed = true;
    g.unlock();
    if (ended) f();
    return;
  }
}

std::atomic<bool> gOwnGuiJoined{false};

void EndOwnGui()
{
  if (!gOwnGui || gOwnGui->get_id() == std::this_thread::get_id() || gOwnGuiJoined.exchange(true)) return;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  gOwnGui->join();
}

// Makes the application on a thread that then runs its event loop; the
// window's expose events and the renderers' queued paints need one.
void StartOwnGui()
{
  std::promise<void> made;
  std::future<void> up = made.get_future();
  // Qt's GUI would reach for a session bus the user may not have.
  lumrixPrepareSessionBus();
  gOwnGui = new std::thread([p = std::move(made)]() mutable {
    new QGuiApplication(gArgc, gArgv); // lives for the process
    p.set_value();
    QGuiApplication::exec();
    // Calls from now on run on their own threads; one that came in while
    // the loop ended still gets its answer.
    gOwnGuiEnded = true;
    QCoreApplication::sendPostedEvents();
  });
  up.wait();
  atexit(EndOwnGui);
}

// Qt makes some of its statics only when first used (a painter's, a
// window's, a GL context's); made after the GUI's end was registered, they
// would go at exit while its loop still runs and paints. Registered once
// more after such a first use, the GUI ends before them. On the GUI thread.
void EndOwnGuiBeforeStatics(std::atomic<bool>& registered)
{
  if (gOwnGui && !registered.exchange(true)) atexit(EndOwnGui);
}

QRect ToQRect(const XJQRECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

} // namespace

bool VgaOwnGuiEnded() { return gOwnGuiEnded.load(); }

VgaDisplayState& VgaDisplay()
{
  static VgaDisplayState s;
  return s;
}

void VgaClientRect(QWindow* window, XJQRECT* out)
{
  if (!out) return;
  *out = XJQRECT{0, 0, 0, 0};
  if (window) {
    out->right = window->width();
    out->bottom = window->height();
  }
}

int32_t VgaEnsureGui(std::string* why)
{
  auto fail = [&](const char* text) {
    if (why) *why = text;
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGA): %s\n", text);
    return -1;
  };
  if (QCoreApplication* app = QCoreApplication::instance()) {
    if (!qobject_cast<QGuiApplication*>(app)) return fail("The application has no GUI: no display window");
    return 0;
  }
  const char* platform = getenv("QT_QPA_PLATFORM");
  const bool x11 = !platform || !*platform || strncmp(platform, "xcb", 3) == 0;
  if (x11) {
    // Qt aborts the process when it cannot reach the display: ask first.
    const char* display = getenv("DISPLAY");
    if (!display || !*display) return fail("No display (DISPLAY is not set)");
    if (!VgaX11DisplayReachable(display)) return fail("The display named by DISPLAY cannot be opened");
  }
  StartOwnGui();
  if (why) why->clear();
  return 0;
}

int32_t VgaCheckOpenGL(std::string* why)
{
  if (VgaEnsureGui(why) != 0) return -1;
  int32_t rc = -1;
  OnGui([&] {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext ctx;
    if (ctx.create() && ctx.makeCurrent(&surface)) {
      rc = glGetString(GL_VERSION) ? 0 : -1;
      ctx.doneCurrent();
    }
  });
  if (rc != 0) {
    if (why) *why = "No OpenGL on this display";
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGA): %s\n", "No OpenGL on this display");
  }
  return rc;
}

// ---------------------------------------------------------------------------
// The Qt window.

VgaQtWindow::VgaQtWindow(CVGAVideoWindow* owner) : m_owner(owner)
{
  // Both roads draw into it: GL from the OpenGL renderer, raster painting
  // through a backing store from the raster renderer.
  setSurfaceType(QSurface::RasterGLSurface);
  setTitle(QStringLiteral("XJQ Preview Display"));
}

VgaQtWindow::~VgaQtWindow()
{
  if (m_timer) killTimer(m_timer);
}

bool VgaQtWindow::event(QEvent* e)
{
  if (e->type() == QEvent::ContextMenu && m_owner) {
    // No menu of our own on this system: the choices are reachable through
    // the mode commands; client modes hand the click to the host.
    VgaDisplayState& g = VgaDisplay();
    if (!g.ignoreMouse.load()) {
      const QPoint global = QCursor::pos();
      if (g.previewHost.load() || g.embedded.load()) {
        const QPoint p = mapFromGlobal(global);
        m_owner->OnContextMenuHost(0, p.x(), p.y());
      } else {
        m_owner->ShowContextMenu(global.x(), global.y());
      }
      return true;
    }
  }
  return QWindow::event(e);
}

void VgaQtWindow::exposeEvent(QExposeEvent*)
{
  if (!isExposed()) return;
  if (m_owner) {
    XJQRECT r{0, 0, width(), height()};
    m_owner->OnPaint(&r);
    // The GL picture is lost when the window is resized or uncovered.
    m_owner->RepaintSurface();
  }
  if (!m_last.isNull()) PaintNow(m_last, m_lastTarget, true);
}

void VgaQtWindow::moveEvent(QMoveEvent*)
{
  if (m_owner) m_owner->OnMove(x(), y());
}

void VgaQtWindow::resizeEvent(QResizeEvent*)
{
  if (m_store) m_store->resize(size());
  if (m_owner) m_owner->OnSize(0, width(), height());
}

void VgaQtWindow::mousePressEvent(QMouseEvent* e)
{
  if (!m_owner || VgaDisplay().ignoreMouse.load()) return;
  if (e->button() == Qt::LeftButton) m_owner->OnLButtonDown(0, e->x(), e->y());
}

void VgaQtWindow::mouseReleaseEvent(QMouseEvent* e)
{
  if (!m_owner || VgaDisplay().ignoreMouse.load()) return;
  if (e->button() == Qt::LeftButton) m_owner->OnLButtonUp(0, e->x(), e->y());
  if (e->button() == Qt::RightButton) m_owner->OnRButtonUp(0, e->x(), e->y());
}

void VgaQtWindow::mouseDoubleClickEvent(QMouseEvent* e)
{
  if (!m_owner || VgaDisplay().ignoreMouse.load()) return;
  if (e->button() == Qt::RightButton) m_owner->OnRButtonDblClk();
}

void VgaQtWindow::timerEvent(QTimerEvent* e)
{
  if (e->timerId() == m_timer && m_owner) m_owner->OnTimer();
}

void VgaQtWindow::PaintNow(const QImage& img, const QRect& target, bool blackOutside)
{
  if (!isExposed()) return;
  if (!m_store) m_store.reset(new QBackingStore(this));
  const QRect all(QPoint(0, 0), size());
  if (m_store->size() != size()) m_store->resize(size());
  m_store->beginPaint(all);
  if (QPaintDevice* dev = m_store->paintDevice()) {
    QPainter p(dev);
    if (blackOutside) p.fillRect(all, Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != img.size());
    p.drawImage(target, img);
  }
  m_store->endPaint();
  m_store->flush(all);
  static std::atomic<bool> painted{false};
  EndOwnGuiBeforeStatics(painted);
}

int32_t VgaQtWindow::PresentRaster(const uint8_t* bgra, int32_t w, int32_t h, int32_t pitch, const XJQRECT& target,
                                   bool blackOutside)
{
  if (!bgra || w <= 0 || h <= 0 || pitch < w * 4) return -1;
  const QRect t = ToQRect(target);
  QImage view(bgra, w, h, pitch, QImage::Format_RGB32);
  if (QThread::currentThread() == thread()) {
    m_last = view.copy();
    m_lastTarget = t;
    PaintNow(view, t, blackOutside);
    return 0;
  }
  std::lock_guard<std::mutex> lock(m_pendingLock);
  m_pending = view.copy();
  m_pendingTarget = t;
  m_pendingBlack = m_pendingBlack || blackOutside;
  if (!m_pendingQueued) {
    m_pendingQueued = true;
    QMetaObject::invokeMethod(this, [this] { flushPending(); }, Qt::QueuedConnection);
  }
  return 0;
}

void VgaQtWindow::flushPending()
{
  QImage img;
  QRect t;
  bool black;
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    img.swap(m_pending);
    t = m_pendingTarget;
    black = m_pendingBlack;
    m_pendingBlack = false;
    m_pendingQueued = false;
  }
  if (img.isNull()) return;
  m_last = img;
  m_lastTarget = t;
  PaintNow(img, t, black);
}

// ---------------------------------------------------------------------------
// The GL context of the application-surface role.

VgaSurfaceGL::VgaSurfaceGL(QWindow* window) : m_window(window) {}

VgaSurfaceGL::~VgaSurfaceGL()
{
  if (m_ctx) {
    if (m_ctx->thread() == nullptr) m_ctx->moveToThread(QThread::currentThread());
    if (m_ctx->thread() == QThread::currentThread()) {
      if ((texture || target) && m_ctx->makeCurrent(m_window)) {
        target.reset();
        if (texture) glDeleteTextures(1, &texture);
        m_ctx->doneCurrent();
      }
      m_ctx.reset();
    } else {
      // Current on another thread that never released it: leave it alive
      // rather than pull a context from under that thread.
      (void)target.release();
      (void)m_ctx.release();
    }
  }
}

bool VgaSurfaceGL::Acquire()
{
  m_lock.lock();
  if (m_failed) {
    m_lock.unlock();
    return false;
  }
  if (!m_ctx) {
    m_ctx.reset(new QOpenGLContext);
    const bool made = m_ctx->create();
    // The context's share group lives on the thread that made it; a play
    // thread ends long before the window, and a group whose last context
    // goes on another thread is deleted through its thread's event loop:
    // the GUI thread's keeps running.
    if (made && QCoreApplication::instance() && m_ctx->shareGroup()->thread() == QThread::currentThread())
      m_ctx->shareGroup()->moveToThread(QCoreApplication::instance()->thread());
    if (!made) {
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGA): %s\n", "Unable to create an OpenGL context on the display window");
      m_ctx.reset();
      m_failed = true;
      m_lock.unlock();
      return false;
    }
  } else if (m_ctx->thread() == nullptr) {
    m_ctx->moveToThread(QThread::currentThread());
  }
  if (m_ctx->thread() != QThread::currentThread() || !m_ctx->makeCurrent(m_window)) {
    m_lock.unlock();
    return false;
  }
  return true;
}

void VgaSurfaceGL::Release()
{
  if (m_ctx && m_ctx->thread() == QThread::currentThread()) {
    m_ctx->doneCurrent();
    m_ctx->moveToThread(nullptr);
  }
  m_lock.unlock();
}

// ---------------------------------------------------------------------------
// CVGAVideoWindow

CVGAVideoWindow::CVGAVideoWindow()
    : m_borderH(0), m_borderW(0), m_screenH(0), m_screenW(0), m_virtualH(0), m_virtualW(0),
      m_rcDisplay{0, 0, 320, 240}, m_rcPlaced{0, 0, 1920, 1080}, m_timerId(0), m_ownWindow(false)
{
  memset(m_reserved, 0, sizeof(m_reserved));
  memset(&m_windowCmd, 0, sizeof(m_windowCmd));
}

CVGAVideoWindow::~CVGAVideoWindow()
{
  // The process-wide window may outlive a board only when it is not ours.
  if (m_qtWindow || m_surface) CloseDisplayWindow(0, 0);
}

int32_t CVGAVideoWindow::OnCreate(void*) { return -1; }
int32_t CVGAVideoWindow::Reserved1() { return -1; }

int32_t CVGAVideoWindow::OnMove(int32_t, int32_t)
{
  if (VgaDisplay().previewHost.load() && m_qtWindow) m_qtWindow->setCursor(Qt::ArrowCursor);
  return 0;
}

int32_t CVGAVideoWindow::OnPaint(const XJQRECT*) { return 0; }
int32_t CVGAVideoWindow::OnSize(uint32_t, int32_t, int32_t) { return -1; }
int32_t CVGAVideoWindow::Reserved5() { return -1; }

int32_t CVGAVideoWindow::SetRectFromRecord(const uint8_t* record)
{
  if (!record) return -1;
  int32_t v[4];
  memcpy(v, record + 16, sizeof(v));
  m_rcDisplay = XJQRECT{v[0], v[1], v[0] + v[2], v[1] + v[3]};
  return -1;
}

int32_t CVGAVideoWindow::ResumeDisplay() { return 0; }
int32_t CVGAVideoWindow::SuspendDisplay() { return 0; }

namespace {
void PostMouse(QEvent::Type type, Qt::MouseButton button, int32_t x, int32_t y)
{
  QWindow* host = VgaDisplay().hostWindow.load();
  if (!host) return;
  QCoreApplication::postEvent(host, new QMouseEvent(type, QPointF(x, y), button, button, Qt::NoModifier));
}
} // namespace

int32_t CVGAVideoWindow::OnContextMenuHost(uint32_t, int32_t x, int32_t y)
{
  PostMouse(QEvent::MouseButtonPress, Qt::RightButton, x, y);
  return 0;
}

int32_t CVGAVideoWindow::ToggleHalfSize() { return OnRButtonDblClk(); }

int32_t CVGAVideoWindow::OnLButtonUp(uint32_t, int32_t x, int32_t y)
{
  VgaDisplayState& g = VgaDisplay();
  if (g.ignoreMouse.load() || !(g.previewHost.load() || g.embedded.load())) return -1;
  if (m_qtWindow) m_qtWindow->setCursor(Qt::ArrowCursor);
  PostMouse(QEvent::MouseButtonRelease, Qt::LeftButton, x, y);
  return 0;
}

int32_t CVGAVideoWindow::OnLButtonDown(uint32_t, int32_t x, int32_t y)
{
  VgaDisplayState& g = VgaDisplay();
  if (g.ignoreMouse.load()) return 0;
  if (!(g.previewHost.load() || g.embedded.load())) return -1;
  if (m_qtWindow) m_qtWindow->setCursor(Qt::ArrowCursor);
  // An embedded display hands the click on as a double click, the host's
  // sign for "the picture was clicked".
  PostMouse(g.embedded.load() ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, Qt::LeftButton, x, y);
  return 0;
}

int32_t CVGAVideoWindow::OnRButtonUp(uint32_t, int32_t, int32_t)
{
  VgaDisplayState& g = VgaDisplay();
  if (g.ignoreMouse.load()) return 0;
  if ((g.previewHost.load() || g.embedded.load()) && m_qtWindow) m_qtWindow->setCursor(Qt::ArrowCursor);
  return -1;
}

int32_t CVGAVideoWindow::OnRButtonDblClk()
{
  VgaDisplayState& g = VgaDisplay();
  if (g.ignoreMouse.load()) return 0;
  if (g.previewHost.load() || g.embedded.load()) {
    if (m_qtWindow) m_qtWindow->setCursor(Qt::ArrowCursor);
    return 0;
  }
  g.windowMoved = true;
  g.sizeMode = g.sizeMode.load() < VGA_SIZE_HALF ? VGA_SIZE_HALF : VGA_SIZE_NORMAL;
  ApplySizeMode(nullptr);
  return 0;
}

int32_t CVGAVideoWindow::SetShowAll(uint32_t value)
{
  if (!VgaDisplay().ignoreMouse.load()) VgaDisplay().showAllFrames = value != 0;
  return 0;
}

int32_t CVGAVideoWindow::SetSizeMode(uint32_t mode, const VgaPoint* point)
{
  VgaDisplayState& g = VgaDisplay();
  if (!g.ignoreMouse.load()) {
    g.sizeMode = mode;
    g.windowMoved = true;
    ApplySizeMode(point);
  }
  return 0;
}

int32_t CVGAVideoWindow::GetOpenChannels() { return 1; }
int32_t CVGAVideoWindow::SetShowMask(uint32_t) { return 0; }
int32_t CVGAVideoWindow::GetShowMask() { return 1; }

int32_t CVGAVideoWindow::ShowContextMenu(int32_t x, int32_t y)
{
  VgaDisplayState& g = VgaDisplay();
  SuspendDisplay();
  int32_t command = 0;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QMenu menu;
    QMenu* resize = menu.addMenu(QStringLiteral("Resize"));
    struct Item {
      int32_t id;
      const char* text;
      const char* tip;
    };
    const Item sizes[] = {{40001, "1/4 size", "Set the window to 1/4 the size of the video"},
                          {40002, "1/2 size", "Set the window to 1/2 the size of the video"},
                          {40003, "Normal", "Use the size of the video as the size of the window"},
                          {40015, "Full Screen", "Full screen video preview"}};
    for (const Item& i : sizes) {
      QAction* a = resize->addAction(QString::fromLatin1(i.text));
      a->setData(i.id);
      a->setStatusTip(QString::fromLatin1(i.tip));
    }
    resize->addSeparator();
    QMenu* channel = resize->addMenu(QStringLiteral("Channel"));
    const int32_t open = GetOpenChannels();
    const int32_t shown = GetShowMask();
    const int32_t shownIndex = shown == 2 ? 1 : shown == 4 ? 2 : shown == 8 ? 3 : 0;
    for (int i = 0; i < 4; ++i) {
      QAction* a = channel->addAction(QStringLiteral("Video %1").arg(i + 1));
      a->setData(40011 + i);
      a->setStatusTip(QStringLiteral("Enable monitoring of video channel %1").arg(i + 1));
      a->setEnabled((open >> i) & 1);
      a->setCheckable(true);
      a->setChecked(i == shownIndex);
    }
    QAction* all = resize->addAction(QStringLiteral("Show All"));
    all->setData(40009);
    all->setStatusTip(QStringLiteral("Show all frames (non real-time playback)"));
    all->setCheckable(true);
    all->setChecked(g.showAllFrames.load());
    SuspendDisplay();
    if (QAction* chosen = resize->exec(QPoint(x, y))) command = chosen->data().toInt();
  }
  if (command) HandleMenuCommand(command);
  return ResumeDisplay();
}

int32_t CVGAVideoWindow::HandleMenuCommand(int32_t command)
{
  VgaDisplayState& g = VgaDisplay();
  QWindow* w = g.window.load();
  const bool isHost = w && w == g.hostWindow.load() && !g.fullScreenMenu.load();
  switch (command) {
  case 40001:
  case 40002:
  case 40003: {
    const int32_t div = command == 40001 ? 4 : command == 40002 ? 2 : 1;
    if (w && !isHost && m_ownWindow) {
      // At once at the display rectangle's fraction; the size mode then
      // follows the picture.
      OnGui([&] {
        w->setGeometry(0, 0, (m_rcDisplay.right - m_rcDisplay.left) / div, (m_rcDisplay.bottom - m_rcDisplay.top) / div);
      });
    }
    g.fullScreenMenu = false;
    SetSizeMode(command == 40001 ? VGA_SIZE_QUARTER : command == 40002 ? VGA_SIZE_HALF : VGA_SIZE_NORMAL, nullptr);
    return 0;
  }
  case 40015: {
    g.fullScreenMenu = true;
    VgaPoint p{0, 0};
    if (w) {
      QPoint origin(0, 0);
      OnGui([&] { origin = w->mapToGlobal(QPoint(0, 0)); });
      p = VgaPoint{origin.x(), origin.y()};
    }
    SetSizeMode(VGA_SIZE_FULLSCREEN, &p);
    return 0;
  }
  case 40009:
    SetShowAll(g.showAllFrames.load() ? 0 : 1);
    return 0;
  case 40011:
  case 40012:
  case 40013:
  case 40014:
    SetShowMask(1u << (command - 40011));
    return 0;
  default:
    return -1;
  }
}

void CVGAVideoWindow::MeasureScreens()
{
  if (m_screenH && m_screenW && m_virtualH && m_virtualW) return;
  if (!QGuiApplication::instance()) return;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    m_screenW = s->geometry().width();
    m_screenH = s->geometry().height();
    m_virtualW = s->virtualGeometry().width();
    m_virtualH = s->virtualGeometry().height();
  }
  // Qt's geometry is that of the client area: no borders to add.
  m_borderH = 0;
  m_borderW = 0;
}

int32_t CVGAVideoWindow::CreateDisplayWindow(XJQVIDEO* format, QWindow* given, int32_t plain)
{
  VgaDisplayState& g = VgaDisplay();
  std::string why;
  if (VgaEnsureGui(&why) != 0) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGA): Unable to create preview window (0x%lX)\n", 0ul);
    return -1;
  }
  if (format) {
    gWindowVideo = *format;
    g.pictureWidth = format->bmi.width;
    g.pictureHeight = format->bmi.height;
  }
  int32_t rc = 0;
  OnGui([&] {
    const int m = QGuiApplication::screens().size();
    bool create = true;
    if (!given) {
      m_ownWindow = true;
    } else if (plain || m < 2) {
      m_ownWindow = false;
      g.sizeMode = VGA_SIZE_NORMAL;
      g.window = given;
      create = false;
    } else {
      g.fullScreenMenu = true;
      g.sizeMode = VGA_SIZE_FULLSCREEN;
    }
    MeasureScreens();
    if (!plain && m > 1 && m_virtualW >= m_rcDisplay.left)
      m_rcDisplay = XJQRECT{m_screenW, 0, m_virtualW, m_virtualH};
    if (create && !g.window.load()) {
      m_qtWindow = new VgaQtWindow(this);
      m_qtWindow->setGeometry(ToQRect(m_rcDisplay));
      m_qtWindow->create();
      if (!m_qtWindow->handle()) {
        ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGA): Unable to create preview window (0x%lX)\n", 1ul);
        delete m_qtWindow;
        m_qtWindow = nullptr;
        rc = -1;
        return;
      }
      g.window = m_qtWindow;
      ErrOut("create preview window (0x%08X)", (unsigned)m_qtWindow->winId());
      if (!CallerShowsPictures()) m_qtWindow->show();
      m_qtWindow->m_timer = m_qtWindow->startTimer(kWindowTimerMs);
      m_timerId = kWindowTimerId;
    }
    if (!m_surface && g.window.load()) m_surface = new VgaSurfaceGL(g.window.load());
    static std::atomic<bool> made{false};
    if (OnGuiThread() && m_qtWindow) EndOwnGuiBeforeStatics(made);
  });
  if (rc == 0) ApplySizeMode(nullptr);
  return rc;
}

int32_t CVGAVideoWindow::CloseDisplayWindow(int32_t hostGiven, int32_t primary)
{
  ReleaseMouseHook();
  VgaDisplayState& g = VgaDisplay();
  OnGui([&] {
    if (m_qtWindow && m_qtWindow->m_timer) {
      m_qtWindow->killTimer(m_qtWindow->m_timer);
      m_qtWindow->m_timer = 0;
    }
    m_timerId = 0;
    if (hostGiven || primary) return;
    delete m_surface;
    m_surface = nullptr;
    if (m_qtWindow) {
      if (g.window.load() == m_qtWindow) g.window = nullptr;
      m_qtWindow->Detach();
      m_qtWindow->destroy();
      delete m_qtWindow;
      m_qtWindow = nullptr;
    }
    g.ownerPid = 0;
  });
  return 0;
}

void CVGAVideoWindow::KeepOnScreen(XJQRECT* r)
{
  MeasureScreens();
  if (m_virtualW <= 0 || m_virtualH <= 0) return;
  // Moved back as far as it reaches past the far edges, never past the
  // origin (a window larger than the screen keeps its top left corner).
  const int32_t dx = std::min(r->right - m_virtualW, r->left);
  const int32_t dy = std::min(r->bottom - m_virtualH, r->top);
  if (dx > 0) {
    r->left -= dx;
    r->right -= dx;
  }
  if (dy > 0) {
    r->top -= dy;
    r->bottom -= dy;
  }
}

int32_t CVGAVideoWindow::ApplySizeMode(const VgaPoint* point)
{
  VgaDisplayState& g = VgaDisplay();
  QWindow* w = g.window.load();
  if (!w) return 0;
  OnGui([&] {
    const uint32_t mode = g.sizeMode.load();
    const int32_t pw = g.pictureWidth.load();
    const int32_t ph = std::abs(g.pictureHeight.load());
    XJQRECT r = m_rcDisplay;
    if (m_ownWindow || mode == VGA_SIZE_FULLSCREEN) {
      switch (mode) {
      case VGA_SIZE_HALF:
      case VGA_SIZE_QUARTER:
      case VGA_SIZE_EIGHTH: {
        const int shift = mode == VGA_SIZE_HALF ? 1 : mode == VGA_SIZE_QUARTER ? 2 : 3;
        r.right = r.left + (pw >> shift);
        r.bottom = r.top + (ph >> shift);
        ReleaseMouseHook();
        break;
      }
      case VGA_SIZE_DOUBLE:
        r.right = r.left + pw * 2;
        r.bottom = r.top + ph * 2;
        ReleaseMouseHook();
        break;
      case VGA_SIZE_FULLSCREEN: {
        QScreen* s = point ? QGuiApplication::screenAt(QPoint(point->x, point->y)) : nullptr;
        if (!s) s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (s) {
          const QRect sg = s->geometry();
          r = XJQRECT{sg.left(), sg.top(), sg.left() + sg.width(), sg.top() + sg.height()};
        }
        if (m_ownWindow) w->setCursor(Qt::BlankCursor);
        break;
      }
      default:
        g.sizeMode = VGA_SIZE_NORMAL;
        r.right = r.left + pw;
        r.bottom = r.top + ph;
        ReleaseMouseHook();
        break;
      }
      if (g.sizeMode.load() != VGA_SIZE_FULLSCREEN) KeepOnScreen(&r);
      SetDisplayRect(r);
    } else {
      const QRect gq = w->geometry();
      if (gq.isEmpty()) return;
      r = XJQRECT{gq.left(), gq.top(), gq.left() + gq.width(), gq.top() + gq.height()};
    }
    if (!m_ownWindow) return;
    if (CallerShowsPictures()) {
      // Kept at the picture's place for the renderer, out of the user's way.
      if (w == m_qtWindow && w->isVisible()) w->hide();
      return;
    }
    if (g.previewHost.load() && point) w->setGeometry(QRect(QPoint(r.left, r.top), QPoint(point->x - 1, point->y - 1)));
    else w->setGeometry(r.left, r.top, r.right - r.left + m_borderW, r.bottom - r.top + m_borderH);
    w->show();
  });
  return 0;
}

void CVGAVideoWindow::ReleaseMouseHook()
{
  if (m_qtWindow && OnGuiThread()) m_qtWindow->unsetCursor();
}

int32_t CVGAVideoWindow::BindMonitorApi() { return QGuiApplication::instance() ? 1 : 0; }

bool CVGAVideoWindow::IsLiveWindow(const void* p)
{
  if (!p || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  bool live = false;
  OnGui([&] {
    for (QWindow* w : QGuiApplication::allWindows())
      if (static_cast<const void*>(w) == p) live = true;
  });
  return live;
}

void CVGAVideoWindow::OnTimer()
{
  QWindow* w = VgaDisplay().window.load();
  if (!w) return;
  const QRect q = w->geometry();
  XJQRECT r{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
  if (memcmp(&r, &m_rcPlaced, sizeof(r)) != 0) {
    if (VgaDisplay().embedded.load() && r.left != -1 && r.top != -1) OnMove(r.left, r.top);
    m_rcPlaced = r;
  }
}

void CVGAVideoWindow::PumpEvents(int32_t maxMs)
{
  if (gOwnGui && !gOwnGuiEnded.load() && !OnGuiThread()) {
    // Its loop runs anyway: what was queued before is handled once this returns.
    OnGui([maxMs] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
      QCoreApplication::sendPostedEvents();
    });
    return;
  }
  if (!OnGuiThread()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
  QCoreApplication::sendPostedEvents();
}

bool CVGAVideoWindow::WaitExposed(int32_t maxMs)
{
  QWindow* w = VgaDisplay().window.load();
  if (w && gOwnGui && !gOwnGuiEnded.load() && !OnGuiThread()) {
    for (int32_t waited = 0; waited <= maxMs; waited += 10) {
      bool exposed = false;
      OnGui([&] { exposed = w->isExposed(); });
      if (exposed) return true;
      usleep(10000);
    }
    return false;
  }
  if (!w || !OnGuiThread()) return false;
  for (int32_t waited = 0; waited <= maxMs; waited += 10) {
    PumpEvents(10);
    if (w->isExposed()) return true;
    usleep(10000);
  }
  return false;
}

QWindow* CVGAVideoWindow::DisplayWindow() const { return VgaDisplay().window.load(); }

int32_t CVGAVideoWindow::PresentRaster(const uint8_t* bgra, int32_t w, int32_t h, int32_t pitch,
                                       const XJQRECT& target, bool blackOutside)
{
  if (!m_qtWindow) return -1;
  // Once the display's own GUI has ended (the process is exiting) nothing
  // shows the picture, and Qt's statics go: the board's threads, which a
  // program that never closed the engine leaves running, keep off Qt.
  if (gOwnGuiEnded.load()) return 0;
  return m_qtWindow->PresentRaster(bgra, w, h, pitch, target, blackOutside);
}

bool CVGAVideoWindow::AcquireSurface() { return m_surface && m_surface->Acquire(); }

void CVGAVideoWindow::ReleaseSurface()
{
  if (m_surface) m_surface->Release();
}

int32_t CVGAVideoWindow::ExchangeFrame(CVDraw* renderer, std::vector<uint8_t>* bgra, int32_t* width, int32_t* height)
{
  if (!renderer || !m_surface || gOwnGuiEnded.load()) return -1;
  if (!m_surface->Acquire()) return -1;
  int32_t rc = -1;
  QWindow* win = VgaDisplay().window.load();
  if (!m_surface->texture) {
    glGenTextures(1, &m_surface->texture);
    glBindTexture(GL_TEXTURE_2D, m_surface->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_surface->texture);
  int32_t w = 0, h = 0;
  rc = renderer->LoadBuffers(m_surface->texture, 1, &w, &h);
  if (rc == 1 && w > 0 && h > 0) {
    // Draw the texture through the program the renderer made current into
    // a picture-sized target, read it back, and show it in the window.
    std::unique_ptr<QOpenGLFramebufferObject>& target = m_surface->target;
    if (!target || target->size() != QSize(w, h)) target.reset(new QOpenGLFramebufferObject(w, h));
    QOpenGLFramebufferObject& fbo = *target;
    fbo.bind();
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_surface->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBegin(GL_QUADS);
    // Texture row 0 is the picture's top row.
    glTexCoord2f(0, 1); glVertex2f(-1, -1);
    glTexCoord2f(1, 1); glVertex2f(1, -1);
    glTexCoord2f(1, 0); glVertex2f(1, 1);
    glTexCoord2f(0, 0); glVertex2f(-1, 1);
    glEnd();
    glFinish();
    if (bgra) {
      bgra->resize((size_t)w * h * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bgra->data());
      // GL rows run bottom-up.
      std::vector<uint8_t> row((size_t)w * 4);
      for (int32_t y = 0; y < h / 2; ++y) {
        uint8_t* a = bgra->data() + (size_t)y * w * 4;
        uint8_t* b = bgra->data() + (size_t)(h - 1 - y) * w * 4;
        memcpy(row.data(), a, row.size());
        memcpy(a, b, row.size());
        memcpy(b, row.data(), row.size());
      }
    }
    m_surface->Context()->functions()->glUseProgram(0);
    glDisable(GL_TEXTURE_2D);
    fbo.release();
    if (win && win->isExposed()) PresentTarget(win);
  }
  m_surface->Context()->functions()->glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (width) *width = w;
  if (height) *height = h;
  m_surface->Release();
  return rc;
}

void CVGAVideoWindow::SetSurfaceSource(CVDraw* renderer)
{
  std::lock_guard<std::mutex> lock(m_sourceLock);
  m_source = renderer;
}

void CVGAVideoWindow::ClearSurfaceSource(CVDraw* renderer)
{
  std::lock_guard<std::mutex> lock(m_sourceLock);
  if (m_source == renderer) m_source = nullptr;
}

void CVGAVideoWindow::RequestSurfacePaint()
{
  if (!m_qtWindow || gOwnGuiEnded.load() || m_paintQueued.exchange(true)) return;
  QMetaObject::invokeMethod(
      m_qtWindow,
      [this] {
        m_paintQueued = false;
        PaintSurfaceNow();
      },
      Qt::QueuedConnection);
}

void CVGAVideoWindow::PresentTarget(QWindow* win)
{
  QOpenGLFramebufferObject* picture = m_surface->target.get();
  const QSize ws = win->size() * win->devicePixelRatio();
  // A window drawable takes its new size only after a swap (Mesa's software
  // renderer): the first picture after a resize is shown once more.
  const int times = ws == m_surface->presentedSize ? 1 : 2;
  for (int i = 0; i < times; ++i) {
    QOpenGLFramebufferObject::blitFramebuffer(nullptr, QRect(QPoint(0, 0), ws), picture,
                                              QRect(QPoint(0, 0), picture->size()), GL_COLOR_BUFFER_BIT, GL_LINEAR);
    m_surface->Context()->swapBuffers(win);
  }
  m_surface->presentedSize = ws;
  static std::atomic<bool> presented{false};
  if (OnGuiThread()) EndOwnGuiBeforeStatics(presented);
}

int32_t CVGAVideoWindow::RepaintSurface()
{
  QWindow* win = VgaDisplay().window.load();
  if (!m_surface || !win || gOwnGuiEnded.load() || !win->isExposed()) return 0;
  {
    std::lock_guard<std::mutex> lock(m_sourceLock);
    if (!m_source) return 0;
  }
  if (!m_surface->Acquire()) return 0;
  int32_t rc = 0;
  if (m_surface->target) {
    PresentTarget(win);
    rc = 1;
  }
  m_surface->Release();
  return rc;
}

int32_t CVGAVideoWindow::PaintSurfaceNow()
{
  std::lock_guard<std::mutex> lock(m_sourceLock);
  if (!m_source || !m_source->IsNewFrameReady()) return 0;
  return ExchangeFrame(m_source, nullptr, nullptr, nullptr);
}

int32_t CVGAVideoWindow::GrabWindow(std::vector<uint8_t>* bgra, int32_t* width, int32_t* height)
{
  QWindow* w = VgaDisplay().window.load();
  if (!w || !bgra) return -1;
  int32_t rc = -1;
  OnGui([&] {
    QScreen* s = w->screen();
    if (!s) return;
    QImage img = s->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    if (img.isNull()) return;
    bgra->resize((size_t)img.width() * img.height() * 4);
    for (int y = 0; y < img.height(); ++y)
      memcpy(bgra->data() + (size_t)y * img.width() * 4, img.constScanLine(y), (size_t)img.width() * 4);
    if (width) *width = img.width();
    if (height) *height = img.height();
    rc = 0;
  });
  return rc;
}

