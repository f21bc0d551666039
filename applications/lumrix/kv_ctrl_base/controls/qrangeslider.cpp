#include "kv_ctrl_base/controls/qrangeslider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "kv_app_base/style/kvtheme.h"

QRangeSlider::QRangeSlider(QWidget* parent) : QWidget(parent)
{
  setMouseTracking(true);
  connect(this, SIGNAL(rangeUpdated()), this, SLOT(onRangeUpdated()));
}

void QRangeSlider::onRangeUpdated() { update(); }

bool QRangeSlider::setRange(int low, int high)
{
  bool clamped = false;
  if (low < minValue) {
    low = minValue;
    clamped = true;
  }
  if (high > maxValue) {
    high = maxValue;
    clamped = true;
  }
  lowValue = low;
  if (high > low) {
    highValue = high;
  } else {
    highValue = low + 1;
    clamped = true;
  }
  emit rangeUpdated();
  return clamped;
}

bool QRangeSlider::setLow(int v)
{
  bool clamped = false;
  if (v < minValue) {
    v = minValue;
    clamped = true;
  }
  lowValue = v;
  emit rangeUpdated();
  return clamped;
}

bool QRangeSlider::setHigh(int v)
{
  bool clamped = false;
  if (v > maxValue) {
    v = maxValue;
    clamped = true;
  }
  highValue = v;
  emit rangeUpdated();
  return clamped;
}

void QRangeSlider::setBounds(int a, int b)
{
  minValue = qMin(a, b);
  maxValue = qMax(a, b);
  if (lowValue < minValue) lowValue = minValue;
  if (highValue > maxValue) highValue = maxValue;
  emit rangeUpdated();
}

void QRangeSlider::setMinimum(int v)
{
  minValue = v;
  if (v >= maxValue) {
    maxValue = v + 1;
    if (highValue > maxValue) highValue = maxValue;
  }
  if (lowValue < minValue) lowValue = minValue;
  emit rangeUpdated();
}

void QRangeSlider::setMaximum(int v)
{
  maxValue = v;
  if (minValue >= v) {
    minValue = v - 1;
    if (lowValue < minValue) lowValue = minValue;
  }
  if (highValue > maxValue) highValue = maxValue;
  emit rangeUpdated();
}

int QRangeSlider::xOf(int v) const
{
  const double span = static_cast<double>(maxValue) - minValue;
  // Equal bounds (setBounds(a, a)) leave no span to divide by: everything
  // stands at the left edge.
  if (span <= 0) return 0;
  return static_cast<int>(width() * ((static_cast<double>(v) - minValue) / span));
}

int QRangeSlider::valueAt(int px) const
{
  const int w = width();
  if (w <= 0) return minValue;
  px = qBound(0, px, w);
  return minValue + static_cast<int>(static_cast<double>(px) / w * (static_cast<double>(maxValue) - minValue));
}

QRect QRangeSlider::lowHandle() const { return QRect(xOf(lowValue), 1, 2, height() - 2); }

QRect QRangeSlider::highHandle() const { return QRect(xOf(highValue) - 2, 1, 2, height() - 2); }

QRect QRangeSlider::body() const
{
  const int left = lowHandle().left() + 2;
  const int right = highHandle().left();
  return QRect(left, 1, qMax(0, right - left), height() - 2);
}

void QRangeSlider::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::white);
  const bool enabled = isEnabled();
  p.setBrush(enabled ? QColor(0, 0, 0) : QColor(60, 60, 60));
  p.drawRect(QRect(0, 1, width() - 1, height() - 3));
  p.setPen(Qt::NoPen);
  p.fillRect(body(), enabled ? rangeColor : QColor(90, 90, 90));
  const QColor handle = enabled ? QColor(255, 255, 255) : QColor(155, 155, 155);
  p.fillRect(lowHandle(), handle);
  p.fillRect(highHandle(), handle);
  kvDrawDim(&p, rect());
}

void QRangeSlider::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->pos();
  if (lowHandle().adjusted(-1, 0, 1, 0).contains(pos)) {
    draggingLow = true;
  } else if (highHandle().adjusted(-1, 0, 1, 0).contains(pos)) {
    draggingHigh = true;
  } else if (body().contains(pos)) {
    draggingRange = true;
    const int v = valueAt(pos.x());
    lowOffset = v - lowValue;
    highOffset = highValue - v;
  }
}

void QRangeSlider::mouseMoveEvent(QMouseEvent* event)
{
  const QPoint pos = event->pos();
  const bool overHandle =
      lowHandle().adjusted(-1, 0, 1, 0).contains(pos) || highHandle().adjusted(-1, 0, 1, 0).contains(pos);
  if (draggingLow || draggingHigh || (!draggingRange && overHandle))
    setCursor(Qt::SizeHorCursor);
  else if (draggingRange || body().contains(pos))
    setCursor(Qt::PointingHandCursor);
  else
    setCursor(Qt::ArrowCursor);
  if (!draggingLow && !draggingHigh && !draggingRange) return;
  int v = valueAt(pos.x());
  if (draggingLow) {
    lowValue = qMin(qMax(v, minValue), highValue - 1);
  } else if (draggingHigh) {
    highValue = qMax(qMin(v, maxValue), lowValue + 1);
  } else {
    v = qMax(v, minValue + lowOffset);
    v = qMin(v, maxValue - highOffset);
    lowValue = v - lowOffset;
    highValue = v + highOffset;
  }
  update();
  emit rangeChanged(lowValue, highValue);
}

void QRangeSlider::mouseReleaseEvent(QMouseEvent*)
{
  if (draggingLow || draggingHigh || draggingRange) {
    draggingLow = draggingHigh = draggingRange = false;
    setCursor(Qt::ArrowCursor);
  }
}

void QRangeSlider::wheelEvent(QWheelEvent* event)
{
  // Alt turns the wheel sideways on some platforms: take either direction.
  const QPoint d = event->angleDelta();
  const int step = (d.y() + d.x()) > 0 ? 1 : -1;
  int low = lowValue, high = highValue;
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & Qt::ControlModifier) {
    if (low + step < high) low += step;
  } else if (mods & Qt::AltModifier) {
    if (high + step > low) high += step;
  } else {
    low += step;
    high += step;
  }
  event->accept();
  if (low < minValue || high > maxValue) return;
  lowValue = low;
  highValue = high;
  update();
  emit rangeChanged(lowValue, highValue);
}
