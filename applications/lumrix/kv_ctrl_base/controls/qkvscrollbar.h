// A scroll bar over a floating-point range that reports the visible window
// as two doubles.
#ifndef LUMRIX_QKVSCROLLBAR_H
#define LUMRIX_QKVSCROLLBAR_H

#include <QScrollBar>

class QKvScrollBar : public QScrollBar {
  Q_OBJECT
public:
  explicit QKvScrollBar(QWidget* parent = nullptr);
  QKvScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);
  QKvScrollBar(double min, double max, Qt::Orientation orientation, QWidget* parent = nullptr);

  void setInverted(bool on);
  bool isInverted() const { return inverted; }
  double baseMinimum() const { return baseMin; }
  double baseMaximum() const { return baseMax; }
  double lowValue() const;
  double highValue() const;
  int extent() const;

public slots:
  virtual void setBase(double min, double max);
  virtual void moveSlider(double min, double max);

signals:
  void sliderMoved(Qt::Orientation orientation, double low, double high);
  void valueChanged(Qt::Orientation orientation, double low, double high);

private slots:
  void catchSliderMoved(int value);
  void catchValueChanged(int value);

private:
  void init();
  int toBar(double x) const;
  double toBase(int i) const;
  // The window (low, high) that bar value v shows.
  void windowOf(int v, double& low, double& high) const;

  bool inverted = false;
  double baseMin = 0;
  double baseMax = 1;
  int resolution = 1000000;
};

#endif
