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
    m_wake.notify_all();
  }
  if (isRunning() && !wait(20000)) qDebug() << "ThreadNDI->wait() TIMEDOUT";
}

// Without a finder nothing can appear: the loop only honours the stop
// request, at once rather than on its 1 s polls. Staying until asked also
// means the owner's wait is a real join of a running thread.
void QThreadNDI::run()
{
  std::unique_lock<std::mutex> g(m_lock);
  m_wake.wait(g, [this] { return m_stop; });
}
