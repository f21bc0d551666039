// The window mask of the frameless pop-up columns: every pixel shown but
// eight at each right-hand corner, which round the right edge.
#ifndef LUMRIX_CORNERMASK_H
#define LUMRIX_CORNERMASK_H

#include <QBitmap>
#include <QSize>

QBitmap rightCornerMask(QSize size);

#endif
