#include "drivewatch.h"

#include "mounttable.h"

QDriveWatch::QDriveWatch(QObject* parent) : QObject(parent)
{
  // A coarse timer may fire 5 % late; a plugged stick should show within a
  // poll.
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &QDriveWatch::watchDrives);
}

void QDriveWatch::start(bool hasRecent, int intervalMs)
{
  m_hasRecent = hasRecent;
  m_first = true;
  m_timer.start(intervalMs);
  watchDrives();
}

void QDriveWatch::stop() { m_timer.stop(); }

void QDriveWatch::watchDrives()
{
  ++m_polls;
  QStringList now = browser::drivePaths();
  if (m_hasRecent) now.prepend(QStringLiteral("Recent"));
  if (!m_first && now == m_drives) return;
  m_first = false;
  m_drives = now;
  emit drivesChanged(now);
}
