/*
 * Draws a small box with a signed timecode for a frame count. setFrames() builds the text, fits
 * the widget to it and asks for a repaint; measuring and painting share hintFont(), so the box
 * matches the text.
 */
#include "qtransporttchint.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cstdlib>

#include "kv_ctrl_base/qtimecode/qtimecode.h"

QTransportTcHint::QTransportTcHint(QWidget* parent) : QWidget(parent) {}

QFont QTransportTcHint::hintFont() const
{
  QFont f = font();
  f.setPointSize(8);
  f.setItalic(true);
  return f;
}

void QTransportTcHint::setFrames(int frames)
{
  // The sign follows the count (a positive count is not shown as negative).
  const QString sign = frames < 0 ? QStringLiteral("-") : QStringLiteral("+");
  QTimecode formatter(-1, nullptr);
  // The formatter gets the magnitude only, since the sign is added separately; zero shows as "+".
  formatter.setValue1(frames < 0 ? -frames : frames);
  shown = QString("%1%2").arg(sign, formatter.text(1));
  fitText();
  update();
}

void QTransportTcHint::fitText()
{
  // Measuring zeros makes the size depend on the character count alone, so the box does not jitter
  // as digits change.
  const QString zeros(shown.size(), QLatin1Char('0'));
  const QRectF r = QFontMetricsF(hintFont()).boundingRect(zeros).adjusted(-2, -2, 2, 2);
  const QSize size(int(r.width()), int(r.height()));
  if (size.width() != width()) resize(size);
}

void QTransportTcHint::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(255, 255, 255));
  painter.setBrush(QColor(75, 75, 75));
  const QRect box(0, 0, width(), height());
  painter.drawRect(box);
  painter.setBrush(Qt::NoBrush);
  painter.setFont(hintFont());
  painter.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, shown);
}
