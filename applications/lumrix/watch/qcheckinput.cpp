#include "watch/qcheckinput.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QSet>

#include "clipcore.h"
#include "kvutil.h"
#include "mftools.h"
#include "vclock.h"

namespace {

enum class Open { Free, Held, Unknown };

constexpr uint32_t kFolderQuietMs = 10000;
// Read by the checking threads.
std::atomic<uint32_t> g_folderQuietMs{kFolderQuietMs};

// Whether another process holds the file open for writing: a read lease is
// refused then. Leases need the file's owner (or the right to lease).
Open writerState(const QByteArray& path)
{
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Open::Held;
  Open result = Open::Unknown;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    result = Open::Free;
  } else if (errno == EAGAIN || errno == EBUSY) {
    result = Open::Held;
  }
  ::close(fd);
  return result;
}

QStringList folderEntries(const QString& folder, QDir::Filters filters)
{
  return QDir(folder).entryList(filters | QDir::NoDotAndDotDot, QDir::NoSort);
}

} // namespace

QCheckInput::QCheckInput(QObject* parent) : QThread(parent), m_lastChange(vsyncGetCurMs()) {}

QCheckInput::~QCheckInput() { abort(); }

void QCheckInput::reset(const QString& path)
{
  memset(&m_vid, 0, sizeof m_vid);
  m_path = path.toUtf8();
}

void QCheckInput::startCheck(const QString& path)
{
  if (isRunning()) return;
  wait(); // a thread that has just ended
  reset(path);
  QThread::start(QThread::NormalPriority);
}

void QCheckInput::checkNow(const QString& path)
{
  wait(); // never beside the thread on the same record
  m_state.store(NotReady);
  reset(path);
  check();
}

void QCheckInput::abort()
{
  if (isRunning() && !wait(1000)) ErrOut("CheckInput->wait() TIMEDOUT\n");
}

void QCheckInput::run() { check(); }

bool QCheckInput::isFrameSequenceType(const QString& path)
{
  uint32_t flags = 0;
  const uint32_t type = mfGuessFileType(path.toUtf8().constData(), 0);
  return type && mfGetFileTypeInfo(type, nullptr, nullptr, nullptr, &flags, nullptr) == 0 && (flags & FTI_SEQUENCE);
}

QStringList QCheckInput::itemsOf(const QString& folder, const QStringList& names)
{
  QStringList out;
  QSet<QByteArray> runs;
  // The type of a numbered name is that of its run: guessed once a run
  // (a folder of 1,000 stills costs one guess, not 1,000).
  QHash<QByteArray, bool> sequenceRuns;
  for (const QString& name : names) {
    const QString full = folder + QLatin1Char('/') + name;
    const QByteArray utf8 = full.toUtf8();
    QByteArray base(utf8.size() + 1, '\0');
    if (GetBaseName(utf8.constData(), base.data(), uint32_t(base.size()))) {
      base.truncate(int(qstrlen(base.constData())));
      const int dot = name.lastIndexOf(QLatin1Char('.'));
      const QByteArray kind = base + '\0' + (dot < 0 ? QString() : name.mid(dot).toLower()).toUtf8();
      auto known = sequenceRuns.constFind(kind);
      if (known == sequenceRuns.constEnd()) known = sequenceRuns.insert(kind, isFrameSequenceType(full));
      // One item per numbered run of stills: its first file listed.
      if (*known) {
        if (runs.contains(base)) continue;
        runs.insert(base);
      }
    }
    out.append(full);
  }
  return out;
}

int QCheckInput::countMediaItems(const QString& folder)
{
  return itemsOf(folder, folderEntries(folder, QDir::Files | QDir::NoSymLinks)).size();
}

int QCheckInput::countFolderItems(const QString& folder)
{
  int count = 0;
  for (const QString& name : folderEntries(folder, QDir::Dirs | QDir::AllDirs)) {
    const QString sub = folder + QLatin1Char('/') + name;
    // A package inside the package counts as nothing of its own.
    if (dkvCheckDir(sub.toUtf8().constData(), '/', 0) == 0) count += countMediaItems(sub) + countFolderItems(sub);
  }
  return count;
}

void QCheckInput::setFolderQuietMs(uint32_t ms)
{
  g_folderQuietMs.store(ms ? ms : kFolderQuietMs, std::memory_order_relaxed);
}

void QCheckInput::check()
{
  QMutexLocker l(&m_lock);
  const int s = m_state.load();
  if (s == Readable || s == Checking) return;
  m_state.store(Checking);
  const QString path = QString::fromUtf8(m_path);
  if (m_path.isEmpty() || !kvOSFileExists(m_path.constData())) {
    m_state.store(NotReady);
    return;
  }
  const QFileInfo fi(path);
  if (!fi.isDir()) {
    const Open w = writerState(m_path);
    bool ready = w == Open::Free;
    if (w == Open::Unknown) {
      // No lease to try: complete once size and time stand still between
      // two looks.
      const qint64 size = fi.size(), time = fi.lastModified().toMSecsSinceEpoch();
      ready = size == m_lastSize && time == m_lastTime;
      m_lastSize = size;
      m_lastTime = time;
    }
    if (ready) ErrOut("lumrix can read input file %s\n", m_path.constData());
    m_state.store(ready ? Readable : NotReady);
    return;
  }
  const int count = countFolderItems(path);
  const uint32_t now = vsyncGetCurMs();
  if (count != m_itemCount) {
    m_itemCount = count;
    m_lastChange = now;
    m_state.store(NotReady);
    return;
  }
  const uint32_t age = now - m_lastChange;
  if (count == 0 && age > 30000) m_state.store(NotReady);
  else m_state.store(age > g_folderQuietMs.load(std::memory_order_relaxed) ? Readable : NotReady);
}

int QCheckInput::duration()
{
  wait();
  QMutexLocker l(&m_lock);
  if (m_state.load() != Readable) return 0;
  if (int32_t(m_vid.length) > 0) return int(m_vid.length);
  MFHANDLE h = mfOpen(m_path.constData(), MF_ACCESS_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE | KV_FILE_SHARE_DELETE,
                      nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    ErrOut("mfOpen of %s failed\n", m_path.constData());
    return 0;
  }
  uint32_t video = 0, audio = 0, info = 0;
  if (mfChannels(&h, &video, &audio, &info) != 0 || !video) {
    mfClose(&h);
    return 0;
  }
  m_video = int(video);
  m_audio = int(audio);
  m_info = int(info);
  mfGetFileInfo(&h, 1, nullptr, &m_vid, nullptr, nullptr);
  mfClose(&h);
  return int32_t(m_vid.length) > 0 ? int(m_vid.length) : 0;
}
