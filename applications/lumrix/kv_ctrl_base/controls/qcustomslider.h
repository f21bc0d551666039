// A style-sheet slider whose handle jumps to the point clicked and follows
// the pointer; a press on the handle drags it as usual.
#ifndef LUMRIX_QCUSTOMSLIDER_H
#define LUMRIX_QCUSTOMSLIDER_H

#include <QSlider>

class QCustomSlider : public QSlider {
  Q_OBJECT
public:
  QCustomSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
  explicit QCustomSlider(QWidget* parent = nullptr);

signals:
  void snapRelease();

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void init();
  // Moves the handle centre under the pointer; false when a press on the
  // handle is left to the base slider.
  bool jump(QMouseEvent* event, bool press);

  bool baseDrag = true;
  bool pressed = false;
};

#endif
