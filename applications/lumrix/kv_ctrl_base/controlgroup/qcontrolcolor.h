// The brightness / contrast / gamma panel: three rotary knobs, each a level
// ring around a hue wheel. A knob's colour is picked by the bearing of the
// mouse around the wheel's centre; a right click switches the knob into a
// fine-adjust mode that steps the wheel's marker one pixel at a time.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QConicalGradient>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QWidget>

#include <functional>
#include <memory>

class QColorBCG;

// What the hue wheel and the level ring share: a round widget (masked to
// its circle, its shapes built again at each resize) on which a left press
// and a drag pick a value and a right click asks for the fine-adjust mode.
class QRotaryDial : public QWidget {
  Q_OBJECT
public:
  explicit QRotaryDial(QWidget* parent = nullptr);

  virtual void buildShapes() = 0;

signals:
  void toggle(QPoint);

protected:
  // The left button went down at a point, and moved to one while down.
  virtual void pressAt(QPointF point) = 0;
  virtual void dragTo(QPointF point) = 0;
  virtual void released() {}

  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  bool m_pressed = false;
};

class QRotaryColorWheel : public QRotaryDial {
  Q_OBJECT
public:
  explicit QRotaryColorWheel(QWidget* parent = nullptr);

  void renderHueDisc();
  void buildShapes() override;
  void pickAt(QPointF point);
  void clampMarker();
  void selectColor(int red, int green, int blue);
  void setLevel(int level);
  void setOverlay(bool on);

  QColor color() const { return m_color; }
  QPoint marker() const { return m_marker; }
  int level() const { return m_level; }
  bool overlay() const { return m_overlay; }
  const QImage& hueDisc() const { return m_disc; }

signals:
  void updated(QColor);

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void pressAt(QPointF point) override { pickAt(point); }
  void dragTo(QPointF point) override { pickAt(point); }
  void released() override;

private:
  QImage m_disc;
  std::unique_ptr<QPainterPath> m_discPath;
  std::unique_ptr<QPainterPath> m_swatchPath;
  QRadialGradient m_whiteFade;
  QConicalGradient m_hue;
  QRadialGradient m_gloss;
  QRadialGradient m_rimShade;
  QColor m_color;
  QPoint m_marker;
  bool m_overlay = true;
  int m_level = 50;
};

class QRotaryGrayMap : public QRotaryDial {
  Q_OBJECT
public:
  explicit QRotaryGrayMap(QWidget* parent = nullptr);

  void buildShapes() override;
  void setLevel(int level, bool announce);
  int level() const { return m_level; }
  void setColor(const QColor& color);
  QColor color() const { return m_color; }
  // Level 0..100 of a widget point: 0 down-left, 50 up, 100 down-right; the
  // gap at the bottom snaps to the nearer end.
  int levelAt(QPointF point) const;

signals:
  void updated(long);

protected:
  void paintEvent(QPaintEvent*) override;
  void pressAt(QPointF point) override;
  void dragTo(QPointF point) override;

private:
  QConicalGradient m_ring;
  std::unique_ptr<QPainterPath> m_scalePath;
  std::unique_ptr<QPainterPath> m_wedgePath;
  int m_level = 50;
  QColor m_color{127, 127, 127};
};

class QRotaryKnob : public QWidget {
  Q_OBJECT
public:
  explicit QRotaryKnob(QWidget* parent = nullptr);

  void setTitle(const QString& text);
  QString title() const { return m_title; }
  void addEnableBox();
  QCheckBox* enableBox() const { return m_enableBox; }
  bool isEnabledChecked() const;
  QColor color() const;
  void setGeometry(int x, int y, int width, int height);
  void setOverlay(bool on);
  bool overlay() const { return m_overlay; }
  void nudgeX(int step);
  void nudgeY(int step);
  void nudgeLevel(int step);

  QRotaryGrayMap* ring() const { return m_ring; }
  QRotaryColorWheel* wheel() const { return m_wheel; }

  // Milliseconds of a steady clock; fine-adjust mode ends after five seconds
  // of it without mouse activity. Tests hand in their own.
  using Clock = std::function<qint64()>;
  void setClock(Clock clock);
  int idleTimerId() const { return m_timerId; }
  static constexpr int kIdleLimitMs = 5000;

signals:
  void colorChanged(QWidget* pControl, QColor rgb);

public slots:
  void onColorChanged(QColor rgb);
  void grayscaleChanged(long value);
  void toggleOverlay(QPoint pos);

protected:
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  void touch();

  QString m_title;
  QRotaryGrayMap* m_ring = nullptr;
  QRotaryColorWheel* m_wheel = nullptr;
  QPointer<QCheckBox> m_enableBox;
  QColor m_color;
  QPoint m_lastDrag;
  bool m_overlay = true;
  bool m_dragging = false;
  int m_timerId = -1;
  qint64 m_lastActivity = 0;
  Clock m_clock;
};

class QControlColor : public QWidget {
  Q_OBJECT
public:
  explicit QControlColor(QWidget* parent = nullptr);

  void getBrightness(bool* enabled, float* red, float* green, float* blue, float* alpha) const;
  void getContrast(bool* enabled, float* red, float* green, float* blue, float* alpha) const;
  void getGamma(bool* enabled, float* red, float* green, float* blue, float* alpha) const;
  void values(QColorBCG& record) const;
  void contrastValues(QColorBCG& record) const;
  void gammaValues(QColorBCG& record) const;

  QRotaryKnob* brightness() const { return m_knobs[0]; }
  QRotaryKnob* contrast() const { return m_knobs[1]; }
  QRotaryKnob* gamma() const { return m_knobs[2]; }

signals:
  void changedBrightness(QControlColor*);
  void changedContrast(QControlColor*);
  void changedGamma(QControlColor*);

public slots:
  void onValueChanged(QWidget* control, QColor color);

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  void readOut(const QRotaryKnob* knob, double scale, bool* enabled, float* red, float* green, float* blue,
               float* alpha) const;

  QRotaryKnob* m_knobs[3] = {nullptr, nullptr, nullptr};
};
