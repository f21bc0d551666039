/*
 * Carries one input through its states: Waiting until its check reads it, Ready and Busy once per
 * job, Processed when the jobs are used up, then Busy and Finished around the post-action. The
 * owner drives this from its timers, each call taking a single step. Job results come back through
 * onProcessState, which picks the next state. Messages queue up here until the owner takes them.
 */
#include "watch/qkvinputobject.h"

#include <QDir>
#include <QFileInfo>

#include "kvutil.h"

QKVInputObject::QKVInputObject(const QString& path, QObject* parent)
    : QObject(parent), m_path(path), m_process(new QKVProcess)
{
  // The signal is emitted on the job thread; queued, the slot runs in this object's thread, so
  // m_state and m_messages need no lock.
  connect(m_process, SIGNAL(processState(int)), this, SLOT(onProcessState(int)), Qt::QueuedConnection);
}

QKVInputObject::~QKVInputObject()
{
  m_messages.clear();
  m_check.abort();
  delete m_process; // aborts a running job first
}

bool QKVInputObject::pollReady()
{
  switch (m_check.state()) {
  case QCheckInput::Readable:
    m_duration = m_check.duration();
    ErrOut("Ready State - Duration is %d\n", m_duration);
    return true;
  // Only starts the threaded check; a later poll sees its result.
  case QCheckInput::NotReady: m_check.startCheck(m_path); return false;
  default: return false;
  }
}

bool QKVInputObject::durationChanged()
{
  // A running job is not disturbed by a re-check of its input.
  if (m_state == Busy) return false;
  m_check.checkNow(m_path);
  const int d = m_check.duration();
  // A length of 0 means unreadable or without pictures, so it does not count as a change.
  if (d == 0 || d == m_duration) return false;
  m_duration = d;
  // The input changed under us: it waits for its check and runs again.
  m_state = Waiting;
  return true;
}

void QKVInputObject::addJob(const QString& job) { m_jobs.append(QParam(job, QString())); }

void QKVInputObject::addJobs(const QStringList& jobs)
{
  for (const QString& j : jobs) addJob(j);
}

void QKVInputObject::addPostAction(const QString& name, const QString& value) { m_postActions.append(QParam(name, value)); }

void QKVInputObject::addPostActions(const QParamList& actions)
{
  for (const QParam& a : actions) addPostAction(a.name, a.value.toString());
}

void QKVInputObject::startNextJob()
{
  if (m_jobs.isEmpty()) return;
  const QParam job = m_jobs.takeFirst();
  m_state = Busy;
  m_process->start(m_path, job.name);
}

QStringList QKVInputObject::companionFiles() const
{
  // A still run moves whole, every frame of it.
  if (QCheckInput::isRunName(m_path)) return QCheckInput::runFiles(m_path);
  const QFileInfo fi(m_path);
  QStringList out;
  if (fi.isFile()) out.append(fi.absoluteFilePath());
  // For "a.b.mov" the base is "a.b": "a.b.wav" goes along, "a.bc.wav" does not.
  const QString base = fi.isDir() ? fi.fileName() : fi.completeBaseName();
  if (base.isEmpty()) return out;
  // Matched by hand: a base holding "[" or "*" is no pattern.
  const QFileInfoList entries = QDir(fi.absolutePath()).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
  for (const QFileInfo& e : entries) {
    if (!e.fileName().startsWith(base + QLatin1Char('.'))) continue;
    // The listing finds a suffixed input again, which must not be moved twice.
    if (!out.contains(e.absoluteFilePath())) out.append(e.absoluteFilePath());
  }
  return out;
}

void QKVInputObject::runNextPostAction()
{
  m_state = Busy;
  if (!m_postActions.isEmpty()) {
    const QParam action = m_postActions.takeFirst();
    if (action.matches(QStringLiteral("move"))) {
      const QString target = action.value.toString();
      bool ok = !target.isEmpty() && (QFileInfo::exists(target) || QDir().mkpath(target)) && QFileInfo(target).isDir();
      const QStringList files = ok ? companionFiles() : QStringList();
      // A failed file does not stop the rest, and however many fail, one message is queued.
      for (const QString& f : files) {
        // The file keeps its whole name, with or without a suffix.
        const QString to = QDir(target).filePath(QFileInfo(f).fileName());
        if (kvOSMoveFile(f.toUtf8().constData(), to.toUtf8().constData()) != 0) {
          ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): watch: cannot move %s to %s\n", f.toUtf8().constData(),
                    to.toUtf8().constData());
          ok = false;
        }
      }
      if (!ok) m_messages.append(QStringLiteral("Move Failed"));
    }
  }
  // Reached after a failed move too, so the input is reported and not tried again.
  if (m_postActions.isEmpty()) m_state = Finished;
}

void QKVInputObject::onProcessState(int result)
{
  m_state = result;
  switch (result) {
  case QKVProcess::Error:
    m_messages.append(QStringLiteral("Process Error Detected"));
    // Finished rather than Ready: the remaining jobs and the move are skipped, and the file stays
    // where it is.
    m_state = Finished;
    break;
  case QKVProcess::Completed:
    m_messages.append(QStringLiteral("Process Completed"));
    // Completed is 5, the number of Finished, so it must be replaced here or the move would be
    // skipped. With two jobs, the first result gives Ready, the second Processed.
    m_state = m_jobs.isEmpty() ? Processed : Ready;
    break;
  case QKVProcess::Aborted:
    m_messages.append(QStringLiteral("Process Aborted"));
    m_state = Finished;
    break;
  default: break;
  }
}

QString QKVInputObject::takeMessage() { return m_messages.isEmpty() ? QString() : m_messages.takeFirst(); }

void QKVInputObject::abort() { m_process->abort(); }
