// The NDI source search thread: watches the network with the NDI runtime's
// finder and reports every new list of source names, as "ndi://" URLs, to
// its owner's onNewNdiStrings. Without a runtime it ends quietly.
#pragma once

#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QThreadNDI : public QThread {
  Q_OBJECT
public:
  explicit QThreadNDI(QObject* owner);
  // Only for a thread that has ended (closing() first).
  ~QThreadNDI() override;

  // Disconnects the report, asks the thread to stop and waits up to 20 s.
  void closing();

signals:
  void newNdiStrings(const QStringList& names);

protected:
  void run() override;

private:
  void search();
  bool stopRequested() const { return m_stop.load(); }
  void requestStop();

  QObject* m_owner;
  QStringList m_names;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::atomic<bool> m_stop{false};
  bool m_ended = false;  // set under m_lock as the thread's last step
};
