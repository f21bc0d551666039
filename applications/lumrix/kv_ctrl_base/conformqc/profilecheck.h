// The verdict on a media file against a QC profile: its parameter list
// compared with the profile's rules. A file the host cannot open, a profile
// the store lacks and a profile without rules fail, each with its reason,
// so a check that judged nothing is never a pass.
#pragma once

#include <QString>
#include <QStringList>

#include "qparam.h"
#include "qparamrule.h"

// True when the file passes every rule; `reasons` gets one text per failed
// rule (as compareParamLists words them) or the reason nothing was judged.
bool checkFileAgainstRules(const QString& file, QParamRuleList& rules, QParamList* params, QStringList* reasons);
bool checkFileAgainstProfile(const QString& file, const QString& profile, QParamList* params, QStringList* reasons);
