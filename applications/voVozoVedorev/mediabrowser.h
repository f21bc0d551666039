// The media browser window: the drive strip on the left, the folder view in
// the middle and the preview column on the right. An activated file is
// reported with mediaSelected; the host then takes the file, the folder and
// the media handle the browser already holds for it.
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QConversionGroups;
class QDriveListing;
class QDriveWatch;
class QMediaDriveSelect;
class QMediaFileItem;
class QMediaFileSelect;
class QMediaOpener;
class QMediaOptions;
class QMediaPreview;
class QMediaProfiles;
class QMediaScanner;
class QStyle;

class QMediaBrowser : public QWidget {
  Q_OBJECT
public:
  explicit QMediaBrowser(QWidget* parent = nullptr);
  QMediaBrowser(int options, QWidget* parent);
  QMediaBrowser(const QString& name, QWidget* parent);
  QMediaBrowser(const QString& name, int options, QWidget* parent);
  ~QMediaBrowser() override;

  // Starts a new choice and shows the browser.
  void saveState(bool restorePath, bool startScanner);
  // Ends a choice: hides the browser and hands the held media handle to
  // *pMF (the caller then owns it); a null pMF closes it.
  void selectedMedia(void** pMF);
  void stopThreads();
  QString currentFile() const { return m_currentFile; }
  QString currentFolder() const { return m_currentFolder; }
  static QSize minimumBrowserSize() { return QSize(1088, 486); }
  static int recentIndex(const QString& file);
  void setName(const QString& name) { m_name = name; }
  QString name() const { return m_name; }
  void setBrowserStyle(QStyle* style);
  void setFolder(const QString& path) { onSourceFolderChanged(path); }
  void setFolder(const QString& path, bool) { onSourceFolderChanged(path); }

  QMediaDriveSelect* driveTable() const { return m_drives; }
  QMediaFileSelect* folderView() const { return m_view; }
  QMediaPreview* previewPane() const { return m_preview; }
  QMediaOptions* optionsBar() const { return m_options; }
  QConversionGroups* conversionsPage() const { return m_conversions; }
  QMediaProfiles* profilesPage() const { return m_profiles; }
  QStringList drives() const { return m_driveList; }
  bool holdsMedia() const { return m_media != nullptr; }
  // How many choices were ended (selectedMedia calls) since construction.
  int choicesEnded() const { return m_choicesEnded; }

signals:
  void populateDrives();
  void mediaSelected();
  void noMediaSelected();

public slots:
  void watchDrives();
  void onAddDrives(QStringList drives);
  void onPopulateDrives();
  void onSourceTreeChanged(QString path, bool triggered);
  void onSourceFolderChanged(QString path);
  void onSourceFileSelected(QMediaFileItem* item);
  void onSourceFilePreviewChanged(QImage image);
  void onSourceFileChanged(QString file);
  void onTrySourceFileChanged(QString file);
  void onOpenRequest(int row, int col, QMediaFileItem* item, bool clearScanner);
  bool mfLoaded(void** pMF, int row, int col, QString path);
  void onPreviewRequest(int row, int col, long pos, long max, QMediaFileItem* item);
  void onPreviewCancel(int row, int col, long pos, long max, QMediaFileItem* item);
  bool onImageReady(QString path, QString preview, int row, int col, QImage image);
  void onShowPreview();
  void onShowConversions();
  void onShowProfiles();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void init(const QString& name, int options);
  void clearWorkers();
  void closeMedia();

  bool m_hasRecent = false;
  int m_optionsMode = 0;
  QString m_name;
  void* m_media = nullptr;
  QString m_currentFile;
  QString m_currentFolder;
  QStringList m_driveList;
  QMediaDriveSelect* m_drives = nullptr;
  QMediaFileSelect* m_view = nullptr;
  QMediaPreview* m_preview = nullptr;
  QMediaOptions* m_options = nullptr;
  QConversionGroups* m_conversions = nullptr;
  QMediaProfiles* m_profiles = nullptr;
  QDriveListing* m_driveListing = nullptr;
  QDriveWatch* m_watch = nullptr;
  QMediaOpener* m_opener = nullptr;
  QMediaScanner* m_scanner = nullptr;
  bool m_stopped = false;
  int m_choicesEnded = 0;
};
