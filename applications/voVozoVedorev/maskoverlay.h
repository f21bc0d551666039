// The overlay a multi-file tile lays over itself: the current file's
// picture cut to the folder's shape, previous and next buttons and a
// counter; its mouse events go on to the tile. maskRegion makes the shape;
// IconProxyStyle gives the tile's clip menu large icons.
#pragma once

#include <QPixmap>
#include <QProxyStyle>
#include <QRegion>
#include <QString>
#include <QWidget>

class QFolderButton;
class QMouseEvent;

// The region of the picture's pixels that differ visibly (by 10 or more on
// average over red, green and blue) from its top-left pixel; *x and *y
// (when not null and still -1) get the first such pixel in column order.
QRegion maskRegion(const QPixmap& picture, int* x, int* y);

class IconProxyStyle : public QProxyStyle {
public:
  IconProxyStyle() : QProxyStyle(nullptr) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
};

class QMaskOverlay : public QWidget {
  Q_OBJECT
public:
  QMaskOverlay(const QString& maskFile, QWidget* tile);
  ~QMaskOverlay() override;

  void setPicture(const QPixmap& picture);
  void setCounter(int current, int count);
  int current() const { return m_current; }
  int count() const { return m_count; }
  void showButtons(bool on);
  bool buttonsShown() const;
  void centerIn(const QSize& cellSize);
  void release();
  const QPixmap* pictureBuffer() const { return m_pictureBuffer; }

signals:
  void mousePress(QMouseEvent* event);
  void mouseRelease(QMouseEvent* event);
  void mouseMove(QMouseEvent* event);
  void mouseDoubleClick(QMouseEvent* event);
  void prev();
  void next();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override { emit mousePress(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { emit mouseRelease(event); }
  void mouseMoveEvent(QMouseEvent* event) override { emit mouseMove(event); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { emit mouseDoubleClick(event); }

private:
  void placeButtons();

  QFolderButton* m_prevButton = nullptr;
  QFolderButton* m_nextButton = nullptr;
  int m_current = 0;
  int m_count = 0;
  QPixmap* m_pictureBuffer = nullptr;
};
