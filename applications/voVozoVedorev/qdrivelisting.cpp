/*
 * Runs a polling loop on its own thread: run() fetches the drive list under the lock, drops the
 * excluded names and emits drivesDetected on a change, while closing(), which the destructor also
 * calls, ends the loop through m_stop.
 */
#include "qdrivelisting.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include "kvlog.h"
#include "mounttable.h"

QDriveListing::QDriveListing(QObject* parent)
  : QThread(parent), listDrives([] { return browser::drivePaths(); })
{
}

QDriveListing::~QDriveListing()
{
  // A thread that outlived its wait is never destroyed while it runs.
  if (!closing()) wait();
}

bool QDriveListing::closing()
{
  if (!isRunning()) {
    m_stop.storeRelease(1);
    return true;
  }
  const bool taken = lock.tryLock(5);
  m_stop.storeRelease(1);
  if (taken) lock.unlock();
  if (!wait(5000)) {
    ErrOut("DriveListing->wait() TIMEDOUT\n");
    return false;
  }
  return true;
}

bool QDriveListing::stopped() { return m_stop.loadAcquire() != 0; }

void QDriveListing::run()
{
  const QStringList excluded{QStringLiteral("A:/"), QStringLiteral("B:/")};
  bool first = true;
  QElapsedTimer since;
  while (!stopped()) {
    QStringList now;
    {
      QMutexLocker g(&lock);
      locked = true;
      for (const QString& d : listDrives())
        if (!excluded.contains(d)) now.append(d);
      locked = false;
    }
    // The whole list is compared, not its length.
    if (first || now != drives) {
      first = false;
      drives = now;
      emit drivesDetected(drives);
    }
    // Sleeping in slices of at most 20 ms lets the loop notice the stop flag soon, so closing()
    // need not wait out a whole pollMs.
    since.start();
    while (!stopped() && (unsigned long)since.elapsed() < pollMs) msleep(std::min<unsigned long>(pollMs, 20));
  }
}
