/*
 * Wraps a child video surface in a plain widget that sizes it, frames it and stands between it and
 * the main window. Commands go down by short calls to the surface, which keeps their state; its
 * user signals come up and are emitted again here. A colour pick runs from the surface's pickColor
 * through the picker, fed with a new grab at each pulse, to a colour dialog. Geometry goes through
 * layoutSurface at construction, on resize and when the frame is switched.
 */
#include "shell/glvideocontainer.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QRegion>

#include "kv_ctrl_base/controls/qcolorpicker.h"
#include "kv_ctrl_base/videooverlay/glvideooverlay.h"
#include "placeholders/glvideo.h"

GLVideoContainer::GLVideoContainer(QWidget* parent) : QWidget(parent)
{
  m_surface = new GLVideo(this);
  connect(m_surface, SIGNAL(clickDisplay()), this, SIGNAL(clickDisplay()));
  connect(m_surface, SIGNAL(hoverPoint(QMouseEvent*)), this, SIGNAL(hoverPoint(QMouseEvent*)));
  connect(m_surface, SIGNAL(toggleFull()), this, SIGNAL(toggleFull()));
  connect(m_surface, SIGNAL(processVolume(bool)), this, SIGNAL(processVolume(bool)));
  connect(m_surface, SIGNAL(resetVolume()), this, SIGNAL(resetVolume()));
  connect(m_surface, SIGNAL(firstPictureShown()), this, SIGNAL(firstPictureShown()));
  // The parent needs slots with these exact signatures: string-based connects are matched at run
  // time, and a mismatch only logs a warning. A volume request thus goes from surface to container
  // to parent.
  if (parent) {
    connect(this, SIGNAL(processVolume(bool)), parent, SLOT(onProcessVolume(bool)));
    connect(this, SIGNAL(resetVolume()), parent, SLOT(onResetVolume()));
  }
  m_picker = new QColorPicker();
  m_picker->setTargets(parent, this);
  m_picker->stopPicking();
  connect(m_picker, SIGNAL(colorPicked(QColor&)), this, SLOT(onColorPicked(QColor&)));
  connect(m_surface, SIGNAL(pulse()), this, SLOT(onPulse()));
  connect(m_surface, SIGNAL(pickColor()), this, SLOT(onPickColor()));
  m_recent = new QRecentWidget(this);
  m_recent->hide();
  // Without tracking, move events would come only while a button is held, and plain movement would
  // give no hoverPoint.
  setMouseTracking(true);
  layoutSurface();
}

GLVideoContainer::~GLVideoContainer() { delete m_picker; }

void GLVideoContainer::setFramed(bool framed)
{
  m_framed = framed;
  layoutSurface();
  update();
}

void GLVideoContainer::setVisible(bool visible)
{
  QWidget::setVisible(visible);
  // The surface gets its own flag as well: a child hidden explicitly stays hidden when its parent
  // is shown, so true must reach it too.
  if (m_surface) m_surface->setVisible(visible);
}

QSize GLVideoContainer::sizeHint() const { return m_surface->sizeHint(); }
QSize GLVideoContainer::minimumSizeHint() const { return m_surface->minimumSizeHint(); }

void GLVideoContainer::layoutSurface()
{
  QRect r = rect();
  // With a border of 4, a 640 x 360 widget gives the surface 632 x 352 at (4, 4).
  if (m_framed) r.adjust(m_border, m_border, -m_border, -m_border);
  m_surface->setGeometry(r);
  // A band 180 pixels high across the video area, centred vertically.
  if (m_recent) m_recent->setGeometry(r.left(), (r.height() - 180) / 2, r.width(), 180);
}

void GLVideoContainer::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  layoutSurface();
}

void GLVideoContainer::paintEvent(QPaintEvent*)
{
  if (!m_framed) return;
  QPainter p(this);
  const QRect outer = rect();
  const QRect inner = outer.adjusted(m_border, m_border, -m_border, -m_border);
  // The clip leaves only the ring between the two rectangles, so filling the whole outer one
  // paints just the frame.
  p.setClipRegion(QRegion(outer).subtracted(QRegion(inner)), Qt::ReplaceClip);
  p.fillRect(outer, QColor(255, 255, 255, 255));
}

