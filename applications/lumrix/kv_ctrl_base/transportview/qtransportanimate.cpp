/*
 * Runs a worker thread that polls for a slide request, then emits the distance in tenths with
 * pauses between the steps. The caller sets the distance through begin before asking for a slide,
 * and both threads exchange their values through atomics.
 */
#include "qtransportanimate.h"

QTransportAnimate::QTransportAnimate(QObject* parent) : QThread(parent) {}

// The thread stops before the object goes.
QTransportAnimate::~QTransportAnimate() { end(); }

void QTransportAnimate::begin(double d)
{
  if (isRunning()) return;
  distance.store(d);
  stop.store(false);
  start(QThread::NormalPriority);
}

bool QTransportAnimate::animate(int p)
{
  if (p <= 0) return false;
  if (pending.load()) return true;
  pace.store(p);
  pending.store(true);
  return true;
}

void QTransportAnimate::end()
{
  if (!isRunning()) return;
  {
    QMutexLocker hold(&lock);
    stop.store(true);
  }
  if (!wait(1000)) qDebug("TransportAnimate->wait() TIMEDOUT");
}

int QTransportAnimate::pauseMs(int p, double d, double travelled)
{
  // The pause shrinks as the slide advances: with p 5 and d 100 it is 4 + 10 = 14 ms at 10
  // travelled and 6 ms at 50.
  if (travelled == 0.0 || p <= 0) return 0;
  return int(double(24 / p) + d / travelled);
}

void QTransportAnimate::run()
{
  pending.store(false);
  while (!stop.load()) {
    if (pending.load()) {
      const double d = distance.load();
      const double step = d / 10.0;
      for (double travelled = 0.0; travelled < d && !stop.load(); travelled += step) {
        emit shift(step);
        const int ms = pauseMs(pace.load(), d, travelled);
        if (ms > 0) msleep(ms);
      }
      pending.store(false);
      emit shiftComplete();
      msleep(5);
    } else {
      msleep(100);
    }
  }
}
