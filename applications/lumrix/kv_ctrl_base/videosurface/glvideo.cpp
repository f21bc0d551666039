#include "kv_ctrl_base/videosurface/glvideo.h"

#include <GL/gl.h>

#include <QMouseEvent>
#include <QMutexLocker>
#include <QThread>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QSettings>
#include <QTimer>
#include <QWheelEvent>

#include <math.h>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/videosurface/glvideodraw.h"
#include "kv_ctrl_base/videosurface/tracerenderer.h"
#include "deviopicturehook.h"
#include "placeholders/qtimeoutthread.h"
#include "vclock.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "placeholders/calllog.h"

namespace {

// Picture sizes the surface accepts from its callers and the engine.
constexpr int kMinSide = 16, kMaxSide = 16384;

bool sizeOk(int w, int h) { return w >= kMinSide && h >= kMinSide && w <= kMaxSide && h <= kMaxSide; }

// The surface's context, made once with the widget: with the application's
// shared contexts (Qt::AA_ShareOpenGLContexts) it shares their names, and
// the engine's buffers made in them live as long as the application, not as
// the surface. Made in the widget's constructor with that share, so no first
// context is made there only to be replaced.
class SharedSurfaceContext : public QGLContext {
public:
  explicit SharedSurfaceContext(const QGLFormat& format) : QGLContext(format) {}

protected:
  bool chooseContext(const QGLContext* share) override
  {
    static QGLContext* const shared = QGLContext::fromOpenGLContext(QOpenGLContext::globalShareContext());
    return QGLContext::chooseContext(share ? share : shared);
  }
};

QGLContext* surfaceContext()
{
  if (QOpenGLContext::globalShareContext()) return new SharedSurfaceContext(QGLFormat::defaultFormat());
  return new QGLContext(QGLFormat::defaultFormat());
}

}  // namespace

bool isEngineOpen() { return g_previewEngine != nullptr; }

bool GLVideo::s_showFrameRate = false;
bool GLVideo::s_forceText = false;

GLVideo::GLVideo(QWidget* parent) : QGLWidget(surfaceContext(), parent)
{
  calllog::call("GLVideo::GLVideo", parent);
  initSurface();
}

GLVideo::GLVideo(int index, QWidget* parent) : QGLWidget(surfaceContext(), parent), m_index(index)
{
  calllog::call("GLVideo::GLVideo", parent);
  initSurface();
}

void GLVideo::initSurface()
{
  // The frame clock: ticks at the source's rate once it has a target.
  m_drawThread = new GLVideoDraw;
  m_drawThread->start(QThread::InheritPriority);
  m_drawThread->setPriority(QThread::HighestPriority);
  m_showTips = m_index == -1;
  setFocusPolicy(Qt::WheelFocus);
  setMouseTracking(true);
  // The window is the surface's own: each picture goes to the screen by
  // one swap of this widget, not by a composition of the whole top-level
  // window (a software renderer spends more on that than on the picture).
  // The swap is ours (glDraw), so a QPainter's end does not swap as well.
  setAutoBufferSwap(false);
  // Else a QPainter's begin clears the picture to the palette's colour.
  setAutoFillBackground(false);
  // Every paint covers the whole surface: the widgets beneath it need no
  // repaint when a new picture is shown.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  connect(this, &GLVideo::updateSignal, this, &GLVideo::updateGL);
  // At least five repaints a second whatever the engine does, so a closed
  // engine's last picture does not stay.
  m_refreshThread = new QTimeoutThread(this);
  connect(m_refreshThread, &QTimeoutThread::timeout, this, &GLVideo::onRefresh);
  m_refreshThread->startInterval(200);
  m_tipTimer = new QTimer(this);
  m_tipTimer->setInterval(8000);
  connect(m_tipTimer, &QTimer::timeout, this, &GLVideo::nextTip);
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  if (settings.contains("last_tip")) {
    const int saved = settings.value("last_tip").toInt();
    m_tipIndex = saved >= 0 && saved < kTips ? saved : 0;
  }
  m_volumeTimer = new QTimer(this);
  m_volumeTimer->setInterval(750);
  connect(m_volumeTimer, &QTimer::timeout, this, &GLVideo::fadeVolume);
  if (m_showTips && m_index == -1) m_tipTimer->start();
}

