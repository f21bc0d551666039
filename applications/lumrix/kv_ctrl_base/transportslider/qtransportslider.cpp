/*
 * Extends QSlider so that a left press off the handle moves the handle under the pointer and keeps
 * it there while dragging. A press on the handle is left to QSlider's own dragging; nativeDrag
 * records which of the two is in force from press to release. Both hit testing and the repaint
 * filter work from the handle rectangle that the style computes.
 */
#include "qtransportslider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace {

// The handle's negative margins let it stand out above and below the thinner groove.
const char kStyleSheet[] =
    "QSlider::groove:horizontal {border: 1px solid #4A708B;background: #C0C0C0;height: 5px;border-radius: "
    "3px;padding-left:-1px;padding-right:-1px;}"
    "QSlider::sub-page:horizontal {background: qlineargradient(x1:0, y1:0.2, x2:1, y2:1, stop:0 #8EDDFB, stop: 1 "
    "#3CC4F7);border: 1px solid #4A708B;height: 10px;border-radius: 2px;}"
    "QSlider::add-page:horizontal {background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0.0 #191919, stop:0.4 "
    "#212121, stop:0.73 #232323, stop:0.9 #1C1C1C, stop:1.0 #262626);border: 0px solid #777;height: "
    "10px;border-radius: 2px;}"
    "QSlider::handle:horizontal {background: qradialgradient(spread:pad, cx:0.5, cy:0.5, radius:0.5, fx:0.5, "
    "fy:0.5, stop:0.6 #262626, stop:0.778409 #45ADED);width: 11px;margin-top: -3px;margin-bottom: "
    "-3px;border-radius: 5px;}"
    "QSlider::handle:horizontal:hover {background: qradialgradient(spread:pad, cx:0.5, cy:0.5, radius:0.5, fx:0.5, "
    "fy:0.5, stop:0.6 #FFFFFF, stop:0.778409 #45ADED);width: 11px;margin-top: -3px;margin-bottom: "
    "-3px;border-radius: 5px;}"
    "QSlider::sub-page:horizontal:disabled {background: #00009C;border-color: #999;}"
    "QSlider::add-page:horizontal:disabled {background: #eee;border-color: #999;}"
    "QSlider::handle:horizontal:disabled {background: #eee;border: 1px solid #aaa;border-radius: 4px;}";

}  // namespace

const char* QTransportSlider::styleSheetText() { return kStyleSheet; }

QTransportSlider::QTransportSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
  init();
}

QTransportSlider::QTransportSlider(QWidget* parent) : QSlider(parent) { init(); }

QTransportSlider::~QTransportSlider() = default;

void QTransportSlider::init()
{
  nativeDrag = true;
  leftDown = false;
  setMouseTracking(true);
  setStyleSheet(QString::fromLatin1(kStyleSheet));
}

void QTransportSlider::setOpacity(double value)
{
  setWindowOpacity(value);
  update();
}

void QTransportSlider::setSymmetricRange(int limit) { setRange(-limit, limit); }

void QTransportSlider::fillOption(QStyleOptionSlider* option) const
{
  // As the base slider fills it for painting.
  initStyleOption(option);
  // Pinned so that the style does not mirror the rectangles; reversal is carried by upsideDown
  // alone, which valueAt() passes on.
  option->direction = Qt::LeftToRight;
}

// Takes the wanted left or top edge of the handle, not its centre. With a groove from 0 to 210, an
// 11 pixel handle and a range of 0 to 100, the edge travels 0 to 200, so 50 gives 25. Points
// beyond either end give the end values.
int QTransportSlider::valueAt(const QPoint& point) const
{
  QStyleOptionSlider option;
  fillOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  int length, first, last, coordinate;
  if (orientation() == Qt::Horizontal) {
    length = handle.width();
    first = groove.x();
    last = groove.right() - length + 1;
    coordinate = point.x();
  } else {
    length = handle.height();
    first = groove.y();
    last = groove.bottom() - length + 1;
    coordinate = point.y();
  }
  return QStyle::sliderValueFromPosition(minimum(), maximum(), coordinate - first, last - first,
                                         option.upsideDown);
}

// Returns false, leaving the event untouched, only for a point on the handle while nativeDrag is
// set.
bool QTransportSlider::jumpTo(QMouseEvent* event)
{
  QStyleOptionSlider option;
  fillOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const QPoint clickOffset = handle.center() - handle.topLeft();
  if (handle.contains(event->pos()) && nativeDrag) {
    return false;
  }
  event->accept();
  // Subtracting half the handle centres it on the pointer: with the 11 pixel handle, a press at 55
  // asks for edge 50.
  const int value = valueAt(event->pos() - clickOffset);
  setSliderPosition(value);
  triggerAction(SliderMove);
  setRepeatAction(SliderNoAction, 500, 50);
  // QSlider emits sliderMoved() itself only while the slider is marked down, which a jump never
  // does, so it is emitted here.
  emit sliderMoved(value);
  return true;
}

QRect QTransportSlider::handleRect() const
{
  QStyleOptionSlider option;
  fillOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void QTransportSlider::sliderChange(SliderChange change)
{
  // The position advances every frame; on a long clip most frames leave
  // the handle (and the filled groove before it) on the same pixels.
  if (change == SliderValueChange) {
    const QRect handle = handleRect();
    // Only the repaint is skipped; valueChanged() does not depend on this call.
    if (handle == shownHandle) return;
    shownHandle = handle;
  } else {
    // A change of range or orientation can alter the picture without moving the handle, so the
    // null rectangle makes the next value repaint.
    shownHandle = QRect();
  }
  QSlider::sliderChange(change);
}

void QTransportSlider::resizeEvent(QResizeEvent* event)
{
  // The remembered pixels belong to the old size.
  shownHandle = QRect();
  QSlider::resizeEvent(event);
}

void QTransportSlider::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) {
    QSlider::mousePressEvent(event);
    return;
  }
  leftDown = true;
  if (jumpTo(event)) {
    // After the jump the handle lies under the pointer; with nativeDrag still set, jumpTo() would
    // refuse the following moves.
    nativeDrag = false;
    return;
  }
  nativeDrag = true;
  QSlider::mousePressEvent(event);
}

void QTransportSlider::mouseMoveEvent(QMouseEvent* event)
{
  // Mouse tracking also delivers moves with no button held; nativeDrag is true then, so they go to
  // QSlider.
  if (!nativeDrag) {
    jumpTo(event);
    return;
  }
  QSlider::mouseMoveEvent(event);
}

void QTransportSlider::mouseReleaseEvent(QMouseEvent* event)
{
  nativeDrag = true;
  leftDown = false;
  // Goes out before QSlider handles the release, so after a native drag receivers still see the
  // slider as down, and sliderReleased() comes later.
  emit snapRelease();
  QSlider::mouseReleaseEvent(event);
}

void QTransportSlider::enterEvent(QEvent* event) { QSlider::enterEvent(event); }

void QTransportSlider::leaveEvent(QEvent* event)
{
  // Keeps the tool tip when a left-button drag strays outside the slider.
  if (!leftDown) {
    QToolTip::hideText();
  }
  QSlider::leaveEvent(event);
}
