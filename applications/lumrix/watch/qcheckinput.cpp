#include "watch/qcheckinput.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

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

bool asciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// A run name taken apart: its folder, the text around the number and the
// number's width (1 for "%d").
struct RunForm {
  QString folder, before, after;
  QByteArray folder8, before8, after8; // the same in UTF-8
  int width = 1;
  // Whether a file name is one the form stands for: the number at least
  // the width, wider only without a leading zero (as "%0Nd" prints).
  bool matches(const QString& name) const
  {
    const QByteArray n = name.toUtf8();
    return matches(n.constData(), size_t(n.size()));
  }
  bool matches(const char* name, size_t size) const
  {
    const size_t b = size_t(before8.size()), a = size_t(after8.size());
    if (size < b + a + size_t(width)) return false;
    if (memcmp(name, before8.constData(), b) != 0 || memcmp(name + size - a, after8.constData(), a) != 0) return false;
    const size_t digits = size - b - a;
    for (size_t i = b; i < b + digits; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return digits == size_t(width) || name[b] != '0';
  }
  // Each regular file of the folder the form stands for, with its status
  // (one readdir and one fstatat an entry: runs hold thousands).
  template <typename F>
  void walk(F each) const
  {
    DIR* d = opendir(folder8.constData());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
      struct stat st;
      if (!matches(e->d_name, strlen(e->d_name)) || fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode))
        continue;
      each(e->d_name, st);
    }
    closedir(d);
  }
};

QString escapedPercent(const QString& s)
{
  QString out = s;
  return out.replace(QLatin1Char('%'), QLatin1String("%%"));
}

QString runNameOf(const QString& folder, const QString& before, int width, const QString& after)
{
  const QString field = width <= 1 ? QStringLiteral("%d") : QLatin1String("%0") + QString::number(width) + QLatin1Char('d');
  return escapedPercent(folder) + QLatin1Char('/') + escapedPercent(before) + field + escapedPercent(after);
}

// One "%d" or "%0Nd" in the last part, every other '%' doubled.
bool parseRunName(const QString& path, RunForm* form)
{
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  QString folder;
  for (int i = 0; i < slash; ++i) {
    folder.append(path.at(i));
    if (path.at(i) != QLatin1Char('%')) continue;
    if (i + 1 >= slash || path.at(i + 1) != QLatin1Char('%')) return false;
    ++i;
  }
  QString text[2];
  int width = 0; // 0 until the number is met
  for (int i = slash + 1; i < path.size(); ++i) {
    const QChar c = path.at(i);
    if (c != QLatin1Char('%')) {
      text[width > 0].append(c);
      continue;
    }
    if (i + 1 < path.size() && path.at(i + 1) == QLatin1Char('%')) {
      text[width > 0].append(c);
      ++i;
      continue;
    }
    if (width > 0) return false; // one number a name
    int j = i + 1, w = 1;
    if (j < path.size() && path.at(j) == QLatin1Char('0')) {
      w = 0;
      for (++j; j < path.size() && asciiDigit(path.at(j)) && w < 100; ++j) w = w * 10 + path.at(j).digitValue();
      if (w < 1 || w > 18) return false;
    }
    if (j >= path.size() || path.at(j) != QLatin1Char('d')) return false;
    width = w;
    i = j;
  }
  if (width == 0 || (text[0].isEmpty() && text[1].isEmpty())) return false;
  form->folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : folder);
  form->before = text[0];
  form->after = text[1];
  form->width = width;
  form->folder8 = form->folder.toUtf8();
  form->before8 = form->before.toUtf8();
  form->after8 = form->after.toUtf8();
  return true;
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
  // Each entry a plain file's path, or a run's key into `runs`.
  struct Entry {
    QString path;
    QByteArray run;
  };
  struct Run {
    QString before, after;
    QStringList names;
  };
  QList<Entry> entries;
  QHash<QByteArray, Run> runs;
  // The type of a numbered name is that of its run: guessed once a run
  // (a folder of 1,000 stills costs one guess, not 1,000).
  QHash<QByteArray, bool> sequenceRuns;
  for (const QString& name : names) {
    const QByteArray utf8 = name.toUtf8();
    QByteArray base(utf8.size() + 1, '\0');
    if (GetBaseName(utf8.constData(), base.data(), uint32_t(base.size()))) {
      base.truncate(int(qstrlen(base.constData())));
      const int dot = name.lastIndexOf(QLatin1Char('.'));
      const QString ext = dot < 0 ? QString() : name.mid(dot);
      const QByteArray key = base + '\0' + ext.toUtf8();
      auto run = runs.find(key);
      if (run != runs.end()) {
        run->names.append(name);
        continue;
      }
      const QString full = folder + QLatin1Char('/') + name;
      const QByteArray kind = base + '\0' + ext.toLower().toUtf8();
      auto known = sequenceRuns.constFind(kind);
      if (known == sequenceRuns.constEnd()) known = sequenceRuns.insert(kind, isFrameSequenceType(full));
      if (*known) {
        run = runs.insert(key, Run{QString::fromUtf8(base), ext, {name}});
        entries.append(Entry{QString(), key});
        continue;
      }
      entries.append(Entry{full, QByteArray()});
      continue;
    }
    entries.append(Entry{folder + QLatin1Char('/') + name, QByteArray()});
  }
  QStringList out;
  for (const Entry& e : entries) {
    if (e.run.isEmpty()) {
      out.append(e.path);
      continue;
    }
    // The narrowest numbers first: one run name takes them and the wider
    // ones it stands for; a rest (f_0002 beside f_1) makes a run of its own.
    QStringList rest = runs.value(e.run).names;
    const Run& r = runs[e.run];
    while (!rest.isEmpty()) {
      int width = INT_MAX;
      for (const QString& n : rest) width = std::min(width, n.size() - r.before.size() - r.after.size());
      const QString name = runNameOf(folder, r.before, width, r.after);
      RunForm form;
      if (!parseRunName(name, &form)) {
        // Numbers too wide for a run name: each file on its own.
        for (const QString& n : rest) out.append(folder + QLatin1Char('/') + n);
        break;
      }
      QStringList left;
      for (const QString& n : rest)
        if (!form.matches(n)) left.append(n);
      out.append(name);
      rest = left;
    }
  }
  return out;
}

