#include "qflatbutton.h"

#include <QPainter>

#include "kv_app_base/style/kvtheme.h"

QFlatButton::QFlatButton(const QString& text, int pointSize, QWidget* parent)
    : QPushButton(text, parent), m_pointSize(pointSize)
{
}

QFlatButton::~QFlatButton() = default;

void QFlatButton::setHighlighted(bool on)
{
  m_highlighted = on;
  repaint();
}

void QFlatButton::paintEvent(QPaintEvent*)
{
  const QColor dark(55, 55, 55), light(234, 234, 234);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The face fills the button; highlighted it is light inside a 2-pixel
  // dark margin, whatever the parent's background.
  p.fillRect(rect(), dark);
  if (m_highlighted) {
    p.fillRect(rect().adjusted(2, 2, -2, -2), light);
    p.setPen(dark);
  } else {
    p.setPen(light);
  }
  p.setFont(getThemeFont(QStringLiteral("normal"), m_pointSize));
  p.drawText(rect(), Qt::AlignCenter, text());
  kvDrawDim(&p, rect());
}
