#include "qshaderrange.h"

#include <math.h>

#include <QDoubleValidator>
#include <QIntValidator>
#include <QLocale>
#include <QResizeEvent>

namespace {

// Positions of a decimal value, as the slider counts them: single precision, truncated.
int positionOf(float value, int scale) { return (int)truncf(value * (float)scale); }

// The typed-value signal and the parent slot of a kind.
const char* signalOf(int kind)
{
  return kind == 1 ? SIGNAL(valueChangedFloat(float)) : kind == 0 ? SIGNAL(valueChangedInt(int))
                                                                  : SIGNAL(valueChangedPercent(int));
}
const char* slotOf(int kind)
{
  return kind == 1 ? SLOT(onValueChangedFloat(float)) : kind == 0 ? SLOT(onValueChangedInt(int))
                                                                  : SLOT(onValueChangedPercent(int));
}
const char* slotSignature(int kind)
{
  return kind == 1 ? "onValueChangedFloat(float)" : kind == 0 ? "onValueChangedInt(int)" : "onValueChangedPercent(int)";
}

constexpr int kEditWidth = 48;

} // namespace

QSliderF::QSliderF(int mode, QWidget* parent) : QSlider(Qt::Horizontal, parent), m_target(parent), m_mode(mode)
{
  connect(this, SIGNAL(valueChanged(int)), this, SLOT(onValueChanged(int)));
}

void QSliderF::setIntRange(int minimum, int maximum)
{
  m_minimum = (float)minimum;
  m_maximum = (float)maximum;
  setRange(minimum, maximum);
}

void QSliderF::setFloatRange(float minimum, float maximum)
{
  m_minimum = minimum;
  m_maximum = maximum;
  setRange(positionOf(minimum, m_scale), positionOf(maximum, m_scale));
}

void QSliderF::setIntValue(int value)
{
  m_value = (float)value;
  setValue(value);
}

void QSliderF::setFloatValue(float value)
{
  m_value = value;
  setValue(positionOf(value, m_scale));
}

void QSliderF::onValueChanged(int position)
{
  switch (m_mode) {
  case 0:
    m_value = (float)position;
    emit valueChangedInt(position);
    break;
  case 1:
    m_value = (float)position / (float)(m_scale ? m_scale : 1);
    emit valueChangedFloat(m_value);
    break;
  case 2:
    m_value = (float)position;
    emit valueChangedPercent(position);
    break;
  default: break;
  }
}

QShaderRange::QShaderRange(int kind, float minimum, float maximum, float value, float step, QWidget* parent)
    : QWidget(parent), m_step(step), m_minimum(minimum), m_maximum(maximum)
{
  m_slider = new QSliderF(kind, this);
  intEdit = new QLineEdit(this);
  floatEdit = new QLineEdit(this);
  percentEdit = new QLineEdit(this);
  m_slider->setTickInterval((int)step);
  m_slider->setNotifyTarget(parent);
  connect(m_slider, SIGNAL(valueChangedFloat(float)), this, SLOT(onValueChangedFloat(float)));
  connect(floatEdit, SIGNAL(textChanged(QString)), this, SLOT(onValueChangedFloatEdit()));
  connect(m_slider, SIGNAL(valueChangedInt(int)), this, SLOT(onValueChangedInt(int)));
  connect(intEdit, SIGNAL(textChanged(QString)), this, SLOT(onValueChangedIntEdit()));
  connect(m_slider, SIGNAL(valueChangedPercent(int)), this, SLOT(onValueChangedPercent(int)));
  connect(percentEdit, SIGNAL(textChanged(QString)), this, SLOT(onValueChangedPercentEdit()));
  if (kind == 1) {
    m_slider->setFloatRange(minimum, maximum);
    m_slider->setFloatValue(value);
    floatEdit->setText(QString("%1").arg((double)value));
  } else if (kind == 0) {
    m_slider->setIntRange((int)minimum, (int)maximum);
    m_slider->setIntValue((int)value);
    intEdit->setText(QString("%1").arg((double)(int)value));
  } else {
    m_slider->setIntRange(0, 1000);
    m_slider->setIntValue((int)(value * 10.0f));
    percentEdit->setText(QString("%1").arg((double)m_slider->value() / 10.0));
  }
  applyValidator();
  connectTarget(true);
  for (QLineEdit* e : {intEdit, floatEdit, percentEdit}) e->setAlignment(Qt::AlignCenter);
  layoutChildren();
}

