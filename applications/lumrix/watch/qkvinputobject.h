// One pending input of a watch folder: a media file, numbered still run
// or package folder a scan found. It waits until its check finds it complete, runs its jobs
// one after another on its job thread, then its post-action (a move with
// its companion files), and keeps the messages still to be reported.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "kv_ctrl_base/conformqc/qparam.h"
#include "watch/qcheckinput.h"
#include "watch/qkvprocess.h"

class QKVInputObject : public QObject {
  Q_OBJECT
public:
  enum InputState { Ready = 0, Waiting = 1, Aborted = 2, Failed = 3, Busy = 4, Finished = 5, Processed = 6 };

  explicit QKVInputObject(const QString& path, QObject* parent = nullptr);
  ~QKVInputObject() override;

  // The waiting pass: true once the check has found the input readable
  // (its duration then recorded and logged).
  bool pollReady();
  // The duration pass: true when a fresh check gives another, non-zero
  // length; the input then waits again.
  bool durationChanged();

  void addJob(const QString& job);
  void addJobs(const QStringList& jobs);
  void addPostAction(const QString& name, const QString& value);
  void addPostActions(const QParamList& actions);
  void clearJobs() { m_jobs.clear(); }
  void clearPostActions() { m_postActions.clear(); }

  void startNextJob();
  void runNextPostAction();
  QString takeMessage();
  // The files that move with the input: itself and every file named by
  // its complete base name, a dot and anything; for a still run, its
  // frames.
  QStringList companionFiles() const;

  QString name() const { return m_path; }
  int state() const { return m_state; }
  void setState(int s) { m_state = s; }
  int checkState() const { return m_check.state(); }
  int duration() const { return m_duration; }
  int jobCount() const { return m_jobs.size(); }
  int postActionCount() const { return m_postActions.size(); }
  int messageCount() const { return m_messages.size(); }
  void abort();

public slots:
  void onProcessState(int result);

private:
  QParamList m_jobs;
  QParamList m_postActions;
  QString m_path;
  QCheckInput m_check;
  int m_duration = 0;
  int m_state = Waiting;
  QKVProcess* m_process = nullptr;
  QStringList m_messages;
};
