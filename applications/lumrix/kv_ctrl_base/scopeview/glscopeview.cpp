/*
 * Tiles scope surfaces over one widget and passes calls on to them by index. Until makeSurfaces()
 * has run, sizes and zooms wait in m_pending; afterwards the same setters act on the surfaces
 * directly, with m_made choosing the path. Showing the view, createTextures(), bufferSize() and
 * surface() each trigger the making. Geometry comes from tileRect() and visibility from
 * visibleFor(), so both must agree on what a tile count means.
 */
#include "kv_ctrl_base/scopeview/glscopeview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include "kv_ctrl_base/videosurface/glvideo.h"

GLScopeView::GLScopeView(QWidget* parent) : QWidget(parent)
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.beginGroup("quadrants");
  // Runs before any surface exists, so this only stores the count and asks for a repaint; without
  // a saved key the count stays 1.
  if (s.contains("count_quad")) setQuadCount(s.value("count_quad").toInt());
  s.endGroup();
}

GLScopeView::~GLScopeView() = default;

void GLScopeView::makeSurfaces() const
{
  // Once; a surface's making may deliver events to the view (its paint)
  // before the six are there: they count as made only after.
  if (m_made || m_making) return;
  // A call that comes back in during the loop returns at once and can meet slots that are still
  // null, which is why createTextures(), bufferSize() and surface() allow for a null entry.
  m_making = true;
  GLScopeView* self = const_cast<GLScopeView*>(this);
  for (int i = 0; i < kSurfaces; ++i) {
    m_surfaces[i] = new GLVideo(i, self);
    m_surfaces[i]->attachWorker(nullptr, nullptr);
    connect(m_surfaces[i], &GLVideo::hoverPoint, self, &GLScopeView::hoverPoint);
    const Pending& p = m_pending[i];
    if (p.sized) m_surfaces[i]->SetVideoSize(p.name, p.width, p.height);
    if (p.zoomed) m_surfaces[i]->setZoom(i, p.zoom);
  }
  m_made = true;
  m_making = false;
  showSurfaces();
}

void GLScopeView::showSurfaces() const
{
  const int shown = visibleFor(m_quadCount);
  for (int i = 0; i < kSurfaces; ++i) {
    m_surfaces[i]->setGeometry(tileRect(i));
    m_surfaces[i]->setVisible(i < shown);
  }
}

void GLScopeView::showEvent(QShowEvent* event)
{
  makeSurfaces();
  QWidget::showEvent(event);
}

int GLScopeView::visibleFor(int count)
{
  if (count == 3) return 4;  // three small tiles and the large one
  return count < 0 ? 0 : count > kSurfaces ? kSurfaces : count;
}

void GLScopeView::setQuadCount(int n)
{
  m_quadCount = n;
  if (m_made) {
    const int shown = visibleFor(n);
    for (int i = 0; i < kSurfaces; ++i) m_surfaces[i]->setVisible(i < shown);
    layoutSurfaces();
  }
  update();
}

QRect GLScopeView::tileRect(int index) const
{
  QRect r = rect();
  const int w = width(), h = height();
  switch (m_quadCount) {
  case 2:
    // QRect edges are inclusive, so the halves share a column: for w = 801 slot 0 covers columns 0
    // to 400 and slot 1 covers 400 to 800.
    if (index == 0)
      r.setRight(r.left() + w / 2);
    else
      r.setLeft(r.right() - w / 2);
    return r;
  case 3:
    // Slots 0 to 2 down the left third, slot 3 over the other two thirds.
    if (index >= 0 && index < 3) return QRect(0, index * (h / 3), w / 3, h / 3);
    // The large tile takes the remainder of the division: w = 100 gives 33 columns on the left and
    // 67 here. The left rows drop theirs, so h = 100 leaves row 99 for paintEvent() to fill.
    return QRect(w / 3, 0, w - w / 3, h);
  case 4: {
    QRect t(r.topLeft(), QPoint(r.left() + w / 2, r.top() + h / 2));
    t.translate((index == 1 || index == 3) ? w / 2 : 0, index >= 2 ? h / 2 : 0);
    return t;
  }
  case 6: {
    QRect t(r.topLeft(), QPoint(r.left() + w / 3, r.top() + h / 2));
    if (index < 3)
      t.translate(index * (w / 3), 0);
    else
      t.translate((index - 3) * (w / 3), h / 2);
    return t;
  }
  default:
    return r;
  }
}

void GLScopeView::layoutSurfaces()
{
  if (!m_made) return;
  for (int i = 0; i < kSurfaces; ++i) m_surfaces[i]->setGeometry(tileRect(i));
}

void GLScopeView::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  QPainterPath all;
  all.addRect(QRectF(rect()));
  QPainterPath covered;
  // Before the making there are no geometries to read, so nothing counts as covered and the whole
  // view is filled.
  const int shown = m_made ? visibleFor(m_quadCount) : 0;
  for (int i = 0; i < shown; ++i) covered.addRect(QRectF(m_surfaces[i]->geometry()));
  p.setClipPath(all.subtracted(covered), Qt::ReplaceClip);
  p.fillRect(rect(), QColor(255, 255, 255, 255));
}

void GLScopeView::resizeEvent(QResizeEvent*) { layoutSurfaces(); }

void GLScopeView::stopDrawing()
{
  if (!m_made) return;
  for (GLVideo* s : m_surfaces) s->stopDraw();
}

int GLScopeView::setVideoSize(QString name, int width, int height)
{
  for (int i = 0; i < kSurfaces; ++i) setVideoSize(i, name, width, height);
  return 0;
}

int GLScopeView::setVideoSize(int index, QString name, int width, int height)
{
  if (!indexOk(index)) return 0;
  if (m_made) {
    m_surfaces[index]->SetVideoSize(name, width, height);
  } else {
    // Only the latest size for a slot is kept; makeSurfaces() hands it over once.
    Pending& p = m_pending[index];
    p.sized = true;
    p.name = name;
    p.width = width;
    p.height = height;
  }
  return 0;
}

int GLScopeView::createTextures(int index)
{
  if (!indexOk(index)) return -1;
  makeSurfaces();
  return m_surfaces[index] ? m_surfaces[index]->createTextures() : -1;
}

void GLScopeView::bufferSize(int index, int* width, int* height) const
{
  if (!indexOk(index)) return;
  makeSurfaces();
  if (!m_surfaces[index]) return;
  if (width) *width = m_surfaces[index]->bufferWidth();
  if (height) *height = m_surfaces[index]->bufferHeight();
}

void GLScopeView::bufferSize(int* width, int* height) const
{
  for (int i = 0; i < kSurfaces; ++i) bufferSize(i, width, height);
}

void GLScopeView::setZoom(int index, double zoom)
{
  if (!indexOk(index)) return;
  if (m_made) {
    m_surfaces[index]->setZoom(index, zoom);
  } else {
    m_pending[index].zoomed = true;
    m_pending[index].zoom = zoom;
  }
}

GLVideo* GLScopeView::surface(int index) const
{
  if (!indexOk(index)) return nullptr;
  makeSurfaces();
  return m_surfaces[index];  // null only while the surfaces are being made
}
