// Rules of a QC profile and the comparison of a file's parameter list with
// them: a rule applies to the parameter of its name (key form, case
// ignored, or the key's row title) and judges its value.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "qparam.h"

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

  // True when the parameter passes; on failure `text` gets "<title>: <value>".
  bool evaluate(QParam param, QString& text) const;

  int rule;
  QString name;
  QVariant value;
};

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

// Row title of a parameter key: video-frame_rate gives Video Frame Rate.
QString keyToTitle(const QString& key);

// True when no rule fails for the parameters; rewrites the failures.
bool compareParamLists(QParamRuleList& rules, QParamList params);
bool compareParamLists(QParamRuleList& rules, QParamList params, QStringList& texts);
