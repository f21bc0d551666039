#include "qtimelinetoolwidget.h"

#include <QPainter>

#include "kv_app_base/style/kvtheme.h"

namespace {

void fill(QWidget* w, const QColor& colour)
{
  QPainter painter(w);
  painter.fillRect(w->rect(), colour);
}

constexpr int kChannels = 4;
constexpr int kBarHeight = 32;

}  // namespace

// ---- bar, clip, channel ---------------------------------------------------

QTimeBarQC::QTimeBarQC(QWidget* parent) : QWidget(parent) {}
QTimeBarQC::~QTimeBarQC() = default;
void QTimeBarQC::paintEvent(QPaintEvent*) { fill(this, QColor(65, 65, 65)); }
void QTimeBarQC::resizeEvent(QResizeEvent*) {}

QTimeClipQC::QTimeClipQC(QWidget* parent) : QWidget(parent) {}
void QTimeClipQC::paintEvent(QPaintEvent*) { fill(this, QColor(75, 75, 75)); }
void QTimeClipQC::resizeEvent(QResizeEvent*) {}

QTimeChannelQC::QTimeChannelQC(QWidget* parent) : QWidget(parent) {}
QTimeChannelQC::~QTimeChannelQC() { clipList.clear(); }
void QTimeChannelQC::paintEvent(QPaintEvent*) { fill(this, QColor(85, 85, 85)); }
void QTimeChannelQC::resizeEvent(QResizeEvent*) {}

// ---- timeline ---------------------------------------------------------------

QTimeLineQC::QTimeLineQC(QWidget* parent) : QWidget(parent)
{
  timeBar = new QTimeBarQC(this);
  for (int i = 0; i < kChannels; ++i) channelList.append(new QTimeChannelQC(this));
}

// The list only refers to the channels; their parent deletes them.
QTimeLineQC::~QTimeLineQC() { channelList.clear(); }

void QTimeLineQC::paintEvent(QPaintEvent*) { fill(this, QColor(95, 95, 95)); }

// The bar across the top, then the rows one under another with a
// one-pixel gap, each as high as the bar.
void QTimeLineQC::resizeEvent(QResizeEvent*)
{
  timeBar->setGeometry(0, 0, width(), kBarHeight);
  QRect r = timeBar->geometry();
  const int b = r.height();
  r.translate(0, b);
  for (QTimeChannelQC* channel : channelList) {
    channel->setGeometry(r);
    r.translate(0, b + 1);
  }
}

// ---- viewport ---------------------------------------------------------------

QTimeLineViewPortQC::QTimeLineViewPortQC(QWidget* parent) : QWidget(parent) { line = new QTimeLineQC(this); }
QTimeLineViewPortQC::~QTimeLineViewPortQC() = default;
void QTimeLineViewPortQC::paintEvent(QPaintEvent*) {}

// The timeline is twice as wide as the viewport: its left half shows.
void QTimeLineViewPortQC::resizeEvent(QResizeEvent*) { line->setGeometry(0, 0, 2 * width(), height()); }

// ---- panel ------------------------------------------------------------------

QTimeLineToolWidget::QTimeLineToolWidget(const QString& title, QWidget* owner) : QToolWidget(title, owner)
{
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  view = new QTimeLineViewPortQC(this);
  restoreSettings(true, true);
  setMinimumSize(640 + dpiPadding(), 480);
}

QTimeLineToolWidget::~QTimeLineToolWidget() = default;

void QTimeLineToolWidget::closing() { QToolWidget::closing(); }

// The frame's grey without its dim overlay: the timeline keeps its greys.
void QTimeLineToolWidget::paintEvent(QPaintEvent*) { fill(this, QColor(55, 55, 55)); }

void QTimeLineToolWidget::resizeEvent(QResizeEvent*) { view->setGeometry(0, 0, width(), height()); }
