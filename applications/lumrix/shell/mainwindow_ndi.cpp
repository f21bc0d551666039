// NDI sources for the "Open url" chooser: names only ever gather while the
// program runs, and the settings panel can restart a search that ended.
#include "shell/mainwindow.h"
#include "shell/qthreadndi.h"

void MainWindow::onNewNdiStrings(const QStringList& ndiStrings)
{
  for (const QString& name : ndiStrings)
    if (!m_ndiNames.contains(name)) m_ndiNames << name;
}

void MainWindow::onCheckNDI()
{
  if (m_closed) return;
  if (m_ndiThread) {
    // A running search is left alone; it reads the setting on its next start.
    if (!m_ndiThread->isFinished()) return;
    m_ndiThread->closing();
    delete m_ndiThread;
  }
  m_ndiThread = new QThreadNDI(this);
}
