/*
 * Splits left-button dragging between two paths, chosen by baseDrag. A press on the handle goes to
 * QSlider; a press elsewhere goes through jump, which centres the handle on the pointer and clears
 * baseDrag, so that later moves also use jump. Releasing the left button sets baseDrag again, and
 * without that the handle would go on following the bare pointer, because mouse tracking is on.
 */
#include "kv_ctrl_base/controls/qcustomslider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

#include "kv_app_base/style/kvtheme.h"

QCustomSlider::QCustomSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) { init(); }

QCustomSlider::QCustomSlider(QWidget* parent) : QSlider(parent) { init(); }

void QCustomSlider::init()
{
  initLookResources();
  baseDrag = true;
  pressed = false;
  setMouseTracking(true);
  QPalette tips = QToolTip::palette();
  for (QPalette::ColorRole role :
       {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::HighlightedText, QPalette::ToolTipBase})
    tips.setColor(role, QColor(0, 0, 0, 0));
  for (QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Highlight, QPalette::ToolTipText})
    tips.setColor(role, QColor(255, 255, 255));
  // This palette belongs to all tooltips of the application, not just to this slider's.
  QToolTip::setPalette(tips);
  setStyleSheet(withPicturesRead(
      "QSlider::horizontal { min-height: 20; min-width: 116; background: rgba(0,0,0,0); }\n"
      "QSlider::groove:horizontal { margin-left: 3px; background-image: url(:/images/grad_flat.png); }\n"
      "QSlider::handle:horizontal { width: 6px; height: 20px; background-image: url(:/images/slider_knob_flat.png); "
      "background-repeat: no-repeat; background-position: center; }\n"
      "QSlider::sub-page:horizontal { margin-left: 3px; background-image: url(:/images/grad_sub_flat.png); "
      "background-repeat: no-repeat; background-position: left; }\n"));
}

bool QCustomSlider::jump(QMouseEvent* event, bool press)
{
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  const QPoint grab = handle.center() - handle.topLeft();
  if (press && handle.contains(event->pos()) && baseDrag) return false;
  event->accept();
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
  int position, start, span;
  if (orientation() == Qt::Horizontal) {
    position = event->pos().x() - grab.x();
    start = groove.x();
    // Comes to groove width minus handle width, the distance the handle's left edge can travel.
    // With a groove at x 3, 113 wide, and a handle 6 wide, span is 107; a pointer at x 60 gives
    // position 58, offset 55, and value 51 in a range of 0 to 100.
    span = groove.right() - handle.width() + 1 - start;
  } else {
    position = event->pos().y() - grab.y();
    start = groove.y();
    span = groove.bottom() - handle.height() + 1 - start;
  }
  const int v = QStyle::sliderValueFromPosition(minimum(), maximum(), position - start, span, opt.upsideDown);
  setSliderPosition(v);
  // Commits the position to value() even when tracking is off, so the signal below carries the new
  // value.
  triggerAction(SliderMove);
  setRepeatAction(SliderNoAction, 500, 50);
  // Emitted by hand because the base class sends sliderMoved only while the slider is down, a
  // state jump does not set.
  emit sliderMoved(value());
  if (press) baseDrag = false;
  return true;
}

void QCustomSlider::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) {
    QSlider::mousePressEvent(event);
    return;
  }
  pressed = true;
  if (!jump(event, true)) QSlider::mousePressEvent(event);
}

void QCustomSlider::mouseMoveEvent(QMouseEvent* event)
{
  if (!baseDrag) {
    jump(event, false);
    return;
  }
  QSlider::mouseMoveEvent(event);
}

void QCustomSlider::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton) {
    baseDrag = true;
    pressed = false;
  }
  QSlider::mouseReleaseEvent(event);
}

void QCustomSlider::leaveEvent(QEvent* event)
{
  // With the left button held a drag is still going on outside the widget, so its tooltip stays.
  if (!(QApplication::mouseButtons() & Qt::LeftButton)) QToolTip::hideText();
  QSlider::leaveEvent(event);
}
