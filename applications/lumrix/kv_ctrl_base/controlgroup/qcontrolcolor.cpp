/*
 * Draws the three knobs and turns mouse bearings into colours and levels. A press or drag on a
 * wheel reads a pixel of its rendered disc; the colour then passes by signal through the knob,
 * which hands it to the ring and stores it, to the panel, which announces the adjustment that
 * changed. Listeners fetch the scaled components through the panel's getters. The ring's level
 * goes the other way, into the wheel, and tints the swatch without changing the stored colour. In
 * fine-adjust mode the knob grabs the mouse and moves the wheel's marker itself until a right
 * click or the idle timer ends the mode.
 */
#include "kv_ctrl_base/controlgroup/qcontrolcolor.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTimerEvent>

#include <cmath>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controlgroup/qcolorbcg.h"

namespace {

QRectF innerRect(const QWidget* w) { return QRectF(0, 0, w->width(), w->height()).adjusted(1, 1, -1, -1); }

// Bearing of p around c (0 up, 90 right, clockwise), turned by offset and
// mapped into [minimum, maximum); whole degrees.
double angleOf(QPointF p, QPointF c, double minimum, double maximum, double offset, bool mirror)
{
  // Widget y grows downward, hence the -dy below. Up-right by (1, -1) gives atan(1) = 45 and a
  // bearing of 45. The arctangent covers only half a turn, so points on the left, straight below
  // or on the centre itself get 180 added.
  double dx = p.x() - c.x();
  const double dy = p.y() - c.y();
  if (mirror) dx = -dx;
  double a = 0;
  if (dx != 0) a = 90.0 - std::atan(-dy / dx) * 180.0 / M_PI;
  if (dx < 0 || (dx == 0 && dy >= 0)) a += 180.0;
  a += offset;
  while (a < 0) a += 360.0;
  while (a >= 360.0) a -= 360.0;
  // With minimum 0 the factors cancel and the result is whole degrees 0 to 359, also for maximum
  // 270; levelAt needs the values from 270 up to recognise the gap at the bottom.
  return minimum + std::trunc(a * (maximum - minimum) / maximum);
}

// Angles here are Qt's: 0 at three o'clock, counter-clockwise. rimPoint converts a clockwise
// bearing with the mirror and the 90 degree offset, so right, bearing 90, becomes 270 + 90 = 360
// and wraps to 0.
QPointF ellipsePoint(const QRectF& r, double angle)
{
  QPainterPath path(r.center());
  path.arcMoveTo(r, angle);
  return path.currentPosition();
}

// The point of r's ellipse at the bearing of p.
QPointF rimPoint(QPointF p, const QRectF& r) { return ellipsePoint(r, angleOf(p, r.center(), 0, 360, 90, true)); }

// Level 50 gives a clear tint, higher levels a growing white and lower ones a growing black: 75
// gives d = 25, f = 0.5 and alpha 127; 0 and 100 cover fully.
QColor tintOf(int level)
{
  const int d = level - 50;
  const float f = (2.0f * std::abs(d)) / 100.0f;
  const int alpha = static_cast<int>(f * 255);
  return d > 0 ? QColor(255, 255, 255, alpha) : QColor(0, 0, 0, alpha);
}

QConicalGradient hueGradient(QPointF centre)
{
  // Starts at the top and runs counter-clockwise; red stands at both ends so that the seam does
  // not show.
  QConicalGradient g(centre, 90);
  g.setColorAt(0, QColor(255, 0, 0));
  g.setColorAt(0.165, QColor(255, 255, 0));
  g.setColorAt(0.33, QColor(0, 255, 0));
  g.setColorAt(0.495, QColor(0, 255, 255));
  g.setColorAt(0.66, QColor(0, 0, 255));
  g.setColorAt(0.825, QColor(255, 0, 255));
  g.setColorAt(1, QColor(255, 0, 0));
  return g;
}

QRadialGradient whiteFade(const QRectF& r)
{
  // The white is opaque at the centre and gone at the rim, so the strongest hues lie at the edge,
  // where pickAt reads. The radius follows the width alone, which suits a square widget.
  QRadialGradient g(r.center(), static_cast<int>(r.width()) / 2);
  g.setColorAt(0, QColor(255, 255, 255, 255));
  g.setColorAt(1, QColor(255, 255, 255, 0));
  return g;
}

QRegion centredCircle(const QWidget* w)
{
  const int side = std::min(w->width(), w->height());
  return QRegion(w->width() / 2 - side / 2, w->height() / 2 - side / 2, side, side, QRegion::Ellipse);
}

} // namespace

