/*
 * Shows a position within a range as a filled bar with a handle, and turns left-button presses and
 * drags into seek signals. Position and range share one unit, while `seek` carries the distance
 * from the start of the range. The `active` flag, taken from whether a preview engine exists,
 * gates the fill, the handle and the mouse. During a drag the pointer owns the position, and
 * values set from outside are ignored until release.
 */
#include "qpositionslider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"

namespace {

constexpr int kNameMax = 4095;

// The caller owns the new pixmap; `reload()` and the destructor delete it.
QPixmap* load(const char* folder, const QString& name)
{
  return new QPixmap(readPicture(themeImagePath(QLatin1String(folder), name)));
}

}  // namespace

QPositionSlider::QPositionSlider(QWidget* parent) : QWidget(parent)
{
  setMouseTracking(true);
  if (parent) {
    const QMetaObject* meta = parent->metaObject();
    // The parent may be any widget, so its signals are looked up first; connecting to a missing
    // one would fail with a run-time warning.
    if (meta->indexOfSignal("briscaThemeChanged()") >= 0)
      connect(parent, SIGNAL(briscaThemeChanged()), this, SLOT(onBriscaThemeChanged()));
    if (meta->indexOfSignal("callReposition()") >= 0)
      connect(this, SIGNAL(callReposition()), parent, SIGNAL(callReposition()));
  }
}

QPositionSlider::~QPositionSlider()
{
  delete barPicture;
  delete fillPicture;
  delete handlePicture;
}

void QPositionSlider::setImages(const QString& bar, const QString& fill, const QString& handle, const QString& layout)
{
  barName = bar.left(kNameMax);
  fillName = fill.left(kNameMax);
  handleName = handle.left(kNameMax);
  layoutName = layout.left(kNameMax);
  reload(false);
}

void QPositionSlider::reload(bool themeChange)
{
  delete barPicture;
  barPicture = load("idle", barName);
  delete fillPicture;
  fillPicture = load("select", fillName);
  delete handlePicture;
  handlePicture = load("idle", handleName);
  // The widget takes the size of the bar picture, so the scale of `fillWidth()` and `seekTo()`
  // follows the theme.
  resize(barPicture->size());
  // Starts from the present point, which stays in force when the layout has no entry for this
  // slider.
  QPoint p = point;
  if (getLayoutPoint("slider", layoutName, p)) point = p;
  if (themeChange) emit callReposition();
}

void QPositionSlider::onBriscaThemeChanged() { reload(true); }

void QPositionSlider::setOpacity(double value)
{
  if (value == paintOpacity) return;
  paintOpacity = value;
  update();
}

// Takes a length, not an end: a start of 100 and a length of 40 give the range 100 to 140. The
// current value is not moved into the new range.
void QPositionSlider::setRange(int start, int length)
{
  rangeStart = start;
  rangeEnd = start + length;
  active = g_previewEngine != nullptr;
  update();
}

void QPositionSlider::setValue(int value)
{
  if (dragging || value == current) return;
  current = value;
  update();
}

// Reads the engine state again without a repaint; the new state shows at the next one.
void QPositionSlider::updateActive() { active = g_previewEngine != nullptr; }

void QPositionSlider::seekTo(int x)
{
  const QRect r = rect();
  if (x <= r.left()) {
    // At either end a seek goes out only if the value changes, so dragging on past the edge does
    // not repeat it.
    if (current != rangeStart) {
      current = rangeStart;
      update();
      emit seek(long(current - rangeStart));
    }
  } else if (x >= r.right()) {
    if (current != rangeEnd) {
      current = rangeEnd;
      update();
      emit seek(long(current - rangeStart));
    }
  } else {
    // With a range of 100 to 140 and a width of 200, x = 50 gives 100 + 40 * 0.25 = 110, and the
    // seek carries 10.
    current = rangeStart + int(double(rangeEnd - rangeStart) * (double(x) / double(r.width())));
    update();
    emit seek(long(current - rangeStart));
  }
  // Lets the repaint and other waiting events run during a drag. Further mouse events may come in
  // here and call this method again, so the members are already up to date and nothing follows
  // this line.
  QApplication::processEvents();
}

// Width of the filled part; an empty range has none (and its handle sits
// at the left edge) rather than a division by zero.
int QPositionSlider::fillWidth() const
{
  if (rangeEnd == rangeStart) return 0;
  // The reverse of `seekTo()`: 110 in a range of 100 to 140 fills 50 of 200 pixels. The division
  // must be done in double, as integers would give 0 for values inside the range.
  return int(double(current - rangeStart) / double(rangeEnd - rangeStart) * double(width()));
}

void QPositionSlider::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(paintOpacity);
  if (barPicture && !barPicture->isNull()) painter.drawPixmap(0, 0, *barPicture);
  if (!active) return;
  const int p = fillWidth();
  if (fillPicture && !fillPicture->isNull() && p > 0)
    painter.drawTiledPixmap(QRect(0, 0, p, height()), *fillPicture, QPoint(0, 0));
  if (handlePicture && !handlePicture->isNull()) {
    const int half = handlePicture->width() / 2;
    // Centres the handle on the end of the fill but stops it at the left edge: a handle 16 wide is
    // drawn at 42 for p = 50 and at 0 for p = 5.
    painter.drawPixmap(half < p ? p - half : 0, 0, *handlePicture);
  }
}

void QPositionSlider::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !active) return;
  // Set before seeking, because `seekTo()` processes events, and a `setValue()` arriving there
  // must not move the position.
  dragging = true;
  seekTo(event->pos().x());
}

void QPositionSlider::mouseMoveEvent(QMouseEvent* event)
{
  // Mouse tracking is on, so moves arrive without a button held too. The drag must also have begun
  // with a press on this slider.
  if (!(event->buttons() & Qt::LeftButton) || !dragging || !active) return;
  seekTo(event->pos().x());
}

void QPositionSlider::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !active) return;
  // From here on `setValue()` moves the handle again.
  dragging = false;
  update();
  emit released();
}

void QPositionSlider::enterEvent(QEvent*)
{
  // Asks for the engine directly, so the cursor is right even if `active` has not been refreshed.
  if (g_previewEngine) setCursor(Qt::IBeamCursor);
}

void QPositionSlider::leaveEvent(QEvent*)
{
  if (g_previewEngine) setCursor(Qt::ArrowCursor);
}