void GLVideoContainer::mouseDoubleClickEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !isEngineOpen()) return;
  // The full-screen switch is asked for first, so directly connected hoverPoint slots run after
  // it.
  emit toggleFull();
  emit hoverPoint(event);
}

void GLVideoContainer::mouseMoveEvent(QMouseEvent* event)
{
  if (isEngineOpen()) emit hoverPoint(event);
}

void GLVideoContainer::onPickColor()
{
  if (m_picker->isVisible()) return;
  m_picker->start(m_surface->grabFramebuffer());
}

void GLVideoContainer::onPulse()
{
  // Tested before the grab, which reads the picture back from OpenGL and would cost time at each
  // pulse with no pick running.
  if (!m_picker->isVisible()) return;
  m_picker->updateFrame(m_surface->grabFramebuffer());
  // The grab leaves the surface's context current; its error flag is read
  // so that it does not show up in the next paint's checks.
  if (QOpenGLContext* c = QOpenGLContext::currentContext()) c->functions()->glGetError();
}

void GLVideoContainer::onColorPicked(QColor& color)
{
  // Stopped before exec(), which runs its own event loop: pulses can still arrive there, and
  // onPulse would go on feeding a visible picker.
  if (m_picker->isVisible()) m_picker->stopPicking();
  QColorDialog dialog(color);
  dialog.setOption(QColorDialog::ShowAlphaChannel, false);
  dialog.exec();
}

// The forwarders use m_surface without a null test: the constructor makes it first and nothing
// here replaces it.
void GLVideoContainer::setActionSafe(bool on) { m_surface->setActionSafe(on); }
void GLVideoContainer::setTitleSafe(bool on) { m_surface->setTitleSafe(on); }
void GLVideoContainer::setSafeSD(bool on) { m_surface->setSafeSD(on); }
void GLVideoContainer::setSafeSDOuter(bool on) { m_surface->setSafeSDOuter(on); }
void GLVideoContainer::setGraphicSafe(bool on) { m_surface->setGraphicSafe(on); }
void GLVideoContainer::setPictureFrame(bool on) { m_surface->setPictureFrame(on); }
void GLVideoContainer::setActiveRegion(bool on) { m_surface->setActiveRegion(on); }
void GLVideoContainer::setShowTimecode(bool on) { m_surface->setShowTimecode(on); }
void GLVideoContainer::setFullScreen(bool on) { m_surface->setFullScreen(on); }
void GLVideoContainer::setStandardFlag(bool on) { m_surface->setStandardFlag(on); }
void GLVideoContainer::setShowTips(bool on) { m_surface->setShowTips(on); }
void GLVideoContainer::setNoSignal(bool on) { m_surface->setNoSignal(on); }
void GLVideoContainer::setSignalText(QString text) { m_surface->setSignalText(text); }
void GLVideoContainer::updateTimecode(int source) { m_surface->updateTimecode(source); }
void GLVideoContainer::showVolume(int value, bool show) { m_surface->showVolume(value, show); }
void GLVideoContainer::setFrameRate(double rate) { m_surface->setFrameRate(rate); }
int GLVideoContainer::SetVideoSize(QString name, int width, int height) { return m_surface->SetVideoSize(name, width, height); }
int GLVideoContainer::createTextures(bool pictureStorage) { return m_surface->createTextures(pictureStorage); }
void GLVideoContainer::freeBuffers() { m_surface->freeBuffers(); }
void GLVideoContainer::stopDraw() { m_surface->stopDraw(); }

void GLVideoContainer::updateGL()
{
  if (m_surface) m_surface->updateGL();
}

void GLVideoContainer::attachWorker(QObject* worker, void* data)
{
  if (m_surface) m_surface->attachWorker(worker, data);
}

bool GLVideoContainer::isActionSafe() const { return m_surface->isActionSafe(); }
bool GLVideoContainer::isTitleSafe() const { return m_surface->isTitleSafe(); }
bool GLVideoContainer::isSafeSD() const { return m_surface->isSafeSD(); }
bool GLVideoContainer::isSafeSDOuter() const { return m_surface->isSafeSDOuter(); }
