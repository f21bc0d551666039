/*
 * Tints colours and paints glass, gloss and panel looks with QPainter, either straight onto a
 * caller's painter or into a pixmap it replaces. The panel entry points turn a widget into a
 * rectangle and hand over to drawGreyPanel() or drawColorPanel(), which shade between a darker and
 * a lighter tint of one colour. Nothing is kept between calls. Apart from tilePixmap(), the
 * functions that take a painter leave a changed pen and brush on it, so a caller that goes on
 * painting must save and restore around them.
 */
#include "kv_app_base/style/kvpaint.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QTextOption>
#include <QWidget>

#include <cmath>
#include <cstdlib>

#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/style/qtwin.h"

namespace {

// The component is not clamped, so a tint can shift the hue: red 250 with green and blue 100, plus
// 32, becomes 250, 132, 132.
int lightenComponent(int c, int amount) { return c + amount >= 256 ? c : c + amount; }
int darkenComponent(int c, int amount) { return c - amount < 0 ? c : c - amount; }

// One pixel short each way, to leave room for an outline along the edge: 100 by 30 gives 99 by 29.
// A null widget gives a null rectangle.
QRect widgetRect(const QWidget* widget)
{
  return widget ? QRect(0, 0, widget->width() - 1, widget->height() - 1) : QRect();
}

// The pointer must be null or own a pixmap made with new. At least 1 by 1 is allocated because a
// QPainter cannot open on a null pixmap, and the fill is needed because a new pixmap's content is
// undefined.
void replacePixmap(QPixmap** pixmap, const QSize& size)
{
  delete *pixmap;
  *pixmap = new QPixmap(size.expandedTo(QSize(1, 1)));
  (*pixmap)->fill(Qt::transparent);
}

QLinearGradient panelGradient(const QRect& rect, bool vertical, const QColor& first, const QColor& last)
{
  QLinearGradient gradient(0, 0, vertical ? 0 : rect.width(), vertical ? rect.height() : 0);
  gradient.setSpread(QGradient::PadSpread);
  gradient.setColorAt(0, first);
  gradient.setColorAt(1, last);
  return gradient;
}

void drawGreyPanel(QPainter& p, const QRect& rect, bool rounded, bool squareBottom, bool vertical, int amount, int alpha)
{
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath shape;
  if (rounded) {
    shape.addRoundedRect(rect, 8, 8, Qt::AbsoluteSize);
    // This 10 pixel strip covers the 8 pixel arcs of the lower corners; the winding rule keeps the
    // overlap filled, where odd-even would cut it out.
    if (squareBottom) shape.addRect(QRect(rect.left(), rect.bottom() - 10, rect.width(), 10));
    shape.setFillRule(Qt::WindingFill);
  } else {
    shape.addRect(rect);
  }
  QPen pen(QColor(95, 95, 95, alpha));
  pen.setWidthF(1.75);
  p.setPen(pen);
  const QColor base(75, 75, 75, alpha);
  // With amount 20 the grey runs from 55 to 95; with an amount above 75 the dark end stays at 75.
  p.setBrush(panelGradient(rect, vertical, darkenColor(base, amount), lightenColor(base, amount)));
  p.drawPath(shape);
}

void drawColorPanel(QPainter& p, const QRect& rect, const QColor& color, bool vertical, bool reversed, int amount)
{
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath shape;
  shape.addRoundedRect(rect, 8, 8, Qt::AbsoluteSize);
  QPen pen(QColor(95, 95, 95, 120));
  pen.setWidthF(1.75);
  p.setPen(pen);
  const QColor dark = darkenColor(color, amount);
  const QColor light = lightenColor(color, amount);
  p.setBrush(reversed ? panelGradient(rect, vertical, light, dark) : panelGradient(rect, vertical, dark, light));
  p.drawPath(shape);
}

}  // namespace

