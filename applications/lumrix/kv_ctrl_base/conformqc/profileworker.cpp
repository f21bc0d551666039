#include "profileworker.h"

#include <QFileInfo>
#include <QMutexLocker>

QProfileWorker::QProfileWorker(QObject* parent) : QThread(parent)
{
  qRegisterMetaType<QExportValues>("QExportValues");
}

QProfileWorker::~QProfileWorker() { closing(); }

void QProfileWorker::addJob(const QString& file, int32_t in, int32_t out, int32_t type, const QExportGroup& profile,
                            const QString& ccFile, const QString& aFile)
{
  QProfileJob job;
  job.source = file;
  if (firstProfileEnabled(profile))
    job.target = QStringLiteral("%1/%2").arg(profile.steps.first().target, QFileInfo(file).fileName());
  job.in = in;
  job.out = out;
  job.type = type;
  job.profile = profile;
  job.ccFile = ccFile;
  job.aFile = aFile;
  QMutexLocker lock(&mutex);
  jobs.append(job);
  if (running) {
    wake.wakeAll();
    return;
  }
  running = true;
  stop = false;
  m_failed = false;
  lock.unlock();
  // A run that just ended may still be leaving its thread.
  wait();
  start(QThread::InheritPriority);
}

void QProfileWorker::abort()
{
  QMutexLocker lock(&mutex);
  aborting = true;
  wake.wakeAll();
}

void QProfileWorker::closing()
{
  {
    QMutexLocker lock(&mutex);
    jobs.clear();
    stop = true;
    wake.wakeAll();
  }
  // From the worker's own thread (a direct connection) the run ends by
  // itself once this returns.
  if (QThread::currentThread() != this) wait();
}

int QProfileWorker::queuedJobs() const
{
  QMutexLocker lock(&mutex);
  return jobs.size();
}

bool QProfileWorker::failed() const
{
  QMutexLocker lock(&mutex);
  return m_failed;
}

void QProfileWorker::onExportProcessComplete()
{
  QMutexLocker lock(&mutex);
  ready = true;
  wake.wakeAll();
}

void QProfileWorker::onExportProcessFailed()
{
  QString file;
  {
    QMutexLocker lock(&mutex);
    m_failed = true;
    file = m_current;
  }
  closing();
  emit exportFailed(file);
}

void QProfileWorker::run()
{
  QMutexLocker lock(&mutex);
  ready = true;
  aborting = false;
  while (!stop) {
    if (jobs.isEmpty()) break;
    QProfileJob job = jobs.takeFirst();
    m_current = job.source;
    while (!stop) {
      // A step is running until it is reported finished (or the rest is
      // being dropped).
      while (!ready && !aborting && !stop) wake.wait(&mutex);
      if (stop) break;
      if (job.profile.steps.isEmpty()) break; // job done; ready stays set for the next one
      ready = false;
      const QExportValues step = job.profile.steps.takeFirst();
      if (aborting) continue;
      QString file = job.source;
      if (file.isEmpty()) file = job.target;
      else if (!job.target.isEmpty()) job.source.clear();
      lock.unlock();
      emit exportProcess(file, job.in, job.out, job.type, step, job.ccFile, job.aFile);
      lock.relock();
    }
  }
  jobs.clear();
  m_current.clear();
  ready = false;
  stop = true;
  running = false;
}
