/*
 * Copies folder trees, and cleans, merges and sorts lists of names. mergeNameLists drops repeats,
 * gives each list the names it lacks from the other and sorts both by display form. Merging treats
 * the spaced and hyphenated spellings of a name as equal, while removeDuplicateNames compares the
 * exact text.
 */
#include "apputil.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QString join(const QString& folder, const QString& name)
{
  if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator())) return folder + name;
  return folder + QDir::separator() + name;
}

// Only the first character of a part changes. Empty parts from doubled separators stay, so a--b
// gives A and B with two spaces between them.
QString capitalisedParts(const QString& text, QChar sep)
{
  QStringList parts = text.split(sep);
  for (QString& p : parts)
    if (!p.isEmpty()) p[0] = p[0].toUpper();
  return parts.join(QLatin1Char(' '));
}

// A name without a space is taken as a key already and keeps its case.
QString keyForm(const QString& name)
{
  if (!name.contains(QLatin1Char(' '))) return name;
  return name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QString displayOfKey(const QString& name)
{
  if (!name.contains(QLatin1Char('-'))) return name;
  return capitalisedParts(name, QLatin1Char('-'));
}

// Only the name sought is converted, not the list's entries: black-frame is found in a list
// holding Black Frame, and the reverse.
bool holdsName(const QList<QVariant>& list, const QString& name)
{
  const QString shown = displayOfKey(name), key = keyForm(name);
  for (const QVariant& v : list) {
    const QString t = v.toString();
    if (t == name || t == shown || t == key) return true;
  }
  return false;
}

QString trimmedOnce(QString s)
{
  if (s.startsWith(QLatin1Char(' '))) s.remove(0, 1);
  if (s.endsWith(QLatin1Char(' '))) s.chop(1);
  return s;
}

void sortByDisplay(QList<QVariant>& list)
{
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(),
                   [](const QVariant& a, const QVariant& b) { return displayNameLess(a.toString(), b.toString()); });
}

bool isExistingFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

} // namespace

void copyFolder(const QString& source, const QString& target)
{
  QDir src(source);
  if (!src.exists()) return;
  for (const QString& sub : src.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort)) {
    // Made before the recursion, so empty subfolders are copied too.
    QDir().mkpath(join(target, sub));
    copyFolder(join(source, sub), join(target, sub));
  }
  for (const QString& file : src.entryList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
    if (!QDir(target).exists()) QDir().mkpath(target);
    // An existing target file stays; a copy of a read-only resource is made
    // writable, so the folder it lands in can be cleaned up later.
    const QString to = join(target, file);
    // QFile::copy fails when the target exists, so the permissions of a kept file are not touched
    // either.
    if (QFile::copy(join(source, file), to))
      QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner | QFileDevice::WriteUser);
  }
}

void removeDuplicateNames(QList<QVariant>& list)
{
  if (list.size() < 2) return;
  int i = 0;
  while (i < list.size()) {
    const QString t = list.at(i).toString();
    bool later = false;
    for (int j = i + 1; j < list.size() && !later; ++j) later = list.at(j).toString() == t;
    // After a removal the next entry has moved to index i, so i advances only when nothing was
    // removed: a, b, a becomes b, a.
    if (later) list.removeAt(i);
    else ++i;
  }
}

QString displayName(const QString& name)
{
  if (name.contains(QLatin1Char('-'))) {
    QString t = capitalisedParts(name, QLatin1Char('-'));
    // Works on the result of the hyphen pass: audio_peak-level is Audio_peak Level by now and
    // becomes Audio Peak Level.
    if (t.contains(QLatin1Char('_'))) t = capitalisedParts(t, QLatin1Char('_'));
    return t;
  }
  QString t = name;
  if (!t.isEmpty()) t[0] = t[0].toUpper();
  return t;
}

bool displayNameLess(const QString& a, const QString& b)
{
  return trimmedOnce(displayName(a)).toUpper() < trimmedOnce(displayName(b)).toUpper();
}

void mergeNameLists(const QString& fileA, const QString& fileB, QList<QVariant>& listA, QList<QVariant>& listB)
{
  // The file paths decide only whether repeats are removed; merging and sorting do not depend on
  // them.
  if (isExistingFile(fileA)) removeDuplicateNames(listA);
  if (isExistingFile(fileB)) removeDuplicateNames(listB);
  // With either list empty nothing is merged, so an empty list stays empty.
  if (!listA.isEmpty() && !listB.isEmpty()) {
    for (const QVariant& v : QList<QVariant>(listA))
      if (!holdsName(listB, v.toString())) listB.append(v);
    // listB now also holds names taken from listA, but holdsName finds those in listA again, so
    // only listB's own names are added.
    for (const QVariant& v : QList<QVariant>(listB))
      if (!holdsName(listA, v.toString())) listA.append(v);
  }
  sortByDisplay(listA);
  sortByDisplay(listB);
}
