/*
 * Keeps recently used file names in QSettings under numbered keys, key 0 being the newest;
 * addRecent() asks recentIndex() first, so a listed file is not added twice.
 */
#include "recentlist.h"

#include <QSettings>
#include <QStringList>

namespace browser {

namespace {

QString key(int i) { return QString::asprintf("%03i", i); }

} // namespace

int recentIndex(const QString& file)
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("voVozoVedorev"));
  if (!s.childGroups().contains(QStringLiteral("recent"))) return -1;
  s.beginGroup(QStringLiteral("recent"));
  const QStringList keys = s.childKeys();
  for (int i = 0; i < keys.size(); ++i)
    if (s.value(keys[i]).toString().compare(file, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

void addRecent(const QString& file)
{
  if (recentIndex(file) >= 0) return;
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("voVozoVedorev"));
  s.beginGroup(QStringLiteral("recent"));
  const int n = s.childKeys().size();
  // The shift runs from the high end so that no entry is overwritten before it is copied: with n =
  // 12 it starts by copying 010 to 011, which drops the oldest, and ends with 000 to 001.
  for (int i = std::min(n, kRecentMax - 1); i >= 1; --i) s.setValue(key(i), s.value(key(i - 1)));
  s.setValue(key(0), file);
  s.endGroup();
  s.sync();
}

bool hasRecent()
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("voVozoVedorev"));
  s.beginGroup(QStringLiteral("recent"));
  return !s.childKeys().isEmpty();
}

} // namespace browser
