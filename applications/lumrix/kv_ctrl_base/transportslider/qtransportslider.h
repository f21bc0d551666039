// The transport's position slider: a horizontal slider whose handle jumps
// under the pointer when the groove is pressed anywhere, and which reports
// the end of every mouse gesture with snapRelease().
#ifndef LUMRIX_QTRANSPORTSLIDER_H
#define LUMRIX_QTRANSPORTSLIDER_H

#include <QSlider>

class QStyleOptionSlider;

class QTransportSlider : public QSlider {
  Q_OBJECT
public:
  QTransportSlider(Qt::Orientation orientation, QWidget* parent);
  explicit QTransportSlider(QWidget* parent);
  ~QTransportSlider() override;

  void setOpacity(double value);
  void setSymmetricRange(int limit);

  // The style sheet every transport slider carries.
  static const char* styleSheetText();

signals:
  void snapRelease();

protected:
  // A new value repaints the slider only when it moves the handle.
  void sliderChange(SliderChange change) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void init();
  void fillOption(QStyleOptionSlider* option) const;
  bool jumpTo(QMouseEvent* event);
  int valueAt(const QPoint& point) const;
  // The handle's place in pixels as the style lays it out.
  QRect handleRect() const;

  bool nativeDrag = true;
  bool leftDown = false;
  QRect shownHandle;  // handleRect() at the last repaint the value asked for
};

#endif
