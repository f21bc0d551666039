// The engine poll's interval thread: emits timeout() once per interval
// (33 ms until told otherwise) while it runs; receivers in the GUI thread
// get it queued. Stopped by a flag and a join.
#pragma once

#include <QThread>

#include <condition_variable>
#include <mutex>

class QTimeoutThread : public QThread {
  Q_OBJECT
public:
  explicit QTimeoutThread(QObject* parent);
  ~QTimeoutThread() override;

  // Sets the interval (at least 15 ms), starts the thread at high priority
  // when it is not running and marks it active.
  void startInterval(int ms);
  // The same with a floor of 10 ms (used once media is open).
  void startFrameInterval(unsigned ms);
  // Asks the thread to stop and waits up to the interval plus 1000 ms;
  // whether it finished (false at once for a thread that is not running).
  bool stop();

  unsigned interval() const;
  bool isActive() const;

signals:
  void timeout();

protected:
  void run() override;

private:
  void begin(unsigned ms);

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  unsigned m_interval = 33;
  bool m_active = false;
  bool m_stop = false;
};
