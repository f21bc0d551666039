// One tile of the folder view: an entry's picture and name, its clips or
// pictures stepped through the mask overlay and a menu, drags out of the
// browser, clicks and hover positions reported to the view. The tile owns
// its media-info object, which may move to another tile on a re-flow.
#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include "clipcore.h"
#include "mediatypes.h"

class QAction;
class QFolderButton;
class QFontMetrics;
class QMaskOverlay;
class QMenu;
class QMetaData;
class QMouseEvent;

class QMediaFileItem : public QWidget {
  Q_OBJECT
public:
  QMediaFileItem(int row, int column, QSize cellSize, bool removable, QWidget* parent);
  ~QMediaFileItem() override;

  bool setFileItem(const QFileInfo& info, long scanType, detectDirType dirType, bool sequence);
  void release();
  void setMetaData(QMetaData* meta);
  QMetaData* takeMetaData();
  QMetaData* metaData() const { return m_metaData; }
  void setCell(int row, int column);
  int row() const { return m_row; }
  int column() const { return m_column; }
  void setDragEnabled(bool on) { m_dragEnabled = on; }
  void setSelected(bool on);
  bool isSelected() const { return m_selected; }
  bool setMediaHandle(void** handle);
  void* takeMediaHandle();
  void setHovered(bool on);

  QString absoluteFilePath() const;
  QString currentFile() const;
  QString fileName() const;
  QString infoText() const;
  bool isValid() const;
  bool isFolder() const { return kindIs(scanFolder); }
  bool isMediaFolder() const { return kindIs(scanMediaFolder); }
  bool isImageFile() const { return kindIs(scanImageFile); }
  bool isSequenceImage() const { return kindIs(scanSequenceImage); }
  bool isSequenceFolder() const { return kindIs(scanSequenceFolder); }
  bool isMediaFile() const { return kindIs(scanMedia); }
  bool isMedia() const;
  QMaskOverlay* overlay() const { return m_overlay; }
  // Where the thumbnail is drawn in the tile (the hover target).
  QRect thumbnailTarget() const;
  // The name as the tile draws it: elided to the tile's label box.
  QString shownName() const;

signals:
  void trackChanged(int row, int column, bool active, int position, int range, QString path);
  void cellClicked(int row, int column);
  void cellDoubleClicked(int row, int column);
  void showConversions();
  void remove(int row, int column);
  void openRequest(int row, int column, QMediaFileItem* item, bool clearScanner);

public slots:
  void onMousePress(QMouseEvent* event);
  void onMouseRelease(QMouseEvent* event);
  void onMouseMove(QMouseEvent* event);
  void onMouseDoubleClick(QMouseEvent* event);
  void onPrev();
  void onNext();
  void onRemove();
  void onRequestPreview();
  void onImageReady(QImage image, QString preview);
  void onImageReady(const uchar* data, QString preview, int cx, int cy);
  void onFileSelected(QAction* action);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override { onMousePress(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { onMouseRelease(event); }
  void mouseMoveEvent(QMouseEvent* event) override { onMouseMove(event); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { onMouseDoubleClick(event); }
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  // Clear of the tile's sides, so a name never runs into its neighbour.
  static constexpr int kNameMargin = 4;
  bool kindIs(int kind) const;
  QString shownName(const QFontMetrics& fm, const QRect& box) const;
  bool holdsHandle() const;
  void applyThumbnail();
  void stepTo(int index);
  void showCurrentFile();
  void dropMetaData();
  void startDrag();

  QMenu* m_contextMenu = nullptr;
  QPixmap* m_dragPicture = nullptr;
  bool m_armed = false;
  bool m_dragging = false;
  bool m_dragEnabled = false;
  bool m_hovered = false;
  QPoint m_pressPos;
  QMetaData* m_metaData = nullptr;
  int m_row;
  int m_column;
  QSize m_cellSize;
  bool m_scrubbing = false;
  int m_scrubX = 0;
  bool m_removable;
  bool m_selected = false;
  QPixmap* m_folderPicture = nullptr;
  QPixmap* m_parentPicture = nullptr;
  QMaskOverlay* m_overlay = nullptr;
  QFolderButton* m_removeButton = nullptr;
};
