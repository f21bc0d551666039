/*
 * Shows the preview engine's current picture in an OpenGL widget and turns mouse input over it
 * into signals. The timer asks for repaints, and paintGL then runs two steps. First fetchPicture
 * has the engine fill m_texture and redraws it into the framebuffer m_picture; then drawPicture
 * copies that framebuffer, fitted and centred, to the widget. Because m_picture outlives a paint,
 * the last picture stays up when the engine has nothing new. The shared pointer g_previewEngine
 * gates the timer's repaints, the drawing and the mouse signals.
 */
#include "placeholders/glvideo.h"

#include <GL/gl.h>

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QTimer>
#include <QWheelEvent>

#include "kv_app_base/least/appengine.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "placeholders/calllog.h"

// Only tests the pointer and takes no hold on the engine. The call into the engine itself is made
// while paintGL holds a PreviewEngineUse.
bool isEngineOpen() { return g_previewEngine != nullptr; }

bool GLVideo::s_showFrameRate = false;
bool GLVideo::s_forceText = false;

GLVideo::GLVideo(QWidget* parent) : QOpenGLWidget(parent)
{
  calllog::call("GLVideo::GLVideo", parent);
  // Without tracking, Qt sends move events only while a button is held, and hoverPoint would stay
  // silent on a plain hover.
  setMouseTracking(true);
  // While an engine is open the surface asks for a new picture about every
  // 15 ms; without one it stays still.
  m_drawTimer = new QTimer(this);
  m_drawTimer->setInterval(15);
  connect(m_drawTimer, &QTimer::timeout, this, [this] {
    if (isEngineOpen()) update();
  });
  m_drawTimer->start();
}

GLVideo::~GLVideo()
{
  // GL objects can be freed only with their context current. m_picture is reset by hand for that
  // reason, as its own destructor would run after doneCurrent.
  makeCurrent();
  m_picture.reset();
  if (m_texture) glDeleteTextures(1, &m_texture);
  m_texture = 0;
  doneCurrent();
}

// In these setters the comma joins the log call and the store into one statement. They ask for no
// repaint, unlike setNoSignal.
void GLVideo::setActionSafe(bool on) { calllog::call("GLVideo::setActionSafe", on), m_actionSafe = on; }
void GLVideo::setTitleSafe(bool on) { calllog::call("GLVideo::setTitleSafe", on), m_titleSafe = on; }
void GLVideo::setSafeSD(bool on) { calllog::call("GLVideo::setSafeSD", on), m_safeSD = on; }
void GLVideo::setSafeSDOuter(bool on) { calllog::call("GLVideo::setSafeSDOuter", on), m_safeSDOuter = on; }
void GLVideo::setGraphicSafe(bool on) { calllog::call("GLVideo::setGraphicSafe", on), m_graphicSafe = on; }
void GLVideo::setPictureFrame(bool on) { calllog::call("GLVideo::setPictureFrame", on), m_pictureFrame = on; }
void GLVideo::setActiveRegion(bool on) { calllog::call("GLVideo::setActiveRegion", on), m_activeRegion = on; }
void GLVideo::setShowTimecode(bool on) { calllog::call("GLVideo::setShowTimecode", on), m_showTimecode = on; }
void GLVideo::setFullScreen(bool on) { calllog::call("GLVideo::setFullScreen", on), m_fullScreen = on; }
void GLVideo::setStandardFlag(bool on) { calllog::call("GLVideo::setStandardFlag", on), m_standard = on; }
void GLVideo::setShowTips(bool on) { calllog::call("GLVideo::setShowTips", on), m_showTips = on; }

void GLVideo::setNoSignal(bool on)
{
  calllog::call("GLVideo::setNoSignal", on);
  m_noSignal = on;
  update();
}

void GLVideo::setSignalText(QString text)
{
  calllog::call("GLVideo::setSignalText", text);
  m_signalText = text;
}

void GLVideo::updateTimecode(int source) { calllog::call("GLVideo::updateTimecode", source); }
void GLVideo::showVolume(int value, bool show) { calllog::call("GLVideo::showVolume", value, show); }

void GLVideo::setFrameRate(double rate)
{
  calllog::call("GLVideo::setFrameRate", rate);
  m_frameRate = rate;
}

// The size kept here does not shape the drawing, since fetchPicture sizes its target from the
// engine's answer. The result is always 0.
int GLVideo::SetVideoSize(QString name, int width, int height)
{
  calllog::call("GLVideo::SetVideoSize", name, width, height);
  m_name = name;
  m_width = width;
  m_height = height;
  update();
  return 0;
}

// Shares m_texture with fetchPicture: whichever runs first creates the name, and later calls
// return the same one. It ends with no context current, so it must not be called in the middle of
// a paint.
int GLVideo::createTextures()
{
  calllog::call("GLVideo::createTextures");
  makeCurrent();
  if (!m_texture) glGenTextures(1, &m_texture);
  doneCurrent();
  return (int)m_texture;
}