bool QCheckInput::isRunName(const QString& path)
{
  RunForm form;
  return parseRunName(path, &form) && !QFileInfo::exists(path);
}

QStringList QCheckInput::runFiles(const QString& name)
{
  RunForm form;
  if (!parseRunName(name, &form) || QFileInfo::exists(name)) return {};
  QStringList names;
  form.walk([&](const char* n, const struct stat&) { names.append(QString::fromUtf8(n)); });
  // In number order: by width, then by name.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  QStringList out;
  out.reserve(names.size());
  for (const QString& n : names) out.append(form.folder + QLatin1Char('/') + n);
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
  if (m_path.isEmpty() || (!kvOSFileExists(m_path.constData()) && !isRunName(path))) {
    m_state.store(NotReady);
    return;
  }
  if (isRunName(path)) {
    checkRun(path);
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

void QCheckInput::checkRun(const QString& name)
{
  RunForm form;
  if (!parseRunName(name, &form)) {
    m_state.store(NotReady);
    return;
  }
  qint64 count = 0, bytes = 0, newest = 0;
  form.walk([&](const char*, const struct stat& st) {
    ++count;
    bytes += qint64(st.st_size);
    newest = std::max(newest, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  });
  const uint32_t now = vsyncGetCurMs();
  if (count != m_runFiles || bytes != m_runBytes || newest != m_runNewest) {
    m_runFiles = count;
    m_runBytes = bytes;
    m_runNewest = newest;
    m_lastChange = now;
    m_state.store(NotReady);
    return;
  }
  if (count == 0 || now - m_lastChange <= g_folderQuietMs.load(std::memory_order_relaxed)) {
    m_state.store(NotReady);
    return;
  }
  // Still for long enough: a frame a writer still holds starts the wait
  // again. Tried only now, so a run being copied in costs no leases.
  bool held = false;
  form.walk([&](const char* n, const struct stat&) {
    if (!held) held = writerState(form.folder8 + '/' + n) == Open::Held;
  });
  if (held) {
    m_lastChange = now;
    m_state.store(NotReady);
    return;
  }
  ErrOut("lumrix can read input file %s\n", m_path.constData());
  m_state.store(Readable);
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
