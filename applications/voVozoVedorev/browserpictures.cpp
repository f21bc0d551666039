/*
 * Draws the browser's icons in code and hands them out by resource-style name. picture() maps a
 * name to one of the drawing helpers with a fixed size and variant, and loads any other name as an
 * ordinary image. The helpers share no state: each fills a new pixmap first, because a fresh
 * QPixmap has undefined content, then paints shapes whose coordinates are mostly fractions of the
 * size.
 */
#include "browserpictures.h"

#include <QPainter>
#include <QPainterPath>

namespace browser {

namespace {

// A folder: a tab on the top left and a body, in a w x h box.
QPainterPath folderOutline(qreal w, qreal h)
{
  // One closed path, clockwise from the tab's lower left: up and over the tab, down its slanted
  // right side, then round the body. The last curve ends at the starting point. For the 128 pixel
  // folder w is 127 and h is 95, so the tab is 11.4 high and its slope runs from x 45.7 to 55.9.
  QPainterPath p;
  const qreal tabW = w * 0.4, tabH = h * 0.12, r = w * 0.04;
  p.moveTo(r, tabH);
  p.lineTo(r, r);
  p.quadTo(r, 0, 2 * r, 0);
  p.lineTo(tabW - r, 0);
  p.lineTo(tabW + r, tabH);
  p.lineTo(w - r, tabH);
  p.quadTo(w, tabH, w, tabH + r);
  p.lineTo(w, h - r);
  p.quadTo(w, h, w - r, h);
  p.lineTo(r, h);
  p.quadTo(0, h, 0, h - r);
  p.lineTo(0, tabH + r);
  p.quadTo(0, tabH, r, tabH);
  p.closeSubpath();
  return p;
}

QPixmap folder(int w, bool mask)
{
  const int h = w * 3 / 4;
  QPixmap pm(w, h);
  pm.fill(mask ? Qt::white : Qt::transparent);
  QPainter g(&pm);
  // Smoothing is off for the mask so that its edge stays pure black against white, with no greys
  // between.
  g.setRenderHint(QPainter::Antialiasing, !mask);
  // One pixel less each way keeps the outline's right and bottom edges inside the pixmap. Mask and
  // picture use the same path, so they match at equal width.
  const QPainterPath outline = folderOutline(w - 1, h - 1);
  if (mask) {
    g.fillPath(outline, Qt::black);
  } else {
    QLinearGradient grad(0, 0, 0, h);
    grad.setColorAt(0, QColor(235, 190, 90));
    grad.setColorAt(1, QColor(200, 140, 40));
    g.fillPath(outline, grad);
    // The division is in integers: width 256 gives a pen of 2, 128 gives 1, and 32 gives 0, which
    // qMax raises to 1.
    g.setPen(QPen(QColor(150, 100, 20), qMax(1, w / 96)));
    g.drawPath(outline);
  }
  return pm;
}

// An arrow up and to the left, over the folder: the way out.
QPixmap dotdot(int w)
{
  const int h = w * 3 / 4;
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  QPainterPath arrow;
  // The points mirror each other about cx, so the arrow points straight up. At width 128 the tip
  // is at (64, 24), the head is about 41 wide and the shaft about 16 wide, ending at y 76.8.
  const qreal cx = w * 0.5, top = h * 0.25, bottom = h * 0.8, half = w * 0.16;
  arrow.moveTo(cx, top);
  arrow.lineTo(cx + half, top + half);
  arrow.lineTo(cx + half / 2.5, top + half);
  arrow.lineTo(cx + half / 2.5, bottom);
  arrow.lineTo(cx - half / 2.5, bottom);
  arrow.lineTo(cx - half / 2.5, top + half);
  arrow.lineTo(cx - half, top + half);
  arrow.closeSubpath();
  g.fillPath(arrow, QColor(255, 255, 255, 230));
  g.setPen(QPen(QColor(90, 60, 10), 2));
  g.drawPath(arrow);
  return pm;
}

// A round button with a triangle (previous, next) or a cross (remove).
QPixmap roundButton(int size, int kind)
{
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(30, 30, 30, 200));
  g.setPen(QPen(QColor(220, 220, 220), 1));
  // The half pixel inset keeps the 1 pixel ring from being cut at the pixmap's border.
  g.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
  const qreal c = size / 2.0, a = size * 0.22;
  if (kind == 2) {
    g.setPen(QPen(QColor(240, 240, 240), qMax<qreal>(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(c - a, c - a), QPointF(c + a, c + a));
    g.drawLine(QPointF(c - a, c + a), QPointF(c + a, c - a));
  } else {
    QPainterPath t;
    // The sign mirrors the triangle. At size 16 c is 8 and a is 3.52, so kind 0 has its tip at x
    // 4.48 and its base at 10.8, pointing left.
    const qreal dir = kind == 0 ? -1 : 1;
    t.moveTo(c + dir * a, c);
    t.lineTo(c - dir * a * 0.8, c - a);
    t.lineTo(c - dir * a * 0.8, c + a);
    t.closeSubpath();
    g.fillPath(t, QColor(240, 240, 240));
  }
  return pm;
}

// A sheet with a folded corner.
QPixmap file(int w)
{
  const int h = w;
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  const qreal l = w * 0.18, r = w * 0.82, t = h * 0.06, b = h * 0.94, fold = w * 0.2;
  QPainterPath sheet;
  sheet.moveTo(l, t);
  sheet.lineTo(r - fold, t);
  sheet.lineTo(r, t + fold);
  sheet.lineTo(r, b);
  sheet.lineTo(l, b);
  sheet.closeSubpath();
  g.fillPath(sheet, QColor(250, 250, 250));
  g.setPen(QPen(QColor(120, 120, 120), 1.5));
  g.drawPath(sheet);
  // The outline already holds the diagonal cut; these two lines add the flap's inner edges.
  g.drawLine(QPointF(r - fold, t), QPointF(r - fold, t + fold));
  g.drawLine(QPointF(r - fold, t + fold), QPointF(r, t + fold));
  return pm;
}

// A chevron pointing up (0), down (1), left (2) or right (3), white on
// nothing, for the drive strip's roll-over buttons.
QPixmap chevron(int size, int dir)
{
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const qreal s = size, a = s * 0.25, b = s * 0.75;
  path.moveTo(a, s * 0.62);
  path.lineTo(s / 2, s * 0.35);
  path.lineTo(b, s * 0.62);
  // Painter transforms reach the points in reverse order: the centre moves to the origin, the path
  // turns, then it moves back. Without the two shifts it would turn about the top left corner and
  // leave the pixmap. Positive angles are clockwise on screen, so 90 points right.
  p.translate(s / 2, s / 2);
  p.rotate(dir == 0 ? 0 : dir == 1 ? 180 : dir == 2 ? -90 : 90);
  p.translate(-s / 2, -s / 2);
  QPen pen(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(path, pen);
  return pm;
}

// A drive: a rounded grey box with a status light; the kind adds its mark
// (0 plain, 1 system window, 2 removable plug, 3 floppy shutter, 4 disc,
// 5 film frame for a video folder).
QPixmap drive(int size, int kind)
{
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QPainterPath body;
  if (kind == 4) {
    body.addEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
    body.addEllipse(QRectF(s * 0.42, s * 0.42, s * 0.16, s * 0.16));
    // Odd-even filling leaves the small inner circle empty as the disc's hole.
    body.setFillRule(Qt::OddEvenFill);
  } else {
    body.addRoundedRect(QRectF(s * 0.08, s * 0.3, s * 0.84, s * 0.4), s * 0.08, s * 0.08);
  }
  p.fillPath(body, QColor(190, 190, 196));
  p.strokePath(body, QPen(QColor(90, 90, 96), s * 0.04));
  QPainterPath mark;
  switch (kind) {
  case 1:
    mark.addRect(QRectF(s * 0.16, s * 0.38, s * 0.1, s * 0.1));
    mark.addRect(QRectF(s * 0.28, s * 0.38, s * 0.1, s * 0.1));
    mark.addRect(QRectF(s * 0.16, s * 0.5, s * 0.1, s * 0.1));
    mark.addRect(QRectF(s * 0.28, s * 0.5, s * 0.1, s * 0.1));
    break;
  case 2:
    mark.addRect(QRectF(s * 0.4, s * 0.12, s * 0.2, s * 0.18));
    break;
  case 3:
    mark.addRect(QRectF(s * 0.3, s * 0.34, s * 0.4, s * 0.14));
    break;
  case 5:
    // At size 48 the squares start at x 9.6, 17.28, 24.96 and 32.64; the last ends where the
    // status light's box begins.
    for (int i = 0; i < 4; ++i) mark.addRect(QRectF(s * (0.2 + 0.16 * i), s * 0.36, s * 0.08, s * 0.08));
    for (int i = 0; i < 4; ++i) mark.addRect(QRectF(s * (0.2 + 0.16 * i), s * 0.56, s * 0.08, s * 0.08));
    break;
  default:
    break;
  }
  p.fillPath(mark, QColor(60, 60, 66));
  if (kind != 4) {
    QPainterPath light;
    light.addEllipse(QRectF(s * 0.76, s * 0.56, s * 0.08, s * 0.08));
    p.fillPath(light, QColor(60, 200, 90));
  }
  return pm;
}

} // namespace

QPixmap picture(const QString& name)
{
  // Matching is exact and case sensitive. Each call draws anew, as nothing is cached here.
  if (name == QLatin1String(":/images/folder128.png")) return folder(128, false);
  if (name == QLatin1String(":/images/folder256.png")) return folder(256, false);
  if (name == QLatin1String(":/images/folder32.png")) return folder(32, false);
  if (name == QLatin1String(":/images/drive_normal.png")) return drive(48, 0);
  if (name == QLatin1String(":/images/drive_windows.png")) return drive(48, 1);
  if (name == QLatin1String(":/images/drive_removable.png")) return drive(48, 2);
  if (name == QLatin1String(":/images/drive_floppy.png")) return drive(48, 3);
  if (name == QLatin1String(":/images/drive_dvd.png")) return drive(48, 4);
  if (name == QLatin1String(":/images/drive_video.png")) return drive(48, 5);
  if (name == QLatin1String(":/images/up.png")) return chevron(32, 0);
  if (name == QLatin1String(":/images/down.png")) return chevron(32, 1);
  if (name == QLatin1String(":/images/left.png")) return chevron(32, 2);
  if (name == QLatin1String(":/images/right.png")) return chevron(32, 3);
  if (name == QLatin1String(":/images/folder_mask.png")) return folder(128, true);
  if (name == QLatin1String(":/images/dotdot.png")) return dotdot(128);
  if (name == QLatin1String(":/images/prev.png")) return roundButton(16, 0);
  if (name == QLatin1String(":/images/next.png")) return roundButton(16, 1);
  if (name == QLatin1String(":/images/remove.png")) return roundButton(24, 2);
  if (name == QLatin1String(":/images/file.png")) return file(64);
  // A file that cannot be loaded gives a null pixmap, so callers must check isNull().
  return QPixmap(name);
}

} // namespace browser
