/*
 * Paints texts, a title band and a selection frame on a painter that belongs to the caller, and
 * recolours a widget's palette. Both text functions go through `prepareFont()`, which leaves its
 * font and an empty brush set on the painter. Nothing here saves or restores painter state, so a
 * caller that needs its old pen, brush or font must do that around the call.
 */
#include "painthelpers.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QWidget>

namespace {

void prepareFont(QPainter* painter, QFont& font, int pointSize, bool bold, bool italic)
{
  font.setBold(bold);
  font.setItalic(italic);
  // A size of zero or less keeps the size the font came with.
  if (pointSize > 0) font.setPointSize(pointSize);
  font.setStyleHint(QFont::Serif, QFont::PreferDefault);
  painter->setFont(font);
  painter->setBrush(Qt::NoBrush);
}

} // namespace

void modifyPalette(QWidget* widget)
{
  if (!widget) return;
  QPalette p = widget->palette();
  // All three groups get the same colours, so the list looks alike when its window loses focus or
  // the widget is disabled.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(g, QPalette::Text, Qt::black);
    p.setColor(g, QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(g, QPalette::Base, Qt::white);
    p.setColor(g, QPalette::AlternateBase, Qt::white);
    p.setColor(g, QPalette::Highlight, QColor(68, 132, 241));
  }
  widget->setPalette(p);
}

void drawText(QPainter* painter, QFont font, QString text, QRect rect, int pointSize, bool bold, bool italic,
              int flags)
{
  if (!painter) return;
  // The pen is not touched here, so the text takes the colour the caller has set.
  prepareFont(painter, font, pointSize, bold, italic);
  painter->drawText(rect, flags, text);
}

void drawTitleText(QPainter* painter, QFont font, QString text, QRect rect, int pointSize, bool bold, bool italic,
                   int flags)
{
  if (!painter) return;
  QLinearGradient band(rect.topLeft(), rect.topRight());
  band.setColorAt(0.0, QColor(0, 0, 0, 0));
  // Repeating the transparent stop holds the left 40 percent clear: in a band 200 pixels wide the
  // grey starts near x = 80.
  band.setColorAt(0.4, QColor(0, 0, 0, 0));
  band.setColorAt(1.0, QColor(160, 160, 160));
  painter->setPen(Qt::NoPen);
  painter->fillRect(rect, band);
  prepareFont(painter, font, pointSize, bold, italic);
  QRect inner = rect.adjusted(4, 0, -4, 0);
  painter->setPen(Qt::black);
  painter->drawText(inner, flags, text);
  // Moves all four edges by one pixel, so the size stays the same and the white text lies up and
  // left of the black one. The black text must be drawn first to show as the shadow.
  inner.adjust(-1, -1, -1, -1);
  painter->setPen(Qt::white);
  painter->drawText(inner, flags, text);
}

void drawItemSelected(QPainter* painter, QRect rect)
{
  if (!painter) return;
  QLinearGradient shade(rect.topLeft(), rect.bottomLeft());
  shade.setColorAt(0.0, QColor(255, 255, 255));
  shade.setColorAt(1.0, QColor(160, 160, 160));
  painter->setPen(Qt::NoPen);
  painter->fillRect(rect, shade);
  painter->setBrush(Qt::NoBrush);
  QPen pen(QColor(210, 210, 210));
  pen.setWidthF(1.35);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::BevelJoin);
  painter->setPen(pen);
  painter->drawRect(rect.adjusted(2, 2, -2, -2));
}
