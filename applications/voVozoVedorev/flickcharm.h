// Touch-style scrolling with the mouse for scroll areas: the content follows
// the pointer, coasts after a quick release and slows down by itself; a
// press during the motion catches it; a plain click still reaches the
// widget, replayed.
#pragma once

#include <functional>

#include <QBasicTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>

class QEvent;
class QWidget;

class FlickCharm : public QObject {
  Q_OBJECT
public:
  enum State { Idle = 0, Dragging = 1, Coasting = 2, Caught = 3 };

  explicit FlickCharm(QObject* parent = nullptr);
  ~FlickCharm() override;

  void activateOn(QWidget* widget);
  void deactivateFrom(QWidget* widget);
  void stepVertical(int delta, QWidget* area);
  void stepHorizontal(int delta, QWidget* area);

  // Milliseconds of a monotonic clock; tests give their own.
  void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
  // One coasting step, as the 15 ms ticker makes it.
  void tick();
  bool tickerActive() const { return m_ticker.isActive(); }

  // The state and velocity of the record of a scroll area (Idle and zero
  // without one).
  State state(QWidget* area) const;
  QPoint velocity(QWidget* area) const;

  bool eventFilter(QObject* object, QEvent* event) override;

protected:
  void timerEvent(QTimerEvent* event) override;

private:
  struct Record;
  Record* recordOf(QWidget* area) const;
  void step(int dx, int dy, QWidget* area);
  void startTicker();
  bool scroll(Record* r, QPoint d);
  void dragTo(Record* r, QPoint pos);
  void updateVelocity(Record* r, QPoint pos);
  void replayClick(Record* r, QWidget* viewport);

  int m_lastEventType = 0;
  QPoint m_pressPos;
  QHash<QWidget*, Record*> m_records;
  QBasicTimer m_ticker;
  qint64 m_tickAt = 0;
  std::function<qint64()> m_clock;
};