// ---- hue wheel -------------------------------------------------------------

// ---- round dial ------------------------------------------------------------

QRotaryDial::QRotaryDial(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

// Paths and gradients hold absolute widget coordinates, so each new size needs new ones. The mask
// also limits the mouse: clicks in the corners outside the circle go to the widget beneath.
void QRotaryDial::resizeEvent(QResizeEvent*)
{
  buildShapes();
  setMask(centredCircle(this));
}

void QRotaryDial::mousePressEvent(QMouseEvent* e)
{
  if (e->button() == Qt::LeftButton) {
    m_pressed = true;
    pressAt(e->localPos());
  } else if (e->button() == Qt::RightButton) {
    emit toggle(e->pos());
  }
}

void QRotaryDial::mouseMoveEvent(QMouseEvent* e)
{
  if (m_pressed) dragTo(e->localPos());
}

// The release of any button ends the drag, not only that of the left one.
void QRotaryDial::mouseReleaseEvent(QMouseEvent*)
{
  m_pressed = false;
  released();
}

// ---- hue wheel ---------------------------------------------------------------

QRotaryColorWheel::QRotaryColorWheel(QWidget* parent) : QRotaryDial(parent) {}

// Must run again after each change of size, as the wheel's resizeEvent does not call it;
// QRotaryKnob::setGeometry does. pickAt and selectColor read this image, not the screen, so swatch
// and marker never disturb them.
void QRotaryColorWheel::renderHueDisc()
{
  // The image covers the whole widget so that every rim point read by a pick
  // lies inside it, on every side.
  if (width() <= 2 || height() <= 2) {
    m_disc = QImage();
    return;
  }
  const QRectF r = innerRect(this);
  m_disc = QImage(size(), QImage::Format_ARGB32);
  // A new QImage holds undefined pixels; the alpha test in pickAt relies on clear ones outside the
  // disc.
  m_disc.fill(Qt::transparent);
  QPainter p(&m_disc);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hueGradient(r.center()));
  p.drawEllipse(r);
  p.setBrush(whiteFade(r));
  p.drawEllipse(r);
}

void QRotaryColorWheel::buildShapes()
{
  const QRectF r = innerRect(this);
  m_discPath = std::make_unique<QPainterPath>();
  m_discPath->addEllipse(r);
  m_whiteFade = whiteFade(r);
  m_hue = hueGradient(r.center());
  // The swatch is inset by five pixels, which leaves a band of the hue disc visible around it.
  const QRectF s = r.adjusted(5, 5, -5, -5);
  m_swatchPath = std::make_unique<QPainterPath>();
  m_swatchPath->addEllipse(s);
  const int radius = static_cast<int>(s.width()) / 2;
  m_gloss = QRadialGradient(QPointF(s.center().x() - 8, s.center().y() - 10), radius);
  m_gloss.setColorAt(0, QColor(255, 255, 255, 190));
  m_gloss.setColorAt(0.35, QColor(255, 255, 255, 20));
  m_gloss.setColorAt(1, QColor(255, 255, 255, 0));
  m_rimShade = QRadialGradient(QPointF(s.center().x() - 3, s.center().y() - 3), radius);
  m_rimShade.setColorAt(0, QColor(0, 0, 0, 0));
  m_rimShade.setColorAt(0.7, QColor(0, 0, 0, 20));
  m_rimShade.setColorAt(0.8, QColor(0, 0, 0, 40));
  m_rimShade.setColorAt(1, QColor(0, 0, 0, 110));
}

