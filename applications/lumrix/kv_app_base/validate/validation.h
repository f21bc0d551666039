// Head-less validation: a media file checked against an MXF rule set (the
// outside validator kvx_mxf1.k3q beside the program) and/or a QC profile
// of the application settings, and the move into a result folder.
#pragma once

#include <QString>

#include "qcprofiles.h"
#include "qparam.h"
#include "qparamrule.h"

// Status words of validateFile's two checks.
enum { ValidateNotRun = 0, ValidatePassed = 2, ValidateFailed = 3 };

// What the validator answers (0: passed), -1 when it cannot run. *report
// may receive a text of the validator's, freed by the caller with KVFree.
int validateMxfFile(const char* file, const char* ruleSet, char** report);

// 0 when every check asked for passed; otherwise the validator's code when
// the MXF check failed, else -1. -1 at once, status words untouched, when
// neither a rule set nor a profile is named. A profile missing from the
// settings, one without rules and a file the host cannot open fail the
// profile check; each failure is logged with its reason.
int validateFile(const char* file, const char* ruleSet, const char* profile, char** report, int* mxfStatus,
                 int* profileStatus);

// The parameters of a profile ("video__width" read as "video/width").
QParamList readProfileParams(const QString& profile);
// Appends the profile's rules.
void readProfileRules(const QString& profile, QParamRuleList& rules);

// Moves (renames) the file into the folder, made first when missing; false,
// with a log line, when it could not be moved.
bool moveToFolder(const QString& file, const QString& folder);
