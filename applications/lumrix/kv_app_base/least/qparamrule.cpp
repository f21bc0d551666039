#include "qparamrule.h"

namespace {

QString capitalisedParts(const QString& text, QChar sep)
{
  QStringList parts = text.split(sep);
  for (QString& p : parts)
    if (!p.isEmpty()) p[0] = p[0].toUpper();
  return parts.join(QLatin1Char(' '));
}

} // namespace

QString keyToTitle(const QString& key)
{
  QString t;
  if (key.contains(QLatin1Char('-'))) {
    t = capitalisedParts(key, QLatin1Char('-'));
    if (t.contains(QLatin1Char('_'))) t = capitalisedParts(t, QLatin1Char('_'));
  } else {
    t = key;
    if (!t.isEmpty()) t[0] = t[0].toUpper();
  }
  return t.replace(QLatin1String("  "), QLatin1String(" "));
}

bool QParamRule::evaluate(QParam param, QString& text) const
{
  const uint32_t code = (uint32_t)rule;
  if (code == RuleNone || code > RuleNotExists) return true;
  const QVariant& v = param.value;
  bool pass = true;
  switch (code) {
  case RuleEqual:
  case RuleNotEqual: {
    const bool equal = v.type() == QVariant::String ? v.toString() == value.toString() : v.toInt() == value.toInt();
    pass = code == RuleEqual ? equal : !equal;
    break;
  }
  case RuleGreater: pass = v.toInt() >= value.toInt(); break;
  case RuleLess: pass = v.toInt() <= value.toInt(); break;
  case RuleGreaterOrEqual: pass = v.toInt() > value.toInt(); break;
  case RuleLessOrEqual: pass = v.toInt() < value.toInt(); break;
  case RuleExists: pass = v.isNull(); break;
  case RuleNotExists: pass = !v.isNull(); break;
  default: break;
  }
  if (!pass) text = QStringLiteral("%1: %2").arg(keyToTitle(param.name), v.isNull() ? QString() : v.toString());
  return pass;
}

bool compareParamLists(QParamRuleList& rules, QParamList params, QStringList& texts)
{
  rules.failures.clear();
  bool result = true;
  for (const QParam& p : params) {
    const QString title = keyToTitle(p.name);
    for (const QParamRule& r : rules) {
      if (r.name.compare(p.name, Qt::CaseInsensitive) != 0 && r.name != title) continue;
      QString text;
      if (!r.evaluate(p, text)) {
        texts.append(text);
        rules.failures.append(text);
        result = false;
      }
    }
  }
  return result;
}

bool compareParamLists(QParamRuleList& rules, QParamList params)
{
  QStringList own;
  return compareParamLists(rules, params, own);
}
