// One step of an export profile and the profile the export view hands
// over: the records the profile worker queues and passes back step by step.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct QExportValues {
  bool local = false; // a direct local process; its server text is then "Direct Local Process"
  QString server;
  QString process;    // "Copy" for the copy step the export view may put first
  QString profile;
  QString target;     // target folder
};

struct QExportProfile {
  QString name;
  QList<QExportValues> steps; // in run order
};

Q_DECLARE_METATYPE(QExportValues)
