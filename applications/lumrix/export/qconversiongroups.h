// The media browser's conversion page: a grey drop panel
// that collects the files dragged onto it and does nothing more with them.
#pragma once

#include <QStringList>
#include <QWidget>

class QConversionGroups : public QWidget {
  Q_OBJECT
public:
  explicit QConversionGroups(QWidget* parent = nullptr);

  void closing() {}
  // The files of the drag in hand (or of the last drop), in native form.
  QStringList droppedPaths() const { return m_dropped; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

private:
  QStringList m_dropped;
};