void GLVideo::freeBuffers() { calllog::call("GLVideo::freeBuffers"); }

// Ends only the timed repaints; an explicit update() still draws.
void GLVideo::stopDraw()
{
  calllog::call("GLVideo::stopDraw");
  m_drawTimer->stop();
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
}

void GLVideo::initializeGL() {}

// Returns true only when a new picture was drawn into m_picture; otherwise the previous one is
// left as it was. Needs the widget's context current and the engine held by the caller.
bool GLVideo::fetchPicture()
{
  if (!g_previewEngine) return false;
  if (!m_texture) glGenTextures(1, &m_texture);
  QOpenGLExtraFunctions* f = context()->extraFunctions();
  f->glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_texture);
  // The default minifying filter expects mipmaps, and a texture without them counts as incomplete
  // and would not sample properly.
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
  c.value = (int32_t)m_texture;
  c.start = 1;
  // The command carries data both ways: value goes in as the texture name and comes back as the
  // new-picture flag, while start goes in as 1 and comes back as the width. They must be read
  // after this call.
  const int32_t r = KVPreview_SetMode(g_previewEngine, &c);
  const int32_t w = c.start, h = c.end;
  bool taken = false;
  if (r == 1 && c.value == 1 && w > 0 && h > 0) {
    // Draw it through the program the display made current into a
    // picture-sized target: texture row 0 is the picture's top row.
    if (!m_picture || m_picture->size() != QSize(w, h)) m_picture.reset(new QOpenGLFramebufferObject(w, h));
    m_picture->bind();
    glViewport(0, 0, w, h);
    // With both matrices at identity the vertices are plain clip coordinates, so -1 to 1 fills the
    // whole target.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glBegin(GL_QUADS);
    // The t coordinate runs against y: the bottom edge (y -1) takes t 1 and the top edge takes t
    // 0. The picture thus stands upright in GL's bottom-up framebuffer, and drawPicture can copy
    // it without a flip.
    glTexCoord2f(0, 1); glVertex2f(-1, -1);
    glTexCoord2f(1, 1); glVertex2f(1, -1);
    glTexCoord2f(1, 0); glVertex2f(1, 1);
    glTexCoord2f(0, 0); glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    m_picture->release();
    ++m_pictures;
    taken = true;
    // One line per opened source: how long the road from open to picture
    // took is read from the log's time stamps.
    if (m_firstShownFor != g_previewEngine) {
      m_firstShownFor = g_previewEngine;
      ErrOut("First picture shown (%dx%d)\n", (int)w, (int)h);
    }
  }
  // Reached on the failure path too, so a program the engine left current does not affect later
  // drawing.
  f->glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  return taken;
}

void GLVideo::drawPicture()
{
  // Framebuffers are measured in device pixels: an 800x450 widget at a ratio of 2 gives 1600x900.
  const QSize ws = size() * devicePixelRatioF();
  QOpenGLExtraFunctions* f = context()->extraFunctions();
  f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
  glViewport(0, 0, ws.width(), ws.height());
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Leaves the surface black. A picture kept from a closed engine is not shown, although m_picture
  // still exists.
  if (!m_picture || !isEngineOpen()) return;
  // Fitted into the surface, keeping the picture's shape.
  const QSize ps = m_picture->size();
  // For example, a 1920x1080 picture in a 1600x1000 surface becomes 1600x900 and starts at y 50,
  // leaving a black bar of 50 rows above and below.
  QSize fit = ps.scaled(ws, Qt::KeepAspectRatio);
  const QRect target(QPoint((ws.width() - fit.width()) / 2, (ws.height() - fit.height()) / 2), fit);
  f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_picture->handle());
  f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
  // QRect's right() and bottom() name the last pixel inside, while the blit wants the edge just
  // past it: in a rectangle from y 50 with height 900, bottom() is 949 and the edge is 950.
  f->glBlitFramebuffer(0, 0, ps.width(), ps.height(), target.left(), target.top(), target.right() + 1,
                       target.bottom() + 1, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

void GLVideo::paintGL()
{
  {
    // Another thread may call the engine too; the GUI thread swaps it.
    PreviewEngineUse use;
    // The hold ends with this block, before drawPicture, which makes no engine calls.
    if (use) fetchPicture();
  }
  drawPicture();
}

void GLVideo::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton && isEngineOpen()) emit clickDisplay();
  QOpenGLWidget::mouseReleaseEvent(event);
}

void GLVideo::mouseDoubleClickEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton && isEngineOpen()) emit toggleFull();
}

void GLVideo::mouseMoveEvent(QMouseEvent* event)
{
  // The signal passes Qt's own event pointer, which is valid only during this handler, so
  // receivers must be connected directly and must not keep it.
  if (isEngineOpen()) emit hoverPoint(event);
}

void GLVideo::wheelEvent(QWheelEvent* event)
{
  if (!isEngineOpen()) return;
  // True means the wheel turned away from the user, for example a delta of 120; -120 gives false.
  emit processVolume(event->angleDelta().y() > 0);
}
