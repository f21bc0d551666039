/*
 * Centres a picture on an optional glass plate and keeps its path, so that each scaling starts
 * from a fresh read and not from a pixmap already shrunk. setImage and resizeEvent apply the same
 * width limit; setActive(false) leaves the plate out and still draws the picture.
 */
#include "kv_ctrl_base/controls/qimagebutton.h"

#include <QPainter>
#include <QResizeEvent>

#include "kv_app_base/style/kvpaint.h"
#include "kv_app_base/style/kvtheme.h"

QImageButton::QImageButton(const QString& path, QWidget* parent) : QPushButton(parent), imagePath(path)
{
  initLookResources();
  // Kept at full size here; a later resize or setImage scales it down.
  image.reset(new QPixmap(readPicture(path)));
}

void QImageButton::setImage(const QString& path)
{
  imagePath = path;
  image.reset(new QPixmap(readPicture(path)));
  // In a button 48 wide a 64 by 32 picture becomes 40 by 20. At a width of 8 or less no scaling is
  // tried.
  if (image->width() > width() - 8 && width() - 8 > 0)
    image.reset(new QPixmap(image->scaledToWidth(width() - 8, Qt::FastTransformation)));
  update();
}

void QImageButton::setSelected(bool on)
{
  selected = on;
  update();
}

void QImageButton::setActive(bool on)
{
  active = on;
  update();
}

void QImageButton::resizeEvent(QResizeEvent* event)
{
  QPushButton::resizeEvent(event);
  const QPixmap fresh(readPicture(imagePath));
  const int w = event->size().width() - 8;
  // A picture that fits keeps the scaling it has.
  if (fresh.width() > w && w > 0) {
    image.reset(new QPixmap(fresh.scaledToWidth(w, Qt::FastTransformation)));
    update();
  }
}

void QImageButton::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  if (active) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRect(1, 1, width() - 2, height() - 2), 3, 3);
    paintGlass(&p, this, selected ? QColor(35, 225, 215) : QColor(90, 90, 90), 0.5, true, 3);
  }
  if (image && !image->isNull())
    p.drawPixmap((width() - image->width()) / 2, (height() - image->height()) / 2, *image);
  kvDrawDim(&p, rect());
}
