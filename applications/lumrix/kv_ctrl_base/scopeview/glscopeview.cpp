#include "kv_ctrl_base/scopeview/glscopeview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include "kv_ctrl_base/videosurface/glvideo.h"

GLScopeView::GLScopeView(QWidget* parent) : QWidget(parent)
{
  for (int i = 0; i < kSurfaces; ++i) {
    m_surfaces[i] = new GLVideo(i, this);
    m_surfaces[i]->attachWorker(nullptr, nullptr);
    connect(m_surfaces[i], &GLVideo::hoverPoint, this, &GLScopeView::hoverPoint);
  }
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.beginGroup("quadrants");
  if (s.contains("count_quad")) setQuadCount(s.value("count_quad").toInt());
  s.endGroup();
}

GLScopeView::~GLScopeView() = default;

int GLScopeView::visibleFor(int count)
{
  if (count == 3) return 4;  // three small tiles and the large one
  return count < 0 ? 0 : count > kSurfaces ? kSurfaces : count;
}

void GLScopeView::setQuadCount(int n)
{
  m_quadCount = n;
  const int shown = visibleFor(n);
  for (int i = 0; i < kSurfaces; ++i) m_surfaces[i]->setVisible(i < shown);
  layoutSurfaces();
  update();
}

QRect GLScopeView::tileRect(int index) const
{
  QRect r = rect();
  const int w = width(), h = height();
  switch (m_quadCount) {
  case 2:
    if (index == 0)
      r.setRight(r.left() + w / 2);
    else
      r.setLeft(r.right() - w / 2);
    return r;
  case 3:
    // Slots 0 to 2 down the left third, slot 3 over the other two thirds.
    if (index >= 0 && index < 3) return QRect(0, index * (h / 3), w / 3, h / 3);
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
  for (int i = 0; i < kSurfaces; ++i) m_surfaces[i]->setGeometry(tileRect(i));
}

void GLScopeView::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  QPainterPath all;
  all.addRect(QRectF(rect()));
  QPainterPath covered;
  const int shown = visibleFor(m_quadCount);
  for (int i = 0; i < shown; ++i) covered.addRect(QRectF(m_surfaces[i]->geometry()));
  p.setClipPath(all.subtracted(covered), Qt::ReplaceClip);
  p.fillRect(rect(), QColor(255, 255, 255, 255));
}

void GLScopeView::resizeEvent(QResizeEvent*) { layoutSurfaces(); }

void GLScopeView::stopDrawing()
{
  for (GLVideo* s : m_surfaces) s->stopDraw();
}

int GLScopeView::setVideoSize(QString name, int width, int height)
{
  for (GLVideo* s : m_surfaces) s->SetVideoSize(name, width, height);
  return 0;
}

int GLScopeView::setVideoSize(int index, QString name, int width, int height)
{
  if (indexOk(index)) m_surfaces[index]->SetVideoSize(name, width, height);
  return 0;
}

int GLScopeView::createTextures(int index) { return indexOk(index) ? m_surfaces[index]->createTextures() : -1; }

void GLScopeView::bufferSize(int index, int* width, int* height) const
{
  if (!indexOk(index)) return;
  if (width) *width = m_surfaces[index]->bufferWidth();
  if (height) *height = m_surfaces[index]->bufferHeight();
}

void GLScopeView::bufferSize(int* width, int* height) const
{
  for (int i = 0; i < kSurfaces; ++i) bufferSize(i, width, height);
}

void GLScopeView::setZoom(int index, double zoom)
{
  if (indexOk(index)) m_surfaces[index]->setZoom(index, zoom);
}

GLVideo* GLScopeView::surface(int index) const { return indexOk(index) ? m_surfaces[index] : nullptr; }
