/*
 * Scrolls areas by mouse through an event filter on their viewports, with one record per viewport
 * for its state and velocity. Presses, moves and releases are swallowed and drive the states: Idle
 * turns to Dragging once the pointer has gone far enough, a release starts Coasting, and a press
 * during that gives Caught. One ticker, shared by all records, moves the Coasting and Caught ones
 * and stops when none is moving. A click is held back until its release, then posted again as two
 * new events that the filter lets through.
 */
#include "flickcharm.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimerEvent>

#include "kvlog.h"

struct FlickCharm::Record {
  State state = Idle;
  QWidget* scrollArea = nullptr;
  QPoint pressPos, lastPos;
  // Pixels per second, positive to the right and down.
  QPoint velocity;
  qint64 sampleAt = 0;
  // Addresses of posted events that have yet to pass the filter; they are compared, not
  // dereferenced.
  QList<QEvent*> replayed;
  // Time of the catching press or of the last move since; tick() measures the hold from it.
  qint64 catchAt = 0;
  // While false, the next updateVelocity() only notes time and position, so the pause between two
  // gestures is not measured as movement.
  bool hasSample = false;
  bool catchPending = false;
};

namespace {

qint64 steadyMs()
{
  static QElapsedTimer t = [] {
    QElapsedTimer e;
    e.start();
    return e;
  }();
  return t.elapsed();
}

int clampTo(int v, int limit) { return std::max(-limit, std::min(limit, v)); }

// Brings v towards zero by ms without crossing it: (100, 15) gives 85, (-10, 15) gives 0.
int decelerate(int v, int ms) { return v > 0 ? std::max(0, v - ms) : std::min(0, v + ms); }

// Zero agrees with either sign, so a purely vertical move does not cancel a horizontal velocity.
bool sameSign(int a, int b) { return a == 0 || b == 0 || (a > 0) == (b > 0); }

bool isClick(QPoint a, QPoint b) { return std::abs(a.x() - b.x()) <= 12 && std::abs(a.y() - b.y()) <= 12; }

} // namespace

FlickCharm::FlickCharm(QObject* parent) : QObject(parent), m_clock(steadyMs) {}

FlickCharm::~FlickCharm()
{
  // Replayed events belong to the event queue, not to the records.
  qDeleteAll(m_records);
}

void FlickCharm::activateOn(QWidget* widget)
{
  auto* area = qobject_cast<QAbstractScrollArea*>(widget);
  if (!area) {
    ErrOut("FlickCharm only works on QAbstractScrollArea (and derived classes)\n");
    ErrOut("or QWebView (and derived classes)\n");
    return;
  }
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QWidget* viewport = area->viewport();
  viewport->installEventFilter(this);
  area->installEventFilter(this);
  // A second activation replaces the record with a fresh one; without the delete the old one would
  // leak.
  delete m_records.take(viewport);
  auto* r = new Record;
  r->scrollArea = area;
  m_records.insert(viewport, r);
}

void FlickCharm::deactivateFrom(QWidget* widget)
{
  auto* area = qobject_cast<QAbstractScrollArea*>(widget);
  if (!area) return;
  QWidget* viewport = area->viewport();
  viewport->removeEventFilter(this);
  area->removeEventFilter(this);
  delete m_records.take(viewport);
}

FlickCharm::Record* FlickCharm::recordOf(QWidget* area) const
{
  auto* a = qobject_cast<QAbstractScrollArea*>(area);
  return a ? m_records.value(a->viewport(), nullptr) : nullptr;
}

FlickCharm::State FlickCharm::state(QWidget* area) const
{
  const Record* r = recordOf(area);
  return r ? r->state : Idle;
}

QPoint FlickCharm::velocity(QWidget* area) const
{
  const Record* r = recordOf(area);
  return r ? r->velocity : QPoint();
}

// Scrolls at once by the given distance, then coasts at zero velocity, so the next tick puts the
// record back to Idle.
void FlickCharm::step(int dx, int dy, QWidget* area)
{
  Record* r = recordOf(area);
  if (!r) return;
  r->state = Dragging;
  r->velocity = QPoint();
  r->hasSample = false;
  scroll(r, QPoint(dx, dy));
  r->state = Coasting;
  r->hasSample = false;
  startTicker();
}

