#include "qparamrule.h"

#include <QXmlStreamReader>

namespace {

QString capitalisedParts(const QString& text, QChar sep)
{
  QStringList parts = text.split(sep);
  for (QString& p : parts)
    if (!p.isEmpty()) p[0] = p[0].toUpper();
  return parts.join(QLatin1Char(' '));
}

// A variant as a number: ints as they are, texts in the C locale (blanks
// around the number allowed); false when it is no number.
bool asNumber(const QVariant& v, double& out)
{
  if (v.isNull() || !v.isValid()) return false;
  bool ok = false;
  switch (v.type()) {
  case QVariant::Int:
  case QVariant::UInt:
  case QVariant::LongLong:
  case QVariant::ULongLong:
  case QVariant::Double:
  case QVariant::Bool: out = v.toDouble(&ok); return ok;
  default: break;
  }
  if (v.userType() == QMetaType::Float) {
    out = v.toDouble(&ok);
    return ok;
  }
  const QString t = v.toString().trimmed();
  if (t.isEmpty()) return false;
  out = t.toDouble(&ok);
  return ok;
}

bool isText(const QVariant& v) { return v.type() == QVariant::String; }

const char* const kRuleTexts[] = {" ",         "Equals",           "Not Equal To",  "Greater Than", "Less Than",
                                  "Greater Or Equal", "Less Or Equal", "Exists", "Doesn't Exist"};

} // namespace

QString ruleText(int code)
{
  if (code < 0 || code > 8) return QString();
  return QLatin1String(kRuleTexts[code]);
}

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

QString titleToKey(const QString& title)
{
  if (!title.contains(QLatin1Char(' '))) return title;
  return title.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

ParamSection sectionForKey(QString& key, QString& title, bool strip)
{
  static const struct {
    const char *word, *prefix, *title;
    ParamSection section;
  } table[] = {
      {"Video", "video-", "Video", SectionVideo},       {"Audio", "audio-", "Audio", SectionAudio},
      {"System", "system-", "System", SectionSystem},   {"General", "general-", "General", SectionGeneral},
      {"Meta", "meta-", "MediaInfo", SectionMeta},
  };
  const char* prefix = "other-";
  ParamSection section = SectionOther;
  title = QStringLiteral("Other");
  for (const auto& row : table) {
    if (key.startsWith(QLatin1String(row.word), Qt::CaseInsensitive)) {
      prefix = row.prefix;
      section = row.section;
      title = QLatin1String(row.title);
      break;
    }
  }
  if (strip) key.remove(QLatin1String(prefix), Qt::CaseSensitive);
  return section;
}

ParamSection sectionForElement(const QXmlStreamReader& reader)
{
  const QStringRef name = reader.name();
  if (name.compare(QLatin1String("MediaInfo"), Qt::CaseInsensitive) == 0) return SectionMeta;
  if (name.compare(QLatin1String("File"), Qt::CaseInsensitive) == 0) return SectionFile;
  if (name.compare(QLatin1String("Track"), Qt::CaseInsensitive) != 0) return SectionUnknown;
  for (const QXmlStreamAttribute& a : reader.attributes()) {
    if (a.name().compare(QLatin1String("type"), Qt::CaseInsensitive) != 0) continue;
    const QStringRef v = a.value();
    if (v.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) return SectionGeneral;
    if (v.compare(QLatin1String("Video"), Qt::CaseInsensitive) == 0) return SectionVideo;
    if (v.compare(QLatin1String("Audio"), Qt::CaseInsensitive) == 0) return SectionAudio;
    return SectionOther;
  }
  return SectionUnknown;
}

bool QParamRule::evaluate(QParam param, QString& text) const
{
  const uint32_t code = (uint32_t)rule;
  if (code == RuleNone || code > RuleNotExists) return true;
  const QVariant& v = param.value;
  const bool hasValue = v.isValid() && !v.isNull();
  bool pass = true;
  QString reason;
  if (code == RuleExists || code == RuleNotExists) {
    pass = code == RuleExists ? hasValue : !hasValue;
  } else if (!hasValue) {
    pass = false;
    reason = QStringLiteral("missing");
  } else if ((code == RuleEqual || code == RuleNotEqual) && isText(v)) {
    const bool equal = v.toString() == value.toString();
    pass = code == RuleEqual ? equal : !equal;
  } else {
    double a = 0, b = 0;
    if (!asNumber(v, a)) {
      pass = false;
      reason = QStringLiteral("not a number");
    } else if (!asNumber(value, b)) {
      pass = false;
      reason = QStringLiteral("reference \"%1\" is not a number").arg(value.toString());
    } else {
      switch (code) {
      case RuleEqual: pass = a == b; break;
      case RuleNotEqual: pass = a != b; break;
      case RuleGreater: pass = a > b; break;
      case RuleLess: pass = a < b; break;
      case RuleGreaterOrEqual: pass = a >= b; break;
      case RuleLessOrEqual: pass = a <= b; break;
      default: break;
      }
    }
  }
  if (!pass) {
    text = QStringLiteral("%1: %2").arg(keyToTitle(param.name), hasValue ? v.toString() : QString());
    if (!reason.isEmpty()) text += QStringLiteral(" (%1)").arg(reason);
  }
  return pass;
}

namespace {

bool applies(const QParamRule& r, const QString& name, const QString& title)
{
  return r.name.compare(name, Qt::CaseInsensitive) == 0 || r.name == title;
}

} // namespace

bool compareParamLists(QParamRuleList& rules, QParamList params, QStringList& texts)
{
  rules.failures.clear();
  bool result = true;
  auto judge = [&](const QParamRule& r, const QParam& p) {
    QString text;
    if (!r.evaluate(p, text)) {
      texts.append(text);
      rules.failures.append(text);
      result = false;
    }
  };
  QVector<bool> used(rules.size(), false);
  for (const QParam& p : params) {
    const QString title = keyToTitle(p.name);
    for (int i = 0; i < rules.size(); ++i) {
      if (!applies(rules.at(i), p.name, title)) continue;
      used[i] = true;
      judge(rules.at(i), p);
    }
  }
  for (int i = 0; i < rules.size(); ++i)
    if (!used[i]) judge(rules.at(i), QParam(rules.at(i).name));
  return result;
}

bool compareParamLists(QParamRuleList& rules, QParamList params)
{
  QStringList own;
  return compareParamLists(rules, params, own);
}
