#include "qlineselectedit.h"

#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

#include "qspinbutton.h"

QLineSelectEdit::QLineSelectEdit(QWidget* parent) : QWidget(parent)
{
  installEventFilter(this);
  m_edit = new QLineEdit(this);
  m_edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  m_edit->setFocusPolicy(Qt::WheelFocus);
  m_edit->setValidator(new QIntValidator(m_minimum, m_maximum, m_edit));
  // Qt does not pass a turn of the wheel on from a line edit to its parent.
  m_edit->installEventFilter(this);
  m_plus = new QSpinButton(QStringLiteral("+"), this);
  m_minus = new QSpinButton(QStringLiteral("-"), this);
  connect(m_plus, SIGNAL(clicked()), this, SLOT(increment()));
  connect(m_minus, SIGNAL(clicked()), this, SLOT(decrement()));
}

void QLineSelectEdit::setRange(int minimum, int maximum)
{
  m_minimum = minimum;
  m_maximum = maximum;
  const QValidator* old = m_edit->validator();
  m_edit->setValidator(new QIntValidator(minimum, maximum, m_edit));
  delete old;
  clamp();
}

bool QLineSelectEdit::setValue(int v)
{
  m_edit->setText(QString::number(v));
  return clamp();
}

int QLineSelectEdit::value() const
{
  bool ok = false;
  const int v = m_edit->text().toInt(&ok, 10);
  return ok ? v : 0;
}

bool QLineSelectEdit::clamp()
{
  const int v = value();
  if (v < m_minimum) m_edit->setText(QString::number(m_minimum));
  else if (v > m_maximum) m_edit->setText(QString::number(m_maximum));
  else return true;
  return false;
}

void QLineSelectEdit::increment() { increment(1); }

void QLineSelectEdit::decrement() { decrement(1); }

void QLineSelectEdit::increment(int step)
{
  const int a = value();
  setValue(a + step);
  if (value() != a) {
    emit valueChanged(value());
    m_edit->selectAll();
  }
}

void QLineSelectEdit::decrement(int step)
{
  const int a = value();
  setValue(a - step);
  if (value() != a) {
    emit valueChanged(value());
    m_edit->selectAll();
  }
}

bool QLineSelectEdit::eventFilter(QObject* object, QEvent* event)
{
  if (object != this && !(object == m_edit && event->type() == QEvent::Wheel))
    return QWidget::eventFilter(object, event);
  if (event->type() == QEvent::KeyRelease) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      clamp();
      emit valueChanged(value());
      m_edit->selectAll();
      return true;
    case Qt::Key_PageUp: increment(10); break;
    case Qt::Key_PageDown: decrement(10); break;
    case Qt::Key_Up: increment(1); break;
    case Qt::Key_Down: decrement(1); break;
    default: {
      QString t = m_edit->text();
      bool changed = false;
      while (t.startsWith(QLatin1Char('0')) && t.size() >= 2) {
        t.remove(0, 1);
        changed = true;
      }
      if (changed) {
        m_edit->setText(t);
        clamp();
      }
      break;
    }
    }
  } else if (event->type() == QEvent::Wheel && isEnabled()) {
    const QWheelEvent* w = static_cast<QWheelEvent*>(event);
    const Qt::KeyboardModifiers m = w->modifiers();
    const int step = (m & Qt::ShiftModifier) ? 5 : (m & Qt::AltModifier) ? 10 : (m & Qt::ControlModifier) ? 25 : 1;
    // Some platforms turn a turn with Alt held into a horizontal one.
    const int delta = w->angleDelta().y() != 0 ? w->angleDelta().y() : w->angleDelta().x();
    if (delta <= 0) decrement(step);
    else increment(step);
    if (object == m_edit) return true;
  }
  return QWidget::eventFilter(object, event);
}

void QLineSelectEdit::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  const int half = height() / 2;
  m_edit->setGeometry(0, 0, qMax(0, width() - 16), height());
  m_plus->setGeometry(m_edit->geometry().right() + 1, 0, 16, half);
  m_minus->setGeometry(m_plus->x(), m_plus->geometry().bottom() + 1, 16, half);
}
