// Shutdown procedure and teardown of the main window.
#include "shell/mainwindow.h"

#include <QCoreApplication>

void MainWindow::closing(bool)
{
  if (m_closed) return;
  m_closed = true;
}

void MainWindow::requestDelayedClose() { emit delayedClose(); }

void MainWindow::onProcessQuit()
{
  closing(false);
  QCoreApplication::quit();
}

void MainWindow::onDelayedClose()
{
  closing(false);
  QCoreApplication::quit();
}

MainWindow::~MainWindow() { deleteUnparented(); }
