/*
 * Answers false to each composition request and takes the window colour from the application's
 * palette.
 */
#include "kv_app_base/style/qtwin.h"

#include <QApplication>
#include <QPalette>

bool QtWin::compositionActive() { return false; }

bool QtWin::blurBehind(QWidget*, bool) { return false; }

bool QtWin::extendFrame(QWidget*, int, int, int, int) { return false; }

QColor QtWin::windowColor() { return QApplication::palette().color(QPalette::Window); }