GLVideo::~GLVideo()
{
  // A surface that never showed a picture still leaves the defaults.
  storeInsetDefaults();
  // An owner that did not stop the draw thread leaves it to us.
  if (m_drawThread) stopDraw();
  leaveScopeTurns();
  dropOverlayPixmap(true);
  qDeleteAll(m_markers);
  m_markers.clear();
  dropTraces();
  if (glContext()) makeCurrent();
  freeBuffers();
  m_pictureSize = QSize();
  deleteTextures();
  m_shrinkProgram.reset();
  if (glContext()) doneCurrent();
}

QOpenGLContext* GLVideo::glContext() const
{
  const QGLContext* c = context();
  return c && c->isValid() ? c->contextHandle() : nullptr;
}

void GLVideo::glDraw()
{
  if (!glContext()) return;
  paceScopeComposition(true);
  QGLWidget::glDraw();
  swapBuffers();
  // The driver learns a new window size at a swap: what was drawn before
  // it at that size is cut to the old one, so it is drawn and shown again.
  if (m_swappedSize != size()) {
    m_swappedSize = size();
    paintStill();
    swapBuffers();
  }
  // What the back buffer holds after a swap is undefined.
  m_backHoldsFrame = false;
  onFrameSwapped();
}

QImage GLVideo::grabFramebuffer()
{
  if (!glContext()) return QImage();
  if (m_swappedSize != size()) glDraw();
  makeCurrent();
  if (m_stillDirty || !m_backHoldsFrame) paintStill();
  m_backHoldsFrame = true;
  return grabFrameBuffer();
}

void GLVideo::onRefresh()
{
  if (m_showingPicture && !isEngineOpen()) m_stillDirty = true;
  update();
}

void GLVideo::onFrameSwapped()
{
  paceScopeComposition(false);
  if (!m_awaitingSwap) return;
  m_awaitingSwap = false;
  if (m_pictureAwaitingSwap) {
    ++m_picturesOnScreen;
    if (m_index < 0) {
      const uint32_t now = vsyncGetCurMs();
      if (m_picturesOnScreen > 1) traceNoteMainPicture(now - m_lastPictureSwapMs, m_framePeriodMs);
      m_lastPictureSwapMs = now;
    }
  }
  m_pictureAwaitingSwap = false;
}

void GLVideo::setVisible(bool visible)
{
  QGLWidget::setVisible(visible);
  if (!m_drawThread) return;
  m_drawThread->setReady(visible ? 1 : 0);
  // Shown (also after an open, which hides the surface while the engine is
  // replaced): the clock looks for the picture now.
  if (visible) m_drawThread->wake();
}

void GLVideo::redraw()
{
  m_stillDirty = true;
  update();
}

void GLVideo::setActionSafe(bool on) { calllog::call("GLVideo::setActionSafe", on), m_actionSafe = on, redraw(); }
void GLVideo::setTitleSafe(bool on) { calllog::call("GLVideo::setTitleSafe", on), m_titleSafe = on, redraw(); }
void GLVideo::setSafeSD(bool on) { calllog::call("GLVideo::setSafeSD", on), m_safeSD = on, redraw(); }
void GLVideo::setSafeSDOuter(bool on) { calllog::call("GLVideo::setSafeSDOuter", on), m_safeSDOuter = on, redraw(); }
void GLVideo::setGraphicSafe(bool on) { calllog::call("GLVideo::setGraphicSafe", on), m_graphicSafe = on, redraw(); }
void GLVideo::setPictureFrame(bool on) { calllog::call("GLVideo::setPictureFrame", on), m_pictureFrame = on, redraw(); }
void GLVideo::setActiveRegion(bool on) { calllog::call("GLVideo::setActiveRegion", on), m_activeRegion = on, redraw(); }
void GLVideo::setShowTimecode(bool on) { calllog::call("GLVideo::setShowTimecode", on), m_showTimecode = on, redraw(); }
void GLVideo::setFullScreen(bool on) { calllog::call("GLVideo::setFullScreen", on), m_fullScreen = on, redraw(); }
void GLVideo::setStandardFlag(bool on) { calllog::call("GLVideo::setStandardFlag", on), m_standard = on, redraw(); }
void GLVideo::setShowTips(bool on)
{
  calllog::call("GLVideo::setShowTips", on);
  m_showTips = on;
  switchTipTimer(on);
}

