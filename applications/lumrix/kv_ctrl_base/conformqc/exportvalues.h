// One step of an export group and the group the export view hands over:
// the records the profile worker queues and passes back step by step.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct QExportValues {
  bool master = false; // the group's master copy: first, local, "Copy", no copy profile
  bool verify = false; // stored and carried with the step
  QString server;      // "Direct Local Process" for the local copy tool, else a copy client's address
  QString profile;     // the process as the user sees it
  QString wexlProfile; // the copy profile or verb the copy tool runs; empty for the master copy
  QString target;      // target folder
};

// Stored under "ExportProfiles" / name / "item%03i" / one key per step
// field (the master flag is not stored but derived when read).
struct QExportGroup {
  QString name;
  QList<QExportValues> steps; // in run order

  // Takes the name and reads the stored steps of the group of that name
  // (ignoring case); an empty or unknown name reads nothing.
  void load(const QString& name);
  // Writes the group; false, writing nothing, when it has no name or no
  // steps, or when the store could not be written.
  bool save() const;
};

// The group's first step is its master copy, whose folder later steps read from.
inline bool firstProfileEnabled(const QExportGroup& group)
{
  return !group.steps.isEmpty() && group.steps.first().master;
}

Q_DECLARE_METATYPE(QExportValues)
