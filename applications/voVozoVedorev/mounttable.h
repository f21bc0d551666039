// The machine's drives are its mount points: one reader of the mount table
// that the drive strip's poll and the drive-listing thread share.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace browser {

struct MountEntry {
  QString target; // mount point
  QString source; // device or remote name
  QString type;   // file-system type
};

// The table read, normally /proc/self/mounts; tests point it at a file of
// their own. Reads and writes are guarded, so a poll thread may read it.
QString mountTablePath();
void setMountTablePath(const QString& path);

// Every line of the table, octal escapes (\040 for a space) decoded.
QList<MountEntry> readMountTable(const QString& path);

// A drive is "/", a mounted block device (not squashfs) on a folder, or a
// network file system; pseudo file systems and bind-mounted files are not.
bool isDriveMount(const MountEntry& e);

// The drives of the table: "/" first, then the others in table order, each
// mount point once (a later mount over the same point replaces the entry).
QList<MountEntry> driveMounts(const QString& path = mountTablePath());
QStringList drivePaths(const QString& path = mountTablePath());

// The drive of a path is the drive with the longest mount-point prefix,
// matched on whole path components; empty when none matches.
QString driveOf(const QString& path, const QStringList& drives);

// The name of the picture a drive tile would carry, from the file-system
// type and /sys/block/<dev>/removable ("" for the sys root means the real
// /sys; tests give their own).
QString driveIconName(const MountEntry& e, const QString& sysRoot = QString());

} // namespace browser
