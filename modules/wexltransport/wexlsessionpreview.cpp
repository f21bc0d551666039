// The session's preview as a small PNG (QtGui's image and PNG writer).
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "wexlsession.h"

namespace wexl {

namespace {

// The stored size of a preview of a picture `width` wide.
int32_t Reduction(int32_t width)
{
  if (width >= 1920) return 12;
  if (width >= 1280) return 4;
  if (width >= 640) return 2;
  return 1;
}

bool SavePng(QImage image, uint32_t previewMs, QByteArray* png)
{
  image.setText("preview-ms", QString::number(previewMs));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
  png->swap(bytes);
  return true;
}

}  // namespace

bool WexlTransportBaseClass::preview(QByteArray* png, int32_t* width, int32_t* height)
{
  if (!png || !previewEnabled()) return false;
  try {
    std::lock_guard<std::mutex> l(m_previewLock);
    const uint32_t before = m_previewMs;
    uint32_t ms = m_previewMs;
    std::vector<uint8_t> rgb;
    int32_t w = 0, h = 0;
    const uint32_t got = getFramePreview(&ms, &rgb, &w, &h);
    m_previewMs = ms;
    if (got && w > 0 && h > 0 && rgb.size() >= size_t(w) * size_t(h) * 4) {
      QImage full(rgb.data(), w, h, w * 4, QImage::Format_RGB32);
      uint64_t pts = 0;
      std::string tc;
      if (LastCaptureTimecode(&pts, &tc)) {
        full.setText("pts", QString::number(qulonglong(pts)));
        full.setText("tc", QString::fromStdString(tc));
      }
      const int32_t by = Reduction(w);
      m_previewWidth = w / by;
      m_previewHeight = h / by;
      m_lastPreview.assign(rgb.begin(), rgb.begin() + ptrdiff_t(size_t(w) * size_t(h) * 4));
      m_lastPreviewWidth = w;
      m_lastPreviewHeight = h;
      QImage small = full.scaled(m_previewWidth, m_previewHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      for (const QString& key : full.textKeys()) small.setText(key, full.text(key));
      if (!SavePng(small, m_previewMs, png)) return false;
      if (width) *width = m_previewWidth;
      if (height) *height = m_previewHeight;
      return true;
    }
    if (m_previewMs != before || m_lastPreview.empty()) return false;
    const QImage last(m_lastPreview.data(), m_lastPreviewWidth, m_lastPreviewHeight, m_lastPreviewWidth * 4,
                      QImage::Format_RGB32);
    if (!SavePng(last.scaled(m_previewWidth, m_previewHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                 m_previewMs, png))
      return false;
    if (width) *width = m_previewWidth;
    if (height) *height = m_previewHeight;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace wexl