void FlickCharm::stepVertical(int delta, QWidget* area) { step(0, delta, area); }
void FlickCharm::stepHorizontal(int delta, QWidget* area) { step(delta, 0, area); }

void FlickCharm::startTicker()
{
  if (!m_ticker.isActive()) m_ticker.start(15, this);
  // Set even when the ticker already runs, so that the first step covers only the time since this
  // start.
  m_tickAt = m_clock();
}

// Moves the bars against d, so the content follows the pointer. The bars clamp to their range, and
// false means that neither moved, which is how tick() notices the end of the content.
bool FlickCharm::scroll(Record* r, QPoint d)
{
  auto* area = qobject_cast<QAbstractScrollArea*>(r->scrollArea);
  if (!area) return false;
  QScrollBar* h = area->horizontalScrollBar();
  QScrollBar* v = area->verticalScrollBar();
  const int hv = h->value(), vv = v->value();
  h->setValue(hv - d.x());
  v->setValue(vv - d.y());
  return h->value() != hv || v->value() != vv;
}

void FlickCharm::dragTo(Record* r, QPoint pos)
{
  // Taken before updateVelocity(), which overwrites lastPos.
  const QPoint delta = pos - r->lastPos;
  updateVelocity(r, pos);
  scroll(r, delta);
}

// Turns the distance since the last sample into pixels per second: 10 pixels in 16 ms give 10 * 62
// = 620. Two samples in the same millisecond leave the velocity as it was but still move lastPos
// on.
void FlickCharm::updateVelocity(Record* r, QPoint pos)
{
  const qint64 now = m_clock();
  if (!r->hasSample) {
    r->hasSample = true;
  } else {
    const qint64 ms = now - r->sampleAt;
    if (ms > 0) {
      const int per = (int)(1000 / ms);
      QPoint v = (pos - r->lastPos) * per;
      if (std::abs(v.x()) < 4) v.setX(0);
      if (std::abs(v.y()) < 4) v.setY(0);
      // While caught, a move the same way adds a quarter of its speed, so repeated flicks build
      // up: 1200 and a move at 800 give 1400. A move against the motion on either axis zeroes
      // both, which eventFilter() takes as a stop.
      if (r->state == Caught) {
        if (sameSign(v.x(), r->velocity.x()) && sameSign(v.y(), r->velocity.y()))
          r->velocity = QPoint(clampTo(r->velocity.x() + v.x() / 4, 4000), clampTo(r->velocity.y() + v.y() / 4, 4000));
        else
          r->velocity = QPoint();
      } else if (r->velocity.isNull()) {
        r->velocity = v;
      } else {
        // Three parts new to one part old smooths uneven samples: 620 after 400 gives 465 + 100 =
        // 565.
        r->velocity = QPoint(clampTo(v.x() * 3 / 4 + r->velocity.x() / 4, 2500),
                             clampTo(v.y() * 3 / 4 + r->velocity.y() / 4, 2500));
      }
    }
  }
  r->sampleAt = now;
  r->lastPos = pos;
}

