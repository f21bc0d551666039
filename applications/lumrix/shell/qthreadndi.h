// The NDI source search thread: reports the source names it finds to its
// owner's onNewNdiStrings. This build has no NDI library: the thread starts
// and ends at once, reporting nothing.
#pragma once

#include <QStringList>
#include <QThread>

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
  bool m_stop = false;
};
