// QSliderF and QShaderRange: a slider over whole, decimal or percent values
// and the range control that pairs it with line edits (the dim dialog's
// level, the display-mode settings).
#pragma once

#include <QLineEdit>
#include <QSlider>
#include <QWidget>

class QSliderF : public QSlider {
  Q_OBJECT
public:
  // mode 0 whole numbers, 1 decimals (slider steps of 1 / scale), 2 percent.
  QSliderF(int mode, int scale, QWidget* parent = nullptr);

  float floatValue = 0.0f;
  int scale = 1;
  int mode = 0;

signals:
  void valueChangedInt(int value);
  void valueChangedFloat(float value);
  void valueChangedPercent(int value);

public slots:
  void onValueChanged(int value);
};

class QShaderRange : public QWidget {
  Q_OBJECT
public:
  QShaderRange(int mode, float minimum, float maximum, float value, float step, QWidget* parent = nullptr);

  float value() const;
  QSliderF* slider() const { return m_slider; }

  float floatValue = 0.0f;
  int intValue = 0;
  QLineEdit* intEdit = nullptr;
  QLineEdit* floatEdit = nullptr;
  QLineEdit* percentEdit = nullptr;

public slots:
  void onValueChangedFloat(float value);
  void onValueChangedInt(int value);
  void onValueChangedPercent(int value);

private slots:
  void onEditFinished();

private:
  QSliderF* m_slider = nullptr;
};
