// The Qt side of the display window: the QWindow that carries the picture
// and the GL context with which the window plays the application's video
// surface. Private to the window and renderer sources.
#pragma once

#include <QBackingStore>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QWindow>

#include <memory>
#include <mutex>
#include <stdint.h>

#include "xjqrecords.h"

class CVGAVideoWindow;
class CVDraw;

// true when an X client can connect to display (vgawindowx11.cpp).
bool VgaX11DisplayReachable(const char* display);

class VgaQtWindow : public QWindow {
// No Q_OBJECT: the window has no signals; queued calls go through functors.
 public:
  explicit VgaQtWindow(CVGAVideoWindow* owner);
  ~VgaQtWindow() override;

  // Paints a 32-bit top-down picture at target (scaled to it) through the
  // backing store; blackOutside clears the rest of the window. On another
  // thread than the window's, the picture is copied and painted later.
  int32_t PresentRaster(const uint8_t* bgra, int32_t w, int32_t h, int32_t pitch, const XJQRECT& target,
                        bool blackOutside);
  void Detach() { m_owner = nullptr; }

 public:
  void flushPending();

 protected:
  bool event(QEvent* e) override;
  void exposeEvent(QExposeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  void PaintNow(const QImage& img, const QRect& target, bool blackOutside);
  CVGAVideoWindow* m_owner;
  std::unique_ptr<QBackingStore> m_store;
  std::mutex m_pendingLock; // a standard lock, so that ThreadSanitizer sees it
  QImage m_pending;
  QRect m_pendingTarget;
  bool m_pendingBlack = false;
  bool m_pendingQueued = false;
  QImage m_last; // repainted on expose
  QRect m_lastTarget;

 public:
  int m_timer = 0;
};

// A GL context on the display window, handed from thread to thread: the
// thread that acquires it gets it current on the window until it releases.
class VgaSurfaceGL {
 public:
  explicit VgaSurfaceGL(QWindow* window);
  ~VgaSurfaceGL();
  bool Acquire();  // makes the context current on the calling thread
  void Release();  // done current, free for any thread
  QOpenGLContext* Context() const { return m_ctx.get(); }
  uint32_t texture = 0; // the surface's own picture texture
  std::unique_ptr<QOpenGLFramebufferObject> target; // picture-sized draw target, kept between frames
  QSize presentedSize; // the window's size at the last swap

 private:
  QWindow* m_window;
  std::unique_ptr<QOpenGLContext> m_ctx;
  std::mutex m_lock;
  bool m_failed = false;
};
