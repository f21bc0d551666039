// Builders of the style sheets the panels give menus, trees, spin boxes and
// plain widgets, from fixed texts, the theme colours and the user colour.
// Each call builds a fresh text; callers rebuild after a theme change.
#ifndef LUMRIX_KVSTYLESHEET_H
#define LUMRIX_KVSTYLESHEET_H

#include <QColor>
#include <QString>

// "rgba(r,g,b,a)" with the flag, else "rgb(r,g,b)".
QString cssColor(const QColor& color, bool withAlpha);
// Appends "<name>:rgba(r,g,b,a);".
void appendStyleColor(QString& text, const char* name, const QColor& color);
// The user colour of the application settings ("red", "green", "blue"),
// white when none is stored.
QColor getSettingsColor(int alpha);

QString menuStyleSheet();
QString menuStyleSheetSized(int pointSize);
QString menuStyleSheetBordered(const QColor& color, int pointSize);
QString treeStyleSheet(int unused);
QString treeStyleSheetBlack();
QString spinBoxStyleSheet();
QString greyPanelStyleSheet();
QString settingsColorStyleSheet();
QString sliderStyleSheet();
QString headerViewStyleSheet();
// horizontal: 1 for a horizontal bar, anything else vertical.
QString scrollBarStyleSheet(int horizontal);

#endif
