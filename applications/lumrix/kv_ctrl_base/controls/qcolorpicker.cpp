/*
 * Shows an enlarged square of a private picture copy in a window that a timer keeps centred on the
 * pointer. start and updateFrame store the copy, follow moves the window and ends picking once the
 * pointer leaves the area, and paintEvent draws what sourceSquare selects. Without both targets
 * set there is no area limit. Any mouse button ends picking, but only the left one reports a
 * colour first.
 */
#include "kv_ctrl_base/controls/qcolorpicker.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "kv_app_base/least/appengine.h"

namespace {

// One source serves all pickers; while it is empty, pointerPosition asks the real cursor.
std::function<QPoint()>& pointerSource()
{
  static std::function<QPoint()> source;
  return source;
}

QPoint pointerPosition() { return pointerSource() ? pointerSource()() : QCursor::pos(); }

}  // namespace

void QColorPicker::setPointerSource(std::function<QPoint()> source) { pointerSource() = std::move(source); }

QColorPicker::QColorPicker()
    : QFrame(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint)
{
  setAttribute(Qt::WA_TranslucentBackground);
  // Together with NoFocus this leaves the keyboard focus where it was when the magnifier appears.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setFixedSize(pickerSize, pickerSize);
  timer = new QTimer(this);
  // The timer also runs while the window is hidden; checkPosition ignores those ticks.
  timer->setInterval(20);
  connect(timer, SIGNAL(timeout()), this, SLOT(checkPosition()));
  timer->start();
}

QColorPicker::~QColorPicker() = default;

void QColorPicker::setTargets(QWidget* area, QWidget* picture)
{
  areaWidget = area;
  pictureWidget = picture;
}

void QColorPicker::takePicture(const QImage& picture)
{
  QImage copy = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < copy.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
    // Sets alpha to 255 and keeps the colour: 0x00204060 becomes 0xFF204060. scanLine has detached
    // the copy, so the caller's image is not changed.
    for (int x = 0; x < copy.width(); ++x) line[x] |= 0xFF000000u;
  }
  image.reset(new QImage(copy));
}

void QColorPicker::start(const QImage& picture)
{
  if (!g_previewEngine) return;
  takePicture(picture);
  // A pointer already outside the area ends picking at once: nothing to show.
  if (follow()) show();
}

void QColorPicker::updateFrame(const QImage& picture)
{
  if (!g_previewEngine) return;
  takePicture(picture);
  update();
}

void QColorPicker::showAtCursor()
{
  if (!g_previewEngine) return;
  // After stopPicking there is no image, so only the frame is drawn until updateFrame brings one.
  if (follow()) show();
}

void QColorPicker::stopPicking()
{
  hide();
  image.reset();
  setCursor(Qt::ArrowCursor);
}

void QColorPicker::checkPosition()
{
  if (g_previewEngine && isVisible()) follow();
}

bool QColorPicker::follow()
{
  setCursor(Qt::CrossCursor);
  const QPoint pos = pointerPosition();
  // An unmoved pointer needs no move or repaint; new pictures are repainted by updateFrame.
  if (pos == lastPosition) return true;
  QPoint corner = pos - QPoint(pickerSize / 2, pickerSize / 2);
  if (areaWidget && pictureWidget) {
    QRect area = areaWidget->geometry();
    // Limits the area to the picture's height. The pointer position is global, and geometry() is
    // in the same coordinates when the area is a top-level window.
    area.setBottom(area.top() + pictureWidget->height());
    if (pos.x() < area.left() || pos.x() > area.right() || pos.y() < area.top() || pos.y() > area.bottom()) {
      // Not kept as the last position: showing again here stops again.
      stopPicking();
      return false;
    }
    if (corner.x() < area.left())
      corner.setX(area.left());
    else if (corner.x() > area.right() - pickerSize)
      corner.setX(area.right() - pickerSize);
    if (corner.y() < area.top())
      corner.setY(area.top());
    else if (corner.y() > area.bottom() - pickerSize)
      corner.setY(area.bottom() - pickerSize);
  }
  lastPosition = pos;
  move(corner);
  update();
  return true;
}

QRect QColorPicker::sourceSquare() const
{
  if (!image) return QRect();
  const QPoint pointer = pointerPosition();
  const QPoint p = pictureWidget ? pictureWidget->mapFromGlobal(pointer) : pointer;
  // At zoom 6 half is 60 and span 121. With a picture 1920 wide and the pointer at x 1900, sx
  // starts at 1840 and is pulled back to 1799, so the square ends at the picture's edge.
  const int half = (pickerSize - 4) / zoomFactor;
  const int span = 2 * half + 1;
  int sx = qMax(0, p.x() - half);
  int sy = qMax(0, p.y() - half);
  if (sx + span > image->width()) sx = image->width() - span;
  if (sy + span > image->height()) sy = image->height() - span;
  // A picture smaller than the square starts at its own corner.
  return QRect(qMax(0, sx), qMax(0, sy), span, span);
}

void QColorPicker::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setBrush(Qt::NoBrush);
  p.setPen(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.setPen(Qt::white);
  p.drawRect(rect().adjusted(1, 1, -2, -2));
  if (!image) return;
  p.drawImage(QRect(2, 2, pickerSize - 5, pickerSize - 5), *image, sourceSquare());
}

void QColorPicker::wheelEvent(QWheelEvent* event)
{
  const QPoint d = event->angleDelta();
  // Each wheel event changes the zoom by 2 within 4 to 24; a larger zoom gives a smaller source
  // square.
  if (d.y() + d.x() <= 0)
    zoomFactor = qMax(4, zoomFactor - 2);
  else
    zoomFactor = qMin(24, zoomFactor + 2);
  event->accept();
  update();
}

void QColorPicker::mousePressEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton) {
    // The colour is read from the magnified view as painted, so this must come before stopPicking
    // drops the image. The signal passes a reference to a local, valid only during the emit.
    const QImage shown = grab().toImage();
    QColor colour = shown.pixelColor(event->pos());
    colour.setAlpha(255);
    emit colorPicked(colour);
  }
  stopPicking();
}
