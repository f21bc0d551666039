#include "kv_ctrl_base/controls/qfontbutton.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "kv_app_base/style/kvtheme.h"

QFontButton::QFontButton(QWidget* parent) : QPushButton(parent) { setMouseTracking(true); }

void QFontButton::setLabel(const QString& text)
{
  setText(text);
  // Points by the screen rules, as every other text of the panels: at 120
  // dpi and more a fixed 12 pt label outgrows the button's fixed place.
  QFont font("Tahoma", scaleForDpi(labelPointSize, true));
  font.setBold(true);
  font.setItalic(false);
  QRect r = QFontMetrics(font).boundingRect(text);
  r.adjust(-12, 0, 12, 0);
  resize(r.width() + 7, r.height() + 4);
}

QFont QFontButton::paintFont()
{
  QFont font("Tahoma", scaleForDpi(12, true));
  font.setBold(false);
  font.setItalic(false);
  return font;
}

int QFontButton::labelBaseline() const
{
  const QFontMetrics fm(paintFont());
  const int base = fm.boundingRect(text()).height() + 3;
  // A button lower than that keeps its descenders: the line is centred.
  if (base + fm.descent() > height() - 1) return (height() + fm.ascent() - fm.descent()) / 2;
  return base;
}

void QFontButton::setSelected(bool on)
{
  selected = on;
  update();
}

void QFontButton::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRect body(1, 1, width() - 2, height() - 2);
  if (selected) {
    p.setPen(QPen(highlightColor, 1));
    p.setBrush(QColor(60, 60, 60));
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
  }
  p.drawRect(body);

  const QFont font = paintFont();
  const QRect bounds = QFontMetrics(font).boundingRect(text());
  const int x = (width() - bounds.width()) / 2;
  const int base = labelBaseline();
  p.setPen(Qt::NoPen);
  QPainterPath shadow;
  shadow.addText(x + 1, base + 1, font, text());
  p.fillPath(shadow, QColor(30, 30, 30));
  QPainterPath label;
  label.addText(x, base, font, text());
  p.fillPath(label, (hover || selected) ? highlightColor : textColor);
  kvDrawDim(&p, rect());
}

void QFontButton::mousePressEvent(QMouseEvent* event)
{
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  pressed = true;
  update();
}

void QFontButton::mouseReleaseEvent(QMouseEvent* event)
{
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const bool wasPressed = pressed;
  pressed = false;
  update();
  // A click is a press and a release on the button: letting go elsewhere
  // takes the click back.
  if (wasPressed && rect().contains(event->pos())) emit clicked(false);
}

void QFontButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void QFontButton::enterEvent(QEvent*)
{
  hover = true;
  update();
}

void QFontButton::leaveEvent(QEvent*)
{
  hover = false;
  update();
}
