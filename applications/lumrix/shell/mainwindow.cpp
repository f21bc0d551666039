#include "shell/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSettings>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"

MainWindow* g_mainWindow = nullptr;

MainWindow::MainWindow(QWidget* parent) : MainWindowKV(parent)
{
  g_mainWindow = this;
  m_platform = "x64";
  setWindowTitle(QString("lumrix (%1 %2)").arg(m_platform, appVersionString()));
  QApplication::setApplicationName("lumrix");
  setAcceptDrops(true);
  installEventFilter(this);
}

void MainWindow::deleteUnparented() {}

void MainWindow::buildThemeActions() {}
void MainWindow::buildSafeAreaMenu() {}
void MainWindow::buildDisplayAndAspectActions() {}
void MainWindow::buildCaptionMenu() {}
void MainWindow::checkAspectAction(QAction*) {}
void MainWindow::sendAspect(uint32_t) {}
void MainWindow::applyCheckedAspect() {}
bool MainWindow::isDefaultAspectSelected() { return false; }
QString MainWindow::chooseCaptionFile() { return QString(); }

void MainWindow::initSurface() {}

void MainWindow::screenCountChanged(int newCount) { qDebug() << "Screen count changed" << newCount; }
void MainWindow::workAreaResized(int screen) { qDebug() << "Work area resized on screen" << screen; }
void MainWindow::availableGeometryChanged(QRect rect) { qDebug() << "Available geometry changed" << rect; }
void MainWindow::virtualGeometryChanged(QRect rect) { qDebug() << "Virtual geometry changed" << rect; }
