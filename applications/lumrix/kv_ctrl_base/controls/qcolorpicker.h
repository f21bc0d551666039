// A frameless magnifier that follows the pointer over the video picture and
// reports the colour under a left click. Works only while an engine is open.
#ifndef LUMRIX_QCOLORPICKER_H
#define LUMRIX_QCOLORPICKER_H

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPoint>

#include <functional>
#include <memory>

class QTimer;

class QColorPicker : public QFrame {
  Q_OBJECT
public:
  QColorPicker();
  ~QColorPicker() override;

  void setTargets(QWidget* area, QWidget* picture);
  void start(const QImage& picture);
  void updateFrame(const QImage& picture);
  void showAtCursor();
  void stopPicking();

  int zoom() const { return zoomFactor; }
  const QImage* picture() const { return image.get(); }
  // The square of the picture shown now, in picture coordinates.
  QRect sourceSquare() const;

  // Where the pointer is; tests put in a pointer of their own, an empty
  // function restores the real one.
  static void setPointerSource(std::function<QPoint()> source);

signals:
  void colorPicked(QColor& color);

private slots:
  void checkPosition();

protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  // Moves to the pointer; false when the pointer left the area and picking ended.
  bool follow();
  void takePicture(const QImage& picture);

  int pickerSize = 364;
  int zoomFactor = 6;
  QWidget* areaWidget = nullptr;
  QWidget* pictureWidget = nullptr;
  QPoint lastPosition;
  QTimer* timer = nullptr;
  std::unique_ptr<QImage> image;
};

#endif
