// The folder view: a folder, or the recent list, as a grid of tiles laid
// out in as many columns as fit; selection and activation reported to the
// owner; media handles and pictures from the browser's workers handed to
// the tiles that show their files; the folder watched for media that come
// and go.
#pragma once

#include <functional>

#include <QFileInfoList>
#include <QSize>
#include <QStringList>
#include <QTableWidget>

#include "mediatypes.h"

class QFileSystemWatcher;
class QMediaFileItem;

class QMediaFileSelect : public QTableWidget {
  Q_OBJECT
public:
  QMediaFileSelect(QSize tileSize, QWidget* parent);
  ~QMediaFileSelect() override;

  void setPath(const QString& path);
  QString path() const { return m_path; }
  void stopWatching();
  void* takeSelectedMedia();
  void setDragEnabled(bool on) { m_dragEnabled = on; }
  // Runs before any tile is released (a rebuild, a new folder, the
  // watcher's change, stopWatching): the owner raises the abort-loads item
  // and clears its workers, so no request outlives its tile.
  void setTileReleaseGuard(std::function<void()> guard) { m_releaseGuard = std::move(guard); }

  QMediaFileItem* tileAt(int row, int col) const;
  QMediaFileItem* findItem(const QString& path) const;
  int columns() const { return m_columns; }
  QStringList watchedFolders() const;
  const QFileInfoList& listing() const { return m_listing; }

signals:
  void resetPath();
  void pathChanged(QString path);
  void fileSelected(QMediaFileItem* item);
  void fileActivated(QString path);
  void tryFileActivated(QString path);
  void resize(int columns);
  void openRequest(int row, int col, QMediaFileItem* item, bool clearScanner);
  void previewRequest(int row, int col, long pos, long max, QMediaFileItem* item);
  void previewCancel(int row, int col, long pos, long max, QMediaFileItem* item);
  void showConversions();

public slots:
  void onDirectoryChanged(const QString& folder);
  void onCurrentCellChanged(int curRow, int curCol, int prevRow, int prevCol);
  void onCellClicked(int row, int col);
  void onCellDoubleClicked(int row, int col);
  bool mfLoaded(void** pMF, int row, int col, QString path);
  bool onImageReady(QString path, QString preview, int row, int col, QImage image);
  bool onImageReady(QString path, QString preview, int row, int col, const uchar* data, int width, int height);
  void onTrackChanged(int row, int col, bool on, int pos, int max, QString path);
  void onResetPath();
  void onRemove(int row, int col);
  void onResize(int colMax);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void setTileColumns(int n);
  void setTileRows(int n);
  void applyCellSize();
  void updateScrollRange();
  void nextFreeCell(int* row, int* col);
  void releaseTiles(int fromRow, int fromCol);
  void relayout();
  void addEntry(const QFileInfo& entry, long kind, detectDirType folderKind, bool sequence);
  bool decideHandle(void** pMF, int row, int col, const QString& path);
  void guardRelease();

  QStringList m_sideMarkers;
  bool m_dragEnabled = false;
  bool m_recentMode = false;
  QString m_path;
  int m_columns = 3;
  QSize m_cellSize;
  QSize m_gridTileSize;
  QSize m_wideTileSize;
  int m_dirType = 0;
  QFileSystemWatcher* m_watcher = nullptr;
  QFileInfoList m_listing;
  std::function<void()> m_releaseGuard;
};
