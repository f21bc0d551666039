/*
 * Shows single pictures of a media file inside a widget. Opening a file checks its picture size,
 * asks the media-file host for 32-bit pictures and allocates two frame records. Asking for a frame
 * decodes into the hidden record and swaps it with the visible one, and painting scales what the
 * visible one holds. A frame can be decoded only after both records were made, and they are freed
 * together with the file handle.
 */
#include "qframepreview.h"

#include <string.h>

#include <utility>

#include <QMouseEvent>
#include <QPainter>

#include "kv_app_base/least/appengine.h"
#include "framemem.h"
#include "kvlog.h"
#include "kvtypes.h"
#include "xjqrecords.h"

namespace {

// Serves both as the failure answer of the media-file calls and as the frame number for none; cast
// to int32_t it is -1, the value m_currentFrame starts with.
constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint32_t kRecordSize = 16960;
// Larger pictures than this are refused rather than allocated.
constexpr uint64_t kMaxPictureBytes = 1ull << 30;

void logError(const QString& text) { ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(gen): %s\n", text.toUtf8().constData()); }

} // namespace

QFramePreview::QFramePreview(QWidget* parent) : QWidget(parent) {}

QFramePreview::~QFramePreview() { closeFile(); }

// Keeps the path and m_currentFrame. Pointers are cleared after each free, so a second call, as
// from the destructor after closeFile(), finds nothing left to free.
void QFramePreview::release()
{
  if (m_frame) DFrameMem(DFM_FREE, 0, 0, &m_frame);
  m_frame = nullptr;
  if (m_decoded) DFrameMem(DFM_FREE, 0, 0, &m_decoded);
  m_decoded = nullptr;
  m_hasPicture = false;
  if (m_handle) mfClose(&m_handle);
  m_handle = nullptr;
}

void QFramePreview::closeFile() { release(); }

void QFramePreview::setFile(const QString& path)
{
  if (!path.isEmpty() && path == m_path && m_handle) return;
  release();
  m_path = path;
  if (path.isEmpty()) {
    m_currentFrame = -1;
    update();
    return;
  }
  MFHANDLE h = mfOpen(path.toUtf8().constData(), 0x80000000u, 3, nullptr, 3, 0x80, 0);
  if (!h) {
    logError(QStringLiteral("Unable to open %1 for its preview").arg(path));
    update();
    return;
  }
  m_handle = h;
  // Without this reset setFrame() would return early when the new file is asked for the frame
  // number last shown from the old one.
  m_currentFrame = -1;
  uint32_t video = 0, audio = 0, info = 0;
  mfChannels(&m_handle, &video, &audio, &info);
  if (video == 0) {
    mfClose(&m_handle);
    m_handle = nullptr;
    update();
    return;
  }
  XJQSYSTEM sys;
  XJQVIDEO vid;
  // Zeroed so that a call that fills nothing in leaves a width of 0, which is refused below.
  memset(&sys, 0, sizeof sys);
  memset(&vid, 0, sizeof vid);
  mfGetFileInfo(&m_handle, 1, &sys, &vid, nullptr, nullptr);
  m_width = vid.bmi.width > 0 ? (uint32_t)vid.bmi.width : 0;
  // A height of -1080 becomes 1080; negating in 64 bits keeps even the lowest int32_t from
  // overflowing.
  m_height = vid.bmi.height < 0 ? (uint32_t)(-(int64_t)vid.bmi.height) : (uint32_t)vid.bmi.height;
  // 1920 x 1080 gives 8294400 bytes. The limit checked next also makes the later narrowing to 32
  // bits lossless.
  const uint64_t bytes = (uint64_t)m_width * m_height * 4;
  if (m_width == 0 || m_height == 0 || bytes > kMaxPictureBytes) {
    logError(QStringLiteral("The pictures of %1 (%2 x %3) cannot be previewed").arg(path).arg(m_width).arg(m_height));
    release();
    update();
    return;
  }
  // The picture is drawn as Qt's RGB32: 32-bit BGRA, top row first.
  XJQVIDEO bgra = vid;
  bgra.bmi.compression = 0;
  bgra.fccHandler = 0;
  bgra.bmi.bitCount = 32;
  bgra.bmi.height = -(int32_t)m_height;
  bgra.bytesPerLine = m_width * 4;
  bgra.bmi.sizeImage = (uint32_t)bytes;
  if (mfSetSysInfo(&m_handle, 1, nullptr, &bgra, nullptr, nullptr) != 0) {
    logError(QStringLiteral("The pictures of %1 cannot be delivered as 32-bit RGB").arg(path));
    release();
    update();
    return;
  }
  // No record is passed here: the answer is taken as the buffer size one frame needs.
  uint32_t size = mfReadFrameUnc(&m_handle, 0, 1, 1, 1, nullptr, nullptr, 0);
  if (size == 0 || size == kFailed) {
    update();
    return;
  }
  // Painting reads width * height * 4 bytes from a record, so the buffer must hold that many even
  // when the host answers less.
  if (size < bytes) size = (uint32_t)bytes;
  // Frames decode into a second record, which is shown only once a frame
  // decoded whole: a failed decode never touches the picture on screen.
  if (!m_frame && (DFrameMem(DFM_ALLOC_HEAP, size, kRecordSize, &m_frame) != 0 || !m_frame ||
                   DFrameMem(DFM_ALLOC_HEAP, size, kRecordSize, &m_decoded) != 0 || !m_decoded)) {
    // One record alone is of no use: the first is given back, and a null m_decoded makes decode()
    // answer false.
    if (m_frame) DFrameMem(DFM_FREE, 0, 0, &m_frame);
    m_frame = nullptr;
    m_decoded = nullptr;
    logError(QStringLiteral("Unable to allocation dframe for video"));
  }
  update();
}

bool QFramePreview::decode(uint32_t frame)
{
  if (!m_decoded) return false;
  return mfReadFrameUnc(&m_handle, frame, 1, 1, 1, m_decoded, nullptr, 0) != kFailed;
}

void QFramePreview::show(uint32_t frame)
{
  // Only pointers change places: the picture shown until now becomes the buffer the next decode
  // overwrites.
  std::swap(m_frame, m_decoded);
  m_hasPicture = true;
  m_currentFrame = (int32_t)frame;
}

void QFramePreview::setFrame(uint32_t frame)
{
  if (!g_previewEngine) return;
  if ((int32_t)frame == m_currentFrame) return;
  if (frame == kFailed || m_path.isEmpty()) {
    update();
    return;
  }
  if (!m_handle) return;
  if (decode(frame)) {
    show(frame);
  } else if (m_decoded) {
    // Some files decode a frame only after the frames from its key frame.
    const uint32_t key = mfFindKeyFrame(&m_handle, 1, 1, frame, 2);
    const uint32_t after = mfFindKeyFrame(&m_handle, 1, 1, frame, 1);
    if (key != kFailed && frame > key && (after == kFailed || frame > after)) {
      // With key 48 and frame 50 this decodes 48, 49 and 50 into the same record and shows only
      // 50. A failure on the way leaves the old picture and m_currentFrame in place.
      for (uint32_t f = key; f <= frame; ++f) {
        if (!decode(f)) break;
        if (f == frame) show(frame);
      }
    }
  }
  update();
}

QImage QFramePreview::picture() const
{
  if (!m_frame || !m_hasPicture || !m_frame->data) return QImage();
  const QImage view(m_frame->data, (int)m_width, (int)m_height, (int)m_width * 4, QImage::Format_RGB32);
  // The view merely wraps the record's memory, which a later decode or release() changes or frees;
  // the deep copy outlives both.
  return view.copy();
}

QRect QFramePreview::pictureRect() const
{
  if (m_width == 0 || m_height == 0 || width() <= 0 || height() <= 0) return QRect();
  QSize s((int)m_width, (int)m_height);
  // A 1920 x 1080 picture in a 400 x 300 widget becomes 400 x 225, placed at (0, 37).
  s.scale(size(), Qt::KeepAspectRatio);
  return QRect((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void QFramePreview::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Qt::black);
  const QRect target = pictureRect();
  if (m_frame && m_hasPicture && m_frame->data && !target.isEmpty()) {
    const QImage view(m_frame->data, (int)m_width, (int)m_height, (int)m_width * 4, QImage::Format_RGB32);
    p.drawImage(target, view.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  // The outline lies on whole pixels: crisp, not blended into the picture.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QColor(180, 180, 180));
  p.setBrush(Qt::NoBrush);
  // A one-pixel outline reaches one pixel past the rectangle's width and height, so without the -1
  // its right and bottom edges would fall outside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void QFramePreview::mousePressEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton) emit clicked();
}
