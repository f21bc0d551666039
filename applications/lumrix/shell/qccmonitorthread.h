// The caption monitor thread: reports the caption kinds the engine finds in
// the signal to its owner's ccControlMonitor, polling the engine once a
// second; its sleep ends as soon as it is told to stop.
#pragma once

#include <QThread>

#include <condition_variable>
#include <mutex>

class QCCMonitorThread : public QThread {
  Q_OBJECT
public:
  explicit QCCMonitorThread(QObject* owner);
  ~QCCMonitorThread() override;

  // Sets the stop flag and waits up to 1000 ms for the thread to end.
  void closing();
  void clearDetected();
  static long kindMask(int kind);

  int value = 0;
  long start = 0;
  unsigned long end = 0;

signals:
  void ccDetected(bool detected, unsigned long type);

protected:
  void run() override;

private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
};
