// One tile of the drive strip: the drive's name, its free space as text and
// a used-space bar, and while selected a folder tree of the drive.
#pragma once

#include <memory>

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include "foldertree.h"

class QFileSystemModel;
class QItemSelection;
class QItemSelectionModel;
class QModelIndex;
class QSortFilterProxyModel;
class QTimer;
class QTreeView;

class QMediaDriveItem : public QWidget {
  Q_OBJECT
public:
  QMediaDriveItem(int row, int column, QSize size, QWidget* parent = nullptr);
  ~QMediaDriveItem() override;

  void setDrive(QString path, QObject* receiver, const char* slot, QFileSystemModel* model = nullptr);
  void setName(const QString& s) { m_name = s; }
  void setFolder(const QString& s) { m_folder = s; }
  void setCurrentPath(const QString& s) { m_currentPath = s; }
  QString name() const { return m_name; }
  QString folder() const { return m_folder; }
  QString currentPath() const { return m_currentPath; }
  QString rootPath() const { return m_rootPath; }
  void setMode(int mode, QSize size);
  int mode() const { return m_mode; }
  QSize setSelected(bool on);
  bool isSelected() const { return m_selected; }
  void setTreeHidden(bool on) { m_treeHidden = on; }
  bool isTreeHidden() const { return m_treeHidden; }
  QSize tileSize() const { return m_tileSize; }
  int tileHeight() const { return m_tileSize.height(); }
  void resizeTile(QSize size);
  void clearFolderSelection();
  void showFolder(const QString& driveName, const QString& folder);
  void expandToFolder(const QString& folder, const QString& driveName);
  void setDescription(const QString& text);
  void setAlignment(int flags) { m_alignment = flags; }
  void setShowDescription(bool on);
  void setShowNameOnHover(bool on) { m_showNameOnHover = on; }
  void setPreviewHeight(int h) { m_previewHeight = h; }
  void setDriveIcon(const QString& drive);
  QString driveIconName() const { return m_driveIconName; }
  QPixmap drivePicture() const { return m_drivePicture; }
  void releaseModels();
  QRect nameRect(bool large) const;
  // The name as the tile draws it: cut in the middle when it would run
  // into the free-space text.
  QString shownName() const;
  void applyTreePalette();
  void connectFolderSelected(QObject* receiver, const char* slot);

  quint64 totalBytes() const { return m_totalBytes; }
  quint64 freeBytes() const { return m_freeBytes; }
  QString freeText() const { return m_freeText; }
  // The used-space bar's rectangle and the width of its coloured part.
  QRect barRect() const;
  int usedWidth() const;
  QTreeView* tree() const { return m_tree; }
  // Free-space queries that have answered (for callers that wait on one).
  int answeredQueries() const { return m_answered; }

public slots:
  // Asks for the volume's sizes on a worker thread; the answer comes back
  // to the GUI thread. One question at a time.
  void driveInfo();
  void directorySelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void directorySelectionExpanded(const QModelIndex& index);

signals:
  void optionSelected(QString folder);
  void cellClicked(int row, int column);

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  void sizesAnswered(quint64 total, quint64 free);

  struct Query;
  QString m_rootPath, m_currentPath, m_folder, m_name;
  quint64 m_totalBytes = 0;
  quint64 m_freeBytes = 0;
  QString m_freeText;
  int m_row, m_column;
  int m_previewHeight = -1;
  bool m_treeHidden = false;
  bool m_selected = false;
  bool m_showNameOnHover = false;
  bool m_showDescription = false;
  int m_alignment = 0;
  QString m_description;
  int m_mode = 1;
  QSize m_tileSize, m_expandedSize;
  QPixmap m_drivePicture;
  QString m_driveIconName;
  kvIconProvider m_iconProvider;
  bool m_ownsModel = false;
  QFileSystemModel* m_model = nullptr;
  QSortFilterProxyModel* m_proxy = nullptr;
  QItemSelectionModel* m_selectionModel = nullptr;
  QTreeView* m_tree = nullptr;
  QTimer* m_poll = nullptr;
  std::shared_ptr<Query> m_query;
  bool m_asking = false;
  int m_answered = 0;
};