QColor lightenColor(const QColor& color, int amount)
{
  return QColor(lightenComponent(color.red(), amount), lightenComponent(color.green(), amount),
                lightenComponent(color.blue(), amount), color.alpha());
}

QColor darkenColor(const QColor& color, int amount)
{
  return QColor(darkenComponent(color.red(), amount), darkenComponent(color.green(), amount),
                darkenComponent(color.blue(), amount), color.alpha());
}

QColor withAlpha(const QColor& color, int alpha)
{
  QColor c = color;
  c.setAlpha(alpha);
  return c;
}

QColor blendColors(const QColor& base, const QColor& other, int percent)
{
  // The percentage is the share of the other colour: base 200 and other 100 at 25 give 175. The
  // bounds below keep a percentage outside 0..100 from making an invalid colour.
  const double f = percent / 100.0;
  auto mix = [f](int o, int b) { return static_cast<int>(f * o + (1 - f) * b); };
  return QColor(qBound(0, mix(other.red(), base.red()), 255), qBound(0, mix(other.green(), base.green()), 255),
                qBound(0, mix(other.blue(), base.blue()), 255), base.alpha());
}

// Brightness as the whole part of a weighted root, with green counting most and blue least; white
// gives 4064.
int colorWeight(int r, int g, int b)
{
  const long long sum = 61LL * r * r + 176LL * g * g + 17LL * b * b;
  // The floating-point root may miss the whole number, so the two loops move it to the exact
  // floor.
  long long root = static_cast<long long>(std::sqrt(static_cast<double>(sum)));
  while (root * root > sum) --root;
  while ((root + 1) * (root + 1) <= sum) ++root;
  return static_cast<int>(root);
}

// The limit splits the greys between 126, which weighs 2008 and is dark, and 127, which weighs
// 2024 and is not.
bool isDarkColor(int r, int g, int b) { return colorWeight(r, g, b) < 2024; }

void applyTexture(QPalette& palette, QPalette::ColorRole role, const QPixmap& pixmap)
{
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled, QPalette::Inactive}) {
    QBrush brush(palette.color(group, role), pixmap);
    palette.setBrush(group, role, brush);
  }
}

