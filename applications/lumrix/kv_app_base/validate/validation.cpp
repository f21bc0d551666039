#include "validation.h"

#include <string.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "kv_app_base/least/paramlookup.h"
#include "kv_app_base/least/qmetaconform.h"
#include "kv_app_base/util/apputil.h"
#include "kvutil.h"

namespace {

typedef int (*XValidateFileFn)(const char* file, const char* ruleSet, char** report);

const char kValidator[] = "kvx_mxf1.k3q";

QSettings* openSettings() { return new QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")); }

// Enters "profiles" and the profile's group; false (nothing entered) when
// either is missing.
bool enterProfile(QSettings& s, const QString& profile)
{
  if (!s.childGroups().contains(QStringLiteral("profiles"))) return false;
  s.beginGroup(QStringLiteral("profiles"));
  if (!s.childGroups().contains(profile)) {
    s.endGroup();
    return false;
  }
  s.beginGroup(profile);
  return true;
}

QList<QVariant> namesOf(const QParamList& list)
{
  QList<QVariant> names;
  for (const QParam& p : list) names.append(p.name);
  return names;
}

// The list in the order of `names`; names it lacks get a parameter of the
// name alone (no value), so a rule on a parameter the file lacks is judged.
QParamList inNameOrder(const QParamList& list, const QList<QVariant>& names)
{
  QParamList out;
  for (const QVariant& v : names) {
    const QString n = v.toString();
    int found = -1;
    for (int i = list.size() - 1; i >= 0 && found < 0; --i)
      if (list.at(i).name == n) found = i;
    out.append(found >= 0 ? list.at(found) : QParam(n));
  }
  return out;
}

} // namespace

int validateMxfFile(const char* file, const char* ruleSet, char** report)
{
  int result = -1;
  char dir[4096] = {};
  if (kvOSGetAppDir(dir, sizeof dir) != 0 || !dir[0]) return result;
  const QString path = QString::fromUtf8(dir) + QLatin1String(kValidator);
  if (!QFileInfo(path).isFile()) return result;
  // Loaded once and kept, from the program's own folder only.
  static void* library = nullptr;
  if (!library) library = kvOSLoadLibrary(path.toUtf8().constData(), 2);
  if (!library) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(validate): %s\n", "the MXF validator does not load");
    return result;
  }
  auto entry = (XValidateFileFn)kvOSGetProcAddress(library, "xValidateFile");
  if (!entry) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(validate): %s\n", "the MXF validator has no xValidateFile");
    return result;
  }
  return entry(file, ruleSet, report);
}

int validateFile(const char* file, const char* ruleSet, const char* profile, char** report, int* mxfStatus,
                 int* profileStatus)
{
  const bool mxfAsked = ruleSet && ruleSet[0];
  const bool profileAsked = profile && profile[0];
  if (!mxfAsked && !profileAsked) return -1;
  int mxfResult = 0;
  if (mxfStatus) *mxfStatus = ValidateNotRun;
  if (mxfAsked) {
    mxfResult = validateMxfFile(file, ruleSet, report);
    if (mxfStatus) *mxfStatus = mxfResult == 0 ? ValidatePassed : ValidateFailed;
  }
  bool profilePassed = true;
  if (profileStatus) *profileStatus = ValidateNotRun;
  if (profileAsked) {
    const QString name = QString::fromUtf8(profile);
    const QString path = QString::fromUtf8(file ? file : "");
    QParamList params = readProfileParams(name);
    QParamRuleList rules;
    readProfileRules(name, rules);
    QMetaConform checker;
    QParamList results = checker.checkFile(path);
    QList<QVariant> resultNames = namesOf(results), paramNames = namesOf(params);
    mergeNameLists(path, name, resultNames, paramNames);
    results = inNameOrder(results, resultNames);
    params = inNameOrder(params, paramNames);
    // A profile the settings do not hold is a failure, not an empty pass.
    profilePassed = profileExists(name) && !results.isEmpty() && compareParamLists(rules, results);
    if (profileStatus) *profileStatus = profilePassed ? ValidatePassed : ValidateFailed;
    for (const QString& f : rules.failures) ErrOut("validate %s: %s\n", file, f.toUtf8().constData());
  }
  if (mxfResult != 0) return mxfResult;
  return profilePassed ? 0 : -1;
}

bool profileExists(const QString& profile)
{
  QScopedPointer<QSettings> s(openSettings());
  if (!enterProfile(*s, profile)) return false;
  s->endGroup();
  s->endGroup();
  return true;
}

QParamList readProfileParams(const QString& profile)
{
  QParamList list;
  QScopedPointer<QSettings> s(openSettings());
  if (!enterProfile(*s, profile)) return list;
  QStringList keys = s->childKeys();
  keys.removeAll(QStringLiteral("path"));
  for (QString& k : keys) k.replace(QLatin1String("__"), QLatin1String("/"));
  if (s->childGroups().contains(QStringLiteral("rules"))) {
    s->beginGroup(QStringLiteral("rules"));
    const QStringList groups = s->childGroups();
    for (const QString& name : keys) {
      QVariant value = QString();
      if (groups.contains(name)) value = s->value(name + QLatin1String("/value"));
      list.append(QParam(name, value));
    }
    s->endGroup();
  }
  for (const QString& name : keys)
    if (!hasParam(list, name)) list.append(QParam(name, s->value(name)));
  s->endGroup();
  s->endGroup();
  return list;
}

void readProfileRules(const QString& profile, QParamRuleList& rules)
{
  QScopedPointer<QSettings> s(openSettings());
  if (!enterProfile(*s, profile)) return;
  if (s->childGroups().contains(QStringLiteral("rules"))) {
    s->beginGroup(QStringLiteral("rules"));
    for (const QString& g : s->childGroups()) {
      s->beginGroup(g);
      const int code = s->value(QStringLiteral("rule"), 0).toInt();
      const QVariant v = s->value(QStringLiteral("value"));
      if (v.type() == QVariant::String) rules.append(QParamRule(g, code, v.toString()));
      else rules.append(QParamRule(g, code, v.toInt()));
      s->endGroup();
    }
    s->endGroup();
  }
  s->endGroup();
  s->endGroup();
}

bool moveToFolder(const QString& file, const QString& folder)
{
  QDir dir(folder);
  if (!dir.exists() && !QDir().mkpath(folder)) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(validate): cannot make the folder %s\n", folder.toUtf8().constData());
    return false;
  }
  const QString target = folder + QDir::separator() + QFileInfo(file).fileName();
  if (!QFile::rename(file, target)) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(validate): cannot move %s to %s\n", file.toUtf8().constData(),
              target.toUtf8().constData());
    return false;
  }
  return true;
}
