/*
 * Parses a mount table in the /proc/self/mounts layout and reduces it to the mounts to show as
 * drives. readMountTable gives the raw entries, driveMounts filters them through isDriveMount and
 * settles repeated targets, and drivePaths keeps the targets, a list that driveOf can search. The
 * table's path is shared between threads under a mutex and copied out; the parsing functions take
 * a path as argument and hold no lock.
 */
#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace browser {

namespace {

QMutex g_pathLock;
QString g_path = QStringLiteral("/proc/self/mounts");

QString unescape(const QByteArray& field)
{
  QByteArray out;
  out.reserve(field.size());
  for (int i = 0; i < field.size(); ++i) {
    // The kernel writes a space in a name as an octal escape: My\040Card becomes My Card. A
    // backslash without three octal digits after it is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const QByteArray oct = field.mid(i + 1, 3);
      bool ok = oct.size() == 3;
      for (char c : oct) ok = ok && c >= '0' && c <= '7';
      if (ok) {
        out.append((char)oct.toInt(nullptr, 8));
        i += 3;
        continue;
      }
    }
    out.append(field[i]);
  }
  return QString::fromUtf8(out);
}

const QStringList& networkTypes()
{
  static const QStringList t{"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"};
  return t;
}

} // namespace

QString mountTablePath()
{
  QMutexLocker g(&g_pathLock);
  return g_path;
}

void setMountTablePath(const QString& path)
{
  QMutexLocker g(&g_pathLock);
  g_path = path;
}

QList<MountEntry> readMountTable(const QString& path)
{
  QList<MountEntry> list;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return list;
  // Proc files report no size: read until the end rather than by size.
  const QByteArray all = f.readAll();
  for (const QByteArray& line : all.split('\n')) {
    // Splitting comes before unescaping, so a space inside a name cannot shift the fields. A line
    // gives source, then target, while the entry takes the target first.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 3) continue;
    list.append({unescape(fields[1]), unescape(fields[0]), unescape(fields[2])});
  }
  return list;
}

bool isDriveMount(const MountEntry& e)
{
  if (e.target == QLatin1String("/")) return true;
  // Network shares must pass before the /dev/ test, which a source like host:/share would fail.
  // They also skip isDir, which can hang on a server that no longer answers.
  if (networkTypes().contains(e.type)) return true;
  if (!e.source.startsWith(QLatin1String("/dev/"))) return false;
  if (e.type == QLatin1String("squashfs")) return false;
  return QFileInfo(e.target).isDir();
}

QList<MountEntry> driveMounts(const QString& path)
{
  QList<MountEntry> out;
  for (const MountEntry& e : readMountTable(path)) {
    if (!isDriveMount(e)) continue;
    bool replaced = false;
    for (MountEntry& o : out)
      if (o.target == e.target) {
        // A later mount covers an earlier one on the same target, so it takes over the entry but
        // keeps its place in the list.
        o = e;
        replaced = true;
      }
    if (!replaced) out.append(e);
  }
  for (int i = 0; i < out.size(); ++i)
    if (out[i].target == QLatin1String("/")) {
      out.move(i, 0);
      break;
    }
  return out;
}

QStringList drivePaths(const QString& path)
{
  QStringList out;
  for (const MountEntry& e : driveMounts(path)) out.append(e.target);
  return out;
}

QString driveOf(const QString& path, const QStringList& drives)
{
  const QString p = QDir::cleanPath(path);
  QString best;
  for (const QString& d : drives) {
    const QString c = QDir::cleanPath(d);
    bool under = p == c;
    // The added slash keeps /media/ab from counting as under /media/a; root already ends in one.
    // The longest match wins, so /media/a beats / for /media/a/x.
    if (!under) under = c == QLatin1String("/") ? p.startsWith(c) : p.startsWith(c + QLatin1Char('/'));
    if (under && c.size() > QDir::cleanPath(best).size()) best = d;
  }
  return best;
}

QString driveIconName(const MountEntry& e, const QString& sysRoot)
{
  if (e.type == QLatin1String("iso9660") || e.type == QLatin1String("udf"))
    return QStringLiteral(":/images/drive_dvd.png");
  if (networkTypes().contains(e.type) || e.type == QLatin1String("tmpfs"))
    return QStringLiteral(":/images/drive_normal.png");
  if (e.target == QLatin1String("/")) return QStringLiteral(":/images/drive_windows.png");
  if (e.source.startsWith(QLatin1String("/dev/"))) {
    // A partition's removable flag is its whole disk's: sdb1 -> sdb.
    QString dev = QFileInfo(e.source).fileName();
    const QString root = sysRoot.isEmpty() ? QStringLiteral("/sys") : sysRoot;
    // The first pass tries the name uncut, which suits whole disks such as sr0 or nvme0n1. The
    // second tries it without the partition number: nvme0n1p2 becomes nvme0n1.
    for (int cut = 0; cut < 2 && !dev.isEmpty(); ++cut) {
      QFile f(root + QStringLiteral("/block/") + dev + QStringLiteral("/removable"));
      if (f.open(QIODevice::ReadOnly))
        return f.readAll().trimmed() == "1" ? QStringLiteral(":/images/drive_removable.png")
                                            : QStringLiteral(":/images/drive_normal.png");
      while (!dev.isEmpty() && dev.back().isDigit()) dev.chop(1);
      if (dev.endsWith(QLatin1Char('p')) && dev.startsWith(QLatin1String("nvme"))) dev.chop(1);
    }
  }
  return QStringLiteral(":/images/drive_normal.png");
}

} // namespace browser
