// Paint helpers the program exports as plain functions: a light list
// palette, serif texts, a title band that fades in towards the right with a
// shadowed white text, and the grey-gradient frame of a selected item.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

#define LUMRIX_EXPORT __attribute__((visibility("default")))

LUMRIX_EXPORT void modifyPalette(QWidget* widget);
LUMRIX_EXPORT void drawText(QPainter* painter, QFont font, QString text, QRect rect, int pointSize, bool bold,
                            bool italic, int flags);
LUMRIX_EXPORT void drawTitleText(QPainter* painter, QFont font, QString text, QRect rect, int pointSize, bool bold,
                                 bool italic, int flags);
LUMRIX_EXPORT void drawItemSelected(QPainter* painter, QRect rect);
