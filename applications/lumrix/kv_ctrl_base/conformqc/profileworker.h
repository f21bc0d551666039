// QProfileWorker: runs export jobs one after another on its own thread.
// For each step of a job's profile it emits exportProcess and waits until
// it is told the step finished (onExportProcessComplete), so the steps run
// strictly one at a time in the profile's order; a failed step
// (onExportProcessFailed) ends every job. When the first step
// is the group's master copy, later steps work on the file it leaves in
// its target folder.
// The thread sleeps on a condition while it waits and is joined by closing
// and by the destructor.
#pragma once

#include <stdint.h>

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include "exportvalues.h"

struct QProfileJob {
  QString source;
  QString target; // the master copy's file when the group has one
  int32_t in = 0;
  int32_t out = -1;
  int32_t type = 0;
  QExportGroup profile;
  QString ccFile;
  QString aFile;
};

class QProfileWorker : public QThread {
  Q_OBJECT
public:
  explicit QProfileWorker(QObject* parent = nullptr);
  ~QProfileWorker() override;

  // Queues a job; starts a run when none is active.
  void addJob(const QString& file, int32_t in, int32_t out, int32_t type, const QExportGroup& profile,
              const QString& ccFile, const QString& aFile);
  // Drops, without emitting, every step still to come in this run.
  void abort();
  // Drops every queued job and ends the run; returns when the thread ended.
  void closing();
  // Jobs still queued (not the one running).
  int queuedJobs() const;
  // True when the last run ended through a failed step.
  bool failed() const;

public slots:
  void onExportProcessComplete();
  // A step failed (or its process could not be started): everything ends.
  void onExportProcessFailed();

signals:
  void exportProcess(QString file, long in, long out, long type, QExportValues profile, QString ccFile,
                     QString aFile);
  // The run was ended by a failed step of the job of this file.
  void exportFailed(QString file);

protected:
  void run() override;

private:
  QList<QProfileJob> jobs;
  bool stop = false;
  bool ready = false;
  bool aborting = false;
  bool running = false;
  bool m_failed = false;
  QString m_current; // source of the job running
  mutable QMutex mutex;
  QWaitCondition wake;
};