// The tips and the no-signal text share the timer.
void GLVideo::switchTipTimer(bool on)
{
  if (on && m_index == -1)
    m_tipTimer->start();
  else if (!on)
    m_tipTimer->stop();
  m_stillDirty = true;
  update();
}

void GLVideo::setNoSignal(bool on)
{
  calllog::call("GLVideo::setNoSignal", on);
  m_noSignal = on;
  switchTipTimer(on);
}

void GLVideo::setSignalText(QString text)
{
  calllog::call("GLVideo::setSignalText", text);
  m_signalText = text;
}

void GLVideo::updateTimecode(int source)
{
  calllog::call("GLVideo::updateTimecode", source);
  if (!g_previewEngine || !m_showTimecode) return;
  m_timecodeSource = source;
  char text[60] = {};
  const uint32_t value = KVPreview_CurTC(g_previewEngine, source, text);
  if (value == m_lastTimecode) return;
  m_lastTimecode = value;
  text[sizeof text - 1] = 0;
  m_timecodeText = value == 0xFFFFFFFFu ? QString("88:88:88:88") : QString::fromLatin1(text);
  redraw();
}

void GLVideo::showVolume(int value, bool show)
{
  calllog::call("GLVideo::showVolume", value, show);
  if (show && m_volumeTimer->interval() != 750) m_volumeTimer->setInterval(750);
  m_volumeValue = value;
  if (show) {
    m_volumeOpacity = 1.0;
    redraw();
    if (m_index == -1) m_volumeTimer->start();
  }
}

void GLVideo::setFrameRate(double rate)
{
  calllog::call("GLVideo::setFrameRate", rate);
  m_frameRate = rate;
  // A rate of 0, negative or not a number keeps the last good period.
  if (rate > 0 && std::isfinite(rate) && 1000.0 / rate >= 1) m_framePeriodMs = int(1000.0 / rate);
}

int GLVideo::SetVideoSize(QString name, int width, int height)
{
  calllog::call("GLVideo::SetVideoSize", name, width, height);
  if (!sizeOk(width, height)) {
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(gen): video surface: picture size %dx%d refused\n", width, height);
    return -1;
  }
  m_name = name;
  m_width = width;
  m_height = height;
  // The width correction applies whether or not the source reports an
  // aspect ratio, so anamorphic sources keep their display width.
  int sourceWidth = 0;
  {
    PreviewEngineUse use;
    if (use) sourceWidth = KVPreview_SourceWidth(use.engine());
  }
  const int w = safeareas::displayWidth(width, height, sourceWidth);
  if (w != m_bufferWidth || height != m_bufferHeight) {
    m_bufferWidth = w;
    m_bufferHeight = height;
    freeBuffers();
  }
  setupViewport(m_windowWidth, m_windowHeight);
  update();
  return 0;
}

void GLVideo::freeBuffers()
{
  calllog::call("GLVideo::freeBuffers");
  // The trace meshes are the render thread's, made again for new sizes.
  for (int p = 0; p < 4; ++p) m_vertexCounts[p] = m_meshLines[p] = 0;
}

void GLVideo::stopDraw()
{
  calllog::call("GLVideo::stopDraw");
  if (m_drawThread) {
    devioClearPictureReadyHook(m_drawThread);
    m_drawThread->setTarget(nullptr);
    m_drawThread->setRunning(0);
  }
  if (m_refreshThread) m_refreshThread->stop();
  dropOverlayPixmap(true);
  if (glContext()) {
    makeCurrent();
    deleteTextures();
  }
  // Its destructor waits until run has returned.
  delete m_drawThread;
  m_drawThread = nullptr;
}

void GLVideo::updateGL()
{
  calllog::call("GLVideo::updateGL");
  update();
}

void GLVideo::attachWorker(QObject* worker, void* data)
{
  calllog::call("GLVideo::attachWorker", worker, data);
  m_worker = worker;
  m_workerData = data;
  // The worker (the window's shared context) stays on its thread: a
  // context moved to the draw thread could no longer be made current on
  // the GUI thread, which does all the drawing.
  if (m_drawThread) {
    m_drawThread->setInterval(worker ? m_framePeriodMs : 0);
    m_drawThread->setTarget(this);
    // The main picture's clock is told by the display board when a new
    // source's first picture is ready, so that it is fetched at once.
    if (m_index < 0) devioSetPictureReadyHook(&GLVideoDraw::pictureReadyHook, m_drawThread);
  }
}

