/*
 * Runs a comparison on a worker thread, or a timed test on the clock, and reports both from one
 * 100 ms timer. The worker fills an outcome and raises a flag; the next tick joins it, copies the
 * outcome into the public fields and emits completion once. Signals are thus emitted from the
 * timer's thread and never from the worker.
 */
#include "remote/qtaskqc.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "clipcore.h"
#include "kvutil.h"
#include "startup/cmdline.h"
#include "startup/headless.h"
#include "vclock.h"

namespace {

constexpr size_t kCompareText = 4096;

// Uses the reentrant _r calls because it runs on the worker thread. asctime_r ends its text with a
// newline, which is trimmed so it does not end up in the file.
std::string asctimeNow()
{
  const time_t now = time(nullptr);
  struct tm t{};
  localtime_r(&now, &t);
  char buf[64] = {};
  if (!asctime_r(&t, buf)) return std::string();
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

QString paramText(const QParamList& list, int i) { return i < list.size() ? list.at(i).value.toString() : QString(); }

} // namespace

std::string remoteAckText(const QString& first, const QString& second, int32_t result, const QString& comment,
                          const QString& ackPath, const std::string& time)
{
  return ackXml(first, second, result, comment, ackPath, time, "    ");
}

// Creates the file as well as naming it. For "/clips/a.mov" in process 1234 the first name is
// "a.1234-0.ack" and the next "a.1234-1.ack". An empty result means that no file could be created.
QString newAckPath(const QString& first)
{
  QString folder = qcOutputFolder();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::tempPath();
  QString base = QFileInfo(first).completeBaseName();
  if (base.isEmpty()) base = QStringLiteral("compare");
  // One file per task: a later comparison never overwrites the file an
  // earlier one's completion still has to read.
  for (int n = 0; n < 10000; ++n) {
    const QString path = QDir(folder).filePath(QStringLiteral("%1.%2-%3.ack").arg(base).arg(getpid()).arg(n));
    QFile f(path);
    // NewOnly fails on an existing file, so testing and claiming the name are one step and two
    // tasks cannot get the same path.
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return path;
    if (!f.exists()) break; // the folder refuses new files
  }
  return QString();
}

QTaskQC::QTaskQC(int kind, const QParamList& params, QObject* parent)
    : QObject(parent), clock(vsyncGetCurMs), m_kind(kind), m_params(params)
{
  // Taken from the default clock. A test that replaces clock afterwards has to set startMs to
  // match, since the elapsed time is their difference.
  startMs = clock();
  if (parent) {
    // The slots are looked up first, so a parent may have either, both or neither without a
    // connection warning.
    const QMetaObject* mo = parent->metaObject();
    if (mo->indexOfSlot("onTaskComplete(QTaskQC*,QString,int,QString)") >= 0)
      connect(this, SIGNAL(taskComplete(QTaskQC*, QString, int, QString)), parent,
              SLOT(onTaskComplete(QTaskQC*, QString, int, QString)), Qt::DirectConnection);
    if (mo->indexOfSlot("onTaskProgress(QTaskQC*,int)") >= 0)
      connect(this, SIGNAL(taskProgress(QTaskQC*, int)), parent, SLOT(onTaskProgress(QTaskQC*, int)),
              Qt::DirectConnection);
  }
  createTask();
}

QTaskQC::~QTaskQC()
{
  // Destroying a joinable std::thread terminates the program, and the worker still writes to
  // members of this object.
  if (m_worker.joinable()) m_worker.join();
}

void QTaskQC::createTask()
{
  if (m_kind != Compare && m_kind != DebugTest) return; // analysis: nothing starts it yet
  progressTimer = new QTimer(this);
  progressTimer->setInterval(100);
  connect(progressTimer, SIGNAL(timeout()), this, SLOT(taskProgress()));
  progressTimer->start();
  if (m_kind == Compare) startCompare();
}

void QTaskQC::startCompare()
{
  const QString first = paramText(m_params, 0), second = paramText(m_params, 1);
  // The two names are captured as copies, so the worker does not read m_params while the owning
  // thread uses it.
  m_worker = std::thread([this, first, second] {
    CompareOutcome out;
    char* text = static_cast<char*>(KVAlloc(kCompareText));
    if (!text) {
      out.result = 12;
      out.text = QStringLiteral("Out of Memory Error");
    } else {
      memset(text, 0, kCompareText);
      out.result = int32_t(mfCompareFiles(first.toUtf8().constData(), second.toUtf8().constData(), text));
      // Ends the text within the buffer even if the comparison filled all 4096 bytes.
      text[kCompareText - 1] = 0;
      const QString description = QString::fromUtf8(text);
      KVFree(text);
      if (out.result != 0) {
        out.text = description;
        ErrOut("Remote compare of %s and %s: %s\n", first.toUtf8().constData(), second.toUtf8().constData(),
               description.toUtf8().constData());
      } else {
        out.text = QStringLiteral("success");
      }
      out.ackPath = newAckPath(first);
      const std::string body = remoteAckText(first, second, out.result, out.result == 0 ? QStringLiteral("Passed") : description,
                                             out.ackPath, asctimeNow());
      QFile f(out.ackPath);
      // An empty path skips the open. A failed write is only logged; the comparison's own result
      // stays as it is.
      if (out.ackPath.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
          f.write(body.data(), qint64(body.size())) != qint64(body.size())) {
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): cannot write the acknowledgement file %s\n",
                  out.ackPath.toUtf8().constData());
      }
    }
    m_outcome = out;
    // Has to come after the outcome is stored: the release here pairs with the acquire in
    // collectCompare, which makes m_outcome readable there without a lock.
    m_workerDone.store(true, std::memory_order_release);
  });
}

void QTaskQC::collectCompare()
{
  if (!m_workerDone.load(std::memory_order_acquire) || progress == kDone) return;
  // Returns almost at once, as raising the flag is the worker's last step.
  m_worker.join();
  result = m_outcome.result;
  resultPath = m_outcome.ackPath;
  // With the two file names as the only parameters this becomes index 2, the entry taskProgress
  // reads as the result text.
  m_params.append(QParam(QStringLiteral("resultString"), m_outcome.text));
  progress = kDone;
}

void QTaskQC::taskProgress()
{
  if (done) return;
  if (m_kind == Compare) collectCompare();
  if (m_kind == DebugTest) {
    // Unsigned subtraction stays right when the clock wraps: a start at 4294967000 and a reading
    // of 704 give 1000 ms, which is progress 10.
    const uint32_t elapsed = clock() - startMs;
    if (elapsed <= 1000000u) {
      // At exactly 1000000 ms the division gives 10000; the cap of 9999 keeps that from being
      // taken for kDone.
      const int32_t p = int32_t(qMin<uint32_t>(elapsed / 100u, 9999u));
      if (p != progress) {
        progress = p;
        emit taskProgress(this, progress);
      }
    } else {
      progress = kDone;
    }
  }
  if (progress != kDone) return;
  // Set before the signal, so a tick that arrives while the receiver is still running returns at
  // the top and completion is not reported twice.
  done = true;
  if (progressTimer) progressTimer->stop();
  const QString text = m_params.size() > 2 ? m_params.at(2).value.toString() : QStringLiteral("no result");
  // The receiver may destroy the task here: nothing of it is touched after.
  emit taskComplete(this, resultPath, result, text);
}
