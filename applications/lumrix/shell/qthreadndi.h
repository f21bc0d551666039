// The NDI source search thread: reports the source names it finds to its
// owner's onNewNdiStrings. This build has no NDI library: the search sees no
// source, reports nothing and waits for its stop request.
#pragma once

#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <mutex>

class QThreadNDI : public QThread {
  Q_OBJECT
public:
  explicit QThreadNDI(QObject* owner);
  ~QThreadNDI() override;

  // Disconnects the report, asks the thread to stop and waits up to 20 s.
  void closing();

signals:
  void newNdiStrings(const QStringList& names);

protected:
  void run() override;

private:
  QObject* m_owner;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
};
