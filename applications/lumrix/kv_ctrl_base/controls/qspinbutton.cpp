/*
 * Turns raw mouse events into a click by way of one flag: a press sets m_pressed, leaving the
 * button clears it, and a release emits clicked only while it is set. The flag also swaps black
 * and white when painting.
 */
#include "qspinbutton.h"

#include <QMouseEvent>
#include <QPainter>

#include "qlineselectedit.h"

QSpinButton::QSpinButton(const QString& label, QLineSelectEdit* parent)
    : QPushButton(parent), m_label(label)
{
  setFlat(true);
  setFocusPolicy(Qt::NoFocus);
}

void QSpinButton::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.fillRect(rect(), m_pressed ? Qt::white : Qt::black);
  p.setPen(m_pressed ? Qt::black : Qt::white);
  p.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, m_label);
}

void QSpinButton::mousePressEvent(QMouseEvent* event)
{
  m_pressed = true;
  update();
  event->accept();
}

void QSpinButton::mouseReleaseEvent(QMouseEvent* event)
{
  event->accept();
  if (!m_pressed) return;
  m_pressed = false;
  update();
  // The base class handlers for press and release are not called, so the signal has to be emitted
  // here.
  emit clicked(false);
}

void QSpinButton::leaveEvent(QEvent* event)
{
  if (m_pressed) {
    m_pressed = false;
    update();
  }
  QPushButton::leaveEvent(event);
}
