#include "qdrivelisting.h"

#include <QMutexLocker>
#include <QStorageInfo>

namespace {

QStringList mountedDrives()
{
  QStringList list;
  for (const QStorageInfo& s : QStorageInfo::mountedVolumes())
    if (s.isValid() && s.isReady()) list.append(s.rootPath());
  return list;
}

} // namespace

QDriveListing::QDriveListing(QObject* parent) : QThread(parent), listDrives(mountedDrives) {}

QDriveListing::~QDriveListing() { closing(); }

void QDriveListing::closing()
{
  {
    QMutexLocker g(&lock);
    stop = true;
  }
  wait(5000);
}

bool QDriveListing::stopped()
{
  QMutexLocker g(&lock);
  return stop;
}
