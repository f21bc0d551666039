#include "shell/qthreadndi.h"

#include <QDebug>

QThreadNDI::QThreadNDI(QObject* owner) : QThread(nullptr), m_owner(owner)
{
  if (owner) connect(this, SIGNAL(newNdiStrings(const QStringList&)), owner, SLOT(onNewNdiStrings(const QStringList&)));
  start(QThread::InheritPriority);
}

QThreadNDI::~QThreadNDI()
{
  closing();
  wait();
}

void QThreadNDI::closing()
{
  if (m_owner) disconnect(this, SIGNAL(newNdiStrings(const QStringList&)), m_owner, SLOT(onNewNdiStrings(const QStringList&)));
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
  }
  if (isRunning() && !wait(20000)) qDebug() << "ThreadNDI->wait() TIMEDOUT";
}

void QThreadNDI::run() {}
