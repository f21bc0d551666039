/*
 * Runs the copy tool as a child process and turns its ending into one of two signals. setJob
 * stores the step and starts the thread, where run() checks that the tool exists, launches it and
 * blocks until it ends. The stored step is read by the thread without a lock, so it must not
 * change while the thread runs.
 */
#include "qwexlcopyprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "watch/qkvprocess.h"

QWexlCopyProcess::QWexlCopyProcess(QObject* receiver, QObject* parent) : QThread(parent)
{
  if (receiver) {
    // The signals are emitted from the running thread, so for a receiver living in another thread
    // Qt queues them and its slots run there.
    connect(this, SIGNAL(exportProcessComplete()), receiver, SLOT(onExportProcessComplete()));
    connect(this, SIGNAL(exportProcessFailed()), receiver, SLOT(onExportProcessFailed()));
  }
}

// Destroying a QThread that still runs aborts the program, so this blocks until the tool has
// ended.
QWexlCopyProcess::~QWexlCopyProcess() { wait(); }

void QWexlCopyProcess::setJob(const QString& server, const QString& source, const QString& target,
                              const QString& profile, long in, long out, const QString& ccFile,
                              const QString& audioFile)
{
  m_server = server;
  m_source = source;
  m_target = target;
  m_profile = profile;
  m_in = static_cast<int32_t>(in);
  m_out = static_cast<int32_t>(out);
  m_ccFile = ccFile;
  m_audioFile = audioFile;
  // start() has no effect on a running thread, so a step set too early would not get a run of its
  // own.
  start(QThread::InheritPriority);
}

QString QWexlCopyProcess::program() const
{
  return QDir(QKVProcess::programFolder()).filePath(QStringLiteral("wexlcopy"));
}

QStringList QWexlCopyProcess::arguments() const
{
  QStringList a{QStringLiteral("-s"),     m_source,
                QStringLiteral("-t"),     m_target,
                QStringLiteral("-p"),     m_profile,
                QStringLiteral("-absin"), QString::number(m_in),
                QStringLiteral("-absout"), QString::number(m_out)};
  // An option and its value are added as a pair or left out together.
  if (!m_ccFile.isEmpty()) a << QStringLiteral("-cc") << m_ccFile;
  if (!m_audioFile.isEmpty()) a << QStringLiteral("-afile") << m_audioFile;
  a << QStringLiteral("-fg");
  return a;
}

void QWexlCopyProcess::run()
{
  const QString tool = program();
  if (!QFileInfo(tool).isFile()) {
    emit exportProcessFailed();
    return;
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(tool, arguments(), QIODevice::ReadWrite);
  if (!p.waitForStarted(30000)) {
    emit exportProcessFailed();
    return;
  }
  // The tool may run for a long time; this thread only waits for it.
  p.waitForFinished(-1);
  // A step whose tool failed or crashed is no finished step.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    emit exportProcessFailed();
    return;
  }
  emit exportProcessComplete();
}

qint64 QWexlCopyProcess::findProcess(const char* name)
{
  const QByteArray wanted(name);
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& pid : pids) {
    bool ok = false;
    const qint64 id = pid.toLongLong(&ok);
    // Only the numeric folders in /proc are processes; others, such as "self", are skipped.
    if (!ok) continue;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) continue; // gone or not ours to read
    // The command name ends with a line break, hence the trimming. Linux cuts it to 15 characters,
    // so a longer wanted name finds nothing.
    if (comm.readAll().trimmed() == wanted) return id;
  }
  return 0;
}

bool QWexlCopyProcess::isCopyToolRunning() { return findProcess("wexlcopy") != 0; }
