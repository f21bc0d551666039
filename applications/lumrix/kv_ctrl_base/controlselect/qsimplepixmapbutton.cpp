/*
 * Owns one heap pixmap, read in the constructor, replaced by setPixmap and deleted with the
 * button. It is painted unscaled from the top left corner; with a null pixmap only the dim overlay
 * is drawn.
 */
#include "qsimplepixmapbutton.h"

#include <QPainter>
#include <QPixmap>

#include "kv_app_base/style/kvtheme.h"

QSimplePixmapButton::QSimplePixmapButton(const QString& picture, QWidget* parent) : QPushButton(parent)
{
  initLookResources();
  m_picture = new QPixmap(readPicture(picture));
}

QSimplePixmapButton::~QSimplePixmapButton() { delete m_picture; }

void QSimplePixmapButton::setPixmap(const QString& picture)
{
  delete m_picture;
  m_picture = new QPixmap(readPicture(picture));
  update();
}

int QSimplePixmapButton::pixmapWidth() const { return m_picture ? m_picture->width() : 0; }

void QSimplePixmapButton::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  if (m_picture && !m_picture->isNull()) painter.drawPixmap(0, 0, *m_picture);
  kvDrawDim(&painter, rect());
}
