// QSliderF and QShaderRange: a slider that carries a whole, decimal or
// percent value over its integer positions, and the range control that
// pairs it with a line edit (the dim dialog's level, the display-mode and
// event-sensitivity settings). Value changes also reach the control's
// parent through its slot of the current kind, looked up by name.
#pragma once

#include <QLineEdit>
#include <QSlider>
#include <QWidget>

class QSliderF : public QSlider {
  Q_OBJECT
public:
  // mode 0 whole numbers, 1 decimals (scale positions per unit), 2 percent
  // in tenths.
  explicit QSliderF(int mode, QWidget* parent = nullptr);

  void setIntRange(int minimum, int maximum);
  void setFloatRange(float minimum, float maximum);
  void setIntValue(int value);
  void setFloatValue(float value);
  float floatValue() const { return m_value; }
  void setScale(int scale) { m_scale = scale; }
  int scale() const { return m_scale; }
  int mode() const { return m_mode; }
  void setMode(int mode) { m_mode = mode; }
  float floatMinimum() const { return m_minimum; }
  float floatMaximum() const { return m_maximum; }
  // The widget whose slots receive the value changes.
  QWidget* notifyTarget() const { return m_target; }
  void setNotifyTarget(QWidget* target) { m_target = target; }

signals:
  void valueChangedInt(int value);
  void valueChangedPercent(int value);
  void valueChangedFloat(float value);

public slots:
  void onValueChanged(int position);

private:
  float m_minimum = 0.0f;
  float m_maximum = 1000.0f;
  float m_value = 0.0f;
  int m_scale = 1000;
  QWidget* m_target = nullptr;
  int m_mode = 0;
};

class QShaderRange : public QWidget {
  Q_OBJECT
public:
  // kind 0 integer, 1 float, 2 percent.
  QShaderRange(int kind, float minimum, float maximum, float value, float step, QWidget* parent = nullptr);
  ~QShaderRange() override;

  void setKind(int kind);
  void setRange(int minimum, int maximum);
  void setIntValue(int value) { m_slider->setIntValue(value); }
  void setFloatValue(float value) { m_slider->setFloatValue(value); }
  // The slider's value: the value itself (float), the position in tenths
  // of a percent (percent), the position (integer).
  float floatValue() const { return m_slider->floatValue(); }
  float value() const { return floatValue(); }
  int kind() const { return m_slider->mode(); }
  float step() const { return m_step; }
  QSliderF* slider() const { return m_slider; }
  // The edit of the current kind.
  QLineEdit* edit() const;

  float lastFloat = 0.0f; // last shown by onValueChangedFloat
  int lastInt = 0;        // last shown by onValueChangedInt or onValueChangedPercent
  QLineEdit* intEdit = nullptr;
  QLineEdit* floatEdit = nullptr;
  QLineEdit* percentEdit = nullptr;

signals:
  void valueChangedInt(int value);
  void valueChangedFloat(float value);
  void valueChangedPercent(int value);

public slots:
  void onValueChangedFloat(float value);
  void onValueChangedInt(int value);
  void onValueChangedPercent(int value);
  void onValueChangedFloatEdit();
  void onValueChangedIntEdit();
  void onValueChangedPercentEdit();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void connectTarget(bool on);
  void applyValidator();
  void layoutChildren();

  float m_step = 0.0f;
  float m_minimum = 0.0f;
  float m_maximum = 0.0f;
  QSliderF* m_slider = nullptr;
};
