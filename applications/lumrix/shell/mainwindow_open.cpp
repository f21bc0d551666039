// Opening media: the name walk, the dialogs, the hand-overs and the engine
// poll.
#include "shell/mainwindow.h"

void MainWindow::openMedia(QStringList) { emit fileLoad(); }
void MainWindow::openSingleMedia(QString name) { openMedia(QStringList() << name); }
bool MainWindow::loadMediaIfNew(QString) { return false; }
void MainWindow::requestDelayedLoad(QString name) { emit delayedLoad(QStringList() << name); }
bool MainWindow::isSourceAvailable(const QString&) { return false; }
bool MainWindow::isNetworkStream(const QString&) { return false; }

void MainWindow::onOpenFile() {}
void MainWindow::onClickOpen() {}
void MainWindow::onOpenNetwork() {}
void MainWindow::onCloseMedia() {}
void MainWindow::onReloadMedia() {}
void MainWindow::onLoadFile(QString file) { openSingleMedia(file); }
void MainWindow::onLoadPlayItem(QString file) { loadMediaIfNew(file); }
void MainWindow::onFileSubmitted(QString file) { loadMediaIfNew(file); }
void MainWindow::onMediaSelected() {}
void MainWindow::onDelayedLoad(const QStringList& files) { openMedia(files); }
void MainWindow::onActivateOther(QString) {}
void MainWindow::onTimeOut() {}
