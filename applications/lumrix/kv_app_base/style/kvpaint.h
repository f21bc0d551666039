// Colour tints and the glass, gloss and panel looks the custom controls and
// styles paint with.
#ifndef LUMRIX_KVPAINT_H
#define LUMRIX_KVPAINT_H

#include <QColor>
#include <QPalette>
#include <QRect>
#include <QRegion>
#include <QString>

class QFont;
class QPainter;
class QPixmap;
class QTextOption;
class QWidget;

// Each of r, g, b plus (minus) the amount; a component that would leave
// 0..255 keeps its value. Alpha is kept.
QColor lightenColor(const QColor& color, int amount);
QColor darkenColor(const QColor& color, int amount);
QColor withAlpha(const QColor& color, int alpha);
QColor blendColors(const QColor& base, const QColor& other, int percent);
int colorWeight(int r, int g, int b);
bool isDarkColor(int r, int g, int b);

void applyTexture(QPalette& palette, QPalette::ColorRole role, const QPixmap& pixmap);

// The glass look at the painter's origin over (0, 0, w - 1, h - 1); leaves
// that clip set.
void paintGlass(QPainter* painter, const QRect& rect, const QColor& color, double opacity, bool flat, int radius);
void paintGlass(QPainter* painter, const QWidget* widget, const QColor& color, double opacity, bool flat, int radius);
void paintGloss(QPainter* painter, const QRect& rect, int cutHeight, bool rounded);

// Panels rendered into a new pixmap stored at *pixmap (the old one is
// deleted; the caller owns the new one).
void renderPanelPixmap(QPixmap** pixmap, const QRect& rect, bool vertical, int amount, int alpha, bool squareBottom);
void renderPanelPixmap(QPixmap** pixmap, const QWidget* widget, bool vertical, int amount, int alpha,
                       bool squareBottom);
void paintPanelGradient(QPainter* painter, const QWidget* widget, bool vertical, int amount, int alpha);
void renderPanelGradientPixmap(QPixmap** pixmap, const QWidget* widget, bool vertical, int amount, int alpha);
void renderColorPanelPixmap(QPixmap** pixmap, const QWidget* widget, const QColor& color, bool vertical,
                            bool reversed, int amount);
void paintColorPanel(QPainter* painter, const QRect& rect, const QColor& color, bool vertical, bool reversed,
                     int amount);
void paintColorPanel(QPainter* painter, const QWidget* widget, const QColor& color, bool vertical, bool reversed,
                     int amount);
void paintRadialGlow(QPainter* painter, const QRect& rect, int radius, int alpha);
void paintRadioIndicator(QPainter* painter, const QRect& indicator, const QRect& textRect, const QString& text,
                         const QTextOption& option, bool checked, bool enabled);

// The pixels whose colour differs from the top-left pixel's.
QRegion maskRegionFromPixmap(const QPixmap& pixmap);
// Tiles the image over the rectangle from its top-left corner.
void tilePixmap(QPainter* painter, const QRect& rect, const QString& path);
// The largest point size, from the font's own down to 1, at which the text
// fits the rectangle's width.
int fitFontPointSize(const QString& text, const QRect& rect, const QFont& font);

#endif