void GLVideo::setZoom(int, double zoom)
{
  if (!(zoom > 0) || !std::isfinite(zoom)) return;
  m_zoom = float(zoom);
  redraw();
}

void GLVideo::resetView()
{
  m_panX = m_panY = 0;
  m_zoom = 1.0;
  redraw();
}

void GLVideo::updateViewport()
{
  m_panX = m_panY = 0;
  if (m_windowWidth <= 0 || m_windowHeight <= 0) {
    m_zoom = 1.0;
    redraw();
    return;
  }
  const float bufferAspect = float(m_bufferHeight) / float(m_bufferWidth);
  const float windowAspect = float(m_windowHeight) / float(m_windowWidth);
  if (bufferAspect == windowAspect && m_windowHeight == m_bufferHeight)
    m_zoom = 1.0;
  else if (bufferAspect >= windowAspect)
    m_zoom = double(m_bufferHeight) / m_windowHeight;
  else
    m_zoom = double(m_bufferWidth) / m_windowWidth;
  redraw();
}

void GLVideo::setupViewport(int width, int height)
{
  m_windowWidth = width;
  m_windowHeight = height;
  safeareas::Insets graphic, action, title;
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  if (safeareas::readInsets(s, &graphic, &action, &title, false) && !m_insetDefaultsDue.exchange(true))
    connect(this, &GLVideo::firstPictureShown, this, &GLVideo::storeInsetDefaults, Qt::QueuedConnection);
  m_layout = safeareas::compute(m_bufferWidth, m_bufferHeight, QWidget::width(), QWidget::height(), graphic, action,
                                title);
}

void GLVideo::storeInsetDefaults()
{
  if (!m_insetDefaultsDue.exchange(false)) return;
  disconnect(this, &GLVideo::firstPictureShown, this, &GLVideo::storeInsetDefaults);
  safeareas::Insets graphic, action, title;
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  safeareas::readInsets(s, &graphic, &action, &title);
}

void GLVideo::initializeGL() {}

void GLVideo::resizeGL(int w, int h)
{
  m_stillDirty = true;
  setupViewport(w, h);
}

bool GLVideo::fetchPicture()
{
  if (!g_previewEngine) return false;
  if (m_textures[0] == kNoTexture) createTextures();
  const uint32_t texture = m_textures[0];
  QOpenGLExtraFunctions* f = glContext()->extraFunctions();
  f->glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Render the current picture into the texture (plane 0, mode 1); the
  // answer names the picture's size, and value 1 when a new one came.
  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = 64010;
  c.flags = 0x140;
  c.videoMask = 0;
  c.value = (int32_t)texture;
  c.start = 1;
  const uint32_t began = vsyncGetCurMs();
  const int32_t r = KVPreview_SetMode(g_previewEngine, &c);
  const uint32_t took = vsyncGetCurMs() - began;
  if (took > uint32_t(m_framePeriodMs)) ErrOut("\nfill texture %d", int(took));
  const int32_t w = c.start, h = c.end;
  bool taken = false;
  if (r == 1 && c.value == 1 && sizeOk(w, h)) {
    m_lastFillMs = began;
    // A new picture size places the picture anew (the container may not
    // have told the surface).
    if (w > 100 && h > 100 && (w != m_width || h != m_height)) {
      m_width = w;
      m_height = h;
      m_bufferWidth = safeareas::displayWidth(w, h, KVPreview_SourceWidth(g_previewEngine));
      m_bufferHeight = h;
      setupViewport(m_windowWidth, m_windowHeight);
    }
    // The texture now holds the picture (row 0 its top row); the program
    // the display made current turns it into the shown colours, and is
    // kept for drawing it again without a new picture.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    m_pictureProgram = uint32_t(program);
    m_pictureSize = QSize(w, h);
    ++m_pictures;
    taken = true;
    // One line per opened source: how long the road from open to picture
    // took is read from the log's time stamps.
    if (m_firstShownFor != g_previewEngine) {
      m_firstShownFor = g_previewEngine;
      ErrOut("First picture shown (%dx%d)\n", (int)w, (int)h);
      emit firstPictureShown();
    }
  } else if (r == 1 && c.value == 1) {
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(gen): video surface: picture size %dx%d from the engine refused\n", (int)w, (int)h);
  }
  f->glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  return taken;
}

