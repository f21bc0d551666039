/*
 * Gets a media file's parameter list from QMetaConform and compares it with a rule list, either
 * the caller's or one loaded from a stored profile; both entry points end in one shared routine.
 */
#include "profilecheck.h"

#include <QDir>

#include "qcprofiles.h"
#include "qmetaconform.h"

namespace {

bool judge(const QString& file, const QString* profile, QParamRuleList& rules, QParamList* params, QStringList* reasons)
{
  QStringList own;
  QStringList& out = reasons ? *reasons : own;
  QMetaConform checker;
  const QParamList list = checker.checkFile(file);
  if (params) *params = list;
  // checkFile returns at least the system keys for a file it could open, so an empty list here
  // means that the open failed.
  if (list.isEmpty()) {
    out.append(QStringLiteral("cannot open %1").arg(QDir::toNativeSeparators(file)));
    return false;
  }
  if (profile && !profileExists(*profile)) {
    out.append(QStringLiteral("no profile named \"%1\"").arg(*profile));
    return false;
  }
  if (profile) rules = loadProfileRules(*profile);
  if (rules.isEmpty()) {
    out.append(QStringLiteral("the profile has no rules"));
    return false;
  }
  return compareParamLists(rules, list, out);
}

} // namespace

bool checkFileAgainstRules(const QString& file, QParamRuleList& rules, QParamList* params, QStringList* reasons)
{
  return judge(file, nullptr, rules, params, reasons);
}

bool checkFileAgainstProfile(const QString& file, const QString& profile, QParamList* params, QStringList* reasons)
{
  QParamRuleList rules;
  return judge(file, &profile, rules, params, reasons);
}
