// One job of a watch folder on one arriving file: starts the job's program
// (the index builder, the reference-movie builder, or lumrix itself in its
// analysis run) on a thread of its own, waits for it and reports how it
// ended through processState.
#pragma once

#include <atomic>

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

class QKVProcess : public QThread {
  Q_OBJECT
public:
  // The job results, as the arriving file's states count them.
  enum Result { Aborted = 2, Error = 3, Completed = 5 };

  explicit QKVProcess(QObject* parent = nullptr);
  ~QKVProcess() override;

  // Starts a run unless one is running.
  void start(const QString& file, const QString& job);
  // Ends a running child; waits up to 1000 ms for the thread.
  void abort();

  // The program and arguments a job runs with (empty program: no such
  // job). The file is one argument as it stands: no shell sees it.
  static bool jobCommand(const QString& job, const QString& file, QString* program, QStringList* arguments);
  // Where the job programs lie: the "WatchFolders/programFolder" setting
  // (organisation "Corvane", application "lumrix"), else the program's own
  // folder.
  static QString programFolder();

signals:
  void processState(int result);

protected:
  void run() override;

private:
  void runProgram(const QString& program, const QStringList& arguments);

  QString m_file;
  QString m_job;
  QMutex m_abortLock;
  std::atomic<bool> m_abort{false};
};
