#include "watch/qkvprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QProcess>
#include <QSettings>

#include "kvutil.h"

namespace {

struct Job {
  const char* name;
  const char* program;
  const char* option;
};

const Job kJobs[] = {
    {"Make RUZuvor", "olvane", "-i"},
    {"Analysis", "lumrix", "-a"},
    {"Make Reference Movie", "tevrin", "-i"},
};

} // namespace

QKVProcess::QKVProcess(QObject* parent) : QThread(parent) {}

QKVProcess::~QKVProcess() { abort(); }

QString QKVProcess::programFolder()
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  const QString folder = s.value(QStringLiteral("WatchFolders/programFolder")).toString().trimmed();
  return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

bool QKVProcess::jobCommand(const QString& job, const QString& file, QString* program, QStringList* arguments)
{
  for (const Job& j : kJobs) {
    if (job.compare(QLatin1String(j.name), Qt::CaseInsensitive) != 0) continue;
    if (program) *program = QDir(programFolder()).filePath(QLatin1String(j.program));
    // lumrix takes the file as the value after -a; the others straight
    // after -i, as one argument.
    if (arguments) {
      if (QLatin1String(j.option) == QLatin1String("-a")) *arguments = QStringList{QStringLiteral("-a"), file};
      else *arguments = QStringList{QLatin1String(j.option) + file};
    }
    return true;
  }
  return false;
}

void QKVProcess::start(const QString& file, const QString& job)
{
  if (isRunning()) return;
  m_file = file;
  m_job = job;
  // Cleared here rather than when the thread begins: an abort that comes
  // before the thread has begun still counts.
  m_abort.store(false);
  QThread::start(QThread::InheritPriority);
}

void QKVProcess::abort()
{
  if (!isRunning()) return;
  {
    QMutexLocker l(&m_abortLock);
    m_abort.store(true);
  }
  if (!wait(1000)) ErrOut("KVProcess->wait() TIMEDOUT\n");
}

void QKVProcess::run()
{
  QString program;
  QStringList arguments;
  if (jobCommand(m_job, m_file, &program, &arguments)) {
    runProgram(program, arguments);
    return;
  }
  // Not a job of ours: nothing runs and nothing is reported.
  while (!m_abort.load()) msleep(100);
}

void QKVProcess::runProgram(const QString& program, const QStringList& arguments)
{
  QProcess child;
  child.setReadChannel(QProcess::StandardOutput);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The output is not wanted; sent nowhere, a talkative child never blocks.
  child.setStandardOutputFile(QProcess::nullDevice());
  child.start(program, arguments, QIODevice::ReadWrite);
  if (!child.waitForStarted(-1)) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): watch job: cannot start %s: %s\n", program.toUtf8().constData(),
              child.errorString().toUtf8().constData());
    m_abort.store(true);
    emit processState(Aborted);
    return;
  }
  while (!child.waitForFinished(100)) {
    if (m_abort.load()) break;
    if (child.state() == QProcess::NotRunning) break;
  }
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished(1000);
    emit processState(Aborted);
    return;
  }
  const bool ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  emit processState(ok ? Completed : Error);
}
