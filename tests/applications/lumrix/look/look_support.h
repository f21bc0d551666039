// Shared set-up of the look tests: one offscreen application with its
// settings in a scratch folder, a screen put in for the DPI rules, and a
// collector of Qt's warnings.
#pragma once

#include <QApplication>
#include <QImage>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include "kv_app_base/style/kvtheme.h"

namespace looktest {

// The application (made on first call) and the scratch settings folder.
QApplication* app();
QString scratchFolder();

// A desktop of `size` at `dpi` for the screen rules while alive; the DPI
// state starts fresh and is reset again at the end.
class ScreenScope {
public:
  ScreenScope(int dpi, QSize size, QPoint origin = QPoint(0, 0));
  ~ScreenScope();
};

// Qt warnings issued while alive.
class WarningCapture {
public:
  WarningCapture();
  ~WarningCapture();
  QStringList warnings() const;
};

// Theme and dim level for one test, restored afterwards.
class LookScope {
public:
  explicit LookScope(const QString& theme, int dim = 0);
  ~LookScope();
};

// The widget painted offscreen, as an ARGB32 image of its own size.
QImage grab(QWidget* widget);
// The widget painted over a plain background, its own background left out.
QImage grabOn(QWidget* widget, const QColor& background);

}  // namespace looktest
