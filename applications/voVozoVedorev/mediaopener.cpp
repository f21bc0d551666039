#include "mediaopener.h"

#include <limits.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutexLocker>

#include "hostitems.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mediatypes.h"
#include "xjqrecords.h"

namespace {

constexpr int kOpenSlots = 2;
std::atomic<int> g_inPhase{0};
std::atomic<int> g_mostInPhase{0};

bool onGuiThread()
{
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Pictures the browser reads as BGRA, top-down: the host converts every
// frame the scanner reads.
void askForBgra(MFHANDLE& h)
{
  uint32_t video = 0, audio = 0, info = 0;
  if (mfChannels(&h, &video, &audio, &info) != 0 || video == 0) return;
  XJQVIDEO vid{};
  if (mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr) != 0) return;
  const int64_t w = vid.bmi.width, ht = vid.bmi.height < 0 ? -(int64_t)vid.bmi.height : (int64_t)vid.bmi.height;
  if (w <= 0 || ht <= 0 || (uint64_t)w * (uint64_t)ht > browser::kMaxPicturePixels) return;
  XJQVIDEO bgra = vid;
  bgra.bmi.compression = 0;
  bgra.fccHandler = 0;
  bgra.bmi.bitCount = 32;
  bgra.bmi.height = -(int32_t)ht;
  bgra.bytesPerLine = (uint32_t)(w * 4);
  bgra.bmi.sizeImage = (uint32_t)(w * ht * 4);
  mfSetSysInfo(&h, 1, nullptr, &bgra, nullptr, nullptr);
}

} // namespace

