/*
 * Paints the button from back to front: a black plate, the glass when selected or glowing, the
 * shadow text one pixel to the right, then the label. Hovering changes only the label's colour.
 */
#include "kv_ctrl_base/controls/qglassbutton.h"

#include <QFontMetrics>
#include <QPainter>

#include "kv_app_base/style/kvpaint.h"
#include "kv_app_base/style/kvtheme.h"

QGlassButton::QGlassButton(QWidget* parent) : QPushButton(parent) { setMouseTracking(true); }

void QGlassButton::setLabel(const QString& text)
{
  setText(text);
  // Adds 7 to the width and 4 to the height of the measured text: a 50 by 16 box makes a 57 by 20
  // button.
  const QRect r = QFontMetrics(getThemeFont("normal", 12)).boundingRect(text);
  resize(r.width() + 7, r.height() + 4);
}

void QGlassButton::setSelected(bool on)
{
  selected = on;
  update();
}

void QGlassButton::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawRect(QRect(0, 0, width() - 1, height() - 1));
  if (selected || glow) paintGlass(&p, this, selected ? highlightColor : QColor(35, 225, 215), 0.5, true, 3);
  const QFont font("Times", 12);
  const QRect bounds = QFontMetrics(font).boundingRect(text());
  const int x = (width() - bounds.width()) / 2;
  // Baseline 3 pixels above the bottom of the centred text box: height 20 and bounds 16 give 15.
  const int y = (height() - bounds.height()) / 2 + bounds.height() - 3;
  p.setFont(font);
  p.setPen(shadowColor);
  p.drawText(x + 1, y, text());
  p.setPen((hover || selected) ? highlightColor : textColor);
  p.drawText(x, y, text());
}

void QGlassButton::enterEvent(QEvent*)
{
  hover = true;
  update();
}

void QGlassButton::leaveEvent(QEvent*)
{
  hover = false;
  update();
}
