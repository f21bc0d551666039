// QFramePreview: one decoded frame of a media file, fitted into the widget
// with its aspect kept and outlined in grey; a left click emits clicked().
// It opens the file itself through the media-file host, beside the player,
// and decodes on the GUI thread (the in and out pictures of the export view).
#pragma once

#include <stdint.h>

#include <QImage>
#include <QString>
#include <QWidget>

#include "clipcore.h"
#include "dframe.h"

class QFramePreview : public QWidget {
  Q_OBJECT
public:
  explicit QFramePreview(QWidget* parent = nullptr);
  ~QFramePreview() override;

  // Opens `path` for previewing; an empty path releases everything. The
  // path already open is not opened again.
  void setFile(const QString& path);
  // Decodes and shows `frame` (0xFFFFFFFF: none) while the player has an
  // engine open. The frame becomes the current one only when it decoded.
  void setFrame(uint32_t frame);
  // Frees the picture and closes the file; a later setFile of the same
  // path opens it again.
  void closeFile();

  QString file() const { return m_path; }
  int32_t currentFrame() const { return m_currentFrame; }
  uint32_t pictureWidth() const { return m_width; }
  uint32_t pictureHeight() const { return m_height; }
  bool isOpen() const { return m_handle != nullptr; }
  // The decoded picture at its own size (a copy); null without one.
  QImage picture() const;
  // Where the picture is drawn: fitted into the widget, aspect kept, centred.
  QRect pictureRect() const;

signals:
  void clicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  void release();
  bool decode(uint32_t frame);
  void show(uint32_t frame);

  MFHANDLE m_handle = nullptr;
  QString m_path;
  int32_t m_currentFrame = -1;
  DFRAME* m_frame = nullptr;   // the picture shown
  DFRAME* m_decoded = nullptr; // the one decoded into
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  bool m_hasPicture = false;
};
