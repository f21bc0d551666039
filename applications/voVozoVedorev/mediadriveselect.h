// The strip of drive tiles: one tile per mount point, "My Videos" and
// "Recent"; the chosen drive grows to show its folder tree. Every choice of
// a drive or of a folder in its tree is reported by itemActivated.
#pragma once

#include <QList>
#include <QSize>
#include <QStringList>
#include <QTableWidget>

class FlickCharm;
class QMediaDriveItem;
class QRollOverButton;
class QTimer;

class QMediaDriveSelect : public QTableWidget {
  Q_OBJECT
public:
  QMediaDriveSelect(bool vertical, QSize itemSize, QWidget* parent = nullptr);
  ~QMediaDriveSelect() override;

  int addItem(QString path, QString description, int* row = nullptr, int* column = nullptr);
  void clearItems();
  void shutdown();
  void selectCell(int row, int column, bool byClick, bool toggle);
  void selectFolder(const QString& path);
  QString takePendingFolder();
  int currentItem() const;
  bool findItem(QString& path, int* row, int* column) const;
  bool findItemByPath(const QString& path, int* row, int* column) const;
  QString itemName(int row, int column) const;
  QString itemFolder(int row, int column) const;
  QString itemPath(int row, int column) const;
  QMediaDriveItem* tileAt(int row, int column) const;
  QMediaDriveItem* tileAt(int index) const;
  int tileCount() const;
  void removeItemAt(int index);
  void removeItem(const QString& name);
  void setItemSize(QSize size);
  void setItemMode(int mode, QSize size);
  void setScrollStep(int step);
  int scrollStep() const { return m_scrollStep; }
  void setShowNamesOnHover(bool on) { m_showNamesOnHover = on; }
  void setShowDescriptions(bool on);
  void setPreviewHeight(int h);
  void setFreeSelection(bool on) { m_freeSelection = on; }
  QRollOverButton* backButton() const { return m_back; }
  QRollOverButton* forwardButton() const { return m_forward; }
  bool timersRunning() const;
  FlickCharm* flick() const { return m_flick; }

public slots:
  void fade();
  void scroll();
  void cellTriggered(int row, int col);
  void cellOptionSelected(QString item);

signals:
  void itemActivated(QString path, bool clicked);

protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void fitSelectedItem();
  void refreshLayout();
  int indexOf(int row, int column) const { return m_vertical ? row : column; }

  bool m_vertical;
  bool m_showNamesOnHover = true;
  bool m_showDescriptions = false;
  bool m_freeSelection = true;
  int m_scrollStep = 8;
  int m_itemWidth, m_itemHeight;
  int m_previewHeight = -1;
  int m_itemMode = 1;
  QSize m_itemSize, m_specialSize;
  QString m_pendingFolder;
  FlickCharm* m_flick = nullptr;
  QTimer* m_fadeTimer = nullptr;
  QTimer* m_scrollTimer = nullptr;
  QRollOverButton* m_back = nullptr;
  QRollOverButton* m_forward = nullptr;
};

namespace browser {

// Rebuilds the strip from a drive list and selects again the folder the
// selected tile showed (or the folder the strip held back).
void fillDriveTable(QMediaDriveSelect* table, const QStringList& drives);

} // namespace browser
