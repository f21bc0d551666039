/*
 * Checks a media file against an MXF rule set, a profile or both, and reduces the outcome to one
 * return code. validateFile runs the MXF check first and then the profile check, whatever the
 * first one returned. The MXF check calls a function looked up in a library at run time; the
 * profile check runs in the program itself.
 */
#include "validation.h"

#include <string.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "kv_app_base/util/apputil.h"
#include "profilecheck.h"
#include "qmetaconform.h"
#include "kvutil.h"

namespace {

// The looked-up address is cast to this type unchecked, so it has to match the library's own
// declaration.
typedef int (*XValidateFileFn)(const char* file, const char* ruleSet, char** report);

const char kValidator[] = "kvx_mxf1.k3q";

} // namespace

int validateMxfFile(const char* file, const char* ruleSet, char** report)
{
  int result = -1;
  char dir[4096] = {};
  if (kvOSGetAppDir(dir, sizeof dir) != 0 || !dir[0]) return result;
  // No separator is put in between, so the folder text has to end with one.
  const QString path = QString::fromUtf8(dir) + QLatin1String(kValidator);
  // A missing validator gives -1 without a log line; a failed load or lookup is logged.
  if (!QFileInfo(path).isFile()) return result;
  // Loaded once and kept, from the program's own folder only.
  static void* library = nullptr;
  // A failed load leaves the pointer null, so the next call tries again.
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
  // Stays 0 when no rule set is named, which leaves the result to the profile check alone.
  int mxfResult = 0;
  if (mxfStatus) *mxfStatus = ValidateNotRun;
  if (mxfAsked) {
    mxfResult = validateMxfFile(file, ruleSet, report);
    // Every nonzero answer counts as failed, including the -1 of a validator that could not run.
    if (mxfStatus) *mxfStatus = mxfResult == 0 ? ValidatePassed : ValidateFailed;
  }
  bool profilePassed = true;
  if (profileStatus) *profileStatus = ValidateNotRun;
  if (profileAsked) {
    const QString name = QString::fromUtf8(profile);
    const QString path = QString::fromUtf8(file ? file : "");
    QParamList results;
    QStringList reasons;
    profilePassed = checkFileAgainstProfile(path, name, &results, &reasons);
    if (profileStatus) *profileStatus = profilePassed ? ValidatePassed : ValidateFailed;
    for (const QString& f : reasons) ErrOut("validate %s: %s\n", file ? file : "", f.toUtf8().constData());
  }
  // The validator's code goes first: a 5 from it is returned as 5 even when the profile check
  // failed too.
  if (mxfResult != 0) return mxfResult;
  return profilePassed ? 0 : -1;
}

QParamList readProfileParams(const QString& profile) { return loadProfileParams(profile); }

void readProfileRules(const QString& profile, QParamRuleList& rules) { loadProfileRules(profile, rules); }

bool moveToFolder(const QString& file, const QString& folder)
{
  QDir dir(folder);
  if (!dir.exists() && !QDir().mkpath(folder)) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(validate): cannot make the folder %s\n", folder.toUtf8().constData());
    return false;
  }
  const QString target = folder + QDir::separator() + QFileInfo(file).fileName();
  // QFile::rename does not overwrite, so a file of the same name in the folder makes the move
  // fail.
  if (!QFile::rename(file, target)) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(validate): cannot move %s to %s\n", file.toUtf8().constData(),
              target.toUtf8().constData());
    return false;
  }
  return true;
}