void paintGlass(QPainter* painter, const QRect& rect, const QColor& color, double opacity, bool flat, int radius)
{
  if (!painter) return;
  const int w = rect.width();
  const int h = rect.height();
  // Only the opacity is put back at the end; pen, brush, antialiasing and clip stay as set here.
  const double before = painter->opacity();
  // Without desktop composition behind it, the glass is drawn fainter.
  const double o = QtWin::compositionActive() ? opacity : opacity - 0.2;
  painter->setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient gradient(0, 0, 0, h);
  gradient.setSpread(QGradient::ReflectSpread);
  gradient.setColorAt(0, color);
  gradient.setColorAt(0.4, Qt::black);
  gradient.setColorAt(0.6, Qt::black);
  gradient.setColorAt(1, color);
  painter->setBrush(gradient);
  painter->setPen(QPen(color, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter->setClipRect(QRect(0, 0, w - 1, h - 1), Qt::ReplaceClip);
  painter->setOpacity(o);
  painter->drawRect(QRect(0, 0, w - 1, h - 1));
  if (!flat) {
    painter->setBrush(Qt::white);
    QPen pen(Qt::white);
    pen.setWidthF(0.01);
    painter->setPen(pen);
    // The highlight over the upper half is fainter still: an opacity of 0.9 without composition
    // gives 0.7 for the body and 0.5 here.
    painter->setOpacity(o - 0.2);
    painter->drawRoundedRect(QRectF(1, 1, w - 2, h / 2 - 2), radius, radius);
  }
  painter->setOpacity(before);
}

void paintGlass(QPainter* painter, const QWidget* widget, const QColor& color, double opacity, bool flat, int radius)
{
  if (!widget) return;
  paintGlass(painter, QRect(QPoint(0, 0), widget->geometry().size()), color, opacity, flat, radius);
}

void paintGloss(QPainter* painter, const QRect& rect, int cutHeight, bool rounded)
{
  if (!painter) return;
  const int a = cutHeight == 0 ? (rect.height() / 3) * 2 : cutHeight;
  QPainterPath shape;
  if (rounded)
    shape.addRoundedRect(QRectF(0, 0, rect.width(), rect.height()), 8, 8);
  else
    shape.addRect(QRectF(0, 0, rect.width(), rect.height()));
  shape.setFillRule(Qt::WindingFill);
  QPainterPath cut;
  // For a rectangle at the origin, the ellipse starts 20 pixels down and is wider than the shape,
  // and the added rectangle removes everything from height a downwards. What is left is a band at
  // the top with a curved lower edge.
  cut.addEllipse(rect.adjusted(-12, 20, 24, 12));
  cut.addRect(rect.adjusted(0, rect.top() + a, 0, a));
  cut.setFillRule(Qt::WindingFill);
  shape = shape.subtracted(cut);
  QLinearGradient gradient(0, 0, 0, rect.height());
  gradient.setSpread(QGradient::PadSpread);
  gradient.setColorAt(0, QColor(225, 225, 225, 180));
  gradient.setColorAt(0.35, QColor(225, 225, 225, 60));
  gradient.setColorAt(1, QColor(225, 225, 225, 0));
  painter->setPen(Qt::NoPen);
  painter->setBrush(gradient);
  painter->drawPath(shape);
}

void renderPanelPixmap(QPixmap** pixmap, const QRect& rect, bool vertical, int amount, int alpha, bool squareBottom)
{
  if (!pixmap) return;
  // The panel is drawn at the rectangle's own position in a pixmap of just its size, so the
  // rectangle has to start at (0, 0) to fit.
  replacePixmap(pixmap, rect.size());
  QPainter p(*pixmap);
  drawGreyPanel(p, rect, true, squareBottom, vertical, amount, alpha);
}

void renderPanelPixmap(QPixmap** pixmap, const QWidget* widget, bool vertical, int amount, int alpha,
                       bool squareBottom)
{
  // A null widget passes an empty rectangle on, so the old pixmap is replaced by one of 1 by 1;
  // the other widget variants leave it alone.
  renderPanelPixmap(pixmap, widgetRect(widget), vertical, amount, alpha, squareBottom);
}

void paintPanelGradient(QPainter* painter, const QWidget* widget, bool vertical, int amount, int alpha)
{
  if (!painter || !widget) return;
  drawGreyPanel(*painter, widgetRect(widget), false, false, vertical, amount, alpha);
}

void renderPanelGradientPixmap(QPixmap** pixmap, const QWidget* widget, bool vertical, int amount, int alpha)
{
  if (!pixmap || !widget) return;
  replacePixmap(pixmap, widget->size());
  QPainter p(*pixmap);
  drawGreyPanel(p, widgetRect(widget), false, false, vertical, amount, alpha);
}

void renderColorPanelPixmap(QPixmap** pixmap, const QWidget* widget, const QColor& color, bool vertical,
                            bool reversed, int amount)
{
  if (!pixmap || !widget) return;
  replacePixmap(pixmap, widget->size());
  QPainter p(*pixmap);
  drawColorPanel(p, widgetRect(widget), color, vertical, reversed, amount);
}

void paintColorPanel(QPainter* painter, const QRect& rect, const QColor& color, bool vertical, bool reversed,
                     int amount)
{
  if (!painter) return;
  drawColorPanel(*painter, rect, color, vertical, reversed, amount);
}

void paintColorPanel(QPainter* painter, const QWidget* widget, const QColor& color, bool vertical, bool reversed,
                     int amount)
{
  if (!widget) return;
  paintColorPanel(painter, widgetRect(widget), color, vertical, reversed, amount);
}

void paintRadialGlow(QPainter* painter, const QRect& rect, int radius, int alpha)
{
  if (!painter) return;
  QPainterPath shape;
  if (radius == 0)
    shape.addRect(rect);
  else
    shape.addRoundedRect(rect, radius, radius);
  const QPointF centre = QRectF(rect).center();
  // The bright focus is pushed down by the height plus 12, so the glow rises from below: at 200 by
  // 20 the radius is 100 and the focus lies 32 under the centre, 22 past the lower edge.
  QRadialGradient gradient(centre, rect.width() / 2, QPointF(centre.x(), centre.y() + rect.height() + 12));
  gradient.setSpread(QGradient::PadSpread);
  gradient.setColorAt(0, QColor(230, 225, 200, alpha));
  gradient.setColorAt(1, QColor(0, 0, 0, 0));
  painter->setPen(Qt::NoPen);
  painter->setBrush(gradient);
  painter->drawPath(shape);
}

void paintRadioIndicator(QPainter* painter, const QRect& indicator, const QRect& textRect, const QString& text,
                         const QTextOption& option, bool checked, bool enabled)
{
  if (!painter) return;
  const QRect r = indicator.adjusted(2, 0, 2, 0);
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setBrush(Qt::NoBrush);
  const QColor accent(35, 225, 215, enabled ? 255 : 127);
  if (checked) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(accent);
    painter->drawEllipse(r.adjusted(4, 4, -4, -4));
  }
  QPen pen(QColor(35, 225, 215));
  pen.setWidthF(1.25);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawEllipse(r);
  if (!text.isEmpty()) painter->drawText(QRectF(textRect), text, option);
}

QRegion maskRegionFromPixmap(const QPixmap& pixmap)
{
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  // This check comes before the key is read, since a null image has no pixel at (0, 0).
  if (image.isNull()) return QRegion();
  const QColor key = image.pixelColor(0, 0);
  QImage mask(image.size(), QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QRgb* out = reinterpret_cast<QRgb*>(mask.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Mean difference of the three channels, rounded down and without alpha: a summed difference
      // of 29 still counts as background, 30 does not.
      const int d = (std::abs(qRed(line[x]) - key.red()) + std::abs(qGreen(line[x]) - key.green()) +
                     std::abs(qBlue(line[x]) - key.blue())) /
                    3;
      out[x] = d > 9 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
  }
  return QRegion(QBitmap::fromImage(mask.convertToFormat(QImage::Format_Mono, Qt::MonoOnly)));
}

void tilePixmap(QPainter* painter, const QRect& rect, const QString& path)
{
  if (!painter || rect.isEmpty()) return;
  const QPixmap image = readPicture(path);
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return;
  painter->save();
  // Tiles at the right and bottom run over and are cut here: across 100 pixels, the fourth tile of
  // a 32 pixel image shows 4. Intersecting keeps the caller's own clip in force.
  painter->setClipRect(rect, Qt::IntersectClip);
  // Up to the rectangle's own bottom and right edges, wherever it starts.
  for (int y = rect.top(); y <= rect.bottom(); y += image.height())
    for (int x = rect.left(); x <= rect.right(); x += image.width()) painter->drawPixmap(x, y, image);
  painter->restore();
}

int fitFontPointSize(const QString& text, const QRect& rect, const QFont& font)
{
  if (text.isEmpty()) return 12;
  QFont f = font;
  // A font set in pixels reports -1 points, so its size is then taken from the resolved font.
  int size = font.pointSize() > 0 ? font.pointSize() : QFontInfo(font).pointSize();
  if (size < 1) size = 1;
  // Qt takes no size below 1 point, so a text that never fits stops there.
  while (size > 1) {
    f.setPointSize(size);
    // Strictly less, so a rectangle 100 wide takes text of up to 97.
    if (QFontMetrics(f).boundingRect(text).width() < rect.width() - 2) break;
    --size;
  }
  return size;
}