// Only the bearing of the point counts, not its distance from the centre. A pick that fails one of
// the tests leaves colour and marker as they were and emits nothing.
void QRotaryColorWheel::pickAt(QPointF point)
{
  // The rim is read three pixels in: a whole pixel there is inside the
  // disc's antialiased edge at every bearing, so no bearing is lost to it.
  const QRectF r = QRectF(0, 0, width(), height()).adjusted(3, 3, -3, -3);
  const QPointF q = rimPoint(point, r);
  const int x = static_cast<int>(q.x()), y = static_cast<int>(q.y());
  if (!m_disc.valid(x, y)) return;
  const QColor c = m_disc.pixelColor(x, y);
  if (!c.isValid() || c.alpha() != 255) return;
  // Passes over colours whose blue is within 10 of the mean of red and green: (200, 200, 200)
  // differs by 0 and is dropped, (255, 0, 0) by 127 and is kept.
  if (std::abs((c.red() + c.green()) / 2 - c.blue()) < 10) return;
  if (c.red() == 0 && c.green() == 0 && c.blue() == 0) return;
  m_color = c;
  // The marker keeps the pointer's own position, which a drag can carry outside the disc;
  // clampMarker brings it back.
  m_marker = point.toPoint();
  emit updated(c);
  update();
}

// A marker farther from the centre than half the width moves to the rim at its own bearing, two
// pixels in. That lies within the limit, so clamping again changes nothing.
void QRotaryColorWheel::clampMarker()
{
  const QRectF r = QRectF(0, 0, width(), height()).adjusted(2, 2, -2, -2);
  const QPointF d = QPointF(m_marker) - r.center();
  if (std::hypot(d.x(), d.y()) > static_cast<double>(width() / 2)) {
    const QPointF q = rimPoint(m_marker, r);
    m_marker = QPoint(static_cast<int>(q.x()), static_cast<int>(q.y()));
  }
}

// Searches the disc column by column for exactly this opaque colour and takes the first match.
// Without a match nothing changes and no signal goes out.
void QRotaryColorWheel::selectColor(int red, int green, int blue)
{
  const QRgb want = qRgba(red, green, blue, 255);
  for (int x = 0; x < m_disc.width(); ++x)
    for (int y = 0; y < m_disc.height(); ++y)
      if (m_disc.pixel(x, y) == want) {
        m_color = QColor(red, green, blue);
        // Slots connected directly run before the marker moves, so marker() still gives them the
        // old place.
        emit updated(m_color);
        m_marker = QPoint(x, y);
        update();
        return;
      }
}

void QRotaryColorWheel::setLevel(int level)
{
  m_level = level;
  update();
}

void QRotaryColorWheel::setOverlay(bool on)
{
  m_overlay = on;
  update();
}

void QRotaryColorWheel::paintEvent(QPaintEvent*)
{
  // A paint may come before any resize has built the paths, which would be null below.
  if (!m_discPath) buildShapes();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.fillPath(*m_discPath, m_hue);
  p.fillPath(*m_discPath, m_whiteFade);
  if (m_overlay) {
    // An invalid QColor would fill as black, so until the first pick a clear colour stands in for
    // it.
    p.fillPath(*m_swatchPath, m_color.isValid() ? m_color : QColor(0, 0, 0, 0));
    p.fillPath(*m_swatchPath, tintOf(m_level));
    p.fillPath(*m_swatchPath, m_gloss);
    p.fillPath(*m_swatchPath, m_rimShade);
  }
  clampMarker();
  const int x = m_marker.x(), y = m_marker.y();
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(x - 4, y, x - 2, y);
  p.drawLine(x + 2, y, x + 4, y);
  p.drawLine(x, y - 4, x, y - 2);
  p.drawLine(x, y + 2, x, y + 4);
}

