// Drag and drop, the window's event filter, its window events and layout.
#include "shell/mainwindow.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QEvent>

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == this && event->type() == QEvent::Close) closing(true);
  return MainWindowKV::eventFilter(watched, event);
}

bool MainWindow::canAcceptDrop(QDropEvent*) { return false; }
void MainWindow::popupContextMenu() {}
QRect MainWindow::areaRect(int) { return rect(); }
void MainWindow::layoutWindow() {}
void MainWindow::onOpacityZero(bool zero) { m_opacityZero = zero; }
void MainWindow::onMouseRelease(QMouseEvent*) {}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) { MainWindowKV::dragEnterEvent(event); }
void MainWindow::dragMoveEvent(QDragMoveEvent* event) { MainWindowKV::dragMoveEvent(event); }
void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }
void MainWindow::dropEvent(QDropEvent* event) { MainWindowKV::dropEvent(event); }
void MainWindow::moveEvent(QMoveEvent* event) { MainWindowKV::moveEvent(event); }
void MainWindow::resizeEvent(QResizeEvent* event) { MainWindowKV::resizeEvent(event); }
void MainWindow::showEvent(QShowEvent* event) { MainWindowKV::showEvent(event); }
void MainWindow::hideEvent(QHideEvent* event) { MainWindowKV::hideEvent(event); }
void MainWindow::closeEvent(QCloseEvent* event) { MainWindowKV::closeEvent(event); }
