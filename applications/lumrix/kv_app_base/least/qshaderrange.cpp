#include "qshaderrange.h"

#include <math.h>

#include <QHBoxLayout>

QSliderF::QSliderF(int m, int s, QWidget* parent) : QSlider(Qt::Horizontal, parent), scale(s > 0 ? s : 1), mode(m) {}

void QSliderF::onValueChanged(int value)
{
  switch (mode) {
  case 0:
    floatValue = (float)value;
    emit valueChangedInt(value);
    break;
  case 1:
    floatValue = (float)value / (float)scale;
    emit valueChangedFloat(floatValue);
    break;
  case 2:
    floatValue = (float)value;
    emit valueChangedPercent(value);
    break;
  default: break;
  }
}

QShaderRange::QShaderRange(int mode, float minimum, float maximum, float value, float step, QWidget* parent)
    : QWidget(parent)
{
  // Decimal mode: the slider counts steps, so one slider unit is one step.
  const int scale = (mode == 1 && step > 0.0f) ? (int)lroundf(1.0f / step) : 1;
  m_slider = new QSliderF(mode, scale, this);
  m_slider->setRange((int)lroundf(minimum * scale), (int)lroundf(maximum * scale));
  m_slider->setSingleStep(mode == 1 ? 1 : qMax(1, (int)lroundf(step)));
  intEdit = new QLineEdit(this);
  floatEdit = new QLineEdit(this);
  percentEdit = new QLineEdit(this);
  QLineEdit* shown = mode == 1 ? floatEdit : mode == 2 ? percentEdit : intEdit;
  for (QLineEdit* e : {intEdit, floatEdit, percentEdit}) {
    e->setVisible(e == shown);
    e->setFixedWidth(48);
    e->setAlignment(Qt::AlignCenter);
  }
  QHBoxLayout* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_slider, 1);
  row->addWidget(intEdit);
  row->addWidget(floatEdit);
  row->addWidget(percentEdit);
  connect(m_slider, SIGNAL(valueChanged(int)), m_slider, SLOT(onValueChanged(int)));
  connect(m_slider, SIGNAL(valueChangedInt(int)), this, SLOT(onValueChangedInt(int)));
  connect(m_slider, SIGNAL(valueChangedFloat(float)), this, SLOT(onValueChangedFloat(float)));
  connect(m_slider, SIGNAL(valueChangedPercent(int)), this, SLOT(onValueChangedPercent(int)));
  for (QLineEdit* e : {intEdit, floatEdit, percentEdit}) connect(e, SIGNAL(editingFinished()), this, SLOT(onEditFinished()));
  const int start = (int)lroundf(value * scale);
  m_slider->setValue(start);
  // setValue emits nothing when the slider already stands there.
  m_slider->onValueChanged(m_slider->value());
}

float QShaderRange::value() const { return (float)intValue; }

void QShaderRange::onValueChangedFloat(float value)
{
  floatEdit->setText(QString::number((double)value, 'g'));
  floatValue = value;
}

void QShaderRange::onValueChangedInt(int value)
{
  intEdit->setText(QString::number(value));
  intValue = value;
}

void QShaderRange::onValueChangedPercent(int value)
{
  percentEdit->setText(QString::number((double)((float)value / 10.0f), 'g'));
  intValue = value;
}

void QShaderRange::onEditFinished()
{
  QLineEdit* e = qobject_cast<QLineEdit*>(sender());
  if (!e) return;
  bool ok = false;
  const double v = e->text().toDouble(&ok);
  if (!ok) return;
  const double units = e == floatEdit ? v * m_slider->scale : e == percentEdit ? v * 10.0 : v;
  m_slider->setValue((int)lround(units));
}
