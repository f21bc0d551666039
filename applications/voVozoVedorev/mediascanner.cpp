/*
 * Turns requests for tile pictures into images on one worker thread. Callers queue a request per
 * tile or update the queued one; the loop takes them in order, drops those of another folder and
 * answers with imageReady. Picture files are loaded, and a clip shows its picture file at position
 * zero or else a frame read through a media handle. The list and the folder have separate locks.
 * Clearing is a handshake: the caller raises a flag, the loop empties the list and acknowledges,
 * and the caller lowers both.
 */
#include "mediascanner.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "hostitems.h"
#include "kvlog.h"
#include "mediatypes.h"
#include "mftools.h"

namespace {

bool onGuiThread()
{
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Waits in slices of 5 ms and handles events between them on the GUI thread, so a worker blocked
// on a call to that thread can end. Slots may therefore run inside this wait.
bool waitProcessing(QThread* t, int ms)
{
  if (!onGuiThread()) return t->wait((unsigned long)ms);
  QDeadlineTimer deadline(ms);
  while (!t->wait(5)) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A picture file; one whose content does not say its format is read in
// the format its suffix names (pixmaps belong to the GUI thread: images
// only here).
QImage loadPicture(const QString& path)
{
  QImage image(path);
  if (!image.isNull()) return image;
  // "clip.jpg" is tried again as "JPG"; if that fails too, the caller gets a null image.
  image.load(path, QFileInfo(path).suffix().toUpper().toLatin1().constData());
  return image;
}

// Bright enough to stand for the clip: a sample (every third pixel both
// ways) whose mean of red, green and blue exceeds 24.
bool isBright(const QImage& img)
{
  for (int x = 0; x < img.width(); x += 3)
    for (int y = 0; y < img.height(); y += 3) {
      const QRgb p = img.pixel(x, y);
      // The division is on integers: a sum of 75 gives 25 and counts as bright, a sum of 74 gives
      // 24 and does not.
      if ((qRed(p) + qGreen(p) + qBlue(p)) / 3 > 24) return true;
    }
  return false;
}

} // namespace

QScanRequest::~QScanRequest()
{
  // Gives back the reference taken in takeHandleOf, so deleting a request is all the clean-up it
  // needs.
  if (handle) mfClose(&handle);
}

// A handle already held is kept. An item whose media is not open yet leaves the request without
// one, and process puts such a request back.
void QScanRequest::takeHandleOf(QMetaData* meta)
{
  if (handle || !meta || !meta->handle()) return;
  MFHANDLE h = meta->handle();
  // Kept only if the reference could be added, since the destructor closes whatever is stored
  // here.
  if (mfAddRef(&h) == 0) handle = h;
  width = (int)meta->videoWidth();
  height = (int)meta->videoHeight();
  length = (int)meta->videoFrames();
  videoChannels = meta->videoChannels();
}

QMediaScanner::QMediaScanner(QObject* parent) : QThread(parent) {}

QMediaScanner::~QMediaScanner()
{
  end();
  if (isRunning()) {
    qDebug() << "MediaScanner destroyed while running, waiting";
    // end() gives up after 5 seconds; the thread still uses the members, so this wait has no
    // limit.
    wait();
  }
  dropAll();
}

// The flag is atomic and is stored even if the lock is not had within 5 ms, so a long holder of
// the list lock delays a stop or a clear only briefly.
void QMediaScanner::setFlag(std::atomic<bool>& flag, bool value)
{
  const bool locked = m_mutex.tryLock(5);
  flag = value;
  if (locked) m_mutex.unlock();
}

void QMediaScanner::dropAll()
{
  QList<QScanRequest*> dropped;
  {
    QMutexLocker l(&m_mutex);
    // Swapped out under the lock and deleted after it, so closing handles does not hold up callers
    // that queue requests.
    dropped.swap(m_requests);
  }
  qDeleteAll(dropped);
}

int QMediaScanner::requestCount()
{
  QMutexLocker l(&m_mutex);
  return m_requests.size();
}

void QMediaScanner::getReady()
{
  if (isRunning()) return;
  // Raised before the thread starts: an end() that comes before the thread
  // has run is not undone by it.
  m_running = true;
  start();
}

bool QMediaScanner::setPath(const QString& folder)
{
  {
    QMutexLocker l(&m_folderLock);
    if (browser::samePath(folder, m_folder)) return false;
    m_folder = folder;
  }
  // Called with the folder lock released: the loop takes that lock in isStale, and clear waits for
  // the loop.
  clear();
  return true;
}

// Maps a position in 0..max to a frame. With max 1000 and pos 500, a clip of 5000 frames gives
// frame 2500; one of 250 frames has *pos rewritten to 50, a percentage, and gives frame 125. The
// rewriting can round a small position to 0, which process then treats as the start.
uint32_t QMediaScanner::frameFor(uint32_t length, long* pos, long max)
{
  if (max <= 0 || *pos <= 0) {
    *pos = 0;
    return 0;
  }
  if (*pos > max) *pos = max;
  uint32_t frame;
  if (length < (uint32_t)max) {
    *pos = (long)((double)*pos / (double)max * 100.0);
    frame = (uint32_t)(((uint64_t)length * (uint64_t)*pos) / 100u);
  } else {
    frame = (uint32_t)((double)length / (double)max * (double)*pos);
  }
  // At pos == max the result would be the length itself, one past the last frame.
  return length ? std::min(frame, length - 1) : 0;
}

void QMediaScanner::previewRequest(int row, int col, long pos, long max, QMetaData* item)
{
  if (!item) return;
  if (pos < 0) pos = 0;
  if (m_clearRequested) return;
  // clear lowers its request flag before the acknowledgement; this waits out the gap, for at most
  // 200 x 21 ms, about 4.2 seconds.
  for (int i = 0; i < 200 && m_clearAck; ++i) QThread::msleep(21);
  QMutexLocker l(&m_mutex);
  // One queued request per tile: a new position replaces the old one, so quick moves do not pile
  // up. A request already in the loop's hand is off the list, and a new one is queued behind it.
  for (QScanRequest* r : m_requests)
    if (r->row == row && r->col == col) {
      r->pos = pos;
      r->max = max;
      r->takeHandleOf(item);
      return;
    }
  auto* r = new QScanRequest;
  const int type = item->scanType();
  // itemPath is the tile's own path, by which isStale judges the folder; path is the file the
  // picture comes from, and for folder tiles the two differ.
  r->itemPath = item->absoluteFilePath();
  r->path = (type == scanMediaFolder || type == scanSequenceFolder) ? item->currentFile() : r->itemPath;
  r->item = item;
  r->scanType = type;
  r->pos = pos;
  r->max = max;
  r->row = row;
  r->col = col;
  r->takeHandleOf(item);
  m_requests.append(r);
  m_wake.wakeAll();
}

// Does not remove anything: it sends the tile back to position 0, so that its standing picture is
// posted again, and queues a request for that if none is listed.
void QMediaScanner::previewCancel(int row, int col, long, long max, QMetaData* item)
{
  if (!item) return;
  const int type = item->scanType();
  const QString path = (type == scanMediaFolder || type == scanSequenceFolder) ? item->currentFile() : item->absoluteFilePath();
  QMutexLocker l(&m_mutex);
  for (QScanRequest* r : m_requests)
    if (r->row == row && r->col == col && browser::samePath(r->path, path)) {
      r->pos = 0;
      r->takeHandleOf(item);
      return;
    }
  auto* r = new QScanRequest;
  r->itemPath = item->absoluteFilePath();
  r->path = path;
  r->item = item;
  r->scanType = type;
  r->pos = 0;
  r->max = max;
  r->row = row;
  r->col = col;
  r->takeHandleOf(item);
  m_requests.append(r);
  m_wake.wakeAll();
}

void QMediaScanner::clear()
{
  if (!isRunning()) {
    // With no loop running nobody would acknowledge, so the list is emptied here.
    dropAll();
    return;
  }
  setFlag(m_clearRequested, true);
  {
    QMutexLocker l(&m_mutex);
    m_wake.wakeAll();
  }
  // The loop acknowledges once the request in hand is finished: the tiles
  // it refers to may go after this returns.
  int passes = 0;
  // Handling events may run another clear, which lowers the flag; the second test ends the loop
  // then. wait(21) doubles as the sleep and returns at once when the thread has ended; 2000 full
  // passes take about 42 seconds.
  while (!m_clearAck && m_clearRequested && passes++ < 2000) {
    QCoreApplication::processEvents();
    wait(21);
  }
  if (!m_clearAck && isRunning()) qDebug() << "clear() timeout failed";
  if (!isRunning()) dropAll();
  // The request goes down first. With the acknowledgement lowered first, the loop could see a new
  // clear, drop the list again and leave its acknowledgement raised.
  setFlag(m_clearRequested, false);
  setFlag(m_clearAck, false);
}

void QMediaScanner::end()
{
  if (!isRunning()) return;
  // Also makes frame reads and the search for a bright frame give up early, so the wait below is
  // usually short.
  setFlag(m_running, false);
  {
    QMutexLocker l(&m_mutex);
    m_wake.wakeAll();
  }
  if (!waitProcessing(this, 5000)) qDebug() << "MediaScanner->wait() TIMEDOUT";
}

bool QMediaScanner::isStale(const QScanRequest* r) const
{
  QString folder;
  {
    QMutexLocker l(&m_folderLock);
    folder = m_folder;
  }
  const QString dir = QFileInfo(r->itemPath).absolutePath();
  if (browser::samePath(dir, folder)) return false;
  for (const char* clips : {"/CONTENTS/AVCLIP", "/CONTENTS/VIDEO"}) {
    const QString c = QString::fromLatin1(clips);
    // Clips in a card's clip folder belong to the card's own folder: /card/CONTENTS/AVCLIP loses
    // its ending and is compared as /card.
    if (dir.endsWith(c) && browser::samePath(dir.left(dir.size() - c.size()), folder)) return false;
  }
  return true;
}

void QMediaScanner::post(const QScanRequest* r, const QString& preview, const QImage& image)
{
  emit imageReady(r->path, preview, r->row, r->col, image);
}

// Calls use only after a complete read. Width and height have to be set by process before, as they
// give the buffer size: 1920 x 1080 needs 8294400 bytes.
template <class F>
bool QMediaScanner::withFrame(QScanRequest* r, uint32_t frame, F&& use)
{
  if (browser::abortLoadsRaised() || m_clearRequested || !m_running) return false;
  const uint64_t need = (uint64_t)r->width * (uint64_t)r->height * 4u;
  // Without a record the call only reports the size; the second call below fills the picture.
  const uint32_t size = mfReadFrameUnc(&r->handle, frame, 1, 1, 1, nullptr, nullptr, 0);
  if (size == 0 || size == 0xFFFFFFFFu) return false;
  // The host's frame is laid out as asked (BGRA rows of width x 4): one
  // that needs more room than that is not a picture this can show.
  if ((uint64_t)size > need) {
    qDebug() << "Frame of" << size << "bytes does not fit" << r->width << "x" << r->height << ":" << r->path;
    return false;
  }
  // Read straight into a picture of its own: the picture handed on is
  // shared with the GUI thread, so it must not wrap a buffer freed here.
  QImage image(r->width, r->height, QImage::Format_RGB32);
  if (image.isNull() || (uint64_t)image.sizeInBytes() != need) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(gen): %s\n", "Unable to allocate dframe for video ");
    return false;
  }
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = image.bits();
  rec.capacity = (uint32_t)need;
  if (browser::abortLoadsRaised()) return false;
  if (mfReadFrameUnc(&r->handle, frame, 1, 1, 1, &rec, nullptr, 0) != 0) return false;
  use(image);
  return true;
}

// Tries at most ten frames, never frame 0: a length of 1280 gives step 10 and frames 10 to 100, a
// length of 100 gives step 3 and frames 3 to 30. With none bright it returns the last one that
// could be read, or 0.
uint32_t QMediaScanner::firstBrightFrame(QScanRequest* r)
{
  const uint32_t length = (uint32_t)r->length;
  if (length <= 1) return 0;
  const uint32_t step = length > 128 ? length / 128 : std::min<uint32_t>(3, length);
  uint32_t frame = step, tried = 0;
  bool any = false;
  for (int tries = 10; tries > 0 && frame < length && m_running && !m_clearRequested; --tries) {
    bool bright = false;
    if (withFrame(r, frame, [&](const QImage& img) { bright = isBright(img); })) {
      any = true;
      tried = frame;
      if (bright) return frame;
    }
    frame += step;
  }
  return any ? tried : 0;
}

bool QMediaScanner::givingUp() const { return browser::abortLoadsRaised() || m_clearRequested || !m_running; }

// Tells whether a clip of the card lies in dir or below it. Doubtful cases count as yes, because
// yes is the answer that forbids writing.
bool QMediaScanner::cardReaches(const QString& root, int kind, const QString& dir)
{
  const QByteArray utf8 = root.toUtf8();
  DKVHANDLE card = utf8.size() < PATH_MAX ? dkvOpenDir(utf8.constData(), '/', (uint32_t)kind, 0) : nullptr;
  // A card whose clips cannot be listed is taken to hold every folder.
  if (!card) return true;
  const uint32_t n = dkvGetTotalFiles(card);
  bool reaches = n == 0;
  std::vector<char> path(PATH_MAX);
  // The closing slash keeps /a/bc from counting as below /a/b.
  const QString below = QDir::cleanPath(dir) + QLatin1Char('/');
  for (uint32_t i = 0; i < n && !reaches; ++i) {
    std::fill(path.begin(), path.end(), '\0');
    if (dkvGetFilePath(card, i, path.data(), (uint32_t)path.size()) != 0) {
      reaches = true;
      break;
    }
    const QString clipDir = QDir::cleanPath(QFileInfo(QString::fromUtf8(path.data())).absolutePath());
    reaches = browser::samePath(clipDir, dir) || clipDir.startsWith(below);
  }
  dkvCloseDir(card);
  return reaches;
}

bool QMediaScanner::mayWritePicon(const QScanRequest* r, const QString& picon)
{
  if (picon.isEmpty() || r->scanType == scanMediaFolder) return false;
  const QString dir = QFileInfo(picon).absolutePath();
  if (access(QFile::encodeName(dir).constData(), W_OK) != 0) return false;
  // The card look-up reads every folder up to four levels up (a large
  // /tmp takes a second): once per folder and visit.
  const auto known = m_cardFree.constFind(dir);
  if (known != m_cardFree.constEnd()) return known.value();
  // Nothing is written on a camera card: neither in its clip folders nor
  // anywhere between them and the card's root. A folder beside them (the
  // card-like folder's other subfolders) is not on the card.
  bool free = true;
  QDir d(dir);
  // Checks the folder itself and up to three parents, stopping at the first card that reaches it.
  for (int up = 0; up < 4 && free && !givingUp(); ++up) {
    const detectDirType t = browser::checkDir(d.absolutePath());
    if (t != dkvFileDir && t != dkvHasSequences && cardReaches(d.absolutePath(), t, dir)) free = false;
    if (d.isRoot() || !d.cdUp()) break;
  }
  // An interrupted look-up may have left free at true without checking every level, so it answers
  // no and is not remembered.
  if (givingUp()) return false;
  m_cardFree.insert(dir, free);
  return free;
}

// Done ends the request, whether or not a picture was posted; PutBack asks the loop to queue it
// again.
QMediaScanner::Outcome QMediaScanner::process(QScanRequest* r)
{
  if (r->scanType == scanImageFile) {
    post(r, r->path, loadPicture(r->path));
    return Done;
  }
  if (r->scanType != scanMedia && r->scanType != scanMediaFolder && r->scanType != scanSequenceImage &&
      r->scanType != scanSequenceFolder)
    return Done;
  const QString media = r->path;
  const bool ownPicture = r->scanType == scanSequenceImage || r->scanType == scanSequenceFolder;
  const QString picture = ownPicture ? media : piconFile(media);
  const bool havePicture = !picture.isEmpty() && QFileInfo::exists(picture);
  if (havePicture && (r->pos == 0 || r->max <= 0)) {
    post(r, picture, loadPicture(picture));
    return Done;
  }
  if (!r->handle) {
    // The media is not open yet. The pause keeps a request that is put back from spinning; a later
    // call for the tile can hand it the handle.
    QThread::msleep(50);
    return PutBack;
  }
  if (browser::abortLoadsRaised()) return Done;
  // What the media is, from its own handle.
  uint32_t video = 0, audio = 0, info = 0;
  if (mfChannels(&r->handle, &video, &audio, &info) != 0 || video == 0) return Done;
  XJQVIDEO vid{};
  if (mfGetFileInfo(&r->handle, 1, nullptr, &vid, nullptr, nullptr) != 0) return Done;
  // A negative height marks rows stored top-down. Widening to 64 bits before negating avoids
  // overflow at the smallest int.
  const int64_t w = vid.bmi.width, h = vid.bmi.height < 0 ? -(int64_t)vid.bmi.height : (int64_t)vid.bmi.height;
  if (w <= 0 || h <= 0 || (uint64_t)w * (uint64_t)h > browser::kMaxPicturePixels) {
    qDebug() << "No picture for" << media << ": a picture of" << w << "x" << h << "is not shown";
    return Done;
  }
  // Frames are read only in the form the opener asked for: when the host
  // refused to convert them (a coding it cannot decode), the bytes it hands
  // out are no picture, and the tile keeps its file picture.
  XJQVIDEO delivered{};
  if (mfGetSysInfo(&r->handle, 1, nullptr, &delivered, nullptr, nullptr) != 0 || delivered.bmi.compression != 0 ||
      delivered.bmi.bitCount != 32 || delivered.bmi.width != vid.bmi.width || delivered.bmi.height != -(int32_t)h) {
    qDebug() << "No picture for" << media << ": its pictures are not delivered as BGRA";
    return Done;
  }
  r->width = (int)w;
  r->height = (int)h;
  r->length = (int)vid.length;
  if (r->length <= 0) r->length = 1;
  uint32_t frame = frameFor((uint32_t)r->length, &r->pos, r->max);
  if (r->pos == 0 && !havePicture) {
    frame = firstBrightFrame(r);
    // A search cut short may return a poor frame, which must not end up in a lasting picture file.
    if (!givingUp() && mayWritePicon(r, picture)) {
      try {
        mfCreatePiconMF(r->handle, media.toUtf8().constData(), picture.toUtf8().constData(), frame, frame, 25, 25, 0);
      } catch (...) {
        qDebug() << "Exception getting media picon:" << r->path;
      }
      // Success is judged by the file being there; otherwise the frame is read and posted directly
      // below.
      if (QFileInfo::exists(picture)) {
        post(r, picture, loadPicture(picture));
        return Done;
      }
    }
  }
  const bool shown = withFrame(r, frame, [&](const QImage& img) { post(r, havePicture ? picture : media, img); });
  // Last resort when the frame could not be read and no picture file exists: the host is asked to
  // write one.
  if (!shown && !havePicture && !givingUp() && mayWritePicon(r, picture)) {
    const uint32_t pct = r->width <= 720 ? 50 : 25;
    try {
      mfCreatePiconMF(r->handle, media.toUtf8().constData(), picture.toUtf8().constData(), frame, frame, pct, pct, 0);
    } catch (...) {
      qDebug() << "Exception creating media picon:" << r->path;
    }
    post(r, picture, loadPicture(picture));
  }
  return Done;
}

void QMediaScanner::run()
{
  while (m_running) {
    if (m_clearRequested) {
      if (!m_clearAck) {
        // Emptied before the acknowledgement, since the tiles may be gone as soon as the caller
        // sees it.
        dropAll();
        m_cardFree.clear();
        m_clearAck = true;
      }
      msleep(20);
      continue;
    }
    QScanRequest* r = nullptr;
    {
      QMutexLocker l(&m_mutex);
      if (m_requests.isEmpty()) {
        // Gives up the lock while waiting. The limit of 200 ms lets the loop notice a flag whose
        // wake-up it missed.
        m_wake.wait(&m_mutex, 200);
        continue;
      }
      r = m_requests.takeFirst();
    }
    if (isStale(r)) {
      delete r;
      ++m_handled;
      continue;
    }
    // Stays Done if process throws, so a failing request is deleted and not tried for ever.
    Outcome o = Done;
    try {
      o = process(r);
    } catch (...) {
      qDebug() << "Exception reading media (frame):" << r->path;
    }
    if (o == PutBack) {
      QMutexLocker l(&m_mutex);
      bool newer = false;
      for (const QScanRequest* q : m_requests) newer = newer || (q->row == r->row && q->col == r->col);
      // A newer request for the tile makes this one pointless, and during a clear nothing may
      // return to the list.
      if (!newer && !m_clearRequested) {
        m_requests.append(r);
        // The list owns it again; the null keeps the lines below from counting or deleting it.
        r = nullptr;
      }
    }
    if (r) ++m_handled;
    delete r;
    msleep(5);
  }
  // Requests queued while the loop was ending still hold handles and are released here.
  dropAll();
}