QShaderRange::~QShaderRange()
{
  delete m_slider;
  delete intEdit;
  delete floatEdit;
  delete percentEdit;
}

QLineEdit* QShaderRange::edit() const { return kind() == 1 ? floatEdit : kind() == 0 ? intEdit : percentEdit; }

void QShaderRange::connectTarget(bool on)
{
  QWidget* target = m_slider->notifyTarget();
  const int k = kind();
  // A parent without the slot of this kind is simply not told.
  if (!target || target->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slotSignature(k))) < 0) return;
  if (on)
    connect(m_slider, signalOf(k), target, slotOf(k));
  else
    disconnect(m_slider, signalOf(k), target, slotOf(k));
}

// Each edit accepts what its kind can hold within the current range.
void QShaderRange::applyValidator()
{
  for (QLineEdit* e : {intEdit, floatEdit, percentEdit}) {
    const QValidator* old = e->validator();
    e->setValidator(nullptr);
    delete old;
  }
  const int k = kind();
  if (k == 1) {
    auto* v = new QDoubleValidator((double)m_minimum, (double)m_maximum, 5, floatEdit);
    v->setNotation(QDoubleValidator::StandardNotation);
    v->setLocale(QLocale(QStringLiteral("en_US")));
    floatEdit->setValidator(v);
  } else if (k == 0) {
    intEdit->setValidator(new QIntValidator((int)m_minimum, (int)m_maximum, intEdit));
  } else {
    auto* v = new QDoubleValidator(0.0, 100.0, 1, percentEdit);
    v->setNotation(QDoubleValidator::StandardNotation);
    v->setLocale(QLocale(QStringLiteral("en_US")));
    percentEdit->setValidator(v);
  }
}

void QShaderRange::setKind(int kind)
{
  if (kind == m_slider->mode()) return;
  connectTarget(false);
  edit()->hide();
  m_slider->setMode(kind);
  connectTarget(true);
  applyValidator();
  layoutChildren();
}

void QShaderRange::setRange(int minimum, int maximum)
{
  m_minimum = (float)minimum;
  m_maximum = (float)maximum;
  if (kind() == 1)
    m_slider->setFloatRange((float)minimum, (float)maximum);
  else
    m_slider->setIntRange(minimum, maximum);
  applyValidator();
}

void QShaderRange::onValueChangedFloat(float value)
{
  floatEdit->setText(QString("%1").arg((double)value));
  lastFloat = value;
}

void QShaderRange::onValueChangedInt(int value)
{
  intEdit->setText(QString("%1").arg(value));
  lastInt = value;
}

void QShaderRange::onValueChangedPercent(int value)
{
  percentEdit->setText(QString("%1").arg((double)value / 10.0));
  lastInt = value;
}

void QShaderRange::onValueChangedFloatEdit() { m_slider->setFloatValue(floatEdit->text().toFloat()); }

void QShaderRange::onValueChangedIntEdit() { m_slider->setIntValue(intEdit->text().toInt(nullptr, 10)); }

void QShaderRange::onValueChangedPercentEdit() { m_slider->setIntValue((int)(percentEdit->text().toFloat() * 10.0f)); }

void QShaderRange::layoutChildren()
{
  const int h = height();
  QLineEdit* shown = edit();
  for (QLineEdit* e : {intEdit, floatEdit, percentEdit}) {
    e->setGeometry(0, 0, kEditWidth, h);
    e->setVisible(e == shown);
  }
  m_slider->setGeometry(shown->geometry().right() + 1, 0, width() - kEditWidth, h);
}

void QShaderRange::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  layoutChildren();
}