// The marker returns to the centre while the picked colour stays.
void QRotaryColorWheel::resizeEvent(QResizeEvent* e)
{
  QRotaryDial::resizeEvent(e);
  m_marker = QPoint(width() / 2, height() / 2);
}

// Clamps at once, so that nudges and fine drags, which start from marker(), begin inside the disc.
void QRotaryColorWheel::released()
{
  clampMarker();
  update();
}

// ---- level ring ------------------------------------------------------------

QRotaryGrayMap::QRotaryGrayMap(QWidget* parent) : QRotaryDial(parent) {}

void QRotaryGrayMap::buildShapes()
{
  const QRectF r = innerRect(this);
  m_ring = QConicalGradient(r.center(), 90);
  m_ring.setColorAt(0, Qt::black);
  m_ring.setColorAt(0.3, Qt::white);
  m_ring.setColorAt(0.75, Qt::white);
  m_ring.setColorAt(1, Qt::black);
  m_scalePath = std::make_unique<QPainterPath>(r.center());
  // Runs clockwise from lower left over the top to lower right, 270 degrees. The wedge below fills
  // the remaining quarter, less two degrees at each side.
  m_scalePath->arcTo(r, 225, -270);
  m_scalePath->closeSubpath();
  m_wedgePath = std::make_unique<QPainterPath>(r.center());
  m_wedgePath->arcTo(r, 227, 86);
  m_wedgePath->closeSubpath();
}

// The level is taken unchecked; nudgeLevel keeps to 0..100 before calling. With announce false the
// wheel's tint is not told.
void QRotaryGrayMap::setLevel(int level, bool announce)
{
  m_level = level;
  if (announce) emit updated(level);
  update();
}

void QRotaryGrayMap::setColor(const QColor& color)
{
  m_color = color;
  update();
}

// The offset 135 puts lower left at 0, up at 135 and lower right at 270. Right, bearing 90, gives
// 225 and so level 83. In the gap, 270 to 314 becomes level 100 and 315 to 359 level 0.
int QRotaryGrayMap::levelAt(QPointF point) const
{
  double x = angleOf(point, QRectF(0, 0, width(), height()).center(), 0, 270, 135, false);
  if (x >= 270 && x < 315) x = 270;
  if (x >= 315 && x <= 360) x = 0;
  return static_cast<int>(x / 270.0 * 100.0);
}

