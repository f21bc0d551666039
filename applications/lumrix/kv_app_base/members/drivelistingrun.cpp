// The drive watcher's poll: a change in the number of drives is reported.
#include "kv_app_base/least/qdrivelisting.h"

void QDriveListing::run()
{
  const QStringList excluded{QStringLiteral("A:/"), QStringLiteral("B:/")};
  msleep(pollMs);
  while (!stopped()) {
    QStringList now;
    for (const QString& d : listDrives())
      if (!excluded.contains(d)) now.append(d);
    if (now.size() != drives.size()) {
      drives = now;
      emit drivesDetected(drives);
    }
    msleep(pollMs);
  }
}
