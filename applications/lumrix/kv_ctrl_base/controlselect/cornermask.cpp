/*
 * Builds a one-bit picture filled with colour 1, then clears a fixed list of points in it; an
 * empty size gives a null bitmap.
 */
#include "cornermask.h"

#include <QPainter>

QBitmap rightCornerMask(QSize size)
{
  const int w = size.width(), h = size.height();
  if (w <= 0 || h <= 0) return QBitmap();
  QBitmap mask(size);
  mask.fill(Qt::color1);  // shown
  const QPoint off[16] = {{w - 4, 0},     {w - 3, 0},     {w - 2, 0},     {w - 1, 0},     {w - 2, 1},     {w - 1, 1},
                          {w - 1, 2},     {w - 1, 3},     {w - 1, h - 4}, {w - 1, h - 3}, {w - 2, h - 2}, {w - 1, h - 2},
                          {w - 4, h - 1}, {w - 3, h - 1}, {w - 2, h - 1}, {w - 1, h - 1}};
  QPainter painter(&mask);
  painter.setPen(Qt::color0);
  // Below 4 pixels an offset can go negative: width 3 gives w - 4 = -1, and that point is skipped.
  for (const QPoint& p : off)
    if (p.x() >= 0 && p.y() >= 0) painter.drawPoint(p);
  return mask;
}
