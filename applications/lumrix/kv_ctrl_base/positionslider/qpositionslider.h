// A theme-drawn position bar: a bar picture, a fill picture tiled from the
// left up to the position and a handle picture at it. A left-button drag
// reports the new position as an offset from the start of the range; the
// bar reacts only while a preview engine was open at its last range change.
#ifndef LUMRIX_QPOSITIONSLIDER_H
#define LUMRIX_QPOSITIONSLIDER_H

#include <QPoint>
#include <QString>
#include <QWidget>

class QPixmap;

class QPositionSlider : public QWidget {
  Q_OBJECT
public:
  explicit QPositionSlider(QWidget* parent);
  ~QPositionSlider() override;

  void setImages(const QString& bar, const QString& fill, const QString& handle, const QString& layout);
  void setRange(int start, int length);
  void setValue(int value);
  void updateActive();

  // Read by the owner and by tests.
  int value() const { return current; }
  int minimum() const { return rangeStart; }
  int maximum() const { return rangeEnd; }
  bool isActive() const { return active; }
  QPoint layoutPoint() const { return point; }

signals:
  void seek(long offset);
  void released();
  void callReposition();

public slots:
  void setOpacity(double value);
  void onBriscaThemeChanged();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void reload(bool themeChange);
  void seekTo(int x);
  int fillWidth() const;

  QString barName, fillName, handleName, layoutName;
  QPoint point;
  QPixmap* barPicture = nullptr;
  QPixmap* fillPicture = nullptr;
  QPixmap* handlePicture = nullptr;
  bool dragging = false;
  bool active = false;
  int rangeStart = 0;
  int rangeEnd = 300;
  int current = 0;
  double paintOpacity = 0.0;
};

#endif
