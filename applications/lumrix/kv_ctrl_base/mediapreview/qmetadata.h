// QMetaData: what one media-browser tile knows of its item: names, paths,
// the files it spans, the browser's scan type, two pictures, and once the
// file has been opened in the background its media handle, channel counts
// and system, video and audio records.
#pragma once

#include <stdint.h>

#include <QFileInfo>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "clipcore.h"
#include "xjqrecords.h"

class QMetaData : public QObject {
  Q_OBJECT
public:
  explicit QMetaData(QObject* parent = nullptr);
  // Frees neither the pictures nor the handle: the tile calls clearThumbnails.
  ~QMetaData() override = default;

  // Takes over `handle` (the caller's variable becomes null), closing the
  // one held before, and reads its information. True when one is now held.
  bool setHandle(MFHANDLE& handle);
  // Hands the held handle to the caller, who then owns it.
  MFHANDLE takeHandle();
  // The held handle, still held (a caller that keeps it takes its own
  // reference with mfAddRef).
  MFHANDLE handle() const { return m_handle; }
  // Opens `path` for reading and takes the handle over. A file that cannot
  // be opened, or holds neither pictures nor sound, leaves no handle, a
  // logged message and errorText() saying why; false then.
  bool openFile(const QString& path);
  // Why the last openFile failed; empty after a success.
  QString errorText() const { return m_error; }

  void clearThumbnails();
  void setIcon(QPixmap* icon);
  void setThumbnail(QPixmap* thumbnail);
  QPixmap* icon() const { return m_icon; }
  QPixmap* thumbnail() const { return m_thumbnail; }

  void setFileInfo(const QFileInfo& info);
  QFileInfo fileInfo() const { return m_fileInfo; }
  QString absoluteFilePath() const { return m_fileInfo.absoluteFilePath(); }
  QString absolutePath() const { return m_fileInfo.absolutePath(); }

  void setName(const QString& name) { m_name = name; }
  QString fileName() const { return m_name; }
  // Paths are kept as given: "/" is the separator here.
  void setPath(const QString& path);
  QString path() const { return m_path; }
  void setCurrentFile(const QString& file) { m_currentFile = file; }
  QString currentFile() const { return m_currentFile; }
  void setPreviewFile(const QString& file) { m_previewFile = file; }
  QString previewFile() const { return m_previewFile; }
  void setLabel(const QString& label) { m_label = label; }
  QString label() const { return m_label; }

  void addFile(const QString& path) { m_fileList.append(path); }
  QStringList fileList() const { return m_fileList; }
  QStringList fileNames() const;
  int indexOfFile(const QString& name) const;
  void setFileCount(int count) { m_fileCount = count; }
  int fileCount() const { return m_fileCount; }
  void selectFile(int index);
  void setTrackCount(int count) { m_trackCount = count; }
  int trackCount() const { return m_trackCount; }
  void setScanType(int type);
  int scanType() const { return m_scanType; }

  qint64 fileSize() const { return m_fileSize; }
  bool isLoaded() const { return m_loaded; }
  bool hasHandle() const { return m_handle != nullptr; }

  uint32_t videoWidth() const;
  uint32_t videoHeight() const;
  uint32_t videoFrames() const;
  uint32_t videoBitCount() const { return m_video.bmi.bitCount; }
  int videoChannels() const { return m_videoChannels; }
  int audioChannels() const { return m_audioChannels; }
  int infoChannels() const { return m_infoChannels; }
  const XJQVIDEO& videoInfo() const { return m_video; }
  const XJQAUDIO& audioInfo() const { return m_audio; }
  const XJQSYSTEM& systemInfo() const { return m_system; }

signals:
  void requestPreview();

public slots:
  void onInfoLoaded();

private:
  void closeHandle();

  MFHANDLE m_handle = nullptr;
  XJQVIDEO m_video;
  XJQAUDIO m_audio;
  XJQSYSTEM m_system;
  QPixmap* m_icon = nullptr;
  QPixmap* m_thumbnail = nullptr;
  QFileInfo m_fileInfo;
  QString m_name;
  QString m_path;
  QString m_currentFile;
  QString m_previewFile;
  QStringList m_fileList;
  int m_fileCount = 0;
  int m_trackCount = 0;
  QString m_label;
  int m_scanType = -1;
  int m_videoChannels = 0;
  int m_audioChannels = 0;
  int m_infoChannels = 0;
  qint64 m_fileSize = 0;
  bool m_loaded = false;
  QString m_error;
};
