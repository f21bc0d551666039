// Slots and operations whose behaviour comes with later work on the shell:
// each exists with its signature so that the window's connections hold.
#include "shell/mainwindow.h"



void MainWindow::sendRateScale(int) {}
void MainWindow::sendDuration() {}
void MainWindow::sendPosition() {}
void MainWindow::sendTimecodeChange(QString, int) {}
void MainWindow::sendFullScreenState() {}
void MainWindow::sendLockState() {}
void MainWindow::sendEverything() {}
void MainWindow::sendLoaded() {}

void MainWindow::onHandleRequest(QString) {}
void MainWindow::onTcSourceChanged(QString) {}
void MainWindow::onModeChanged(QString) {}
void MainWindow::onStateSpeedChanged() {}