void GLVideo::drawPicture()
{
  const qreal dpr = devicePixelRatioF();
  const int vw = int(width() * dpr), vh = int(height() * dpr);
  QOpenGLExtraFunctions* f = glContext()->extraFunctions();
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  f->glUseProgram(0);
  glViewport(0, 0, vw, vh);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  m_showingPicture = false;
  if (m_pictureSize.isEmpty() || m_textures[0] == kNoTexture || !isEngineOpen() || vw <= 0 || vh <= 0) return;
  m_showingPicture = true;
  if (!m_mediaLoadedSignalled) {
    m_mediaLoadedSignalled = true;
    emit loadedMedia();
  }
  // Window pixels with the origin at the centre, Y up, shifted by the pan
  // and scaled by the zoom; the picture keeps its shape, fitted to the
  // window's width (letterbox) or height (pillarbox).
  const double halfW = vw / 2.0, halfH = vh / 2.0;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-halfW - m_panX, halfW - m_panX, -halfH - m_panY, halfH - m_panY, -1, 1);
  glScaled(m_zoom, m_zoom, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  double left = -halfW, right = halfW, top = halfH, bottom = -halfH;
  const double sx = double(m_bufferWidth) / vw, sy = double(m_bufferHeight) / vh;
  if (sx > sy) {
    top = (m_bufferHeight / sx) / 2;
    bottom = -top;
  } else {
    right = (m_bufferWidth / sy) / 2;
    left = -right;
  }
  // The filled texture straight into the widget, through the display's
  // program: one pass over the widget's pixels, not the picture's.
  glDisable(GL_BLEND);
  f->glActiveTexture(GL_TEXTURE0);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, m_textures[0]);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  // A program deleted since (the display rebuilt its programs) is not
  // used; the texture then shows as it is.
  if (m_pictureProgram && f->glIsProgram(m_pictureProgram)) f->glUseProgram(m_pictureProgram);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0); glVertex2d(left, top);
  glTexCoord2f(1, 0); glVertex2d(right, top);
  glTexCoord2f(1, 1); glVertex2d(right, bottom);
  glTexCoord2f(0, 1); glVertex2d(left, bottom);
  glEnd();
  f->glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  drawSafeMarkers();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
}


void GLVideo::drawMarkerRect(const QRect& r, const QColor& colour)
{
  const QColor c = m_standard ? QColor(127, 127, 127, 127) : colour;
  // Widget rectangles in the picture's frame: centred, Y up, so that pan
  // and zoom move the frames with the picture.
  const int hx = -(width() / 2), hy = -(height() / 2);
  const int x0 = r.left() + hx, y0 = r.top() + hy, x1 = x0 + r.width(), y1 = y0 + r.height();
  glColor4ub(GLubyte(c.red()), GLubyte(c.green()), GLubyte(c.blue()), GLubyte(c.alpha()));
  glBegin(GL_LINES);
  glVertex2i(x0, y0), glVertex2i(x1, y0);
  glVertex2i(x1, y0), glVertex2i(x1, y1);
  glVertex2i(x1, y1), glVertex2i(x0, y1);
  glVertex2i(x0, y1), glVertex2i(x0, y0);
  glEnd();
  glColor4f(0, 0, 0, 1);
}

void GLVideo::drawSafeMarkers()
{
  if (m_index != -1 || !isEngineOpen()) return;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const QColor white(Qt::white), half(255, 255, 255, 128);
  if (m_actionSafe) drawMarkerRect(m_layout.actionSafeRect, white);
  if (m_titleSafe) drawMarkerRect(m_layout.titleSafeRect, white);
  if (m_graphicSafe) drawMarkerRect(m_layout.graphicSafeRect, half);
  int d = m_bufferHeight;
  if (m_bufferWidth == 720) d = m_bufferHeight >= 515 ? 576 : 486;
  if (m_bufferWidth == 1280) d = 720;
  if (m_bufferWidth == 1920) d = 1080;
  if (m_pictureFrame) {
    drawMarkerRect(m_layout.frameRect, half);
    if (d != m_bufferHeight) drawMarkerRect(m_layout.widgetRect, half);
  }
  drawRegionMarker();
  drawFrameDataArea();
  if (m_safeSD) drawMarkerRect(m_layout.sdSafeRect, white);
  if (m_safeSDOuter) drawMarkerRect(m_layout.sdOuterRect, white);
  glDisable(GL_BLEND);
}

