// The slide clock of the transport view: on request it emits ten steps of
// a distance with easing pauses, then a completion, from its own thread.
#ifndef LUMRIX_QTRANSPORTANIMATE_H
#define LUMRIX_QTRANSPORTANIMATE_H

#include <QMutex>
#include <QThread>

#include <atomic>

class QTransportAnimate : public QThread {
  Q_OBJECT
public:
  explicit QTransportAnimate(QObject* parent);
  ~QTransportAnimate() override;

  void begin(double distance);
  // One slide at the given pace; a pace of 0 or less is refused (false).
  bool animate(int pace);
  void end();

  // The pause before step n (0-based) of a slide, in milliseconds.
  static int pauseMs(int pace, double distance, double travelled);

signals:
  void shift(double step);
  void shiftComplete();

protected:
  void run() override;

private:
  std::atomic<bool> stop{false};
  std::atomic<int> pace{0};
  std::atomic<bool> pending{true};
  std::atomic<double> distance{0.0};
  QMutex lock;
};

#endif
