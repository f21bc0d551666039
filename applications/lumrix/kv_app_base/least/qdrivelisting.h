// The media browser's drive watcher: a thread that polls the list of
// drives (mount points) and reports when their number changes.
#pragma once

#include <functional>

#include <QMutex>
#include <QStringList>
#include <QThread>

class QDriveListing : public QThread {
  Q_OBJECT
public:
  explicit QDriveListing(QObject* parent = nullptr);
  ~QDriveListing() override;

  // Sets the stop flag under the lock and waits up to 5000 ms for the end.
  void closing();

  QStringList drives;
  bool stop = false;
  QMutex lock;
  // The system's drives; tests put their own list here before start().
  std::function<QStringList()> listDrives;
  unsigned long pollMs = 1000;

signals:
  void drivesDetected(QStringList drives);

protected:
  void run() override;

private:
  bool stopped();
};
