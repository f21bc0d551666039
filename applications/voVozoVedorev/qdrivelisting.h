// A drive-listing thread: polls the mount table and reports the drive list
// whenever it differs from the last one (a stick swapped at the same count
// included). The browser itself creates none.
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

  // Stops the poll: the stop flag is set under the lock when the lock can
  // be had within 5 ms (set anyway otherwise), then the end is awaited for
  // up to 5000 ms. Answers false when the thread did not end in that time.
  bool closing();

  QStringList drives;
  QMutex lock;
  bool locked = false; // the object holds its own lock (a poll in hand)
  // The drives (mount points); tests put their own list here before start().
  std::function<QStringList()> listDrives;
  unsigned long pollMs = 1000;

signals:
  void drivesDetected(QStringList drives);

protected:
  void run() override;

private:
  bool stopped();
  QAtomicInt m_stop{0};
};