// Waits for a thread; on the GUI thread pending events are processed
// between short waits, so a worker blocked on a call to the GUI thread
// can finish.
static bool waitProcessing(QThread* t, int ms)
{
  if (!onGuiThread()) return t->wait((unsigned long)ms);
  QDeadlineTimer deadline(ms);
  while (!t->wait(5)) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

QOpenRequest::QOpenRequest(const QString& path, int row, int col, QObject* parent)
    : QThread(parent), m_path(path), m_row(row), m_col(col)
{
  if (parent) connect(this, SIGNAL(removeRequest(QOpenRequest*)), parent, SLOT(removeRequest(QOpenRequest*)));
  start();
}

QOpenRequest::~QOpenRequest()
{
  if (isRunning()) qDebug() << "OpenRequest destroyed while running, waiting:" << m_path;
  // The end mark orders the thread's last touch of the request before the free.
  if (isRunning() || !m_ended.load(std::memory_order_acquire)) wait();
  if (m_handle) mfClose(&m_handle);
}

void QOpenRequest::setFlag(std::atomic<bool>& flag, bool value)
{
  const bool locked = m_mutex.tryLock(5);
  flag = value;
  if (locked) m_mutex.unlock();
}

void QOpenRequest::cancel() { setFlag(m_cancel, true); }

void QOpenRequest::closing()
{
  cancel();
  if (!wait(20) && !waitProcessing(this, 1000)) qDebug() << "OPenReqiest->wait() TIMEDOUT" << m_path;
  // A thread still inside the host's open closes what it gets itself. The
  // loop and a clear may close one request at once: one of them closes.
  QMutexLocker l(&m_closeLock);
  if (!isRunning() && m_ended.load(std::memory_order_acquire) && m_handle) {
    mfClose(&m_handle);
    m_opened = false;
  }
}

int QOpenRequest::inFlight() { return g_inPhase.load(); }
int QOpenRequest::mostInFlight() { return g_mostInPhase.load(); }
void QOpenRequest::resetMostInFlight() { g_mostInPhase = g_inPhase.load(); }

bool QOpenRequest::enterOpenPhase()
{
  int n = g_inPhase.load();
  while (n < kOpenSlots) {
    if (g_inPhase.compare_exchange_weak(n, n + 1)) {
      int most = g_mostInPhase.load();
      while (n + 1 > most && !g_mostInPhase.compare_exchange_weak(most, n + 1)) {
      }
      return true;
    }
  }
  return false;
}

void QOpenRequest::leaveOpenPhase() { --g_inPhase; }

void QOpenRequest::run()
{
  // Destroyed last, on every way out.
  struct EndMark {
    std::atomic<bool>& ended;
    ~EndMark() { ended.store(true, std::memory_order_release); }
  } endMark{m_ended};
  const QByteArray utf8 = m_path.toUtf8();
  if (m_path.isEmpty() || utf8.size() >= PATH_MAX) {
    qDebug() << "Open media failed (no usable path):" << m_path.left(200);
    m_failed = true;
    return;
  }
  // Readiness is awaited before an open slot is taken: a file still being
  // written holds up only its own request.
  while (!m_cancel) {
    if (!QFileInfo::exists(m_path)) {
      qDebug() << "Open media failed (no such file):" << m_path;
      m_failed = true;
      return;
    }
    if (isReady(m_path)) break;
    msleep(100);
  }
  while (!m_cancel && !enterOpenPhase()) msleep(50);
  if (m_cancel) return;
  MFHANDLE h = nullptr;
  setFlag(m_opening, true);
  qDebug() << "Opening media:" << m_path;
  try {
    h = mfOpen(utf8.constData(), MF_ACCESS_READ, 3, nullptr, 3, 0x80, 0);
    if (h) askForBgra(h);
  } catch (...) {
    qDebug() << "Exception opening media:" << m_path;
  }
  qDebug() << (h ? "Opened media:" : "Open media failed:") << m_path;
  setFlag(m_opening, false);
  if (!h) {
    m_failed = true;
  } else if (m_cancel) {
    mfClose(&h);
  } else {
    m_handle = h;
    m_opened = true;
  }
  leaveOpenPhase();
}

QMediaOpener::QMediaOpener(QObject* parent) : QThread(parent) { browser::setAbortLoads(false); }

QMediaOpener::~QMediaOpener()
{
  if (isRunning()) closing();
  if (isRunning()) {
    qDebug() << "MediaOpener destroyed while running, waiting";
    wait();
  }
  QList<QOpenRequest*> left;
  {
    QMutexLocker l(&m_mutex);
    left = m_requests + m_orphans;
    m_requests.clear();
    m_orphans.clear();
  }
  for (QOpenRequest* r : left) {
    r->closing();
    if (r->isRunning()) r->wait();
    delete r;
  }
}

void QMediaOpener::setFlag(std::atomic<bool>& flag, bool value)
{
  const bool locked = m_mutex.tryLock(5);
  flag = value;
  if (locked) m_mutex.unlock();
}

bool QMediaOpener::waitFor(QThread* t, int ms) { return waitProcessing(t, ms); }

void QMediaOpener::getReady()
{
  m_stopping = false;
  if (isRunning()) return;
  // Lowered before the thread starts: a stop asked before the thread has
  // run is not undone by it.
  m_stop = false;
  start();
}

int QMediaOpener::requestCount()
{
  QMutexLocker l(&m_mutex);
  return m_requests.size();
}

void QMediaOpener::openRequest(int row, int col, QMetaData* item)
{
  if (m_stopping || !item) return;
  const int type = item->scanType();
  const QString path = (type == scanMediaFolder || type == scanSequenceFolder) ? item->currentFile() : item->absoluteFilePath();
  QMutexLocker l(&m_mutex);
  // A cancelled request (its folder left) stays listed until the loop lets
  // it go: a tile of the folder shown again meanwhile asks anew.
  for (const QOpenRequest* r : m_requests)
    if (!r->isCancelled() && browser::samePath(r->path(), path)) return;
  m_requests.append(new QOpenRequest(path, row, col));
}

bool QMediaOpener::setPath(const QString& folder)
{
  {
    QMutexLocker l(&m_folderLock);
    if (browser::samePath(folder, m_folder)) return false;
    m_folder = folder;
  }
  clear();
  int passes = 0;
  while (requestCount() > 0 && passes++ < 2000) waitFor(this, 20);
  if (passes > 2000) qDebug() << "allClear in setPath() timed out!!!";
  return true;
}

void QMediaOpener::clear()
{
  if (!isRunning()) {
    {
      QMutexLocker l(&m_mutex);
      for (QOpenRequest* r : m_requests) r->cancel();
    }
    // An ended opener stays ended: a clear on the way out starts nothing.
    if (!m_stopping) getReady();
    return;
  }
  QList<QOpenRequest*> listed;
  {
    QMutexLocker l(&m_mutex);
    listed = m_requests;
    if (listed.isEmpty() && !m_inHand) return;
    // Until this clear has waited on them, the requests of its copy are not
    // deleted: the waits handle events, in which a clear of its own may
    // end the pause and the loop let a request go.
    ++m_clearing;
  }
  browser::AbortBracket abort;
  setFlag(m_pause, true);
  ++m_clears;
  QThread::msleep(25);
  // The requests stay listed (the loop deletes them); the list lock is not
  // held while their threads are awaited. All are told first, so their
  // threads end side by side.
  for (QOpenRequest* r : listed) r->cancel();
  for (QOpenRequest* r : listed) r->closing();
  {
    QMutexLocker l(&m_mutex);
    --m_clearing;
  }
  setFlag(m_pause, false);
}

void QMediaOpener::end()
{
  if (isRunning()) closing();
}

void QMediaOpener::closing()
{
  m_stopping = true;
  setFlag(m_stop, true);
  if (!waitFor(this, 5000)) qDebug() << "MediaOpener->wait() TIMEDOUT";
  QList<QOpenRequest*> taken;
  {
    QMutexLocker l(&m_mutex);
    taken = m_requests;
    m_requests.clear();
  }
  for (QOpenRequest* r : taken) r->cancel();
  for (QOpenRequest* r : taken) dispose(r);
  QList<QOpenRequest*> orphans;
  {
    QMutexLocker l(&m_mutex);
    // A clear still waiting on them leaves them to the destructor.
    if (m_clearing == 0) {
      orphans = m_orphans;
      m_orphans.clear();
    }
  }
  // Left to delete themselves when their threads end.
  for (QOpenRequest* r : orphans) {
    connect(r, &QThread::finished, r, &QObject::deleteLater);
    if (r->isFinished()) delete r;
  }
}

void QMediaOpener::removeRequest(QOpenRequest* request)
{
  {
    QMutexLocker l(&m_mutex);
    if (!m_requests.removeOne(request)) return;
  }
  dispose(request);
}

void QMediaOpener::dispose(QOpenRequest* r)
{
  r->closing();
  {
    QMutexLocker l(&m_mutex);
    // A clear in progress may still wait on it.
    if (r->isRunning() || m_clearing > 0) {
      m_orphans.append(r);
      return;
    }
  }
  delete r;
}

bool QMediaOpener::sameFolder(const QOpenRequest* r) const
{
  QMutexLocker l(&m_folderLock);
  return browser::samePath(QFileInfo(r->path()).absolutePath(), m_folder);
}

void QMediaOpener::run()
{
  while (!m_stop) {
    {
      // Orphans whose threads have ended since.
      QList<QOpenRequest*> ended;
      {
        QMutexLocker l(&m_mutex);
        if (m_clearing == 0)
          for (int i = m_orphans.size() - 1; i >= 0; --i)
            if (m_orphans[i]->isFinished()) ended.append(m_orphans.takeAt(i));
      }
      qDeleteAll(ended);
    }
    if (m_pause || m_held) {
      msleep(5);
      continue;
    }
    QOpenRequest* r = nullptr;
    int clears = 0;
    {
      QMutexLocker l(&m_mutex);
      if (!m_requests.isEmpty()) {
        r = m_requests.takeFirst();
        m_inHand = true;
        clears = m_clears;
      }
    }
    if (!r) {
      msleep(50);
      continue;
    }
    int pause = 53;
    bool keep = false;
    if (r->isOpened() || r->isFailed()) {
      emit mfLoaded(reinterpret_cast<void**>(r->handleField()), r->row(), r->col(), r->path());
      // Kept for a tile that may take it later, unless the folder changed
      // or a clear came meanwhile.
      keep = *r->handleField() && sameFolder(r) && clears == m_clears;
      if (!keep) pause = 3;
    } else if (r->isCancelled() || clears != m_clears) {
      pause = 1;
    } else {
      keep = true;
    }
    if (keep) {
      QMutexLocker l(&m_mutex);
      m_requests.append(r);
      m_inHand = false;
    } else {
      dispose(r);
      m_inHand = false;
    }
    msleep((unsigned long)pause);
  }
  QMutexLocker l(&m_mutex);
  for (QOpenRequest* r : m_requests) r->cancel();
  qDebug() << "";
}
