/*
 * Keeps named lists of export steps in the application's settings, one subgroup per list and one
 * numbered subgroup per step. readExportGroups lists the stored names and lets load fill a fresh
 * group for each; save writes one group back. Names are matched without regard to case when looked
 * up.
 */
#include "exportgroup.h"

#include "exportvalues.h"

#include <QSettings>

namespace {

const char kGroups[] = "ExportProfiles";

} // namespace

bool isDottedQuad(const QString& text)
{
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (const QString& p : parts) {
    // At most three characters per part keeps toInt in range, and the digit test refuses signs and
    // blanks. "255" passes, "256" does not.
    if (p.isEmpty() || p.size() > 3) return false;
    for (const QChar c : p)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    if (p.toInt() > 255) return false;
  }
  return true;
}

// Steps are appended, so call this on a group without steps. The name is set even when nothing is
// stored under it.
void QExportGroup::load(const QString& wanted)
{
  if (wanted.isEmpty()) return;
  name = wanted;
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.beginGroup(QLatin1String(kGroups));
  QString stored;
  for (const QString& g : s.childGroups())
    if (g.compare(wanted, Qt::CaseInsensitive) == 0) {
      stored = g;
      break;
    }
  if (stored.isEmpty()) return;
  s.beginGroup(stored);
  for (const QString& item : s.childGroups()) {
    s.beginGroup(item);
    QExportValues step;
    step.server = s.value(QStringLiteral("server")).toString();
    step.profile = s.value(QStringLiteral("profile")).toString();
    step.wexlProfile = s.value(QStringLiteral("wexlProfile")).toString();
    step.target = s.value(QStringLiteral("target")).toString();
    step.verify = s.value(QStringLiteral("verify"), false).toBool();
    // Derived on each load and not stored by save: true for the profile "Copy" in any case, unless
    // the server is a dotted quad. An empty server is none.
    step.master = !isDottedQuad(step.server) && step.profile.compare(QLatin1String("Copy"), Qt::CaseInsensitive) == 0;
    steps.append(step);
    s.endGroup();
  }
}

bool QExportGroup::save() const
{
  if (name.isEmpty() || steps.isEmpty()) return false;
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.beginGroup(QLatin1String(kGroups));
  s.beginGroup(name);
  for (int i = 0; i < steps.size(); ++i) {
    const QExportValues& step = steps[i];
    // Zero padding makes text order follow step order: item002 sorts before item010.
    s.beginGroup(QString::asprintf("item%03i", i));
    s.setValue(QStringLiteral("server"), step.server);
    s.setValue(QStringLiteral("profile"), step.profile);
    s.setValue(QStringLiteral("wexlProfile"), step.wexlProfile);
    s.setValue(QStringLiteral("target"), step.target);
    s.setValue(QStringLiteral("verify"), step.verify);
    s.endGroup();
  }
  s.endGroup();
  s.endGroup();
  // Writes out now, so that status() covers this save.
  s.sync();
  return s.status() == QSettings::NoError;
}

void readExportGroups(QList<QExportGroup>& groups)
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.beginGroup(QLatin1String(kGroups));
  const QStringList names = s.childGroups();
  s.endGroup();
  for (const QString& n : names) {
    QExportGroup g;
    g.load(n);
    groups.append(g);
  }
}

QStringList exportGroupNames(const QList<QExportGroup>& groups)
{
  QStringList names;
  for (const QExportGroup& g : groups) names << g.name;
  return names;
}

// Returns a copy; when nothing matches, a default-constructed group.
QExportGroup findExportGroup(const QList<QExportGroup>& groups, const QString& name)
{
  for (const QExportGroup& g : groups)
    if (g.name.compare(name, Qt::CaseInsensitive) == 0) return g;
  return QExportGroup();
}
