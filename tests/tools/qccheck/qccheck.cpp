// qccheck FILE [--profile NAME | --kvq FILE.kvq] [--report DIR]
// Prints the media parameter list of FILE (one "key=value" a line), then
// with a profile (stored, or read from a .kvq file) the verdict and a
// reason a line; with --report writes the XML event report of FILE's
// analysis database into DIR. Exit 0 pass (or listed), 1 fail, 2 error.
#include <stdio.h>
#include <string.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "analysisdb.h"
#include "profilecheck.h"
#include "qcprofiles.h"
#include "qmetaconform.h"

namespace {

int usage()
{
  fprintf(stderr, "usage: qccheck FILE [--profile NAME | --kvq FILE.kvq] [--report DIR]\n");
  return 2;
}

QString valueText(const QVariant& v)
{
  if (v.isNull()) return QString();
  if (v.type() == QVariant::Double) return QString::number(v.toDouble(), 'g', 10);
  return v.toString();
}

} // namespace

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  QString file, profile, kvq, reportDir;
  for (int i = 1; i < argc; ++i) {
    const bool hasNext = i + 1 < argc;
    if (!strcmp(argv[i], "--profile") && hasNext) profile = QString::fromUtf8(argv[++i]);
    else if (!strcmp(argv[i], "--kvq") && hasNext) kvq = QString::fromUtf8(argv[++i]);
    else if (!strcmp(argv[i], "--report") && hasNext) reportDir = QString::fromUtf8(argv[++i]);
    else if (argv[i][0] == '-' || !file.isEmpty()) return usage();
    else file = QString::fromUtf8(argv[i]);
  }
  if (file.isEmpty() || (!profile.isEmpty() && !kvq.isEmpty())) return usage();

  QParamList params;
  QStringList reasons;
  int result = 0;
  if (!profile.isEmpty() || !kvq.isEmpty()) {
    bool passed = false;
    if (!kvq.isEmpty()) {
      QcProfile p;
      QString error;
      if (!readKvq(kvq, p, &error)) {
        fprintf(stderr, "qccheck: %s\n", error.toUtf8().constData());
        return 2;
      }
      QParamRuleList rules;
      for (const QcProfileRow& r : p.rows)
        if (r.hasRow && r.enabled && r.rule != 0) rules.append(QParamRule(r.key, r.rule, r.value));
      passed = checkFileAgainstRules(file, rules, &params, &reasons);
    } else {
      passed = checkFileAgainstProfile(file, profile, &params, &reasons);
    }
    result = passed ? 0 : 1;
    if (params.isEmpty()) result = 2; // the file did not open: nothing was judged
  } else {
    QMetaConform checker;
    params = checker.checkFile(file);
    if (params.isEmpty()) {
      fprintf(stderr, "qccheck: cannot open %s\n", QDir::toNativeSeparators(file).toUtf8().constData());
      return 2;
    }
  }
  for (const QParam& p : params) printf("%s=%s\n", p.name.toUtf8().constData(), valueText(p.value).toUtf8().constData());
  if (!profile.isEmpty() || !kvq.isEmpty()) {
    printf("verdict: %s\n", result == 0 ? "pass" : "fail");
    for (const QString& r : reasons) printf("reason: %s\n", r.toUtf8().constData());
  }
  if (!reportDir.isEmpty()) {
    QString written, error;
    if (!writeEventReport(analysisDbPathFor(file), file, reportDir, &written, &error)) {
      fprintf(stderr, "qccheck: %s\n", error.toUtf8().constData());
      return 2;
    }
    printf("report: %s\n", QDir::toNativeSeparators(written).toUtf8().constData());
  }
  fflush(stdout);
  return result;
}
