// Rules of a QC profile and the comparison of a file's parameter list with
// them: a rule applies to the parameter of its name (key form, case
// ignored, or the key's row title) and judges its value. Also the naming
// helpers the check, the profile editor and the report reader share.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "qparam.h"

class QXmlStreamReader;

class QParamRule {
public:
  enum Rule {
    RuleNone = 0,
    RuleEqual = 1,
    RuleNotEqual = 2,
    RuleGreater = 3,
    RuleLess = 4,
    RuleGreaterOrEqual = 5,
    RuleLessOrEqual = 6,
    RuleExists = 7,
    RuleNotExists = 8,
  };

  QParamRule(const QString& name, int rule, const QVariant& value) : rule(rule), name(name), value(value) {}

  // True when the parameter passes. Codes 1 and 2 compare texts when the
  // parameter holds a text, else numbers; 3 to 6 are >, <, >=, <= of
  // numbers, and an operand that is no number fails; 7 passes a parameter
  // that carries a value, 8 one that carries none (a null value). Codes 0
  // and outside 1..8 always pass. On failure `text` gets "<title>: <value>",
  // with the reason when an operand is no number.
  bool evaluate(QParam param, QString& text) const;

  int rule;
  QString name;
  QVariant value;
};

Q_DECLARE_METATYPE(QParamRule::Rule)

// The rules of one profile with the failure texts of its last comparison;
// a copy takes the rules only.
class QParamRuleList : public QList<QParamRule> {
public:
  QParamRuleList() = default;
  QParamRuleList(const QList<QParamRule>& rules) : QList<QParamRule>(rules) {}
  QParamRuleList(const QParamRuleList& other) : QList<QParamRule>(other) {}
  QParamRuleList& operator=(const QParamRuleList& other)
  {
    QList<QParamRule>::operator=(other);
    failures.clear();
    return *this;
  }

  QStringList failures;
};

// Selector text of a rule code (" " for 0); empty for an unknown code.
QString ruleText(int code);

// Section of the profile tree a key or a report element belongs to.
enum ParamSection {
  SectionMeta = 0,
  SectionFile = 1,
  SectionGeneral = 3,
  SectionVideo = 4,
  SectionAudio = 5,
  SectionSystem = 6,
  SectionOther = 7,
  SectionUnknown = 8,
};

// Row title of a parameter key: video-frame_rate gives Video Frame Rate.
QString keyToTitle(const QString& key);
// Key of a row title: Video Width gives video-width; a title without a
// blank is returned as it is.
QString titleToKey(const QString& title);
// Section of a key by its first word (case ignored); `title` gets the
// section's title; with `strip` every lower-case prefix of that section
// ("video-" ...) is removed from the key.
ParamSection sectionForKey(QString& key, QString& title, bool strip);
// Section of the start element the reader stands on (MediaInfo, File,
// Track with its type); the reader does not move.
ParamSection sectionForElement(const QXmlStreamReader& reader);

// True when no rule fails for the parameters; rewrites the failures. A rule
// whose parameter the list lacks is judged against a parameter without a
// value, so "Exists" fails and "Doesn't Exist" passes for it and the other
// rules fail with the reason "missing".
bool compareParamLists(QParamRuleList& rules, QParamList params);
bool compareParamLists(QParamRuleList& rules, QParamList params, QStringList& texts);