void QRotaryGrayMap::paintEvent(QPaintEvent*)
{
  if (!m_scalePath) buildShapes();
  const QRectF r = innerRect(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.fillPath(*m_scalePath, m_ring);
  p.fillPath(*m_wedgePath, m_color);
  p.fillPath(*m_wedgePath, tintOf(m_level));

  const QRectF r2 = r.adjusted(4, 4, -4, -4);
  QFont font("Times", 15);
  QPainterPath signs;
  signs.addText(ellipsePoint(r2, 222.5) - QPointF(4, 0), font, "-");
  signs.addText(ellipsePoint(r2, 316.5) - QPointF(5, 0), font, "+");
  p.setPen(QPen(QColor(127, 127, 127), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(127, 127, 127));
  p.drawPath(signs);

  // The inverse of levelAt in Qt's angles: level 0 gives 225, 50 gives 90 (up), 100 gives -45. The
  // needle's inner end stays just outside the wheel, which would otherwise cover it.
  const double a = 225.0 - 270.0 * m_level / 100.0;
  const QPointF outer = ellipsePoint(r.adjusted(3, 3, -3, -3), a);
  const QPointF inner = ellipsePoint(r.adjusted(11, 11, -11, -11), a);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 0, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(inner, outer);
}

void QRotaryGrayMap::pressAt(QPointF point)
{
  m_level = levelAt(point);
  update();
}

void QRotaryGrayMap::dragTo(QPointF point)
{
  m_level = levelAt(point);
  update();
  emit updated(m_level);
}

// ---- knob ------------------------------------------------------------------

QRotaryKnob::QRotaryKnob(QWidget* parent) : QWidget(parent)
{
  // The ring is created first so that the wheel, a later sibling, lies on top of its middle.
  m_ring = new QRotaryGrayMap(this);
  m_ring->setObjectName("gray_map");
  m_wheel = new QRotaryColorWheel(this);
  m_wheel->setObjectName("color_wheel");
  m_wheel->renderHueDisc();
  // Installs the default clock; setOverlay calls m_clock, and an empty std::function would throw.
  setClock({});
  connect(m_wheel, SIGNAL(updated(QColor)), this, SLOT(onColorChanged(QColor)));
  connect(m_wheel, SIGNAL(toggle(QPoint)), this, SLOT(toggleOverlay(QPoint)));
  connect(m_ring, SIGNAL(updated(long)), this, SLOT(grayscaleChanged(long)));
  connect(m_ring, SIGNAL(toggle(QPoint)), this, SLOT(toggleOverlay(QPoint)));
}

// An empty clock selects the built-in one. The lambda shares ownership of the timer, so it lives
// as long as any copy of the function. The last activity time is not converted to the new clock.
void QRotaryKnob::setClock(Clock clock)
{
  if (clock) {
    m_clock = std::move(clock);
    return;
  }
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  m_clock = [started] { return started->elapsed(); };
}

void QRotaryKnob::setTitle(const QString& text)
{
  m_title = text;
  update();
}

void QRotaryKnob::addEnableBox()
{
  if (m_enableBox) return;
  m_enableBox = new QCheckBox(QString(), this);
  m_enableBox->setChecked(false);
  m_enableBox->setGeometry(4, 2, 16, 16);
}

// A knob without a box counts as enabled.
bool QRotaryKnob::isEnabledChecked() const { return !m_enableBox || m_enableBox->isChecked(); }

QColor QRotaryKnob::color() const { return m_color; }

// Hides QWidget::setGeometry, which is not virtual: a call through a QWidget pointer, as a layout
// makes, would not place ring and wheel. For 158 by 174 the ring becomes 150 square at (4, 22),
// below the title, and the wheel 122 square at (18, 36).
void QRotaryKnob::setGeometry(int x, int y, int width, int height)
{
  QWidget::setGeometry(x, y, width, height);
  if (m_enableBox) m_enableBox->setGeometry(4, 2, 16, 16);
  const int s = std::min(width, height);
  const QRect ring = QRect(0, 18, s, s).adjusted(4, 4, -4, -4);
  m_ring->setGeometry(ring);
  m_wheel->setGeometry(ring.adjusted(14, 14, -14, -14));
  m_wheel->renderHueDisc();
}

// True is the normal mode, in which ring and wheel take the mouse; false is fine-adjust, in which
// the knob grabs it and the idle timer runs. A timer still running is killed in both cases, so
// repeated calls never leave two.
void QRotaryKnob::setOverlay(bool on)
{
  m_overlay = on;
  m_wheel->setOverlay(on);
  m_ring->update();
  if (on) {
    if (m_timerId != -1) killTimer(m_timerId);
    m_timerId = -1;
    m_dragging = false;
    // Releases only its own grab, so that another knob in fine-adjust keeps the mouse.
    if (mouseGrabber() == this) releaseMouse();
    unsetCursor();
    setMouseTracking(false);
    m_ring->setMouseTracking(true);
    m_wheel->setMouseTracking(true);
  } else {
    m_ring->setMouseTracking(false);
    m_wheel->setMouseTracking(false);
    setMouseTracking(true);
    grabMouse(Qt::OpenHandCursor);
    setCursor(Qt::OpenHandCursor);
    if (m_timerId != -1) killTimer(m_timerId);
    m_timerId = startTimer(1000, Qt::CoarseTimer);
  }
  // Idle time counts from the change of mode, not from an older mouse event.
  m_lastActivity = m_clock();
}

void QRotaryKnob::onColorChanged(QColor rgb)
{
  m_ring->setColor(rgb);
  // Stored before the signal, because listeners read the colour back through the panel's getters.
  m_color = rgb;
  update();
  emit colorChanged(this, rgb);
}

void QRotaryKnob::grayscaleChanged(long value) { m_wheel->setLevel(static_cast<int>(value)); }

void QRotaryKnob::toggleOverlay(QPoint) { setOverlay(!m_overlay); }

// Only the sign of step matters, and 0 counts as negative. One pixel turns the bearing far near
// the centre but only about a degree at a radius of 60.
void QRotaryKnob::nudgeX(int step)
{
  QPoint m = m_wheel->marker();
  m.rx() += step > 0 ? 1 : -1;
  m_wheel->pickAt(m);
  m_wheel->clampMarker();
}

void QRotaryKnob::nudgeY(int step)
{
  QPoint m = m_wheel->marker();
  // A positive step moves up, which is a smaller y.
  m.ry() += step > 0 ? -1 : 1;
  m_wheel->pickAt(m);
  m_wheel->clampMarker();
}

void QRotaryKnob::nudgeLevel(int step)
{
  const int level = m_ring->level() + (step > 0 ? 1 : -1);
  // A step past either end is dropped without a signal.
  if (level >= 0 && level <= 100) m_ring->setLevel(level, true);
}

void QRotaryKnob::paintEvent(QPaintEvent*)
{
  if (m_title.isEmpty()) return;
  QFont font = getThemeFont("normal", 12);
  font.setStyleStrategy(QFont::ForceOutline);
  const QFontMetrics fm(font);
  QPainterPath path;
  path.addText(width() / 2 - fm.horizontalAdvance(m_title) / 2, fm.height() - 4, font, m_title);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.fillPath(path, QColor(35, 225, 215));
}

void QRotaryKnob::timerEvent(QTimerEvent* e)
{
  if (e->timerId() != m_timerId) {
    QWidget::timerEvent(e);
    return;
  }
  // Checked once a second, so the mode ends about five to six seconds after the last mouse event.
  if (!m_overlay && m_clock() - m_lastActivity >= kIdleLimitMs) setOverlay(true);
}

void QRotaryKnob::touch() { m_lastActivity = m_clock(); }

void QRotaryKnob::mousePressEvent(QMouseEvent* e)
{
  touch();
  if (m_overlay) return;
  if (e->button() == Qt::LeftButton) {
    m_dragging = true;
    m_lastDrag = e->pos();
    setCursor(Qt::ClosedHandCursor);
  } else if (e->button() == Qt::RightButton) {
    setOverlay(true);
  }
}

void QRotaryKnob::mouseMoveEvent(QMouseEvent* e)
{
  touch();
  if (m_overlay || !m_dragging) return;
  setCursor(Qt::ClosedHandCursor);
  const int dx = e->pos().x() - m_lastDrag.x();
  const int dy = e->pos().y() - m_lastDrag.y();
  QPoint m = m_wheel->marker();
  bool moved = false;
  // Each axis needs four pixels of travel for one marker step. From 100, a move to 103 does
  // nothing and keeps the reference, so 104 then steps once; a jump of 20 also gives one step.
  if (std::abs(dx) > 3) {
    m.rx() += dx > 0 ? 1 : -1;
    m_lastDrag.setX(e->pos().x());
    moved = true;
  }
  if (std::abs(dy) > 3) {
    m.ry() += dy > 0 ? 1 : -1;
    m_lastDrag.setY(e->pos().y());
    moved = true;
  }
  if (moved) {
    m_wheel->pickAt(m);
    m_wheel->clampMarker();
  }
}

void QRotaryKnob::mouseReleaseEvent(QMouseEvent*)
{
  touch();
  if (m_overlay) return;
  m_dragging = false;
  setCursor(Qt::OpenHandCursor);
}

// ---- panel -----------------------------------------------------------------

QControlColor::QControlColor(QWidget* parent) : QWidget(parent)
{
  const QString names[3] = {tr("Brightness"), tr("Contrast"), tr("Gamma")};
  for (int i = 0; i < 3; ++i) {
    m_knobs[i] = new QRotaryKnob(this);
    // onValueChanged tells the knobs apart by these object names, so the two places must be
    // changed together.
    m_knobs[i]->setObjectName(names[i]);
    m_knobs[i]->setTitle(names[i]);
    m_knobs[i]->setOverlay(true);
  }
  // The only box on the panel: its state is the switch reported for all three adjustments.
  m_knobs[0]->addEnableBox();
  for (QRotaryKnob* k : m_knobs)
    connect(k, SIGNAL(colorChanged(QWidget*, QColor)), this, SLOT(onValueChanged(QWidget*, QColor)));
}

// The signals carry the panel, not the colour; receivers ask its getters for the values.
void QControlColor::onValueChanged(QWidget* control, QColor)
{
  if (!control) return;
  const QString name = control->objectName();
  if (name.contains("Brightness"))
    emit changedBrightness(this);
  else if (name.contains("Contrast"))
    emit changedContrast(this);
  else if (name.contains("Gamma"))
    emit changedGamma(this);
}

// Null pointers are skipped, so a caller can ask for single values. Until a first pick the colour
// is invalid and the components read 0, while alpha is 1 either way. A component of 255 gives
// about 0.5 for scale 511, 1.0 for 255 and 2.55 for 100.
void QControlColor::readOut(const QRotaryKnob* knob, double scale, bool* enabled, float* red, float* green,
                            float* blue, float* alpha) const
{
  const QColor c = knob->color();
  const bool valid = c.isValid();
  if (enabled) *enabled = m_knobs[0]->isEnabledChecked();
  if (red) *red = valid ? static_cast<float>(c.red() / scale) : 0.0f;
  if (green) *green = valid ? static_cast<float>(c.green() / scale) : 0.0f;
  if (blue) *blue = valid ? static_cast<float>(c.blue() / scale) : 0.0f;
  if (alpha) *alpha = 1.0f;
}

void QControlColor::getBrightness(bool* enabled, float* red, float* green, float* blue, float* alpha) const
{
  readOut(m_knobs[0], 511.0, enabled, red, green, blue, alpha);
}

void QControlColor::getContrast(bool* enabled, float* red, float* green, float* blue, float* alpha) const
{
  readOut(m_knobs[1], 255.0, enabled, red, green, blue, alpha);
}

void QControlColor::getGamma(bool* enabled, float* red, float* green, float* blue, float* alpha) const
{
  readOut(m_knobs[2], 100.0, enabled, red, green, blue, alpha);
}

void QControlColor::values(QColorBCG& r) const { getBrightness(&r.enabled, &r.red, &r.green, &r.blue, &r.alpha); }

void QControlColor::contrastValues(QColorBCG& r) const
{
  getContrast(&r.enabled, &r.red, &r.green, &r.blue, &r.alpha);
}

void QControlColor::gammaValues(QColorBCG& r) const { getGamma(&r.enabled, &r.red, &r.green, &r.blue, &r.alpha); }

void QControlColor::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(10, 10, 10));
}

// The height alone sets the knob size; a narrow panel lets the outer knobs run over its sides. For
// 900 by 200, k is 158 and x0 is 213, so the knobs start at 183, 371 and 559. The shift by 30 is
// half of the two gaps, which keeps the row centred.
void QControlColor::resizeEvent(QResizeEvent*)
{
  const int W = width(), H = height();
  const QRect first = QRect(0, 0, H, H).adjusted(6, 12, -36, -14);
  const int k = first.width();
  const int x0 = (W - 3 * k) / 2;
  for (int i = 0; i < 3; ++i) m_knobs[i]->setGeometry(x0 - 30 + i * (k + 30), 12, k, first.height());
}