QImage GLVideo::overlay() const
{
  QMutexLocker lock(&m_drawLock);
  return m_overlay;
}

void GLVideo::paintGL()
{
  // The frames are drawn by drawFrame outside this, into the back buffer.
  // A stale picture, or a back buffer swapped since, is painted again.
  if (m_stillDirty || !m_backHoldsFrame) paintStill();
  m_backHoldsFrame = true;
}

void GLVideo::setMouseMode(int mode)
{
  if (mode == m_mouseMode) return;
  m_mouseMode = mode;
  if (mode == 0) m_lastMousePos = QPoint(-1, -1);
}

void GLVideo::panZoom(QPoint pos, int delta)
{
  if (m_mouseMode == 0 || !isEngineOpen()) {
    m_lastMousePos = QPoint(-1, -1);
    return;
  }
  if (m_lastMousePos == QPoint(-1, -1)) m_lastMousePos = pos;
  if (m_mouseMode == 1) {
    m_panX += pos.x() - m_lastMousePos.x();
    m_panY -= pos.y() - m_lastMousePos.y();
    m_lastMousePos = pos;
    redraw();
  } else if (m_mouseMode == 2) {
    m_zoom += delta > 0 ? kZoomStep : -kZoomStep;
    // At the limits the zoom is held there without a redraw.
    if (m_zoom > kZoomMax)
      m_zoom = kZoomMax;
    else if (m_zoom < kZoomMin)
      m_zoom = kZoomMin;
    else
      redraw();
  }
}

void GLVideo::mousePressEvent(QMouseEvent* event)
{
  const Qt::KeyboardModifiers m = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (event->button() == Qt::LeftButton) {
    m_mouseDown = true;
    if (m == Qt::NoModifier) {
      m_lastMousePos = event->pos();
      setMouseMode(1);
    } else if (isEngineOpen()) {
      const Qt::KeyboardModifiers shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
      auto add = [&](int kind, QPoint end) {
        GLMarker* g = new GLMarker;
        g->kind = kind;
        g->start = event->pos();
        g->end = end;
        addMarker(g);
      };
      if (m == (shift | alt | ctrl)) {
        m_drawingMarker = true;
        add(2, event->pos());
      } else if (m == (ctrl | alt)) {
        m_drawingMarker = true;
        add(3, event->pos());
      } else if (m == (shift | ctrl)) {
        m_drawingMarker = true;
        add(1, event->pos());
      } else if (m == (shift | alt)) {
        removeLastMarker();
      } else if (m == shift) {
        add(0, QPoint(0, 0));
      } else if (m == ctrl) {
        emit resetVolume();
      } else if (m == alt) {
        emit pickColor();
      }
    }
  } else if (event->button() == Qt::RightButton) {
    if (m & Qt::ControlModifier)
      emit clickDisplay();
    else if (m & Qt::ShiftModifier)
      clearMarkers();
    else
      resetView();
  } else if (event->button() == Qt::MiddleButton) {
    updateViewport();
  }
}

void GLVideo::mouseReleaseEvent(QMouseEvent* event)
{
  m_mouseDown = false;
  m_drawingMarker = false;
  QGLWidget::mouseReleaseEvent(event);
}

void GLVideo::mouseDoubleClickEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton && isEngineOpen()) {
    emit toggleFull();
    emit hoverPoint(event);
  }
}

void GLVideo::mouseMoveEvent(QMouseEvent* event)
{
  if (m_mouseDown) {
    if (m_drawingMarker) {
      if (!m_markers.isEmpty()) m_markers.last()->end = event->pos();
      redraw();
    } else if (m_mouseMode == 1) {
      panZoom(event->pos(), 0);
    }
  } else {
    setFocus();
  }
  emit hoverPoint(event);
}

void GLVideo::wheelEvent(QWheelEvent* event)
{
  if (event->modifiers() & Qt::ControlModifier) return;
  if (!m_mouseDown) {
    setMouseMode(2);
    panZoom(QPoint(-1, -1), event->angleDelta().y());
  }
}
