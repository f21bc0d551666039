// A two-handle bar selecting a low and a high value inside bounds.
#ifndef LUMRIX_QRANGESLIDER_H
#define LUMRIX_QRANGESLIDER_H

#include <QColor>
#include <QWidget>

// Keeps a selected pair of ints and the pair of bounds around it, both starting at 0 and 1000, so
// a new slider has its whole span selected. The getters read these fields directly; mouse, wheel
// and paint events are handled by overrides.
class QRangeSlider : public QWidget {
  Q_OBJECT
public:
  explicit QRangeSlider(QWidget* parent = nullptr);

  bool setRange(int low, int high);
  bool setLow(int v);
  bool setHigh(int v);
  void setBounds(int a, int b);
  void setMinimum(int v);
  void setMaximum(int v);
  int low() const { return lowValue; }
  int high() const { return highValue; }
  int minimum() const { return minValue; }
  int maximum() const { return maxValue; }

  // Geometry, for painting and hit tests.
  int xOf(int v) const;
  int valueAt(int px) const;
  QRect lowHandle() const;
  QRect highHandle() const;
  QRect body() const;

signals:
  // The values travel as long although the fields are int, so a connection made with SIGNAL() has
  // to spell rangeChanged(long,long).
  void rangeChanged(long low, long high);
  void rangeUpdated();

public slots:
  void onRangeUpdated();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  bool draggingLow = false;
  bool draggingHigh = false;
  bool draggingRange = false;
  int lowValue = 0;
  int minValue = 0;
  int highValue = 1000;
  int maxValue = 1000;
  int lowOffset = 0;
  int highOffset = 0;
  QColor rangeColor{9, 175, 237};
};

#endif
