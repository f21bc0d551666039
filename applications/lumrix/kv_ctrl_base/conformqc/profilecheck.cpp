#include "profilecheck.h"

#include <QDir>

#include "qcprofiles.h"
#include "qmetaconform.h"

bool checkFileAgainstRules(const QString& file, QParamRuleList& rules, QParamList* params, QStringList* reasons)
{
  QStringList own;
  QStringList& out = reasons ? *reasons : own;
  QMetaConform checker;
  const QParamList list = checker.checkFile(file);
  if (params) *params = list;
  if (list.isEmpty()) {
    out.append(QStringLiteral("cannot open %1").arg(QDir::toNativeSeparators(file)));
    return false;
  }
  if (rules.isEmpty()) {
    out.append(QStringLiteral("the profile has no rules"));
    return false;
  }
  return compareParamLists(rules, list, out);
}

bool checkFileAgainstProfile(const QString& file, const QString& profile, QParamList* params, QStringList* reasons)
{
  if (!profileExists(profile)) {
    if (reasons) reasons->append(QStringLiteral("no profile named \"%1\"").arg(profile));
    if (params) params->clear();
    return false;
  }
  QParamRuleList rules = loadProfileRules(profile);
  return checkFileAgainstRules(file, rules, params, reasons);
}
