/*
 * Maps a window of a double range, the base, onto an integer bar: the page step holds the window's
 * width and the value its centre. moveSlider writes a window to the bar and windowOf reads it
 * back, undoing the inversion. The int signals of user moves are caught and sent on as low and
 * high in base units.
 */
#include "kv_ctrl_base/controls/qkvscrollbar.h"

#include <QApplication>
#include <QStyleOptionSlider>

#include <cmath>

#include "kv_app_base/style/kvstyles.h"

namespace {

// Doubles that reach the bar's integers: NaN and values past what an int
// holds would be undefined to convert.
int toInt(double v, bool round)
{
  if (std::isnan(v)) return 0;
  v = qBound(-1e9, v, 1e9);
  return static_cast<int>(round ? std::lround(v) : std::trunc(v));
}

}  // namespace

QKvScrollBar::QKvScrollBar(QWidget* parent) : QScrollBar(parent) { init(); }

QKvScrollBar::QKvScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) { init(); }

QKvScrollBar::QKvScrollBar(double min, double max, Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{
  init();
  setBase(min, max);
  moveSlider(min, max);
}

void QKvScrollBar::init()
{
  // A vertical bar has its minimum at the top, so inverting puts the low end of the base at the
  // bottom.
  inverted = orientation() == Qt::Vertical;
  resolution = 1000000;
  baseMin = 0;
  baseMax = 1;
  moveSlider(0, 1);
  connect(this, SIGNAL(sliderMoved(int)), this, SLOT(catchSliderMoved(int)));
  connect(this, SIGNAL(valueChanged(int)), this, SLOT(catchValueChanged(int)));
  // The style lives as long as the application, as every panel's does.
  QStyle* style = new QBriscaKVStyle;
  style->setParent(qApp);
  setStyle(style);
}

int QKvScrollBar::toBar(double x) const
{
  const double width = baseMax - baseMin;
  // An empty base has one place: the middle of the bar.
  if (width == 0) return resolution / 2;
  return toInt((x - baseMin) / width * resolution, false);
}

double QKvScrollBar::toBase(int i) const { return baseMin + (baseMax - baseMin) * i / resolution; }

void QKvScrollBar::windowOf(int v, double& low, double& high) const
{
  // Mirrors the centre before the half pages are applied, so low stays the lower end in an
  // inverted bar too.
  if (inverted) v = resolution - v;
  low = toBase(v - pageStep() / 2);
  high = toBase(v + pageStep() / 2);
}

void QKvScrollBar::moveSlider(double min, double max)
{
  const double width = baseMax - baseMin;
  const int span = width == 0 ? resolution : toInt((max - min) / width * resolution, true);
  // Placing the window from code must not look like a user's move; the earlier blocking state is
  // put back at the end.
  const bool blocked = blockSignals(true);
  // For base 0 to 4 and window 1 to 2, span is 250000, the range 125000 to 875000 and the position
  // 375000, or 625000 when inverted. The range is set before the value, which Qt clamps to it, so
  // a window reaching past the base is shifted inside.
  setRange(span / 2, resolution - span / 2);
  setSingleStep(qMax(1, span / 200));
  setPageStep(span);
  int position = toBar(min + (max - min) / 2);
  if (inverted) position = resolution - position;
  setValue(position);
  blockSignals(blocked);
}

void QKvScrollBar::setBase(double min, double max)
{
  if (min == baseMin && max == baseMax) return;
  baseMin = min;
  baseMax = max;
  double low, high;
  // Read after the new base is stored: the handle keeps its place and the window scales with the
  // base. A window of 1 to 2 in 0 to 4 becomes 2 to 4 in 0 to 8.
  windowOf(value(), low, high);
  moveSlider(low, high);
}

void QKvScrollBar::setInverted(bool on)
{
  if (on == inverted) return;
  inverted = on;
  double low, high;
  // The flag has already changed, so the handle stays put and the window is mirrored: 1 to 2 in a
  // base of 0 to 4 becomes 2 to 3.
  windowOf(value(), low, high);
  moveSlider(low, high);
}

double QKvScrollBar::lowValue() const
{
  double low, high;
  windowOf(value(), low, high);
  return low;
}

double QKvScrollBar::highValue() const
{
  double low, high;
  windowOf(value(), low, high);
  return high;
}

int QKvScrollBar::extent() const
{
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  return style()->pixelMetric(QStyle::PM_ScrollBarExtent, &opt, this);
}

void QKvScrollBar::catchSliderMoved(int value)
{
  double low, high;
  windowOf(value, low, high);
  emit sliderMoved(orientation(), low, high);
}

void QKvScrollBar::catchValueChanged(int value)
{
  double low, high;
  windowOf(value, low, high);
  emit valueChanged(orientation(), low, high);
}
