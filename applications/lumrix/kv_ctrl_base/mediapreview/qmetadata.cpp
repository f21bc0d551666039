/*
 * Keeps a browser item's details and owns its media handle. A handle arrives through openFile() or
 * setHandle(), which closes the previous one and reads channel counts and records before
 * requestPreview is emitted. It leaves through takeHandle(), or is closed when the thumbnails are
 * cleared or a path-bound item gets a new path. The picture size and length accessors answer 0
 * until m_loaded is set.
 */
#include "qmetadata.h"

#include <string.h>

#include "kvlog.h"
#include "kvtypes.h"

namespace {

// Scan types whose information belongs to the path: a new path reads it again.
bool pathBoundType(int type) { return type == 3 || type == 7; }

} // namespace

QMetaData::QMetaData(QObject* parent) : QObject(parent)
{
  // Plain records without initial values of their own: zeroed so the accessors that return them
  // have defined contents before a file is read.
  memset(&m_video, 0, sizeof m_video);
  memset(&m_audio, 0, sizeof m_audio);
  memset(&m_system, 0, sizeof m_system);
}

void QMetaData::closeHandle()
{
  if (m_handle) mfClose(&m_handle);
  m_handle = nullptr;
}

bool QMetaData::setHandle(MFHANDLE& handle)
{
  closeHandle();
  m_handle = handle;
  handle = nullptr;
  onInfoLoaded();
  return m_handle != nullptr;
}

// The records and m_loaded stay, so the picture size can still be asked for after the handle has
// gone.
MFHANDLE QMetaData::takeHandle()
{
  MFHANDLE h = m_handle;
  m_handle = nullptr;
  return h;
}

bool QMetaData::openFile(const QString& path)
{
  m_error.clear();
  MFHANDLE h = nullptr;
  const QFileInfo info(path);
  if (path.isEmpty()) {
    m_error = QStringLiteral("No media file given");
  } else if (!info.exists()) {
    m_error = QStringLiteral("The media file %1 does not exist").arg(path);
  } else if (!info.isFile() || !info.isReadable()) {
    m_error = QStringLiteral("The media file %1 cannot be read").arg(path);
  } else {
    h = mfOpen(path.toUtf8().constData(), 0x80000000u, 3, nullptr, 3, 0x80, 0);
    if (!h) {
      m_error = QStringLiteral("The file %1 is not a media file that can be opened").arg(path);
    } else {
      uint32_t video = 0, audio = 0, infoWord = 0;
      mfChannels(&h, &video, &audio, &infoWord);
      if (video == 0 && audio == 0) {
        m_error = QStringLiteral("The file %1 holds neither pictures nor sound").arg(path);
        mfClose(&h);
        h = nullptr;
      }
    }
  }
  if (!m_error.isEmpty()) ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(gen): %s\n", m_error.toUtf8().constData());
  // On an error h is null here, and setHandle() must still run to close the handle held before;
  // testing m_error first would skip that.
  return setHandle(h) && m_error.isEmpty();
}

// Each record is read only when the file has channels of its kind. m_loaded is set for a null
// handle too, so it does not prove that one is held; requestPreview does need one.
void QMetaData::onInfoLoaded()
{
  if (m_handle) {
    uint32_t video = 0, audio = 0, info = 0;
    mfChannels(&m_handle, &video, &audio, &info);
    m_videoChannels = (int)video;
    m_audioChannels = (int)audio;
    m_infoChannels = (int)info;
    if (video > 0) {
      mfGetFileInfo(&m_handle, 1, &m_system, &m_video, nullptr, nullptr);
      if (m_video.bmi.height < 0) m_video.bmi.height = -m_video.bmi.height;
    }
    if (audio > 0) mfGetFileInfo(&m_handle, 1, nullptr, nullptr, &m_audio, nullptr);
  }
  m_loaded = true;
  if (m_handle) emit requestPreview();
}

void QMetaData::clearThumbnails()
{
  delete m_thumbnail;
  m_thumbnail = nullptr;
  delete m_icon;
  m_icon = nullptr;
  closeHandle();
}

// Takes ownership of the pixmap. Setting the same pointer again must not delete it, and null just
// drops the old one.
void QMetaData::setIcon(QPixmap* icon)
{
  if (icon != m_icon) delete m_icon;
  m_icon = icon;
}

void QMetaData::setThumbnail(QPixmap* thumbnail)
{
  if (thumbnail != m_thumbnail) delete m_thumbnail;
  m_thumbnail = thumbnail;
}

void QMetaData::setFileInfo(const QFileInfo& info)
{
  m_fileInfo = info;
  m_fileSize = info.size();
}

// The scan type in force at this moment decides whether the handle is dropped, so it has to be set
// before the path.
void QMetaData::setPath(const QString& path)
{
  m_path = path;
  if (pathBoundType(m_scanType)) {
    m_loaded = false;
    closeHandle();
  }
}

QStringList QMetaData::fileNames() const
{
  QStringList names;
  // "/media/a/clip.mov" gives "clip.mov"; the order is that of m_fileList, so an index found here
  // fits both lists.
  for (const QString& f : m_fileList) names.append(f.section(QLatin1Char('/'), -1));
  return names;
}

int QMetaData::indexOfFile(const QString& name) const
{
  const QStringList names = fileNames();
  for (int i = 0; i < names.size(); ++i)
    if (names[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

void QMetaData::selectFile(int index)
{
  // The count is set apart from the list, so the index must lie within both: with a count of 3 and
  // five files, index 3 is ignored.
  if (m_fileCount <= 1 || index < 0 || index >= m_fileList.size() || index >= m_fileCount) return;
  if (!QFileInfo::exists(m_fileList[index])) return;
  setCurrentFile(m_fileList[index]);
}

void QMetaData::setScanType(int type)
{
  m_scanType = type;
  if (!m_path.isEmpty() && type == 7) m_loaded = false;
}

uint32_t QMetaData::videoWidth() const { return m_loaded && m_video.bmi.width > 0 ? (uint32_t)m_video.bmi.width : 0; }

uint32_t QMetaData::videoHeight() const
{
  if (!m_loaded) return 0;
  const int32_t h = m_video.bmi.height;
  // Widened before negating, so the lowest int32_t gives 2147483648 instead of overflowing.
  return h < 0 ? (uint32_t)(-(int64_t)h) : (uint32_t)h;
}

uint32_t QMetaData::videoFrames() const { return m_loaded ? m_video.length : 0; }