void FlickCharm::replayClick(Record* r, QWidget* viewport)
{
  auto* press = new QMouseEvent(QEvent::MouseButtonPress, r->pressPos, viewport->mapToGlobal(r->pressPos),
                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  auto* release = new QMouseEvent(QEvent::MouseButtonRelease, r->pressPos, viewport->mapToGlobal(r->pressPos),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  r->replayed << press << release;
  // Posted events are owned by the queue; the list keeps only their
  // addresses to let each through once.
  QApplication::postEvent(viewport, press);
  QApplication::postEvent(viewport, release);
}

bool FlickCharm::eventFilter(QObject* object, QEvent* event)
{
  if (!object->isWidgetType()) return false;
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonDblClick) return true;
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
    return false;
  auto* me = static_cast<QMouseEvent*>(event);
  if (type == QEvent::MouseMove && me->buttons() != Qt::LeftButton) return false;
  if (me->modifiers() != Qt::NoModifier) return false;
  Record* r = m_records.value(static_cast<QWidget*>(object), nullptr);
  if (!r) return false;
  // A replayed event goes on to the widget; swallowing it would start another replay and the click
  // would never arrive.
  if (r->replayed.removeOne(event)) return false;
  const QPoint pos = me->pos();
  switch (r->state) {
  case Idle:
    if (type == QEvent::MouseButtonPress) {
      m_lastEventType = type;
      m_pressPos = pos;
      r->pressPos = pos;
    } else if (type == QEvent::MouseButtonRelease) {
      // Without a move since the press, or with one that ended within 12 pixels on both axes, this
      // was a click.
      if (m_lastEventType != QEvent::MouseMove || isClick(m_pressPos, pos)) replayClick(r, static_cast<QWidget*>(object));
    } else {
      m_lastEventType = type;
      dragTo(r, pos);
      // A drag starts past 3 pixels whichever way the pointer goes.
      const QPoint off = pos - r->pressPos;
      if (std::abs(off.x()) > 3 || std::abs(off.y()) > 3) r->state = Dragging;
    }
    break;
  case Dragging:
    if (type == QEvent::MouseMove) {
      dragTo(r, pos);
    } else if (type == QEvent::MouseButtonRelease) {
      if (isClick(r->pressPos, pos)) {
        // Back within the click tolerance: a click after all, no coasting.
        r->state = Idle;
        r->velocity = QPoint();
        r->hasSample = false;
        replayClick(r, static_cast<QWidget*>(object));
      } else {
        r->state = Coasting;
        r->hasSample = false;
        startTicker();
      }
    }
    break;
  case Coasting:
    if (type == QEvent::MouseButtonPress) {
      r->state = Caught;
      // The content keeps gliding after the press; tick() stops it if no move follows in time.
      r->catchPending = true;
      r->catchAt = m_clock();
      updateVelocity(r, pos);
      r->pressPos = pos;
    } else if (type == QEvent::MouseButtonRelease) {
      r->state = Idle;
      r->velocity = QPoint();
      r->hasSample = false;
    }
    break;
  case Caught:
    if (type == QEvent::MouseMove) {
      updateVelocity(r, pos);
      r->catchAt = m_clock();
      if (r->velocity.isNull()) r->state = Dragging;
    } else if (type == QEvent::MouseButtonRelease) {
      r->state = Coasting;
      r->catchPending = false;
      r->hasSample = false;
    }
    break;
  }
  // Set after a press too, so the first move's delta starts at the press point.
  r->lastPos = pos;
  return true;
}

void FlickCharm::tick()
{
  const qint64 now = m_clock();
  bool moving = false;
  for (Record* r : m_records) {
    // The pointer has rested for more than 40 ms, so the catch becomes a hold: the content stops
    // and further moves drag it.
    if (r->state == Caught && r->catchPending && now - r->catchAt > 40) {
      r->state = Dragging;
      r->velocity = QPoint();
      r->hasSample = false;
    }
    if (r->state != Coasting && r->state != Caught) continue;
    const qint64 ms = now - m_tickAt;
    // At 600 pixels per second a 15 ms tick moves 9 pixels. Below about 33 the step rounds to 0,
    // nothing moves and the coasting ends.
    const QPoint step(qRound((double)(r->velocity.x() * ms) / 1000.0), qRound((double)(r->velocity.y() * ms) / 1000.0));
    const bool moved = scroll(r, step);
    if (r->velocity.isNull() || !moved) r->state = Idle;
    else moving = true;
    // One pixel per second is lost for each millisecond, so 600 runs out in about 0.6 s.
    r->velocity = QPoint(decelerate(r->velocity.x(), (int)ms), decelerate(r->velocity.y(), (int)ms));
  }
  // Updated after the loop, because all records of this tick measure from the same earlier time.
  if (moving) m_tickAt = now;
  else m_ticker.stop();
}

void FlickCharm::timerEvent(QTimerEvent* event)
{
  if (event->timerId() == m_ticker.timerId()) tick();
  QObject::timerEvent(event);
}
